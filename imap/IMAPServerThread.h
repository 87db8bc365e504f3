// The server side of one IMAP connection: the session thread that greets
// the client, reads its tagged command lines with their literals,
// dispatches each command by its word and the session state, writes the
// tagged completion and logs the conversation, from the greeting to the
// close.
//
// The IMAP listeners of the service (plain and implicit TLS) make one
// TIMAPServerThread per accepted connection. ClientExecute runs the
// session: the start (statistics, the implicit-TLS handshake, the session
// registry, the access list, the greeting), the command loop, then the end
// (registry, "Disconnected"). The session frame is made fresh for every
// connection, so a cached thread carries nothing from one to the next.
//
// The dispatcher serves CAPABILITY, NOOP, LOGOUT, ID, STARTTLS, LOGIN and
// AUTHENTICATE itself; every other command of the table passes its state
// check and then goes to its handler in IMAPCommandHandlers(), which
// answers "NO <command> Not available" while the handler is not set.
//
// Bounds: a command line is read in reads of at most 255 bytes; a line
// without its LF after 65,536 bytes is dropped up to its LF and answered
// as an unknown command. Literals are asked for one by one ("+ Go ahead"):
// before log-in none above kIMAPLiteralLimitBeforeLogin bytes, after it
// none above kIMAPLiteralLimit (APPEND reads its own), and a command's
// literals together at most kIMAPCommandLimit bytes; a refused literal is
// answered "BAD" and its command dropped. Each read waits at most the IMAP
// time-out, and a whole line (or literal) must arrive within one IMAP
// time-out. STARTTLS drops every byte the client sent before the
// handshake. PLAIN, LOGIN and the LOGIN command need TLS unless policy.dat
// allows them in the clear; a session gets kIMAPMaxFailedLogins failed
// log-ins. The log never shows a password, a literal of LOGIN or a line
// of an AUTHENTICATE exchange.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/SessionRegistry.h"
#include "mail/imap/IMAPConnection.h"
#include "mail/imap/MailboxInfo.h"
#include "mail/imap/MessageStore.h"
#include "mail/imap/PartsCache.h"
#include "net/socket/CommandUnit.h"
#include "net/socket/ServerSocket.h"
#include "net/socket/SocketUtils.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/SysDateTime.h"
#include "store/AuthUnit.h"
#include "store/SASLExchange.h"

namespace corvane {

class TIMAPServerThread;

// The most bytes one read of the line reader takes.
inline constexpr std::int32_t kIMAPReadChunk = 255;
// A command line that reaches this many bytes without its LF is dropped.
inline constexpr std::size_t kIMAPMaxLineLength = 65536;
// The largest literal asked for before log-in, after it (but APPEND's), and
// all literals of one command together.
inline constexpr std::int64_t kIMAPLiteralLimitBeforeLogin = 4096;
inline constexpr std::int64_t kIMAPLiteralLimit = 65536;
inline constexpr std::int64_t kIMAPCommandLimit = 262144;
// Failed log-ins one session may make; the next LOGIN or AUTHENTICATE ends
// the session.
inline constexpr std::int32_t kIMAPMaxFailedLogins = 3;

// Everything one session keeps, from its greeting to its close.
struct TIMAPSessionFrame {
    TIMAPConnection Conn;
    // Bytes received and not yet taken as lines.
    std::string ReceiveBuffer;
    // The tagged completion line being built (without its CR LF; any
    // length), and whether the command already wrote its whole answer.
    std::string Reply;
    bool ReplySent = false;
    // False after a "UID" prefix.
    bool SequenceMode = true;
    // Set once the command's handler has run (the change check after it).
    bool CommandDone = false;
    // The current command word as received and upper-cased ("UID FETCH"
    // style for the UID forms once a handler sets it).
    std::string Word;
    std::string Cmd;
    std::int32_t BadCommands = 0;
    std::int32_t FailedLogins = 0;
    bool TLSActive = false;
    std::string RemoteAddress;
    std::string LocalAddress;
    std::string Banner;
    TSession Session{};
    std::unique_ptr<TPartsCache> PartsCache;
    // The 64 KB block of APPEND and FETCH, allocated on first use.
    std::string LiteralBuffer;
    bool MigrationPending = false;
    std::string AppendUIDText;
    std::string CopyUIDText;
    std::int32_t FetchCount = 0;
    std::int32_t FetchBytes = 0;
    TDateTime StartTime = 0;
    // Untagged lines collected by FETCH and the mailbox-change check.
    std::vector<std::string> ResponseList;
    bool ForceFullReload = false;
    // The resolved mailbox of the current command's mailbox argument.
    TMailboxInfo Scratch;
    // The message store of the selected folder (Conn.Store points at it).
    std::unique_ptr<TMessageStoreObject> Store;

