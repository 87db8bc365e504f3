#include "im/IMPresence.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <map>
#include <vector>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/MailServerRecord.h"
#include "im/IMConnection.h"
#include "im/IMDelivery.h"
#include "im/IMMessages.h"
#include "im/IMRoster.h"
#include "im/IMRouting.h"
#include "im/IMStanzaSeams.h"
#include "im/XMPPTree.h"
#include "net/xml/XMLUnit.h"
#include "platform/mime/Addresses.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStateFiles.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kDelayNS = "jabber:x:delay";

std::string Attr(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "='" + XMLEncode(value) + "'";
}

// The domain of a contact: after the '@', or the whole bare JID.
std::string ContactDomain(std::string_view jid) {
    const std::string bare = BareJID(jid);
    const std::size_t at = bare.find('@');
    return LowerCase(at == std::string::npos ? bare : bare.substr(at + 1));
}

bool IsRemoteJID(std::string_view jid) {
    const std::string domain = ContactDomain(jid);
    return !domain.empty() && !IsLocalDomain(domain, false);
}

// The IM folder of the user account of BareJID(JID); false when none.
bool UserIMFolder(std::string_view jid, std::string& folder) {
    TUserSetting account;
    if (!FindAccountOfType(BareJID(jid), account, aaUser)) return false;
    folder = GetIMFolder(account);
    return !folder.empty();
}

// Item Contact of Owner's roster (Owner a local user); Found tells whether
// it is stored. Folder receives Owner's IM folder ('' when Owner is none).
TRosterItem RosterItemOf(std::string_view owner, std::string_view contact, std::string& folder,
                         bool& found) {
    found = false;
    folder.clear();
    TRosterItem item;
    item.JID = BareJID(contact);
    if (!UserIMFolder(owner, folder)) return item;
    TRoster r;
    LoadRoster(folder, r, item.JID, "", false, false, nullptr);
    if (r.empty()) return item;
    found = true;
    return r.front();
}

bool StoreItem(std::string_view owner, const std::string& folder, TRosterItem item,
               std::string_view pushTo, bool keepOwn) {
    TRoster changes{std::move(item)};
    return UpdateRoster(owner, folder, changes, false, false, pushTo, keepOwn);
}

// The presence of JID's first session (unavailable when none) and that
// session's full JID.
TPresence FirstPresenceOf(std::string_view jid, std::string* fullJID = nullptr) {
    TGlobalLockGuard standardLock(tlStandard);
    if (const TIMSessionObject* s = FirstSessionOf(jid)) {
        if (fullJID != nullptr) *fullJID = s->Data.JID;
        return s->Data.Presence;
    }
    return TPresence{};
}

// X answers Y's request (Type "subscribed" or "unsubscribed"): the two
// rosters, Y's sessions, and the presences the new state lets through.
void AnswerSubscription(TIMConnection& c, const std::string& x, const std::string& y,
                        const std::string& type, std::string_view element, bool clientStream) {
    const bool granted = type == "subscribed";
    const bool remote = IsRemoteJID(y);
    if (!remote) {
        std::string folder;
        bool found = false;
        TRosterItem item = RosterItemOf(y, x, folder, found);
        if (!folder.empty()) {
            // Only an answer to what Y asked for, or the end of what Y
            // has, changes anything: an unsolicited grant is ignored.
            const bool asked = found && !item.Ask.empty() && !item.AskImplied;
            const bool pending = asked && LowerCase(item.Ask) == "subscribe";
            const bool subscribed = found && (item.Subscription & rsTo) != 0;
            if (granted ? !pending : !(asked || subscribed)) return;
            item.Ask.clear();
            item.AskImplied = false;
            if (granted)
                item.Subscription |= rsTo;
            else
                item.Subscription &= ~rsTo;
            StoreItem(BareJID(y), folder, std::move(item), BareJID(y), true);
            SendPresenceToUser(y, x, type);
        }
    }
    if (clientStream) {
        std::string folder;
        bool found = false;
        TRosterItem item = RosterItemOf(x, y, folder, found);
        // A grant makes the item when there is none; a refusal changes
        // only one that is there.
        if (!folder.empty() && (found || granted)) {
            if (granted)
                item.Subscription |= rsFrom;
            else
                item.Subscription &= ~rsFrom;
            StoreItem(x, folder, std::move(item), "", true);
        }
    }
    const bool fullX = x.find('/') != std::string::npos;
    if (remote) {
        SendToRemoteServer(&c, element, ContactDomain(y), "", true);
        TPresence own;
        if (fullX && GetContactPresence(&c, &own, x, y, rsFrom, true))
            SendToRemoteServer(&c, BuildPresenceStanza("", x, y, &own, false, false),
                               ContactDomain(y), "", false);
        return;
    }
    std::vector<TIMSessionObject*> sessions;
    {
        TGlobalLockGuard standardLock(tlStandard);
        if (!FindSessions(y, sessions, false, false)) return;
    }
    if (fullX && GetContactPresence(&c, nullptr, x, y, rsFrom, true)) {
        const TPresence own = FirstPresenceOf(x);
        std::string text = BuildPresenceStanza("", x, y, &own, false, false);
        AppendPendingStanza(y, text);
    }
    if (GetContactPresence(&c, nullptr, x, y, rsTo, false)) {
        std::string from;
        const TPresence theirs = FirstPresenceOf(y, &from);
        if (!from.empty()) {
            std::string text = BuildPresenceStanza("", from, x, &theirs, false, false);
            AppendPendingStanza(x, text);
        }
    }
}

}  // namespace

