/*
 * Checks the zone reader and the Windows-style query against zdump, which reads the same files
 * independently. The fixture compiles zone sources with zic into a temporary folder, so both tools
 * must be installed. Zdump parses the tool's text and ZdumpChanges reduces it to the moments of
 * change that the tests compare with the tables and the record. TZ, the file path, the logging
 * hook, the tables and the summary are process-wide, so TearDown puts them back between tests.
 */
#include "platform/os/TimeZone.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/LoggingHook.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::FixturePath;
using testing::ReadRaw;
using testing::ShellQuote;
using testing::TempDir;
using testing::ToolOutput;
using testing::WriteRaw;

// timegm takes the fields as UTC, so the result does not depend on the zone a test has put in TZ.
int64_t UnixTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<int64_t>(::timegm(&tm));
}

// One line of `zdump -v`: a moment and what the zone says of it.
struct ZdumpLine {
    int64_t ut;
    struct tm local;
    int isdst;
    long gmtoff;
};

// Parsing stops after the year and whatever follows is ignored, so the local half of a line can be
// passed with its zone name and flags still attached. The record is cleared first because strptime
// need not set fields the format does not name.
bool ParseZdumpTime(const char* text, struct tm& tm) {
    std::memset(&tm, 0, sizeof tm);
    return ::strptime(text, "%a %b %d %H:%M:%S %Y", &tm) != nullptr;
}

// Takes apart lines such as "file Sun Mar 29 01:00:00 2026 UT = Sun Mar 29 03:00:00 2026 CEST
// isdst=1 gmtoff=7200". Lines without both times and both flags are skipped rather than reported,
// so callers check the number of changes they get.
std::vector<ZdumpLine> Zdump(const std::string& zoneFile, int fromYear, int toYear) {
    const std::string out = ToolOutput("zdump -v -c " + std::to_string(fromYear) + "," +
                                       std::to_string(toYear) + " " + ShellQuote(zoneFile));
    std::vector<ZdumpLine> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find(" UT = ");
        if (eq == std::string::npos) continue;
        // The line starts with the file name as it was passed in, so its length marks where the UT
        // time begins.
        const std::string utText = line.substr(zoneFile.size(), eq - zoneFile.size());
        // 6 is the length of " UT = ". In the same way, 6 and 7 below step over "isdst=" and
        // "gmtoff=".
        const std::string rest = line.substr(eq + 6);
        ZdumpLine z{};
        struct tm ut {};
        if (!ParseZdumpTime(utText.c_str() + utText.find_first_not_of(' '), ut)) continue;
        if (!ParseZdumpTime(rest.c_str(), z.local)) continue;
        z.ut = static_cast<int64_t>(::timegm(&ut));
        const size_t isdst = rest.find("isdst=");
        const size_t gmtoff = rest.find("gmtoff=");
        if (isdst == std::string::npos || gmtoff == std::string::npos) continue;
        z.isdst = std::atoi(rest.c_str() + isdst + 6);
        z.gmtoff = std::atol(rest.c_str() + gmtoff + 7);
        lines.push_back(z);
    }
    return lines;
}

// The changes zdump reports: each one with the line of the second before.
struct Change {
    ZdumpLine before, at;
};

std::vector<Change> ZdumpChanges(const std::string& zoneFile, int fromYear, int toYear) {
    const std::vector<ZdumpLine> lines = Zdump(zoneFile, fromYear, toYear);
    std::vector<Change> changes;
    for (size_t i = 1; i < lines.size(); ++i) {
        // zdump prints the last second before a change and the change itself, such as 00:59:59 and
        // 01:00:00. Neighbouring lines further apart belong to different changes and make no pair.
        if (lines[i].ut == lines[i - 1].ut + 1) changes.push_back({lines[i - 1], lines[i]});
    }
    return changes;
}

// Global because the hook is a plain function with no object to write to; SetUp empties it before
// each test.
std::vector<std::string> gLogged;
bool RecordLog(const char* msg) {
    gLogged.emplace_back(msg);
    return true;
}

