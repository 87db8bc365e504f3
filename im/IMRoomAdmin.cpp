// Room administration (muc#admin, muc#owner): the configuration form,
// the lists by role and affiliation, role and affiliation changes and the
// destruction of a room. A change or destruction without the right is
// answered not-allowed and changes nothing; other requests without the
// right get an empty result. A right is checked before anything changes,
// and rooms.xml is rewritten only after a change.
#include <algorithm>

#include "core/AccessGate.h"
#include "core/ServerPaths.h"
#include "im/IMConnection.h"
#include "im/IMRoomJoin.h"
#include "im/IMRouting.h"
#include "im/IMSessions.h"
#include "im/IMStanzaSeams.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The form an owner gets when the service names no form file and the
// installation has no examples/imformdata.dat; "%s" is the room JID.
constexpr std::string_view kDefaultForm =
    "<field type='fixed'><value>Configuration of %s</value></field>"
    "<field var='muc#owner_roomname' label='Room name' type='text-single'><value/></field>"
    "<field var='muc#owner_roomdesc' label='Description' type='text-single'><value/></field>"
    "<field var='muc#owner_persistentroom' label='Keep the room' type='boolean'>"
    "<value>0</value></field>"
    "<field var='muc#owner_moderatedroom' label='Moderated' type='boolean'>"
    "<value>0</value></field>"
    "<field var='muc#owner_membersonly' label='Members only' type='boolean'>"
    "<value>0</value></field>"
    "<field var='muc#owner_passwordprotectedroom' label='Password protected' type='boolean'>"
    "<value>0</value></field>"
    "<field var='muc#owner_roomsecret' label='Password' type='text-private'><value/></field>"
    "<field var='muc#owner_whois' label='Real JIDs shown to' type='list-single'>"
    "<value>moderators</value><option label='Moderators'><value>moderators</value></option>"
    "<option label='Admins'><value>admins</value></option>"
    "<option label='Anyone'><value>anyone</value></option></field>"
    "<field var='muc#owner_roomadmins' label='Admins' type='jid-multi'/>"
    "<field var='muc#owner_roomowners' label='Owners' type='jid-multi'/>";

// The boolean fields of the form carry "1" or "0", and ApplyForm reads both back.
std::string Flag(bool value) {
    return value ? "1" : "0";
}

// Text between elements is kept as child nodes of its own, so the first child need not be the
// payload. Null means that there are no children or only text; RoomAdminRequest uses this both to
// find the request and to recognise a query without content.
const TXMPPNode* FirstElement(const TXMPPNode& node) {
    for (const TXMPPNode& child : node.Children)
        if (!child.IsText()) return &child;
    return nullptr;
}

// A missing value element and an empty one both read as an empty string, so callers cannot tell
// them apart.
std::string FieldValue(const TXMPPNode& field) {
    const TXMPPNode* value = field.Child("value");
    return value ? value->InnerText() : std::string();
}

// The values of a multi-value field, one per value element or per line.
std::vector<std::string> FieldValues(const TXMPPNode& field) {
    std::vector<std::string> out;
    for (const TXMPPNode& value : field.Children) {
        if (value.Name != "value") continue;
        std::string text = value.InnerText();
        std::size_t from = 0;
        // Without a further newline, find gives npos, which min turns into the length of the text:
        // the last line is still taken, and from then passes the end and stops the loop. A text of
        // "a", a newline and " b" has length 4 and is cut into [0,1) and [2,4), giving "a" and
        // "b". Blank lines are dropped, so no returned value is empty.
        while (from <= text.size()) {
            const std::size_t end = std::min(text.find('\n', from), text.size());
            const std::string line = Trim(text.substr(from, end - from));
            if (!line.empty()) out.push_back(line);
            from = end + 1;
        }
    }
    return out;
}

