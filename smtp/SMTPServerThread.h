// The server side of one SMTP connection: the session thread that greets
// the client, reads its command lines, keeps the state of the transaction
// and answers, from the greeting to the close.
//
// A listener of the SMTP service (plain or implicit TLS) makes one
// TSMTPServerThread per accepted connection. ClientExecute runs the
// session: the start (client address, statistics, the implicit-TLS
// handshake, the session registry, the trusted-client test, the admission
// checks, the greeting), then the command loop, then the end (result
// line, registry, "Disconnected"). The frame of the session
// (TSMTPSessionFrame) is made fresh for every connection, so a cached
// thread that serves many connections carries nothing from one to the
// next.
//
// The dispatcher answers NOOP, RSET, QUIT, HELO, EHLO, STARTTLS and AUTH
// itself and hands MAIL, RCPT, DATA, BDAT, HELP, EXPN, VRFY, ETRN and ATRN,
// after their preconditions, to the handlers of smtp/SMTPSessionCommands.h.
// The routines below are the nested operations those handlers use.
//
// Bounds: a command line is read in reads of at most 255 bytes into a
// buffer that keeps pipelined commands; a line longer than 65,535 bytes is
// discarded (and answered once as an unknown command), so a session never
// holds more than that; every read waits at most the session time-out and
// a whole line must arrive within one session time-out. STARTTLS drops
// every byte the client sent before the handshake, forgets HELO/EHLO and
// AUTH and asks for a new EHLO. PLAIN and LOGIN are offered and accepted
// only under TLS unless policy.dat allows them in the clear, and a session
// gets a bounded number of failed AUTH attempts. The log never shows the
// data of an AUTH exchange or an ETRN password.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/SessionRegistry.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/queue/SMTPConnection.h"
#include "net/socket/CommandUnit.h"
#include "net/socket/SocketsUnit.h"
#include "smtp/SMTPSessionCommands.h"
#include "store/AuthUnit.h"
#include "store/SASLExchange.h"

namespace corvane {

// A connection passed from one session thread to another (the reversing
// side of ATRN): made by the side that hands it over, freed by the side
// that takes it.
struct TConnectionHandoff {
    std::uint8_t TLSActive = 0;  // the connection already runs TLS
    TSSLHandle SSL = nullptr;    // its TLS session, handed over with it
    std::int32_t Handle = -1;    // the socket descriptor
};

// The longest text the reply buffer holds (a reply line without CR LF).
inline constexpr std::size_t kSMTPReplyLength = 255;

// One reply line as it goes out: a trailing CR LF dropped, the text cut to
// kSMTPReplyLength characters (so a line never exceeds the 512 octets SMTP
// allows, whatever the client made the server echo), then CR LF.
std::string SMTPReplyLine(std::string_view reply);
// The most bytes one read of the line reader takes.
inline constexpr std::int32_t kSMTPReadChunk = 255;
// A line longer than this (without its line end) is discarded.
inline constexpr std::size_t kSMTPMaxLineLength = 65535;
// Failed AUTH attempts one session may make; the next AUTH closes it.
inline constexpr std::int32_t kSMTPMaxFailedAuth = 3;

// Everything one session keeps, from its greeting to its close.
struct TSMTPSessionFrame {
    // The transaction record (the HELO name is Conn.Host, the trusted-client
    // flag Conn.LocalClient, the AUTH state Conn.Authenticated).
    TSMTPConnection Conn;
    // The reply of the current command (without CR LF; at most
    // kSMTPReplyLength characters are sent) and whether it went out already.
    std::string Reply;
    bool ReplySent = false;
    // The current command word (upper case, at most 255 characters) and the
    // received bytes not yet taken as lines.
    std::string Word;
    std::string Input;
    // Counters.
    std::int32_t UnknownCommands = 0;
    std::int32_t NoopRsetCount = 0;
    std::int32_t Offences = 0;
    std::int32_t FailedAuths = 0;
    std::int64_t TrafficIn = 0;
    std::int64_t TrafficOut = 0;
    // Flags.
    bool HeloGiven = false;
    bool TLSActive = false;
    bool Blocked = false;           // answered by intrusion prevention in this session
    bool BDATInUse = false;         // the current transaction uses BDAT
    bool SenderHasAccount = false;  // the sender of the transaction has an account
    bool MessageReceived = false;   // a message was received in this session
    bool TakenOver = false;         // the connection came from an ATRN hand-over
    // After STARTTLS: MAIL, AUTH and the other transaction commands need a
    // new HELO/EHLO first.
    bool HeloRequiredAfterTLS = false;
    // The two deferred sender checks of MAIL (set and read by MAIL/RCPT).
    std::array<bool, 2> DeferredSenderChecks{};
    // The address of the first recipient of the transaction (RCPT).
    std::string FirstRecipient;
    // MAIL's block-list result for the client: the listing's text, ''
    // when it is not listed.
    std::string DNSBLText;
    // The current RCPT is answered and then dropped (unknown users of a
    // domain that deletes their mail).
    bool AcceptAndDiscard = false;
    // The first recipient greylisted in this session (cleared by every
    // DATA or BDAT transfer).
    std::string GreylistedRecipient;
    // Message transfer: the stored-form writer, whose state carries from
    // one BDAT chunk to the next, and whether a write of this message to
    // its file failed.
    TStoredFormWriter Writer;
    bool TransferWriteFailed = false;
    // The plain size of the part of the message a CHECKPOINT restart took
    // up (0 without one); the message size adds the writer's count to it.
    std::int64_t KeptPlainSize = 0;
    // The message transfer buffer (DATA/BDAT), allocated on first use.
    std::string DataBuffer;
    // The server banner of the local address, computed at session start.
    std::string Banner;
    // The session identifier "<yyyymmddhhnnss@host>" (at most 63 characters).
    std::string SessionID;
    // AUTH results: the login address "<alias@domain>" and its domain.
    std::string AuthLoginAddress;
    std::string AuthDomain;
    // The registry record and the status the session ends with.
    TSession Session{};
    TSessionStatus EndStatus = ssWarning;

