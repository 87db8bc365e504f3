/*
 * Checks the recurrence code by reading rule texts of both grammars into TvRecurrence, comparing
 * the fields and writing the record back. The cases sit in tables walked by a loop, with the
 * case's text or name traced so that a failure points to its row. Records are compared through
 * Fields, which turns them into one line. The two tests whose expected values depend on local time
 * fix the zone before anything is parsed. The last test goes further: it has a Python script
 * expand the written rules and compares the dates with those of a reference rule.
 */
#include "groupware/versit/VersitRecurrence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "groupware/versit/VersitDates.h"
#include "groupware/versit/VersitTestZone.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

using testing::At;
using testing::ScopedTZ;

// The fields a rule text sets, in one line for the failure messages.
std::string Fields(const TvRecurrence& r) {
    // Until is not part of this line, so a test that compares records through it has to check the
    // end date separately, as CheckRules and UntilIsKeptAsGiven do.
    return "type " + std::to_string(r.RuleType) + " daily " + std::to_string(r.DailyInterval) +
           " mask " + std::to_string(r.DayMask) + " weekly " + std::to_string(r.WeeklyInterval) +
           " pos " + std::to_string(r.Position) + " monthly " + std::to_string(r.MonthlyInterval) +
           " month " + std::to_string(r.Month) + " yearly " + std::to_string(r.YearlyInterval) +
           " count " + std::to_string(r.Count);
}

// The arguments follow the order of the fields in TvRecurrence, with Until left out, so it keeps
// its default of 0. They are eight bare numbers in a row, and the position of each is all that
// tells them apart: Rule(rtWeekly, 0, 10, 2, 0, 0, 0, 0, 0) is every 2 weeks on mask 10, which is
// MO (2) plus WE (8).
TvRecurrence Rule(TRecurrenceType type, int32_t daily, int32_t mask, int32_t weekly,
                  int32_t position, int32_t monthly, int32_t month, int32_t yearly, int32_t count) {
    TvRecurrence r;
    r.RuleType = type;
    r.DailyInterval = daily;
    r.DayMask = mask;
    r.WeeklyInterval = weekly;
    r.Position = position;
    r.MonthlyInterval = monthly;
    r.Month = month;
    r.YearlyInterval = yearly;
    r.Count = count;
    return r;
}

// One row of the read-and-write tables. The written text is what FormatRecurrence gives for the
// parsed record in the same grammar, so it shows the normal form and may differ from text:
// "FREQ=MONTHLY;BYDAY=2TU" comes back with INTERVAL=1 filled in.
struct RuleCase {
    const char* text;
    TvRecurrence expected;
    const char* written;
};

// Runs each case through ParseRecurrence and then FormatRecurrence with the same syntax. The
// second step works on the parsed record, not on the expected one, so a wrong read tends to show
// up in both comparisons.
void CheckRules(const std::vector<RuleCase>& cases, int32_t syntax) {
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.text);
        TvRecurrence rule;
        // Without a value left over from before, a reader that forgot to reset the record would
        // still pass for rules with no count.
        rule.Count = 99;  // cleared by the reader
        ParseRecurrence(c.text, syntax, rule);
        EXPECT_EQ(Fields(rule), Fields(c.expected));
        // No case in these tables has an end date, so any other value would mean that a number or
        // day name was taken for one.
        EXPECT_EQ(rule.Until, 0);
        EXPECT_EQ(FormatRecurrence(&rule, syntax), c.written);
    }
}

