#include "imap/POP3Service.h"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "config/ConfigUpgrade.h"
#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/SMTPPolicy.h"
#include "core/Schedules.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/ServiceListeners.h"
#include "core/ServiceProcess.h"
#include "core/SessionRegistry.h"
#include "core/SettingsUnit.h"
#include "imap/DownloadScheduler.h"
#include "imap/IMAPServerThread.h"
#include "imap/POP3ServerThread.h"
#include "imap/POP3ServiceValues.h"
#include "mail/antispam/SpamPipeline.h"
#include "mail/antivirus/AntiVirusEngines.h"
#include "mail/antivirus/ExternalScanners.h"
#include "mail/contentfilter/ContentFilterStorage.h"
#include "mail/remote/AccountMigration.h"
#include "mail/rules/StaticFilters.h"
#include "net/service/ServicesUnit.h"
#include "net/tls/SSLContexts.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "store/DBRoutineTable.h"

namespace corvane {

namespace {

std::atomic<TPOP3Form*> gForm{nullptr};
std::atomic<bool> gServiceStarted{false};
std::atomic<bool> gOnline{false};

void LogSystem(std::string_view text) {
    WriteLog(0, ltPOP3, "SYSTEM", text, 2);
}

void LogGlobalError(std::string_view text) {
    WriteLog(0, ltError, "SYSTEM", std::string("POP3 Global ") += text, 1);
}

}  // namespace

TPOP3ServiceSeams& POP3ServiceSeams() {
    static TPOP3ServiceSeams seams;
    return seams;
}

TPOP3Form* POP3Form() {
    return gForm.load();
}

bool POP3ServiceOnline() {
    return gOnline.load();
}

TPOP3Form::TPOP3Form(TComponent* owner) : TComponent(owner) {
    // 1.
    gForm = this;
    try {
        // 2. The framework keeps no control handler on this platform.
        SetServiceControlHandler(nullptr);
        {
            TGlobalLockGuard standardLock(tlStandard);
            InitServerPaths();
        }
        CheckDaemonAlreadyRunning(stPOP3);
        LoadSettings(false, false, true);
        POP3ServiceSeams().LoadCalendarConfig.CallIfSet();
        POP3ServiceSeams().LoadCalendarConstants.CallIfSet();
        // 3. The remote-account list is a member; the IMAP store's mailbox
        // locks keep their own registry.
        SetInPOP3Service(true);
        // 4.
        CreateListeners();
        // 5.
        MigrationJobState().Phase = mcMigrate;
        InitMigrationStatistics();
        // 6.
        LoadRemoteAccounts();
        // 7.
        lastDay_ = 0;
        DayChanged(lastDay_);
        // 8.
        ReloadDependentConfig();
        // 9.
        TStatistics& pop3 = POP3Statistics();
        pop3 = TStatistics{};
        pop3.Time = Now();
        InitServiceMonitor(pop3Monitor_, ltPOP3, &pop3, false);
        TStatistics& imap = IMAPStatistics();
        imap = TStatistics{};
        imap.Time = Now();
        InitServiceMonitor(imapMonitor_, ltIMAP, &imap, false);
        // 10.
        CreateNTService([this](TService*, bool& started) { started = OpenListeners(); },
                        [this](TService*, bool& stopped) {
                            ServiceStop();
                            stopped = true;
                        },
                        "CorvanePOP3", "Provides support for POP3 and IMAP protocols.",
                        "Corvane POP3 / IMAP");
        // 11. The message methods, then the pid file, the privilege drop
        // (which opens the listeners) and the message queue.
        SetMessageMethod(kPOP3ConfigMessage, [this](TMessage& m) { HandleConfigMessage(m); });
        SetMessageMethod(kPOP3ConnectionStateMessage,
                         [this](TMessage& m) { HandleConnectionStateMessage(m); });
        SetMessageMethod(kPOP3CloseSocketMessage,
                         [](TMessage& m) { ShutdownServiceConnection(m.LParam); });
        SetMessageMethod(kPOP3DownloadMessage, [this](TMessage& m) { HandleDownloadMessage(m); });
        SetMessageMethod(kPOP3TimeZoneMessage, [](TMessage&) { RefreshTimeZoneOffset(); });
        InitServiceProcessOrExit(stPOP3, this, "POP3 service");
        // 12.
        startupWork_ = std::make_unique<TTempFolderWork>(
            [](const std::string& text) { LogGlobalError(text); });
        startupWork_->Start();
        // 13.
        LogSystem("POP3 Service started");
        LogObjectChange("POP3&IMAP", "started", "");
        // 14.
        InstallPipeHandlers();
        StartPipeServer();
        // 15.
        timer_ = CreateServiceTimer([this](TObject*) { TimerTimer(); }, 60000, true, this);
        // 16.
        Housekeeping(true);
        // 17.
        gServiceStarted = true;
    } catch (...) {
        gForm = nullptr;
        throw;
    }
}

TPOP3Form::~TPOP3Form() {
    if (timer_ != nullptr) timer_->SetEnabled(false);
    FinishServiceProcess(gServiceStarted);
    startupWork_.reset();
    ResetServicePipeProcedures();
    SetInPOP3Service(false);
    gServiceStarted = false;
    gForm = nullptr;
}

// ---------------------------------------------------------------------------
// Listeners

void TPOP3Form::POP3SocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread) {
    RaiseServerPeak(POP3Statistics(),
                    static_cast<std::uint32_t>(pop3Socket_->GetActiveConnections()));
    thread = new TPOP3ServerThread(false, client, false);
}

