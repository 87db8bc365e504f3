// The IM and SIP service's main object, the daemon that carries the XMPP
// server and the SIP proxy and registrar: one per process. Building it
// starts the whole service: paths and settings, the TLS contexts and the
// five listener templates (the IM port with the server-to-server port as
// its second binding, IM over TLS, SIP over UDP, TCP and TLS), the session
// registry, the service registration with its pid file and privilege drop
// (which opens the listeners), the start-up worker that empties the
// temporary folder, the pipe server with the statistics and session-list
// handlers and the named calls of request 4111 (im/IMPipeCalls.h), and the 60-second housekeeping
// timer. Afterwards it answers the service messages that other processes post to it:
//
//   1280  by WParam: 0 configuration update (the listeners are reopened
//         only when the IM port, the server-to-server port, the IM-over-TLS
//         port, the SIP switch or the IM switch changed), 256 traffic
//         monitor flush, 257 close the pooled database connections, 258
//         flush the log of LParam's low byte
//   1281  wake the XMPP session whose socket handle is WParam
//   1285  the storage check: while a storage-check switch is on, the
//         global storage-available flag becomes WParam != 0 (a change runs
//         the housekeeping); the result is 1 while the IM listener has
//         connections
//   1441  by WParam: stIM ends the connection whose socket handle is
//         LParam; stSIP and stSIPCall go to the SIP side
//   5120  refresh the host name
//
// The SIP side is reached only through IMSIPSeams(), which the start-up
// wiring fills from sip/.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/ServiceMonitor.h"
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

// The service messages of the IM and SIP service.
inline constexpr std::int32_t kIMConfigMessage = 1280;
inline constexpr std::int32_t kIMWakeSessionMessage = 1281;
inline constexpr std::int32_t kIMStorageCheckMessage = 1285;
inline constexpr std::int32_t kIMCloseSessionMessage = 1441;
inline constexpr std::int32_t kIMRefreshHostMessage = 5120;

// The socket time-out of the XMPP sessions, in milliseconds.
inline constexpr std::int32_t kIMSocketTimeout = 300000;

// What the IM side needs of the SIP side.
struct TIMSIPSeams {
    // Creates or refreshes the SIP objects (the UDP template, or nullptr on
    // the housekeeping calls; FirstRun at the start).
    THook<void(TCustomWinSocket* udpSocket, bool firstRun)> StartSIPServices;
    // The SIP part of the 60-second housekeeping.
    THook<void()> RunSIPHousekeeping;
    // Takes the datagram waiting on the socket, in the UDP listener's
    // accept thread.
    THook<void(TServerClientWinSocket* socket)> SIPDatagram;
    // Called once the SIP listeners closed: what their datagrams left
    // queued is finished.
    THook<void()> SIPListenersClosed;
    // The session thread of one SIP connection over TCP or TLS.
    THook<TServerClientThread*(TServerClientWinSocket* socket, bool tls)> SIPConnectionThread;
    // The SIP figures of the statistics request, copied into the record.
    THook<void(TStatistics& stats)> SIPStatistics;
    // The session list of stSIP or stSIPCall, appended to the text.
    THook<void(TServiceType service, bool history, std::string& text)> SIPSessionList;
    // Message 1441 for stSIP and stSIPCall.
    THook<void(TServiceType service, std::int64_t item)> SIPClose;

    void Reset() {
        StartSIPServices.Reset();
        RunSIPHousekeeping.Reset();
        SIPDatagram.Reset();
        SIPListenersClosed.Reset();
        SIPConnectionThread.Reset();
        SIPStatistics.Reset();
        SIPSessionList.Reset();
        SIPClose.Reset();
    }
};
TIMSIPSeams& IMSIPSeams();

// The statistics records of the IM and the SIP side (8-byte aligned).
TStatistics& IMStatistics();
TStatistics& SIPStatistics();

// The IM server TLS context; nullptr while TLS is off or no certificate
// could be loaded (then IM over TLS stays closed and STARTTLS is not
// offered).
SSL_CTX* IMServerTLSContext();
// The client TLS context of the outgoing server links (verifying where
// secure.dat names the peer); nullptr while TLS is off.
SSL_CTX* IMClientTLSContext();

// The per-process secret of the server dialback keys: 32 bytes from the
// secure random source, drawn when the service starts, before any
// listener opens.
const std::string& IMDialbackSecret();

// The cluster mode of the service, taken from the path settings
// (ClusterPrimaryNode, core/ServerPaths.h) each time the configuration is
// applied. On a secondary node of a cluster every XMPP connection is
// relayed to the primary node as it stands (im/IMClusterRelay.h) and no
// services file is loaded.
void UpdateIMClusterMode();
bool IMSecondaryNode();
// The primary node the relay connects to ("host" or "host:port"); '' unless
// this is a secondary node.
std::string IMPrimaryNode();

class TIMForm;
// The process's one service object; nullptr while none is built.
TIMForm* IMForm();

class TIMForm : public TComponent, public TMessageHandler {
  public:
    explicit TIMForm(TComponent* owner);
    ~TIMForm() override;

    // The listener templates' session-thread handlers.
    void IMSocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread);
    void IMSSLSocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread);
    void SIPSocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread);
    void SIPTCPSocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread);
    void SIPTLSSocketGetThread(TServerClientWinSocket* client, TServerClientThread*& thread);

    // (Re)opens the listeners; always true.
    bool OpenIMListeners();
    void CloseIMListeners();
    void ApplyIMConfiguration(bool firstRun);
    // The housekeeping pass; never raises.
    void RunIMHousekeeping(bool firstRun);
    void TimerTimer();
    // Message 1280 WParam 0.
    void ConfigurationUpdate();

    // The pipe handlers (requests 4098/4102 and 4110; 4111 is
    // HandleIMPipeCall).
    void IMStatisticsHandler(TStatistics& buffer, TServiceType service, bool write);
    void IMSessionListHandler(TServiceType service, bool history, std::string& text);

    TServerSocket* IMListener() { return imListener_.get(); }
    TServerSocket* IMSSLListener() { return imSSLListener_.get(); }

  private:
    void CreateIMListeners();
    void HandleConfigMessage(TMessage& msg);
    void HandleStorageCheck(TMessage& msg);
    void HandleCloseSession(TMessage& msg);
    void ServiceStop();
    void InstallPipeHandlers();

    TTimer* timer_ = nullptr;
    std::unique_ptr<TServerSocket> imListener_;
    std::unique_ptr<TServerSocket> imSSLListener_;
    std::unique_ptr<TServerSocket> sipUDPListener_;
    std::unique_ptr<TServerSocket> sipTCPListener_;
    std::unique_ptr<TServerSocket> sipTLSListener_;
    SSL_CTX* imTLSContext_ = nullptr;
    SSL_CTX* clientTLSContext_ = nullptr;
    TDateTime lastDay_ = 0;
    TTrafficStruct monitor_{};
    std::unique_ptr<TTempFolderWork> startupWork_;
    std::atomic<bool> stopped_{false};
    std::recursive_mutex housekeepingMutex_;
};

}  // namespace corvane
