/*
 * Keeps the conference rooms in one process-wide list and mirrors the persistent ones to
 * rooms.xml. CreateRoom and DestroyRoom change the list and write the whole file at once, while a
 * change made directly in a room's Data reaches the file only with the next SaveRooms. LoadRooms
 * goes the other way: it parses the file, builds the rooms in a private list and then moves them
 * into the shared one. Service entries are looked up again both on creation and on loading, so a
 * loaded room follows the current services configuration where an entry still serves it.
 */
#include "im/IMRooms.h"

#include <optional>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/ServerPaths.h"
#include "im/IMSessions.h"
#include "im/IMStanzaSeams.h"
#include "platform/os/InterProcessLock.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/LocalAddresses.h"

namespace corvane {

// Counts bytes, not characters: a name of 400 bytes comes back as its first 255.
std::string CutRoomString(std::string text) {
    if (text.size() > kRoomShortString) text.resize(kRoomShortString);
    return text;
}

namespace {

// Values are attributes of the element; an empty string is left out,
// Booleans and numbers are always written.
void PutString(TXMLObject& node, std::string_view name, std::string_view value) {
    node.AddAttribute(name, value, xetXML);
}
void PutBool(TXMLObject& node, std::string_view name, bool value) {
    node.AddAttribute(name, value ? "1" : "0", xetNone);
}
void PutNumber(TXMLObject& node, std::string_view name, std::int32_t value) {
    node.AddAttribute(name, std::to_string(value), xetNone);
}

std::string GetString(const TXMLObject& node, std::string_view name) {
    return node.GetAttribute(name, xetXML);
}
// For fields with a length limit; the subject is read with GetString instead, as it may have any
// length.
std::string GetShortString(const TXMLObject& node, std::string_view name) {
    return CutRoomString(GetString(node, name));
}
// Any number but zero counts as true, so a stored "5" reads like "1".
bool GetBool(const TXMLObject& node, std::string_view name) {
    return StrToNum(node.GetAttribute(name, xetNone)) != 0;
}
// The low eight bits of the stored number; an ordinal outside the
// enumeration reads as its first member.
std::uint8_t GetOrdinal(const TXMLObject& node, std::string_view name, std::uint8_t last) {
    // 258 is 0x102, so its low byte 2 is kept; 9 as a role lies above prModerator (3) and becomes
    // prNone.
    const auto value = static_cast<std::uint8_t>(StrToNum(node.GetAttribute(name, xetNone)) & 0xFF);
    return value > last ? 0 : value;
}

// The node before the '@' of a bare JID ('' without one).
std::string NodeOf(std::string_view bare) {
    const std::size_t at = bare.find('@');
    return at == std::string_view::npos ? std::string() : std::string(bare.substr(0, at));
}

// The conference service entry that hosts Node at Domain.
bool ConferenceEntry(const std::string& domain, const std::string& node, TServiceNode& entry) {
    if (!FindServiceNode(domain, "conference", node, entry)) return false;
    return entry.Node.empty() || SameText(entry.Node, node);
}

}  // namespace

// ---------------------------------------------------------------
// XML conversion

std::unique_ptr<TXMLObject> TParticipant::ToXML() const {
    auto node = std::make_unique<TXMLObject>("Participant");
    PutString(*node, "JID", JID);
    PutString(*node, "Nick", Nick);
    PutString(*node, "Status", Status);
    PutBool(*node, "NotPresent", NotPresent);
    PutNumber(*node, "Role", Role);
    PutNumber(*node, "Affiliation", Affiliation);
    return node;
}

bool TParticipant::FromXML(const TXMLObject& node) {
    if (node.Name != "Participant") return false;
    JID = GetShortString(node, "JID");
    Nick = GetShortString(node, "Nick");
    Status = GetShortString(node, "Status");
    // Nobody is in a room that was just read.
    NotPresent = true;
    Role = static_cast<TPRole>(GetOrdinal(node, "Role", prModerator));
    Affiliation = static_cast<TPAff>(GetOrdinal(node, "Affiliation", paOwner));
    return true;
}

std::unique_ptr<TXMLObject> TRoomObject::ToXML() const {
    const TRoomData& d = Data;
    // A null result is how a temporary room stays out of the file; TRooms::ToXML passes it on and
    // no element appears for it.
    if (!d.RoomAttrib.Persistent) return nullptr;
    auto node = std::make_unique<TXMLObject>("RoomObject");
    PutString(*node, "JID", d.JID);
    PutString(*node, "Name", d.Name);
    PutString(*node, "Desc", d.Desc);
    // Only the entry's domain and type are stored. FromXML looks up the rest, so changed service
    // settings take effect at the next load.
    PutString(*node, "ServiceNodeName", d.ServiceNode.JID);
    PutString(*node, "ServiceNodeFType", d.ServiceNode.Type);
    PutString(*node, "History", d.History);
    PutBool(*node, "SendJoin", d.SendJoin);
    PutString(*node, "Subject", d.Subject);
    // Added even for a room without participants, which then shows an empty Participants element.
    TXMLObject* participants = node->AddChild("Participants");
    for (const auto& p : d.Participants) participants->AddChildObject(p->ToXML());
    TXMLObject* attrib = node->AddChild("RoomAttrib");
    const TRoomAttrib& a = d.RoomAttrib;
    PutBool(*attrib, "Persistent", a.Persistent);
    PutBool(*attrib, "PasswordProtected", a.PasswordProtected);
    PutString(*attrib, "Pasword", a.Pasword);
    PutBool(*attrib, "Moderated", a.Moderated);
    PutBool(*attrib, "MembersOnly", a.MembersOnly);
    PutBool(*attrib, "Anonymous", a.Anonymous);
    PutBool(*attrib, "SemiAnonymous", a.SemiAnonymous);
    PutBool(*attrib, "NonAnonymous", a.NonAnonymous);
    return node;
}

// A false result can leave Data partly filled, so the object is to be dropped then, as
// TRooms::FromXML does.
bool TRoomObject::FromXML(const TXMLObject& node) {
    if (node.Name != "RoomObject") return false;
    TRoomData& d = Data;
    d.JID = GetShortString(node, "JID");
    // Also refuses a JID without '@', since NodeOf then gives '' and an empty node is not safe.
    // The lookup of the domain further down relies on that '@' being there.
    if (!IsSafeRoomNode(NodeOf(d.JID))) return false;
    d.Name = GetShortString(node, "Name");
    d.Desc = GetShortString(node, "Desc");
    d.Participants.clear();
    if (const TXMLObject* list = node.FindChild("Participants")) {
        for (const auto& child : list->Children) {
            auto p = std::make_unique<TParticipant>();
            // Children that are no Participant elements are dropped without failing the room.
            if (p->FromXML(*child)) d.Participants.push_back(std::move(p));
        }
    }
    // The copy of the service entry: the conference entry that serves the
    // room now, else just the stored domain and type.
    TServiceNode stored;
    stored.JID = GetShortString(node, "ServiceNodeName");
    stored.Type = GetShortString(node, "ServiceNodeFType");
    // The stored domain goes before the one in the JID. Only a file without ServiceNodeName falls
    // back to the part after '@'.
    const std::string domain =
        stored.JID.empty() ? LowerCase(d.JID.substr(d.JID.find('@') + 1)) : stored.JID;
    TServiceNode entry;
    d.ServiceNode = ConferenceEntry(domain, NodeOf(d.JID), entry) ? entry : stored;
    // Without this element the attributes keep their defaults, so the room is not persistent and
    // the next save leaves it out.
    if (const TXMLObject* attrib = node.FindChild("RoomAttrib")) {
        TRoomAttrib& a = d.RoomAttrib;
        a.Persistent = GetBool(*attrib, "Persistent");
        a.PasswordProtected = GetBool(*attrib, "PasswordProtected");
        a.Pasword = GetShortString(*attrib, "Pasword");
        a.Moderated = GetBool(*attrib, "Moderated");
        a.MembersOnly = GetBool(*attrib, "MembersOnly");
        a.Anonymous = GetBool(*attrib, "Anonymous");
        a.SemiAnonymous = GetBool(*attrib, "SemiAnonymous");
        a.NonAnonymous = GetBool(*attrib, "NonAnonymous");
    }
    // The log path and join flag come from the file; the history rules of the service entry are
    // applied only in CreateRoom.
    d.History = GetShortString(node, "History");
    d.SendJoin = GetBool(node, "SendJoin");
    d.Subject = GetString(node, "Subject");
    d.X.clear();
    return true;
}

// Ownership passes to the caller: the room is moved out before its slot is erased, as erasing a
// filled slot would free it.
std::unique_ptr<TRoomObject> TRooms::Remove(const TRoomObject* room) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->get() != room) continue;
        std::unique_ptr<TRoomObject> out = std::move(*it);
        items_.erase(it);
        return out;
    }
    return nullptr;
}

