/*
 * Formats date-times as RFC 822 text, reads such text back to Unix seconds, and answers the zone
 * and calendar questions this needs. The formatting functions end in FormatRFC822Date, which falls
 * back on a mutex-guarded zone text shared by the whole process. Reading goes the other way: the
 * text is split into fields, built into a TDateTime, shifted between zones on request and handed
 * to the C library as local time. Offsets come from GetTimeZoneBias, whose sign is the reverse of
 * the one written in a date.
 */
#include "platform/mime/RFC822Date.h"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/os/TimeZone.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

const std::array<std::string_view, 7> RFC822DayNames = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
const std::array<std::string_view, 13> RFC822MonthNames = {
    "", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// Guards gLocalZoneText; hold it for each read or write of that string.
std::mutex gZoneMutex;
// Empty means not computed yet, so LocalZoneText fills it on its next call.
std::string gLocalZoneText;

// Unix seconds of a local date-time through the C library, years kept as
// they are; false when the C library cannot place it.
bool LocalToUnix(TDateTime value, int64_t& seconds) {
    uint16_t year, month, day, hour, minute, second, msec;
    DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    if (year == 0) return false;
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0: 5 Jan 2020 is stored as 120, 0, 5.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    ::tzset();
    // -1 is also the proper result for the second before the epoch, so only -1 together with a set
    // errno counts as failure. A stale errno from an earlier call would spoil that test.
    errno = 0;
    const time_t t = ::mktime(&tm);
    if (t == static_cast<time_t>(-1) && errno != 0) return false;
    seconds = static_cast<int64_t>(t);
    return true;
}

}  // namespace

std::string LocalZoneText() {
    {
        std::lock_guard<std::mutex> lock(gZoneMutex);
        if (!gLocalZoneText.empty()) return gLocalZoneText;
    }
    // The offset is worked out without the lock, so other threads are not held up meanwhile.
    std::string zone = GetTimeZoneOffsetText();
    std::lock_guard<std::mutex> lock(gZoneMutex);
    // Tested again, because another thread may have stored a text since the first look; that text
    // is kept and this one dropped.
    if (gLocalZoneText.empty()) gLocalZoneText = std::move(zone);
    return gLocalZoneText;
}

void SetLocalZoneText(std::string_view zone) {
    std::lock_guard<std::mutex> lock(gZoneMutex);
    // Storing an empty text resets the cache.
    gLocalZoneText = std::string(zone.substr(0, 255));
}

std::string FormatRFC822Date(const TSystemTime& st, bool noZone, std::string_view zone) {
    std::string zoneText(zone.substr(0, 255));
    if (!noZone && zoneText.empty()) zoneText = LocalZoneText();
    const std::string_view dayName =
        st.wDayOfWeek < RFC822DayNames.size() ? RFC822DayNames[st.wDayOfWeek] : "";
    const std::string_view monthName =
        st.wMonth < RFC822MonthNames.size() ? RFC822MonthNames[st.wMonth] : "";
    // A date with usual fields takes 26 characters up to the zone, and the zone at most 255, which
    // makes 281 and the terminator.
    char buf[320];
    std::snprintf(buf, sizeof buf, "%.*s, %.2d %.*s %d %.2d:%.2d:%.2d %.*s",
                  static_cast<int>(dayName.size()), dayName.data(), int{st.wDay},
                  static_cast<int>(monthName.size()), monthName.data(), int{st.wYear},
                  int{st.wHour}, int{st.wMinute}, int{st.wSecond},
                  static_cast<int>(zoneText.size()), zoneText.data());
    std::string text(buf);
    if (noZone) {
        // The format puts a blank before the zone even when the zone is empty, so cutting at the
        // last blank gives the same text for "+0100" and for "".
        const size_t lastSpace = text.rfind(' ');
        if (lastSpace != std::string::npos) text.resize(lastSpace);
    }
    if (text.size() > 255) text.resize(255);
    return text;
}

std::string GetRFC822DateNow(bool noZone, bool utc) {
    TSystemTime st{};
    if (utc) {
        GetSystemTime(st);
        return FormatRFC822Date(st, false, "GMT");
    }
    GetLocalTime(st);
    return FormatRFC822Date(st, noZone, "");
}

std::string FormatRFC822DateTime(bool noZone, TDateTime value) {
    TSystemTime st{};
    DateTimeToSystemTime(st, value);
    return FormatRFC822Date(st, noZone, "");
}

