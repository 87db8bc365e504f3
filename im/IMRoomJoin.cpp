/*
 * Handles presence sent to conference rooms: entering, changing nick, updating status, leaving,
 * and the logout of a session from the rooms it is in. RoomPresenceEntry forwards presence for
 * foreign domains and passes the rest through RoomPresence to Join or Leave, which change the list
 * of participants and then tell the occupants through BroadcastRoomPresence. That builds one
 * stanza per receiver, so that real JIDs appear only to viewers who may see them. The rules on
 * roles, affiliations and nicks are shared with room administration. Rooms are shared between
 * connections, so pointers to rooms and participants are used under the tlStandard lock.
 */
#include "im/IMRoomJoin.h"

#include <algorithm>
#include <array>

#include "core/AccessGate.h"
#include "im/IMConnection.h"
#include "im/IMDelivery.h"
#include "im/IMRoomMessages.h"
#include "im/IMRouting.h"
#include "im/IMServiceDiscovery.h"
#include "im/IMSessions.h"
#include "im/IMStanzaSeams.h"
#include "platform/mime/Addresses.h"
#include "platform/text/StringUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

// The position in the array is the numeric value of the role: RoleName indexes with it and
// RoleFromName casts the position back. The order must therefore follow TPRole.
constexpr std::array<std::string_view, 4> kRoleNames = {"none", "visitor", "participant",
                                                        "moderator"};
// Tied to TPAff by position in the same way. The rights checks also compare these values by size,
// so the order from outcast up to owner matters.
constexpr std::array<std::string_view, 5> kAffiliationNames = {"none", "outcast", "member", "admin",
                                                               "owner"};

// The resource is ignored, so two clients of one user count as the same participant.
bool SameBare(std::string_view a, std::string_view b) {
    return SameText(BareJID(a), BareJID(b));
}

// The children of a presence as the status an entry keeps: whole elements
// only, as many leading ones as fit the entry's 255 characters, so that
// what the room repeats is always well-formed.
std::string StatusText(const TXMPPNode& presence) {
    std::string status;
    for (const TXMPPNode& child : presence.Children) {
        const std::string part = child.IsText() ? std::string() : child.XML();
        // Stops at the first element that does not fit instead of trying later ones. After 200
        // characters, an element of 60 would make 260, so the status stays at 200. Text nodes add
        // nothing.
        if (status.size() + part.size() > kRoomShortString) break;
        status += part;
    }
    return status;
}

// The elements of a kept status.
std::vector<TXMPPNode> StatusNodes(const std::string& status) {
    // The kept status may hold several sibling elements, so it is wrapped in one root for parsing.
    // An empty or unparsable status gives no nodes.
    TXMPPNode wrapper;
    if (status.empty() || !ParseXMPPTree("<p>" + status + "</p>", wrapper)) return {};
    return wrapper.Children;
}

// Answers a failed join with an error presence from the room. It goes into the reply of this
// connection only; the occupants learn nothing of it.
void Refuse(TIMConnection& c, const TRoomObject& room, const std::string& sender,
            std::string_view type, std::string_view condition) {
    TXMPPNode presence;
    presence.Name = "presence";
    presence.SetAttribute("type", "error");
    presence.SetAttribute("from", room.Data.JID);
    presence.SetAttribute("to", sender);
    // The join element comes back empty (never the password it held).
    presence.AddChild("x").SetAttribute("xmlns", kMUCNS);
    TXMPPNode& error = presence.AddChild("error");
    error.SetAttribute("type", type);
    error.AddChild(condition).SetAttribute("xmlns", "urn:ietf:params:xml:ns:xmpp-stanzas");
    c.Reply += presence.XML();
}

// Fills the first "%s" with a and the next with b. A format with a single placeholder ends at the
// break, so b may be left out.
void Announce(TRoomObject& room, std::string_view format, std::string_view a,
              std::string_view b = {}) {
    std::string text(format);
    for (const std::string_view value : {a, b}) {
        const std::size_t at = text.find("%s");
        if (at == std::string::npos) break;
        text.replace(at, 2, value);
    }
    SendRoomSystemMessage(room, text);
}

}  // namespace

