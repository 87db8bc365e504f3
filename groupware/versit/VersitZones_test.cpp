#include "groupware/versit/VersitZones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "groupware/versit/VersitCalendar.h"
#include "groupware/versit/VersitExpansion.h"
#include "groupware/versit/VersitTestZone.h"

namespace corvane {
namespace {

using testing::At;
using testing::ScopedTZ;

std::string ZoneCalendar(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// Windows names map to Olson names; anything else to nothing.
TEST(VersitZones, WindowsNamesMapToOlsonNames) {
    EXPECT_EQ(WindowsZoneToOlson("W. Europe Standard Time"), "Europe/Berlin");
    EXPECT_EQ(WindowsZoneToOlson("Eastern Standard Time"), "America/New_York");
    EXPECT_EQ(WindowsZoneToOlson("AUS Eastern Standard Time"), "Australia/Sydney");
    EXPECT_EQ(WindowsZoneToOlson("UTC"), "Etc/UTC");
    EXPECT_EQ(WindowsZoneToOlson("Europe/Berlin"), "");
    EXPECT_EQ(WindowsZoneToOlson(""), "");
    EXPECT_EQ(WindowsZoneToOlson(std::string(500, 'x')), "");
}

// A TZID the file has no VTIMEZONE for keeps its name and the system's
// rules of the zone; a name that is no zone (or a path) reads as before.
TEST(VersitZones, ZonesNamedWithoutTheirDescription) {
    const ScopedTZ tz("UTC");
    struct Case {
        const char* tzid;
        TDateTime winter, summer;  // 09:00 wall time in January and July, in UTC
        bool found;
    } const cases[] = {
        {"Europe/Berlin", At(2027, 1, 11, 8), At(2027, 7, 12, 7), true},
        {"W. Europe Standard Time", At(2027, 1, 11, 8), At(2027, 7, 12, 7), true},
        {"America/New_York", At(2027, 1, 11, 14), At(2027, 7, 12, 13), true},
        {"Australia/Sydney", At(2027, 1, 10, 22), At(2027, 7, 11, 23), true},
        {"\"Europe/Berlin\"", At(2027, 1, 11, 8), At(2027, 7, 12, 7), true},
        {"Mars/Olympus", At(2027, 1, 11, 9), At(2027, 7, 12, 9), false},
        {"../../etc/passwd", At(2027, 1, 11, 9), At(2027, 7, 12, 9), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tzid);
        TvCalendar calendar;
        const std::string id = std::string(";TZID=") + c.tzid;
        ASSERT_TRUE(
            calendar.Parse(ZoneCalendar("BEGIN:VEVENT\r\nDTSTART" + id + ":20270111T090000\r\n" +
                                        "DTEND" + id + ":20270712T090000\r\nEND:VEVENT\r\n"),
                           false, false));
        ASSERT_EQ(calendar.Objects.size(), 1u);
        const TvCalendarObject& event = *calendar.Objects[0];
        EXPECT_NEAR(event.DTStart, c.winter, 1e-6);
        EXPECT_NEAR(event.DTEnd, c.summer, 1e-6);
        EXPECT_EQ(event.TimeFormat, c.found ? tfTZ : tfFloating);
        EXPECT_EQ(calendar.TimeZones.size(), c.found ? 1u : 0u);
        if (!c.found) continue;
        std::string name = c.tzid;
        std::erase(name, '"');
        EXPECT_EQ(calendar.TimeZones[0].ZoneID, name);
        const std::string text = calendar.BuildText(true);
        EXPECT_NE(text.find("TZID:" + name + "\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("DTSTART;TZID=" + name + ":20270111T090000\r\n"), std::string::npos)
            << text;
    }
}

// Wall times and server-local times both ways, on the days the zone or the
// server changes its offset: a Sydney Sunday 09:00 on the day Sydney leaves
// daylight time, seen from Berlin, and a New York morning in the weeks the
// two zones' daylight times differ.
TEST(VersitZones, WallTimesAcrossChangesOfOffset) {
    const ScopedTZ tz("Europe/Berlin");
    TvTimeZone sydney, newYork;
    ASSERT_TRUE(SystemTimeZone("Australia/Sydney", sydney));
    ASSERT_TRUE(SystemTimeZone("America/New_York", newYork));
    struct Case {
        PvTimeZone zone;
        TDateTime wall, local;
    } const cases[] = {
        {&sydney, At(2027, 4, 4, 9), At(2027, 4, 4, 1)},      // 23:00 UTC on the 3rd
        {&sydney, At(2027, 4, 3, 9), At(2027, 4, 3, 0)},      // still daylight time
        {&sydney, At(2027, 10, 3, 9), At(2027, 10, 3, 0)},    // daylight time again
        {&newYork, At(2027, 3, 15, 9), At(2027, 3, 15, 14)},  // New York in daylight time
        {&newYork, At(2027, 3, 29, 9), At(2027, 3, 29, 15)},  // both in daylight time
        {&newYork, At(2027, 11, 1, 9), At(2027, 11, 1, 14)},  // Berlin back to standard
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone->ZoneID);
        EXPECT_NEAR(ZoneWallToLocal(c.wall, c.zone), c.local, 1e-6);
        EXPECT_NEAR(LocalToZoneWall(c.local, c.zone), c.wall, 1e-6);
    }
    EXPECT_EQ(LocalToZoneWall(-At(2027, 4, 4), &sydney), -At(2027, 4, 4));  // dates stay
    EXPECT_EQ(ZoneWallToLocal(At(2027, 4, 4, 9), nullptr), At(2027, 4, 4, 9));
}

// RECURRENCE-ID and EXDATE are read in their own zones and written in the
// component's: a Paris occurrence on a New York server stays 18:30 Paris.
TEST(VersitZones, RecurrenceIdAndExceptionsInTheirOwnZones) {
    const ScopedTZ tz("America/New_York");
    TvCalendar calendar;
    ASSERT_TRUE(calendar.Parse(
        ZoneCalendar("BEGIN:VEVENT\r\nUID:u\r\nDTSTART;TZID=Europe/Paris:20040308T183000\r\n"
                     "RRULE:FREQ=WEEKLY;COUNT=5\r\n"
                     "EXDATE;TZID=Europe/Paris:20040322T183000,20040329T183000\r\n"
                     "EXDATE:20040405T163000Z\r\nEND:VEVENT\r\n"
                     "BEGIN:VEVENT\r\nUID:u\r\nRECURRENCE-ID;TZID=Europe/Paris:20040315T183000\r\n"
                     "DTSTART;TZID=Europe/Paris:20040315T200000\r\nEND:VEVENT\r\n"),
        false, false));
    ASSERT_EQ(calendar.Objects.size(), 2u);
    const TvCalendarObject& series = *calendar.Objects[0];
    // 18:30 Paris is 12:30 in New York in March 2004 (17:30 UTC).
    ASSERT_EQ(series.ExceptionDates.size(), 3u);
    EXPECT_NEAR(series.ExceptionDates[0], At(2004, 3, 22, 12, 30), 1e-6);
    EXPECT_NEAR(series.ExceptionDates[1], At(2004, 3, 29, 11, 30), 1e-6);  // summer in Paris
    EXPECT_NEAR(series.ExceptionDates[2], At(2004, 4, 5, 12, 30), 1e-6);   // daylight in NY
    EXPECT_NEAR(calendar.Objects[1]->RecurrenceID, At(2004, 3, 15, 12, 30), 1e-6);
    const std::string text = calendar.BuildText(true);
    EXPECT_NE(text.find("RECURRENCE-ID;TZID=Europe/Paris:20040315T183000\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("EXDATE;TZID=Europe/Paris:20040322T183000\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("EXDATE;TZID=Europe/Paris:20040405T183000\r\n"), std::string::npos) << text;
}

// A rule the record cannot hold goes out as the client's text in
// iCalendar; the record keeps what it can.
TEST(VersitZones, RulesTheRecordCannotHoldGoOutAsGiven) {
    const ScopedTZ tz("UTC");
    struct Case {
        const char* rule;
        int format;  // 0 iCalendar, 1 vCalendar
        const char* written;
    } const cases[] = {
        {"FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=3", 0, "RRULE:FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=3\r\n"},
        {"FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", 0, "RRULE:FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO\r\n"},
        {"FREQ=WEEKLY;BYDAY=MO;COUNT=3", 0, "RRULE:FREQ=WEEKLY;INTERVAL=1;BYDAY=MO;COUNT=3\r\n"},
        {"MD1 1 15 #4", 1, "RRULE:FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=1,15;COUNT=4\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        TvCalendar calendar;
        const std::string version = c.format == 1 ? "1.0" : "2.0";
        ASSERT_TRUE(calendar.Parse("BEGIN:VCALENDAR\r\nVERSION:" + version +
                                       "\r\nBEGIN:VEVENT\r\nDTSTART:20270101T090000Z\r\nRRULE:" +
                                       c.rule + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                                   false, false));
        ASSERT_EQ(calendar.Objects.size(), 1u);
        EXPECT_NE(calendar.Objects[0]->Recurrence.RuleType, rtNone);
        // The version written decides the form: iCalendar.
        calendar.Version = "2.0";
        const std::string text = calendar.BuildText(true);
        EXPECT_NE(text.find(c.written), std::string::npos) << text;
    }
    // vCalendar writes the kept rule in its own grammar where it can.
    TvCalendar calendar;
    ASSERT_TRUE(calendar.Parse(ZoneCalendar("BEGIN:VEVENT\r\nDTSTART:20270101T090000Z\r\n"
                                            "RRULE:FREQ=MONTHLY;BYMONTHDAY=1,-1\r\n"
                                            "END:VEVENT\r\n"),
                               false, false));
    calendar.Format = vf7bit;
    calendar.Version.clear();
    const std::string text = calendar.BuildText(true);
    EXPECT_NE(text.find("RRULE:MD1 1 1- #0\r\n"), std::string::npos) << text;
}

// Values in whole minutes (negative for dates), so that lists compare.
std::vector<long> Minutes(const std::vector<TDateTime>& values) {
    std::vector<long> out;
    for (const TDateTime v : values) out.push_back(std::lround(v * 1440));
    return out;
}

// libical's expansion of kept texts: wall times of the zone, UNTIL in UTC
// taken at its wall time, all-day starts as dates.
TEST(VersitZones, KeptRulesExpandInWallTime) {
    const ScopedTZ tz("UTC");
    TvTimeZone berlin = testing::Berlin();
    std::vector<TDateTime> starts;
    ASSERT_TRUE(ExpandRuleText("FREQ=MONTHLY;BYMONTHDAY=-1;UNTIL=20270430T070000Z",
                               At(2027, 1, 31, 9), &berlin, At(2027, 1, 1), At(2027, 12, 31), 100,
                               starts));
    // 30 April 09:00 Berlin is 07:00 UTC: the last one UNTIL allows.
    EXPECT_EQ(Minutes(starts), Minutes({At(2027, 1, 31, 9), At(2027, 2, 28, 9), At(2027, 3, 31, 9),
                                        At(2027, 4, 30, 9)}));
    starts.clear();
    ASSERT_TRUE(ExpandRuleText("FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", -At(2027, 5, 17), nullptr,
                               At(2027, 1, 1), At(2029, 12, 31), 100, starts));
    EXPECT_EQ(Minutes(starts), Minutes({-At(2027, 5, 17), -At(2028, 5, 15), -At(2029, 5, 14)}));
    // A series from long ago: the same steps as from its start.
    starts.clear();
    ASSERT_TRUE(ExpandRuleText("FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH;WKST=SU", At(2020, 1, 6, 9),
                               nullptr, At(2027, 1, 1), At(2027, 1, 20), 100, starts));
    EXPECT_EQ(Minutes(starts), Minutes({At(2027, 1, 11, 9), At(2027, 1, 14, 9)}));
    starts.clear();
    ASSERT_TRUE(ExpandRuleText("FREQ=HOURLY;INTERVAL=7", At(2020, 1, 6, 9), nullptr, At(2027, 1, 1),
                               At(2027, 1, 1, 12), 100, starts));
    EXPECT_EQ(Minutes(starts), Minutes({At(2027, 1, 1, 4), At(2027, 1, 1, 11)}));
    starts.clear();
    EXPECT_FALSE(ExpandRuleText("FREQ=NEVER", At(2027, 1, 1), nullptr, At(2027, 1, 1),
                                At(2027, 2, 1), 10, starts));
    EXPECT_FALSE(
        ExpandRuleText("", At(2027, 1, 1), nullptr, At(2027, 1, 1), At(2027, 2, 1), 10, starts));
    ASSERT_TRUE(ExpandRuleText("FREQ=MINUTELY", At(2027, 1, 1), nullptr, At(2027, 1, 1),
                               At(2027, 2, 1), 10, starts));
    EXPECT_EQ(starts.size(), 10u);  // the limit holds
}

}  // namespace
}  // namespace corvane