// Compiles the fixture zones into a folder of the test's own and makes one
// of them the local zone of both the C library and the zone-file reader.
class TimeZoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = ::getenv("TZ");
        // An unset TZ and an empty one mean different zones to the C library, so the flag is kept
        // apart from the text. The text is copied because a later setenv may invalidate the
        // pointer.
        hadTZ_ = tz != nullptr;
        if (tz) savedTZ_ = tz;
        savedHook_ = GetLoggingProc();
        gLogged.clear();
        int rc = -1;
        // "-b fat" makes zic fill the 32-bit block, the only one the reader looks at. A slim file
        // may leave that block empty, and the tests would then find no transitions.
        const std::string err =
            ToolOutput("zic -b fat -d " + ShellQuote(dir_.File("zones")) + " " +
                           ShellQuote(FixturePath("platform/os", "zones.zi")) + " 2>&1",
                       &rc);
        ASSERT_EQ(rc, 0) << err;
        // The same zones once more with a leap-second table, to get files the reader has to
        // refuse.
        ToolOutput("zic -b fat -L " + ShellQuote(FixturePath("platform/os", "leapseconds")) +
                       " -d " + ShellQuote(dir_.File("leap")) + " " +
                       ShellQuote(FixturePath("platform/os", "zones.zi")) + " 2>&1",
                   &rc);
        ASSERT_EQ(rc, 0);
    }
    // Without the tzset the C library could keep the test's zone. The summary must be forgotten
    // too, or the next query would answer from this test's year.
    void TearDown() override {
        if (hadTZ_)
            ::setenv("TZ", savedTZ_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        SetLocalTimeFilePath("");
        SetLoggingProc(savedHook_);
        FreeTimeZoneData();
        timezone_internal::ResetTransitionSummary();
    }

    std::string Zone(const std::string& name) const { return dir_.File("zones/" + name); }

    // Sets both sources of the local zone together: TZ for the C library, where the leading colon
    // introduces a file, and the path for the reader. It does not drop a summary already loaded,
    // so tests that switch zones load a year afterwards.
    void UseZone(const std::string& file) {
        ::setenv("TZ", (":" + file).c_str(), 1);
        ::tzset();
        SetLocalTimeFilePath(file);
    }

    TempDir dir_;
    bool hadTZ_ = false;
    std::string savedTZ_;
    TLoggingProc savedHook_ = nullptr;
};

// Every transition of the 32-bit block agrees with zdump: its moment, its
// offset and its daylight flag.
TEST_F(TimeZoneTest, ReaderAgreesWithZdump) {
    for (const char* name : {"Test/CET", "Test/East", "Test/Minus5"}) {
        SCOPED_TRACE(name);
        const std::string file = Zone(name);
        ASSERT_EQ(ReadTimeZoneFile(file), 0);
        const TTimeZoneFileData data = GetTimeZoneFileData();
        ASSERT_EQ(data.transitionTimes.size(), data.transitionCount);
        ASSERT_EQ(data.transitionTypes.size(), data.transitionCount);
        ASSERT_EQ(data.types.size(), data.typeCount);
        EXPECT_EQ(data.leapCount, 0u);

        std::vector<Change> changes;
        for (const Change& c : ZdumpChanges(file, 1901, 2038)) {
            // zdump also knows changes outside the 32-bit range, which the first data block cannot
            // hold. They are left out so that the counts can match.
            if (c.at.ut >= INT32_MIN && c.at.ut <= INT32_MAX) changes.push_back(c);
        }
        // Asserted rather than expected, since the loop indexes both lists by the same position.
        ASSERT_EQ(changes.size(), data.transitionCount);
        for (size_t i = 0; i < changes.size(); ++i) {
            EXPECT_EQ(data.transitionTimes[i], changes[i].at.ut) << i;
            const TTimeZoneType& type = data.types.at(data.transitionTypes[i]);
            // A transition's type describes the time after the change, so it is compared with the
            // line at the change and not the one before.
            EXPECT_EQ(type.utcOffset, changes[i].at.gmtoff) << i;
            EXPECT_EQ(type.isDaylight, changes[i].at.isdst) << i;
        }
    }
}