std::string RoleName(TPRole role) {
    // A value beyond the table reads as "none" instead of indexing past its end.
    return std::string(role < kRoleNames.size() ? kRoleNames[role] : kRoleNames[0]);
}

std::string AffiliationName(TPAff affiliation) {
    return std::string(affiliation < kAffiliationNames.size() ? kAffiliationNames[affiliation]
                                                              : kAffiliationNames[0]);
}

TPRole RoleFromName(std::string_view name) {
    // The comparison is exact. An unknown name and "none" give the same result, so a caller that
    // must tell them apart has to check the name itself.
    for (std::size_t i = 0; i < kRoleNames.size(); ++i)
        if (kRoleNames[i] == name) return static_cast<TPRole>(i);
    return prNone;
}

TPAff AffiliationFromName(std::string_view name) {
    for (std::size_t i = 0; i < kAffiliationNames.size(); ++i)
        if (kAffiliationNames[i] == name) return static_cast<TPAff>(i);
    return paNone;
}

// The newcomer must already be in the list when this is called: a size of 1 then means that it is
// the first, and it becomes the owner. Stored entries that are not present count too.
TPAff DefaultAffiliation(const TRoomObject& room) {
    return room.Data.Participants.size() == 1 ? paOwner : paNone;
}

// As above, the count includes the newcomer. An owner or sole participant becomes moderator; for
// others the room decides, so a member who enters a moderated room with three entries starts as a
// visitor.
TPRole DefaultRole(const TRoomObject& room, TPAff affiliation) {
    if (room.Data.Participants.size() == 1 || affiliation == paOwner) return prModerator;
    return room.Data.RoomAttrib.Moderated ? prVisitor : prParticipant;
}

// An empty toNick means a message to the whole room. A moderated room refuses anyone below
// participant, private messages included; elsewhere a visitor may still write to a single nick.
bool CanSendToRoom(const TRoomObject& room, const TParticipant& sender, std::string_view toNick) {
    if (sender.NotPresent) return false;
    if (room.Data.RoomAttrib.Moderated && sender.Role < prParticipant) return false;
    if (sender.Role == prVisitor && toNick.empty()) return false;
    return true;
}

// Only the rights of the viewer count, not those of the person shown. An owner passes before any
// setting of the room is looked at.
bool CanSeeRealJID(const TRoomObject& room, const TParticipant& viewer) {
    const TRoomAttrib& a = room.Data.RoomAttrib;
    if (viewer.Affiliation == paOwner) return true;
    // A room whose whois is "anyone" shows the real JIDs to everybody.
    if (a.Anonymous) return true;
    if (a.SemiAnonymous && (viewer.Affiliation == paAdmin || viewer.Role == prModerator))
        return true;
    return false;
}

// The central table of rights, used both for changes and for showing lists. It decides from role
// and affiliation alone and does not look at whether the actor is present.
bool MUCActionAllowed(TMUCAction action, const TParticipant& actor, const TParticipant* target) {
    switch (action) {
        case mucSubject:
            return actor.Role == prParticipant || actor.Role == prModerator;
        case mucKick:
        case mucVoice:
            // Needs a target, so a call without one is refused. Moderators cannot act on each
            // other this way, since the target's role must be lower.
            return actor.Role == prModerator && target != nullptr && target->Role < prModerator;
        case mucBan:
        case mucMember:
        case mucModerator:
            // An owner may act on anybody, an admin only on those below admin: banning a member
            // passes, banning another admin does not. A null target is accepted, which lets admins
            // ask for lists.
            return actor.Affiliation == paOwner ||
                   (actor.Affiliation == paAdmin &&
                    (target == nullptr || target->Affiliation < paAdmin));
        case mucOwner:
        case mucAdmin:
        case mucDestroy:
            return actor.Affiliation == paOwner;
        case mucInvite:
            return actor.Role != prNone;
    }
    return false;
}

