/*
 * Tests the date texts, zone offsets and calendar helpers, partly against fixed tables and partly
 * against python3 run with the same TZ, so that expected values come from an independent
 * implementation. The zone tests share a fixture that selects a test zone and empties the
 * process-wide zone text, since a text left by one case would otherwise show up in the next.
 * Comparisons with Python use zones of fixed offset; the zone with daylight saving is tested with
 * known moments. The tests need /usr/bin/python3 on the machine.
 */
#include "platform/mime/RFC822Date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/text/DateUtils.h"
#include "testsupport/FixtureZones.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::FixtureZones;
using testing::ShellQuote;
using testing::ToolOutput;

// The weekday is passed in and not worked out from the date, so a table row can pair a date with a
// weekday outside the name table. Fields without a parameter stay zero.
TSystemTime MakeST(uint16_t y, uint16_t mo, uint16_t d, uint16_t dow, uint16_t h, uint16_t mi,
                   uint16_t s) {
    TSystemTime st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wDayOfWeek = dow;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    return st;
}

// Runs a python3 snippet with TZ set and returns its output lines.
std::vector<std::string> Python(const std::string& tz, const std::string& code) {
    // Starts as a failure, so a run that never sets it does not pass as success.
    int rc = -1;
    const std::string out =
        ToolOutput("TZ=" + ShellQuote(tz) + " /usr/bin/python3 -c " + ShellQuote(code), &rc);
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function with a
    // result does not allow.
    EXPECT_EQ(rc, 0) << code;
    return testing::OutputLines(out);
}

class RFC822DateTest : public ::testing::Test {
  protected:
    // The cache outlives the test object, so it is emptied for whichever test runs next in this
    // process.
    void TearDown() override { SetLocalZoneText(""); }
    // Selects the zone and drops the cached text; without the second step LocalZoneText would
    // still answer for the zone before.
    void Use(const std::string& zone) {
        zones_.Use(zone);
        SetLocalZoneText("");
    }
    FixtureZones zones_;
};