std::string BuildPresenceStanza(std::string_view id, std::string_view from, std::string_view to,
                                const TPresence* presence, bool addDelay, bool showInvisible) {
    std::string text = "<presence";
    if (!from.empty()) text += Attr("from", from);
    if (!to.empty()) text += Attr("to", to);
    if (!id.empty()) text += Attr("id", id);
    const bool visible = presence != nullptr && presence->Available && !presence->Invisible;
    if (!visible)
        text += Attr("type", showInvisible && presence != nullptr && presence->Invisible
                                 ? "invisible"
                                 : "unavailable");
    std::string body = visible ? presence->Content : std::string();
    if (addDelay) {
        std::time_t moment = std::time(nullptr);
        try {
            moment -= LastActivity(from, "", false, 0);
        } catch (const std::exception&) {
        }
        body += "<x" + Attr("from", from) + Attr("stamp", XMPPLegacyStamp(moment)) +
                Attr("xmlns", kDelayNS) + "/>";
    }
    if (body.empty()) return text + "/>";
    return text + ">" + body + "</presence>";
}

std::int32_t LastActivity(std::string_view jid, std::string_view imFolder, bool write,
                          std::int64_t value) {
    std::string folder(imFolder);
    if (folder.empty() && !UserIMFolder(jid, folder)) return 0;
    const std::string file = folder + "last.dat";
    if (write) {
        ReplaceFileAtomic(file, std::to_string(value) + "\r\n", true);
        return 0;
    }
    return static_cast<std::int32_t>(GetFileAgeDays(file, false) * 86400.0);
}

