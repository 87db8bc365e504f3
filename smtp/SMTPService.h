// The SMTP service's main object: one per SMTP service process. Building it
// starts the whole service: paths and settings, the TLS contexts and the
// two listener templates (plain SMTP and SMTP over TLS), the service
// registration with its pid file and privilege drop (which opens the
// listeners), the start-up worker that repairs the queue folders, the pipe
// server with the statistics, session-list and 4107 handlers, and the
// 60-second timer. Afterwards it answers the service messages that other
// processes post to it:
//
//   1280  by WParam: 0 configuration update, 1 ETRN request, 2-4 database
//         schema upgrades (anti-spam, logging, accounts), 5 tarpit list
//         load (LParam 0) or save (1), 256 traffic monitor flush, 257 close
//         the pooled database connections, 258 flush the log of LParam
//   1285  the outgoing connection went up (WParam != 0) or down; the result
//         is 1 while delivery threads or SMTP connections are active
//   1440  anti-spam training: 0 the training folders, 1 and 3 flush the
//         Bayesian store
//   1441  end the client connection whose socket handle is LParam
//   1536  queue pass (a delivery thread ended, or mail was queued)
//   5120  refresh the host name
//
// The pipe server accepts only the service's own user and root (the pipe
// layer's peer check), so the statistics Set, 4107 and 1441 requests are
// never served to other local users.
//
// The timer runs the housekeeping pass (smtp/SMTPHousekeeping.h) every
// minute. Work that other code of the service builds is reached through
// SMTPServiceSeams(): the content and static filters, the anti-virus
// set-up, the anti-spam upkeep and the challenge-response call (4107).
// Each runs only when installed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/ServiceMonitor.h"
#include "net/socket/ServerSocket.h"
#include "net/tls/SSLUseUnit.h"
#include "platform/os/MessageQueue.h"
#include "platform/os/Timer.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/SysDateTime.h"
#include "smtp/SMTPDeliveryScheduling.h"
#include "smtp/SMTPHousekeeping.h"

namespace corvane {

class TThreadClientSocket;

// The service messages of the SMTP service.
inline constexpr std::int32_t kSMTPConfigMessage = 1280;
inline constexpr std::int32_t kSMTPConnectionStateMessage = 1285;
inline constexpr std::int32_t kSMTPSpamTrainingMessage = 1440;
inline constexpr std::int32_t kSMTPCloseSocketMessage = 1441;
inline constexpr std::int32_t kSMTPQueueMessage = 1536;
inline constexpr std::int32_t kSMTPHostNameMessage = 5120;

// The seams of the service's work built elsewhere.
struct TSMTPServiceSeams {
    // The content filters, and the static filters of the default file.
    THook<void()> ReloadContentFilters;
    THook<void()> LoadStaticFilters;
    THook<void()> FreeStaticFilters;
    // The anti-virus set-up: the scanner settings, the engines, the
    // blocked-extension list.
    THook<void()> ReloadAVConfig;
    THook<void()> InitAVEngines;
    THook<void()> LoadAVFilters;
    // The anti-spam upkeep: the training folders (Force), the Bayesian
    // store's flush (Compact) and the rule statistics.
    THook<void(bool force)> ProcessSpamTrainingFolders;
    THook<void(bool compact)> FlushBayesDatabase;
    THook<void()> SaveSpamAssassinStatistics;
    // Pipe request 4107: quarantine, sender lists and greylisting.
    THook<void(std::string_view request, std::string& reply)> HandleChallengeCall;

