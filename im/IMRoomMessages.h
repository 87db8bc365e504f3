// The message side of the conference rooms: messages to the whole room
// (groupchat) or to one occupant through it, the room subject, the
// room's own system messages, mediated invitations and the room log.
//
// The room log: one line per public message, appended to the file that
// the room's history template names for the current time:
//
//   [hh:nn] <nick> text
//   [hh:nn] %% text          (the room's own messages)
//    continuation lines of a multi-line text start with a blank
//
// A relative template is resolved against the installation's "logs/"
// folder; the room name that fills "{name}" is always a safe single path
// part (see IsSafeRoomNode).
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/SysDateTime.h"

namespace corvane {

struct TIMConnection;
class TRoomObject;

// A message to a room JID (with or without a nick); false when there is
// no such room or the sender may not speak there. System: the room itself
// speaks (no sender entry needed). Refusal := the error a refused message
// is answered with: "item-not-found" without the room, "forbidden" when the
// room refused the sender.
bool RoomMessage(TIMConnection& connection, bool system, std::string& refusal);
bool RoomMessage(TIMConnection& connection, bool system);
// Sends the room's subject to the occupant(s) with Nick.
bool SendRoomSubject(TRoomObject& room, std::string_view nick);
// Sends Text to all present occupants as the room.
bool SendRoomSystemMessage(TRoomObject& room, std::string_view text);

// The log file of RoomJID for the time When: a double-quoted date format
// in Template becomes When so formatted; "{name}" the room's node and
// "{service}" its domain (both ignoring case). '' when the room's node is
// no safe path part.
std::string ExpandRoomLogPath(std::string_view templ, std::string_view roomJID, TDateTime when);
// A message body (inner XML) as log text: markup reduced to text,
// entities decoded, continuation lines indented by one blank.
std::string FormatLogBody(std::string_view body);
// The log line (without its line feed) of Nick ('' for the room) saying
// Body at When.
std::string RoomLogLine(std::string_view nick, std::string_view body, TDateTime when);

}  // namespace corvane
