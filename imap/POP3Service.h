// The POP3 and IMAP service's main object: one per service process.
// Building it starts the whole service: paths and settings, the remote
// accounts, the TLS contexts and the four listener templates (POP3, POP3
// over TLS, IMAP, IMAP over TLS), the service registration with its pid
// file and privilege drop (which opens the listeners), the start-up worker
// that empties the temporary folder, the pipe server with the statistics
// and session-list handlers, and the 60-second housekeeping timer.
// Afterwards it answers the service messages that other processes post to
// it:
//
//   1280  by WParam: 0 configuration update (the listeners are reopened
//         only when a port changed), 1 download remote account LParam now,
//         2 configuration upgrade, 256 traffic monitor flush, 257 close the
//         pooled database connections, 258 flush the log of LParam
//   1285  the dial-up connection went up (WParam != 0) or down; the result
//         is 1 while download threads or client connections are active
//   1441  end the client connection whose socket handle is LParam
//   1536  migration control (WParam 1-3) and a download scheduler pass
//   5120  refresh the local time-zone offset text
//
// Each listener template gets its session threads from its own handler
// (POP3SocketGetThread and the three beside it): TPOP3ServerThread for
// POP3 and POP3 over TLS, TIMAPServerThread for IMAP and IMAP over TLS.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ServiceMonitor.h"
#include "mail/remote/RemoteAccountList.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/socket/ServerSocket.h"
#include "net/tls/SSLUseUnit.h"
#include "platform/os/MessageQueue.h"
#include "platform/os/Timer.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

class TTempFolderWork;

class TThreadClientSocket;

// The service messages of the POP3 and IMAP service.
inline constexpr std::int32_t kPOP3ConfigMessage = 1280;
inline constexpr std::int32_t kPOP3ConnectionStateMessage = 1285;
inline constexpr std::int32_t kPOP3CloseSocketMessage = 1441;
inline constexpr std::int32_t kPOP3DownloadMessage = 1536;
inline constexpr std::int32_t kPOP3TimeZoneMessage = 5120;

// The work of the service that later parts of the system provide; each
// runs only when installed.
struct TPOP3ServiceSeams {
    // The groupware settings (calendar.dat) and statement constants, loaded
    // at the start and on every configuration reload.
    THook<void()> LoadCalendarConfig;
    THook<void()> LoadCalendarConstants;
    // One pass of the remote-account download scheduler over the form's
    // remote accounts (the housekeeping tick, message 1536).
    THook<void()> RunDownloadScheduler;

    void Reset() {
        LoadCalendarConfig.Reset();
        LoadCalendarConstants.Reset();
        RunDownloadScheduler.Reset();
    }
};
TPOP3ServiceSeams& POP3ServiceSeams();

class TPOP3Form;

// The process's one service object; nullptr while none is built.
TPOP3Form* POP3Form();

// The dial-up connection state of the process (false at start, set only
// by message 1285).
bool POP3ServiceOnline();

class TPOP3Form : public TComponent, public TMessageHandler {
  public:
    // Runs the construction steps in order; a step that fails raises, and
    // a second instance or a failed privilege drop ends the process.
    explicit TPOP3Form(TComponent* owner);
    // Runs the stop handler and removes the pid file when construction
    // completed.
    ~TPOP3Form() override;

    // The listener templates' session-thread handlers: each makes the
    // session thread of one accepted connection (and raises the peak of
    // its statistics record).
    void POP3SocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread);
    void POP3SSLSocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread);
    void IMAPSocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread);
    void IMAPSSLSocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread);

    // (Re)opens the listeners of every template on their ports; always
    // true (a bind failure is logged and does not fail the start).
    bool OpenListeners();
    // Closes every listener of the process and frees the TLS contexts.
    void CloseListeners();
    // Reloads the filters, the policy, the anti-virus set-up and the
    // traffic monitors' settings; an exception is logged and dropped.
    void ReloadDependentConfig();
    // Reads remote.cfg into the remote-account list under tlStandard.
    void LoadRemoteAccounts();
    // The housekeeping tick (FirstRun has no effect); never raises.
    void Housekeeping(bool firstRun);
    // The timer's tick: one housekeeping pass.
    void TimerTimer();
    // Message 1280 WParam 0.
    void ConfigurationUpdate();

    // The pipe handlers: the 152-byte statistics record of stPOP3 or
    // stIMAP (SetIt takes Buffer over), and the session list with the
    // download threads. Other services: nothing.
    void GetSetServiceStatistics(TStatistics& buffer, TServiceType service, bool setIt);
    void GetServiceSessions(TServiceType service, bool history, std::string& sessions);

    // The running POP3 and IMAP download threads (for the session list and
    // the busy answer); each thread adds itself and removes itself.
    void AddDownloadSession(TServiceType service, TThreadClientSocket* connection);
    void RemoveDownloadSession(TServiceType service, TThreadClientSocket* connection);
    std::int32_t DownloadSessionCount(TServiceType service);

    // The remote accounts; read and changed only under tlStandard.
    TRemoteAccountList& RemoteAccounts() { return remoteAccounts_; }
    // Migration state (MigrationJobState of the scheduler), set by message
    // 1536 and the configuration reload.
    bool MigrationPending() const;
    TMigrateConnection MigrationPhase() const;

    // The templates (the TLS ones nullptr without a certificate).
    TServerSocket* POP3Socket() { return pop3Socket_.get(); }
    TServerSocket* POP3SSLSocket() { return pop3SSLSocket_.get(); }
    TServerSocket* IMAPSocket() { return imapSocket_.get(); }
    TServerSocket* IMAPSSLSocket() { return imapSSLSocket_.get(); }

  private:
    void CreateListeners();
    void HandleConfigMessage(TMessage& msg);
    void HandleConnectionStateMessage(TMessage& msg);
    void HandleDownloadMessage(TMessage& msg);
    void ServiceStop();
    void InstallPipeHandlers();
    void RunDownloadScheduler();

    TTimer* timer_ = nullptr;
    std::unique_ptr<TServerSocket> pop3Socket_;
    std::unique_ptr<TServerSocket> pop3SSLSocket_;
    std::unique_ptr<TServerSocket> imapSocket_;
    std::unique_ptr<TServerSocket> imapSSLSocket_;
    SSL_CTX* serverSSLContext_ = nullptr;
    SSL_CTX* clientSSLContext_ = nullptr;
    TDateTime lastDay_ = 0;
    std::mutex sessionsMutex_;
    std::vector<TThreadClientSocket*> pop3Sessions_;
    std::vector<TThreadClientSocket*> imapSessions_;
    TRemoteAccountList remoteAccounts_;
    TTrafficStruct pop3Monitor_{};
    TTrafficStruct imapMonitor_{};
    std::unique_ptr<TTempFolderWork> startupWork_;
    std::atomic<bool> stopped_{false};
    std::mutex housekeepingMutex_;
};

}  // namespace corvane
