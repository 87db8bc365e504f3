// Dates, date-times, durations and zone offsets in versit text.
//
// Values are TDateTime day counts in the server's local time. Two markers
// travel inside the plain value, and callers rely on them:
//   - a date-time text without a time part reads as the NEGATED date (an
//     all-day date), and a negative value writes as a bare date;
//   - a duration reads POSITIVE when it points backwards in time ("before",
//     an alarm ahead of its event) and negative when it points forwards.
// Years below 1900 are moved into the 1900s (year mod 100 + 1900), with 1904
// where that keeps 29 February valid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "groupware/versit/VersitRecurrence.h"
#include "groupware/versit/VersitTypes.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

enum TVersitDateType : uint8_t { vdtDate, vdtDateTime, vdtDuration };

// UTC with Z, floating local time, or the wall time of a named zone.
enum TvTimeFormat : uint8_t { tfUTC, tfFloating, tfTZ };

// One STANDARD or DAYLIGHT part of a zone. Offsets are signed fractions of
// a day; StartDate is the part's DTSTART, whose time of day is the time of
// its yearly transition. Of Rule only Month, DayMask and Position are used.
struct TvTimeZoneData {
    bool Present = false;
    TDateTime OffsetFrom = 0;
    TDateTime OffsetTo = 0;
    std::string ZoneName;
    TDateTime StartDate = 0;
    TvRecurrence Rule;
};

struct TvTimeZone {
    std::string ZoneID;
    std::string ZoneURL;
    TvTimeZoneData Standard;
    TvTimeZoneData Daylight;
};
using TvTimeZones = std::vector<TvTimeZone>;
using PvTimeZone = TvTimeZone*;

// The server's local time of a UTC date-time, with the offset in force at
// that instant; and the UTC date-time of a local one.
TDateTime UTCToServerLocal(TDateTime utc);
TDateTime ServerLocalToUTC(TDateTime local);

// True when |value| is at most 3650 days: a duration rather than a date.
bool IsRelativeDays(TDateTime value);

// Reads a DATE, DATE-TIME or DURATION text (see the markers above). A
// date-time with Z is converted from UTC, one without Z from timeZone's wall
// time when given; timeFormat, when given, tells which form was read. A
// duration text that does not begin with '+', '-' or 'P' is read as an
// absolute date-time. Never throws: malformed text gives 0, or the part read
// before the fault (the bare date when only the time is invalid).
TDateTime ParseVersitDate(std::string_view text, TVersitDateType kind, TvTimeFormat* timeFormat,
                          PvTimeZone timeZone);

// Writes value as kind. 0 gives '' (except for a duration). A date-time is
// yyyymmddThhnnss, with Z after conversion to UTC for tfUTC (customFormat,
// when not empty, is then the FormatDateTime pattern), in timeZone's wall
// time for tfTZ, as it stands otherwise; a negative value gives yyyymmdd and
// VALUE=DATE. A duration within IsRelativeDays gives P[nD][T[nH][nM][nS]]
// ("-" in front for a value of 0 or more) and VALUE=DURATION, a larger one
// the UTC date-time and VALUE=DATE-TIME. When propName is not empty and
// parser is given, a non-empty text is added as that property with its VALUE
// attribute, and itemOut, when given, receives the item.
std::string FormatVersitDate(TVersitDateType kind, TvTimeFormat timeFormat, PvTimeZone timeZone,
                             TDateTime value, std::string_view propName, TVersitParser* parser,
                             PVersitItem* itemOut, std::string_view customFormat);

// The offset of timeZone from UTC at moment minus the server's own offset at
// moment, in days. Daylight time runs from the daylight rule's transition to
// the standard rule's, over the turn of the year where the daylight one
// comes later in the year (southern zones); each transition happens at the
// time of day of its part's StartDate. A zone without daylight part, or with
// a rule that names no valid month, gives its standard offset all year.
TDateTime GetZoneOffset(TDateTime& moment, PvTimeZone timeZone);

}  // namespace corvane
