// The small SMTP client of the mailer object: delivers one finished message
// to one server. It connects, greets with HELO (or EHLO when a login is
// given), upgrades the connection with STARTTLS when the server offers it
// and a login is to be made, authenticates (CRAM-MD5, then LOGIN, then
// PLAIN), sends the envelope and the data, and quits.
//
// The STARTTLS handshake holds the server to a TTLSServerTrust: by default
// its chain must verify against the system's trust store and its
// certificate be issued for the host named in the server text; a named
// authority or the server's own certificate trusts a private server, and
// only an explicit VerifyServer = false accepts any certificate. A server
// that fails the check ends the session before any login or envelope.
//
// The session runs on a thread of its own while the caller waits in
// SendSMTPMail. Every reply is read with a 60-second wait per read, a cap on
// its bytes and an overall deadline, so a silent or endless server ends the
// session. LOGIN and PLAIN never go over a plain connection to a server that
// is not on the loopback interface, and a login that cannot be made ends
// the session before the envelope. This is not the delivery client of the
// SMTP service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/socket/SocketsUnit.h"
#include "net/tls/OpenSSLBinding.h"
#include "net/tls/ServerTrust.h"
#include "platform/rtl/Thread.h"

namespace corvane {

namespace MailUnit {

// The wait for each read of a reply.
constexpr std::int32_t kSMTPReplyWaitMs = 60000;
// A reply line longer than this is taken as it is, unfinished.
constexpr std::size_t kSMTPReplyLineCap = 999;
// The most bytes one reply (with its continuation lines) may take, and the
// longest it may take in all; beyond either the session ends.
constexpr std::size_t kSMTPReplyByteLimit = 65536;
constexpr std::int32_t kSMTPReplyDeadlineMs = 300000;
// The longest part of the server's transcript that is kept for the choice
// of the login mechanism.
constexpr std::size_t kSMTPTranscriptLimit = 65536;
// The bytes moved out of the message per block, and per send.
constexpr std::size_t kSMTPDataBlock = 65536;
constexpr std::size_t kSMTPDataPiece = 2048;

// The steps of the dialogue: the value is the step whose reply is awaited.
enum TSMTPClientState : std::uint8_t {
    scsMailFrom = 0,  // greeted: MAIL From: next (after a login)
    scsRcptTo = 1,    // RCPT To: for the next recipient
    scsData = 2,      // DATA next
    scsSendData = 3,  // the message next (after 354)
    scsAccepted = 4,  // the message's reply: QUIT next
    scsQuit = 6,      // the reply to QUIT ends the session
    scsHelo = 7,      // greeting: HELO next
    scsEhlo = 8,      // greeting: EHLO next (a login is to be made)
};

// The session of one message. Created with the values of SendSMTPMail
// (Trust nullptr: the default trust); Start runs it; the creator waits for
// it and then reads Response, Success and Connected.
class TSMTPClientThread : public TThread {
  public:
    TSMTPClientThread(std::string_view server, std::string_view message, std::string_view sender,
                      std::string_view recipients, std::string_view heloName,
                      std::string_view username, std::string_view password,
                      const TTLSServerTrust* trust = nullptr);
    ~TSMTPClientThread() override;

    std::unique_ptr<TCustomWinSocket> Socket;
    std::string HostName;
    std::string Address;
    std::uint16_t Port = 25;
    std::string Username;
    std::string Password;
    std::string HeloName;
    std::string MailFrom;
    std::uint8_t State = scsHelo;
    std::string LastReply;
    std::string Data;
    std::int32_t RecipientCount = 0;
    std::string Recipients;
    bool AuthNeeded = false;
    bool Success = false;
    bool Connected = false;
    std::string Response;
    // Set once the connection runs over TLS.
    bool Secured = false;
    // Whom the STARTTLS handshake trusts.
    TTLSServerTrust Trust;

  protected:
    void Execute() override;

  private:
    // Reads one reply into LastReply; false (the session ended) when none
    // came whole.
    bool ReadReply();
    // The reply code of LastReply's first three characters (0 when they are
    // no number), or, for the replies of a login, of its first word.
    std::int32_t ReplyCode(bool firstWord) const;
    // Takes the step of State for the reply just read.
    void Step();
    // STARTTLS when the EHLO reply offers it: true when the connection now
    // runs over TLS and the EHLO was sent again; false when it goes on as
    // it is. A trust that cannot be set up, a failed handshake or a server
    // that Trust does not vouch for ends the session (Terminated, Response
    // saying why).
    bool StartTLSIfOffered();
    bool Authenticate();
    bool SendCommand(std::string_view command);
    bool SendBytes(const char* data, std::size_t count);
    void SendData();
    void Fail() noexcept;
    // The server's replies since the last EHLO was sent.
    std::string_view EhloTranscript() const;

    std::string transcript_;
    std::size_t ehloStart_ = 0;
    std::int32_t recipientIndex_ = 0;
    SSL_CTX* sslContext_ = nullptr;
};

}  // namespace MailUnit

// True for an address of the loopback interface (127.0.0.0/8, ::1 and
// IPv4-mapped loopback): the only peers LOGIN and PLAIN may reach without
// TLS.
bool IsLoopbackPeer(std::string_view address);

// True when Text holds a CR, a LF or a NUL: a value that would end a header
// line or an SMTP command and start another.
bool HasLineBreak(std::string_view text);

// Sends Message to Server (host, host:port, [IPv6]:port; port 25 without
// one) from Sender (empty: the null sender "<>") to the ';'-separated
// Recipients, greeting with HeloName ("localhost" when empty) and logging
// in with Username and Password when Username is not empty; a STARTTLS
// handshake holds the server to Trust (nullptr: the default, verified
// against the system's trust store and the host name). True when the
// server accepted the message; Response is then unchanged. Otherwise false
// and Response is the server's last reply line, "Could not connect to host
// " + Server when no connection was made, or a text telling why the
// message was not sent (no recipients, a line break in the envelope or the
// greeting name, a server whose certificate is not trusted).
bool SendSMTPMail(std::string& response, std::string_view server, std::string_view message,
                  std::string_view sender, std::string_view recipients, std::string_view heloName,
                  std::string_view username, std::string_view password,
                  const TTLSServerTrust* trust = nullptr);

}  // namespace corvane