void TPOP3Form::POP3SSLSocketGetThread(TServerClientWinSocket* client,
                                       TServerClientThread*& thread) {
    RaiseServerPeak(POP3Statistics(),
                    static_cast<std::uint32_t>(pop3SSLSocket_->GetActiveConnections()));
    thread = new TPOP3ServerThread(false, client, true);
}

void TPOP3Form::IMAPSocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread) {
    RaiseServerPeak(IMAPStatistics(),
                    static_cast<std::uint32_t>(imapSocket_->GetActiveConnections()));
    thread = new TIMAPServerThread(false, client, false);
}

void TPOP3Form::IMAPSSLSocketGetThread(TServerClientWinSocket* client,
                                       TServerClientThread*& thread) {
    RaiseServerPeak(IMAPStatistics(),
                    static_cast<std::uint32_t>(imapSSLSocket_->GetActiveConnections()));
    thread = new TIMAPServerThread(false, client, true);
}

void TPOP3Form::CreateListeners() {
    const TMailServer& s = MailServer();
    using THandler = void (TPOP3Form::*)(TServerClientWinSocket*, TServerClientThread*&);
    const auto makeTemplate = [this](THandler handler, std::int32_t threadCache,
                                     std::int32_t maxConnections) {
        return MakeServiceListener(
            threadCache, maxConnections,
            [this, handler](TObject*, TServerClientWinSocket* client,
                            TServerClientThread*& thread) { (this->*handler)(client, thread); });
    };
    pop3Sessions_.clear();
    imapSessions_.clear();
    pop3Socket_ =
        makeTemplate(&TPOP3Form::POP3SocketGetThread, s.Config.C_System_Services_POP3_ThreadCache,
                     s.C_System_Services_POP3_MaxInConn);
    imapSocket_ =
        makeTemplate(&TPOP3Form::IMAPSocketGetThread, s.C_System_Services_IMAP_ThreadCache,
                     s.C_System_Services_IMAP_MaxInConn);
    serverSSLContext_ = nullptr;
    clientSSLContext_ = nullptr;
    if (s.C_System_Adv_Ext_DisableSSLTLS) return;
    if (LoadServiceTLSContexts("POP3",
                               "POP3 over TLS (port " +
                                   std::to_string(+s.Config.C_System_Services_POP3_SSLPort) +
                                   ") and IMAP over TLS stay closed and STLS is not offered",
                               serverSSLContext_, clientSSLContext_)) {
        SetPOP3ServerSSLContext(serverSSLContext_);
        pop3SSLSocket_ = makeTemplate(&TPOP3Form::POP3SSLSocketGetThread,
                                      s.Config.C_System_Services_POP3_ThreadCache,
                                      s.C_System_Services_POP3_MaxInConn);
        imapSSLSocket_ =
            makeTemplate(&TPOP3Form::IMAPSSLSocketGetThread, s.C_System_Services_IMAP_ThreadCache,
                         s.C_System_Services_IMAP_MaxInConn);
    }
}

