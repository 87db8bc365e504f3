// Recurrence rules of stored events: the shapes whose meaning is easy to
// get wrong (biweekly weekday sets, day 31 in short months, the fifth and
// the last week, the N-th weekday of a month, counts), and a table of rules
// whose occurrences over two years python3-dateutil's rrule computes from
// the RRULE text the versit writer gives for the same rule.
#include "groupware/store/GWRecurrence.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "groupware/testing/RecurrenceRules.h"
#include "platform/text/DateUtils.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

std::int32_t JD(int y, int m, int d) {
    return DateToJulianDay(EncodeDate(y, m, d));
}

// Collects a series by asking again from the day after each find, until 0 says there is none left.
// This runs through the leaps of the search, so a leap that went too far would show as a missing
// day.
std::vector<std::int32_t> Starts(const TRcrRule& rule, std::int32_t start, std::int32_t from,
                                 std::int32_t to) {
    std::vector<std::int32_t> days;
    for (std::int32_t d = NextRecurrenceDay(rule, start, from, to); d != 0;
         d = NextRecurrenceDay(rule, start, d + 1, to))
        days.push_back(d);
    return days;
}

// The same search day by day with the match routine, for comparison.
std::vector<std::int32_t> MatchedDays(const TRcrRule& r, std::int32_t start, std::int32_t from,
                                      std::int32_t to) {
    std::vector<std::int32_t> days;
    for (std::int32_t d = from; d <= to; ++d) {
        // Starts at a value no match can give, so the check below also proves that the routine
        // sets it.
        std::int32_t offset = -1;
        if (DayMatchesRecurrence(r.DayRep, r.WeekdaySet, r.WeekRep, JulianDayToDate(start), 0,
                                 JulianDayToDate(d), r.WeekOfMonth, r.MonthRep, r.MonthOfYear,
                                 r.YearRep, offset)) {
            // An end of 0 makes the first occurrence one day long, so a match can only be on its
            // first day.
            EXPECT_EQ(offset, 0);
            days.push_back(d);
        }
    }
    return days;
}

TEST(GWRecurrenceTest, EveryTwoWeeksOnMondayAndWednesdayFromAWednesday) {
    const std::int32_t start = JD(2025, 1, 1);  // a Wednesday
    // 10 is bit 1 plus bit 3, Monday and Wednesday. Weeks count from Monday 30 December 2024,
    // which makes the week of 6 January the skipped one and brings the series back on 13 and 15
    // January.
    const TRcrRule rule{.WeekdaySet = 10, .WeekRep = 2};
    EXPECT_TRUE(RecurrenceStartsOn(rule, start, start));
    EXPECT_FALSE(RecurrenceStartsOn(rule, start, start + 5));  // the Monday of the next week
    EXPECT_FALSE(RecurrenceStartsOn(rule, start, start + 7));
    EXPECT_TRUE(RecurrenceStartsOn(rule, start, start + 12));
    EXPECT_TRUE(RecurrenceStartsOn(rule, start, start + 14));
    EXPECT_EQ(Starts(rule, start, start, start + 28),
              (std::vector<std::int32_t>{start, start + 12, start + 14, start + 26, start + 28}));
}

TEST(GWRecurrenceTest, MonthlyOnDay31SkipsShortMonths) {
    // A month without day 31 has no occurrence, as clients read BYMONTHDAY=31.
    const TRcrRule rule{.DayRep = 31, .MonthRep = 1};
    const std::int32_t start = JD(2024, 1, 31);
    EXPECT_EQ(Starts(rule, start, JD(2024, 2, 1), JD(2024, 8, 31)),
              (std::vector<std::int32_t>{JD(2024, 3, 31), JD(2024, 5, 31), JD(2024, 7, 31),
                                         JD(2024, 8, 31)}));
    // An interval without any occurrence must give an empty list, not the nearest day outside it:
    // February 2025 has no day 31, and the search leaps past its end.
    EXPECT_EQ(Starts(rule, start, JD(2025, 2, 1), JD(2025, 2, 28)), std::vector<std::int32_t>{});
    EXPECT_EQ(
        Starts({.DayRep = 30, .MonthRep = 1}, JD(2025, 1, 30), JD(2025, 2, 1), JD(2025, 3, 31)),
        (std::vector<std::int32_t>{JD(2025, 3, 30)}));
    // A yearly series from 29 February comes back in leap years only.
    EXPECT_EQ(Starts({.YearRep = 1}, JD(2024, 2, 29), JD(2024, 3, 1), JD(2028, 12, 31)),
              (std::vector<std::int32_t>{JD(2028, 2, 29)}));
}

