#include "smtp/SMTPService.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/SMTPPolicy.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/ServiceListeners.h"
#include "core/ServiceProcess.h"
#include "core/SessionRegistry.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/AntiSpamTables.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/lists/ListThread.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/IncomingQueue.h"
#include "mail/queue/QueueRecovery.h"
#include "mail/queue/RetrySchedule.h"
#include "mail/rules/Tarpit.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/service/ServicesUnit.h"
#include "net/tls/SSLContexts.h"
#include "platform/os/FileNames.h"
#include "platform/os/IPAddressText.h"
#include "platform/os/WholeFile.h"
#include "smtp/SMTPClientStart.h"
#include "smtp/SMTPServerThread.h"
#include "smtp/SMTPServiceValues.h"
#include "store/DBRoutineTable.h"

namespace corvane {

namespace {

std::atomic<TSMTPForm*> gForm{nullptr};
std::atomic<bool> gServiceStarted{false};
std::mutex gLocalAddressMutex;
std::string gLocalAddressList;

void LogSystem(std::string_view text) {
    WriteLog(0, ltSMTP, "SYSTEM", text, 2);
}

void LogGlobalError(std::string_view text) {
    WriteLog(0, ltError, "SYSTEM", std::string("SMTP Global ") += text, 1);
}

// The host's own addresses, each followed by ';': those of its network
// interfaces that are up (loopback left out: the caller adds it), then
// any further "address" of /etc/network/interfaces.
std::string HostAddresses() {
    std::string list;
    const auto add = [&list](const std::string& address) {
        if (!address.empty() && (';' + list).find(';' + address + ';') == std::string::npos)
            list += address + ';';
    };
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) == 0) {
        for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
                continue;
            char text[INET6_ADDRSTRLEN] = {};
            const int family = i->ifa_addr->sa_family;
            const void* bytes = nullptr;
            if (family == AF_INET)
                bytes = &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
            else if (family == AF_INET6)
                bytes = &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
            if (bytes != nullptr && ::inet_ntop(family, bytes, text, sizeof text) != nullptr)
                add(text);
        }
        ::freeifaddrs(all);
    }
    const std::string configured = GetLocalIPAddresses();
    for (std::size_t start = 0, semi; (semi = configured.find(';', start)) != std::string::npos;
         start = semi + 1)
        add(configured.substr(start, semi - start));
    return list;
}

bool ConfigFileExists(std::string_view name) {
    return FileExists(ConfigFolder() + std::string(name));
}

}  // namespace

TSMTPServiceSeams& SMTPServiceSeams() {
    static TSMTPServiceSeams seams;
    return seams;
}

TSMTPForm* SMTPForm() {
    return gForm.load();
}
bool ServiceStarted() {
    return gServiceStarted.load();
}
std::string LocalAddressList() {
    std::lock_guard<std::mutex> g(gLocalAddressMutex);
    return gLocalAddressList;
}

std::int32_t RepairQueueFolders() {
    const TQueueRecovery incoming = RecoverIncomingQueue(IncomingQueuePath());
    std::int32_t restored = incoming.Restored;
    restored += RecoverOutgoingQueues(OutgoingQueuePath(), RetryQueuePath()).Restored;
    return restored;
}

// The start-up worker: repairs the queue folders and makes the missing
// anti-spam tables, then starts the incoming queue when it is used. The
// form joins it when it goes away.
class TSMTPForm::TStartupWork : public TThread {
  public:
    explicit TStartupWork(std::atomic<bool>& done) : TThread(262144), done_(done) {}
    ~TStartupWork() override { TerminateAndWait(); }

  protected:
    void Execute() override {
        try {
            RepairQueueFolders();
        } catch (const std::exception& e) {
            LogGlobalError(e.what());
        }
        // Greylisting and the sender lists need their tables; a new
        // installation's SQLite anti-spam database has none yet.
        CreateMissingAntiSpamTables();
        done_ = true;
        if (Terminated()) return;
        if (MailServer().C_Mail_SMTP_Delivery_UseIncomingQueue) StartIncomingQueueThread();
        // Queue passes wait for the repair: the first one runs now rather
        // than at the next tick.
        PostServiceMessage(stSMTP, kSMTPQueueMessage, 0, 0);
    }

  private:
    std::atomic<bool>& done_;
};