    // Line reader state: the lines read now belong to a log-in (never
    // logged in clear); the last line was dropped for its length; the rest
    // of a dropped over-long line is being
    // skipped up to its LF; a literal of the current command was refused
    // (the command is dropped); the bytes its literals took so far.
    bool InSecretExchange = false;
    bool LineDropped = false;  // the last read dropped an over-long line
    bool SkippingLongLine = false;
    bool LiteralRefused = false;
    std::int64_t LiteralBytes = 0;
};

// The handlers of the commands served outside this file, each called after
// its state check with the session whose Conn.Line holds the command (its
// literals already read, but APPEND's). A handler fills Frame().Reply (the
// loop sends it) or sends its whole answer and sets Frame().ReplySent.
// While a handler is not set its command is answered
// Tag + " NO " + Cmd + " Not available".
using TIMAPCommandHook = THook<void(TIMAPServerThread& session)>;
struct TIMAPCommandHandlers {
    TIMAPCommandHook XCorvaneServer, Unselect, Select, Create, Delete, Rename, Close, Check,
        Subscribe, Unsubscribe, List, Status, Append, Expunge, Copy, Store, Search, Sort, Thread,
        Fetch, GetQuotaRoot, GetQuota, MyRights, ListRights, SetACL, GetACL, GetMetadata,
        SetMetadata, Idle, Namespace;
    // The mailbox-change check before and after every command (untagged
    // EXISTS, RECENT, EXPUNGE and FETCH lines); nothing while unset.
    TIMAPCommandHook NotifyMailboxChanges;
    // Closes the selected mailbox without expunge (session end); while
    // unset the state only goes back to istAuthenticate.
    TIMAPCommandHook CloseMailbox;
    // After a successful log-in: makes the session's groupware link and
    // switches groupware mode on when the service runs in groupware mode;
    // nothing while unset.
    TIMAPCommandHook EnableGroupwareLink;
    // Removes every handler (tests).
    void Reset();
};
TIMAPCommandHandlers& IMAPCommandHandlers();

// The migration fallback of the log-in: whether Login and Secret are
// accepted by the migration server (the account then queued for
// migration, Account filled, MigrationPending set). Installed by the
// migration code; while unset no migrated log-in succeeds.
using TIMAPMigrationLoginHook =
    THook<bool(std::string_view login, std::string_view secret, std::string_view localAddress,
               TUserSetting& account, bool& migrationPending)>;
TIMAPMigrationLoginHook& IMAPMigrationLoginHook();

// The inactivity time-out, the wait for each part of a literal, and the
// bad commands a session may send, in milliseconds and as counts (a stored
// 0 is the default of each).
std::int32_t IMAPTimeoutMs();
std::int32_t IMAPLiteralWaitMs();
std::int32_t IMAPMaxBadCommands();

// Name with every ".." removed, then one leading "/" removed.
std::string SanitizeMailboxName(std::string_view name);
// Deletes one final "/".
void StripTrailingSlash(std::string& name);

// The Index-th argument of Line (0 the tag, 1 the command word), read as
// the session reads them: a quoted string ends at the next '"' that no
// backslash escapes ("\"" and "\\" stand for '"' and '\'; a backslash
// before any other character stays; the character after the closing quote
// is dropped), a parenthesised list is one argument with its parentheses,
// "{n}" stands for the n bytes after the next LF, and an atom holding '['
// but no ']' runs on to the first ']'. '' when Line has fewer arguments. Literals
// are not fetched (see TIMAPServerThread::GetArgument).
std::string GetLineArgument(std::string_view line, std::int32_t index, bool noLiteral = false);

class TIMAPServerThread : public TThreadServerSocket {
  public:
    // CreateSuspended and ClientSocket go to the listener's thread base;
    // ImplicitTLS: the connection came in on the implicit-TLS listener.
    TIMAPServerThread(bool createSuspended, TServerClientWinSocket* clientSocket, bool implicitTLS);
    ~TIMAPServerThread() override;

    // The session of the attached connection; never raises.
    void ClientExecute() override;

    // ---------------------------------------------------------------------
    // Session operations (for the command handlers)

