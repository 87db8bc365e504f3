/*
 * Sorts the elements of an XMPP connection and carries out its messages and presences.
 * DispatchElement copies an element's common attributes into the connection, clears Reply, and
 * lets the state of the stream (header accepted, logged in, bound, domain pair verified) decide
 * which handler may run. Handlers read the copied fields and leave their answer in Reply, which
 * the dispatcher sends after they return. HandleMessage tries live sessions before the offline
 * store; HandlePresence separates probes, subscriptions and directed presence from the broadcast
 * that changes the session. Session lookups and the stored presence are used under tlStandard.
 */
#include "im/IMDispatch.h"

#include <ctime>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/ServerRoutines.h"
#include "im/IMConnection.h"
#include "im/IMDelivery.h"
#include "im/IMDialback.h"
#include "im/IMIQ.h"
#include "im/IMMessages.h"
#include "im/IMPresence.h"
#include "im/IMRoster.h"
#include "im/IMRouting.h"
#include "im/IMServerThread.h"
#include "im/IMService.h"
#include "im/IMStanzaSeams.h"
#include "im/XMPPTree.h"
#include "net/xml/XMLText.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kEventNS = "jabber:x:event";
constexpr std::string_view kDelayNS = "jabber:x:delay";

// The bare form of a JID reduced to its domain when it has a user part.
std::string TargetOf(std::string_view jid) {
    const std::string bare = BareJID(jid);
    const std::size_t at = bare.find('@');
    return at == std::string::npos ? bare : LowerCase(bare.substr(at + 1));
}

// An empty type counts as an ordinary message. "groupchat" passes here because a server stream may
// bring it for a user; HandleMessage refuses it from clients right after this check.
bool IsDeliveredType(std::string_view type) {
    return type.empty() || type == "headline" || type == "chat" || type == "error" ||
           type == "groupchat";
}

// A message event for the sender of a message stored offline.
void SendMessageEvent(TIMConnection& c, const std::string& sender, bool online) {
    TXMPPNode event;
    event.Name = "message";
    event.SetAttribute("to", sender);
    event.SetAttribute("from", c.StanzaTo);
    TXMPPNode& x = event.AddChild("x");
    x.SetAttribute("xmlns", kEventNS);
    x.AddChild(online ? "delivered" : "offline");
    TXMPPNode& id = x.AddChild("id");
    id.Children.emplace_back();
    id.Children.back().Text = c.StanzaID;
    std::string text = event.XML();
    const std::string domain = TargetOf(sender);
    // A sender in a local domain gets the event through the pending store. For another domain it
    // goes out over a server link, and when no host is found the event is dropped.
    if (IsLocalDomain(domain, false)) {
        AppendPendingStanza(sender, text);
        return;
    }
    std::string host;
    bool useSSL = false;
    if (LookupIMHost(domain, host, useSSL)) SendToRemoteServer(&c, text, domain, "", false);
}

}  // namespace