// The configuration form of Room with its current values.
void BuildForm(const TRoomObject& room, TXMPPNode& x) {
    std::string text;
    // Three sources are tried in order, each only when the one before gave no text: the service's
    // own file, the example file, the built-in form. An empty file therefore counts like a missing
    // one.
    if (!room.Data.ServiceNode.FormData.empty())
        text =
            LoadFileToString(ResolvePath(room.Data.ServiceNode.FormData, InstallFolder(), false));
    if (text.empty()) text = LoadFileToString(InstallFolder() + "examples/imformdata.dat");
    if (text.empty()) text = kDefaultForm;
    // At most the first two placeholders are filled. The built-in form has one, so its second
    // round ends at the break.
    for (int i = 0; i < 2; ++i) {
        const std::size_t at = text.find("%s");
        if (at == std::string::npos) break;
        text.replace(at, 2, room.Data.JID);
    }
    TXMPPNode fields;
    // The form text is a run of sibling fields and needs a single root element to parse. If it
    // still does not parse, x keeps the attributes the caller set but gets no fields.
    if (!ParseXMPPTree("<x>" + text + "</x>", fields)) return;
    const TRoomData& d = room.Data;
    const TRoomAttrib& a = d.RoomAttrib;
    for (TXMPPNode& field : fields.Children) {
        if (field.Name != "field") continue;
        const std::string var = field.Attribute("var");
        std::string value;
        // Stays true only for fields whose value comes from the room. Others, such as the lists of
        // admins and owners, go out just as the form text has them, and so does whois when none of
        // its three flags is set.
        bool known = true;
        if (var == "muc#owner_roomname")
            value = d.Name;
        else if (var == "muc#owner_roomdesc")
            value = d.Desc;
        else if (var == "muc#owner_persistentroom")
            value = Flag(a.Persistent);
        else if (var == "muc#owner_moderatedroom")
            value = Flag(a.Moderated);
        else if (var == "muc#owner_membersonly")
            value = Flag(a.MembersOnly);
        else if (var == "muc#owner_passwordprotectedroom")
            value = Flag(a.PasswordProtected);
        else if (var == "muc#owner_roomsecret")
            value = a.Pasword;
        else if (var == "muc#owner_whois" && (a.Anonymous || a.SemiAnonymous || a.NonAnonymous))
            value = a.Anonymous ? "anyone" : a.NonAnonymous ? "moderators" : "admins";
        else
            known = false;
        if (!known) continue;
        // Only direct children are searched, so the value elements nested in the options of a list
        // field stay untouched. The first value is replaced; a field without one gets it appended.
        auto first = std::find_if(field.Children.begin(), field.Children.end(),
                                  [](const TXMPPNode& n) { return n.Name == "value"; });
        TXMPPNode replacement;
        replacement.Name = "value";
        replacement.AddText(value);
        if (first == field.Children.end())
            field.Children.push_back(replacement);
        else
            *first = replacement;
    }
    x.Children = fields.Children;
}