TSMTPForm::TSMTPForm(TComponent* owner) : TComponent(owner) {
    // 2.
    gForm = this;
    ResumeDeliveryThreads();
    try {
        // 3. The framework keeps no handler on this platform.
        SetServiceControlHandler(nullptr);
        // 4.
        {
            TGlobalLockGuard standardLock(tlStandard);
            InitServerPaths();
        }
        // 5.
        CheckDaemonAlreadyRunning(stSMTP);
        // 6.
        LoadSettings(false, false, true);
        // 7.
        LoadCertificatesAndListeners();
        // 8, 9.
        hasRedirectFile_ = hasHeaderConvertFile_ = hasHeloEhloFile_ = false;
        housekeeping_.Reset();
        housekeeping_.SetTargets({&scheduler_, &monitor_,
                                  [this] {
                                      std::vector<TServerWinSocket*> listeners;
                                      if (smtpSocket_) listeners.push_back(smtpSocket_.get());
                                      if (smtpSSLSocket_) listeners.push_back(smtpSSLSocket_.get());
                                      return listeners;
                                  },
                                  [this] { return startupWorkDone_.load(); }});
        // 10.
        ReloadServiceData(true);
        // 11.
        TStatistics& stats = SMTPStatistics();
        stats = TStatistics{};
        stats.Time = Now();
        // 12.
        InitServiceMonitor(monitor_, ltSMTP, &stats, false);
        // 13.
        if (MailServer().Config.C_Mail_Security_Tarpit_Enable) LoadTarpit(true);
        // 14.
        CreateNTService([this](TService*, bool& started) { started = OpenListeners(); },
                        [this](TService*, bool& stopped) {
                            ServiceStop();
                            stopped = true;
                        },
                        "CorvaneSMTP", "Provides support for MTA and SMTP protocol.",
                        "Corvane SMTP");
        // 15. Pid file, privilege drop (which opens the listeners), the
        // message queue.
        SetMessageMethod(kSMTPConfigMessage, [this](TMessage& m) { HandleConfigMessage(m); });
        SetMessageMethod(kSMTPConnectionStateMessage,
                         [this](TMessage& m) { HandleConnectionStateMessage(m); });
        SetMessageMethod(kSMTPSpamTrainingMessage,
                         [this](TMessage& m) { HandleSpamTrainingMessage(m); });
        SetMessageMethod(kSMTPCloseSocketMessage,
                         [](TMessage& m) { ShutdownServiceConnection(m.LParam); });
        SetMessageMethod(kSMTPQueueMessage, [this](TMessage&) {
            if (startupWorkDone_) scheduler_.ProcessQueues();
        });
        SetMessageMethod(kSMTPHostNameMessage, [](TMessage&) { RefreshHostName(); });
        InitServiceProcessOrExit(stSMTP, this, "SMTP service");
        // 16.
        if (!MailServer().C_System_Storage_Dir_TempPath.str().empty()) ClearTempFolder();
        // 17.
        startupWork_ = std::make_unique<TStartupWork>(startupWorkDone_);
        startupWork_->Start();
        // 18.
        LogSystem("SMTP Service started");
        LogObjectChange("SMTP", "started", "");
        // 19.
        InstallPipeHandlers();
        StartPipeServer();
        // 20.
        timer_ = CreateServiceTimer([this](TObject*) { TimerTimer(); }, 60000, true, this);
        // 21.
        housekeeping_.Housekeeping(true);
        // 22.
        {
            std::lock_guard<std::mutex> g(gLocalAddressMutex);
            gLocalAddressList = HostAddresses() + ";127.0.0.1;localhost";
        }
        // The mail code asks the running service for its state through
        // this seam (its addresses, statistics and header-convert file).
        SMTPServiceStateHook().Set([this] {
            TSMTPServiceState state;
            state.Running = true;
            state.HeaderConvertFile = hasHeaderConvertFile_;
            state.OwnAddresses = LocalAddressList();
            state.Statistics = &SMTPStatistics();
            return state;
        });
        // 23.
        gServiceStarted = true;
    } catch (...) {
        gForm = nullptr;
        throw;
    }
}

TSMTPForm::~TSMTPForm() {
    if (timer_ != nullptr) timer_->SetEnabled(false);
    FinishServiceProcess(gServiceStarted);
    startupWork_.reset();
    // Nothing calls them any more: the listeners, the pipe server and the
    // queue threads have stopped.
    SMTPServiceStateHook().Reset();
    ResetServicePipeProcedures();
    PipeTextProcedure(kPipeSMTPCall)->Reset();
    gServiceStarted = false;
    gForm = nullptr;
}

