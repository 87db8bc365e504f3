// The IM services at work: the lookups in the service list of
// imservices.dat (core/IMServices), the access lists of the services, the
// start-time actions of the entries (public rooms, gateway modules) and
// the answers of service discovery in its four dialects:
//
//   jabber:iq:browse, jabber:iq:agents, and the disco#info and
//   disco#items namespaces of http://jabber.org/protocol/disco.
//
// The server answers for its own domains (identity server/im and its
// features; the service list), for their users (browse only says who they
// are) and for the service domains: a conference service lists its rooms,
// a room its features and (browse) its participants.
//
// FindServiceNode, IsServiceDomain, ServiceAccessAllowed and Discover are
// declared with the stanza routing in im/IMStanzaSeams.h.
#pragma once

#include <string_view>

namespace corvane {

inline constexpr std::string_view kDiscoInfoNS = "http://jabber.org/protocol/disco#info";
inline constexpr std::string_view kDiscoItemsNS = "http://jabber.org/protocol/disco#items";
inline constexpr std::string_view kBrowseNS = "jabber:iq:browse";
inline constexpr std::string_view kAgentsNS = "jabber:iq:agents";
inline constexpr std::string_view kMUCNS = "http://jabber.org/protocol/muc";

// Replaces the service list by FileName (the configuration folder's
// imservices.dat when empty) and reads the access list of every entry that
// names one (a file that cannot be read gives no restriction). Unless
// LoadOnly, StartIMServiceEntries follows. False when the file could not
// be read (the list is then empty).
bool LoadIMServices(std::string_view fileName, bool loadOnly);
// The start-time actions of the loaded list: every section of a public
// room (node@domain, type public) that has no room yet gets one, and every
// entry naming a module has the module loaded.
void StartIMServiceEntries();

}  // namespace corvane