// The rows cover what is dropped or normalised as well as what survives. BYMONTHDAY=-1, for
// instance, reads as day 0 and is written back without a day; RecurrenceFitsRecord is what reports
// such a loss to a caller.
TEST(VersitRecurrence, ICalendarRulesReadAndWrite) {
    // The last weekday has two stored forms: BYDAY=-1FR gives Position 5, while
    // BYDAY=TU;BYSETPOS=-1 gives -1, and both are written as a -1 prefix. Where a prefix and
    // BYSETPOS disagree, the prefix wins: -1FR with BYSETPOS=3 stays 5. An INTERVAL ahead of FREQ
    // still counts, and of two FREQ parts the first is taken, so
    // "interval=4;Freq=DAILY;FREQ=WEEKLY" is every 4 days.
    CheckRules(
        {
            {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE", Rule(rtWeekly, 0, 10, 2, 0, 0, 0, 0, 0),
             "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE"},
            // The position stays the BYDAY prefix; BYWEEKNO is no monthly part.
            {"FREQ=MONTHLY;BYDAY=2TU", Rule(rtMonthDaily, 0, 4, 0, 2, 1, 0, 0, 0),
             "FREQ=MONTHLY;INTERVAL=1;BYDAY=2TU"},
            // The week-number form written for such rules once reads the same.
            {"FREQ=MONTHLY;INTERVAL=1;BYDAY=TU;BYWEEKNO=2",
             Rule(rtMonthDaily, 0, 4, 0, 2, 1, 0, 0, 0), "FREQ=MONTHLY;INTERVAL=1;BYDAY=2TU"},
            {"FREQ=MONTHLY;BYDAY=TU;BYSETPOS=-1", Rule(rtMonthDaily, 0, 4, 0, -1, 1, 0, 0, 0),
             "FREQ=MONTHLY;INTERVAL=1;BYDAY=-1TU"},
            {"FREQ=MONTHLY;BYDAY=-1FR;BYSETPOS=3", Rule(rtMonthDaily, 0, 32, 0, 5, 1, 0, 0, 0),
             "FREQ=MONTHLY;INTERVAL=1;BYDAY=-1FR"},
            {"FREQ=MONTHLY;INTERVAL=3;BYDAY=+1MO", Rule(rtMonthDaily, 0, 2, 0, 1, 3, 0, 0, 0),
             "FREQ=MONTHLY;INTERVAL=3;BYDAY=1MO"},
            {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", Rule(rtYearDaily, 0, 1, 0, 5, 0, 3, 1, 0),
             "FREQ=YEARLY;INTERVAL=1;BYMONTH=3;BYDAY=-1SU"},
            // A week number has no field: it never becomes a position (the
            // calendar keeps such a rule's own text).
            {"FREQ=YEARLY;BYWEEKNO=20", Rule(rtYearMonthly, 0, 0, 0, 0, 0, 0, 1, 0),
             "FREQ=YEARLY;INTERVAL=1"},
            {"FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", Rule(rtYearDaily, 0, 2, 0, 0, 0, 0, 1, 0),
             "FREQ=YEARLY;INTERVAL=1;BYDAY=MO"},
            // The n-th weekday of a set is its BYSETPOS.
            {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
             Rule(rtMonthDaily, 0, 62, 0, -1, 1, 0, 0, 0),
             "FREQ=MONTHLY;INTERVAL=1;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"},
            {"FREQ=MONTHLY;BYDAY=SU,SA;BYSETPOS=2", Rule(rtMonthDaily, 0, 65, 0, 2, 1, 0, 0, 0),
             "FREQ=MONTHLY;INTERVAL=1;BYDAY=SU,SA;BYSETPOS=2"},
            {"FREQ=MONTHLY;BYDAY=-2MO", Rule(rtMonthDaily, 0, 2, 0, -2, 1, 0, 0, 0),
             "FREQ=MONTHLY;INTERVAL=1;BYDAY=-2MO"},
            {"FREQ=DAILY;COUNT=10", Rule(rtDaily, 1, 0, 0, 0, 0, 0, 0, 10),
             "FREQ=DAILY;INTERVAL=1;COUNT=10"},
            {"FREQ=MONTHLY;BYMONTHDAY=15", Rule(rtMonthPosition, 15, 0, 0, 0, 1, 0, 0, 0),
             "FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=15"},
            {"FREQ=MONTHLY;BYMONTHDAY=-1", Rule(rtMonthPosition, 0, 0, 0, 0, 1, 0, 0, 0),
             "FREQ=MONTHLY;INTERVAL=1"},
            {"FREQ=YEARLY;BYYEARDAY=100", Rule(rtYearDaily, 100, 0, 0, 0, 0, 0, 1, 0),
             "FREQ=YEARLY;INTERVAL=1;BYYEARDAY=100"},
            // Keys ignore case, values do not.
            {"freq=daily", Rule(rtNone, 0, 0, 0, 0, 0, 0, 0, 0), ""},
            {"interval=4;Freq=DAILY;FREQ=WEEKLY", Rule(rtDaily, 4, 0, 0, 0, 0, 0, 0, 0),
             "FREQ=DAILY;INTERVAL=4"},
            // Lists where one number belongs read as 0; a bare digit names a day.
            {" FREQ=WEEKLY ; ; INTERVAL=1,7 ; BYDAY=MO,XX,3,",
             Rule(rtWeekly, 0, 10, 1, 0, 0, 0, 0, 0), "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,WE"},
            {"FREQ=WEEKLY;INTERVAL=0;COUNT=x", Rule(rtWeekly, 0, 0, 1, 0, 0, 0, 0, 0),
             "FREQ=WEEKLY;INTERVAL=1"},
            // A rule of hours falls on every day as far as the record goes.
            {"FREQ=HOURLY;INTERVAL=2;BYMONTH=5", Rule(rtDaily, 1, 0, 0, 0, 0, 5, 0, 0),
             "FREQ=DAILY;INTERVAL=1;BYMONTH=5"},
            {"", Rule(rtNone, 0, 0, 0, 0, 0, 0, 0, 0), ""},
        },
        kRecurrenceICalendar);
}