TEST_F(TimeZoneTest, DefaultFileComesFromTZDIR) {
    const char* old = ::getenv("TZDIR");
    const std::string saved = old ? old : "";
    const std::string folder = dir_.File("tzdir");
    ASSERT_EQ(::system(("mkdir -p " + ShellQuote(folder)).c_str()), 0);
    WriteRaw(folder + "/localtime", ReadRaw(Zone("Test/East")));
    // The folder is tried with and without a trailing slash; both must lead to the same file.
    for (const std::string& value : {folder, folder + "/"}) {
        // Emptied first, so a transition count above zero shows that this very read filled the
        // tables.
        FreeTimeZoneData();
        ::setenv("TZDIR", value.c_str(), 1);
        EXPECT_EQ(ReadTimeZoneFile(""), 0) << value;
        EXPECT_GT(GetTimeZoneFileData().transitionCount, 0u);
    }
    ::setenv("TZDIR", dir_.File("empty").c_str(), 1);
    EXPECT_EQ(ReadTimeZoneFile(""), -1);
    if (old)
        ::setenv("TZDIR", saved.c_str(), 1);
    else
        ::unsetenv("TZDIR");
}

TEST_F(TimeZoneTest, LeapSecondsAreRefusedThroughTheHook) {
    SetLoggingProc(RecordLog);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ReadTimeZoneFile(dir_.File("leap/Test/CET")), -1);
    // Standard output is captured to show that the report goes to the hook and is not printed as
    // well.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(gLogged, std::vector<std::string>{"Number of leap seconds is not 0, not supported."});
}

// A damaged file is refused and the tables of the last good read stay.
TEST_F(TimeZoneTest, DamagedFilesAreRefused) {
    const std::string good = ReadRaw(Zone("Test/CET"));
    ASSERT_EQ(ReadTimeZoneFile(Zone("Test/CET")), 0);
    const TTimeZoneFileData before = GetTimeZoneFileData();
    const uint32_t timeCount = before.transitionCount;
    const uint32_t typeCount = before.typeCount;

    // Takes the bytes by value and returns the changed copy, so the cases do not affect one
    // another. The number is written high byte first, as the reader expects it.
    auto setCount = [](std::string data, size_t offset, uint32_t value) {
        data[offset] = static_cast<char>(value >> 24);
        data[offset + 1] = static_cast<char>(value >> 16);
        data[offset + 2] = static_cast<char>(value >> 8);
        data[offset + 3] = static_cast<char>(value);
        return data;
    };
    std::string badIndex = good;
    // The type indexes follow the 44-byte header and four bytes per transition, so this is the
    // fourth index. The type count itself is the smallest value out of range.
    badIndex[44 + 4 * timeCount + 3] = static_cast<char>(typeCount);
    // Type records start after five bytes per transition, four for the time and one for the index.
    // Each record is six bytes with the offset first, so adding 6 reaches the second type's
    // offset.
    const size_t firstType = 44 + 5 * timeCount;
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Offsets 24, 32, 36 and 40 are the header's standard-indicator, transition, type and
    // character counts. One extra indicator still fits the file, because a fat file goes on after
    // its first block, so that case reaches the comparison with the type count. 93601 is one
    // second over 26 * 3600.
    const Case cases[] = {
        {"empty", ""},
        {"short header", good.substr(0, 43)},
        {"cut data", good.substr(0, 44 + 5 * timeCount)},
        {"transition count beyond the file", setCount(good, 32, 0x7FFFFFFF)},
        {"huge type count", setCount(good, 36, 0xFFFFFFFF)},
        {"character count beyond the file", setCount(good, 40, 0x10000000)},
        {"more indicators than types", setCount(good, 24, typeCount + 1)},
        {"type index past the types", badIndex},
        // UTC offsets no zone has; the bias arithmetic must never see them.
        {"offset of -2^31 seconds", setCount(good, firstType, 0x80000000u)},
        {"offset of 26 hours and a second", setCount(good, firstType + 6, 93601)},
    };
    for (const auto& c : cases) {
        const std::string file = dir_.File("damaged");
        WriteRaw(file, c.bytes);
        EXPECT_EQ(ReadTimeZoneFile(file), -1) << c.what;
    }
    EXPECT_EQ(ReadTimeZoneFile(dir_.File("missing")), -1);
    // A directory can be opened for reading, so this one is refused by the regular-file test and
    // not by open.
    EXPECT_EQ(ReadTimeZoneFile(dir_.Path()), -1);

    const TTimeZoneFileData after = GetTimeZoneFileData();
    EXPECT_EQ(after.transitionTimes, before.transitionTimes);
    EXPECT_EQ(after.transitionTypes, before.transitionTypes);
}

