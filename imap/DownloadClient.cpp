#include "imap/DownloadClient.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "imap/POP3Service.h"
#include "imap/POP3ServiceValues.h"
#include "mail/remote/AccountMigration.h"
#include "net/pipe/StatisticsCounters.h"
#include "net/socket/SocketsUnit.h"
#include "net/tls/ServerTrust.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex gContextMutex;
SSL_CTX* gContext = nullptr;

TTLSServerTrust ClientTrust() {
    TTLSServerTrust trust;
    const std::string ca = ConfigFolder() + "ca.pem";
    const std::string certs = ConfigFolder() + "_certs/";
    std::error_code ec;
    if (std::filesystem::is_regular_file(ca, ec)) trust.CAFile = ca;
    if (std::filesystem::is_directory(certs, ec)) trust.CAPath = certs;
    return trust;
}

std::int32_t RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<std::int32_t>(std::min<long long>(left, INT32_MAX));
}

std::atomic<std::int32_t> gRunningPOP3{0};
std::atomic<std::int32_t> gRunningIMAP{0};

std::atomic<std::int32_t>& RunningCounter(TServiceType service) {
    return service == stIMAP ? gRunningIMAP : gRunningPOP3;
}

}  // namespace

std::int32_t RunningDownloadClients(TServiceType service) {
    return RunningCounter(service).load();
}

SSL_CTX* POP3ClientTLSContext() {
    std::lock_guard<std::mutex> g(gContextMutex);
    if (gContext == nullptr) {
        const TTLSServerTrust trust = ClientTrust();
        if (CreateTrustingClientContext(trust, gContext) && gContext != nullptr)
            LoadRequiredVerifications(gContext, trust.CAFile, trust.CAPath,
                                      ConfigFolder() + "secure.dat");
    }
    return gContext;
}

void ResetPOP3ClientTLSContext() {
    std::lock_guard<std::mutex> g(gContextMutex);
    FreeSSLContext(gContext);
}

TDownloadClientThread::TDownloadClientThread(const TDownloadClientKind& kind, std::string host,
                                             TRemoteAccount* account, TMigrateConnection phase,
                                             TRemoteSSL tlsMode, const TRemoteConfig& config,
                                             std::uint16_t port, std::string address,
                                             SSL_CTX* tlsContext)
    : kind_(kind),
      host_(std::move(host)),
      address_(std::move(address)),
      port_(port),
      account_(account),
      phase_(phase),
      tlsMode_(tlsMode),
      context_(tlsContext) {
    conn_.Config = config;
    peer_ = host_.empty() ? address_ : host_;
    const std::int32_t timeout = MailServer().C_System_Adv_Protocols_SessionTimeOut;
    if (timeout > 0) Limits.ReadTimeoutMs = timeout * 1000;
    running_ = true;
    const std::int32_t running = RunningCounter(kind_.Service).fetch_add(1) + 1;
    RaiseStatisticsPeak(Stats().ClientPeak, static_cast<std::uint32_t>(running));
}

TDownloadClientThread::~TDownloadClientThread() {
    StopThread();
    LeaveRunning();
}

void TDownloadClientThread::LeaveRunning() {
    if (!running_) return;
    running_ = false;
    RunningCounter(kind_.Service).fetch_sub(1);
}

