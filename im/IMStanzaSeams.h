// What the stanza routing and dispatch call of the XMPP server's other
// features: the IM services and their gateway modules, the conference
// rooms, privacy, the logs and the links to other servers. Each routine
// is defined with its feature (the file is named beside it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/IMServices.h"
#include "im/IMGatewayModules.h"
#include "im/IMLogs.h"
#include "im/IMPrivacy.h"

namespace corvane {

struct TIMConnection;
struct TXMPPNode;

// The IM services of imservices.dat (im/IMServiceDiscovery.cpp).
// The entry of the service list whose JID is Domain (ignoring case), of
// Category (any when empty), that admits Node: Node empty, the entry's
// node empty, or the two equal ignoring case; an entry of exactly Node
// comes first. False when none.
bool FindServiceNode(std::string_view domain, std::string_view category, std::string_view node,
                     TServiceNode& found);
// Whether Domain is an IM service host of Category (any when empty).
bool IsServiceDomain(std::string_view domain, std::string_view category);
// The service entry's access list applied to the connection's sender.
bool ServiceAccessAllowed(TPrivacyCheck check, const TIMConnection& connection,
                          const TServiceNode& node);
// The gateway modules (SendToGatewayModule, LoadIMModule) live in
// im/IMGatewayModules.h.

// The room code (im/IMRoomJoin.cpp, im/IMRoomMessages.cpp,
// im/IMRoomAdmin.cpp): a message or a presence for a conference service.
// True when the room accepted the message; otherwise Refusal is the
// error to answer ("item-not-found" without the room, "forbidden" when
// the room refused the sender).
bool RoomMessage(TIMConnection& connection, std::string& refusal);
void RoomPresenceEntry(TIMConnection& connection);
// A room administration request (muc#admin, muc#owner, muc#user) for a
// conference service; false when no room code answered it (its answer,
// if any, is in the connection's Reply).
bool RoomAdminRequest(TIMConnection& connection);

// Fills Query (of namespace NS: disco#info, disco#items, browse or
// agents) with what the server or the IM service host To offers
// (im/IMServiceDiscovery.cpp).
void Discover(const TIMConnection& connection, std::string_view to, std::string_view ns,
              TXMPPNode& query);

// Privacy lists (IsPrivacyBlocked) live in im/IMPrivacy.h.

// The roster's presence distribution, the presence builder, the last
// activity and the subscription exchange live in im/IMPresence.h.

// Tells the gateway modules and the conference rooms that the
// connection's session ended (its presence already unavailable).
void SendLogoutToServices(TIMConnection& connection);

// The message and presence logs and the per-user histories live in
// im/IMLogs.h.

// Queues Stanza for the remote server of Domain (Type '' for a stanza);
// false when it could not be queued (im/IMServerLinks.cpp).
bool SendToRemoteServer(TIMConnection* connection, std::string_view stanza, std::string_view domain,
                        std::string_view type, bool bareFrom);

}  // namespace corvane