std::unique_ptr<TXMLObject> TRooms::ToXML() const {
    auto node = std::make_unique<TXMLObject>("Rooms");
    for (const auto& room : items_) node->AddChildObject(room->ToXML());
    return node;
}

bool TRooms::FromXML(const TXMLObject& node) {
    if (node.Name != "Rooms") return false;
    for (const auto& child : node.Children) {
        auto room = std::make_unique<TRoomObject>();
        // A room that cannot be read is skipped and the others are still taken, so true does not
        // mean that every element became a room. Duplicates are not looked for.
        if (room->FromXML(*child)) items_.push_back(std::move(room));
    }
    return true;
}

bool TRooms::SaveToFile(const std::string& fileName) const {
    // The document holds the Rooms element, so that the rooms are indented
    // one level below it.
    TXMLObject document;
    document.AddChildObject(ToXML());
    // The text is complete before the file lock is requested, so the lock is held only for the
    // replacement. It lasts until the function returns.
    const std::string text = document.GetXML(true, false);
    std::optional<TInterProcessLock> lock;
    if (!LockFileForWriting(fileName, lock)) return false;
    return ReplaceSecretFileAtomic(fileName, text);
}

bool TRooms::LoadFromFile(const std::string& fileName) {
    TXMLObject tree;
    if (!tree.LoadFromFile(fileName, false)) return false;
    const TXMLObject* rooms = tree.FindChild("Rooms");
    return rooms != nullptr && FromXML(*rooms);
}