// Any bytes in place of a zone file: read or refused, every type index in
// range when read.
TEST_F(TimeZoneTest, ReaderSurvivesMutatedFiles) {
    const std::string good = ReadRaw(Zone("Test/East"));
    // The fixed seed makes every run use the same sequence, so a failing round can be repeated.
    std::mt19937 gen(7);
    const std::string file = dir_.File("mutated");
    for (int round = 0; round < 400; ++round) {
        std::string bytes = good;
        const int flips = 1 + static_cast<int>(gen() % 8);
        for (int i = 0; i < flips; ++i) {
            // Mostly the header and the first transitions, where counts live.
            const size_t at = gen() % (round % 2 ? bytes.size() : 120);
            bytes[at] = static_cast<char>(gen());
        }
        // Every fifth round also cuts the file, to anything from no bytes at all to one byte
        // short.
        if (round % 5 == 0) bytes.resize(gen() % bytes.size());
        WriteRaw(file, bytes);
        // Either outcome is accepted. Only a successful read makes a promise, namely that the
        // indexes can be used on the types.
        if (ReadTimeZoneFile(file) == 0) {
            const TTimeZoneFileData data = GetTimeZoneFileData();
            for (const uint8_t index : data.transitionTypes) ASSERT_LT(index, data.typeCount);
        }
    }
}