// Also finds stored entries that are not present, so callers must check NotPresent where it
// matters. The room owns the result, which is valid until the entry is removed.
TParticipant* FindParticipant(const TRoomObject& room, std::string_view jid) {
    for (const auto& p : room.Data.Participants)
        if (SameBare(p->JID, jid)) return p.get();
    return nullptr;
}

// On entry, other is the participant to leave out of the search, or null; when a match is found,
// it becomes that entry. An empty nick counts as in use and leaves other unchanged. Absent entries
// keep their nick reserved, and a non-empty jid makes another entry with the same bare JID a match
// as well.
bool NickInUse(const TRoomObject& room, std::string_view nick, std::string_view jid,
               TParticipant*& other) {
    const std::string wanted = Trim(nick);
    if (wanted.empty()) return true;
    for (const auto& p : room.Data.Participants) {
        const bool match = (!p->Nick.empty() && SameText(p->Nick, wanted)) ||
                           (!jid.empty() && SameBare(p->JID, jid));
        if (match && p.get() != other) {
            other = p.get();
            return true;
        }
    }
    return false;
}

// The part between the first and the second slash, trimmed: "room@host/nick/more" gives "nick".
// Without a slash the result is empty.
std::string RoomJIDNick(std::string_view roomJID) {
    const std::size_t slash = roomJID.find('/');
    if (slash == std::string_view::npos) return {};
    std::string_view rest = roomJID.substr(slash + 1);
    rest = rest.substr(0, rest.find('/'));
    return Trim(rest);
}

void BuildOccupantItem(const TParticipant* subject, const TParticipant* viewer,
                       const TRoomObject& room, int code, const TOccupantExtra& extra,
                       TXMPPNode& x) {
    TXMPPNode& item = x.AddChild("item");
    item.SetAttribute("affiliation", subject ? AffiliationName(subject->Affiliation) : "none");
    item.SetAttribute("role", subject ? RoleName(subject->Role) : "none");
    // The real JID is added only for a known viewer who may see it; this is the one place in this
    // method that reveals it.
    if (subject != nullptr && viewer != nullptr && CanSeeRealJID(room, *viewer))
        item.SetAttribute("jid", subject->JID);
    // Some codes are only instructions on where the extra nodes go. Those set status to 0, so that
    // no status element is written for them; the others are sent as they are.
    int status = code;
    switch (code) {
        case kMUCNickChanged:
            item.SetAttribute("nick", extra.Nick);
            break;
        case kMUCKicked:
            // The moderator who acted, by room nick (never its real JID).
            if (!extra.ActorNick.empty())
                item.AddChild("actor").SetAttribute("nick", extra.ActorNick);
            for (const TXMPPNode& n : extra.Nodes) item.Children.push_back(n);
            break;
        case kMUCReplaceAll:
            // This discards the item added above, so the reference to it must not be used after
            // this line.
            x.Children = extra.Nodes;
            status = 0;
            break;
        case kMUCAppendExtra:
            for (const TXMPPNode& n : extra.Nodes) x.Children.push_back(n);
            status = 0;
            break;
        case kMUCWithNick:
            if (subject != nullptr) item.SetAttribute("nick", subject->Nick);
            status = 0;
            break;
        default:
            break;
    }
    if (status != 0) x.AddChild("status").SetAttribute("code", std::to_string(status));
}

// Sends one stanza to one receiver. Local users are reached through their sessions, others over a
// server link; a receiver without a domain is dropped silently.
void DeliverRoomStanza(std::string_view receiver, std::string text) {
    const std::string domain = GetAddressDomain(BareJID(receiver));
    if (domain.empty()) return;
    if (IsLocalDomain(domain, false)) {
        DeliverToLocalSessions(receiver, text, "");
        return;
    }
    std::string host;
    bool useSSL = false;
    // The lookup only decides whether to go on: a domain for which it fails is dropped, and host
    // and useSSL are not used further.
    if (!LookupIMHost(domain, host, useSSL)) return;
    TIMConnection link;
    link.ServerStream = true;  // the stanza's own "from" stays
    SendToRemoteServer(&link, text, domain, "", false);
}

