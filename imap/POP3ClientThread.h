// The POP3 download client: one thread downloads the mail of one remote
// POP3 mailbox in one connection and hands each message to the delivery of
// downloaded messages (mail/remote/DownloadedMessages.h).
//
// The session: connect (direct TLS on request), greeting, CAPA and STLS
// (unless TLS is disabled for the account), USER/PASS or APOP, STAT, UIDL
// when messages stay on the server or a download memory exists, then RETR
// and DELE per message, QUIT. A message is deleted on the server, and
// remembered in the download memory, only after it was delivered or filed.
//
// Safety: STLS is used whenever the server offers it (unless the account
// disables TLS), and a failed STLS or direct TLS handshake ends the
// session, with no plain-text retry; the server's certificate must verify
// against the system store, or config/ca.pem and config/_certs/ when they
// exist, and be issued for the host name, and a host listed in
// config/secure.dat must pass its row as well; USER/PASS go in the clear
// only when the account disables TLS (APOP may). The password never reaches the log.
// Every command answer and every message has a deadline, lines and
// messages a size cap.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "mail/remote/DownloadedMessages.h"
#include "net/socket/CommandUnit.h"
#include "net/tls/OpenSSLBinding.h"

namespace corvane {

// Limits of one download session.
struct TPOP3ClientLimits {
    std::int32_t ReadTimeoutMs = 300000;         // one wait for data
    std::int32_t CommandDeadlineMs = 120000;     // one whole single-line answer
    std::int32_t ListingDeadlineMs = 600000;     // one whole UIDL or CAPA answer
    std::int32_t MessageDeadlineMs = 1800000;    // one whole RETR answer
    std::int64_t MaxMessageBytes = 256LL << 20;  // one message
    std::size_t MaxLineBytes = 8192;             // one reply line
    std::size_t MaxListingBytes = 16u << 20;     // one multi-line answer
};

class TPOP3ClientThread : public TThreadClientSocket {
  public:
    // Host and Address as ParseHostPort gives them; Account (not owned) is
    // the list entry of a remote account (nullptr for migration and
    // credential tests); TLSContext (not owned) the client context, or
    // nullptr for the thread's own verifying one. The creator calls Start.
    TPOP3ClientThread(std::string host, TRemoteAccount* account, TMigrateConnection phase,
                      TRemoteSSL tlsMode, const TRemoteConfig& config, std::uint16_t port,
                      std::string address, SSL_CTX* tlsContext = nullptr);
    ~TPOP3ClientThread() override;

    // The session outcome (kRemoteOutcome*) once the thread ended.
    std::uint8_t Outcome() const { return outcome_; }
    // 1 when a credential test (mcAuth) logged in.
    std::int32_t AuthResult() const { return authResult_; }
    // Messages downloaded in this session and their bytes.
    std::int32_t DownloadedCount() const { return downloadedCount_; }
    // Runs when the session has ended, on the thread (the scheduler's
    // bookkeeping); set before Start.
    std::function<void(TPOP3ClientThread&)> OnEnd;

    TPOP3ClientLimits Limits;

  protected:
    void Execute() override;

  private:
    bool Connect();
    bool StartTLS();
    // Waits for more data (until Deadline, each wait at most the read
    // time-out) and appends it to pending_; false, the connection closed,
    // when the wait ran out or the peer closed.
    bool ReadMore(std::chrono::steady_clock::time_point deadline);
    bool ReadReply(bool multiLine, std::int32_t deadlineMs);
    bool SendCommand(std::string_view text, bool noLog = false);
    bool Command(std::string_view text, bool multiLine = false, bool noLog = false);
    bool Ok() const;
    bool ReceiveMessage(const std::string& file);
    void Session();
    bool DownloadLoop();
    void Log(std::string_view text, bool system = false);

    std::string host_;
    std::string address_;
    std::string peer_;
    std::uint16_t port_;
    TRemoteAccount* account_;
    TMigrateConnection phase_;
    TRemoteSSL tlsMode_;
    SSL_CTX* context_;
    SSL_CTX* ownContext_ = nullptr;
    TPOP3ClientConnection conn_;
    std::string pending_;  // bytes read after the last reply
    std::string remoteAddress_;
    bool tlsActive_ = false;
    bool registered_ = false;  // in the service's list of download sessions
    std::uint8_t outcome_ = kRemoteOutcomeFailed;
    std::int32_t authResult_ = 0;
    std::int32_t downloadedCount_ = 0;
    std::int64_t downloadedBytes_ = 0;
};

// The verifying client context of the download clients (system store,
// config/ca.pem and config/_certs/), made on first use; nullptr when TLS
// cannot be used.
SSL_CTX* POP3ClientTLSContext();
void ResetPOP3ClientTLSContext();

}  // namespace corvane
