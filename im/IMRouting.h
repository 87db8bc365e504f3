// Where a stanza goes: handled here (a local domain, or a conference
// service), handed to the gateway module of an IM service, refused with
// "forbidden" by a service's access list, sent to another server for a
// remote domain that the IM hosts file lists (or any domain while server
// links are open to all), or dropped. A server stream may speak only for
// its own domain and only to ours: a stanza naming another sender domain
// is dropped, one for a third domain answered "not-allowed".
//
// config/imhosts.dat holds one rule per line: one or more domains
// separated by ';', '=', then the host to connect to (empty: the domain
// itself) and optionally ";SSL" (any case) for TLS:
//
//     a.test;b.test=xmpp.example.net;SSL
//     c.test=
#pragma once

#include <string>
#include <string_view>

namespace corvane {

struct TIMConnection;

// The path of the IM hosts file.
std::string IMHostsFileName();

// Whether Domain may be reached over a server link; Host and UseSSL say
// how. The first rule whose domain list holds Domain decides; without one,
// the open server-link setting reaches every domain on itself.
bool LookupIMHost(std::string_view domain, std::string& host, bool& useSSL);

// The sender of the current stanza: its "from" on a server stream, else
// the connection's JID.
std::string GetStanzaSender(const TIMConnection& connection);
// The local host the peer named in its stream header.
std::string GetSessionStreamHost(const TIMConnection& connection);

// True when the caller shall handle the current stanza itself; otherwise
// it went elsewhere or was refused (an answer, if any, is in Reply).
bool CheckStanzaRoute(TIMConnection& connection);

// Appends to Reply an error named like Element (its id; from = To; to =
// Sender) holding the condition, type "cancel"; Inner goes before the
// error element as it is (already our own serialisation).
void AppendStanzaError(std::string& reply, std::string_view element, std::string_view id,
                       std::string_view to, std::string_view sender, std::string_view condition,
                       std::string_view inner = {}, std::string_view lang = {});

}  // namespace corvane
