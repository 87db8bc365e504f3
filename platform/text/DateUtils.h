// Calendar and version conversions shared by groupware, synchronisation,
// statistics and anti-spam code: Julian day numbers, Unix seconds, the
// yyyy/mm/dd and h:m:s texts of the configuration and import formats, and
// numeric version comparison of client and plug-in versions.
//
// Date-times are TDateTime day counts (25569 is 1970-01-01). None of these
// routines applies a time zone. Texts are taken as the configuration stores
// them, at most 255 characters; a longer text is read as its first 255.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/SysDateTime.h"

namespace corvane {

// The Julian day number of value's date (2000-01-01 is 2451545); 0 for the
// value 0 and for a date that cannot be decoded.
int32_t DateToJulianDay(TDateTime value);

// The date (at midnight) of a Julian day number; 0 for 0 and for a number
// that gives no valid date.
TDateTime JulianDayToDate(int32_t jdn);

// Unix seconds of value read as UTC, truncated toward zero; 0 for the value
// 0. Values outside the 32-bit range wrap as 32-bit integers do.
int32_t DateTimeToUnixTime(TDateTime value);

// The date-time of Unix seconds; 0 for 0.
TDateTime UnixTimeToDateTime(int32_t seconds);

// A date from "yyyy/mm/dd" (three '/'-separated numbers), "yyyymmdd" or
// "yyyy-mm-dd"; 0 when there is no year or the date is invalid.
TDateTime ParseYMDDate(std::string_view text);

// value's date as year/mm/dd (month and day with two digits, the year as it
// is); '' for 0 when emptyIfZero, and '' when the date cannot be decoded.
std::string FormatYMDDate(bool emptyIfZero, TDateTime value);

// The time of day of "h:m:s" (each field trimmed and read with StrToNum, a
// missing field counting as 0); 0 when the fields form no valid time.
TDateTime StrToTimeHMS(std::string_view text);

// a*1000000 + b*10000 + c*100 + d of a version "a.b.c-d", each part read
// with StrToNum (missing or invalid parts are 0), in 32-bit unsigned
// arithmetic: parts of 100 and more overlap the next one.
uint32_t VersionToNumber(std::string_view version);

// Whether version v1 is at least v2. The numbers before the first blank
// decide; when they are equal and compareSuffix is set, the words after the
// blank (a build or "beta") do: v1 without one is at least v2, v1 with one
// is not at least a v2 without one, and two words compare in byte order.
bool CompareVersions(std::string_view v1, std::string_view v2, bool compareSuffix);

}  // namespace corvane
