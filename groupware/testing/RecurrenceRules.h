// The versit rule of a stored recurrence rule of one of the common shapes,
// so that tests and benches can hand the same rule to an independent
// reader as RRULE text.
#pragma once

#include <cstdint>
#include <string>

#include "groupware/store/GWRecurrence.h"
#include "groupware/versit/VersitRecurrence.h"
#include "testsupport/ToolOutput.h"

namespace corvane::testing {

inline TvRecurrence RcrRuleToVersit(const TRcrRule& r) {
    TvRecurrence v;
    v.DayMask = r.WeekdaySet;
    if (r.YearRep > 0) {
        v.RuleType = r.WeekOfMonth != 0 ? rtYearDaily : rtYearMonthly;
        v.YearlyInterval = r.YearRep;
        v.Month = r.MonthOfYear;
        v.Position = r.WeekOfMonth;
    } else if (r.MonthRep > 0) {
        v.RuleType = r.WeekOfMonth != 0 ? rtMonthDaily : rtMonthPosition;
        v.MonthlyInterval = r.MonthRep;
        v.DailyInterval = r.DayRep;
        v.Position = r.WeekOfMonth;
    } else if (r.WeekRep > 0) {
        v.RuleType = rtWeekly;
        v.WeeklyInterval = r.WeekRep;
    } else {
        v.RuleType = rtDaily;
        v.DailyInterval = r.DayRep;
    }
    return v;
}

// The iCalendar RRULE value of the rule.
inline std::string RcrRuleText(const TRcrRule& r) {
    const TvRecurrence v = RcrRuleToVersit(r);
    return FormatRecurrence(&v, kRecurrenceICalendar);
}

// The occurrences python3-dateutil finds from From to To (Julian days) for
// the series of Input, one line each: "id start rule exdates rdates" with
// the Julian start day, the RRULE value, and the excluded and added days
// as "-" followed by ",day" items. The output has one "id day" line per
// occurrence.
inline ToolResult DateutilOccurrences(const std::string& input, std::int32_t from,
                                      std::int32_t to) {
    const std::string script =
        "import sys, datetime\n"
        "from dateutil.rrule import rrulestr, rruleset\n"
        "day = lambda jd: datetime.datetime.fromordinal(int(jd) - 1721425)\n"
        "lo, hi = day(sys.argv[1]), day(sys.argv[2])\n"
        "for line in sys.stdin:\n"
        "    rid, start, rule, ex, rd = line.split()\n"
        "    s = rruleset()\n"
        "    s.rrule(rrulestr('RRULE:' + rule, dtstart=day(start)))\n"
        "    for d in ex.split(',')[1:]: s.exdate(day(d))\n"
        "    for d in rd.split(',')[1:]: s.rdate(day(d))\n"
        "    for d in s.between(lo, hi, inc=True): print(rid, d.toordinal() + 1721425)\n";
    const std::string command = "printf %s " + ShellQuote(input) + " | /usr/bin/python3 -c " +
                                ShellQuote(script) + " " + std::to_string(from) + " " +
                                std::to_string(to);
    return RunTool("sh -c " + ShellQuote(command));
}

}  // namespace corvane::testing