// Works in two directions. In mode rpAll the subject receives one presence about each other
// present occupant; in the other modes each present occupant receives one about the subject. When
// C enters a room with A and B, rpAvailable sends three stanzas about C and rpAll sends two to C.
// Callers may already hold the lock that is taken here.
void BroadcastRoomPresence(const TRoomObject& room, const TParticipant* subject, TRoomPresence mode,
                           int code, const TOccupantExtra& extra) {
    TGlobalLockGuard standardLock(tlStandard);
    for (const auto& holder : room.Data.Participants) {
        const TParticipant& p = *holder;
        // The subject gets its own presence only while its entry is in the list and present, so
        // callers remove it or mark it absent afterwards.
        if (p.NotPresent) continue;
        TXMPPNode presence;
        presence.Name = "presence";
        std::string to, fromNick, status;
        const TParticipant* about = subject;
        const TParticipant* viewer = &p;
        if (mode == rpAll) {
            if (subject == nullptr || SameText(p.JID, subject->JID)) continue;
            to = subject->JID;
            fromNick = p.Nick;
            status = p.Status;
            // The roles are swapped for rpAll: the occupant is described and the subject is the
            // viewer, whose rights decide about the real JID.
            about = &p;
            viewer = subject;
        } else {
            to = p.JID;
            // Without a subject, as when a room is destroyed, each receiver sees the stanza come
            // from its own nick.
            fromNick = subject ? subject->Nick : p.Nick;
            if (subject) status = subject->Status;
            if (mode == rpUnavailable) presence.SetAttribute("type", "unavailable");
        }
        presence.SetAttribute("from", room.Data.JID + "/" + fromNick);
        presence.SetAttribute("to", to);
        // This assignment replaces all children, so it has to come before the x element is added.
        presence.Children = StatusNodes(status);
        TXMPPNode& x = presence.AddChild("x");
        x.SetAttribute("xmlns", kMUCUserNS);
        BuildOccupantItem(about, viewer, room, code, extra, x);
        // The receiver's own presence says so.
        if (mode != rpAll && about == &p && code < kMUCReplaceAll)
            x.AddChild("status").SetAttribute("code", std::to_string(kMUCSelfPresence));
        DeliverRoomStanza(to, presence.XML());
    }
}