    void Reset() {
        ReloadContentFilters.Reset();
        LoadStaticFilters.Reset();
        FreeStaticFilters.Reset();
        ReloadAVConfig.Reset();
        InitAVEngines.Reset();
        LoadAVFilters.Reset();
        ProcessSpamTrainingFolders.Reset();
        FlushBayesDatabase.Reset();
        SaveSpamAssassinStatistics.Reset();
        HandleChallengeCall.Reset();
    }
};
TSMTPServiceSeams& SMTPServiceSeams();

class TSMTPForm;

// The process's one service object; nullptr while none is built.
TSMTPForm* SMTPForm();
// Whether the service object finished its construction.
bool ServiceStarted();
// The host's own addresses, each followed by ';', then ";127.0.0.1;localhost"
// (set by the construction).
std::string LocalAddressList();

// The start-up repair of the queue folders after an interrupted run: in
// the incoming folder every claimed item is given back and every record
// without its message removed; in the outgoing and retry folders every
// ".tm$" becomes ".tmp" again and every unfinished ".tmw" is removed
// (mail/queue/QueueRecovery.h). Returns the number of files given back.
std::int32_t RepairQueueFolders();

class TSMTPForm : public TComponent, public TMessageHandler {
  public:
    // Runs the construction steps in order; a step that fails raises, and
    // a second instance or a failed privilege drop ends the process.
    explicit TSMTPForm(TComponent* owner);
    // Runs the stop handler and removes the pid file when construction
    // completed.
    ~TSMTPForm() override;

    // (Re)opens the plain and TLS listeners on their ports; always true.
    bool OpenListeners();
    // Closes every listener of the process and frees the TLS contexts.
    void CloseListeners();
    // Reloads every data file the service caches (see the source for the
    // order); exceptions are logged and dropped.
    void ReloadServiceData(bool initial);

    // Message 1280 WParam 0: reload the settings and the data files, and
    // re-create the listeners when a port changed.
    void ConfigurationUpdate();

    // The pipe calls: the statistics record (Set takes Buffer over), and
    // the session list.
    void GetSetStatistics(TStatistics& buffer, bool set);
    void CollectSMTPSessions(bool history, std::string& text);

    // The connections of the running delivery threads (for the session
    // list); each thread adds its own and removes it when it ends.
    void AddClientConnection(TThreadClientSocket* connection);
    void RemoveClientConnection(TThreadClientSocket* connection);

    // The plain listener template and the TLS one (nullptr without TLS).
    TServerSocket* SMTPSocket() { return smtpSocket_.get(); }
    TServerSocket* SMTPSSLSocket() { return smtpSSLSocket_.get(); }
    TSMTPDeliveryScheduler& Scheduler() { return scheduler_; }
    // The housekeeping pass and the system monitor's memory.
    TSMTPHousekeeping& Housekeeper() { return housekeeping_; }
    // The timer's tick: one housekeeping pass; an exception is dropped.
    // The timer never runs two of its ticks at once.
    void TimerTimer();
    // True once the start-up worker has repaired the queue folders; queue
    // passes wait for it.
    bool StartupWorkDone() const { return startupWorkDone_; }

  private:
    class TStartupWork;

    void LoadCertificatesAndListeners();
    void HandleConfigMessage(TMessage& msg);
    void HandleConnectionStateMessage(TMessage& msg);
    void HandleSpamTrainingMessage(TMessage& msg);
    void ServiceStop();
    void InstallPipeHandlers();

    TTimer* timer_ = nullptr;
    bool hasRedirectFile_ = false;
    bool hasHeaderConvertFile_ = false;
    bool hasHeloEhloFile_ = false;
    TSMTPDeliveryScheduler scheduler_;
    TSMTPHousekeeping housekeeping_;
    std::unique_ptr<TServerSocket> smtpSocket_;
    std::unique_ptr<TServerSocket> smtpSSLSocket_;
    std::mutex clientsMutex_;
    std::vector<TThreadClientSocket*> clientConnections_;
    SSL_CTX* serverSSLContext_ = nullptr;
    SSL_CTX* clientSSLContext_ = nullptr;
    TTrafficStruct monitor_{};
    std::unique_ptr<TStartupWork> startupWork_;
    std::atomic<bool> startupWorkDone_{false};
    std::atomic<bool> stopped_{false};
};

}  // namespace corvane
