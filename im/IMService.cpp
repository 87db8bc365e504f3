#include "im/IMService.h"

#include <array>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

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
#include "im/IMDialback.h"
#include "im/IMGatewayModules.h"
#include "im/IMPipeCalls.h"
#include "im/IMRooms.h"
#include "im/IMServerLinks.h"
#include "im/IMServerThread.h"
#include "im/IMServiceDiscovery.h"
#include "im/IMSessions.h"
#include "net/pipe/StatisticsCounters.h"
#include "net/service/ServicesUnit.h"
#include "platform/os/FileNames.h"
#include "platform/os/SecureRandom.h"
#include "store/DBRoutineTable.h"

namespace corvane {

namespace {

struct alignas(8) TAlignedStatistics {
    TStatistics Record{};
};

TAlignedStatistics gIMStatistics;
TAlignedStatistics gSIPStatistics;
std::atomic<TIMForm*> gForm{nullptr};
std::atomic<SSL_CTX*> gServerContext{nullptr};
std::atomic<SSL_CTX*> gClientContext{nullptr};
std::atomic<bool> gServiceRunning{false};
std::string gDialbackSecret;
std::mutex gClusterLock;
std::string gPrimaryNode;

void LogSystem(std::string_view text) {
    WriteLog(0, ltIM, "SYSTEM", text, 3);
}

void LogIMException(std::string_view text) {
    WriteLog(0, ltError, "SYSTEM", std::string("Instant Messaging Global ") += text, 1);
}

}  // namespace

TIMSIPSeams& IMSIPSeams() {
    static TIMSIPSeams seams;
    return seams;
}

TStatistics& IMStatistics() {
    return gIMStatistics.Record;
}
TStatistics& SIPStatistics() {
    return gSIPStatistics.Record;
}

SSL_CTX* IMServerTLSContext() {
    return gServerContext.load();
}

SSL_CTX* IMClientTLSContext() {
    return gClientContext.load();
}

const std::string& IMDialbackSecret() {
    return gDialbackSecret;
}

TIMForm* IMForm() {
    return gForm.load();
}

void UpdateIMClusterMode() {
    std::string primary = ClusterPrimaryNode();
    std::lock_guard<std::mutex> guard(gClusterLock);
    gPrimaryNode = std::move(primary);
}

bool IMSecondaryNode() {
    std::lock_guard<std::mutex> guard(gClusterLock);
    return !gPrimaryNode.empty();
}

std::string IMPrimaryNode() {
    std::lock_guard<std::mutex> guard(gClusterLock);
    return gPrimaryNode;
}

TIMForm::TIMForm(TComponent* owner) : TComponent(owner) {
    // 1.
    gForm = this;
    try {
        // 2. The framework keeps no control handler on this platform; the
        // service's exceptions are logged where they are caught.
        SetServiceControlHandler(nullptr);
        // 3.
        {
            TGlobalLockGuard standardLock(tlStandard);
            InitServerPaths();
        }
        CheckDaemonAlreadyRunning(stIM);
        LoadSettings(false, false, true);
        // The dialback secret (256 bits from the secure source) is drawn
        // before any listener opens, so no stream ever sees it unset.
        {
            std::string secret(32, '\0');
            SecureRandomFill(secret.data(), secret.size());
            gDialbackSecret = std::move(secret);
        }
        // 4.
        CreateIMListeners();
        // 5.
        lastDay_ = 0;
        DayChanged(lastDay_);
        // 6.
        ApplyIMConfiguration(true);
        // 7. The registry and the room list are process-wide (Sessions(),
        // Rooms()); rooms.xml was read in step 6.
        // 8.
        IMStatistics() = TStatistics{};
        IMStatistics().Time = Now();
        SIPStatistics() = TStatistics{};
        SIPStatistics().Time = Now();
        InitServiceMonitor(monitor_, ltIM, &IMStatistics(), false);
        // 9.
        CreateNTService([this](TService*, bool& started) { started = OpenIMListeners(); },
                        [this](TService*, bool& stopped) {
                            ServiceStop();
                            stopped = true;
                        },
                        "CorvaneIM", "Provides support for Instant Messaging and VoIP.",
                        "Corvane IM / VoIP");
        // 10. The message methods, then the pid file, the privilege drop
        // (which opens the listeners) and the message queue.
        SetMessageMethod(kIMConfigMessage, [this](TMessage& m) { HandleConfigMessage(m); });
        SetMessageMethod(kIMWakeSessionMessage, [](TMessage& m) {
            TGlobalLockGuard standardLock(tlStandard);
            for (TIMSessionObject* session : Sessions().All()) {
                if (session->Data.Event == nullptr) continue;
                if (IMSessionSocketHandle(*session) != m.WParam) continue;
                session->Data.OutputPending = true;
                session->Data.Event->SetEvent();
                break;
            }
        });
        SetMessageMethod(kIMStorageCheckMessage, [this](TMessage& m) { HandleStorageCheck(m); });
        SetMessageMethod(kIMCloseSessionMessage, [this](TMessage& m) { HandleCloseSession(m); });
        SetMessageMethod(kIMRefreshHostMessage, [](TMessage&) { RefreshHostName(); });
        InitServiceProcessOrExit(stIM, this, "IM service");
        // 11.
        startupWork_ = std::make_unique<TTempFolderWork>(
            [](const std::string& text) { LogIMException(text); });
        startupWork_->Start();
        // 12.
        LogSystem("IM Service started");
        LogObjectChange("IM", "started", "");
        // 13.
        InstallPipeHandlers();
        StartPipeServer();
        // 14.
        gServiceRunning = true;
        // 15.
        timer_ = CreateServiceTimer([this](TObject*) { TimerTimer(); }, 60000, true, this);
        // 16.
        RunIMHousekeeping(true);
    } catch (...) {
        gForm = nullptr;
        throw;
    }
}

TIMForm::~TIMForm() {
    if (timer_ != nullptr) timer_->SetEnabled(false);
    FinishServiceProcess(gServiceRunning);
    startupWork_.reset();
    ResetServicePipeProcedures();
    PipeTextProcedure(kPipeIMCall)->Reset();
    gServiceRunning = false;
    gForm = nullptr;
}

// ---------------------------------------------------------------------------
// Listeners

void TIMForm::IMSocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread) {
    RaiseServerPeak(IMStatistics(),
                    static_cast<std::uint32_t>(imListener_->GetActiveConnections()));
    thread = new TIMServerThread(false, false, client);
}