// Checks how a week number combines with a single weekday, with the sets 62, 65 and 127, and with
// a negative set. A single weekday is placed by blocks of seven days: 24 March 2025 has seven days
// after it, so it is in the second block from the end. The three sets instead count matching days,
// so the first weekend day of February 2025 is Saturday the 1st.
TEST(GWRecurrenceTest, WeeksOfTheMonth) {
    struct Case {
        const char* What;
        TRcrRule Rule;
        std::vector<std::int32_t> Expected;  // in 2025-01 .. 2025-03
    } const cases[] = {
        // 5 is the last Friday, as -1 is, whether or not the month has five.
        {"week 5 Friday",
         {.WeekdaySet = 32, .WeekOfMonth = 5, .MonthRep = 1},
         {JD(2025, 1, 31), JD(2025, 2, 28), JD(2025, 3, 28)}},
        {"second last Monday",
         {.WeekdaySet = 2, .WeekOfMonth = -2, .MonthRep = 1},
         {JD(2025, 1, 20), JD(2025, 2, 17), JD(2025, 3, 24)}},
        {"last weekend day (-1)",
         {.WeekdaySet = 65, .WeekOfMonth = -1, .MonthRep = 1},
         {JD(2025, 1, 26), JD(2025, 2, 23), JD(2025, 3, 30)}},
        {"last Friday",
         {.WeekdaySet = 32, .WeekOfMonth = -1, .MonthRep = 1},
         {JD(2025, 1, 31), JD(2025, 2, 28), JD(2025, 3, 28)}},
        {"second Tuesday",
         {.WeekdaySet = 4, .WeekOfMonth = 2, .MonthRep = 1},
         {JD(2025, 1, 14), JD(2025, 2, 11), JD(2025, 3, 11)}},
        {"last weekday",
         {.WeekdaySet = 62, .WeekOfMonth = 5, .MonthRep = 1},
         {JD(2025, 1, 31), JD(2025, 2, 28), JD(2025, 3, 31)}},
        {"first weekend day",
         {.WeekdaySet = 65, .WeekOfMonth = 1, .MonthRep = 1},
         {JD(2025, 1, 4), JD(2025, 2, 1), JD(2025, 3, 1)}},
        {"third day",
         {.WeekdaySet = 127, .WeekOfMonth = 3, .MonthRep = 1},
         {JD(2025, 1, 3), JD(2025, 2, 3), JD(2025, 3, 3)}},
        {"Saturdays of March (negative set)",
         {.WeekdaySet = -1, .MonthOfYear = 3, .YearRep = 1},
         {JD(2025, 3, 1), JD(2025, 3, 8), JD(2025, 3, 15), JD(2025, 3, 22), JD(2025, 3, 29)}},
    };
    // None of the rules matches 1 January 2025, so the start must not appear in the results merely
    // because the series begins there.
    const std::int32_t start = JD(2025, 1, 1);
    for (const Case& c : cases) {
        EXPECT_EQ(Starts(c.Rule, start, start, JD(2025, 3, 31)), c.Expected) << c.What;
        // The leaping search and the test of every single day must agree; a difference between
        // them points to a wrong leap rather than a wrong match.
        EXPECT_EQ(MatchedDays(c.Rule, start, start, JD(2025, 3, 31)), c.Expected) << c.What;
    }
}

