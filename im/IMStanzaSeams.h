// What the stanza routing and dispatch need of the features of the XMPP
// server that come later: the IM services and their gateway modules, the
// conference rooms and the links to other
// servers. Each is one function here that lets the stanza pass as if the
// feature were not configured (no service, no room, nothing blocked, no
// log, no link); the code of each feature replaces its function in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/IMServices.h"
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
// Hands Stanza to the gateway module serving Domain, with the sender's
// JID; false when no module serves it.
bool SendToGatewayModule(std::string_view domain, std::string_view stanza, std::string_view jid);
// Loads the gateway module library Module for the service Name (its
// section name), started with Params; DisplayName is the entry's name.
// False when it could not be loaded.
bool LoadIMModule(std::string_view name, std::string_view module, std::string_view params,
                  std::string_view displayName);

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