int32_t RFC822DateToFileDate(std::string_view s, bool toLocal) {
    std::string text(s.substr(0, 255));
    const size_t comma = text.find(',');
    // Drops the comma and the blank after it: in "Sun, 05 Jan" the comma is at 3 and five
    // characters go. For "," alone erase stops at the end and leaves an empty text.
    if (comma != std::string::npos) text.erase(0, comma + 2);

    TDateTime value = 0;
    bool valid = false;
    const int32_t day = StrToNum(GetField(text, 0, ' '));
    const int32_t month = MonthAbbrevToNumber(GetField(text, 1, ' '));
    const int32_t year = StrToNum(GetField(text, 2, ' '));
    const std::string timeText = GetField(text, 3, ' ');
    const std::string zoneText = GetField(text, 4, ' ');
    if (!text.empty() && TryEncodeDate(year, month, day, value)) {
        valid = true;
        TDateTime time = 0;
        const int32_t hour = StrToNum(GetField(timeText, 0, ':'));
        const int32_t minute = StrToNum(GetField(timeText, 1, ':'));
        const int32_t second = StrToNum(GetField(timeText, 2, ':'));
        if (TryEncodeTime(hour, minute, second, 0, time)) {
            value += time;
            if (toLocal) {
                const int32_t zone = StrToNum(zoneText);
                // Division and remainder both keep the sign, so -0930 gives -9 hours and -30
                // minutes. At UTC+0200, 10:11:12 +0100 goes back one hour to 09:11:12 UTC, and
                // subtracting the bias of -2 hours gives 11:11:12.
                value =
                    value - (zone / 100) / 24.0 - (zone % 100) / 1440.0 - GetTimeZoneBiasDays(0);
            }
        }
    }
    if (!valid) return NoFileDate;
    int64_t seconds = 0;
    if (!LocalToUnix(value, seconds)) return NoFileDate;
    // A file date is 32-bit; far dates stay at its ends, off the no-date value.
    const int64_t lo = int64_t{NoFileDate} + 1;
    const int64_t hi = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(seconds < lo ? lo : seconds > hi ? hi : seconds);
}

int32_t MonthAbbrevToNumber(std::string_view s) {
    const std::string lower = LowerCase(s.substr(0, 255));
    // Starts at 1 because the empty entry 0 would match an empty text and give month 0.
    for (int32_t m = 1; m <= 12; ++m) {
        if (lower == LowerCase(RFC822MonthNames[m])) return m;
    }
    return 1;
}

int32_t GetTimeZoneBias(int32_t moment) {
    const int64_t t = moment != 0 ? int64_t{moment} : static_cast<int64_t>(::time(nullptr));
    return -GetUnixTimeUTCOffset(t);
}

TDateTime GetTimeZoneBiasDays(int32_t moment) {
    const int32_t bias = GetTimeZoneBias(moment);
    // For a bias of -330 the parts are -5 hours and -30 minutes, together -5.5 / 24 of a day.
    return (bias / 60) / 24.0 + (bias % 60) / 1440.0;
}

std::string GetTimeZoneOffsetText() {
    const int32_t bias = GetTimeZoneBias(0);
    const int32_t magnitude = std::abs(bias);
    char buf[32];
    // The sign turns round here: a bias of -330 lies east of UTC and is written "+0530".
    std::snprintf(buf, sizeof buf, "%c%.2d%.2d", bias < 0 ? '+' : '-', magnitude / 60,
                  magnitude % 60);
    return buf;
}

uint16_t GetNthWeekdayOfMonth(uint16_t year, uint16_t month, uint16_t dayOfWeek, uint16_t n) {
    uint16_t result = 1;
    const int days = DaysInMonth(year, month);
    int found = 0;
    for (int d = 1; d <= days; ++d) {
        TDateTime date = 0;
        if (!TryEncodeDate(year, month, d, date)) break;
        // DayOfWeek counts from 1 for Sunday, the parameter from 0.
        if (DayOfWeek(date) - 1 != dayOfWeek) continue;
        // Each match overwrites the one before, so running out of days leaves the last. In March
        // 2021 the Sundays are 7, 14, 21 and 28, and n = 5 gives 28. With n = 0 the count never
        // equals n, which also gives the last.
        result = static_cast<uint16_t>(d);
        if (++found == n) break;
    }
    return result;
}

int32_t LocalDateTimeToUnixTime(TDateTime value) {
    if (value == 0) return 0;
    uint16_t year, month, day, hour, minute, second, msec;
    DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    // 2037 rather than 2038: most of 2038 lies past the end of 32-bit Unix
    // time, where the seconds would wrap to 1901 and its offset.
    ClampYearKeepLeap(year, 1970, 2037);
    struct tm tm {};
    tm.tm_sec = second;
    tm.tm_min = minute;
    tm.tm_hour = hour;
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    tm.tm_isdst = -1;
    ::tzset();
    const time_t t = ::mktime(&tm);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(t)));
}

void ClampYearKeepLeap(uint16_t& year, uint16_t min, uint16_t max) {
    if (max < min || (year >= min && year <= max)) return;
    // Equal leap status keeps 29 February a real date after the move. Into 1970 to 2037, 2100
    // becomes 2037 and 2040 becomes 2036.
    const bool leap = IsLeapYear(year);
    if (year < min) {
        for (int y = min; y <= max; ++y) {
            if (IsLeapYear(y) == leap) {
                year = static_cast<uint16_t>(y);
                return;
            }
        }
    } else {
        // y is an int, so counting down ends even when min is 0; a uint16_t would wrap round to
        // 65535.
        for (int y = max; y >= min; --y) {
            if (IsLeapYear(y) == leap) {
                year = static_cast<uint16_t>(y);
                return;
            }
        }
    }
}

}  // namespace corvane
