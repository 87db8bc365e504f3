// The conference rooms of the XMPP server: one process-wide list of room
// objects, each with its bare JID, names, subject, participants (present
// occupants and stored members, admins, owners and outcasts), a copy of
// the entry of the conference service that hosts it and its attributes;
// and rooms.xml in the configuration folder, where the persistent rooms
// survive a restart.
//
// rooms.xml: one root element Rooms, one RoomObject element per
// persistent room, every value an attribute (empty strings left out,
// Booleans "1"/"0", roles and affiliations as decimal ordinals):
//
//   <Rooms>
//      <RoomObject JID Name Desc ServiceNodeName ServiceNodeFType History
//                  SendJoin Subject>
//         <Participants>
//            <Participant JID Nick Status NotPresent Role Affiliation/>
//         </Participants>
//         <RoomAttrib Persistent PasswordProtected Pasword Moderated
//                     MembersOnly Anonymous SemiAnonymous NonAnonymous/>
//      </RoomObject>
//   </Rooms>
//
// The file holds the room passwords: it is written mode 0600, replaced
// whole under the file's writer lock, and its content is never logged.
//
// Every read or change of the list, a room or a participant happens
// under the global lock tlStandard (re-entrant).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/IMServices.h"
#include "net/xml/XMLUnit.h"

namespace corvane {

// An occupant's role.
enum TPRole : std::uint8_t { prNone, prVisitor, prParticipant, prModerator };
// A long-lived affiliation.
enum TPAff : std::uint8_t { paNone, paOutcast, paMember, paAdmin, paOwner };
// The actions the room permission rule decides on.
enum TMUCAction : std::uint8_t {
    mucSubject,
    mucKick,
    mucVoice,
    mucBan,
    mucMember,
    mucModerator,
    mucOwner,
    mucAdmin,
    mucDestroy,
    mucInvite
};
// What a room presence broadcast sends.
enum TRoomPresence : std::uint8_t { rpAvailable, rpUnavailable, rpAll };

// The longest JID, name, nick, status and password a room keeps.
inline constexpr std::size_t kRoomShortString = 255;
// Text cut to kRoomShortString bytes.
std::string CutRoomString(std::string text);

struct TRoomAttrib {
    bool Persistent = false;
    bool PasswordProtected = false;
    std::string Pasword;  // the room password (so spelled in rooms.xml)
    bool Moderated = false;
    bool MembersOnly = false;
    bool Anonymous = false;  // everyone sees the occupants' real JIDs
    bool SemiAnonymous = false;
    bool NonAnonymous = false;
};

class TParticipant {
  public:
    std::string JID;     // the full JID of an occupant, the last known JID of a stored entry
    std::string Nick;    // '' for a stored member who never joined
    std::string Status;  // the inner XML of the last join presence
    bool NotPresent = false;
    TPRole Role = prNone;
    TPAff Affiliation = paNone;

    std::unique_ptr<TXMLObject> ToXML() const;
    // False when Node is no Participant element.
    bool FromXML(const TXMLObject& node);
};

struct TRoomData {
    std::string JID;  // bare: node@service domain, letter case as created
    std::string Name;
    std::string Desc;
    std::vector<std::unique_ptr<TParticipant>> Participants;  // in joining order
    TServiceNode ServiceNode;  // the hosting conference service's entry
    TRoomAttrib RoomAttrib;
    std::string History;  // the room log's path template ('' = no log)
    bool SendJoin = false;
    std::string Subject;
    std::string X;  // the last join's MUC element, in memory only
};

class TRoomObject {
  public:
    TRoomData Data;

    // Null for a room that is not persistent.
    std::unique_ptr<TXMLObject> ToXML() const;
    // False when Node is no RoomObject element or names no room JID that
    // is safe to keep (see IsSafeRoomNode).
    bool FromXML(const TXMLObject& node);
};

class TRooms {
  public:
    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    TRoomObject* GetItem(std::int32_t index) const { return items_[index].get(); }
    const std::vector<std::unique_ptr<TRoomObject>>& All() const { return items_; }
    void Add(std::unique_ptr<TRoomObject> room) { items_.push_back(std::move(room)); }
    // Takes Room out of the list; null when it is not in it.
    std::unique_ptr<TRoomObject> Remove(const TRoomObject* room);
    void Clear() { items_.clear(); }

    // The Rooms element with the persistent rooms.
    std::unique_ptr<TXMLObject> ToXML() const;
    // Appends the rooms of a Rooms element; false for another element.
    bool FromXML(const TXMLObject& node);
    // Writes the persistent rooms to FileName, mode 0600, replacing it
    // whole under its writer lock.
    bool SaveToFile(const std::string& fileName) const;
    // Appends the rooms of FileName; false when it cannot be read or holds
    // no Rooms element.
    bool LoadFromFile(const std::string& fileName);

  private:
    std::vector<std::unique_ptr<TRoomObject>> items_;
};

// The process's room list.
TRooms& Rooms();
// The configuration folder's rooms.xml.
std::string RoomsFile();

// Whether Node may name a room: not empty, at most 255 bytes, no '/',
// '\', NUL or control character and no "..". Room names become parts of
// the room log paths, so a room with any other node is never made.
bool IsSafeRoomNode(std::string_view node);

// The first room whose JID equals the bare form of RoomJID ignoring
// letter case; null when none. Takes tlStandard.
TRoomObject* FindRoom(std::string_view roomJID);
// A new room for the bare form of RoomJID hosted by its domain's
// conference service entry, added to the list and saved; null when no
// conference entry serves it (or the entry names another node), the node
// is not safe or the bare JID is longer than 255 bytes. The caller holds tlStandard; no duplicate
// check.
TRoomObject* CreateRoom(std::string_view roomJID, std::string_view name);
// Takes Room out of the list, frees it and saves. The caller holds
// tlStandard.
void DestroyRoom(TRoomObject* room);
// Writes the list to rooms.xml; false when the write failed.
bool SaveRooms(bool callerHoldsLock);
// Appends the rooms of rooms.xml to the list (once, at start); false when
// the file is missing, unreadable or holds no Rooms element.
bool LoadRooms();

}  // namespace corvane