std::chrono::steady_clock::time_point TDownloadClientThread::DeadlineIn(std::int32_t ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

void TDownloadClientThread::Log(std::string_view text, bool system) {
    WriteLog(GetThreadNumber(), kind_.LogKind,
             system || remoteAddress_.empty() ? std::string_view("SYSTEM") : remoteAddress_,
             "Client session " + std::string(text), 1);
}

void TDownloadClientThread::LogError(std::string_view text) {
    WriteLog(GetThreadNumber(), ltError,
             remoteAddress_.empty() ? std::string_view("SYSTEM") : remoteAddress_,
             std::string(kind_.ErrorPrefix) + " " + std::string(text), 1);
}

bool TDownloadClientThread::SendLine(std::string_view text, bool noLog) {
    const std::string line = std::string(text) + "\r\n";
    const std::int32_t sent = Socket->SendText(line);
    if (sent != static_cast<std::int32_t>(line.size())) {
        Socket->Close();
        return false;
    }
    AddServerOut(Stats(), sent);
    if (!noLog) Log(">>> " + std::string(text));
    return true;
}

bool TDownloadClientThread::ReadMore(std::chrono::steady_clock::time_point deadline) {
    const std::int32_t wait = std::min(Limits.ReadTimeoutMs, RemainingMs(deadline));
    if (wait <= 0 || Terminated() || !Socket->Connected) {
        if (wait <= 0) Log("No answer in time from '" + peer_ + "'");
        Socket->Close();
        return false;
    }
    char buf[16384];
    bool timedOut = false;
    const std::int32_t n = Socket->ReceiveBufWait(buf, sizeof buf, wait, timedOut);
    if (n <= 0) {
        // A wait that ran out with time left before the deadline is the
        // read time-out; both end the connection.
        if (timedOut) Log("No answer in time from '" + peer_ + "'");
        Socket->Close();
        return false;
    }
    AddServerIn(Stats(), n);
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool TDownloadClientThread::StartTLS() {
    SSL_CTX* context = context_ != nullptr ? context_ : POP3ClientTLSContext();
    std::string error;
    if (context == nullptr ||
        ConnectTrustedSSL(*Socket, context, host_.empty() ? address_ : host_,
                          peer_ + ":" + std::to_string(port_), ClientTrust(), &error) <= 0) {
        Log("TLS connection could not be established" + (error.empty() ? "" : ": " + error), true);
        return false;
    }
    // A host of the secure-destination list must also pass its row.
    bool found = false, passed = false;
    std::int32_t code = 0;
    CheckRequiredVerification(peer_, static_cast<SSL*>(Socket->SSL), 1, found, passed, code);
    if (found && !passed) {
        Log("TLS certificate of '" + peer_ + "' refused by the secure-destination list", true);
        return false;
    }
    tlsActive_ = true;
    pending_.clear();
    return true;
}

bool TDownloadClientThread::Connect() {
    Log("Connecting to '" + peer_ + "'", true);
    const std::int32_t err = Socket->Open(host_, address_, port_);
    if (err != 0) {
        std::string text = Socket->GetAddressText();
        if (text.empty()) text = address_;
        if (text != peer_) text = peer_ + "(" + text + ")";
        Socket->Close();
        Log("Could not connect to '" + text + "'", true);
        if (phase_ == mcMigrate || phase_ == mcFinish || phase_ == mcMigrateMessages)
            WriteMigrationLog(GetThreadNumber(), "Could not connect to '" + text + "'");
        return false;
    }
    remoteAddress_ = Socket->GetRemoteAddress();
    if (TPOP3Form* form = POP3Form()) {
        form->AddDownloadSession(kind_.Service, this);
        registered_ = true;
    }
    CountServerConnection(Stats());
    Log("Connected");
    if (tlsMode_ == rsDirect && !StartTLS()) {
        Socket->Close();
        return false;
    }
    return true;
}

void TDownloadClientThread::Execute() {
    const TDateTime start = Now();
    try {
        Session();
    } catch (const std::exception& e) {
        WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                 std::string(kind_.ErrorPrefix) + " " + e.what(), 1);
        outcome_ = kRemoteOutcomeFailed;
    } catch (...) {
        outcome_ = kRemoteOutcomeFailed;
    }
    try {
        Socket->Close();
        if (registered_)
            if (TPOP3Form* form = POP3Form()) form->RemoveDownloadSession(kind_.Service, this);
        if (account_ != nullptr) SendRemoteAccountProblemNotice(outcome_, *account_);
        if (phase_ == mcMigrate || phase_ == mcFinish || phase_ == mcMigrateMessages)
            MigrateRemoteAccount(conn_, phase_, outcome_);
        if (downloadedCount_ > 0) {
            std::string quoted = "\"";
            quoted += conn_.Config.Name.str();
            quoted += '"';
            Log(FormatRemoteStatsLine(quoted, downloadedCount_, downloadedBytes_,
                                      EndedNormally() ? "OK" : "ERROR", Now() - start));
        }
        Log("Disconnected", true);
        LeaveRunning();
        if (OnEnd) OnEnd(*this);
    } catch (...) {
    }
}

}  // namespace corvane
