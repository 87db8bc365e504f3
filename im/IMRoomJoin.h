// The occupant side of the conference rooms: entering a room, changing
// nick or status, leaving it; the rules that give roles and affiliations,
// decide who sees real JIDs and who may do what; and the occupant
// presences the room sends to every occupant (muc#user).
//
// Everything here that reads or changes a room runs under tlStandard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "im/IMRooms.h"
#include "im/XMPPTree.h"

namespace corvane {

struct TIMConnection;

inline constexpr std::string_view kMUCUserNS = "http://jabber.org/protocol/muc#user";
inline constexpr std::string_view kMUCAdminNS = "http://jabber.org/protocol/muc#admin";
inline constexpr std::string_view kMUCOwnerNS = "http://jabber.org/protocol/muc#owner";

// Status codes of the occupant presences. kMUCSelfPresence marks the
// receiver's own presence; the codes from 1000 on only steer the builder.
enum : int {
    kMUCSelfPresence = 110,
    kMUCRoomCreated = 201,
    kMUCBanned = 301,
    kMUCNickChanged = 303,
    kMUCKicked = 307,
    kMUCReplaceAll = 1000,   // the x element holds only Extra's nodes
    kMUCAppendExtra = 1001,  // Extra's nodes follow the item
    kMUCWithNick = 1002,     // the item carries the subject's nick
};

// What an occupant presence carries besides the item: the new nick of a
// nick change, the moderator's nick of a kick, and elements (a reason,
// a destroy element) that follow or fill the item.
struct TOccupantExtra {
    std::string Nick;
    std::string ActorNick;
    std::vector<TXMPPNode> Nodes;
};

std::string RoleName(TPRole role);
std::string AffiliationName(TPAff affiliation);
// "none" for a name that is no role or affiliation.
TPRole RoleFromName(std::string_view name);
TPAff AffiliationFromName(std::string_view name);

TPAff DefaultAffiliation(const TRoomObject& room);
TPRole DefaultRole(const TRoomObject& room, TPAff affiliation);
bool CanSendToRoom(const TRoomObject& room, const TParticipant& sender, std::string_view toNick);
bool CanSeeRealJID(const TRoomObject& room, const TParticipant& viewer);
bool MUCActionAllowed(TMUCAction action, const TParticipant& actor, const TParticipant* target);

// The first participant whose bare JID equals the bare form of JID,
// ignoring case.
TParticipant* FindParticipant(const TRoomObject& room, std::string_view jid);
// True for an empty nick, or when a participant other than Other bears
// Nick (ignoring case) or the bare JID of JID; that one becomes Other.
bool NickInUse(const TRoomObject& room, std::string_view nick, std::string_view jid,
               TParticipant*& other);

// The resource of a room JID: the text after its first '/' up to the next
// '/' or the end, trimmed.
std::string RoomJIDNick(std::string_view roomJID);

// Fills X (a muc#user x element) with the item for Subject as Viewer sees
// it and the status of Code.
void BuildOccupantItem(const TParticipant* subject, const TParticipant* viewer,
                       const TRoomObject& room, int code, const TOccupantExtra& extra,
                       TXMPPNode& x);
// Sends Subject's presence to every present occupant (rpAvailable,
// rpUnavailable), or every other occupant's presence to Subject (rpAll).
// Without a subject every occupant hears of itself (a destroyed room).
void BroadcastRoomPresence(const TRoomObject& room, const TParticipant* subject, TRoomPresence mode,
                           int code, const TOccupantExtra& extra);
// Delivers a stanza of the room to Receiver: its local sessions, the
// server of a reachable remote domain, or nowhere.
void DeliverRoomStanza(std::string_view receiver, std::string text);

// A join, nick change or status update (Available) or a leave of the
// connection's sender. Room null: the room of RoomJID.
void RoomPresence(TIMConnection& connection, bool available, std::string_view roomJID,
                  TRoomObject* room);

}  // namespace corvane