TEST_F(RFC822DateTest, FormatRFC822Date) {
    // A fixed cache text makes the row with an empty zone independent of the zone of the machine.
    SetLocalZoneText("+0530");
    struct Case {
        TSystemTime st;
        bool noZone;
        const char* zone;
        const char* text;
    };
    // The third row has neither a zone nor a wish for one and must not end in a blank. The year 99
    // must stay as it is, neither padded nor completed to four digits.
    const Case cases[] = {
        {MakeST(2020, 1, 5, 0, 10, 11, 12), false, "+0100", "Sun, 05 Jan 2020 10:11:12 +0100"},
        {MakeST(2020, 1, 5, 0, 10, 11, 12), true, "+0100", "Sun, 05 Jan 2020 10:11:12"},
        {MakeST(2020, 1, 5, 0, 10, 11, 12), true, "", "Sun, 05 Jan 2020 10:11:12"},
        {MakeST(2020, 1, 5, 0, 10, 11, 12), false, "", "Sun, 05 Jan 2020 10:11:12 +0530"},
        {MakeST(99, 12, 31, 6, 0, 0, 0), false, "GMT", "Sat, 31 Dec 99 00:00:00 GMT"},
        {MakeST(2021, 7, 9, 5, 23, 5, 9), false, "EST", "Fri, 09 Jul 2021 23:05:09 EST"},
        // Fields outside their tables give no name rather than a stray read.
        {MakeST(2021, 13, 9, 9, 1, 2, 3), false, "GMT", ", 09  2021 01:02:03 GMT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatRFC822Date(c.st, c.noZone, c.zone), c.text) << c.text;
    }
}

// Dates written in fixed zones agree with python's email.utils.formatdate.
TEST_F(RFC822DateTest, FormatRFC822DateTimeAgreesWithPython) {
    // Among these are the epoch, the last second of its day (86399), the start of 29 February 2000
    // (951782400) and the largest 32-bit value, where adding an offset as a 32-bit integer would
    // overflow.
    const int32_t moments[] = {0, 1578219072, 951782400, 2147483647, 1700000000, 86399};
    std::string list;
    // The comma after the last number does no harm in a Python list.
    for (const int32_t t : moments) list += std::to_string(t) + ",";
    for (const char* zone : {"Test/Plus2", "Test/Minus5", "Test/Plus0530", "UTC"}) {
        SCOPED_TRACE(zone);
        Use(zone);
        const std::vector<std::string> expected =
            Python(zones_.TZValue(zone), "import email.utils\nfor t in [" + list +
                                             "]: print(email.utils.formatdate(t, localtime=True))");
        ASSERT_EQ(expected.size(), std::size(moments));
        // The bias is UTC minus local time, so its negative is the number of minutes to add to
        // UTC. One value serves for all moments because these zones have a fixed offset.
        const int32_t offset = -GetTimeZoneBias(0);
        for (size_t i = 0; i < std::size(moments); ++i) {
            // Unix seconds become days counted from UnixDateDelta. For moment 0 at UTC+0200 that
            // adds 7200 / 86400 of a day, which is 02:00 on 1 January 1970.
            const TDateTime local = UnixDateDelta + (moments[i] + offset * 60.0) / 86400;
            std::string text = FormatRFC822DateTime(false, local);
            // Python writes +0000 where this system writes -0000.
            if (std::string(zone) == "UTC") text.replace(text.size() - 5, 1, "+");
            EXPECT_EQ(text, expected[i]) << moments[i];
            // The first 25 characters, as in "Sun, 05 Jan 2020 10:11:12", are the date and time
            // without the blank and the zone.
            EXPECT_EQ(FormatRFC822DateTime(true, local), expected[i].substr(0, 25));
        }
    }
}

TEST_F(RFC822DateTest, OffsetTextsAndBiases) {
    struct Case {
        const char* zone;
        const char* text;
        int32_t bias;
    };
    // Text and bias have opposite signs: "-0500" goes with 300 minutes, "+0530" with -330.
    const Case cases[] = {
        {"Test/Minus5", "-0500", 300},
        {"Test/Plus2", "+0200", -120},
        {"Test/Plus0530", "+0530", -330},
        {"UTC", "-0000", 0},
    };
    for (const auto& c : cases) {
        Use(c.zone);
        EXPECT_EQ(GetTimeZoneOffsetText(), c.text) << c.zone;
        EXPECT_EQ(LocalZoneText(), c.text) << c.zone;
        EXPECT_EQ(GetTimeZoneBias(0), c.bias) << c.zone;
        // A moment in January 2020 gives the same bias as now, since these zones have no daylight
        // saving.
        EXPECT_EQ(GetTimeZoneBias(1578219072), c.bias) << c.zone;
        EXPECT_DOUBLE_EQ(GetTimeZoneBiasDays(0), (c.bias / 60) / 24.0 + (c.bias % 60) / 1440.0);
        // UTC is left out because Python writes its offset as +0000.
        if (std::string(c.zone) != "UTC") {
            const auto expected =
                Python(zones_.TZValue(c.zone), "import time; print(time.strftime('%z'))");
            ASSERT_EQ(expected.size(), 1u);
            EXPECT_EQ(GetTimeZoneOffsetText(), expected[0]) << c.zone;
        }
    }
    EXPECT_LT(GetTimeZoneBiasDays(0), 0.5);
    Use("Test/Plus0530");
    // A value worked out by hand, unlike the loop above, which repeats the formula of the
    // function.
    EXPECT_NEAR(GetTimeZoneBiasDays(0), -5.5 / 24, 1e-12);

    // With daylight saving the moment counts.
    Use("Test/East");
    EXPECT_EQ(GetTimeZoneBias(1578219072), 300);  // January
    EXPECT_EQ(GetTimeZoneBias(1593561600), 240);  // July
}

TEST_F(RFC822DateTest, CachedZoneTextStaysUntilReplaced) {
    Use("Test/Plus2");
    // Formatting with an empty zone fills the cache, which the next steps rely on.
    EXPECT_EQ(FormatRFC822Date(MakeST(2020, 1, 5, 0, 1, 2, 3), false, ""),
              "Sun, 05 Jan 2020 01:02:03 +0200");
    // Calls the zone helper directly and not Use, which would empty the cache.
    zones_.Use("Test/Minus5");  // the cache is not refreshed by itself
    EXPECT_EQ(LocalZoneText(), "+0200");
    SetLocalZoneText(GetTimeZoneOffsetText());
    EXPECT_EQ(LocalZoneText(), "-0500");
}

// Texts read as instants agree with python's parsedate_tz/mktime_tz (with
// the zone) and parsedate/mktime (without it) in zones of fixed offset.
TEST_F(RFC822DateTest, RFC822DateToFileDateAgreesWithPython) {
    // The texts cover a missing weekday, a one-digit day, a leap day and offsets with minutes. In
    // -0930 the minutes must count with the same sign as the hours.
    const std::vector<std::string> texts = {
        "Sun, 05 Jan 2020 10:11:12 +0100", "05 Jan 2020 10:11:12 -0500",
        "Tue, 29 Feb 2000 23:59:59 +0130", "Sat, 1 Jan 2000 00:00:00 -0930",
        "Mon, 31 Dec 2029 12:00:00 +0000", "Wed, 17 Jun 2015 07:08:09 +1400",
    };
    std::string list;
    for (const auto& t : texts) list += "'" + t + "',";
    for (const char* zone : {"Test/Plus2", "Test/Minus5", "Test/Plus0530", "UTC"}) {
        SCOPED_TRACE(zone);
        Use(zone);
        // Python prints two numbers per text: the instant with the zone applied, then the one with
        // the time taken as local.
        const std::vector<std::string> expected =
            Python(zones_.TZValue(zone),
                   "import email.utils, time\nfor s in [" + list +
                       "]: print(email.utils.mktime_tz(email.utils.parsedate_tz(s)), "
                       "int(time.mktime(email.utils.parsedate(s))))");
        ASSERT_EQ(expected.size(), texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            // Builds the same pair from the function under test, first with toLocal and then
            // without.
            const std::string want = std::to_string(RFC822DateToFileDate(texts[i], true)) + " " +
                                     std::to_string(RFC822DateToFileDate(texts[i], false));
            EXPECT_EQ(want, expected[i]) << texts[i];
        }
    }
}

TEST_F(RFC822DateTest, RFC822DateToFileDateEdges) {
    Use("Test/Plus2");
    // 1578182400 is that midnight in UTC; at UTC+0200 the local day begins 7200 seconds earlier.
    const int32_t midnight = static_cast<int32_t>(1578182400 - 7200);  // 2020-01-05 00:00 local
    struct Case {
        const char* text;
        bool toLocal;
        int32_t fileDate;
    };
    // GMT counts as offset 0, so 10:11:12 becomes 12:11:12 local time. In "10:11" the missing
    // seconds read as 0, and a month in capitals is accepted.
    const Case cases[] = {
        // Read with ToLocal at UTC+0200: 11:11:12 local time.
        {"Sun, 05 Jan 2020 10:11:12 +0100", true, midnight + 11 * 3600 + 11 * 60 + 12},
        {"Sun, 05 Jan 2020 10:11:12 +0100", false, midnight + 10 * 3600 + 11 * 60 + 12},
        {"Sun, 05 Jan 2020 10:11:12 GMT", true, midnight + 12 * 3600 + 11 * 60 + 12},
        {"Sun, 05 JAN 2020 10:11 +0200", true, midnight + 10 * 3600 + 11 * 60},
        // A valid date with an invalid time: its midnight, no zone applied.
        {"Sun, 05 Jan 2020 25:00:00 +0100", true, midnight},
        // Two blanks make an empty month field (January) and a year "Jan".
        {"Mon, 5  Jan 2020 10:00:00 +0000", true, NoFileDate},
        {"", true, NoFileDate},
        {"garbage", false, NoFileDate},
        {"Sun, 31 Feb 2020 10:00:00 +0000", true, NoFileDate},
        {",", true, NoFileDate},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RFC822DateToFileDate(c.text, c.toLocal), c.fileDate) << c.text;
    }
    // Dates beyond the 32-bit range stay at its ends, never at NoFileDate.
    EXPECT_EQ(RFC822DateToFileDate("01 Jan 1800 00:00:00 +0000", false), NoFileDate + 1);
    // Local midnight in 2100 is past the largest 32-bit second, so the upper end comes back.
    EXPECT_EQ(RFC822DateToFileDate("01 Jan 2100 00:00:00 +0000", false), INT32_MAX);
}

