/*
 * Checks the reading and writing of versit dates, and the zone offsets behind them, against fixed
 * tables of values. Results depend on the server's zone, so each test sets one before it converts
 * anything. The zones are built by hand from yearly rules: Berlin for the north, Sydney for
 * daylight time across the turn of the year, and Kolkata without daylight time. Expected server
 * offsets come from the C library, independently of the code under test.
 */
#include "groupware/versit/VersitDates.h"

#include <gtest/gtest.h>

#include <string>

#include "groupware/versit/VersitTestZone.h"

namespace corvane {
namespace {

using testing::At;
using testing::ScopedTZ;

// One second as a fraction of a day, the unit of TDateTime.
constexpr double kSecond = 1.0 / 86400;

TEST(VersitDates, ParseDatesDateTimesAndDurations) {
    const ScopedTZ tz("Europe/Berlin");
    struct Case {
        const char* text;
        TVersitDateType kind;
        TDateTime expected;
        TvTimeFormat format;
    };
    // Berlin is one hour ahead of UTC in January and two in July, so 10:30Z reads as 11:30 and
    // 12:30. In 2024011 the day is cut short and reads as 0, which voids the date; in
    // 20240115T256000 only the time is invalid, so the date survives.
    const Case cases[] = {
        {"20240115", vdtDate, At(2024, 1, 15), tfFloating},
        {"2024-01-15", vdtDate, At(2024, 1, 15), tfFloating},
        {"20240115", vdtDateTime, -At(2024, 1, 15), tfFloating},
        {"2024-01-15T10:30:00", vdtDateTime, At(2024, 1, 15, 10, 30), tfFloating},
        {"20240115T103000Z", vdtDateTime, At(2024, 1, 15, 11, 30), tfUTC},
        {"20240715T103000Z", vdtDateTime, At(2024, 7, 15, 12, 30), tfUTC},
        {"00000229", vdtDate, At(1904, 2, 29), tfFloating},
        {"0000-02-29", vdtDate, At(1904, 2, 29), tfFloating},
        {"0000-02-29T08:00:00", vdtDateTime, At(1904, 2, 29, 8, 0), tfFloating},
        {"16040229", vdtDate, At(1904, 2, 29), tfFloating},
        {"18500101", vdtDate, At(1950, 1, 1), tfFloating},
        {"20241332", vdtDate, 0, tfFloating},
        {"2024011", vdtDate, 0, tfFloating},
        {"20240115T256000", vdtDateTime, At(2024, 1, 15), tfFloating},
        {"", vdtDateTime, 0, tfFloating},
        {"PT15M", vdtDuration, -15.0 / 1440, tfFloating},
        {"-PT15M", vdtDuration, 15.0 / 1440, tfFloating},
        {"+PT1H", vdtDuration, -1.0 / 24, tfFloating},
        {"P1W2D", vdtDuration, -9, tfFloating},
        {"PT1H30M", vdtDuration, -(1.0 / 24 + 30.0 / 1440), tfFloating},
        {"-P1DT2H3M4S", vdtDuration, 1 + 2.0 / 24 + 3.0 / 1440 + 4 * kSecond, tfFloating},
        {"19990101T000000Z", vdtDuration, At(1999, 1, 1, 1, 0), tfFloating},
        {"P", vdtDuration, 0, tfFloating},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as a value that cannot result here, since no zone is passed; a format that was
        // never written would therefore show up as a mismatch.
        TvTimeFormat format = tfTZ;
        // The tolerance of 1e-9 days is just under a tenth of a millisecond.
        EXPECT_NEAR(ParseVersitDate(c.text, c.kind, &format, nullptr), c.expected, 1e-9);
        // The other kinds and the empty text leave the format unwritten, so there is nothing to
        // compare.
        if (c.kind == vdtDateTime && c.text[0] != '\0') {
            EXPECT_EQ(format, c.format);
        }
    }
}

TEST(VersitDates, FormatAndReadBack) {
    const ScopedTZ tz("Europe/Berlin");
    struct Case {
        TVersitDateType kind;
        TvTimeFormat format;
        TDateTime value;
        const char* text;
        const char* valueType;  // the VALUE attribute, '' for none
    };
    // Values within 3650 days are written as durations, with the minus sign on the positive ones;
    // the 2023 value is far larger and becomes a UTC date-time, 10:00 in Berlin's winter time
    // being 09:00Z. The tfTZ row has no zone, so its time stays as it is.
    const Case cases[] = {
        {vdtDuration, tfUTC, 1.5, "-P1DT12H", "DURATION"},
        {vdtDuration, tfUTC, 0, "-PT0M", "DURATION"},
        {vdtDuration, tfUTC, -15.0 / 1440, "PT15M", "DURATION"},
        {vdtDuration, tfUTC, -(1 + kSecond), "P1DT1S", "DURATION"},
        {vdtDuration, tfUTC, -9, "P9D", "DURATION"},
        {vdtDuration, tfUTC, At(2023, 3, 14, 10, 0), "20230314T090000Z", "DATE-TIME"},
        {vdtDateTime, tfUTC, -At(2024, 1, 15), "20240115", "DATE"},
        {vdtDateTime, tfUTC, At(2024, 1, 15, 11, 30), "20240115T103000Z", ""},
        {vdtDateTime, tfUTC, At(2024, 7, 15, 12, 30), "20240715T103000Z", ""},
        {vdtDateTime, tfFloating, At(2024, 1, 15, 10, 30), "20240115T103000", ""},
        {vdtDateTime, tfTZ, At(2024, 1, 15, 10, 30), "20240115T103000", ""},
        {vdtDate, tfUTC, At(2024, 1, 15), "20240115", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TVersitParser parser;
        PVersitItem item = nullptr;
        EXPECT_EQ(
            FormatVersitDate(c.kind, c.format, nullptr, c.value, "DTSTART", &parser, &item, ""),
            c.text);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Value, c.text);
        EXPECT_EQ(GetItemAttribute(*item, "VALUE"), c.valueType);
        const TVersitDateType readKind = c.kind == vdtDate ? vdtDate : c.kind;
        // Reading the text back has to restore the sign too, which is what tells all-day dates
        // from timed ones and alarms before an event from those after it.
        EXPECT_NEAR(ParseVersitDate(c.text, readKind, nullptr, nullptr), c.value, 1e-6);
    }
    // A value of zero must leave no empty property behind in the parser.
    TVersitParser parser;
    EXPECT_EQ(FormatVersitDate(vdtDateTime, tfUTC, nullptr, 0, "DTSTART", &parser, nullptr, ""),
              "");
    EXPECT_TRUE(parser.Items.empty());
    // Without a property name the text is only returned. The quoted T and Z are literals of the
    // pattern, and the value is already in UTC when it is applied.
    EXPECT_EQ(FormatVersitDate(vdtDateTime, tfUTC, nullptr, At(2024, 1, 15, 11, 30), "", nullptr,
                               nullptr, "yyyy-mm-dd\"T\"hh:nn:ss\"Z\""),
              "2024-01-15T10:30:00Z");

    // The limit itself still counts as relative, in both directions.
    EXPECT_TRUE(IsRelativeDays(3650));
    EXPECT_TRUE(IsRelativeDays(-3650));
    EXPECT_FALSE(IsRelativeDays(3650.5));
}

// Builds one part of a zone from an offset in hours. OffsetFrom stays 0, as GetZoneOffset reads
// only OffsetTo; of start, only the time of day matters for the transition.
TvTimeZoneData Part(double offsetHours, TDateTime start, int month, int position) {
    TvTimeZoneData part;
    part.Present = true;
    part.OffsetTo = offsetHours / 24;
    part.StartDate = start;
    part.Rule.Month = month;
    part.Rule.DayMask = 1;  // Sunday
    part.Rule.Position = position;
    return part;
}

TvTimeZone Berlin() {
    TvTimeZone zone;
    zone.ZoneID = "Europe/Berlin";
    // Each transition time is in the wall time valid just before it: daylight time ends at 03:00
    // summer time, and begins at 02:00 winter time.
    zone.Standard = Part(1, At(1970, 10, 25, 3, 0), 10, 5);
    zone.Daylight = Part(2, At(1970, 3, 29, 2, 0), 3, 5);
    return zone;
}

// Daylight time starts in October, after the April change to standard time, which exercises the
// branch where daylight spans the turn of the year.
TvTimeZone Sydney() {
    TvTimeZone zone;
    zone.ZoneID = "Australia/Sydney";
    zone.Standard = Part(10, At(1970, 4, 5, 3, 0), 4, 1);
    zone.Daylight = Part(11, At(1970, 10, 4, 2, 0), 10, 1);
    return zone;
}

TvTimeZone Kolkata() {
    TvTimeZone zone;
    zone.ZoneID = "Asia/Kolkata";
    // The month of 0 is never looked at, because Daylight is not present and the offset holds all
    // year.
    zone.Standard = Part(5.5, At(1970, 1, 1), 0, 0);
    return zone;
}

// The server's offset east of UTC, in days, for a local time, as the C
// library's zone database gives it.
double ServerOffset(TDateTime local) {
    uint16_t y, mo, d, h, mi, s, ms;
    DecodeDateTime(local, y, mo, d, h, mi, s, ms);
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // -1 makes mktime decide by itself whether daylight time applies; 0 would force standard time
    // and shift summer results.
    tm.tm_isdst = -1;
    ::mktime(&tm);
    return tm.tm_gmtoff / 86400.0;
}

// Zone offsets around both transitions of each zone, in the server zones
// Berlin, Sydney and Kolkata: the zone's own offset at a moment of its wall
// time, less the server's.
TEST(VersitDates, ZoneOffsetsAroundBothTransitions) {
    struct Moment {
        TDateTime at;
        double zoneHours;
    };
    struct Zone {
        const char* name;
        TvTimeZone zone;
        std::vector<Moment> moments;
    };
    // The moments sit on either side of each change. They leave out the hour skipped in spring,
    // which has no wall time, but include 02:30 on 27 October, which Berlin passes twice.
    const Zone zones[] = {
        {"Berlin",
         Berlin(),
         {{At(2024, 1, 1), 1},
          {At(2024, 3, 31, 1, 59), 1},
          {At(2024, 3, 31, 3, 0), 2},
          {At(2024, 7, 1, 12, 0), 2},
          {At(2024, 10, 27, 2, 30), 2},
          {At(2024, 10, 27, 3, 0), 1},
          {At(2024, 12, 31, 23, 0), 1}}},
        {"Sydney",
         Sydney(),
         {{At(2024, 1, 15), 11},
          {At(2024, 4, 7, 2, 59), 11},
          {At(2024, 4, 7, 3, 0), 10},
          {At(2024, 7, 1, 12, 0), 10},
          {At(2024, 10, 6, 1, 59), 10},
          {At(2024, 10, 6, 3, 0), 11},
          {At(2024, 12, 31, 23, 0), 11}}},
        {"Kolkata", Kolkata(), {{At(2024, 1, 15), 5.5}, {At(2024, 7, 1), 5.5}}},
    };
    for (const char* server : {"Europe/Berlin", "Australia/Sydney", "Asia/Kolkata"}) {
        const ScopedTZ tz(server);
        for (const Zone& z : zones) {
            // A copy is needed because GetZoneOffset takes a pointer to a non-const zone.
            TvTimeZone zone = z.zone;
            for (const Moment& m : z.moments) {
                SCOPED_TRACE(std::string(server) + " / " + z.name + " at " +
                             FormatDateTime("yyyy-mm-dd hh:nn", m.at));
                TDateTime moment = m.at;
                // With Sydney in January on a Berlin server, 11 h - 1 h leaves 10 h. Where the
                // server's zone and the tested zone match, the difference is zero.
                EXPECT_NEAR(GetZoneOffset(moment, &zone), m.zoneHours / 24 - ServerOffset(m.at),
                            1e-9);
            }
        }
    }
}

TEST(VersitDates, ZoneTimesReadAndWrittenThroughTheServerZone) {
    // Kolkata stays at 5.5 hours all year, so seasonal differences in the results come from the
    // tested zone alone.
    const ScopedTZ tz("Asia/Kolkata");
    TvTimeZone berlin = Berlin();
    TvTimeZone sydney = Sydney();
    struct Case {
        PvTimeZone zone;
        const char* text;
        TDateTime local;
    };
    // Noon in Berlin in July is 10:00 UTC and thus 15:30 in Kolkata; noon in Sydney in January is
    // 01:00 UTC and thus 06:30.
    const Case cases[] = {
        {&berlin, "20240715T120000", At(2024, 7, 15, 15, 30)},
        {&berlin, "20240115T120000", At(2024, 1, 15, 16, 30)},
        {&sydney, "20240115T120000", At(2024, 1, 15, 6, 30)},
        {&sydney, "20240715T120000", At(2024, 7, 15, 7, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TvTimeFormat format = tfUTC;
        EXPECT_NEAR(ParseVersitDate(c.text, vdtDateTime, &format, c.zone), c.local, 1e-9);
        EXPECT_EQ(format, tfTZ);
        EXPECT_EQ(FormatVersitDate(vdtDateTime, tfTZ, c.zone, c.local, "", nullptr, nullptr, ""),
                  c.text);
    }
    // A rule without a valid month leaves the standard offset.
    TvTimeZone broken = Berlin();
    // Month 13 makes the daylight transition fail, so even in July Berlin counts as 1 h, and 1 h -
    // 5.5 h gives -4.5 h.
    broken.Daylight.Rule.Month = 13;
    TDateTime moment = At(2024, 7, 1);
    EXPECT_NEAR(GetZoneOffset(moment, &broken), 1.0 / 24 - 5.5 / 24, 1e-9);
}

}  // namespace
}  // namespace corvane
