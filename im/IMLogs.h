// The IM service's plain-text records: the daily presence log
// (logs/im-presence/yyyymmdd.log, "[hh:nn] <who> (show) status"), the
// daily message log (logs/im/yyyymmdd.log) and, for each local user, one
// history file per conversation partner and month
// (~im/history/<partner's bare JID>/yyyymm.log) that the message archive
// reads back. A message line reads
//
//     [2024-01-31 08:05:09] <from> <to> [subject] body
//
// ended by CR LF; the subject part only when there is one, and every line
// break of the body followed by a blank, so that a line starting with a
// blank continues the entry before it. Line breaks of any kind (CR, LF, CR
// LF) in a body become such continuations; in the subject, the JIDs and
// the presence status they become blanks, so no text can forge an entry.
//
// A partner's folder name is its bare JID in lower case; a JID that could
// leave the history folder ('/', '\', "..", control characters) gets no
// history. Every append runs under tlFile.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/SysDateTime.h"

namespace corvane {

struct TIMConnection;
struct TXMPPNode;
struct TPresence;

// A message body as the logs render it: an HTML body as plain text, any
// other as its characters, line breaks as LF + blank.
std::string FormatLogBody(const TXMPPNode& body);

// One message line (with its CR LF) at Now.
std::string IMMessageLine(TDateTime now, std::string_view from, std::string_view to,
                          std::string_view subject, std::string_view body);
// One presence line (with its LF) at Now for Who.
std::string IMPresenceLine(TDateTime now, std::string_view who, const TPresence& presence);

// The folder of the histories of the account whose IM folder is IMFolder
// with Peer (its bare JID), with a trailing '/'; '' when Peer is no safe
// folder name.
std::string IMHistoryFolder(std::string_view imFolder, std::string_view peer);

// Appends Text to the file at Path under tlFile (missing folders are
// created); false when it could not be written.
bool AppendIMLog(std::string_view text, std::string_view path);

// The connection's current message in the message log and in both
// parties' histories, as the settings say; true when anything was written.
bool LogIMMessage(const TIMConnection& connection);
// The connection's session presence in the presence log; true when the
// line was written.
bool LogIMPresence(const TIMConnection& connection);

}  // namespace corvane
