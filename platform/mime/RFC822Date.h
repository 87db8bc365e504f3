// RFC 822 date texts and the local time-zone offset.
//
// Mail and HTTP headers, log lines and groupware data write date-times as
// "Sun, 05 Jan 2020 10:11:12 +0100"; this module writes and reads that form,
// gives the local offset as a sign and four digits, and converts local
// date-times to Unix seconds also for years outside the 32-bit range.
//
// The local offset text is cached process-wide (LocalZoneText). It is filled
// on first use; the servers refresh it with SetLocalZoneText(
// GetTimeZoneOffsetText()) so that a daylight-saving change reaches the
// texts. Readers always see a whole value.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// English day names, indexed by the weekday (0 = Sunday).
extern const std::array<std::string_view, 7> RFC822DayNames;
// English month names, indexed 1 to 12 (entry 0 is '').
extern const std::array<std::string_view, 13> RFC822MonthNames;

// The file date RFC822DateToFileDate gives for a text that holds no valid
// date. No date-time converts to it.
constexpr int32_t NoFileDate = std::numeric_limits<int32_t>::min();

// The cached local offset text ("+0100"), computed with
// GetTimeZoneOffsetText when still empty.
std::string LocalZoneText();
// Replaces the cached local offset text (at most 255 characters kept).
void SetLocalZoneText(std::string_view zone);

// st as "Sun, 05 Jan 2020 10:11:12 +0100": day, hour, minute and second with
// at least two digits, the year as it is. An empty zone means LocalZoneText.
// With noZone the zone is left out.
std::string FormatRFC822Date(const TSystemTime& st, bool noZone, std::string_view zone);

// The current time as an RFC 822 text: with utc, UTC with the zone "GMT"
// (noZone is then ignored); otherwise local time with the local zone text.
std::string GetRFC822DateNow(bool noZone, bool utc);

// A local date-time as an RFC 822 text with the local zone text.
std::string FormatRFC822DateTime(bool noZone, TDateTime value);

// The file date (Unix seconds) of an RFC 822 date text such as "Sun, 05 Jan
// 2020 10:11:12 +0100". The weekday is skipped; numbers that do not read
// count as 0, so a named zone ("GMT", "EST") counts as +0000. With toLocal
// the time is moved from the text's zone to the current local offset;
// without it the time is taken as written. The date-time is then read as
// local time. NoFileDate when the text holds no valid date; a valid date
// with an invalid time gives its midnight without zone correction.
int32_t RFC822DateToFileDate(std::string_view s, bool toLocal);

// The month (1 to 12) of an English month abbreviation in any case; 1 when
// the text is none ("December" too).
int32_t MonthAbbrevToNumber(std::string_view s);

// The time-zone bias in minutes (UTC minus local time: -60 one hour east of
// UTC) at the file date moment; 0 means now.
int32_t GetTimeZoneBias(int32_t moment);

// GetTimeZoneBias as a date-time interval in days: local time plus it gives
// UTC.
TDateTime GetTimeZoneBiasDays(int32_t moment);

// The current local offset as a sign and four digits: "+0100", "-0500";
// UTC gives "-0000".
std::string GetTimeZoneOffsetText();

// The day of the month of the n-th weekday dayOfWeek (0 = Sunday) of the
// month; the last one when the month holds fewer (n = 5 means "last"), 1
// when none matches.
uint16_t GetNthWeekdayOfMonth(uint16_t year, uint16_t month, uint16_t dayOfWeek, uint16_t n);

// Unix seconds of a local date-time as the C library converts it, with the
// year first moved into 1970-2037 (keeping its leap status) so that the
// offset of far years can be asked for; 0 for the value 0.
int32_t LocalDateTimeToUnixTime(TDateTime value);

// Moves year into min..max: a year below min becomes the first year from min
// up with the same leap status, one above max the last such year from max
// down. Unchanged when inside, when max < min, or when no such year exists.
void ClampYearKeepLeap(uint16_t& year, uint16_t min, uint16_t max);

}  // namespace corvane