void TSMTPForm::LoadCertificatesAndListeners() {
    const TMailServer& s = MailServer();
    const auto makeTemplate = [&](bool implicitTLS) {
        auto listener = MakeServiceListener(s.Config.C_System_Services_SMTP_ThreadCache,
                                            s.C_System_Services_SMTP_MaxInConn, nullptr);
        TServerSocket* self = listener.get();
        listener->OnGetThread = [self, implicitTLS](TObject*, TServerClientWinSocket* client,
                                                    TServerClientThread*& thread) {
            TStatistics& stats = SMTPStatistics();
            const auto active = static_cast<std::uint32_t>(self->GetActiveConnections());
            if (active > stats.ServerPeak) stats.ServerPeak = active;
            thread = new TSMTPServerThread(false, client, implicitTLS);
        };
        return listener;
    };
    smtpSocket_ = makeTemplate(false);
    serverSSLContext_ = nullptr;
    clientSSLContext_ = nullptr;
    if (s.C_System_Adv_Ext_DisableSSLTLS) return;
    if (LoadServiceTLSContexts("SMTP",
                               "SMTP over TLS (port " +
                                   std::to_string(+s.Config.C_System_Services_SMTP_SSLPort) +
                                   ") stays closed and STARTTLS is not offered",
                               serverSSLContext_, clientSSLContext_)) {
        SetSMTPServerSSLContext(serverSSLContext_);
        smtpSSLSocket_ = makeTemplate(true);
    }
}

bool TSMTPForm::OpenListeners() {
    const TMailServer& s = MailServer();
    CloseServiceListeners(false, nullptr);
    if (smtpSocket_->GetActive()) smtpSocket_->Close();
    CreateServiceListeners(*smtpSocket_, s.Config.C_System_Services_SMTP_Port,
                           s.C_System_Services_SMTP_AltPort, "SMTP");
    if (serverSSLContext_ != nullptr && smtpSSLSocket_) {
        if (smtpSSLSocket_->GetActive()) smtpSSLSocket_->Close();
        CreateServiceListeners(*smtpSSLSocket_, s.Config.C_System_Services_SMTP_SSLPort, 0,
                               "SMTPSSL");
    }
    return true;
}

void TSMTPForm::CloseListeners() {
    ReportServiceStopping();
    if (smtpSocket_) smtpSocket_->OnGetThread = nullptr;
    if (smtpSSLSocket_) smtpSSLSocket_->OnGetThread = nullptr;
    CloseServiceListeners(false, nullptr);
    if (smtpSocket_) {
        smtpSocket_->Close();
        smtpSocket_.reset();
    }
    if (serverSSLContext_ != nullptr) {
        if (smtpSSLSocket_) {
            smtpSSLSocket_->Close();
            smtpSSLSocket_.reset();
        }
        SetSMTPServerSSLContext(nullptr);
    }
    FreeServiceTLSContexts(serverSSLContext_, clientSSLContext_);
}

void TSMTPForm::ServiceStop() {
    if (stopped_.exchange(true)) return;
    // The delivery threads end before what they use goes: the client's TLS
    // context, the settings, the process itself.
    if (!StopDeliveryThreads(std::chrono::seconds(20)))
        LogSystem("SMTP Service stopped with " + std::to_string(DeliveryThreadCount()) +
                  " delivery threads still running");
    CloseListeners();
    StopPipeServer();
    ReleaseDBRoutineTable();
    if (MailServer().Config.C_Mail_Security_Tarpit_Enable) SaveTarpit();
    FlushServiceMonitor(monitor_, true);
    TSMTPServiceSeams& seams = SMTPServiceSeams();
    seams.FreeStaticFilters.CallIfSet();
    seams.FlushBayesDatabase.CallIfSet(false);
    seams.SaveSpamAssassinStatistics.CallIfSet();
    StopIncomingQueueThreads();
    StopListThreads();
    LogSystem("SMTP Service stopped");
    LogObjectChange("SMTP", "stopped", "");
}

void TSMTPForm::ReloadServiceData(bool initial) {
    TSMTPServiceSeams& seams = SMTPServiceSeams();
    try {
        seams.ReloadContentFilters.CallIfSet();
        LoadSMTPPolicy();
        // A greeting stays as it was when policy.txt went away.
        if (ConfigFileExists("policy.txt")) LoadGreetingText();
        scheduler_.LoadETRNData();
        LoadRetryIntervals();
        hasRedirectFile_ = ConfigFileExists("redirect.dat");
        hasHeaderConvertFile_ = ConfigFileExists("headerconvert.dat");
        hasHeloEhloFile_ = ConfigFileExists("heloehlo.dat");
        seams.LoadStaticFilters.CallIfSet();
        seams.ReloadAVConfig.CallIfSet();
        scheduler_.SetDeliveryConfigured(TSMTPDeliveryScheduler::DeliveryConfiguredBySettings());
        if (MailServer().Config.C_AV_General_IntegratedAV) seams.InitAVEngines.CallIfSet();
        if (!initial) InitServiceMonitor(monitor_, ltSMTP, &SMTPStatistics(), true);
        seams.LoadAVFilters.CallIfSet();
        if (!initial && MailServer().C_Mail_SMTP_Delivery_UseIncomingQueue)
            StartIncomingQueueThread();
    } catch (const std::exception& e) {
        LogGlobalError(e.what());
    }
}