// The Windows record of each zone and year, judged by zdump: biases from the
// offsets, and each rule's month, weekday and wall-clock time from the
// moment zdump shows for the change.
TEST_F(TimeZoneTest, TimeZoneInformationMatchesZdump) {
    struct Rule {
        uint16_t month, dayOfWeek, week, hour;
    };
    struct Case {
        const char* zone;
        int year;
        int32_t bias, daylightBias;
        Rule standard, daylight;
    };
    // Rules read month, weekday, week, hour. The first row says that standard time returns on the
    // last Sunday of October at 03:00 on the summer clock, and that summer time starts on the last
    // Sunday of March at 02:00.
    const Case cases[] = {
        {"Test/CET", 2026, -60, -60, {10, 0, 5, 3}, {3, 0, 5, 2}},
        {"Test/CET", 2027, -60, -60, {10, 0, 5, 3}, {3, 0, 5, 2}},
        {"Test/East", 2026, 300, -60, {11, 0, 1, 2}, {3, 0, 2, 2}},
        {"Test/East", 2027, 300, -60, {11, 0, 1, 2}, {3, 0, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.year));
        const std::string file = Zone(c.zone);
        UseZone(file);
        ASSERT_EQ(LoadTimeZoneTransitions(c.year), 0);

        const std::vector<Change> changes = ZdumpChanges(file, c.year, c.year + 1);
        ASSERT_EQ(changes.size(), 2u);
        // Sorted by the daylight flag at the change, so nothing depends on which of the two comes
        // first in the year.
        const Change& toDaylight = changes[0].at.isdst ? changes[0] : changes[1];
        const Change& toStandard = changes[0].at.isdst ? changes[1] : changes[0];

        TIME_ZONE_INFORMATION tzi;
        const int64_t winter = UnixTime(c.year, 1, 15, 12, 0, 0);
        const int64_t summer = UnixTime(c.year, 7, 15, 12, 0, 0);
        EXPECT_EQ(timezone_internal::GetTimeZoneInformationAt(tzi, winter), TIME_ZONE_ID_STANDARD);
        // The exact second of a change lies on neither side of the strict comparisons, hence
        // unknown.
        EXPECT_EQ(timezone_internal::GetTimeZoneInformationAt(tzi, toDaylight.at.ut),
                  TIME_ZONE_ID_UNKNOWN);
        EXPECT_EQ(timezone_internal::GetTimeZoneInformationAt(tzi, summer), TIME_ZONE_ID_DAYLIGHT);

        // The record checked from here on is the one the last query left, since each query clears
        // and refills it.
        EXPECT_EQ(tzi.Bias, -toStandard.at.gmtoff / 60);
        EXPECT_EQ(tzi.DaylightBias, (toStandard.at.gmtoff - toDaylight.at.gmtoff) / 60);
        EXPECT_EQ(tzi.Bias, c.bias);
        EXPECT_EQ(tzi.DaylightBias, c.daylightBias);
        EXPECT_EQ(tzi.StandardBias, 0);
        EXPECT_EQ(tzi.StandardName[0], 0);

        const std::pair<const SYSTEMTIME*, std::pair<const Change*, Rule>> rules[] = {
            {&tzi.StandardDate, {&toStandard, c.standard}},
            {&tzi.DaylightDate, {&toDaylight, c.daylight}},
        };
        for (const auto& [st, expected] : rules) {
            const auto& [change, rule] = expected;
            // The clock that runs until the change shows this when it comes.
            struct tm wall = change->before.local;
            // The second before the change plus one may give 60 seconds, which timegm carries
            // over: 02:59:59 becomes 03:00:00. Converting back also sets the weekday again in case
            // the date moved.
            wall.tm_sec += 1;
            const time_t t = ::timegm(&wall);
            ::gmtime_r(&t, &wall);
            EXPECT_EQ(st->wMonth, wall.tm_mon + 1);
            EXPECT_EQ(st->wDayOfWeek, wall.tm_wday);
            EXPECT_EQ(st->wHour, wall.tm_hour);
            EXPECT_EQ(st->wMinute, 0);
            EXPECT_EQ(st->wYear, 0);
            // The fixed values from the table come on top of those derived from zdump, and they
            // alone cover the week of the month.
            EXPECT_EQ(st->wMonth, rule.month);
            EXPECT_EQ(st->wDayOfWeek, rule.dayOfWeek);
            EXPECT_EQ(st->wDay, rule.week);
            EXPECT_EQ(st->wHour, rule.hour);
        }
    }
}

TEST_F(TimeZoneTest, ZoneWithoutDaylightGivesACleanRecord) {
    UseZone(Zone("Test/Minus5"));
    ASSERT_EQ(LoadTimeZoneTransitions(2026), 0);
    TIME_ZONE_INFORMATION tzi;
    // Filled with non-zero bytes, so the comparison with a zeroed record proves that the query
    // clears it. The record's fields add up to its 172 bytes, so no padding can upset memcmp.
    std::memset(&tzi, 0x5A, sizeof tzi);
    EXPECT_EQ(GetTimeZoneInformation(tzi), TIME_ZONE_ID_UNKNOWN);
    const TIME_ZONE_INFORMATION zero{};
    EXPECT_EQ(std::memcmp(&tzi, &zero, sizeof tzi), 0);

    // A zone file that cannot be read leaves no daylight rule either.
    UseZone(Zone("Test/CET"));
    ASSERT_EQ(LoadTimeZoneTransitions(2026), 0);
    SetLocalTimeFilePath(dir_.File("missing"));
    EXPECT_EQ(LoadTimeZoneTransitions(2026), -1);
    // A July moment would count as daylight time if the rule loaded just before had survived the
    // failed load.
    EXPECT_EQ(timezone_internal::GetTimeZoneInformationAt(tzi, UnixTime(2026, 7, 1, 0, 0, 0)),
              TIME_ZONE_ID_UNKNOWN);
}

