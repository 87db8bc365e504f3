// The iq handler: every iq of a signed-in client (and the log-in,
// registration and ping requests before that) is answered for the server,
// forwarded to the addressed user or handed to the code that owns the
// namespace of its first child. The table, by that namespace:
//
//   jabber:iq:auth        legacy log-in (plain or SHA-1 digest)
//   urn:xmpp:ping         answered for the server, else forwarded
//   jabber:iq:register    registration (off unless enabled) and password
//                         change
//   jabber:iq:roster      the roster
//   jabber:iq:private     private XML storage (private.dat)
//   jabber:iq:privacy     privacy lists (privacy.dat)
//   disco, browse, agents discovery of the server and its services
//   bytestreams           the proxy stream host
//   muc#admin/owner/user  room administration
//   vcard-temp            vCards (vcard.xml)
//   jabber:iq:last        last activity, or the server's uptime
//   urn:xmpp:archive      message archive retrieval
//   jabber:iq:time/version answered for the server, else forwarded
//   jabber:iq:oob         forwarded
//   avatar                avatar storage (avatar.xml)
//   anything else         forwarded to a user, else feature-not-implemented
//
// Before a log-in the other rows answer "registation-required" (the
// condition is spelled so on the wire).
//
// Safety: a failed log-in is "not-authorized", and a stream that has
// signed in cannot log in again. A plain-text password is taken (and its
// field offered) only under TLS unless policy.dat allows plain-text
// log-ins; the log-in form is the same for every user name. In-band
// registration works only while enabled, only under TLS, at most
// kIMRegistrationsPerHour times an hour per client address, and only for
// user names the account store accepts. Stored files are written after
// the checks and answered after the write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

struct TIMConnection;

inline constexpr std::int32_t kIMRegistrationsPerHour = 5;

// Handles the connection's current iq element; the answer, if any, is
// left in the connection's Reply.
void HandleIQRequest(TIMConnection& connection);

// Whether Namespace is one an iq may use before the stream has signed in.
bool IsIQBeforeLogin(std::string_view ns);

// Whether User may be registered as a new account: a name of at most 63
// characters that the account store accepts and that can name no other
// place (no '@', '/', '\', ';' or "..", no leading dot).
bool IsRegistrableUserName(std::string_view user);

// Seconds since the IM service started.
std::int64_t IMServiceUptime();

}  // namespace corvane
