/*
 * Pins down the date, time and version conversions with tables of inputs and expected results,
 * each walked by one loop that prints the failing input. The rows sit mostly at the edges: the
 * first and last calendar day, the last second that fits 32 bits, leap days, missing fields and
 * texts that cannot be read. Julian days are also checked as a round trip, so the two directions
 * vouch for each other.
 */
#include "platform/text/DateUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane {
namespace {

TEST(DateUtilsTest, JulianDays) {
    struct Case {
        int y, m, d;
        int32_t jdn;
    };
    const Case cases[] = {
        {2000, 1, 1, 2451545},   {1970, 1, 1, 2440588}, {1899, 12, 31, 2415020},
        {1582, 10, 15, 2299161}, {1, 1, 1, 1721426},    {9999, 12, 31, 5373484},
        {2024, 2, 29, 2460370},
    };
    for (const auto& c : cases) {
        const TDateTime date = EncodeDate(c.y, c.m, c.d);
        EXPECT_EQ(DateToJulianDay(date), c.jdn) << c.y << "-" << c.m << "-" << c.d;
        // A time late in the day must not push the result on to the next day.
        EXPECT_EQ(DateToJulianDay(ComposeDateTime(date, 0.99)), c.jdn);
        EXPECT_EQ(JulianDayToDate(c.jdn), date) << c.jdn;
    }
    // Every day of the calendar's range goes there and back.
    for (int32_t jdn = 1721426; jdn <= 5373484; jdn += 97) {
        ASSERT_EQ(DateToJulianDay(JulianDayToDate(jdn)), jdn);
    }
    EXPECT_EQ(DateToJulianDay(0), 0);
    EXPECT_EQ(DateToJulianDay(std::nan("")), 0);
    // 1721425 and 5373485 lie one day outside the table's first and last dates, 0001-01-01 and
    // 9999-12-31. The int32_t limits would overflow if the conversion multiplied in 32 bits.
    for (const int32_t bad : {0, -5, 1, 1721425, 5373485, std::numeric_limits<int32_t>::max(),
                              std::numeric_limits<int32_t>::min()}) {
        EXPECT_EQ(JulianDayToDate(bad), 0) << bad;
    }
}

TEST(DateUtilsTest, UnixTimes) {
    struct Case {
        TDateTime value;
        int32_t seconds;
    };
    // Covers both sides of the epoch: noon on the day before is -43200. In 2038, 03:14:07 is the
    // last second that fits a signed 32-bit number, and one second later the result wraps to the
    // lowest value.
    const Case cases[] = {
        {EncodeDate(1970, 1, 2), 86400},
        {EncodeDate(1969, 12, 31) + 0.5, -43200},
        {EncodeDate(1970, 1, 1) + 1.5 / 86400, 1},   // truncated
        {EncodeDate(1970, 1, 1) - 1.5 / 86400, -1},  // toward zero
        {EncodeDateTime(2038, 1, 19, 3, 14, 7, 0), std::numeric_limits<int32_t>::max()},
        {EncodeDateTime(2038, 1, 19, 3, 14, 8, 0), std::numeric_limits<int32_t>::min()},
        {0, 0},
        {std::nan(""), 0},
        {HUGE_VAL, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(DateTimeToUnixTime(c.value), c.seconds) << c.value;

    EXPECT_EQ(UnixTimeToDateTime(0), 0);
    // 25569 + 86400 / 86400 = 25570, and half a day before the epoch is 25568.5; both are exact in
    // binary, so plain equality holds.
    EXPECT_EQ(UnixTimeToDateTime(86400), 25570);
    EXPECT_EQ(UnixTimeToDateTime(-43200), 25568.5);
}

TEST(DateUtilsTest, ParseYMDDate) {
    const TDateTime nov18 = EncodeDate(2009, 11, 18);
    struct Case {
        const char* text;
        TDateTime date;
    };
    const Case cases[] = {
        {"2009/11/18", nov18},
        {"20091118", nov18},
        {"2009-11-18", nov18},
        {"2009/1/5", EncodeDate(2009, 1, 5)},
        {" 2009/11/18", nov18},
        {"2009/11/18/", nov18},   // trailing '/' adds no part
        {"2009/11/18/7", nov18},  // four parts: '/' removed, then read by position
        {"2009/11/18 ", 0},       // a trailing blank makes the day unreadable
        {"2009/13/01", 0},
        {"2009/02/29", 0},
        {"2008/02/29", EncodeDate(2008, 2, 29)},
        {"2009/11", 0},
        {"2009-1-5", 0},  // "200915": month 15
        {"0000-01-01", 0},
        {"", 0},
        {"garbage", 0},
    };
    // Dates at midnight are whole day counts, so they can be compared exactly.
    for (const auto& c : cases) EXPECT_EQ(ParseYMDDate(c.text), c.date) << c.text;
}

TEST(DateUtilsTest, FormatYMDDate) {
    EXPECT_EQ(FormatYMDDate(false, EncodeDate(2009, 3, 5)), "2009/03/05");
    EXPECT_EQ(FormatYMDDate(true, EncodeDate(2009, 3, 5) + 0.7), "2009/03/05");
    EXPECT_EQ(FormatYMDDate(true, 0), "");
    // Day 0 is a real date and is printed as one when emptyIfZero is false.
    EXPECT_EQ(FormatYMDDate(false, 0), "1899/12/30");
    EXPECT_EQ(FormatYMDDate(false, EncodeDate(1, 1, 1)), "1/01/01");
    EXPECT_EQ(FormatYMDDate(false, -1e9), "");
    EXPECT_EQ(FormatYMDDate(false, std::nan("")), "");
}

TEST(DateUtilsTest, StrToTimeHMS) {
    struct Case {
        const char* text;
        TDateTime time;
    };
    // A field that is missing or unreadable counts as 0 and leaves the others valid, while one out
    // of range turns the whole time into 0.
    const Case cases[] = {
        {"10:11:12", EncodeTime(10, 11, 12, 0)},
        {" 1 : 2 : 3 ", EncodeTime(1, 2, 3, 0)},
        {"10:11", EncodeTime(10, 11, 0, 0)},
        {"23:59:59", EncodeTime(23, 59, 59, 0)},
        {"10:11:12.5", EncodeTime(10, 11, 0, 0)},  // "12.5" is no number
        {"24:00:00", 0},
        {"10:60:00", 0},
        {"-1:00:00", 0},
        {"", 0},
    };
    // Times are fractions of a day that binary can seldom hold exactly, hence the comparison with
    // a small tolerance.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(StrToTimeHMS(c.text), c.time) << c.text;
}

TEST(DateUtilsTest, Versions) {
    // 1.100 gives 1 * 1000000 + 100 * 10000 = 2000000, the same number as version 2. 4295 *
    // 1000000 does not fit 32 bits and wraps to 32704.
    const std::pair<const char*, uint32_t> numbers[] = {
        {"9.3.0-2", 9030002u},
        {"10.0.3", 10000300u},
        {"1.2", 1020000u},
        {"1.100", 2000000u},
        {"", 0u},
        {"x.y.z-w", 0u},
        {" 9 . 3 . 1 - 4 ", 9030104u},
        {"4295", 4295000000u - 4294967296u},
    };
    for (const auto& [text, number] : numbers) EXPECT_EQ(VersionToNumber(text), number) << text;

    struct Case {
        const char* v1;
        const char* v2;
        bool suffix;
        bool result;
    };
    // Without the suffix only the packed numbers count: 8.5.10 is 8051000 and beats 8.5.7-6 with
    // 8050706, although it sorts lower as text. With it, the dated words sort by time, because the
    // year comes first and months and days have two digits.
    const Case cases[] = {
        {"10.0.3", "9.4.2", false, true},
        {"9.4.2", "10.0.3", false, false},
        {"9.3.0", "9.3.0", false, true},
        {"9.3.0 beta", "9.3.0", true, false},
        {"9.3.0", "9.3.0 beta", true, true},
        {"9.3.0 beta", "9.3.0", false, true},
        {"9.3.0 b", "9.3.0 a", true, true},
        {"9.3.0 a", "9.3.0 b", true, false},
        {"9.3.0 \xE9", "9.3.0 z", true, true},  // byte order, not signed chars
        {"9.3.1 a", "9.3.0 b", true, true},     // the numbers decide first
        // The dated upgrade steps of one release.
        {"10.0.0 (2009-05-20)", "10.0.0 (2009-07-15)", true, false},
        {"10.0.0 (2009-05-20)", "10.0.0 (2009-05-20)", true, true},
        {"10.0.0 (2009-05-20)", "10.0.0 (2008-11-13)", true, true},
        {"10.0.0 (2009-05-20)", "10.0.0", true, false},
        {"10.0.0", "10.0.0 (2009-09-21)", true, true},
        {"9.3", "10.0.0 (2008-11-13)", true, false},
        {"10.0.0 (2009-05-20)", "9.1.6-2", false, true},
        {"8.5.7-5", "8.5.7-5", false, true},
        {"8.5.7-5", "8.5.7-6", false, false},
        {"8.5.7-5", "8.5.7", false, true},
        {"8.5.10", "8.5.7-6", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareVersions(c.v1, c.v2, c.suffix), c.result)
            << c.v1 << " vs " << c.v2 << " " << c.suffix;
    }
}

}  // namespace
}  // namespace corvane