// A submitted form; true when the room changed.
bool ApplyForm(TRoomObject& room, const TXMPPNode& form) {
    TRoomData& d = room.Data;
    TRoomAttrib& a = d.RoomAttrib;
    bool changed = false;
    // The comparison before the assignment is what raises changed. A form that repeats the current
    // settings leaves it false, and RoomAdminRequest then saves nothing.
    const auto set = [&changed](auto& field, auto value) {
        if (field != value) changed = true;
        field = value;
    };
    // Only fields present in the form are applied: a setting that the form leaves out keeps its
    // value, and unknown names are passed over.
    for (const TXMPPNode& field : form.Children) {
        if (field.Name != "field") continue;
        const std::string var = field.Attribute("var");
        const std::string value = FieldValue(field);
        // Worked out for each field but used only by the boolean ones. Both "1" and "true" switch
        // a setting on, with or without blanks around them.
        const bool on = StrToNum(Trim(value)) == 1 || SameText(Trim(value), "true");
        // The whois field sets three flags together, so at most one of them is true afterwards.
        // With "admins" only SemiAnonymous is set, and BuildForm turns that back into "admins"; a
        // value that is none of the three clears them all.
        if (var == "muc#owner_roomname")
            set(d.Name, CutRoomString(value));
        else if (var == "muc#owner_roomdesc")
            set(d.Desc, CutRoomString(value));
        else if (var == "muc#owner_persistentroom")
            set(a.Persistent, on);
        else if (var == "muc#owner_moderatedroom")
            set(a.Moderated, on);
        else if (var == "muc#owner_membersonly")
            set(a.MembersOnly, on);
        else if (var == "muc#owner_passwordprotectedroom")
            set(a.PasswordProtected, on);
        else if (var == "muc#owner_roomsecret")
            set(a.Pasword, CutRoomString(value));
        else if (var == "muc#owner_whois") {
            // "anyone" shows the real JIDs to every occupant.
            set(a.Anonymous, value == "anyone");
            set(a.SemiAnonymous, value == "admins");
            set(a.NonAnonymous, value == "moderators");
        } else if (var == "muc#owner_roomadmins" || var == "muc#owner_roomowners") {
            // The name of the field decides the affiliation for all its JIDs. Fields are applied
            // in the order of the form, so a JID that stands in both lists ends with the
            // affiliation of the later one.
            const TPAff affiliation = var == "muc#owner_roomadmins" ? paAdmin : paOwner;
            for (const std::string& jid : FieldValues(field)) {
                // One entry per bare JID: a listed participant is promoted.
                TParticipant* p = FindParticipant(room, jid);
                // A new entry is marked as not present because the form only names the JID; nobody
                // has entered. The pointer is taken before the move, which empties made but leaves
                // the object where it is. A JID listed twice is found the second time and gets no
                // second entry.
                if (p == nullptr) {
                    auto made = std::make_unique<TParticipant>();
                    made->JID = CutRoomString(jid);
                    made->NotPresent = true;
                    p = made.get();
                    d.Participants.push_back(std::move(made));
                    changed = true;
                }
                set(p->Affiliation, affiliation);
            }
        }
    }
    return changed;
}

// The state of one request. Room and Actor are borrowed, and Actor points into Room's list of
// participants, so both are usable only while the caller holds the lock. Role and Affiliation hold
// the current selection: the value to set, or the list to show.
struct TRequest {
    TRoomObject* Room = nullptr;
    TParticipant* Actor = nullptr;
    TPRole Role = prNone;
    TPAff Affiliation = paNone;

    // Records the selection and checks the right in one step. A none argument leaves the earlier
    // selection alone, so a role check followed by an affiliation check keeps both. The selection
    // is stored even when the answer is no. Actor must not be null here.
    bool SelectAndCheck(TMUCAction action, TPAff affiliation, TPRole role,
                        const TParticipant* target) {
        if (affiliation != paNone) Affiliation = affiliation;
        if (role != prNone) Role = role;
        return MUCActionAllowed(action, *Actor, target);
    }
};

// The check for a role name; false for a name that is none of them.
bool CheckRole(TRequest& r, std::string_view role, const TParticipant* target, bool& allowed) {
    // Taking a role away is judged as a kick, while visitor and participant both come under the
    // right to give voice. An unknown name leaves allowed and the selection as they were.
    if (role == "none")
        allowed = r.SelectAndCheck(mucKick, paNone, prNone, target);
    else if (role == "visitor")
        allowed = r.SelectAndCheck(mucVoice, paNone, prVisitor, target);
    else if (role == "participant")
        allowed = r.SelectAndCheck(mucVoice, paNone, prParticipant, target);
    else if (role == "moderator")
        allowed = r.SelectAndCheck(mucModerator, paNone, prModerator, target);
    else
        return false;
    return true;
}

// The counterpart of CheckRole for affiliations. "none" and "member" need the same right, but
// "none" records nothing: the selection is paNone only because ChangeItem resets it beforehand.
bool CheckAffiliation(TRequest& r, std::string_view affiliation, const TParticipant* target,
                      bool& allowed) {
    if (affiliation == "none")
        allowed = r.SelectAndCheck(mucMember, paNone, prNone, target);
    else if (affiliation == "outcast")
        allowed = r.SelectAndCheck(mucBan, paOutcast, prNone, target);
    else if (affiliation == "member")
        allowed = r.SelectAndCheck(mucMember, paMember, prNone, target);
    else if (affiliation == "admin")
        allowed = r.SelectAndCheck(mucAdmin, paAdmin, prNone, target);
    else if (affiliation == "owner")
        allowed = r.SelectAndCheck(mucOwner, paOwner, prNone, target);
    else
        return false;
    return true;
}

