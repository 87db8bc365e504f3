// Time-zone information in the Windows shape, read from the tz database.
//
// The compiled zone file (the tzfile format; /etc/localtime for the local
// zone) is read into process-wide tables, the transitions of one year are
// summed up into a standard and a daylight-saving rule, and the Windows
// query GetTimeZoneInformation is answered from that summary. UTC offsets of
// single moments come from the C library's local-time conversion, which
// follows TZ (and /etc/localtime without it).
//
// The tables and the summary are process-wide; the routines guard them with
// one lock, so callers on different threads see whole values.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysDateTime.h"

namespace corvane {

// The Windows time record: the weekday comes before the day, unlike in
// TSystemTime.
struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// The Windows time-zone record. Biases are minutes, UTC minus local time (a
// zone one hour east of UTC has Bias -60). For a yearly rule, wMonth is the
// month, wDayOfWeek the weekday (0 = Sunday) and wDay the week of the month
// (5 = the last).
struct TIME_ZONE_INFORMATION {
    int32_t Bias;
    char16_t StandardName[32];
    SYSTEMTIME StandardDate;
    int32_t StandardBias;
    char16_t DaylightName[32];
    SYSTEMTIME DaylightDate;
    int32_t DaylightBias;
};
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172);
static_assert(offsetof(TIME_ZONE_INFORMATION, StandardDate) == 68);
static_assert(offsetof(TIME_ZONE_INFORMATION, StandardBias) == 84);
static_assert(offsetof(TIME_ZONE_INFORMATION, DaylightName) == 88);
static_assert(offsetof(TIME_ZONE_INFORMATION, DaylightDate) == 152);
static_assert(offsetof(TIME_ZONE_INFORMATION, DaylightBias) == 168);

// GetTimeZoneInformation results.
// The largest UTC offset a zone file's type may carry (26 hours).
constexpr int32_t kMaxUTCOffsetSeconds = 26 * 3600;

constexpr uint32_t TIME_ZONE_ID_UNKNOWN = 0;
constexpr uint32_t TIME_ZONE_ID_STANDARD = 1;
constexpr uint32_t TIME_ZONE_ID_DAYLIGHT = 2;

// One local-time type of a zone file.
struct TTimeZoneType {
    int32_t utcOffset;    // seconds east of UTC
    uint8_t isDaylight;   // 1 for daylight-saving time
    uint8_t abbrevIndex;  // into the abbreviation characters
    uint8_t isStandard;   // transitions given in standard (not wall) time
    uint8_t isUT;         // transitions given in UT (not local) time
};

// The tables of the last zone file read: the first (32-bit) data block.
struct TTimeZoneFileData {
    uint32_t transitionCount = 0;
    uint32_t typeCount = 0;
    uint32_t leapCount = 0;                // always 0: files with leap seconds are refused
    std::vector<int32_t> transitionTimes;  // Unix seconds
    std::vector<uint8_t> transitionTypes;  // index into types, one per transition
    std::vector<TTimeZoneType> types;
    std::string abbreviations;
};

// Points the reader at another local zone file instead of /etc/localtime
// ('' restores it). For tests and tools that examine a zone of their own.
void SetLocalTimeFilePath(std::string_view path);

// "/etc/localtime" (or the path set above) when that path can be examined,
// else ''.
std::string GetLocalTimeFileName();

// Reads the zone file fileName ('' = "localtime" in the folder named by the
// TZDIR environment variable, else /usr/share/zoneinfo) into the
// process-wide tables. 0 on success; -1 when the file cannot be opened, is
// not a regular file, is damaged (counts beyond the file's size, a type index
// at or above the type count, a UTC offset beyond kMaxUTCOffsetSeconds) or
// holds leap seconds. The leap-second and offset refusals are reported
// through the logging hook. On failure the earlier tables stay.
int32_t ReadTimeZoneFile(std::string_view fileName);

// A copy of the tables of the last zone file read.
TTimeZoneFileData GetTimeZoneFileData();

// Empties the tables.
void FreeTimeZoneData();

// Reads the local zone file and sums up the transitions that fall into Year
// (four digits, local time): the last daylight-saving one and the last
// standard one. 0 on success; -1 when the file cannot be read, in which case
// no daylight rule is known afterwards.
int32_t LoadTimeZoneTransitions(int32_t year);

// The local zone as the Windows query gives it, from the year last loaded
// with LoadTimeZoneTransitions (the current year when none was loaded yet).
// TIME_ZONE_ID_UNKNOWN with a cleared record when the zone has no
// daylight-saving rule that year; otherwise TIME_ZONE_ID_STANDARD or
// TIME_ZONE_ID_DAYLIGHT for the time in effect now (unknown at the very
// moment of a change). StandardDate and DaylightDate give each change's
// month, weekday, week of the month (1 to 4, 5 = the last) and the local
// time at which it happens, on the clock that runs until then.
uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION& tzi);

// The local UTC offset, in minutes east of UTC, in effect at moment; moment
// is read as Unix seconds by its face value (DateTimeToUnixTime).
int32_t GetLocalUTCOffset(TDateTime moment);

// The local UTC offset, in minutes east of UTC, in effect at the Unix time
// unixTime, as the C library reports it.
int32_t GetUnixTimeUTCOffset(int64_t unixTime);

// The weekday of value: 0 = Sunday .. 6 = Saturday.
int32_t DayOfWeek0(TDateTime value);

// Compares the month, day, hour and minute (not the year) of a broken-down
// time and a date-time: 1 when the date-time is later, -1 when earlier, 0
// when they agree.
int32_t CompareTmToDateTime(const struct tm& tm, TDateTime value);

namespace timezone_internal {
// GetTimeZoneInformation as seen at the Unix time now.
uint32_t GetTimeZoneInformationAt(TIME_ZONE_INFORMATION& tzi, int64_t now);
// Forgets the loaded year, as at start.
void ResetTransitionSummary();
}  // namespace timezone_internal

}  // namespace corvane