void TSMTPForm::TimerTimer() {
    try {
        housekeeping_.Housekeeping(false);
    } catch (...) {
        // The next tick starts a new pass.
    }
}

void TSMTPForm::ConfigurationUpdate() {
    LogSystem("Configuration updated");
    const TMailServer& s = MailServer();
    const std::uint16_t port = s.Config.C_System_Services_SMTP_Port;
    const std::uint16_t altPort = s.C_System_Services_SMTP_AltPort;
    const std::uint16_t sslPort = s.Config.C_System_Services_SMTP_SSLPort;
    LoadSettings(false, false, true);
    ReloadServiceData(false);
    if (port != s.Config.C_System_Services_SMTP_Port ||
        altPort != s.C_System_Services_SMTP_AltPort ||
        sslPort != s.Config.C_System_Services_SMTP_SSLPort)
        OpenListeners();
}

void TSMTPForm::HandleConfigMessage(TMessage& msg) {
    const TMailServer& s = MailServer();
    switch (msg.WParam) {
        case 0:
            ConfigurationUpdate();
            break;
        case 1:
            scheduler_.RequestETRN();
            scheduler_.CheckETRN();
            break;
        case 2:
            // The anti-spam tables live where the anti-spam settings say.
            UpgradeAccountDatabase(msg.LParam, SpamSettings()->SpamChallengeConnection);
            break;
        case 3:
            UpgradeAccountDatabase(msg.LParam, s.Config.C_System_Logging_General_ODBCLogConn.str());
            break;
        case 4:
            UpgradeAccountDatabase(msg.LParam,
                                   s.Config.C_System_Storage_Accounts_ODBCConnString.str());
            break;
        case 5:
            if (msg.LParam == 0)
                LoadTarpit(true);
            else if (msg.LParam == 1)
                SaveTarpit();
            break;
        case 256:
            FlushServiceMonitor(monitor_, false);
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

void TSMTPForm::HandleConnectionStateMessage(TMessage& msg) {
    if (MailServer().Config.C_System_Conn_Type != 0) {
        const bool online = msg.WParam != 0;
        const bool changed = online != ConnectionOnline();
        SetConnectionOnline(online);
        if (changed) housekeeping_.Housekeeping(false);
    }
    const bool busy = DeliveryThreadCount() > 0 ||
                      (smtpSocket_ && GetServiceConnectionCount(smtpSocket_.get()) > 0);
    msg.Result = busy ? 1 : 0;
}

void TSMTPForm::HandleSpamTrainingMessage(TMessage& msg) {
    TSMTPServiceSeams& seams = SMTPServiceSeams();
    switch (msg.WParam) {
        case 0:
            seams.ProcessSpamTrainingFolders.CallIfSet(msg.LParam != 0);
            break;
        case 1:
            seams.FlushBayesDatabase.CallIfSet(false);
            break;
        case 3:
            seams.FlushBayesDatabase.CallIfSet(true);
            break;
        default:
            break;
    }
}

void TSMTPForm::GetSetStatistics(TStatistics& buffer, bool set) {
    TStatistics& stats = SMTPStatistics();
    if (set) {
        stats = buffer;
        return;
    }
    std::int32_t connections = smtpSocket_ ? GetServiceConnectionCount(smtpSocket_.get()) : 0;
    if (smtpSSLSocket_) connections += GetServiceConnectionCount(smtpSSLSocket_.get());
    stats.Server = static_cast<std::uint32_t>(connections);
    stats.Client = static_cast<std::uint32_t>(DeliveryThreadCount());
    UpdateProcessStatistics(stats);
    buffer = stats;
}

void TSMTPForm::CollectSMTPSessions(bool history, std::string& text) {
    std::lock_guard<std::mutex> g(clientsMutex_);
    CollectSessions(stSMTP, history, text, &clientConnections_);
}

void TSMTPForm::AddClientConnection(TThreadClientSocket* connection) {
    std::lock_guard<std::mutex> g(clientsMutex_);
    clientConnections_.push_back(connection);
}

void TSMTPForm::RemoveClientConnection(TThreadClientSocket* connection) {
    std::lock_guard<std::mutex> g(clientsMutex_);
    std::erase(clientConnections_, connection);
}

void TSMTPForm::InstallPipeHandlers() {
    PipeStatisticsProcedure().Set(
        [this](TStatistics& stats, TServiceType, bool set) { GetSetStatistics(stats, set); });
    PipeTextProcedure(kPipeSMTPCall)->Set([](std::string_view request, std::string& reply) {
        if (!SMTPServiceSeams().HandleChallengeCall.CallIfSet(request, reply)) reply.clear();
    });
    PipeSessionsProcedure().Set([this](TServiceType, bool history, std::string& text) {
        CollectSMTPSessions(history, text);
    });
}

}  // namespace corvane