bool TPOP3Form::OpenListeners() {
    const TMailServer& s = MailServer();
    CloseServiceListeners(false, nullptr);
    const auto open = [](TServerSocket* listener, std::uint16_t port, std::string_view name) {
        if (!listener) return;
        if (listener->GetActive()) listener->Close();
        CreateServiceListeners(*listener, port, 0, name);
    };
    open(pop3Socket_.get(), s.Config.C_System_Services_POP3_Port, "POP3");
    if (serverSSLContext_ != nullptr)
        open(pop3SSLSocket_.get(), s.Config.C_System_Services_POP3_SSLPort, "POP3SSL");
    open(imapSocket_.get(), s.Config.C_System_Services_IMAP_Port, "IMAP");
    if (serverSSLContext_ != nullptr)
        open(imapSSLSocket_.get(), s.Config.C_System_Services_IMAP_SSLPort, "IMAPSSL");
    return true;
}

void TPOP3Form::CloseListeners() {
    ReportServiceStopping();
    for (TServerSocket* listener :
         {pop3Socket_.get(), imapSocket_.get(), pop3SSLSocket_.get(), imapSSLSocket_.get()})
        if (listener) listener->OnGetThread = nullptr;
    CloseServiceListeners(false, nullptr);
    for (std::unique_ptr<TServerSocket>* listener :
         {&pop3Socket_, &imapSocket_, &pop3SSLSocket_, &imapSSLSocket_}) {
        if (*listener) {
            (*listener)->Close();
            listener->reset();
        }
    }
    if (serverSSLContext_ != nullptr) SetPOP3ServerSSLContext(nullptr);
    FreeServiceTLSContexts(serverSSLContext_, clientSSLContext_);
}

// ---------------------------------------------------------------------------
// Configuration

void TPOP3Form::ReloadDependentConfig() {
    try {
        // 1.
        ReloadContentFilters();
        LoadSMTPPolicy();
        LoadStaticFilters(nullptr, "");
        ReloadAVConfig("", true);
        // 2.
        const TMailServer& s = MailServer();
        MigrationJobState().Pending =
            s.C_System_Tools_Migration_Active || FileExists(ConfigFolder() + "migrate.dat");
        // 3.
        bool haveRemoteAccounts = false;
        {
            TGlobalLockGuard standardLock(tlStandard);
            haveRemoteAccounts = !remoteAccounts_.empty();
        }
        if (s.Config.C_AV_General_IntegratedAV && s.AVEngineFlag && haveRemoteAccounts)
            InitAVEngines();
        // 4. The monitors keep their figures and re-read their settings.
        InitServiceMonitor(pop3Monitor_, ltPOP3, nullptr, true);
        InitServiceMonitor(imapMonitor_, ltIMAP, nullptr, true);
        // 5.
        LoadAVFilters();
    } catch (const std::exception& e) {
        LogGlobalError(e.what());
    } catch (...) {
    }
}

void TPOP3Form::LoadRemoteAccounts() {
    try {
        TGlobalLockGuard standardLock(tlStandard);
        LoadRemoteAccountList(remoteAccounts_);
    } catch (const std::exception& e) {
        LogGlobalError(e.what());
    }
}