namespace {

// Checks everything first and changes the entry afterwards, so a refused join leaves participants
// as they were. The same path serves a new entry, the return of a stored one, a nick change and a
// presence without a nick.
void Join(TIMConnection& c, const std::string& roomJID, TRoomObject* room) {
    const std::string sender = GetStanzaSender(c);
    if (sender.empty()) return;
    // Cut to the stored length before any comparison, so that the nick checked is the nick kept.
    std::string nick = CutRoomString(RoomJIDNick(roomJID));
    TGlobalLockGuard standardLock(tlStandard);
    if (room == nullptr) room = FindRoom(roomJID);
    // A presence without a nick from somebody who has an entry reuses the stored nick and is not
    // taken for a nick change.
    bool refresh = false;
    if (nick.empty() && room != nullptr) {
        const TParticipant* own = FindParticipant(*room, sender);
        if (own != nullptr) {
            nick = Trim(own->Nick);
            refresh = true;
        }
    }
    int code = 0;
    if (room == nullptr) {
        // A nameless join makes no room.
        if (nick.empty()) return;
        room = CreateRoom(roomJID, "");
        if (room == nullptr) return;
        // Marks that this join made the room: the code is reported in the presence below, and a
        // refusal takes the room away again.
        code = kMUCRoomCreated;
    }
    TXMPPNode stanza;
    if (!ParseXMPPTree(c.ElementText, stanza)) return;
    std::string password;
    for (auto it = stanza.Children.begin(); it != stanza.Children.end(); ++it) {
        if (it->Name != "x") continue;
        // The join element is removed from the stanza after the password is read. Otherwise
        // StatusText would keep it, and the password would be sent to all occupants. Erasing
        // invalidates the iterator, so the loop must end here.
        room->Data.X = it->XML();
        if (const TXMPPNode* pw = it->Child("password")) password = pw->InnerText();
        stanza.Children.erase(it);
        break;
    }
    TParticipant* found = FindParticipant(*room, sender);
    const TRoomAttrib& attrib = room->Data.RoomAttrib;
    std::string oldNick;
    // Only somebody present can change nick; for a stored entry that returns, a different nick is
    // simply the one it enters with.
    const bool nickChange = found != nullptr && !found->NotPresent && !refresh &&
                            !SameText(found->Nick, nick) && !found->Nick.empty();
    // Copied now because the entry's nick is overwritten before the announcement that needs the
    // old one.
    if (nickChange) oldNick = found->Nick;
    // Whoever already has an entry, present or stored, is not asked for the password.
    const bool passwordOK =
        found != nullptr || !attrib.PasswordProtected || password == attrib.Pasword;
    // A room for members only admits those who are already in it and stored entries with an
    // affiliation.
    const bool memberOK =
        !attrib.MembersOnly ||
        (found != nullptr && (!found->NotPresent || found->Affiliation != paNone));
    // Starting from the sender's own entry keeps NickInUse from reporting that entry as a
    // conflict.
    TParticipant* other = found;
    const bool inUse = NickInUse(*room, nick, sender, other);
    // When several checks fail, the password is reported before membership, and membership before
    // the nick.
    if (!passwordOK || !memberOK || inUse) {
        if (!passwordOK)
            Refuse(c, *room, sender, "auth", "not-authorized");
        else if (!memberOK)
            Refuse(c, *room, sender, "auth", "registration-required");
        else
            Refuse(c, *room, sender, "wait", "conflict");
        // A join that made the room leaves no empty room behind.
        if (code == kMUCRoomCreated && room->Data.Participants.empty() &&
            !room->Data.RoomAttrib.Persistent)
            DestroyRoom(room);
        return;
    }
    if (nickChange) {
        TOccupantExtra extra;
        extra.Nick = nick;
        // Sent while the entry still has the old nick, so the stanza comes from the old address
        // and names the new nick in its item.
        BroadcastRoomPresence(*room, found, rpUnavailable, kMUCNickChanged, extra);
    }
    TParticipant* entry = found;
    // Remembered before NotPresent is cleared.
    const bool returning = found != nullptr && found->NotPresent;
    if (entry == nullptr) {
        auto made = std::make_unique<TParticipant>();
        entry = made.get();
        // The entry goes into the list before its affiliation and role are chosen, because both
        // defaults count the participants. The first one in finds a size of 1 and becomes owner
        // and moderator.
        room->Data.Participants.push_back(std::move(made));
        entry->Affiliation = DefaultAffiliation(*room);
        entry->Role = DefaultRole(*room, entry->Affiliation);
        entry->NotPresent = false;
    }
    entry->Status = StatusText(stanza);
    entry->Nick = nick;
    // The full JID is stored, so the entry follows the client that sent the latest presence.
    // SendLogoutToServices relies on this to tell the sessions of one user apart.
    entry->JID = CutRoomString(sender);
    const TOccupantExtra none;
    if (returning) {
        // A banned user's entry stays marked as not present, and nothing is announced.
        if (entry->Affiliation == paOutcast) return;
        // A stored entry keeps its affiliation, but the role is chosen anew, since Leave and a ban
        // set it to none.
        entry->Role = DefaultRole(*room, entry->Affiliation);
        entry->NotPresent = false;
    }
    if (nickChange) Announce(*room, "%s has changed nickname to %s", oldNick, nick);
    // The code is 0 unless this join made the room, and 0 writes no status element for it.
    BroadcastRoomPresence(*room, entry, rpAvailable, code, none);
    if (!nickChange) {
        // Shows the newcomer who else is in the room; the occupants learned of the newcomer from
        // the broadcast before.
        BroadcastRoomPresence(*room, entry, rpAll, 0, none);
        // The subject, empty when there is none, ends the join for the
        // newcomer's client.
        SendRoomSubject(*room, entry->Nick);
        Announce(*room, "%s has arrived", entry->Nick);
    }
}

// The room must not be null. An empty sender matches no entry, but the check for an abandoned room
// at the end still runs.
void Leave(TIMConnection& c, TRoomObject* room) {
    const std::string sender = GetStanzaSender(c);
    TGlobalLockGuard standardLock(tlStandard);
    auto& list = room->Data.Participants;
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) {
        return !sender.empty() && SameBare(p->JID, sender);
    });
    if (it != list.end()) {
        TParticipant& p = **it;
        // Set before the broadcast, so that the presence shows the role as none.
        p.Role = prNone;
        if (!p.NotPresent) {
            Announce(*room, "%s has left", p.Nick);
            // The entry is still listed and present at this point, so the person leaving receives
            // this presence as well.
            BroadcastRoomPresence(*room, &p, rpUnavailable, 0, TOccupantExtra());
        }
        // Somebody with an affiliation is kept as an absent entry, so that the affiliation
        // survives until the next visit. Others are erased, after which p is no longer valid.
        if (p.Affiliation != paNone)
            p.NotPresent = true;
        else
            list.erase(it);
    }
    // A room that is not persistent ends when nobody is present, even if stored entries remain;
    // they go with it. Neither room nor list may be used after this.
    if (!room->Data.RoomAttrib.Persistent &&
        std::none_of(list.begin(), list.end(), [](const auto& p) { return !p->NotPresent; }))
        DestroyRoom(room);
}

}  // namespace