TEST(RFC822DateNames, MonthAbbrevToNumber) {
    // A result of 1 can mean January or an unknown text; the caller cannot tell them apart.
    const std::pair<const char*, int32_t> cases[] = {
        {"Jan", 1}, {"DEC", 12}, {"sep", 9}, {"December", 1}, {"", 1}, {"Foo", 1}, {"may", 5},
    };
    for (const auto& [text, month] : cases) EXPECT_EQ(MonthAbbrevToNumber(text), month) << text;
    EXPECT_EQ(RFC822MonthNames[12], "Dec");
    EXPECT_EQ(RFC822DayNames[0], "Sun");
}

TEST(RFC822DateNames, NowTexts) {
    // noZone is set as well, to show that the UTC form still ends in its zone.
    const std::string utc = GetRFC822DateNow(true, true);
    ASSERT_GE(utc.size(), 4u);
    EXPECT_EQ(utc.substr(utc.size() - 4), " GMT");
    // Python reads it back as a moment close to its own clock.
    const auto out = ToolOutput(
        "/usr/bin/python3 -c " +
        ShellQuote("import email.utils,sys,time; "
                   "print(abs(email.utils.mktime_tz(email.utils.parsedate_tz(sys.argv[1])) - "
                   "time.time()) < 600)") +
        " " + ShellQuote(utc));
    EXPECT_EQ(out, "True\n") << utc;
    const std::string local = GetRFC822DateNow(true, false);
    // The text without a zone has four blanks; a zone left on it would add a fifth.
    EXPECT_EQ(std::count(local.begin(), local.end(), ' '), 4) << local;
}

