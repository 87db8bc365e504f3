// The server side of one POP3 connection: the session thread that greets
// the client, authenticates it (USER/PASS, APOP or SASL through AUTH),
// builds the maildrop from the account's message files, answers the
// transaction commands and, after QUIT, deletes the messages marked for
// deletion.
//
// The maildrop of an account whose mailbox keeps the POP3 layout is the
// "*.tmp" files of its mailbox folder, stored dot-stuffed and sent as they
// are; otherwise it is the "*.imap" files of its "inbox/" folder, stored
// plain and dot-stuffed while they are sent. Folders named in the
// mailbox's popmailbox.dat add their files of the same extension. An empty
// file is a name that a writer has reserved and is still writing: it is no
// message yet and stays out of the maildrop. Message numbers are fixed for
// the session (the files in name order, which is the order they arrived).
//
// Safety: a command line is read in reads of at most 255 bytes and must
// arrive whole within one session time-out; a line of more than 65,535 bytes
// without a line end is discarded. The APOP time stamp is fresh for every
// connection and the CRAM-MD5 challenge for every attempt, both from the
// secure random source. On a connection without TLS, USER, PASS and the
// PLAIN and LOGIN mechanisms are refused ("-ERR Plain text log-in needs
// STLS") and not announced, unless policy.dat allows plain-text log-ins;
// mechanisms that the policy's AUTH list leaves out are refused. STLS
// drops every byte the client sent before the handshake and returns the
// session to the authorization state. The log never shows a password or
// a SASL answer. Messages are deleted only after QUIT; the files of an
// IMAP inbox are deleted under the folder's mailbox lock and the folder's
// change marker is touched afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/SessionRegistry.h"
#include "mail/remote/POP3MessageList.h"
#include "net/socket/CommandUnit.h"
#include "net/socket/SocketsUnit.h"
#include "store/AuthUnit.h"
#include "store/SASLExchange.h"

namespace corvane {

// A line longer than this (without its line end) is discarded.
inline constexpr std::size_t kPOP3MaxLineLength = 65535;
// The block size of a message sent to the client.
inline constexpr std::size_t kPOP3SendBlock = 65536;

// Everything one session keeps, from its greeting to its close.
struct TPOP3SessionFrame {
    TPOP3Connection Conn;
    bool TLSActive = false;
    std::string RemoteAddress;
    std::int32_t BadCommands = 0;
    std::string Pending;  // received bytes not yet split into lines
    std::string Word;     // the current command word, upper case
    bool KeepMessages = false;
    std::int32_t RetrievedCount = 0;
    std::int64_t RetrievedBytes = 0;
    TDateTime StartTime = 0;
    TSessionStatus LoginStatus = ssWarning;
    TSession Session{};
    bool SessionRegistered = false;
    // The cluster address this session holds in the POP3 lock table ('').
    std::string LockedAddress;
    // The QUIT update has run.
    bool Updated = false;
    // The maildrop's folder and whether its files are IMAP files.
    std::string MaildropFolder;
    bool IMAPMaildrop = false;
    // Line reader state: lines read now are answers inside an AUTH
    // exchange (logged masked); the last line was discarded for its
    // length; the rest of a discarded line is being skipped.
    bool InAuthExchange = false;
    bool LineTooLong = false;
    bool SkippingLongLine = false;
    std::string SendBuffer;  // the message send buffer, allocated on first use
};

class TPOP3ServerThread : public TThreadServerSocket {
  public:
    // CreateSuspended and ClientSocket go to the listener's thread base.
    // ImplicitTLS: the connection came in on the POP3S listener (the
    // handshake runs before the greeting).
    TPOP3ServerThread(bool createSuspended, TServerClientWinSocket* clientSocket, bool implicitTLS);
    ~TPOP3ServerThread() override;

    // The session of the attached connection; never raises.
    void ClientExecute() override;

  private:
    bool StartSession();
    // Reads one command line into Conn.Line (trimmed) and returns its
    // first word upper-cased; '' when the connection ended or timed out or
    // the line was discarded.
    std::string ReadCommand();
    bool SendReply(std::string_view reply);
    bool SendBuffer(std::string_view data, bool log);
    void Disconnect();
    bool Connected() const;
    // A line of the POP3 log: Level 1 detail, 3 summary.
    void Log(std::string_view text, std::uint8_t level = 1) const;
    void Dispatch(const std::string& word);

    void HandleUser();
    void HandlePass();
    void HandleApop();
    void HandleAuth();
    void HandleStls();
    void HandleCapa();
    void HandleListing(bool uidl);
    void HandleRetr();
    void HandleTop();
    void HandleDele();
    void HandleNewPass();
    void HandleUnknown();

    void PerformLogin(TAuthenticationType method, std::string_view response,
                      std::string_view challenge, const TSASLExchangeResult* sasl);
    bool LockMaildrop();
    bool OpenMaildrop();
    bool BuildMaildrop();
    void ScanMaildropFolder(const std::string& folder, std::string_view extension);
    void ApplyPopMailbox(const std::string& mailboxFolder, std::string_view extension);
    void ClearMaildrop();
    // After QUIT: deletes the marked messages (not when KeepMessages),
    // touches the IMAP inbox's change marker and releases the maildrop's
    // lock; once per session.
    void UpdateMaildrop();
    // Send Reply (its line, with CR LF), then the message: the file as
    // stored, or its lines (all, or the header and BodyLines lines of the
    // body), each followed by the terminating line.
    void SendMessageRaw(const TPOP3Message& message, std::string_view reply);
    void SendMessageLines(const TPOP3Message& message, std::int32_t bodyLines,
                          std::string_view reply);
    // One answer line inside an AUTH exchange (logged masked); false when
    // none could be read.
    bool ReadAuthAnswer(std::string& answer);
    bool SendDigestRspAuth(const TSASLExchangeResult& result);
    void EndSession();

    // The number of message Arg names when it is live (1-based, not
    // deleted), else 0.
    std::int32_t LiveMessage(std::string_view arg) const;
    // The live message that RETR's or DELE's argument names; 0, with
    // "-ERR Parameters required" or "-ERR No such message" sent, otherwise.
    std::int32_t ArgumentMessage();
    // The command line without its word, trimmed.
    std::string Argument() const;
    bool PlainTextRefused() const;
    std::string AccountAddress() const;
    // Sets M's size to the bytes RETR sends for it (before the final ".")
    // from the end of its file, once; the maildrop total follows.
    void CheckMessageSize(TPOP3Message& m);

    TServerClientWinSocket* socket_ = nullptr;
    bool implicitTLS_;
    std::unique_ptr<TPOP3SessionFrame> frame_;
};

}  // namespace corvane