TEST(GWRecurrenceTest, CountEndDate) {
    const std::int32_t s = JD(2025, 6, 10);
    const TDateTime start = JulianDayToDate(s);
    const TDateTime until = JulianDayToDate(s + 400);
    // The start counts as the first occurrence, so the third of a daily series is two days on.
    EXPECT_EQ(GetRecurrenceCountEndDate(3, 1, 0, start, until, 0, 0, 0, 0, 0), s + 2);
    EXPECT_EQ(GetRecurrenceCountEndDate(1, 1, 0, start, until, 0, 0, 0, 0, 0), s);
    // Weekly on the start's weekday: the 4th is three weeks on.
    EXPECT_EQ(GetRecurrenceCountEndDate(4, 0, 0, start, until, 1, 0, 0, 0, 0), s + 21);
    // Fewer occurrences than asked up to Until: Until's day.
    EXPECT_EQ(GetRecurrenceCountEndDate(5, 0, 0, start, until, 0, 0, 0, 0, 1), s + 400);
}

TEST(GWRecurrenceTest, SeveralDayFirstOccurrenceGivesTheOffset) {
    // Yearly from 2025-03-10 for three days: 2026-03-11 is its second day.
    const TDateTime start = EncodeDate(2025, 3, 10);
    // The end is the day after the last one, so the first occurrence covers 10, 11 and 12 March.
    const TDateTime end = EncodeDate(2025, 3, 13);
    std::int32_t offset = -1;
    EXPECT_TRUE(
        DayMatchesRecurrence(0, 0, 0, start, end, EncodeDate(2026, 3, 12), 0, 0, 0, 1, offset));
    // 12 March 2026 matches neither 10 nor 11 March as reference; the third, 12 March, fits after
    // two steps.
    EXPECT_EQ(offset, 2);
    EXPECT_FALSE(
        DayMatchesRecurrence(0, 0, 0, start, end, EncodeDate(2026, 3, 13), 0, 0, 0, 1, offset));
    // The day before the series starts is refused at once, because the reference is already later
    // than the day asked for.
    EXPECT_FALSE(
        DayMatchesRecurrence(0, 0, 0, start, end, EncodeDate(2025, 3, 9), 0, 0, 0, 1, offset));
}

TEST(GWRecurrenceTest, FindsExceptionsOfTheirSeriesOnly) {
    // Two series have an exception on the same day, so a lookup by day alone would give the first
    // item for both. The empty ID is a deleted occurrence and must still be reported as found,
    // overwriting the "x" below.
    const TRCRExceptionList list{{"", "r1", 2460000}, {"e7", "r2", 2460000}};
    std::string id = "x";
    EXPECT_TRUE(FindRecurrenceException(list, 2460000, "r1", id));
    EXPECT_EQ(id, "");
    EXPECT_TRUE(FindRecurrenceException(list, 2460000, "r2", id));
    EXPECT_EQ(id, "e7");
    EXPECT_FALSE(FindRecurrenceException(list, 2460001, "r1", id));
    EXPECT_FALSE(FindRecurrenceException(list, 2460000, "r3", id));
}

