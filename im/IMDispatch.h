// The dispatch of every complete element of an XMPP connection: the IM log
// line, the element's common attributes, and the handler for its name
// (the stream header, STARTTLS, compression and SASL of the negotiation;
// iq; message; presence), whose answer in the connection's Reply is then
// sent.
//
// Before a client has logged in and bound a resource it may send nothing
// but negotiation and the iq requests of the legacy log-in, registration
// and ping (im/IMIQ.h): any other iq is answered "registation-required",
// and then it, like any other stanza, ends the stream with
// "not-authorized". Server streams are not verified yet, so their stanzas
// end the stream the same way.
#pragma once

namespace corvane {

struct TIMConnection;
struct TXMPPElement;

void DispatchElement(TIMConnection& connection, const TXMPPElement& element);

// A message: delivered to the recipient's sessions, or stored in the
// recipient's offline queue with a delay stamp (UTC) and, when asked, the
// sender told with an "offline" event; refused with an error message that
// carries the message's content back. A message of a type other than
// none, "chat", "headline", "error" or "groupchat" is dropped. One that
// the offline queue cannot take (over its quota: "service-unavailable";
// a write that failed: "internal-server-error") is answered, never lost
// silently.
void HandleMessage(TIMConnection& connection);

// A presence: probes, subscriptions (handed to the roster), presence from
// a server stream to local users, and the broadcast presence of a
// client, which is stored in the session and, when available, lets the
// queued and offline stanzas flow.
void HandlePresence(TIMConnection& connection);

}  // namespace corvane