// A vCalendar rule is written with an explicit end: "#0" is added where the text had no count, so
// "W1 MO WE FR" (mask 2 + 8 + 32 = 42) becomes "W1 MO WE FR #0". An unknown or lower-case
// frequency letter leaves rtNone and writes nothing, even though its count is still read.
TEST(VersitRecurrence, VCalendarRulesReadAndWrite) {
    // Values the record has no room for read as 0 and then vanish from the written text: "5-" lies
    // beyond the positions counted from the end, so "MP3 5- FR #0" becomes "MP3 FR #0", and the
    // two days of "MD2 1 15 #0" leave "MD2 #0". A missing interval reads as 1. In "W MO 1 #3" the
    // bare 1 names no day, because digits are not weekdays in this grammar.
    CheckRules(
        {
            {"D2 #5", Rule(rtDaily, 2, 0, 0, 0, 0, 0, 0, 5), "D2 #5"},
            {"MP1 2 TU #0", Rule(rtMonthDaily, 0, 4, 0, 2, 1, 0, 0, 0), "MP1 2+ TU #0"},
            {"MP1 2+ TU #0", Rule(rtMonthDaily, 0, 4, 0, 2, 1, 0, 0, 0), "MP1 2+ TU #0"},
            {"MP2 1- FR #3", Rule(rtMonthDaily, 0, 32, 0, 5, 2, 0, 0, 3), "MP2 1- FR #3"},
            {"MP1 2- FR #0", Rule(rtMonthDaily, 0, 32, 0, -2, 1, 0, 0, 0), "MP1 2- FR #0"},
            {"MP3 5- FR #0", Rule(rtMonthDaily, 0, 32, 0, 0, 3, 0, 0, 0), "MP3 FR #0"},
            {"MD1 15 #0", Rule(rtMonthPosition, 15, 0, 0, 0, 1, 0, 0, 0), "MD1 15 #0"},
            {"MD2 1 15 #0", Rule(rtMonthPosition, 0, 0, 0, 0, 2, 0, 0, 0), "MD2 #0"},
            {"YM1 6 #0", Rule(rtYearMonthly, 0, 0, 0, 0, 0, 6, 1, 0), "YM1 6 #0"},
            {"YD3 100 #4", Rule(rtYearDaily, 100, 0, 0, 0, 0, 0, 3, 4), "YD3 100 #4"},
            {"W1 MO WE FR", Rule(rtWeekly, 0, 42, 1, 0, 0, 0, 0, 0), "W1 MO WE FR #0"},
            {"W MO 1 #3", Rule(rtWeekly, 0, 2, 1, 0, 0, 0, 0, 3), "W1 MO #3"},
            {"X5 #2", Rule(rtNone, 0, 0, 0, 0, 0, 0, 0, 2), ""},
            {"d1 #2", Rule(rtNone, 0, 0, 0, 0, 0, 0, 0, 2), ""},
            {"", Rule(rtNone, 0, 0, 0, 0, 0, 0, 0, 0), ""},
        },
        kRecurrenceVCalendar);
}