    // Reads the next command line into Conn.Line (trimmed; with
    // LiteralLength > 0 its first LiteralLength bytes are literal data,
    // kept as they are, and may hold line breaks), sets Conn.Tag and
    // returns the command word ('' for a line without a blank, a dropped
    // over-long line, a time-out or a closed connection). With DenyTelnet a
    // read of a single byte that ends no line is returned as the word.
    std::string ReadCommandLine(std::int32_t literalLength);
    // The Index-th argument of Line as GetLineArgument reads it; with Rest
    // given, the literal that is the Index-th argument is first asked for
    // ("+ Go ahead"), read, and appended to Line and to *Rest (CR LF + the
    // continuation line). A literal above the session's limit is refused
    // instead ("BAD", LiteralRefused set) and '' returned.
    std::string GetArgument(std::string_view line, std::int32_t index, bool noLiteral,
                            std::string* rest);
    // GetArgument (Line, Index, false, none) trimmed, sanitised and without
    // a final "/".
    std::string GetMailboxArgument(std::string_view line, std::int32_t index);
    // Fetches every literal of Conn.Line before dispatch.
    void PreReadLiterals();
    // The next line within WaitMs into Line (trimmed, logged as "<<< " +
    // Line), read as command lines are: at most kIMAPMaxLineLength bytes
    // (TooLong drops it and skips its rest), the bytes of an unfinished
    // line kept for the next call. Nothing is closed here.
    TReadLineResult ReadLineWithin(std::int32_t waitMs, std::string& line);
    // Up to Max bytes of literal data into Buffer: the bytes already
    // received first, else one read that waits at most WaitMs. The count
    // (> 0); 0 with TimedOut set when nothing came; -1 when the connection
    // ended (it is closed then).
    std::int32_t ReceiveLiteralBytes(char* buffer, std::int32_t max, std::int32_t waitMs,
                                     bool& timedOut);
    // Counts a bad command; at the session's limit sends "* BYE Too many
    // bad commands", closes the connection and returns false.
    bool CountBadCommand();
    // Sends Text as it stands (the caller appends CR LF) and logs it.
    bool SendReply(std::string_view text);
    // Sends Data completely; false (the connection closed) when a write
    // fails. With Log the text is logged as ">>> " lines.
    bool SendBuffer(std::string_view data, bool log = true);
    // "* BYE ... inactivity timer" and the close.
    void InactivityBye();
    // Closes the client connection unless the thread is terminating.
    void CloseConnection();
    // Whether the connection is still open.
    bool Connected() const;
    // A line of the IMAP log (source the client address).
    void Log(std::string_view text) const;
    // The completion line Tag + Status (" OK", " NO", " BAD") + " " + Cmd +
    // Text.
    std::string TaggedReply(std::string_view status, std::string_view text) const;
    // The current tag as replies show it (control characters as '?').
    std::string EchoedTag() const;

    // The frame of the current session (valid while ClientExecute runs).
    TIMAPSessionFrame& Frame() { return *frame_; }

  private:
    bool StartSession();
    void EndSession();
    void HandleCommand();
    void Dispatch();
    void HandleUnknown();
    void HandleCapability();
    void HandleStartTLS();
    void HandleLogout();
    void HandleLogin();
    void HandleAuthenticate();
    // Runs Hook; while it is not set, answers NO (BAD before log-in unless
    // AnyState).
    void CallHandler(const TIMAPCommandHook& hook, bool anyState = false);
    bool ServerHandshake();
    std::string LoggedLine(const std::string& word) const;
    // Reads a literal of L bytes and the rest of its line into Conn.Line;
    // false (the line dropped, the connection closed or timed out) when
    // there is none.
    bool ReadLiteralLine(std::size_t l);
    // Notes and logs a line dropped for its length.
    void NoteLineDropped();
    // Reads and drops the rest of a dropped line up to its LF (what follows
    // stays in ReceiveBuffer); false when the connection closed or timed
    // out first.
    bool SkipRestOfLine();
    bool PlainTextRefused() const;
    bool LoginAttemptAllowed();
    void LoginFailed();

    // Authentication (IMAPAuth.cpp).
    // The SASL exchange of AUTHENTICATE over this session's lines (the
    // challenges as "+ " lines, every answer read without a word logged);
    // an initial response "*" cancels.
    void RunAuthExchange(const std::string& mechanism, const std::string& initial,
                         TSASLExchangeResult& result);
    // The next answer line of an exchange; false when none could be read.
    bool ReadSASLAnswer(std::string& answer);
    // DIGEST-MD5's rspauth challenge and the client's (ignored) answer.
    bool SendDigestRspAuth(const TSASLExchangeResult& result);
    bool CheckIMAPLogin(TAuthenticationType method, std::string_view login, std::string_view secret,
                        std::string_view extra, TUserSetting& account, std::string& domain);
    void CompleteLogin(const TUserSetting& account, const std::string& domain);

    TServerClientWinSocket* socket_ = nullptr;
    bool implicitTLS_;
    std::unique_ptr<TIMAPSessionFrame> frame_;
    bool sessionRegistered_ = false;
};

// The folder path of the account's IMAP folder Name: the account's
// mailbox folder (below the mail root unless absolute) + Name as stored on
// disk (INBOX as "inbox", the spam folder as "~spam") + "/".
std::string AccountFolderPath(const TUserSetting& account, std::string_view name);

}  // namespace corvane