    // Line reader state: lines read now are answers inside an AUTH exchange
    // (never logged); the last line was discarded for its length; the rest
    // of a discarded line is being skipped up to its line end.
    bool InAuthExchange = false;
    bool LineTooLong = false;
    bool SkippingLongLine = false;
    // This connection was counted in the address's connections of the
    // minute (and is taken back at the end when the tarpit does not apply).
    bool ConnectionCounted = false;
};

class TSMTPServerThread : public TThreadServerSocket {
  public:
    // CreateSuspended and ClientSocket go to the listener's thread base.
    // ImplicitTLS: the connection came in on the implicit-TLS listener (the
    // handshake runs before the greeting). Handoff: an already greeted
    // connection taken over from ATRN (nullptr for an accepted one).
    TSMTPServerThread(bool createSuspended, TServerClientWinSocket* clientSocket, bool implicitTLS,
                      std::unique_ptr<TConnectionHandoff> handoff = nullptr);
    ~TSMTPServerThread() override;

    // The session of the attached connection; never raises.
    void ClientExecute() override;

    // ---------------------------------------------------------------------
    // Nested operations of the session (for the command handlers)

    // Reads one command line into Frame().Conn.CommandLine (trimmed of
    // blanks and control characters at both ends) and returns its first
    // word upper-cased ('' when the connection ended, timed out or the line
    // was discarded for its length). With DenyTelnet a read of a single
    // byte that ends no line is returned as the word itself.
    std::string ReadCommand();
    // Writes Data completely; false (the connection closed) when a write
    // fails. With Log, a complete write is logged as ">>> " and its first
    // 255 characters.
    bool SendData(std::string_view data, bool log = true);
    // Reads at most Count bytes of message data into Buf, waiting at most
    // the session time-out; counts them in the statistics and the session
    // traffic. The byte count; 0 or less when the connection ended (a
    // time-out sets TimedOut and the end status ssTimeout).
    std::int32_t ReceiveData(char* buf, std::int32_t count, bool& timedOut);
    // SendData of a reply (cut to kSMTPReplyLength characters before its
    // CR LF, when it has one) with logging.
    bool SendReply(std::string_view reply);
    // Closes the client connection unless the thread is terminating.
    void CloseConnection();
    // Clears the BDAT-in-use, sender-has-account and blocked flags.
    void ClearTransactionFlags();
    // Resets the record for the next transaction (ResetSMTPConnection) and
    // keeps its TLS-used flag in step with the connection.
    void ResetTransaction();
    // Whether the connection is still open.
    bool Connected() const;
    // The client's address as the record holds it.
    std::string ClientIP() const { return std::string(frame_->Conn.ClientIP.view()); }
    // A line of the SMTP log (source the client address); Level 1 detail,
    // 3 summary.
    void Log(std::string_view text, std::uint8_t level = 1) const;

    // Intrusion prevention. Whether tarpitting may act on this connection
    // (neither authenticated nor trusted nor listed in tarpitbypass.dat).
    bool TarpitApplies();
    // Counts an offence with its reason letter and, at the limit or when
    // Force, tarpits the client and answers Text (empty: the 421 intrusion
    // text); sets the reply-sent and blocked flags when it answered.
    void RegisterOffence(char reason, std::string_view text, bool force, bool noCount);
    // The NOOP/RSET limit, after each NOOP and RSET.
    void CheckRsetNoopLimit();

    // ATRN: gives the connection up for a delivery thread to adopt (its
    // descriptor, TLS session and TLS flag); the session's socket keeps no
    // descriptor afterwards, so the session ends without closing it.
    std::unique_ptr<TConnectionHandoff> HandOverConnection();
    // Takes back a connection that no thread adopted, then closes it.
    void TakeBackConnection(std::unique_ptr<TConnectionHandoff> handoff);

    // The frame of the current session (valid while ClientExecute runs).
    TSMTPSessionFrame& Frame() { return *frame_; }

  private:
    bool StartSession();
    void EndSession();
    // The admission checks before the greeting; false when the session was
    // refused (the refusal sent and the connection closed).
    bool AdmitConnection();
    bool CheckConnectionRate();
    void SendGreeting();
    void Dispatch(const std::string& word);
    void HandleHelo(bool extended);
    void HandleStartTLS();
    void HandleUnknown();
    void HandleAuth();
    void CallCommand(const TSMTPCommandHook& hook, bool transfer);
    // AUTH: one answer line of the exchange (never logged; false when none
    // could be read), and DIGEST-MD5's final challenge.
    bool ReadAuthAnswer(std::string& answer);
    bool SendAuthFinalData(const TSASLExchangeResult& result, const TUserSetting& account);
    // A TLS server handshake on the connection; false when it failed (the
    // connection is then closed).
    bool ServerHandshake();
    // The EHLO capability lines.
    std::string BuildEHLOReply(std::string_view argument);
    std::string HelloText(std::string_view argument) const;
    // The read time-out in milliseconds.
    std::int32_t ReadTimeoutMs() const;
    bool MechanismNeedsTLS(std::string_view mechanism) const;

    TServerClientWinSocket* socket_ = nullptr;
    bool implicitTLS_;
    std::unique_ptr<TConnectionHandoff> handoff_;
    std::unique_ptr<TSMTPSessionFrame> frame_;
    bool sessionRegistered_ = false;
};

}  // namespace corvane
