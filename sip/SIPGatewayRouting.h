// Which requests leave through an outbound gateway, how they are made
// ready for the provider, and the provider's incoming calls for a
// gateway's contact, which go to the gateway's target users.
//
// Only a caller the proxy has authenticated goes out: a local user
// calling from one of its registered devices, or one whose request
// answers the proxy's own challenge, and with RESTRICT only the users
// listed in RESTRICTEDUSERS. Anyone else's call stays a local call (and
// a caller claiming a local address is challenged further on), so an
// outsider can neither place calls at the operator's expense nor have
// the gateway account's credentials put into a request.
#pragma once

#include <string>
#include <string_view>

#include "sip/SIPMessage.h"

namespace corvane {

class TSIPServer;
class TSIPGateways;
struct TSIPGateway;

// The gateway step of the request pipeline for Server's request; the
// pipeline always goes on.
bool RouteRequestToGateway(TSIPGateways& list, TSIPServer& server);
// Makes Info leave through Gateway: the provider as its target, the
// credentials swapped, the call marked as a gateway call.
void SendViaGateway(TSIPGateways& list, TSIPGateway& gateway, TSIPInfo& info);
// The request half of the gateway's message handling (the target, the
// provider's outbound proxy, credentials, Contact, From and To).
void PrepareGatewayRequest(TSIPGateway& gateway, TSIPInfo& info);
// Whether the response in Info comes from the gateway of the call (where
// its last REGISTER went).
bool IsFromGatewayPeer(const TSIPInfo& info, const TSIPGateway* gateway);

}  // namespace corvane
