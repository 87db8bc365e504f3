// Presence between the sessions: the broadcast of a user's presence to the
// contacts its roster lets see it and the probes of the contacts' presences
// for it (local sessions, gateway modules and remote servers, each
// direction filtered by both sides' privacy rules), presence stanzas built
// from a session's stored presence (with a jabber:x:delay stamp of the
// contact's last activity), the last-activity marker last.dat, and the
// subscription exchange that moves the roster bits of both sides.
//
// Registry walks and appends to session outputs run under tlStandard;
// roster files, account look-ups and last.dat are read outside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "im/IMSessions.h"
#include "im/XMPPTree.h"

namespace corvane {

struct TIMConnection;

// A presence element with From, To and Id (each when not empty): the
// stored content of an available, visible Presence, else type
// "unavailable" (with ShowInvisible: "invisible" for an invisible one).
// AddDelay adds <x xmlns='jabber:x:delay'> with From's last activity as a
// UTC stamp yyyymmddThh:nn:ss. A null Presence counts as unavailable.
std::string BuildPresenceStanza(std::string_view id, std::string_view from, std::string_view to,
                                const TPresence* presence, bool addDelay, bool showInvisible);

// Seconds since last.dat of JID's account (in IMFolder, or found by the
// account when IMFolder is empty) was written: a missing file counts from
// the epoch, an account that does not exist gives 0. With Write, the file
// is first written anew with Value and the result is 0.
std::int32_t LastActivity(std::string_view jid, std::string_view imFolder, bool write,
                          std::int64_t value);

// Send mode (Probe false): the connection's presence to every contact
// receiving it and the user's other resources. Probe mode: the presences
// of the contacts the user receives, into the user's own session, with
// delay stamps; remote contacts are sent a probe.
void BroadcastPresence(TIMConnection& connection, bool probe);

// Whether Contact is among the contacts of User's roster (and its domain's
// shared roster) that meet Mask; Presence (when given) then receives the
// presence of the first session of User (Own, or a server stream) or of
// the contact. User defaults to the connection's JID, then the stanza's
// sender; Contact to the stanza's "to".
bool GetContactPresence(TIMConnection* connection, TPresence* presence, std::string_view user,
                        std::string_view contact, std::int32_t mask, bool own);

// <presence to='bare To' from='bare From' type='Type'/> to every session
// of To.
void SendPresenceToUser(std::string_view to, std::string_view from, std::string_view type);

// A subscribe, subscribed, unsubscribe or unsubscribed presence (Element
// its text) from the connection.
void HandlePresenceSubscription(TIMConnection& connection, std::string_view element,
                                bool serverStream);

// Presence of a client directed at one entity (its "to" set; no type,
// "unavailable" or "invisible", the last sent as "unavailable"): it goes
// with the client's full JID as "from" to the sessions of a local "to"
// (every session of a bare JID, the one of a full JID) or through the
// server link of a remote domain, unless the client's privacy rules keep
// its presence from that entity. An available one is remembered until
// the client sends unavailable presence to it or goes offline.
void SendDirectedPresence(TIMConnection& connection, const TXMPPNode& presence);
// Unavailable presence to every entity the client's directed presence
// still counts for, which then counts for none.
void EndDirectedPresence(TIMConnection& connection);

// The end of a signed-in session: its presence becomes unavailable and is
// broadcast (and written to the presence log while that is on) when it was
// available, the entities of its directed presence are told, last.dat is
// written with 0, and the modules and rooms are told.
void EndSessionPresence(TIMConnection& connection);

}  // namespace corvane
