// Reading a day's log back for the administration interface: the day's
// file (or its numbered parts), a binary search to the first entry at or
// after a start time, entries of several physical lines, a filter by
// source, thread identifier or one whole session, an end time and a cap
// of 240,000 lines.
//
// An entry's first line begins with a character other than blank, CR or
// LF; every following empty line or line beginning with one of those
// belongs to it. The first word of a first line is the source, the second
// "[" ID "]", then the time stamp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DataModel.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// The most lines one call returns.
constexpr std::int32_t kMaxLogReaderLines = 240000;

// The time stamp word of an entry's first line for Kind: for ltIMArchive
// and ltIMPresence the first word less its first and last characters;
// otherwise the third word when it holds ':', else the fourth when the
// third holds '-', else the seventh. Minutes gets hours x 60 + minutes of
// it (each 0 when it is no number).
std::string GetLogLineTime(TLogType kind, std::string_view line, std::int32_t& minutes);

// The lines of Kind's log of Date (each followed by CR LF; continuation
// lines with 35 blanks in front) from FromTime to ToTime ("hh:nn"; an
// empty ToTime means "23:59"), filtered by Filter ("source;[ID];time",
// all three selecting one session), the first Skip matching lines left
// out. With Delete the day's files are deleted instead and '' returned.
// '' when nothing matched or the file is missing.
std::string ReadLogRecords(TLogType kind, std::string_view fromTime, std::string_view toTime,
                           TDateTime date, std::int32_t skip, std::string_view filter,
                           bool deleteFiles);

// The envelope sender for log lines: a final ';' removed, '' as "<>".
std::string FormatSenderForLog(std::string_view address);

}  // namespace corvane