// The variable condition carries the outcome through the method: while it is empty the message may
// still be delivered, and once a check fills it the later steps are passed over. What it holds at
// the end becomes the error reply.
void HandleMessage(TIMConnection& c) {
    const TMailServer& s = MailServer();
    // C_IM_Archive_Enable (offset 178) and C_IM_UserHistory (33834).
    if (s.C_IM_Archive_Enable || s.C_IM_UserHistory) LogIMMessage(c);
    if (!CheckStanzaRoute(c)) return;
    const std::string sender = GetStanzaSender(c);
    TXMPPNode message;
    if (!ParseXMPPTree(c.ElementText, message)) {
        AppendStanzaError(c.Reply, "message", c.StanzaID, c.StanzaTo, sender, "bad-request");
        return;
    }
    const std::string inner = message.InnerXML();
    const std::string lang = message.Attribute("xml:lang");
    // Points into message, which therefore has to stay unchanged until the event test near the
    // end; out gets a copy of the children.
    const TXMPPNode* x = message.Child("x");
    const bool hasBody = message.Child("body") != nullptr;
    std::string condition;
    // For a logged-in client the check uses its JID, not the from attribute it sent; the attribute
    // serves when JID is empty.
    if (IsPrivacyBlocked(pcMessage, c.JID.empty() ? c.StanzaFrom : c.JID, c.StanzaTo))
        condition = "not-allowed";
    // A message to a bare local domain goes to its administrator.
    std::string to = c.StanzaTo;
    // Only the local variable to is redirected. Error replies and events go on using c.StanzaTo,
    // so the sender sees the address it wrote.
    const std::string bareTo = BareJID(to);
    if (!bareTo.empty() && bareTo.find('@') == std::string::npos && IsLocalDomain(bareTo, false)) {
        TDomainConfig config{};
        if (LoadDomainConfig(bareTo, config)) {
            const std::string admin = Trim(GetFirstListItem(config.D_AdminEmail.str()));
            if (!admin.empty()) to = admin;
        }
    }
    const std::string target = TargetOf(to);
    if (condition.empty() && IsServiceDomain(target, "conference")) {
        // The room's own refusal is what the sender hears.
        if (RoomMessage(c, condition)) return;
        if (condition.empty()) condition = "item-not-found";
    }
    if (condition.empty()) {
        if (!IsDeliveredType(c.StanzaType)) return;
        TUserSetting account;
        if (c.StanzaType == "groupchat" && !c.ServerStream)
            condition = "bad-request";
        else if (!FindAccountOfType(BareJID(to), account, aaUser))
            condition = "item-not-found";
    }
    if (condition.empty()) {
        // The stanza is rebuilt, not passed on as received: it carries at most these five
        // attributes, and its from is what GetStanzaSender returned.
        TXMPPNode out;
        out.Name = "message";
        if (!c.StanzaID.empty()) out.SetAttribute("id", c.StanzaID);
        out.SetAttribute("to", to);
        if (!sender.empty()) out.SetAttribute("from", sender);
        if (!c.StanzaType.empty()) out.SetAttribute("type", c.StanzaType);
        if (!lang.empty()) out.SetAttribute("xml:lang", lang);
        out.Children = message.Children;
        bool online = false;
        {
            TGlobalLockGuard standardLock(tlStandard);
            online = FirstSessionOf(to) != nullptr;
        }
        if (online) {
            std::string text = out.XML();
            // Sessions of negative priority take no message for the
            // bare JID: with none other, it waits offline.
            if (DeliverToLocalSessions(to, text, "", false, true)) return;
        }
        // Added after the live attempt, so a message delivered at once carries no delay mark.
        TXMPPNode& delay = out.AddChild("x");
        delay.SetAttribute("xmlns", kDelayNS);
        if (!sender.empty()) delay.SetAttribute("from", sender);
        delay.SetAttribute("stamp", XMPPLegacyStamp(std::time(nullptr)));
        switch (StorePendingStanza(to, out.XML())) {
            case TPendingResult::Stored:
                break;
            case TPendingResult::NoAccount:
                condition = "item-not-found";
                break;
            case TPendingResult::OverQuota:
                condition = "service-unavailable";
                break;
            case TPendingResult::WriteFailed:
                condition = "internal-server-error";
                break;
        }
        if (condition.empty()) {
            // The sender must have asked for "offline" or "delivered" in the x element. The body
            // test also keeps an event, which is built without a body, from setting off another
            // event.
            if (c.StanzaType != "error" && hasBody && x != nullptr &&
                x->Attribute("xmlns") == kEventNS &&
                (x->Child("offline") != nullptr || x->Child("delivered") != nullptr)) {
                bool nowOnline = false;
                {
                    // Looked up anew, because sessions may have come or gone while the message was
                    // being stored; the result picks "delivered" or "offline".
                    TGlobalLockGuard standardLock(tlStandard);
                    nowOnline = FirstSessionOf(to) != nullptr;
                }
                SendMessageEvent(c, sender, nowOnline);
            }
            return;
        }
    }
    // No error answers an error.
    if (c.StanzaType == "error") return;
    AppendStanzaError(c.Reply, "message", c.StanzaID, c.StanzaTo, sender, condition, inner, lang);
}

