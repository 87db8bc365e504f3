#include "im/IMRoomMessages.h"

#include "core/AccessGate.h"
#include "core/ServerPaths.h"
#include "im/IMConnection.h"
#include "im/IMDelivery.h"
#include "im/IMRoomJoin.h"
#include "im/IMRouting.h"
#include "im/IMSessions.h"
#include "im/IMStanzaSeams.h"
#include "net/xml/XMLUnit.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

// Replaces every Key in S, ignoring letter case, by Value.
std::string ReplaceIgnoringCase(std::string s, std::string_view key, std::string_view value) {
    const std::string lowerKey = LowerCase(key);
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = LowerCase(s).find(lowerKey, from);
        if (at == std::string::npos) return s;
        s.replace(at, key.size(), value);
        from = at + value.size();
    }
}

// The room itself says Stanza to To (no sender, no stream).
bool RoomSpeaks(const std::string& to, const TXMPPNode& stanza) {
    TIMConnection c;
    c.StanzaType = "groupchat";
    c.StanzaTo = to;
    c.ElementText = stanza.XML();
    c.ElementName = "message";
    return RoomMessage(c, true);
}

bool DistributeRoomMessage(TIMConnection& c, TRoomObject& room, const std::string& toNick,
                           bool system) {
    const std::string sender = GetStanzaSender(c);
    TParticipant* senderEntry = sender.empty() ? nullptr : FindParticipant(room, sender);
    std::string fromSuffix;
    if (!system) {
        if (senderEntry == nullptr || !CanSendToRoom(room, *senderEntry, toNick)) return false;
        fromSuffix = "/" + senderEntry->Nick;
    }
    TXMPPNode message;
    if (!ParseXMPPTree(c.ElementText, message)) return false;
    for (TXMPPNode& child : message.Children) {
        if (child.Name != "subject" || senderEntry == nullptr) continue;
        if (child.InnerText().empty()) break;
        if (MUCActionAllowed(mucSubject, *senderEntry, nullptr))
            room.Data.Subject = child.InnerText();
        else
            child.Children.clear();  // the others see the subject refused
        break;
    }
    const std::string type = message.Attribute("type");
    const std::string lang = message.Attribute("xml:lang");
    for (const auto& holder : room.Data.Participants) {
        const TParticipant& p = *holder;
        if (p.NotPresent || (!toNick.empty() && !SameText(p.Nick, toNick))) continue;
        TXMPPNode out;
        out.Name = "message";
        out.SetAttribute("to", p.JID);
        out.SetAttribute("from", room.Data.JID + fromSuffix);
        if (!type.empty()) out.SetAttribute("type", type);
        if (!lang.empty()) out.SetAttribute("xml:lang", lang);
        out.Children = message.Children;
        DeliverRoomStanza(p.JID, out.XML());
    }
    return true;
}

// A muc#user invitation: relayed for a present occupant that may invite;
// true when the stanza was one (whether relayed or not).
bool RelayInvitation(TIMConnection& c, TRoomObject& room) {
    TXMPPNode message;
    if (!ParseXMPPTree(c.ElementText, message)) return false;
    const TXMPPNode* x = message.Child("x");
    if (x == nullptr || x->Attribute("xmlns") != kMUCUserNS) return false;
    const TXMPPNode* invite = nullptr;
    for (const TXMPPNode& child : x->Children)
        if (!child.IsText()) {
            invite = &child;
            break;
        }
    if (invite == nullptr) return false;
    const std::string inviter = GetStanzaSender(c);
    TGlobalLockGuard standardLock(tlStandard);
    const TParticipant* entry = inviter.empty() ? nullptr : FindParticipant(room, inviter);
    if (entry == nullptr || entry->NotPresent || !MUCActionAllowed(mucInvite, *entry, nullptr))
        return true;
    const std::string invitee = invite->Attribute("to");
    const TXMPPNode* reasonNode = invite->Child("reason");
    const std::string reason = reasonNode ? reasonNode->InnerText() : std::string();
    TXMPPNode out;
    out.Name = "message";
    out.SetAttribute("from", room.Data.JID);
    out.SetAttribute("to", invitee);
    TXMPPNode& ux = out.AddChild("x");
    ux.SetAttribute("xmlns", kMUCUserNS);
    TXMPPNode& element = ux.AddChild(invite->Name);
    element.SetAttribute("from", inviter);
    TXMPPNode& r = element.AddChild("reason");
    r.AddText(reason);
    if (room.Data.RoomAttrib.PasswordProtected) {
        TXMPPNode& pw = ux.AddChild("password");
        if (!room.Data.RoomAttrib.Pasword.empty()) pw.AddText(room.Data.RoomAttrib.Pasword);
    }
    TXMPPNode& cx = out.AddChild("x");
    cx.SetAttribute("jid", room.Data.JID);
    cx.SetAttribute("xmlns", "jabber:x:conference");
    cx.AddText(reason);
    std::string text = out.XML();
    const std::string domain = GetAddressDomain(BareJID(invitee));
    if (domain.empty()) return true;
    if (IsLocalDomain(domain, false)) {
        AppendPendingStanza(invitee, text);
    } else {
        std::string host;
        bool useSSL = false;
        if (LookupIMHost(domain, host, useSSL)) SendToRemoteServer(&c, text, domain, "", false);
    }
    return true;
}