TEST(GWRecurrencePeerTest, OccurrencesOverTwoYearsEqualDateutil) {
    struct Case {
        // Each series starts on a day its own rule matches, so both sides count from the same
        // first occurrence. Two start before 2025, which checks that intervals run from the start
        // and not from the beginning of the compared window: every 3 days from 30 December 2024
        // gives 2 January first.
        TRcrRule Rule;
        int Y, M, D;  // the series' start
    } const cases[] = {
        {{.DayRep = 1}, 2025, 1, 1},
        {{.DayRep = 3}, 2024, 12, 30},
        {{.DayRep = 10}, 2025, 2, 28},
        {{.WeekRep = 1}, 2025, 1, 6},
        {{.WeekdaySet = 10, .WeekRep = 2}, 2025, 1, 1},
        {{.WeekdaySet = 62, .WeekRep = 1}, 2025, 1, 1},
        {{.WeekdaySet = 65, .WeekRep = 3}, 2025, 1, 4},
        {{.WeekdaySet = 1, .WeekRep = 2}, 2025, 3, 2},
        {{.DayRep = 15, .MonthRep = 1}, 2025, 1, 15},
        {{.DayRep = 28, .MonthRep = 5}, 2025, 1, 28},
        {{.DayRep = 1, .MonthRep = 2}, 2025, 3, 1},
        {{.WeekdaySet = 4, .WeekOfMonth = 2, .MonthRep = 1}, 2025, 1, 14},
        {{.WeekdaySet = 2, .WeekOfMonth = 1, .MonthRep = 3}, 2025, 2, 3},
        {{.WeekdaySet = 32, .WeekOfMonth = -1, .MonthRep = 1}, 2025, 1, 31},
        {{.WeekdaySet = 32, .WeekOfMonth = 5, .MonthRep = 1}, 2025, 1, 31},
        {{.WeekdaySet = 2, .WeekOfMonth = -2, .MonthRep = 2}, 2025, 1, 20},
        {{.DayRep = 31, .MonthRep = 1}, 2025, 1, 31},
        {{.DayRep = 30, .MonthRep = 1}, 2025, 1, 30},
        {{.YearRep = 1}, 2024, 2, 28},
        {{.YearRep = 1}, 2025, 7, 4},
        {{.YearRep = 2}, 2025, 5, 17},
        {{.MonthOfYear = 11, .YearRep = 1}, 2025, 11, 11},
        {{.WeekdaySet = 16, .WeekOfMonth = 4, .MonthOfYear = 11, .YearRep = 1}, 2025, 11, 27},
        {{.WeekdaySet = 2, .WeekOfMonth = -1, .MonthOfYear = 5, .YearRep = 1}, 2025, 5, 26},
    };
    std::ostringstream script;
    // Reads one start date and rule per line and prints one line of day numbers for each, so
    // answers stay in the order of the cases. Python's ordinal 1 is 1 January of year 1; adding
    // 1721425 turns it into a Julian day, so 739252 becomes 2460677, 1 January 2025. Both ends of
    // the window are included, as they are in Starts.
    script << "import sys, datetime\nfrom dateutil.rrule import rrulestr\n"
              "lo, hi = datetime.datetime(2025, 1, 1), datetime.datetime(2026, 12, 31)\n"
              "for line in sys.stdin:\n"
              "    start, rule = line.strip().split(' ', 1)\n"
              "    r = rrulestr('RRULE:' + rule, dtstart=datetime.datetime.strptime(start, "
              "'%Y%m%d'))\n"
              "    print(' '.join(str(d.toordinal() + 1721425) for d in r.between(lo, hi, "
              "inc=True)))\n";
    std::string input;
    for (const Case& c : cases) {
        char start[16];
        std::snprintf(start, sizeof start, "%04d%02d%02d", c.Y, c.M, c.D);
        input += std::string(start) + " " + testing::RcrRuleText(c.Rule) + "\n";
    }
    // The input and the script are quoted for the inner shell, and the whole command once more for
    // the outer one. With %s, printf passes the rules on without reading them as a format.
    const std::string command = "printf %s " + testing::ShellQuote(input) +
                                " | /usr/bin/python3 -c " + testing::ShellQuote(script.str());
    const testing::ToolResult result = testing::RunTool("sh -c " + testing::ShellQuote(command));
    // The pipeline's exit code is that of python3, its last command, so a failed import of
    // dateutil stops the test here instead of showing up as wrong days.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    // Reads the same input a second time, in step with the answers, only to name the rule in a
    // failure message.
    std::istringstream rules(input);
    for (const Case& c : cases) {
        std::string line, rule;
        ASSERT_TRUE(std::getline(lines, line)) << result.output;
        std::getline(rules, rule);
        std::vector<std::int32_t> theirs;
        std::istringstream days(line);
        for (std::int32_t d = 0; days >> d;) theirs.push_back(d);
        // Two empty lists would compare as equal, so a rule that yields nothing on the other side
        // must fail on its own.
        EXPECT_FALSE(theirs.empty()) << rule;
        const std::int32_t start = JD(c.Y, c.M, c.D);
        EXPECT_EQ(Starts(c.Rule, start, JD(2025, 1, 1), JD(2026, 12, 31)), theirs) << rule;
        EXPECT_EQ(MatchedDays(c.Rule, start, JD(2025, 1, 1), JD(2026, 12, 31)), theirs) << rule;
    }
}

}  // namespace
}  // namespace corvane