// The order of the branches matters: what passes them all is a client's own broadcast, the one
// case here that changes the session's stored presence.
void HandlePresence(TIMConnection& c) {
    if (!CheckStanzaRoute(c)) return;
    const std::string sender = GetStanzaSender(c);
    const std::string peer = c.JID.empty() ? c.StanzaFrom : c.JID;
    if (IsPrivacyBlocked(pcPresenceIn, peer, c.StanzaTo)) {
        if (c.StanzaType != "error")
            AppendStanzaError(c.Reply, "presence", c.StanzaID, c.StanzaTo, sender,
                              "service-unavailable");
        return;
    }
    const std::string target = TargetOf(c.StanzaTo);
    if (IsServiceDomain(target, "conference")) {
        RoomPresenceEntry(c);
        return;
    }
    // An empty target means the stanza names no recipient, which is a broadcast and not a remote
    // address.
    const bool remote = !target.empty() && !IsLocalDomain(target, false);
    const std::string& type = c.StanzaType;
    TXMPPNode presence;
    if (!ParseXMPPTree(c.ElementText, presence)) {
        if (type != "error")
            AppendStanzaError(c.Reply, "presence", c.StanzaID, c.StanzaTo, sender,
                              "policy-violation");
        return;
    }
    if (type == "error") {
        std::string text = presence.XML();
        // The sender given here becomes the from of the delivered stanza. HandleMessage passes an
        // empty string because it has already set from.
        DeliverToLocalSessions(c.StanzaTo, text, sender);
        return;
    }
    if (type == "probe") {
        if (remote) {
            SendToRemoteServer(&c, presence.XML(), target, "", false);
            return;
        }
        // Only a contact subscribed to the user's presence (the user's item
        // for it has the from bit) learns it by probing.
        if (!GetContactPresence(&c, nullptr, c.StanzaTo, sender, rsFrom, false)) return;
        c.Reply.clear();
        // Held until the reply is built, since the loop reads through plain session pointers. A
        // user with two sessions found gives two presence stanzas in Reply.
        TGlobalLockGuard standardLock(tlStandard);
        std::vector<TIMSessionObject*> sessions;
        if (FindSessions(c.StanzaTo, sessions, true, false)) {
            for (const TIMSessionObject* session : sessions)
                c.Reply += BuildPresenceStanza(c.StanzaID, session->Data.JID, sender,
                                               &session->Data.Presence, false, false);
        } else {
            // With no session found, the probed address itself is reported unavailable, so a
            // permitted contact still gets an answer.
            TXMPPNode gone;
            gone.Name = "presence";
            if (!c.StanzaID.empty()) gone.SetAttribute("id", c.StanzaID);
            gone.SetAttribute("from", c.StanzaTo);
            gone.SetAttribute("to", sender);
            gone.SetAttribute("type", "unavailable");
            c.Reply += gone.XML();
        }
        return;
    }
    if (type == "subscribe" || type == "subscribed" || type == "unsubscribe" ||
        type == "unsubscribed") {
        HandlePresenceSubscription(c, presence.XML(), c.ServerStream);
        return;
    }
    // Other types are dropped without an answer; below this line type is empty, "unavailable" or
    // "invisible".
    if (!type.empty() && type != "unavailable" && type != "invisible") return;
    if (c.ServerStream) {
        std::string text = presence.XML();
        DeliverToLocalSessions(c.StanzaTo, text, sender, true);
        return;
    }
    if (!c.StanzaTo.empty()) {
        SendDirectedPresence(c, presence);
        return;
    }
    LastActivity(c.JID, c.UserFolder, true, c.Socket != nullptr ? c.Socket->Handle.load() : -1);
    std::int32_t priority = 0;
    if (const TXMPPNode* p = presence.Child("priority")) {
        // "200" becomes 127 and "-300" becomes -128; text that is not a number gives 0, the same
        // as a missing element.
        const long value = std::strtol(Trim(p->InnerText()).c_str(), nullptr, 10);
        priority = static_cast<std::int32_t>(std::clamp(value, -128L, 127L));
    }
    {
        TGlobalLockGuard standardLock(tlStandard);
        TPresence& stored = c.Session.Data.Presence;
        stored.Available = type != "unavailable";
        stored.Invisible = type == "invisible";
        stored.Content = presence.InnerXML();
        stored.Priority = priority;
        // A plain available presence wakes the connection to send what is queued; "invisible" is
        // stored without doing so.
        if (type.empty()) {
            c.Session.Data.OutputPending = true;
            c.WakeEvent.SetEvent();
        }
    }
    // C_IM_Presence_History (offset 30059).
    if (MailServer().C_IM_Presence_History) LogIMPresence(c);
    BroadcastPresence(c, false);
    BroadcastPresence(c, true);
    if (type == "unavailable") EndDirectedPresence(c);
}