bool LogRoomMessage(TIMConnection& c, TRoomObject& room, const std::string& toNick) {
    if (!toNick.empty() || c.StanzaType != "groupchat") return false;
    std::string nick, path, body;
    const TDateTime now = Now();
    {
        TGlobalLockGuard standardLock(tlStandard);
        const std::string sender = GetStanzaSender(c);
        if (BareJID(sender) != room.Data.JID) {
            const TParticipant* p = sender.empty() ? nullptr : FindParticipant(room, sender);
            if (p != nullptr) nick = p->Nick;
        } else {
            nick = RoomJIDNick(sender);
        }
        path = ExpandRoomLogPath(room.Data.History, room.Data.JID, now);
    }
    if (path.empty()) return false;
    path = JoinPathIfRelative(InstallFolder() + "logs/", path);
    TXMPPNode message;
    if (!ParseXMPPTree(c.ElementText, message)) return false;
    const TXMPPNode* b = message.Child("body");
    if (b == nullptr) return false;
    body = b->InnerXML();
    const std::string line = RoomLogLine(nick, body, now) + "\n";
    ForceDirectories(FolderOf(path));
    TGlobalLockGuard fileLock(tlFile);
    try {
        return SaveStringToFile(line, path, false, true);
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string ExpandRoomLogPath(std::string_view templ, std::string_view roomJID, TDateTime when) {
    const std::string bare = BareJID(roomJID);
    const std::string node = GetAddressMailbox(bare);
    const std::string service = GetAddressDomain(bare);
    std::string s(templ);
    if (s.find('"') != std::string::npos) s = ExpandDateFormats(s, '"', when);
    const std::string lower = LowerCase(s);
    if (lower.find("{name}") != std::string::npos) {
        if (!IsSafeRoomNode(node)) return {};
        s = ReplaceIgnoringCase(s, "{name}", node);
    }
    if (LowerCase(s).find("{service}") != std::string::npos) {
        if (!IsSafeRoomNode(service)) return {};
        s = ReplaceIgnoringCase(s, "{service}", service);
    }
    return s;
}

std::string FormatLogBody(std::string_view body) {
    std::string text =
        body.find('<') != std::string_view::npos ? HtmlToText(body, "") : XMLDecode(body);
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        out += ch;
        if (ch == '\n') out += ' ';
    }
    return out;
}

std::string RoomLogLine(std::string_view nick, std::string_view body, TDateTime when) {
    const std::string who = nick.empty() ? "%%" : "<" + std::string(nick) + ">";
    return "[" + FormatDateTime("hh:nn", when) + "] " + who + " " + FormatLogBody(body);
}

bool RoomMessage(TIMConnection& c, bool system, std::string& refusal) {
    // The room stays locked throughout, so that no leave destroys it; the
    // log file's lock comes after it.
    TGlobalLockGuard standardLock(tlStandard);
    TRoomObject* room = FindRoom(c.StanzaTo);
    if (room == nullptr) {
        refusal = "item-not-found";
        return false;
    }
    if (!system && RelayInvitation(c, *room)) return true;
    const std::string toNick = RoomJIDNick(c.StanzaTo);
    const bool result = DistributeRoomMessage(c, *room, toNick, system);
    if (!result) refusal = "forbidden";
    // Only what the room said is logged: a refused sender writes nothing.
    if (result && !room->Data.History.empty()) LogRoomMessage(c, *room, toNick);
    return result;
}

bool RoomMessage(TIMConnection& c, bool system) {
    std::string refusal;
    return RoomMessage(c, system, refusal);
}

bool RoomMessage(TIMConnection& c, std::string& refusal) {
    return RoomMessage(c, false, refusal);
}

bool SendRoomSubject(TRoomObject& room, std::string_view nick) {
    const std::string to = room.Data.JID + "/" + std::string(nick);
    TXMPPNode m;
    m.Name = "message";
    m.SetAttribute("from", room.Data.JID);
    m.SetAttribute("to", to);
    m.SetAttribute("type", "groupchat");
    TXMPPNode& subject = m.AddChild("subject");
    subject.AddText(room.Data.Subject);
    return RoomSpeaks(to, m);
}

bool SendRoomSystemMessage(TRoomObject& room, std::string_view text) {
    TXMPPNode m;
    m.Name = "message";
    m.SetAttribute("from", room.Data.JID);
    m.SetAttribute("to", room.Data.JID);
    m.SetAttribute("type", "groupchat");
    m.AddChild("body").AddText(text);
    return RoomSpeaks(room.Data.JID, m);
}

}  // namespace corvane