void TPOP3Form::ConfigurationUpdate() {
    LogSystem("Configuration updated");
    const TMailServer& s = MailServer();
    const std::uint16_t ports[] = {
        s.Config.C_System_Services_POP3_Port, s.Config.C_System_Services_POP3_SSLPort,
        s.Config.C_System_Services_IMAP_Port, s.Config.C_System_Services_IMAP_SSLPort};
    LoadSettings(false, false, true);
    POP3ServiceSeams().LoadCalendarConfig.CallIfSet();
    POP3ServiceSeams().LoadCalendarConstants.CallIfSet();
    LoadRemoteAccounts();
    ReloadDependentConfig();
    const std::uint16_t now[] = {
        s.Config.C_System_Services_POP3_Port, s.Config.C_System_Services_POP3_SSLPort,
        s.Config.C_System_Services_IMAP_Port, s.Config.C_System_Services_IMAP_SSLPort};
    if (!std::equal(std::begin(ports), std::end(ports), std::begin(now))) OpenListeners();
}

// ---------------------------------------------------------------------------
// Housekeeping

void TPOP3Form::RunDownloadScheduler() {
    try {
        POP3ServiceSeams().RunDownloadScheduler.CallIfSet();
    } catch (...) {
        // The next tick or message runs it again.
    }
}

void TPOP3Form::Housekeeping(bool /*firstRun*/) {
    // The timer and message 1285 may both run a pass.
    std::lock_guard<std::mutex> g(housekeepingMutex_);
    try {
        const TMailServer& s = MailServer();
        // 1.
        if (s.C_System_Storage_LB_AutoCheckConfig && SettingsFileChanged())
            PostServiceMessage(stPOP3, kPOP3ConfigMessage, 0, 0);
        // 2.
        RunDownloadScheduler();
        // 3.
        if (DayChanged(lastDay_)) {
            RefreshTimeZoneOffset();
            RequestBayesFileCheck();
        }
        // 4.
        UpdateServiceMonitor(pop3Monitor_, false);
        UpdateServiceMonitor(imapMonitor_, false);
        // 5.
        std::vector<TServerWinSocket*> listeners;
        for (TServerSocket* l :
             {pop3Socket_.get(), pop3SSLSocket_.get(), imapSocket_.get(), imapSSLSocket_.get()})
            if (l) listeners.push_back(l);
        CheckStorageAvailability(listeners);
    } catch (...) {
        // Dropped: the next tick starts a new pass.
    }
}

void TPOP3Form::TimerTimer() {
    if (timer_ != nullptr) timer_->SetEnabled(false);
    Housekeeping(false);
    if (timer_ != nullptr && !stopped_) timer_->SetEnabled(true);
}

// ---------------------------------------------------------------------------
// Service messages

void TPOP3Form::HandleConfigMessage(TMessage& msg) {
    switch (msg.WParam) {
        case 0:
            ConfigurationUpdate();
            break;
        case 1: {
            bool post = false;
            {
                TGlobalLockGuard standardLock(tlStandard);
                if (msg.LParam >= 0 &&
                    static_cast<std::size_t>(msg.LParam) < remoteAccounts_.size()) {
                    remoteAccounts_[static_cast<std::size_t>(msg.LParam)]->RunNow = true;
                    post = true;
                }
            }
            if (post) PostServiceMessage(stPOP3, kPOP3DownloadMessage, 0, 0);
            break;
        }
        case 2:
            UpgradeSharedFolderACLs();
            break;
        case 256:
            FlushServiceMonitor(pop3Monitor_, false);
            FlushServiceMonitor(imapMonitor_, false);
            break;
        case 257:
            CloseDatabaseConnections();
            break;
        case 258:
            WriteLog(0, static_cast<TLogType>(msg.LParam & 0xff), "", "", 3, kLogFlush);
            break;
        default:
            break;
    }
}

