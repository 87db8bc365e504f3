// The SIP side of the IM and SIP daemon, as the daemon's main object calls
// it: the start and the housekeeping of the SIP objects, the entry of one
// datagram of the UDP listener, the session thread of one TCP or TLS
// connection, the figures of the statistics request, the session lists and
// the closes of service message 1441.
//
// Datagrams and connections go to the SIP transport (sip/SIPTransport.h),
// every message to its own processing context (sip/SIPServer.h). The
// housekeeping expires the registrations (sip/SIPLocation.h) and the calls
// (sip/SIPCalls.h); the rules, the gateways, the media relay and the call
// dialer are reached through the proxy seams (SIPProxySeams()).
//
// The SIP side reaches the IM side only through SIPServiceSeams(), which
// the start-up wiring fills.
#pragma once

#include <cstdint>
#include <string>

#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/socket/ServerSocket.h"
#include "platform/rtl/Hook.h"

namespace corvane {

// What the SIP side needs of the IM side.
struct TSIPServiceSeams {
    // The daemon's SIP statistics record, where the SIP side counts its
    // traffic; nullptr while no daemon runs in the process.
    THook<TStatistics*()> Statistics;

    void Reset() { Statistics.Reset(); }
};
TSIPServiceSeams& SIPServiceSeams();

// Creates or refreshes the SIP objects (while SIP is switched on), as
// often as it is called: the media dump folder's default, the SIP debug
// log (once), the media relay, the SIP rules and the gateways (each
// reloads only what changed), and the socket the server's own messages
// leave from, the SIP UDP listener's template UDPSocket (nullptr on the
// housekeeping calls). FirstRun on the daemon's start.
void StartSIPServices(TCustomWinSocket* udpSocket, bool firstRun);
// The SIP part of the daemon's 60-second housekeeping: the registrations'
// expiry, the due gateway registrations, the calls' expiry, the click-to-
// call list.
void RunSIPHousekeeping();
// Serves the datagram waiting on Socket (a socket that shares the UDP
// listener's descriptor), in the listener's accept thread: it is read and
// processed as one SIP message.
void HandleSIPDatagram(TServerClientWinSocket* socket);
// Reads the datagram waiting on Socket in the listener's accept thread and
// queues it for the SIP datagram workers, which process the datagrams of
// one Call-ID in the order they came and those of different calls side by
// side (what the daemon's UDP listener does).
void QueueSIPDatagram(TServerClientWinSocket* socket);
// Lets the datagram workers finish what is queued and ends them; after
// the UDP listeners closed.
void StopSIPDatagramWorkers();
// The session thread of one SIP connection over TCP (TLS false) or TLS.
TServerClientThread* MakeSIPConnectionThread(TServerClientWinSocket* socket, bool tls);
// Copies the SIP side's figures into Stats for the statistics request:
// registrations now (48), their peak (52) and total (72); calls now (56,
// 92), their peak (60, 96) and total (100).
void FillSIPStatistics(TStatistics& stats);
// The session list of stSIP (registrations, by their key) or stSIPCall
// (calls, by Call-ID) as 122-byte session records, appended to Text;
// nothing for the history of ended sessions or while SIP is off.
void AppendSIPSessionList(TServiceType service, bool history, std::string& text);
// Where a secondary node of a cluster sends every SIP request: the host
// of the primary node (ClusterPrimaryNode, core/ServerPaths.h) with this
// server's SIP port, since the nodes of a cluster share their settings (a
// port written after the host is the XMPP relay's, not SIP's); '' when
// this server is no secondary node. What SIPProxySeams().PrimaryNodeHost
// answers.
std::string SIPClusterPrimaryHost();
// Service message 1441 for stSIP (the registration Item) and stSIPCall
// (the call Item, the CRC-32 of its Call-ID): a registration ends with all
// its bindings, a call is ended as cancelled.
void CloseSIPItem(TServiceType service, std::int64_t item);

}  // namespace corvane