void BroadcastPresence(TIMConnection& c, bool probe) {
    const std::int32_t mask = probe ? rsTo : rsFrom;
    std::vector<std::string> contacts;
    try {
        if (!c.UserFolder.empty()) GetRosterContacts(c.UserFolder, contacts, mask, c.JID);
    } catch (const std::exception&) {
    }
    contacts.push_back(BareJID(c.JID));
    const std::string& user = c.JID;
    // What the probes bring back, stamped outside the lock.
    std::vector<std::pair<std::string, TPresence>> answers;
    std::string sendText;
    try {
        TGlobalLockGuard standardLock(tlStandard);
        const TPresence own = c.Session.Data.Presence;
        for (const std::string& contact : contacts) {
            for (TIMSessionObject* s : Sessions().SessionsOf(LowerCase(contact))) {
                const std::string& other = s->Data.JID;
                if (other == user) continue;
                if (probe) {
                    if (IsPrivacyBlocked(pcPresenceIn, other, user) ||
                        IsPrivacyBlocked(pcPresenceOut, user, other))
                        continue;
                    answers.emplace_back(other, s->Data.Presence);
                } else {
                    if (IsPrivacyBlocked(pcPresenceOut, other, user) ||
                        IsPrivacyBlocked(pcPresenceIn, user, other))
                        continue;
                    QueueSessionOutput(*s,
                                       BuildPresenceStanza("", user, other, &own, false, false));
                }
            }
        }
    } catch (const std::exception&) {
    }
    std::string probes;
    for (const auto& [from, presence] : answers)
        probes += BuildPresenceStanza("", from, user, &presence, true, false);
    if (!probes.empty()) QueueSessionOutput(c.Session, probes);
    try {
        TPresence own;
        {
            TGlobalLockGuard standardLock(tlStandard);
            own = c.Session.Data.Presence;
        }
        std::map<std::string, bool, std::less<>> local;
        for (const std::string& contact : contacts) {
            const std::string domain = ContactDomain(contact);
            if (domain.empty()) continue;
            auto known = local.find(domain);
            if (known == local.end())
                known = local.emplace(domain, IsLocalDomain(domain, false)).first;
            if (known->second) continue;
            if (IsPrivacyBlocked(pcPresenceOut, contact, user)) continue;
            if (IsServiceDomain(domain, "")) {
                if (probe || contact.find('@') == std::string::npos)
                    SendToGatewayModule(
                        domain, BuildPresenceStanza("", "", contact, &own, false, true), user, &c);
                continue;
            }
            std::string host;
            bool useSSL = false;
            if (!LookupIMHost(domain, host, useSSL)) continue;
            const std::string text =
                probe ? "<presence" + Attr("from", user) + Attr("to", contact) +
                            Attr("type", "probe") + "/>"
                      : BuildPresenceStanza("", user, contact, &own, false, false);
            SendToRemoteServer(&c, text, domain, "", false);
        }
    } catch (const std::exception&) {
    }
}

bool GetContactPresence(TIMConnection* c, TPresence* presence, std::string_view user,
                        std::string_view contact, std::int32_t mask, bool own) {
    if (presence != nullptr) *presence = TPresence{};
    std::string u(user), k(contact);
    if (u.empty() && c != nullptr) u = c->JID.empty() ? c->StanzaFrom : c->JID;
    if (k.empty() && c != nullptr) k = c->StanzaTo;
    const std::string bareUser = LowerCase(BareJID(u)), bareContact = LowerCase(BareJID(k));
    std::string folder;
    if (!UserIMFolder(bareUser, folder)) return false;
    std::vector<std::string> list;
    GetRosterContacts(folder, list, mask, bareUser);
    for (const std::string& entry : list) {
        if (LowerCase(entry) != bareContact) continue;
        if (presence != nullptr) {
            const bool ownSide = own || (c != nullptr && c->ServerStream);
            // The user's own presence is that of the session asking, when
            // it is one of the user's (a full JID names it).
            *presence = FirstPresenceOf(ownSide ? std::string_view(u) : std::string_view(entry));
        }
        return true;
    }
    return false;
}

void SendPresenceToUser(std::string_view to, std::string_view from, std::string_view type) {
    std::string text = "<presence";
    if (!to.empty()) text += Attr("to", BareJID(to));
    if (!from.empty()) text += Attr("from", BareJID(from));
    if (!type.empty()) text += Attr("type", type);
    text += "/>";
    std::vector<TIMSessionObject*> sessions;
    TGlobalLockGuard standardLock(tlStandard);
    if (FindSessions(to, sessions, true, false))
        for (TIMSessionObject* s : sessions) QueueSessionOutput(*s, text);
}