// A role and an affiliation given together widen the list: an entry that matches either one is
// shown, once. The result of the affiliation check then replaces that of the role check.
void ListOccupants(TRequest& r, const TXMPPNode& item, TXMPPNode& query) {
    const std::string role = item.Attribute("role");
    const std::string affiliation = item.Attribute("affiliation");
    bool allowed = false;
    // Without a target MUCActionAllowed refuses mucVoice, so this call matters for the role it
    // selects; when no affiliation is given, the right to these two lists is decided further down.
    if (role == "visitor" || role == "participant")
        allowed = r.SelectAndCheck(mucVoice, paNone, RoleFromName(role), nullptr);
    else if (role == "moderator")
        allowed = r.SelectAndCheck(mucModerator, paNone, prModerator, nullptr);
    if (!affiliation.empty() && affiliation != "none")
        CheckAffiliation(r, affiliation, nullptr, allowed);
    // The lists of visitors and participants are a moderator's.
    if ((role == "visitor" || role == "participant") && affiliation.empty())
        allowed = r.Actor->Role == prModerator;
    // An item with no attributes, or with only "none" in them, selects nothing and ends here with
    // an empty list.
    if (!allowed || (r.Role == prNone && r.Affiliation == paNone)) return;
    // NotPresent is not looked at, so stored entries of people who are not in the room are listed
    // as well.
    for (const auto& p : r.Room->Data.Participants) {
        const bool match = (r.Affiliation != paNone && p->Affiliation == r.Affiliation) ||
                           (r.Role != prNone && p->Role == r.Role);
        if (!match) continue;
        // BuildOccupantItem uses the actor's rights to decide whether the real JID is included.
        // With kMUCWithNick it adds just the item, without a status element.
        TXMPPNode holder;
        BuildOccupantItem(p.get(), r.Actor, *r.Room, kMUCWithNick, TOccupantExtra(), holder);
        for (TXMPPNode& n : holder.Children) query.Children.push_back(std::move(n));
    }
}