// Each type has one meaning in both grammars: written in either, a rule
// reads back as the same type with the same fields. The one exception is a
// yearly weekday, which vCalendar 1.0 can only say as every 12 months.
TEST(VersitRecurrence, EachTypeKeepsItsMeaningInBothGrammars) {
    // Both texts serve twice: as the expected output for rule and as the input that is read back.
    struct Case {
        const char* name;
        TvRecurrence rule;
        const char* iCalendar;
        const char* vCalendar;
        // Equals rule except in the row for the last Sunday of March. There YearlyInterval 1 turns
        // into MonthlyInterval 12 and Month 3 into 0, so the month then has to come from the
        // event's start.
        TvRecurrence vCalendarRead;
    };
    const Case cases[] = {
        {"day of the month", Rule(rtMonthPosition, 15, 0, 0, 0, 1, 0, 0, 0),
         "FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=15", "MD1 15 #0",
         Rule(rtMonthPosition, 15, 0, 0, 0, 1, 0, 0, 0)},
        {"second tuesday", Rule(rtMonthDaily, 0, 4, 0, 2, 3, 0, 0, 0),
         "FREQ=MONTHLY;INTERVAL=3;BYDAY=2TU", "MP3 2+ TU #0",
         Rule(rtMonthDaily, 0, 4, 0, 2, 3, 0, 0, 0)},
        {"last friday", Rule(rtMonthDaily, 0, 32, 0, 5, 1, 0, 0, 4),
         "FREQ=MONTHLY;INTERVAL=1;BYDAY=-1FR;COUNT=4", "MP1 1- FR #4",
         Rule(rtMonthDaily, 0, 32, 0, 5, 1, 0, 0, 4)},
        {"yearly date", Rule(rtYearMonthly, 0, 0, 0, 0, 0, 6, 1, 0),
         "FREQ=YEARLY;INTERVAL=1;BYMONTH=6", "YM1 6 #0",
         Rule(rtYearMonthly, 0, 0, 0, 0, 0, 6, 1, 0)},
        {"day of the year", Rule(rtYearDaily, 100, 0, 0, 0, 0, 0, 2, 0),
         "FREQ=YEARLY;INTERVAL=2;BYYEARDAY=100", "YD2 100 #0",
         Rule(rtYearDaily, 100, 0, 0, 0, 0, 0, 2, 0)},
        {"last sunday of march", Rule(rtYearDaily, 0, 1, 0, 5, 0, 3, 1, 0),
         "FREQ=YEARLY;INTERVAL=1;BYMONTH=3;BYDAY=-1SU", "MP12 1- SU #0",
         Rule(rtMonthDaily, 0, 1, 0, 5, 12, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatRecurrence(&c.rule, kRecurrenceICalendar), c.iCalendar);
        EXPECT_EQ(FormatRecurrence(&c.rule, kRecurrenceVCalendar), c.vCalendar);
        // The same record takes both reads. The second one therefore also proves that nothing of
        // the first is left behind, such as the Month 3 and YearlyInterval 1 of the yearly weekday
        // row.
        TvRecurrence read;
        ParseRecurrence(c.iCalendar, kRecurrenceICalendar, read);
        EXPECT_EQ(Fields(read), Fields(c.rule));
        ParseRecurrence(c.vCalendar, kRecurrenceVCalendar, read);
        EXPECT_EQ(Fields(read), Fields(c.vCalendarRead));
    }
}

// UNTIL is written as the client gave it, in the form of the event's start
// (UTC with Z, floating, or a bare date for an all-day event); a date alone
// allows its whole local day.
TEST(VersitRecurrence, UntilIsKeptAsGiven) {
    // Berlin is one hour ahead of UTC in January and two in July, so a conversion that is skipped
    // or uses the wrong season changes the result. The expected times are local: 10:30Z in January
    // is stored as 11:30, and midnight on 15 July is written as 22:00Z on the 14th.
    const ScopedTZ tz("Europe/Berlin");
    struct Case {
        const char* text;
        int32_t syntax;
        // Negative for an UNTIL that is a bare date, which is how the record marks an all-day end.
        TDateTime until;
        // The form comes from the event's start, not from the rule text. The same bare date
        // 20240115 is therefore written as a date for rsAllDay and as a UTC time for rsUTC.
        TvRecurrenceStart start;
        const char* written;
    };
    // A bare date under a UTC start runs to the end of its local day: 23:59:59 on 15 January in
    // Berlin is 22:59:59Z. In the last row the text has both a date and a count, and the written
    // rule carries the date alone.
    const Case cases[] = {
        {"FREQ=DAILY;UNTIL=20240115T103000Z", kRecurrenceICalendar, At(2024, 1, 15, 11, 30), rsUTC,
         "FREQ=DAILY;INTERVAL=1;UNTIL=20240115T103000Z"},
        {"FREQ=DAILY;UNTIL=20240715T000000", kRecurrenceICalendar, At(2024, 7, 15), rsUTC,
         "FREQ=DAILY;INTERVAL=1;UNTIL=20240714T220000Z"},
        {"FREQ=DAILY;UNTIL=20240115T103000", kRecurrenceICalendar, At(2024, 1, 15, 10, 30),
         rsFloating, "FREQ=DAILY;INTERVAL=1;UNTIL=20240115T103000"},
        {"FREQ=DAILY;UNTIL=20240115", kRecurrenceICalendar, -At(2024, 1, 15), rsAllDay,
         "FREQ=DAILY;INTERVAL=1;UNTIL=20240115"},
        {"FREQ=DAILY;UNTIL=20240115", kRecurrenceICalendar, -At(2024, 1, 15), rsUTC,
         "FREQ=DAILY;INTERVAL=1;UNTIL=20240115T225959Z"},
        {"W1 MO WE FR 20240115T120000Z", kRecurrenceVCalendar, At(2024, 1, 15, 13), rsUTC,
         "W1 MO WE FR 20240115T120000Z"},
        {"D1 20240115 #4", kRecurrenceVCalendar, -At(2024, 1, 15), rsUTC, "D1 20240115T225959Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TvRecurrence rule;
        ParseRecurrence(c.text, c.syntax, rule);
        // Times are fractions of a day, so the tolerance of 1e-6 is less than a tenth of a second.
        // It absorbs rounding but still catches a lost minus sign, that is, an all-day end read as
        // a timed one.
        EXPECT_NEAR(rule.Until, c.until, 1e-6);
        EXPECT_EQ(FormatRecurrence(&rule, c.syntax, c.start), c.written);
    }
}

// Covers the mask helpers directly, then the three records that FormatRecurrence must turn into an
// empty text.
TEST(VersitRecurrence, DayNamesMasksAndIndexes) {
    // Mask 10 is MO (2) plus WE (8). The ordinal is put before every day of the mask, and 5 turns
    // into -1, the same convention as Position.
    EXPECT_EQ(DayMaskToText(10, 0), "MO,WE");
    EXPECT_EQ(DayMaskToText(10, 2), "2MO,2WE");
    EXPECT_EQ(DayMaskToText(10, 5), "-1MO,-1WE");
    EXPECT_EQ(DayMaskToText(127, 0), "SU,MO,TU,WE,TH,FR,SA");
    EXPECT_EQ(DayMaskToText(0, 3), "");
    // An empty mask and Sunday both give index 0, so a caller that must tell them apart has to
    // look at the mask first.
    EXPECT_EQ(DayMaskToIndex(0), 0);
    EXPECT_EQ(DayMaskToIndex(1), 0);
    // 96 is FR (32) plus SA (64); the lower bit decides, which gives 5.
    EXPECT_EQ(DayMaskToIndex(96), 5);
    EXPECT_EQ(DayMaskToIndex(64), 6);
    struct Case {
        const char* text;
        bool vCal;
        int32_t mask;
    };
    // A digit is the bit number of its day: "3" gives 1 << 3 = 8, Wednesday, and "+0" gives 1,
    // Sunday. Under vCalendar "3" gives 0, since a bare number there is a position or a day of the
    // month, as in "MP1 2 TU". Anything out of range, in lower case or longer than a day name
    // gives 0 too.
    const Case cases[] = {{"MO", false, 2}, {"SA", true, 64}, {"mo", false, 0}, {"3", false, 8},
                          {"3", true, 0},   {"7", false, 0},  {"-1", false, 0}, {"+0", false, 1},
                          {"", false, 0},   {"MON", false, 0}};
    for (const Case& c : cases) EXPECT_EQ(DayTextToMask(c.text, c.vCal), c.mask) << c.text;
    TvRecurrence none;
    EXPECT_EQ(FormatRecurrence(&none, kRecurrenceVCalendar), "");
    // The type and the day mask are set but WeeklyInterval is 0. A rule that repeats every 0 weeks
    // has no meaning, so nothing is written.
    TvRecurrence zero = Rule(rtWeekly, 0, 2, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(FormatRecurrence(&zero, kRecurrenceICalendar), "");
    // A null rule is allowed and counts as no rule.
    EXPECT_EQ(FormatRecurrence(nullptr, kRecurrenceICalendar), "");
}

// Hostile rule texts read without fault, and what is written from them is
// again a rule of its grammar that reads back to the same text.
TEST(VersitRecurrence, HostileTextsReadAndWriteBackStably) {
    std::string manyDays = "W1";
    for (int i = 0; i < 2000; ++i) manyDays += " MO";
    // The numbers sit at and beyond the edges of int32_t: 99999999999 is too large, -2147483649 is
    // one too small, and -2147483648 fits but has no positive counterpart. Other rows have empty
    // keys and values, a count sign with nothing after it, or thousands of repeated tokens.
    const std::string texts[] = {
        "FREQ=",
        "=;=;;",
        "FREQ=MONTHLY;BYDAY=99999999999TU;BYWEEKNO=-2147483648",
        "FREQ=YEARLY;BYDAY=-2147483649SU,+,-;BYSETPOS=--1",
        "FREQ=MONTHLY;BYDAY=TU;BYWEEKNO=3",
        "FREQ=DAILY;UNTIL=99999999T999999Z;COUNT=-5",
        "#",
        " #",
        "MP1 #",
        "MD-2147483648 99999999999 #-5",
        "YD1 2024011 #x",
        manyDays,
        std::string(5000, '+'),
    };
    for (const std::string& text : texts) {
        // Each text is read in both grammars, so the reader of one also meets the text of the
        // other.
        for (int32_t syntax : {kRecurrenceICalendar, kRecurrenceVCalendar}) {
            // Two of the texts are thousands of characters long; the cut keeps the failure message
            // readable.
            SCOPED_TRACE(text.substr(0, 60) + " " + std::to_string(syntax));
            TvRecurrence rule;
            ParseRecurrence(text, syntax, rule);
            const std::string written = FormatRecurrence(&rule, syntax);
            // A week number on a monthly rule is read as the weekday's position and must come back
            // as a BYDAY prefix: BYDAY=TU;BYWEEKNO=3 is written as 3TU. The yearly types are left
            // out of this check.
            if (syntax == kRecurrenceICalendar && rule.RuleType != rtYearMonthly &&
                rule.RuleType != rtYearDaily) {
                EXPECT_EQ(written.find("BYWEEKNO"), std::string::npos) << written;
            }
            TvRecurrence again;
            ParseRecurrence(written, syntax, again);
            // Texts are compared with texts because the first write may already have normalised or
            // dropped something; from then on nothing may change. An empty result is stable as
            // well, as it reads back as rtNone.
            EXPECT_EQ(FormatRecurrence(&again, syntax), written);
        }
    }
}

// Which rules the record holds whole, and the iCalendar text of the
// vCalendar rules it does not.
TEST(VersitRecurrence, RulesTheRecordCannotHoldAreRecognised) {
    struct Case {
        const char* text;
        int32_t syntax;
        bool fits;
        // Compared in the vCalendar rows alone; the iCalendar rows leave it empty.
        const char* iCalendar;  // the vCalendar text converted
    };
    // BYDAY=5FR does not fit because Position 5 means the last one: a month with four Fridays
    // would gain a date. MO,WE with BYSETPOS=1 has mask 10, which is none of the sets 62, 65 and
    // 127 that take a position. WKST=SU matters with INTERVAL=2, since moving the start of the
    // week can put a Sunday into the other week of the pair.
    const Case cases[] = {
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;UNTIL=20270101T000000Z", kRecurrenceICalendar, true,
         ""},
        {"FREQ=MONTHLY;BYDAY=-1FR;COUNT=12", kRecurrenceICalendar, true, ""},
        {"FREQ=MONTHLY;BYDAY=-2MO", kRecurrenceICalendar, true, ""},
        {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1", kRecurrenceICalendar, true, ""},
        {"FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU", kRecurrenceICalendar, true, ""},
        {"FREQ=MONTHLY;BYMONTHDAY=31", kRecurrenceICalendar, true, ""},
        {"FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", kRecurrenceICalendar, false, ""},
        {"FREQ=MONTHLY;BYMONTHDAY=-1", kRecurrenceICalendar, false, ""},
        {"FREQ=MONTHLY;BYMONTHDAY=1,15", kRecurrenceICalendar, false, ""},
        {"FREQ=MONTHLY;BYDAY=MO,WE;BYSETPOS=1", kRecurrenceICalendar, false, ""},
        {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1,-1", kRecurrenceICalendar, false, ""},
        {"FREQ=YEARLY;BYMONTH=5,11;BYDAY=3TU", kRecurrenceICalendar, false, ""},
        {"FREQ=MONTHLY;BYDAY=1MO,3MO", kRecurrenceICalendar, false, ""},
        {"FREQ=MONTHLY;BYDAY=5FR", kRecurrenceICalendar, false, ""},
        {"FREQ=HOURLY;INTERVAL=4", kRecurrenceICalendar, false, ""},
        {"FREQ=MINUTELY;COUNT=3", kRecurrenceICalendar, false, ""},
        {"FREQ=YEARLY;BYYEARDAY=100", kRecurrenceICalendar, false, ""},
        {"FREQ=WEEKLY;WKST=SU;BYDAY=MO,SU;INTERVAL=2", kRecurrenceICalendar, false, ""},
        {"MP3 2- FR #17", kRecurrenceVCalendar, true,
         "FREQ=MONTHLY;INTERVAL=3;BYDAY=-2FR;COUNT=17"},
        {"MP1 1+ 3+ TU #0", kRecurrenceVCalendar, false, "FREQ=MONTHLY;INTERVAL=1;BYDAY=1TU,3TU"},
        {"MD1 1 15 #5", kRecurrenceVCalendar, false,
         "FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=1,15;COUNT=5"},
        {"MD1 LD #0", kRecurrenceVCalendar, false, "FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=-1"},
        {"YM1 5 11 20271231T000000Z", kRecurrenceVCalendar, false,
         "FREQ=YEARLY;INTERVAL=1;BYMONTH=5,11;UNTIL=20271231T000000Z"},
        {"W2 MO TH #4", kRecurrenceVCalendar, true, "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH;COUNT=4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RecurrenceFitsRecord(c.text, c.syntax), c.fits);
        if (c.syntax == kRecurrenceVCalendar)
            EXPECT_EQ(VCalendarRuleToICalendar(c.text), c.iCalendar);
    }
    // Back to vCalendar where it can say the rule.
    const struct {
        const char* iCalendar;
        // Empty where the rule has to stay in iCalendar form. One position shared by several
        // weekdays can be said, so 2MO,2WE becomes "2+ MO WE", and -1 turns into "1-". A missing
        // INTERVAL is written as 1, and the end is the UNTIL or else the count, "#0" when there is
        // neither. BYMONTHDAY=40 is no day of any month and gives nothing.
        const char* vCalendar;
    } back[] = {
        {"FREQ=MONTHLY;INTERVAL=3;BYDAY=-2FR;COUNT=17", "MP3 2- FR #17"},
        {"FREQ=MONTHLY;BYMONTHDAY=1,-1", "MD1 1 1- #0"},
        {"FREQ=MONTHLY;BYDAY=2MO,2WE;UNTIL=20271231T000000Z", "MP1 2+ MO WE 20271231T000000Z"},
        {"FREQ=YEARLY;BYMONTH=5,11", "YM1 5 11 #0"},
        {"FREQ=YEARLY;INTERVAL=2;BYYEARDAY=1,-1;COUNT=4", "YD2 1 1- #4"},
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH", "W2 MO TH #0"},
        {"FREQ=MONTHLY;BYDAY=1MO,3MO", ""},
        {"FREQ=YEARLY;BYMONTH=5,11;BYDAY=3TU", ""},
        {"FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", ""},
        {"FREQ=HOURLY;INTERVAL=4", ""},
        {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", ""},
        {"FREQ=MONTHLY;BYMONTHDAY=40", ""},
    };
    for (const auto& c : back) {
        SCOPED_TRACE(c.iCalendar);
        EXPECT_EQ(ICalendarRuleToVCalendar(c.iCalendar), c.vCalendar);
    }
}

// python3-dateutil expands each rule we write and the rule it stands for
// from the same start over two years: the dates must agree, and the written
// rule must be accepted (an UNTIL in another form than the start is refused).
const char kExpandScript[] = R"PY(
import sys, datetime
from dateutil.rrule import rrulestr
from dateutil.tz import tzutc
for line in open(sys.argv[1]).read().splitlines():
    name, start, reference, ours = line.split('|')
    if start.endswith('Z'):
        dt = datetime.datetime.strptime(start, '%Y%m%dT%H%M%SZ').replace(tzinfo=tzutc())
    elif 'T' in start:
        dt = datetime.datetime.strptime(start, '%Y%m%dT%H%M%S')
    else:
        dt = datetime.datetime.strptime(start, '%Y%m%d')
    end = dt + datetime.timedelta(days=731)
    def dates(rule):
        return [d.isoformat() for d in rrulestr(rule, dtstart=dt).between(dt, end, inc=True)]
    want = dates(reference)
    try:
        got = dates(ours)
    except Exception as e:
        got = 'refused: %s' % e
    print(name, 'same' if got == want and want else 'differs: %s | %s' % (got, want))
)PY";

// Compares meaning rather than spelling: two rules pass when they give the same dates, however
// they are written. The script also wants the reference to give at least one date, so two empty
// expansions do not count as agreement. The span of 731 days lets yearly rules repeat: from 31
// March 2024 it reaches 1 April 2026 and takes in three last Sundays of March.
TEST(VersitRecurrence, DateutilExpandsOurRulesLikeTheOriginals) {
    const ScopedTZ tz("Europe/Berlin");
    struct Case {
        const char* name;
        const char* text;
        int32_t syntax;
        const char* start;
        // Has to match the way start is written (a trailing Z, a time without it, or a bare date),
        // because it decides the form of the UNTIL.
        TvRecurrenceStart form;
        // A vCalendar row needs one, since dateutil reads RRULE texts and not the vCalendar
        // grammar.
        const char* reference;  // empty: the text itself
    };
    // Some references spell the end differently on purpose. In "until-utc" the rule ends at
    // 12:00Z, exactly on its last Monday, and the reference at 21:59:59Z, the end of that day in
    // Berlin summer time; the dates agree because UNTIL is inclusive.
    const Case cases[] = {
        {"weekly-days", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE", kRecurrenceICalendar,
         "20240101T090000", rsFloating, ""},
        {"second-tuesday", "FREQ=MONTHLY;BYDAY=2TU", kRecurrenceICalendar, "20240109T090000",
         rsFloating, ""},
        {"last-tuesday-setpos", "FREQ=MONTHLY;BYDAY=TU;BYSETPOS=-1", kRecurrenceICalendar,
         "20240130T090000", rsFloating, ""},
        {"last-friday-allday", "FREQ=MONTHLY;BYDAY=-1FR", kRecurrenceICalendar, "20240126",
         rsAllDay, ""},
        {"last-sunday-march", "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", kRecurrenceICalendar,
         "20240331T010000Z", rsUTC, ""},
        {"week-number", "FREQ=YEARLY;BYWEEKNO=20", kRecurrenceICalendar, "20240513T090000",
         rsFloating, ""},
        {"daily-count", "FREQ=DAILY;INTERVAL=3;COUNT=10", kRecurrenceICalendar, "20240101T080000",
         rsFloating, ""},
        {"until-floating", "FREQ=WEEKLY;BYDAY=TU,TH;UNTIL=20240615T235959", kRecurrenceICalendar,
         "20240102T180000", rsFloating, ""},
        {"until-allday", "FREQ=DAILY;INTERVAL=2;UNTIL=20240320", kRecurrenceICalendar, "20240301",
         rsAllDay, ""},
        {"until-utc", "FREQ=WEEKLY;UNTIL=20240429T120000Z", kRecurrenceICalendar,
         "20240101T120000Z", rsUTC, "FREQ=WEEKLY;UNTIL=20240429T215959Z"},
        {"vcal-month-day-31", "MD1 31 #0", kRecurrenceVCalendar, "20240131T090000", rsFloating,
         "FREQ=MONTHLY;BYMONTHDAY=31"},
        {"vcal-month-day-15", "MD1 15 #0", kRecurrenceVCalendar, "20240101T090000", rsFloating,
         "FREQ=MONTHLY;BYMONTHDAY=15"},
        {"vcal-year-day-100", "YD1 100 #3", kRecurrenceVCalendar, "20240101", rsAllDay,
         "FREQ=YEARLY;BYYEARDAY=100;COUNT=3"},
        {"vcal-second-tuesday", "MP1 2 TU #0", kRecurrenceVCalendar, "20240109T090000", rsFloating,
         "FREQ=MONTHLY;BYDAY=2TU"},
        {"vcal-yearly-weekday", "MP12 1- SU #0", kRecurrenceVCalendar, "20240331T010000Z", rsUTC,
         "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU"},
        {"vcal-last-friday", "MP1 1- FR #0", kRecurrenceVCalendar, "20240126T090000", rsFloating,
         "FREQ=MONTHLY;BYDAY=-1FR"},
        {"vcal-weekdays-count", "W1 MO WE FR #12", kRecurrenceVCalendar, "20240101T090000",
         rsFloating, "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=12"},
        {"vcal-june", "YM1 6 #0", kRecurrenceVCalendar, "20240615", rsAllDay,
         "FREQ=YEARLY;BYMONTH=6"},
        {"vcal-until", "D2 20240120T080000Z", kRecurrenceVCalendar, "20240101T080000Z", rsUTC,
         "FREQ=DAILY;INTERVAL=2;UNTIL=20240120T225959Z"},
    };
    std::string lines;
    for (const Case& c : cases) {
        TvRecurrence rule;
        ParseRecurrence(c.text, c.syntax, rule);
        // A rule the record cannot hold goes out as the client's text.
        std::string ours = FormatRecurrence(&rule, kRecurrenceICalendar, c.form);
        // The record would turn "FREQ=YEARLY;BYWEEKNO=20" into a plain yearly rule, which is
        // another set of dates. Where the rule does not fit, an iCalendar text is passed on
        // unchanged and a vCalendar one is converted from its text instead of from the record.
        if (!RecurrenceFitsRecord(c.text, c.syntax))
            ours = c.syntax == kRecurrenceVCalendar ? VCalendarRuleToICalendar(c.text) : c.text;
        // The script splits each line into exactly four parts at '|', so none of the fields may
        // contain that character.
        lines += std::string(c.name) + "|" + c.start + "|" + (*c.reference ? c.reference : c.text) +
                 "|" + ours + "\n";
    }
    const testing::TempDir dir;
    const std::string out =
        testing::RunPython(dir, kExpandScript, {testing::WriteTestFile(dir, "rules.txt", lines)});
    // The script prints one line for each input line in the same order, so one comparison covers
    // the whole table, and a missing or extra line fails it too.
    std::string expected;
    for (const Case& c : cases) expected += std::string(c.name) + " same\n";
    EXPECT_EQ(out, expected) << lines;
}

}  // namespace
}  // namespace corvane