void RoomPresence(TIMConnection& c, bool available, std::string_view roomJID, TRoomObject* room) {
    if (available) {
        Join(c, std::string(roomJID), room);
        return;
    }
    // Taken before the lookup, so that the room found stays valid until Leave is done with it.
    TGlobalLockGuard standardLock(tlStandard);
    if (room == nullptr) room = FindRoom(roomJID);
    if (room != nullptr) Leave(c, room);
}

// Presence for a domain that is neither local nor a conference service here is passed on
// unchanged. For the rest, an empty type means entering and "unavailable" means leaving; other
// types are ignored.
void RoomPresenceEntry(TIMConnection& c) {
    const std::string domain = GetAddressDomain(BareJID(c.StanzaTo));
    TServiceNode entry;
    if (!domain.empty() && !IsLocalDomain(domain, false) &&
        !FindServiceNode(domain, "conference", "", entry)) {
        SendToRemoteServer(&c, c.ElementText, domain, "", false);
        return;
    }
    if (c.StanzaType.empty())
        RoomPresence(c, true, c.StanzaTo, nullptr);
    else if (c.StanzaType == "unavailable")
        RoomPresence(c, false, c.StanzaTo, nullptr);
}

void SendLogoutToServices(TIMConnection& c) {
    SendLogoutToIMModules(c);
    TGlobalLockGuard standardLock(tlStandard);
    // Leaving may destroy a room: walk a copy of the list.
    std::vector<TRoomObject*> rooms;
    for (const auto& room : Rooms().All()) rooms.push_back(room.get());
    for (TRoomObject* room : rooms) {
        // Compares addresses only, so a pointer to a room destroyed in an earlier round is skipped
        // without being followed.
        const auto& all = Rooms().All();
        if (std::none_of(all.begin(), all.end(), [&](const auto& r) { return r.get() == room; }))
            continue;
        // Only the rooms this very session is in: another resource of the
        // same user that joined later holds the entry now.
        const TParticipant* p = FindParticipant(*room, GetStanzaSender(c));
        if (p == nullptr || p->NotPresent || !SameText(p->JID, GetStanzaSender(c))) continue;
        // The room is passed directly, so the empty JID is not used for a lookup.
        RoomPresence(c, false, "", room);
    }
}

}  // namespace corvane