// One item of a set; true when it changed the room. Refused becomes true
// when the actor lacks the right. Without Apply only the right is checked.
bool ChangeItem(TRequest& r, const TXMPPNode& item, bool apply, bool& refused) {
    TRoomData& d = r.Room->Data;
    const std::string jid = item.Attribute("jid");
    std::string affiliation = item.Attribute("affiliation");
    const std::string role = item.Attribute("role");
    const std::string nick = item.Attribute("nick");
    // One request object serves all items and both passes. Without this reset the selection of an
    // earlier item would carry over, because SelectAndCheck skips none values.
    r.Role = prNone;
    r.Affiliation = paNone;
    TParticipant* target = jid.empty() ? nullptr : FindParticipant(*r.Room, jid);
    // Used as a lookup, with the result ignored: when the nick belongs to another entry than the
    // one found by JID, target moves to that entry, so the nick wins. An unknown nick leaves
    // target alone. The empty JID argument limits the search to nicks.
    if (!nick.empty()) NickInUse(*r.Room, nick, "", target);
    // A JID that names nobody yet is checked as a new stored entry, and
    // added only when the change is allowed.
    TParticipant fresh;
    const bool isNew = target == nullptr;
    if (isNew) {
        // Neither the JID nor the nick leads to an entry, so there is nothing to act on. This is
        // not a refusal.
        if (jid.empty()) return false;
        fresh.JID = CutRoomString(jid);
        fresh.NotPresent = true;
        target = &fresh;
    }
    bool allowed = false;
    bool checked = false;
    bool kick = false;
    if (!role.empty()) {
        if (!CheckRole(r, role, target, allowed)) return false;
        checked = true;
        // Returning at once also keeps the affiliation check below from overwriting this refusal
        // with its own result.
        if (!allowed) {
            refused = true;
            return false;
        }
        // Role "none" alone is a kick; together with an affiliation it is an ordinary change. Take
        // a moderator with affiliation admin who kicks a participant who is a member: mucKick
        // passes since prParticipant is below prModerator, affiliation becomes "none", and
        // mucMember passes since paMember is below paAdmin. A moderator without an affiliation
        // fails that second check, and the item is refused.
        if (r.Role == prNone && affiliation.empty()) {
            kick = true;
            // Kicking a member also takes the membership, which needs
            // that right too; an occupant without one any moderator may
            // kick.
            if (target->Affiliation != paNone) affiliation = "none";
        }
    }
    if (!affiliation.empty()) {
        // An unknown affiliation drops the whole item, its role included, without counting as
        // refused.
        if (!CheckAffiliation(r, affiliation, target, allowed)) return false;
        checked = true;
    }
    if (checked && !allowed) refused = true;
    // The checking pass ends here, and up to this point no entry of the room has been altered. An
    // item with neither role nor affiliation ends here too.
    if (!checked || !allowed || !apply) return false;
    if (!role.empty()) target->Role = r.Role;
    // The item's own attribute is asked because the local copy may have been filled in for a kick.
    // In a kick the selection is paNone, whether or not the target had an affiliation.
    if (!item.Attribute("affiliation").empty() || kick) target->Affiliation = r.Affiliation;
    if (isNew) {
        // The copy is made after role and affiliation are set, so that it carries them. target
        // must then point to the stored entry, as fresh ends with this call.
        auto made = std::make_unique<TParticipant>(fresh);
        target = made.get();
        d.Participants.push_back(std::move(made));
    }
    // This code makes BuildOccupantItem put the reason beside the item and send no status. The
    // code for a kick puts the actor and the reason inside the item instead.
    int code = kMUCAppendExtra;
    TRoomPresence mode = rpAvailable;
    if (kick) {
        code = kMUCKicked;
        mode = rpUnavailable;
    } else if (r.Affiliation == paOutcast) {
        code = kMUCBanned;
        mode = rpUnavailable;
        // Set before the broadcast, so that the presence already shows the role as none.
        target->Role = prNone;
    }
    TOccupantExtra extra;
    extra.ActorNick = r.Actor->Nick;
    if (const TXMPPNode* reason = item.Child("reason")) extra.Nodes.push_back(*reason);
    // The broadcast reaches only entries that are present. It has to run before a kicked entry is
    // erased or a banned one is marked absent, or the person concerned would not be told.
    if (!target->NotPresent) BroadcastRoomPresence(*r.Room, target, mode, code, extra);
    if (kick) {
        auto& list = d.Participants;
        // Erasing destroys the entry that target points to; target must not be used after this.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [target](const auto& p) { return p.get() == target; }),
                   list.end());
    } else if (r.Affiliation == paOutcast) {
        // A banned entry stays in the list, since Join recognises the person by it and stops at
        // the outcast affiliation.
        target->NotPresent = true;
    }
    return true;
}

void Destroy(TRequest& r, const TXMPPNode& query) {
    for (const auto& p : r.Room->Data.Participants) {
        p->Role = prNone;
        p->Affiliation = paNone;
    }
    TOccupantExtra extra;
    for (const TXMPPNode& n : query.Children)
        if (!n.IsText()) extra.Nodes.push_back(n);
    // With a null subject each present occupant gets an unavailable presence from its own room
    // nick, with role and affiliation none. The elements of the request, such as destroy and what
    // it contains, are repeated beside the item. This must precede DestroyRoom, as the broadcast
    // reads the participants.
    BroadcastRoomPresence(*r.Room, nullptr, rpUnavailable, kMUCAppendExtra, extra);
    DestroyRoom(r.Room);
    // The caller's Actor pointed into the same room, so neither pointer may be followed after
    // this.
    r.Room = nullptr;
}

}  // namespace