TEST(RFC822DateCalendar, GetNthWeekdayOfMonth) {
    struct Case {
        uint16_t year, month, dayOfWeek, n, day;
    };
    // February 2024 has five Thursdays and gives 29; February 2023 has four and falls back to 23.
    // An n of 0 or 9 is never reached and gives the last match. Weekday 7, months 0 and 13 and
    // year 0 match nothing and give 1.
    const Case cases[] = {
        {2021, 3, 0, 2, 14}, {2021, 3, 0, 5, 28}, {2021, 3, 0, 1, 7},  {2021, 2, 1, 5, 22},
        {2024, 2, 4, 5, 29}, {2023, 2, 4, 5, 23}, {2021, 3, 0, 0, 28}, {2021, 3, 7, 1, 1},
        {2021, 13, 0, 1, 1}, {2021, 0, 0, 1, 1},  {0, 1, 0, 1, 1},     {2021, 10, 0, 9, 31},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetNthWeekdayOfMonth(c.year, c.month, c.dayOfWeek, c.n), c.day)
            << c.year << "-" << c.month << " dow " << c.dayOfWeek << " n " << c.n;
    }
}

TEST(RFC822DateCalendar, ClampYearKeepLeap) {
    struct Case {
        uint16_t year, min, max, result;
    };
    // 2100 is no leap year and becomes 2038, while 2040 and 2400 are and become 2036. 1900 finds
    // no common year in 1972 to 1972 and stays, as 2000 does with the limits reversed.
    const Case cases[] = {
        {2100, 1970, 2038, 2038}, {2040, 1970, 2038, 2036}, {1968, 1970, 2038, 1972},
        {2000, 1970, 2038, 2000}, {1900, 1970, 2038, 1970}, {2400, 1970, 2038, 2036},
        {2000, 2038, 1970, 2000}, {1900, 1972, 1972, 1900}, {2039, 2039, 2039, 2039},
    };
    for (const auto& c : cases) {
        uint16_t year = c.year;
        ClampYearKeepLeap(year, c.min, c.max);
        EXPECT_EQ(year, c.result) << c.year << " in " << c.min << ".." << c.max;
    }
}

TEST_F(RFC822DateTest, LocalDateTimeToUnixTime) {
    EXPECT_EQ(LocalDateTimeToUnixTime(0), 0);
    Use("Test/East");
    // 2020-07-01 12:00 EDT and 2020-01-01 12:00 EST.
    EXPECT_EQ(LocalDateTimeToUnixTime(EncodeDateTime(2020, 7, 1, 12, 0, 0, 0)), 1593619200);
    // Noon at five hours behind UTC is 17:00 UTC; the July value above is 16:00 UTC.
    EXPECT_EQ(LocalDateTimeToUnixTime(EncodeDateTime(2020, 1, 1, 12, 0, 0, 0)), 1577898000);
    // Far years keep their season: the offset of a summer day in 2100 or in
    // 2038 (after the 32-bit end in January) is the summer offset.
    for (const int year : {2038, 2100, 2400}) {
        // The result lies in the replacement year, 2037 for 2038 and 2100 and 2036 for 2400, so
        // only its sign and its offset are compared.
        const int32_t t = LocalDateTimeToUnixTime(EncodeDateTime(year, 7, 1, 12, 0, 0, 0));
        EXPECT_GT(t, 0) << year;
        EXPECT_EQ(GetTimeZoneBias(t), 240) << year;
        const int32_t w = LocalDateTimeToUnixTime(EncodeDateTime(year, 12, 1, 12, 0, 0, 0));
        EXPECT_EQ(GetTimeZoneBias(w), 300) << year;
    }
    // Years before 1970 are moved up.
    const int32_t early = LocalDateTimeToUnixTime(EncodeDateTime(1960, 3, 1, 0, 0, 0, 0));
    // 1960 is a leap year and becomes 1972, well after the epoch.
    EXPECT_GE(early, 0);
}

}  // namespace
}  // namespace corvane