void HandlePresenceSubscription(TIMConnection& c, std::string_view element, bool serverStream) {
    const std::string x = GetStanzaSender(c);
    const std::string y = c.StanzaTo;
    const std::string& type = c.StanzaType;
    if (x.empty() || BareJID(y).empty()) return;
    if (type == "subscribed" || type == "unsubscribed") {
        AnswerSubscription(c, x, y, type, element, !serverStream);
        return;
    }
    if (type != "subscribe" && type != "unsubscribe") return;
    if (!serverStream) {
        std::string folder;
        bool found = false;
        TRosterItem item = RosterItemOf(x, y, folder, found);
        // A request for a contact not yet in the roster makes its item,
        // asking; an unsubscribe needs an item to change.
        if (!folder.empty() && (found || type == "subscribe")) {
            if (type == "subscribe" && (item.Subscription & rsTo) != 0) return;
            item.Ask = type;
            item.AskImplied = false;
            StoreItem(BareJID(x), folder, std::move(item), "", false);
        }
    }
    TXMPPNode request;
    std::string status;
    if (ParseXMPPTree(element, request))
        if (const TXMPPNode* s = request.Child("status")) status = s->InnerText();
    TXMPPNode out;
    out.Name = "presence";
    out.SetAttribute("to", y);
    out.SetAttribute("from", BareJID(x));
    out.SetAttribute("type", type);
    TXMPPNode& s = out.AddChild("status");
    if (!status.empty()) {
        s.Children.emplace_back();
        s.Children.back().Text = status;
    }
    std::string text = out.XML();
    if (IsRemoteJID(y)) {
        SendToRemoteServer(&c, text, ContactDomain(y), "", true);
        return;
    }
    if (type == "subscribe") {
        AppendPendingStanza(y, text);
        return;
    }
    // Y's server answers an unsubscribe at once in Y's name.
    const std::string answer = "<presence" + Attr("from", BareJID(y)) + Attr("to", x) +
                               Attr("type", "unsubscribed") + "/>";
    AnswerSubscription(c, BareJID(y), x, "unsubscribed", answer, true);
}

namespace {

// Directed presence is remembered for at most this many entities.
constexpr std::size_t kMaxDirectedPresence = 1000;

// Presence Text from the client to one entity To, local or remote.
void DirectPresence(TIMConnection& c, const std::string& to, std::string& text) {
    const std::string domain = ContactDomain(to);
    if (domain.empty()) return;
    if (IsLocalDomain(domain, false)) {
        DeliverToLocalSessions(to, text, c.JID, true);
        return;
    }
    if (IsServiceDomain(domain, "")) return;
    std::string host;
    bool useSSL = false;
    if (LookupIMHost(domain, host, useSSL)) SendToRemoteServer(&c, text, domain, "", false);
}

}  // namespace

void SendDirectedPresence(TIMConnection& c, const TXMPPNode& presence) {
    const std::string to = presence.Attribute("to");
    if (c.JID.empty() || BareJID(to).empty()) return;
    if (IsPrivacyBlocked(pcPresenceOut, to, c.JID)) return;
    TXMPPNode out = presence;
    out.SetAttribute("from", c.JID);
    const std::string type = presence.Attribute("type");
    const bool available = type.empty();
    if (type == "invisible") {
        // No peer knows "invisible": to the one entity it means offline.
        out.SetAttribute("type", "unavailable");
        out.Children.clear();
    }
    std::string text = out.XML();
    DirectPresence(c, to, text);
    auto& list = c.DirectedPresence;
    const std::string key = LowerCase(to);
    const auto known = std::find(list.begin(), list.end(), key);
    if (available && known == list.end() && list.size() < kMaxDirectedPresence)
        list.push_back(key);
    else if (!available && known != list.end())
        list.erase(known);
}

void EndDirectedPresence(TIMConnection& c) {
    std::vector<std::string> list;
    list.swap(c.DirectedPresence);
    for (const std::string& to : list) {
        std::string text =
            "<presence" + Attr("from", c.JID) + Attr("to", to) + Attr("type", "unavailable") + "/>";
        DirectPresence(c, to, text);
    }
}

void EndSessionPresence(TIMConnection& c) {
    if (c.JID.empty()) return;
    bool wasAvailable = false;
    {
        TGlobalLockGuard standardLock(tlStandard);
        TPresence& p = c.Session.Data.Presence;
        wasAvailable = p.Available;
        p = TPresence{};
    }
    if (wasAvailable) {
        BroadcastPresence(c, false);
        if (MailServer().C_IM_Presence_History) LogIMPresence(c);
    }
    EndDirectedPresence(c);
    if (!c.UserFolder.empty()) LastActivity(c.JID, c.UserFolder, true, 0);
    SendLogoutToServices(c);
}

}  // namespace corvane