void TIMForm::IMSSLSocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread) {
    RaiseServerPeak(IMStatistics(),
                    static_cast<std::uint32_t>(imListener_->GetActiveConnections()));
    thread = new TIMServerThread(false, true, client);
}

void TIMForm::SIPSocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread) {
    thread = nullptr;
    IMSIPSeams().SIPDatagram.CallIfSet(client);
}

void TIMForm::SIPTCPSocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread) {
    RaiseServerPeak(SIPStatistics(),
                    static_cast<std::uint32_t>(sipTCPListener_->GetActiveConnections()));
    thread = IMSIPSeams().SIPConnectionThread.CallOr(nullptr, client, false);
}

void TIMForm::SIPTLSSocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread) {
    RaiseServerPeak(SIPStatistics(),
                    static_cast<std::uint32_t>(sipTLSListener_->GetActiveConnections()));
    thread = IMSIPSeams().SIPConnectionThread.CallOr(nullptr, client, true);
}

void TIMForm::CreateIMListeners() {
    const TMailServer& s = MailServer();
    using THandler = void (TIMForm::*)(TServerClientWinSocket*, TServerClientThread*&);
    const auto makeTemplate = [this](THandler handler, std::int32_t maxConnections) {
        return MakeServiceListener(
            MailServer().C_System_Services_IM_ThreadCache, maxConnections,
            [this, handler](TObject*, TServerClientWinSocket* client,
                            TServerClientThread*& thread) { (this->*handler)(client, thread); });
    };
    // 1-4.
    imListener_ = makeTemplate(&TIMForm::IMSocketGetThread, s.C_System_Services_IM_MaxInConn);
    sipUDPListener_ = makeTemplate(&TIMForm::SIPSocketGetThread, 0);
    sipUDPListener_->SocketType = stUDP;
    sipTCPListener_ = makeTemplate(&TIMForm::SIPTCPSocketGetThread, 0);
    sipTLSListener_ = makeTemplate(&TIMForm::SIPTLSSocketGetThread, 0);
    // 5.
    imTLSContext_ = nullptr;
    clientTLSContext_ = nullptr;
    gServerContext = nullptr;
    if (s.C_System_Adv_Ext_DisableSSLTLS) return;
    if (LoadServiceTLSContexts("IM",
                               "IM over TLS (port " +
                                   std::to_string(+s.C_System_Services_IM_SSLPort) +
                                   ") stays closed and STARTTLS is not offered",
                               imTLSContext_, clientTLSContext_)) {
        gServerContext = imTLSContext_;
        gClientContext = clientTLSContext_;
        imSSLListener_ =
            makeTemplate(&TIMForm::IMSSLSocketGetThread, s.C_System_Services_IM_MaxInConn);
    } else if (s.C_System_Services_SIP_Enable) {
        // SIP over TLS needs the same certificate.
        ReportServiceWithoutTLS("SIP", ConfigFolder() + "cert.pem",
                                "SIP over TLS (port " +
                                    std::to_string(s.C_System_Services_SIP_SSLPort & 0xffff) +
                                    ") stays closed");
    }
}