void TPOP3Form::HandleConnectionStateMessage(TMessage& msg) {
    const std::uint8_t mode = MailServer().Config.C_System_Conn_Type;
    if (mode == 1 || mode == 2) {
        const bool online = msg.WParam != 0;
        const bool changed = gOnline.exchange(online) != online;
        if (changed) Housekeeping(false);
    }
    const bool busy = DownloadSessionCount(stPOP3) > 0 || DownloadSessionCount(stIMAP) > 0 ||
                      (pop3Socket_ && pop3Socket_->GetActiveConnections() > 0) ||
                      (imapSocket_ && imapSocket_->GetActiveConnections() > 0);
    msg.Result = busy ? 1 : 0;
}

bool TPOP3Form::MigrationPending() const {
    return MigrationJobState().Pending;
}

TMigrateConnection TPOP3Form::MigrationPhase() const {
    return MigrationJobState().Phase;
}

void TPOP3Form::HandleDownloadMessage(TMessage& msg) {
    ApplyMigrationMessage(msg.WParam);
    RunDownloadScheduler();
}

// ---------------------------------------------------------------------------
// Stop

void TPOP3Form::ServiceStop() {
    if (stopped_.exchange(true)) return;
    CloseListeners();
    StopPipeServer();
    {
        TGlobalLockGuard standardLock(tlStandard);
        remoteAccounts_.clear();
    }
    ReleaseDBRoutineTable();
    FlushServiceMonitor(pop3Monitor_, true);
    FlushServiceMonitor(imapMonitor_, true);
    FreeStaticFilters(nullptr);
    LogSystem("POP3 Service stopped");
    LogObjectChange("POP3&IMAP", "stopped", "");
}

// ---------------------------------------------------------------------------
// Pipe handlers

void TPOP3Form::GetSetServiceStatistics(TStatistics& buffer, TServiceType service, bool setIt) {
    if (service != stPOP3 && service != stIMAP) return;
    const bool pop3 = service == stPOP3;
    TStatistics& stats = pop3 ? POP3Statistics() : IMAPStatistics();
    if (setIt) {
        stats = buffer;
        return;
    }
    TServerSocket* plain = pop3 ? pop3Socket_.get() : imapSocket_.get();
    TServerSocket* tls = pop3 ? pop3SSLSocket_.get() : imapSSLSocket_.get();
    std::int32_t connections = plain ? GetServiceConnectionCount(plain) : 0;
    if (tls) connections += GetServiceConnectionCount(tls);
    stats.Server = static_cast<std::uint32_t>(connections);
    stats.Client = static_cast<std::uint32_t>(DownloadSessionCount(service));
    UpdateProcessStatistics(stats);
    buffer = SnapshotStatistics(stats);
}

void TPOP3Form::GetServiceSessions(TServiceType service, bool history, std::string& sessions) {
    if (service != stPOP3 && service != stIMAP) return;
    std::lock_guard<std::mutex> g(sessionsMutex_);
    CollectSessions(service, history, sessions,
                    service == stPOP3 ? &pop3Sessions_ : &imapSessions_);
}

void TPOP3Form::AddDownloadSession(TServiceType service, TThreadClientSocket* connection) {
    std::lock_guard<std::mutex> g(sessionsMutex_);
    (service == stIMAP ? imapSessions_ : pop3Sessions_).push_back(connection);
}

void TPOP3Form::RemoveDownloadSession(TServiceType service, TThreadClientSocket* connection) {
    std::lock_guard<std::mutex> g(sessionsMutex_);
    std::erase(service == stIMAP ? imapSessions_ : pop3Sessions_, connection);
}

std::int32_t TPOP3Form::DownloadSessionCount(TServiceType service) {
    std::lock_guard<std::mutex> g(sessionsMutex_);
    return static_cast<std::int32_t>((service == stIMAP ? imapSessions_ : pop3Sessions_).size());
}

void TPOP3Form::InstallPipeHandlers() {
    PipeStatisticsProcedure().Set([this](TStatistics& stats, TServiceType service, bool set) {
        GetSetServiceStatistics(stats, service, set);
    });
    PipeSessionsProcedure().Set([this](TServiceType service, bool history, std::string& text) {
        GetServiceSessions(service, history, text);
    });
}

}  // namespace corvane
