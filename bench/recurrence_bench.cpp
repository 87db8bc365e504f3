// The expansion of one year of a group's events with 200 recurring series
// of the common shapes (daily, weekly on weekday sets, monthly on a day and
// on the N-th weekday, yearly), against python3-dateutil expanding the same
// rules as RRULE texts over the same year, run as a child and timed here
// in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchGroupwareStore.h"
#include "core/GlobalLocks.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/store/GWRecurrence.h"
#include "groupware/testing/RecurrenceRules.h"
#include "platform/text/DateUtils.h"
#include "store/AccountServices.h"
#include "testsupport/ToolOutput.h"

namespace {

using namespace corvane;

// Keeps one set of 200 series in two forms: as rows of the groupware store and as text lines for a
// python3 child. Both are built together by Site on its first use, from the same rule and the same
// start day, so the two benchmarks expand the same series. One benchmark reads the store through
// ExpandEventList, the other pipes the lines into dateutil. Each reports its number of
// occurrences, which lets a reader compare the results as well as the times. The year 2025 stands
// in kInterval and again in the Python script, and both must change together.
constexpr int kSeries = 200;

std::int32_t JD(int y, int m, int d) {
    return DateToJulianDay(EncodeDate(y, m, d));
}

// The remainder by 6 picks the shape, and further remainders of the same i vary its numbers, so a
// given i yields the same rule on every run. Day numbers stay within 1 to 28 and week numbers
// within 1 to 4, so that every month has a matching day. For example, i = 9 gives day 10 of each
// month, and i = 10 gives weekday bit 3 (value 8) in week 3.
TRcrRule RuleOf(int i) {
    switch (i % 6) {
        case 0:
            return {.DayRep = 1 + i % 3};
        case 1:
            return {.WeekdaySet = 62, .WeekRep = 1};
        case 2:
            return {.WeekdaySet = 10, .WeekRep = 1 + i % 2};
        case 3:
            return {.DayRep = 1 + i % 28, .MonthRep = 1};
        case 4:
            return {.WeekdaySet = 1 << (i % 7), .WeekOfMonth = 1 + i % 4, .MonthRep = 1};
        default:
            return {.YearRep = 1};
    }
}

struct Site {
    std::string rules;  // "start rule" lines for the child
    bool ok = false;
    Site() {
        CreateGlobalLocks(true);
        const std::string folder =
            (std::filesystem::temp_directory_path() / "corvane-recurrence-bench/").string();
        // Rows left by an earlier run would collide with these ids and add occurrences, so the
        // folder starts empty.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ok = bench::MakeGroupwareStore(folder);
        // The call stands before "&& ok" here and below, so each statement runs even after a
        // failure, while one failure keeps ok false to the end. One transaction spans all 400
        // inserts.
        ok = GWExecSQL("BEGIN") && ok;
        const std::int32_t base = JD(2025, 1, 1);
        for (int i = 0; i < kSeries; ++i) {
            const TRcrRule r = RuleOf(i);
            const std::string id = "s" + std::to_string(i);
            // A start that the rule matches, within the first weeks.
            std::int32_t start = NextRecurrenceDay(r, base + i % 20, base + i % 20, base + 400);
            ok = GWExecSQL(
                     "INSERT INTO EventRecurrence (RCR_ID, RcrCount, RcrEndDate, "
                     "RcrDayRepetition, RcrDayOfWeekNumber, RcrWeekRepetition, "
                     "RcrWeekOfMonthNumber, RcrMonthRepetition, RcrMonthOfYearNumber, "
                     "RcrYearRepetition) VALUES ('" +
                     id + "', 0, 0, " + std::to_string(r.DayRep) + ", " +
                     std::to_string(r.WeekdaySet) + ", " + std::to_string(r.WeekRep) + ", " +
                     std::to_string(r.WeekOfMonth) + ", " + std::to_string(r.MonthRep) + ", " +
                     std::to_string(r.MonthOfYear) + ", " + std::to_string(r.YearRep) + ")") &&
                 ok;
            // The event and its recurrence row share one id, and EVNRCR_ID ties them together. The
            // group 'g' is the one the benchmark asks for.
            ok = GWExecSQL(
                     "INSERT INTO Event (EVN_ID, EVNGRP_ID, EVNRCR_ID, EvnClass, EvnTitle, "
                     "EvnStartDate, EvnEndDate, EvnStartTime, EvnEndTime) VALUES ('" +
                     id + "', 'g', '" + id + "', 'E', 'Series " + id + "', " +
                     std::to_string(start) + ", " + std::to_string(start + 1) + ", 540, 600)") &&
                 ok;
            // The script splits each line at blanks into exactly two parts, so the rule text must
            // hold no blank.
            rules += std::to_string(start) + " " + testing::RcrRuleText(r) + "\n";
        }
        ok = GWExecSQL("COMMIT") && ok;
    }
};

Site& TheSite() {
    static Site site;
    return site;
}

const std::string kInterval =
    std::to_string(JD(2025, 1, 1)) + "-" + std::to_string(JD(2025, 12, 31)) + ";;;0";

void BM_ExpandEventListYear(benchmark::State& state) {
    Site& site = TheSite();
    if (!site.ok) {
        state.SkipWithError("the groupware store could not be made");
        return;
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        const std::string text = ExpandEventList("g", kInterval, "", "", nullptr, true);
        // Splitting the text into rows is part of the measured time.
        rows = SplitResultRows(text).size();
        benchmark::DoNotOptimize(text);
    }
    // One row of the result is not counted as an occurrence. The test for zero keeps the unsigned
    // subtraction from wrapping round on an empty result.
    state.counters["occurrences"] = static_cast<double>(rows > 0 ? rows - 1 : 0);
    state.SetLabel("getallintervalevents, 200 series, one year");
}
BENCHMARK(BM_ExpandEventListYear)->Unit(benchmark::kMillisecond);

// The anchor: dateutil's rrule expanding the same rules over the same year
// in a python3 child (its start-up included).
void BM_DateutilRRuleYear(benchmark::State& state) {
    Site& site = TheSite();
    // Python's ordinals count from 1 January of year 1, hence the subtraction: Julian day 2460677
    // becomes 739252, which is 1 January 2025. With inc=True both end days count.
    const std::string script =
        "import sys, datetime\n"
        "from dateutil.rrule import rrulestr\n"
        "day = lambda jd: datetime.datetime.fromordinal(int(jd) - 1721425)\n"
        "lo, hi = datetime.datetime(2025, 1, 1), datetime.datetime(2025, 12, 31)\n"
        "n = 0\n"
        "for line in sys.stdin:\n"
        "    start, rule = line.split()\n"
        "    n += len(rrulestr('RRULE:' + rule, dtstart=day(start)).between(lo, hi, inc=True))\n"
        "print(n)\n";
    // The rules are an argument of printf and not its format, so they reach the child unchanged.
    // The whole pipeline is quoted once more for sh -c below.
    const std::string command = "printf %s " + testing::ShellQuote(site.rules) +
                                " | /usr/bin/python3 -c " + testing::ShellQuote(script);
    std::string out;
    for (auto _ : state) {
        // A pipeline's exit status is that of its last command, here python3, so a failed import
        // of dateutil shows up as well.
        const testing::ToolResult r = testing::RunTool("sh -c " + testing::ShellQuote(command));
        if (r.exitCode != 0) {
            state.SkipWithError("python3-dateutil is not there");
            return;
        }
        out = r.output;
    }
    state.counters["occurrences"] = std::atof(out.c_str());
    state.SetLabel("anchor: python3-dateutil rrule, same rules and year");
}
BENCHMARK(BM_DateutilRRuleYear)->Unit(benchmark::kMillisecond);

}  // namespace