bool TIMForm::OpenIMListeners() {
    const TMailServer& s = MailServer();
    // 1.
    CloseServiceListeners(false, nullptr);
    // The SIP datagrams still queued are answered from the old socket
    // before the port is bound again.
    if (sipUDPListener_ && sipUDPListener_->GetActive()) sipUDPListener_->Close();
    IMSIPSeams().SIPListenersClosed.CallIfSet();
    // 2.
    const auto open = [](TServerSocket* listener, std::uint16_t port, std::uint16_t second,
                         std::string_view name) {
        if (!listener) return;
        if (listener->GetActive()) listener->Close();
        CreateServiceListeners(*listener, port, second, name);
    };
    if (!s.C_IM_General_Disable) {
        open(imListener_.get(), s.C_System_Services_IM_Port, s.C_System_Services_IM_AltPort, "IM");
        if (imTLSContext_ != nullptr)
            open(imSSLListener_.get(), s.C_System_Services_IM_SSLPort, 0, "IMSSL");
    }
    if (s.C_System_Services_SIP_Enable) {
        open(sipUDPListener_.get(), s.C_System_Services_SIP_Port, 0, "SIP");
        open(sipTCPListener_.get(), s.C_System_Services_SIP_Port, 0, "SIP");
        // Without a certificate no handshake could succeed.
        if (imTLSContext_ != nullptr)
            open(sipTLSListener_.get(),
                 static_cast<std::uint16_t>(s.C_System_Services_SIP_SSLPort & 0xffff), 0, "SIPSSL");
        // 3.
        IMSIPSeams().RunSIPHousekeeping.CallIfSet();
    }
    return true;
}

void TIMForm::CloseIMListeners() {
    ReportServiceStopping();
    for (TServerSocket* listener : {imListener_.get(), imSSLListener_.get()})
        if (listener) listener->OnGetThread = nullptr;
    CloseServiceListeners(false, nullptr);
    for (std::unique_ptr<TServerSocket>* listener :
         {&imListener_, &imSSLListener_, &sipUDPListener_, &sipTCPListener_, &sipTLSListener_}) {
        if (*listener) {
            (*listener)->Close();
            listener->reset();
        }
    }
    IMSIPSeams().SIPListenersClosed.CallIfSet();
    gServerContext = nullptr;
    gClientContext = nullptr;
    FreeServiceTLSContexts(imTLSContext_, clientTLSContext_);
}

// ---------------------------------------------------------------------------
// Configuration

void TIMForm::ApplyIMConfiguration(bool firstRun) {
    // 1. The session time-out is kIMSocketTimeout. policy.dat says
    // whether a log-in may go without TLS.
    LoadSMTPPolicy();
    // 2.
    InitServiceMonitor(monitor_, ltIM, nullptr, true);
    // 3. A secondary node serves no XMPP of its own (its connections go
    // to the primary node): no services file and none of its entries. At
    // the start the stored rooms are read between the list and the
    // entries' rooms: rooms.xml needs the list to know the rooms'
    // services, and a public room made from the list must not replace the
    // stored file before it was read.
    UpdateIMClusterMode();
    const bool secondary = IMSecondaryNode();
    if (!secondary) LoadIMServices({}, true);
    if (firstRun) LoadRooms();
    if (!secondary) StartIMServiceEntries();
    // 4.
    IMSIPSeams().StartSIPServices.CallIfSet(sipUDPListener_.get(), firstRun);
}

void TIMForm::ConfigurationUpdate() {
    // 1.
    LogSystem("Configuration updated");
    // 2.
    const TMailServer& s = MailServer();
    const auto remembered = [&s] {
        return std::array<std::int32_t, 5>{
            s.C_System_Services_IM_Port, s.C_System_Services_IM_AltPort,
            s.C_System_Services_IM_SSLPort, s.C_System_Services_SIP_Enable ? 1 : 0,
            s.C_IM_General_Disable ? 1 : 0};
    };
    const std::array<std::int32_t, 5> before = remembered();
    // 3.
    LoadSettings(false, false, true);
    ApplyIMConfiguration(false);
    // 4.
    if (remembered() != before) OpenIMListeners();
}

// ---------------------------------------------------------------------------
// Housekeeping

