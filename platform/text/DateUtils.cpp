/*
 * Converts between TDateTime day counts, Julian day numbers, Unix seconds and texts, and packs
 * version texts into comparable numbers. The conversions to a date or number report no errors: 0
 * stands both for "no value" and for a failed conversion, so a caller cannot tell them apart.
 * Routines that read text cut it with Short, split it into fields and, for dates and times, let
 * TryEncodeDate or TryEncodeTime judge the ranges. CompareVersions builds on VersionToNumber and
 * looks at suffix words only on a tie.
 */
#include "platform/text/DateUtils.h"

#include <cmath>
#include <cstdio>

#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// The configuration's texts hold at most 255 characters.
std::string_view Short(std::string_view s) {
    return s.substr(0, 255);
}

std::string RemoveChar(std::string_view s, char c) {
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        if (ch != c) out += ch;
    }
    return out;
}

}  // namespace

int32_t DateToJulianDay(TDateTime value) {
    if (value == 0) return 0;
    uint16_t year, month, day;
    DecodeDate(value, year, month, day);
    if (year == 0 || month == 0 || day == 0) return 0;
    // Counts the year from March, so that the leap day falls at its end: a is 1 for January and
    // February, else 0. For 2000-01-01, a = 1, y = 6799 and m = 10, and the sum is 1 + 306 +
    // 2481635 + 1699 - 67 + 16 - 32045 = 2451545.
    const int64_t a = (14 - month) / 12;
    const int64_t y = year + 4800 - a;
    const int64_t m = month + 12 * a - 3;
    return static_cast<int32_t>(day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 -
                                32045);
}

TDateTime JulianDayToDate(int32_t jdn) {
    if (jdn == 0) return 0;
    // 64 bits, so no intermediate overflows; a number outside the calendar
    // ends as an invalid date below.
    int64_t j = int64_t{jdn} - 1721119;
    // Splits off centuries (146097 days in 400 years), then years (1461 days in 4), then months
    // counted from March. For 2451545 this gives y = 19 centuries, j = 99 years, m = 10 and d = 1,
    // which the month step below turns from 1999 into January 2000.
    j = 4 * j - 1;
    int64_t y = j / 146097;
    j = j - 146097 * y;
    int64_t d = j / 4;
    j = (4 * d + 3) / 1461;
    d = 4 * d + 3 - 1461 * j;
    d = (d + 4) / 4;
    int64_t m = (5 * d - 3) / 153;
    d = 5 * d - 3 - 153 * m;
    d = (d + 5) / 5;
    y = 100 * y + j;
    if (m < 10) {
        m += 3;
    } else {
        m -= 9;
        y += 1;
    }
    TDateTime result = 0;
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return 0;
    if (!TryEncodeDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), result)) {
        return 0;
    }
    return result;
}

int32_t DateTimeToUnixTime(TDateTime value) {
    if (value == 0 || !std::isfinite(value)) return 0;
    const double seconds = std::trunc((value - UnixDateDelta) * SecsPerDay);
    // Far outside the calendar the 64-bit value saturates before it wraps.
    if (seconds >= 9.2e18 || seconds <= -9.2e18) return 0;
    // Going through 64 bits keeps the low 32 bits, so 2147483648 becomes -2147483648; converting
    // an out-of-range double straight to int32_t would be undefined.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(seconds)));
}

TDateTime UnixTimeToDateTime(int32_t seconds) {
    // 0 means "no date" in both directions, so 1970-01-01 00:00:00 itself does not survive a round
    // trip.
    if (seconds == 0) return 0;
    return UnixDateDelta + static_cast<double>(seconds) / SecsPerDay;
}

TDateTime ParseYMDDate(std::string_view text) {
    text = Short(text);
    int32_t year = 0, month = 0, day = 0;
    std::string digits;
    bool haveParts = false;
    if (text.find('/') != std::string_view::npos) {
        TStringArray parts;
        SplitToArray(text, '/', parts, false);
        if (parts.size() == 3) {
            year = StrToNum(parts[0]);
            month = StrToNum(parts[1]);
            day = StrToNum(parts[2]);
            haveParts = true;
        } else {
            digits = RemoveChar(text, '/');
        }
    } else {
        digits = std::string(text);
    }
    if (!haveParts) {
        digits = RemoveChar(digits, '-');
        // Read by position, counting from 1. Characters after the eighth are ignored, so
        // 2009/11/18/7, reduced to 200911187, still gives 2009-11-18.
        year = StrToNum(Copy(digits, 1, 4));
        month = StrToNum(Copy(digits, 5, 2));
        day = StrToNum(Copy(digits, 7, 2));
    }
    if (year == 0) return 0;
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result)) return 0;
    return result;
}

std::string FormatYMDDate(bool emptyIfZero, TDateTime value) {
    if (value == 0 && emptyIfZero) return "";
    uint16_t year, month, day;
    DecodeDate(value, year, month, day);
    if (year == 0 || month == 0 || day == 0) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u/%02u/%02u", unsigned{year}, unsigned{month}, unsigned{day});
    return buf;
}

TDateTime StrToTimeHMS(std::string_view text) {
    text = Short(text);
    const int32_t hour = StrToNum(GetField(text, 0, ':'));
    const int32_t minute = StrToNum(GetField(text, 1, ':'));
    const int32_t second = StrToNum(GetField(text, 2, ':'));
    TDateTime result = 0;
    if (!TryEncodeTime(hour, minute, second, 0, result)) return 0;
    return result;
}

uint32_t VersionToNumber(std::string_view version) {
    version = Short(version);
    const std::string third = GetField(version, 2, '.');
    const uint32_t a = static_cast<uint32_t>(StrToNum(GetField(version, 0, '.')));
    const uint32_t b = static_cast<uint32_t>(StrToNum(GetField(version, 1, '.')));
    // The third field still holds the suffix: 9.3.0-2 gives third = 0-2, so c = 0, d = 2 and the
    // result is 9030002.
    const uint32_t c = static_cast<uint32_t>(StrToNum(GetField(third, 0, '-')));
    const uint32_t d = static_cast<uint32_t>(StrToNum(GetField(third, 1, '-')));
    return a * 1000000u + b * 10000u + c * 100u + d;
}

bool CompareVersions(std::string_view v1, std::string_view v2, bool compareSuffix) {
    v1 = Short(v1);
    v2 = Short(v2);
    const uint32_t p = VersionToNumber(GetField(v1, 0, ' '));
    const uint32_t q = VersionToNumber(GetField(v2, 0, ' '));
    if (!compareSuffix || p != q) return p >= q;
    const std::string s1 = GetField(v1, 1, ' ');
    const std::string s2 = GetField(v2, 1, ' ');
    // Testing s1 first makes two versions without a suffix word count as equal, hence true.
    if (s1.empty()) return true;
    if (s2.empty()) return false;
    return s1 >= s2;  // std::string compares bytes as unsigned
}

}  // namespace corvane