// Returns false only when the stanza does not parse, and then adds nothing to the reply. In all
// other cases it appends one answer, a result or an error. An unknown room or a sender without an
// entry there gives a result with an empty query.
bool RoomAdminRequest(TIMConnection& c) {
    const std::string sender = GetStanzaSender(c);
    TXMPPNode iq;
    if (!ParseXMPPTree(c.ElementText, iq)) return false;
    const TXMPPNode* request = FirstElement(iq);
    TXMPPNode answer;
    answer.Name = "iq";
    if (!c.StanzaID.empty()) answer.SetAttribute("id", c.StanzaID);
    answer.SetAttribute("from", c.StanzaTo);
    answer.SetAttribute("to", sender);
    answer.SetAttribute("type", "result");
    TXMPPNode query;
    query.Name = "query";
    if (request != nullptr) query.SetAttribute("xmlns", request->Attribute("xmlns"));
    bool refused = false;
    {
        // Held from the lookup to the save, because Room and Actor are plain pointers into shared
        // data that another session could change or destroy.
        TGlobalLockGuard standardLock(tlStandard);
        TRequest r;
        r.Room = FindRoom(c.StanzaTo);
        // Found by bare JID, so the actor may be a stored entry that is not in the room. Rights
        // that rest on affiliation alone hold for it as well.
        r.Actor = r.Room && !sender.empty() ? FindParticipant(*r.Room, sender) : nullptr;
        if (r.Room != nullptr && r.Actor != nullptr && request != nullptr) {
            const TXMPPNode* item = request->Child("item");
            const TXMPPNode* destroy = request->Child("destroy");
            bool changed = false;
            if (c.StanzaType == "set" && item != nullptr) {
                // The rights first: a set with one refused item changes
                // nothing and is answered not-allowed.
                for (const TXMPPNode& each : request->Children)
                    if (each.Name == "item" && !refused) ChangeItem(r, each, false, refused);
            }
            if (refused) {
                // Nothing more to do.
            } else if (c.StanzaType == "get" && item == nullptr &&
                       FirstElement(*request) == nullptr) {
                // A get without any child element asks for the form; a sender who is not an owner
                // gets the query back empty.
                if (MUCActionAllowed(mucOwner, *r.Actor, nullptr)) {
                    TXMPPNode& x = query.AddChild("x");
                    x.SetAttribute("xmlns", "jabber:x:data");
                    x.SetAttribute("type", "form");
                    BuildForm(*r.Room, x);
                }
            } else if (c.StanzaType == "get" && item != nullptr) {
                ListOccupants(r, *item, query);
            } else if (c.StanzaType == "set" && item != nullptr) {
                // The rights are checked again item by item, since an earlier item of the same set
                // may have altered the entry that a later one names.
                for (const TXMPPNode& each : request->Children)
                    if (each.Name == "item" && ChangeItem(r, each, true, refused)) changed = true;
            } else if (c.StanzaType == "set" && destroy != nullptr) {
                if (MUCActionAllowed(mucDestroy, *r.Actor, nullptr)) {
                    Destroy(r, *request);
                    changed = true;
                } else {
                    refused = true;
                }
            } else if (c.StanzaType == "set") {
                const TXMPPNode* form = request->Child("x");
                // A cancelled form changes nothing.
                if (form != nullptr && form->Attribute("type") != "cancel" &&
                    MUCActionAllowed(mucOwner, *r.Actor, nullptr))
                    changed = ApplyForm(*r.Room, *form);
            }
            // One save covers all items of a set, and it runs before the lock is released.
            if (changed) SaveRooms(true);
        }
    }
    // Both kinds of reply are put together from local copies and the connection, so the lock is no
    // longer needed here. The error returns the content of the request to the sender.
    if (refused) {
        AppendStanzaError(c.Reply, "iq", c.StanzaID, c.StanzaTo, sender, "not-allowed",
                          iq.InnerXML());
        return true;
    }
    answer.Children.push_back(std::move(query));
    c.Reply += answer.XML();
    return true;
}

}  // namespace corvane