// ---------------------------------------------------------------
// The registry

TRooms& Rooms() {
    // Allocated once and never deleted, so the list stays usable for code that still runs while
    // static objects are destroyed at exit.
    static TRooms* const rooms = new TRooms;
    return *rooms;
}

std::string RoomsFile() {
    return ConfigFolder() + "rooms.xml";
}

bool IsSafeRoomNode(std::string_view node) {
    if (node.empty() || node.size() > kRoomShortString) return false;
    // Refused anywhere in the name, so "a..b" fails as well as "..".
    if (node.find("..") != std::string_view::npos) return false;
    for (const char ch : node) {
        // With a signed char, the bytes of UTF-8 letters would be negative and fail the test for
        // control characters. As unsigned values of 0x80 and above they pass.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

TRoomObject* FindRoom(std::string_view roomJID) {
    const std::string wanted = LowerCase(BareJID(roomJID));
    // The lock ends with this call, but the pointer is only good while nobody destroys the room. A
    // caller that goes on using it holds tlStandard around both; the lock is re-entrant.
    TGlobalLockGuard standardLock(tlStandard);
    for (const auto& room : Rooms().All())
        if (LowerCase(room->Data.JID) == wanted) return room.get();
    return nullptr;
}

TRoomObject* CreateRoom(std::string_view roomJID, std::string_view name) {
    const std::string bare = BareJID(roomJID);
    std::string node, domain;
    SplitAddress(bare, node, domain, true);
    // A JID too long to keep whole would become another room's.
    if (bare.find('@') == std::string::npos || bare.size() > kRoomShortString ||
        !IsSafeRoomNode(node))
        return nullptr;
    TServiceNode entry;
    // The entry is checked before anything is allocated, so a refused JID leaves list and file
    // untouched.
    if (!ConferenceEntry(domain, node, entry)) return nullptr;
    auto room = std::make_unique<TRoomObject>();
    TRoomData& d = room->Data;
    d.JID = bare;
    d.Name = name.empty() ? d.JID : CutRoomString(std::string(name));
    d.ServiceNode = entry;
    // There is no break, so the last matching rule wins. With "*" first and "Club" second, room
    // club gets the path and flag of the second rule.
    for (const THistoryItem& h : entry.History) {
        if (h.Room != "*" && !SameText(h.Room, node)) continue;
        d.History = h.Path;
        d.SendJoin = h.Flag;
    }
    d.RoomAttrib.Persistent = entry.Type == "public";
    // Taken before the move, which leaves the unique_ptr empty.
    TRoomObject* made = room.get();
    Rooms().Add(std::move(room));
    // The result is not passed on: the room exists in memory even if the write fails.
    SaveRooms(true);
    return made;
}

void DestroyRoom(TRoomObject* room) {
    // Lets a caller pass the result of FindRoom directly.
    if (room == nullptr) return;
    std::unique_ptr<TRoomObject> gone = Rooms().Remove(room);
    // From here on, pointers to the room and its participants are dead.
    gone.reset();
    SaveRooms(true);
}

bool SaveRooms(bool callerHoldsLock) {
    std::optional<TGlobalLockGuard> standardLock;
    // Taken only when the caller has not done so; held until the file is written, so the list
    // cannot change under the writer.
    if (!callerHoldsLock) standardLock.emplace(tlStandard);
    try {
        return Rooms().SaveToFile(RoomsFile());
    } catch (...) {
        // An exception from building or writing the text becomes a plain false, so callers need no
        // handler of their own.
        return false;
    }
}

bool LoadRooms() {
    // The file is read under the file lock and its rooms made after it is
    // released: the service lookups take tlStandard, which never comes
    // after tlFile.
    TXMLObject tree;
    try {
        TGlobalLockGuard fileLock(tlFile);
        if (!tree.LoadFromFile(RoomsFile(), false)) return false;
    } catch (...) {
        return false;
    }
    const TXMLObject* list = tree.FindChild("Rooms");
    // Nobody else can see this list yet, so filling it needs no lock. If the Rooms element is
    // missing, the shared list stays as it was.
    TRooms loaded;
    if (list == nullptr || !loaded.FromXML(*list)) return false;
    // Taking item 0 each time keeps the order of the file. The rooms are appended without a check
    // for duplicates, so a second call would add them again.
    TGlobalLockGuard standardLock(tlStandard);
    while (loaded.Count() > 0) Rooms().Add(loaded.Remove(loaded.GetItem(0)));
    return true;
}

}  // namespace corvane
