// What the stanza routing and dispatch need of the features of the XMPP
// server that come later: the IM services and their gateway modules, the
// conference rooms, privacy lists, the roster's presence distribution and
// subscription exchange, the IM logs, and the links to other servers. Each
// is one function here that lets the stanza pass as if the feature were
// not configured (no service, no room, nothing blocked, no contact, no
// log, no link); the code of each feature replaces its function in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/IMServices.h"

namespace corvane {

struct TIMConnection;
class TIMSessionObject;

// What a privacy rule is asked about.
enum TPrivacyCheck : std::uint8_t { pcAny, pcMessage, pcPresenceIn, pcPresenceOut, pcIQ };

// The configured IM service whose JID is Domain (Node and Name as filters
// when not empty); false when none.
bool FindServiceNode(std::string_view domain, std::string_view node, std::string_view name,
                     TServiceNode& found);
// Whether Domain is an IM service host of Category.
bool IsServiceDomain(std::string_view domain, std::string_view category);
// The service entry's access list applied to the connection's sender.
bool ServiceAccessAllowed(TPrivacyCheck check, const TIMConnection& connection,
                          const TServiceNode& node);
// Hands Stanza to the gateway module serving Domain, with the sender's
// JID; false when no module serves it.
bool SendToGatewayModule(std::string_view domain, std::string_view stanza, std::string_view jid);

// The room code: a message or a presence for a conference service. True
// when the room accepted the message.
bool RoomMessage(TIMConnection& connection);
void RoomPresenceEntry(TIMConnection& connection);

// Whether Owner's privacy rules block Check with Peer (the connection's
// JID or else the stanza's "from").
bool IsPrivacyBlocked(TPrivacyCheck check, std::string_view peer, std::string_view owner);

// The presence Owner's roster lets Contact see (Mask of the subscription
// bits asked for); false when the roster gives none.
bool GetContactPresence(std::string_view owner, std::string_view contact, std::int32_t mask,
                        bool own);
// Session's stored presence as a stanza with the given attributes, appended
// to Out.
void BuildPresenceStanza(const TIMSessionObject& session, std::string_view id,
                         std::string_view from, std::string_view to, std::string& out);
// Records the user's last activity.
void LastActivity(std::string_view jid, std::string_view value);
// Broadcast of the connection's presence to its contacts (Probe false), or
// probes of the contacts' presences for the user (Probe true).
void BroadcastPresence(TIMConnection& connection, bool probe);
// The presence subscription exchange of a subscribe, subscribed,
// unsubscribe or unsubscribed presence.
void HandlePresenceSubscription(TIMConnection& connection, std::string_view element,
                                bool serverStream);

// The message and presence logs and the per-user histories.
void LogIMMessage(const TIMConnection& connection);
void LogIMPresence(const TIMConnection& connection);

// Queues Stanza for the remote server of Domain (Type '' for a stanza);
// false when it could not be queued.
bool SendToRemoteServer(TIMConnection* connection, std::string_view stanza, std::string_view domain,
                        std::string_view type, bool bareFrom);

}  // namespace corvane