// Without a year loaded first, the query loads the year of now.
TEST_F(TimeZoneTest, QueryLoadsTheCurrentYearItself) {
    UseZone(Zone("Test/CET"));
    TIME_ZONE_INFORMATION tzi;
    // No year is loaded here, so the query takes 2030 from the moment passed in. This depends on
    // the summary having been reset by the previous test's TearDown.
    EXPECT_EQ(timezone_internal::GetTimeZoneInformationAt(tzi, UnixTime(2030, 8, 1, 0, 0, 0)),
              TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(tzi.Bias, -60);
    EXPECT_EQ(tzi.DaylightDate.wMonth, 3);
}

TEST_F(TimeZoneTest, LocalUTCOffset) {
    struct Case {
        const char* zone;
        TDateTime moment;
        int32_t minutes;
    };
    // Moments are UTC by face value, and 1.0 / 86400 is one second. The last two cases stand one
    // second either side of the change, so rounding in the floating-point date cannot move them
    // across it.
    const Case cases[] = {
        {"Test/East", EncodeDate(2026, 1, 15) + 0.5, -300},
        {"Test/East", EncodeDate(2026, 7, 15) + 0.5, -240},
        {"Test/Minus5", EncodeDate(2026, 7, 15), -300},
        {"Test/CET", EncodeDate(2026, 7, 15), 120},
        {"Test/CET", EncodeDate(2026, 12, 15), 60},
        // 01:00 UTC on the last Sunday of March is the change itself.
        {"Test/CET", EncodeDate(2026, 3, 29) + 1.0 / 24 - 1.0 / 86400, 60},
        {"Test/CET", EncodeDate(2026, 3, 29) + 1.0 / 24 + 1.0 / 86400, 120},
    };
    for (const auto& c : cases) {
        // Only TZ matters to this function, so no year has to be loaded after the zone is
        // switched.
        UseZone(Zone(c.zone));
        EXPECT_EQ(GetLocalUTCOffset(c.moment), c.minutes) << c.zone << " " << c.moment;
    }
}

TEST_F(TimeZoneTest, LocalTimeFileName) {
    SetLocalTimeFilePath(dir_.File("missing"));
    EXPECT_EQ(GetLocalTimeFileName(), "");
    SetLocalTimeFilePath(Zone("Test/CET"));
    EXPECT_EQ(GetLocalTimeFileName(), Zone("Test/CET"));
    SetLocalTimeFilePath("");
    struct stat st {};
    // The expected value depends on the machine, as some systems have no /etc/localtime. lstat is
    // used here as in the function, so a dangling link gives the same answer in both.
    EXPECT_EQ(GetLocalTimeFileName(), ::lstat("/etc/localtime", &st) == 0 ? "/etc/localtime" : "");
}

TEST(TimeZoneDatesTest, DayOfWeek0AndCompareTm) {
    EXPECT_EQ(DayOfWeek0(EncodeDate(2020, 1, 5)), 0);  // a Sunday
    // The added 0.75 is 18:00; the time of day must not push Saturday on to the next weekday.
    EXPECT_EQ(DayOfWeek0(EncodeDate(2020, 1, 11) + 0.75), 6);

    struct tm tm {};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 5;  // June
    tm.tm_mday = 15;
    tm.tm_hour = 10;
    tm.tm_min = 30;
    tm.tm_sec = 59;
    struct Case {
        TDateTime value;
        int32_t result;
    };
    // The result is 1 when the value is the later one. June 16 at 00:00 gives 1 although its hour
    // is smaller, because the day is compared first.
    const Case cases[] = {
        {EncodeDateTime(2026, 6, 15, 10, 30, 0, 0), 0},
        {EncodeDateTime(1999, 6, 15, 10, 30, 45, 0), 0},  // years and seconds are not compared
        {EncodeDateTime(2026, 6, 15, 10, 31, 0, 0), 1},
        {EncodeDateTime(2026, 6, 15, 9, 59, 0, 0), -1},
        {EncodeDateTime(2026, 7, 1, 0, 0, 0, 0), 1},
        {EncodeDateTime(2026, 5, 31, 23, 59, 0, 0), -1},
        {EncodeDateTime(2026, 6, 16, 0, 0, 0, 0), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CompareTmToDateTime(tm, c.value), c.result) << c.value;
}

}  // namespace
}  // namespace corvane