void TIMForm::RunIMHousekeeping(bool firstRun) {
    std::lock_guard<std::recursive_mutex> g(housekeepingMutex_);
    try {
        const TMailServer& s = MailServer();
        // 1.
        if (s.C_System_Storage_LB_AutoCheckConfig) {
            if (SettingsFileChanged()) PostServiceMessage(stIM, kIMConfigMessage, 0, 0);
            IMSIPSeams().StartSIPServices.CallIfSet(nullptr, false);
        }
        // 2.
        if (DayChanged(lastDay_)) RefreshHostName();
        // 3.
        if (!firstRun && s.C_System_Services_SIP_Enable)
            IMSIPSeams().RunSIPHousekeeping.CallIfSet();
        // 4.
        UpdateServiceMonitor(monitor_, false);
    } catch (...) {
        // Dropped: the next tick starts a new pass.
    }
}

void TIMForm::TimerTimer() {
    if (timer_ != nullptr) timer_->SetEnabled(false);
    RunIMHousekeeping(false);
    if (timer_ != nullptr && !stopped_) timer_->SetEnabled(true);
}

// ---------------------------------------------------------------------------
// Service messages

void TIMForm::HandleConfigMessage(TMessage& msg) {
    switch (msg.WParam) {
        case 0:
            ConfigurationUpdate();
            break;
        case 256:
            FlushServiceMonitor(monitor_, false);
            break;
        case 257:
            CloseDatabaseConnections();
            break;
        case 258:
            WriteLog(0, static_cast<TLogType>(msg.LParam & 0xff), "", "", 2, kLogFlush);
            break;
        default:
            break;
    }
}

void TIMForm::HandleStorageCheck(TMessage& msg) {
    // Only the message-queue thread stores the flag.
    if (StorageCheckEnabled()) {
        const bool available = msg.WParam != 0;
        const bool changed = StorageAvailableFlag() != available;
        SetStorageAvailableFlag(available);
        if (changed) RunIMHousekeeping(false);
    }
    msg.Result = imListener_ && imListener_->GetActiveConnections() > 0 ? 1 : 0;
}

void TIMForm::HandleCloseSession(TMessage& msg) {
    const auto service = static_cast<TServiceType>(msg.WParam);
    if (service == stIM)
        ShutdownServiceConnection(msg.LParam);
    else if (service == stSIP || service == stSIPCall)
        IMSIPSeams().SIPClose.CallIfSet(service, msg.LParam);
}

// ---------------------------------------------------------------------------
// Stop

void TIMForm::ServiceStop() {
    if (stopped_.exchange(true)) return;
    // The links use the client TLS context, which closing the listeners
    // frees: they stop first.
    StopServerLinks();
    // 1.
    CloseIMListeners();
    // 2.
    StopPipeServer();
    // 3. Links a stream still opened meanwhile, and the gateway modules.
    StopServerLinks();
    UnloadIMModules();
    // 4.
    ReleaseDBRoutineTable();
    // 5.
    FlushServiceMonitor(monitor_, true);
    // 6.
    LogSystem("IM Service stopped");
    LogObjectChange("IM", "stopped", "");
}

// ---------------------------------------------------------------------------
// Pipe handlers

void TIMForm::IMStatisticsHandler(TStatistics& buffer, TServiceType service, bool write) {
    if (service != stIM && service != stSIP) return;
    TStatistics& stats = service == stIM ? IMStatistics() : SIPStatistics();
    if (write) {
        stats = buffer;
        return;
    }
    if (service == stIM) {
        std::int32_t connections = imListener_ ? GetServiceConnectionCount(imListener_.get()) : 0;
        if (imSSLListener_) connections += GetServiceConnectionCount(imSSLListener_.get());
        stats.Server = static_cast<std::uint32_t>(connections);
        stats.Client = ServerLinkThreadCount();
    } else {
        IMSIPSeams().SIPStatistics.CallIfSet(stats);
    }
    UpdateProcessStatistics(stats);
    buffer = SnapshotStatistics(stats);
}

void TIMForm::IMSessionListHandler(TServiceType service, bool history, std::string& text) {
    if (service == stIM) {
        CollectSessions(stIM, history, text);
        if (!history) AppendServerLinkSessions(text);
    } else if (service == stSIP || service == stSIPCall)
        IMSIPSeams().SIPSessionList.CallIfSet(service, history, text);
}

void TIMForm::InstallPipeHandlers() {
    PipeStatisticsProcedure().Set([this](TStatistics& stats, TServiceType service, bool set) {
        IMStatisticsHandler(stats, service, set);
    });
    PipeSessionsProcedure().Set([this](TServiceType service, bool history, std::string& text) {
        IMSessionListHandler(service, history, text);
    });
    PipeTextProcedure(kPipeIMCall)->Set(&HandleIMPipeCall);
}

}  // namespace corvane
