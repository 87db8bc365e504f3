// What the POP3 and the IMAP download clients share: one thread downloads
// the mail of one remote mailbox in one connection. This base keeps the
// connection (direct TLS on request), the verified TLS start, the reads
// with their deadlines, the log lines, the session record handed to the
// delivery of each downloaded message, and the end of every session (the
// service's list of download sessions, the owner's problem notice, the
// summary line, the migration step and the scheduler's callback).
//
// TLS: the server's certificate must verify against the system store, or
// config/ca.pem and config/_certs/ when they exist, and be issued for the
// host name; a host listed in config/secure.dat must pass its row as well.
// A failed handshake ends the session: there is no plain-text retry.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/LogUnit.h"
#include "mail/remote/DownloadedMessages.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/socket/CommandUnit.h"
#include "net/tls/OpenSSLBinding.h"

namespace corvane {

// Limits of one download session.
struct TDownloadClientLimits {
    std::int32_t ReadTimeoutMs = 300000;         // one wait for data
    std::int32_t CommandDeadlineMs = 120000;     // one whole single-line answer
    std::int32_t ListingDeadlineMs = 600000;     // one whole listing answer
    std::int32_t MessageDeadlineMs = 1800000;    // one whole message
    std::int64_t MaxMessageBytes = 256LL << 20;  // one message
    std::size_t MaxLineBytes = 8192;             // one reply line
    std::size_t MaxListingBytes = 16u << 20;     // one multi-line answer
};
using TPOP3ClientLimits = TDownloadClientLimits;

// The kind of a download client: its service, log kind, statistics record
// and the word its error lines begin with.
struct TDownloadClientKind {
    TServiceType Service;
    TLogType LogKind;
    TStatistics& (*Statistics)();
    std::string_view ErrorPrefix;  // "POP3 Client", "IMAP Client"
};

class TDownloadClientThread : public TThreadClientSocket {
  public:
    // Host and Address as ParseHostPort gives them; Account (not owned) is
    // the list entry of a remote account (nullptr for migration and
    // credential tests); TLSContext (not owned) the client context, or
    // nullptr for the shared verifying one. The creator calls Start.
    TDownloadClientThread(const TDownloadClientKind& kind, std::string host,
                          TRemoteAccount* account, TMigrateConnection phase, TRemoteSSL tlsMode,
                          const TRemoteConfig& config, std::uint16_t port, std::string address,
                          SSL_CTX* tlsContext);
    ~TDownloadClientThread() override;

    // The session outcome (kRemoteOutcome*) once the thread ended.
    std::uint8_t Outcome() const { return outcome_; }
    // 1 when a credential test (mcAuth) logged in.
    std::int32_t AuthResult() const { return authResult_; }
    // Messages downloaded in this session.
    std::int32_t DownloadedCount() const { return downloadedCount_; }
    // The migration phase the thread was made for.
    TMigrateConnection Phase() const { return phase_; }
    const TRemoteConfig& Config() const { return conn_.Config; }
    // Runs when the session has ended, on the thread (the scheduler's
    // bookkeeping); set before Start.
    std::function<void(TDownloadClientThread&)> OnEnd;

    TDownloadClientLimits Limits;

  protected:
    void Execute() override;
    // The protocol dialogue; the outcome goes to outcome_.
    virtual void Session() = 0;
    // Whether the summary line is written (the protocol state at the end).
    virtual bool EndedNormally() const = 0;

    // Opens the connection (and direct TLS when asked); false, logged, when
    // it failed.
    bool Connect();
    // The verified TLS handshake on the open connection; false, logged and
    // the session to end, when it failed or the certificate was refused.
    bool StartTLS();
    // Waits for more data (until Deadline, each wait at most the read
    // time-out) and appends it to pending_; false, the connection closed,
    // when the wait ran out or the peer closed.
    bool ReadMore(std::chrono::steady_clock::time_point deadline);
    // Sends Text + CR LF; logged as ">>> " + Text unless NoLog. False, the
    // connection closed, when it could not be sent whole.
    bool SendLine(std::string_view text, bool noLog = false);
    void Log(std::string_view text, bool system = false);
    void LogError(std::string_view text);
    TStatistics& Stats() const { return kind_.Statistics(); }
    static std::chrono::steady_clock::time_point DeadlineIn(std::int32_t ms);

    const TDownloadClientKind& kind_;
    std::string host_;
    std::string address_;
    std::string peer_;
    std::uint16_t port_;
    TRemoteAccount* account_;
    TMigrateConnection phase_;
    TRemoteSSL tlsMode_;
    SSL_CTX* context_;
    TPOP3ClientConnection conn_;
    std::string pending_;  // bytes read and not yet used
    std::string remoteAddress_;
    bool tlsActive_ = false;
    bool registered_ = false;  // in the service's list of download sessions
    std::uint8_t outcome_ = kRemoteOutcomeFailed;
    std::int32_t authResult_ = 0;
    std::int32_t downloadedCount_ = 0;
    std::int64_t downloadedBytes_ = 0;

  private:
    // Leaves the count of running threads of this kind (once).
    void LeaveRunning();
    bool running_ = false;
};

// The download threads of Service (stPOP3, stIMAP) made and not yet ended;
// ClientPeak of the kind's statistics follows its highest value.
std::int32_t RunningDownloadClients(TServiceType service);

// The verifying client context of the download clients (system store,
// config/ca.pem and config/_certs/), made on first use; nullptr when TLS
// cannot be used.
SSL_CTX* POP3ClientTLSContext();
void ResetPOP3ClientTLSContext();

}  // namespace corvane
