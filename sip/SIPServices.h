// The SIP side of the IM and SIP daemon, as the daemon's main object calls
// it: the start and the housekeeping of the SIP objects, the entry of one
// datagram of the UDP listener, the session thread of one TCP or TLS
// connection, the figures of the statistics request, the session lists and
// the closes of service message 1441.
//
// Datagrams and connections go to the SIP transport (sip/SIPTransport.h),
// every message to its own processing context (sip/SIPServer.h). The
// registrar, the call list and the gateways do not exist yet: the
// housekeeping does nothing, and the figures and lists are empty.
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

// Creates or refreshes the SIP objects (while SIP is switched on): the SIP
// debug log, once, and the socket the server's own messages leave from,
// the SIP UDP listener's template UDPSocket (nullptr on the housekeeping
// calls). FirstRun on the daemon's start.
void StartSIPServices(TCustomWinSocket* udpSocket, bool firstRun);
// The SIP part of the daemon's 60-second housekeeping.
void RunSIPHousekeeping();
// Serves the datagram waiting on Socket (a socket that shares the UDP
// listener's descriptor), in the listener's accept thread: it is read and
// processed as one SIP message.
void HandleSIPDatagram(TServerClientWinSocket* socket);
// The session thread of one SIP connection over TCP (TLS false) or TLS.
TServerClientThread* MakeSIPConnectionThread(TServerClientWinSocket* socket, bool tls);
// Copies the SIP side's figures into Stats for the statistics request:
// the registrar figures, the tracked calls and the SIP counters (all 0).
void FillSIPStatistics(TStatistics& stats);
// The session list of stSIP (registrations) or stSIPCall (calls),
// appended to Text; empty.
void AppendSIPSessionList(TServiceType service, bool history, std::string& text);
// Service message 1441 for stSIP (the registration Item) and stSIPCall
// (the call Item); nothing is registered yet, so nothing ends.
void CloseSIPItem(TServiceType service, std::int64_t item);

}  // namespace corvane