void DispatchElement(TIMConnection& c, const TXMPPElement& e) {
    if (c.Closing) return;
    // A negative TagKind brings an error instead of an element: Name is then the condition of the
    // stream error.
    if (e.TagKind < 0) {
        c.StreamError(e.Name);
        return;
    }
    c.Log("<<< " + MaskXMPPLogText(Trim(e.Text)));
    c.ElementName = e.Name;
    c.ElementText = e.Text;
    c.StanzaTo = e.Attribute("to");
    c.StanzaFrom = e.Attribute("from");
    c.StanzaXmlns = e.Attribute("xmlns");
    c.StanzaID = e.Attribute("id");
    c.StanzaType = e.Attribute("type");
    // Without this the answer to the previous element could be sent a second time.
    c.Reply.clear();
    if (e.Name == "stream:stream") {
        c.HandleStreamHeader(e);
        return;
    }
    if (!c.HeaderAccepted) {
        c.StreamError("invalid-namespace");
        return;
    }
    if (e.Name == "starttls") {
        if (!c.TLSActive && IMServerTLSContext() != nullptr) c.HandleStartTLS();
        return;
    }
    if (e.Name == "compress") {
        if (!c.Compressed) c.HandleCompress();
        return;
    }
    if (e.Name == "auth") {
        c.HandleSASLAuth(e);
        return;
    }
    const bool stanza = e.Name == "iq" || e.Name == "message" || e.Name == "presence";
    // Taken before the pair check below, since dialback is what gets a pair verified.
    if (c.ServerStream && (e.Name == "db:result" || e.Name == "db:verify")) {
        HandleDialback(c, e);
        return;
    }
    // A server stream carries stanzas of the domain pairs dialback
    // verified; a client must have logged in, and for anything but iq
    // bound a resource.
    if (c.ServerStream && stanza && ServerPairVerified(c, c.StanzaFrom, c.StanzaTo)) {
        if (e.Name == "iq")
            HandleIQRequest(c);
        else if (e.Name == "message")
            HandleMessage(c);
        else
            HandlePresence(c);
        // Reply goes out before the session is closed, so a handler can both answer and set
        // Closing.
        c.SendReply();
        if (c.Closing) c.CloseSession();
        return;
    }
    if (c.ServerStream || !c.SASLDone) {
        if (e.Name == "iq" && !c.ServerStream) {
            if (IsIQBeforeLogin(FirstChildNamespace(e.Text))) {
                HandleIQRequest(c);
                c.SendReply();
                if (c.Closing) c.CloseSession();
                return;
            }
            // Told why, then the stream ends.
            TXMPPNode iq;
            // An iq of type "result" or "error" gets no error back, which keeps two ends from
            // answering each other's errors without end.
            if (c.StanzaType != "result" && c.StanzaType != "error" && ParseXMPPTree(e.Text, iq))
                AppendStanzaError(c.Reply, "iq", c.StanzaID, c.StanzaTo, "", "registation-required",
                                  iq.InnerXML());
            c.SendReply();
        }
        // On a server stream an element that is no stanza is passed over; on a client stream
        // before log-in whatever reaches this line ends the stream.
        if (stanza || !c.ServerStream) c.StreamError("not-authorized");
        return;
    }
    // Every address a client gives must be a well-formed JID.
    if (stanza && ((!c.StanzaTo.empty() && !IsValidJID(c.StanzaTo)) ||
                   (!c.StanzaFrom.empty() && !IsValidJID(c.StanzaFrom)))) {
        if (c.StanzaType != "error" && c.StanzaType != "result")
            AppendStanzaError(c.Reply, e.Name, c.StanzaID, c.StreamTo, c.JID, "jid-malformed");
        c.SendReply();
        return;
    }
    if (e.Name == "iq") {
        // Comes before the Bound test because a client binds its resource by means of an iq.
        c.HandleIQ(e);
    } else if (!c.Bound && stanza) {
        c.StreamError("not-authorized");
        return;
    } else if (e.Name == "message") {
        HandleMessage(c);
    } else if (e.Name == "presence") {
        HandlePresence(c);
    }
    c.SendReply();
    if (c.Closing) c.CloseSession();
}

}  // namespace corvane
