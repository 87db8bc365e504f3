// The versit rule of a stored recurrence rule of one of the common shapes,
// so that tests and benches can hand the same rule to an independent
// reader as RRULE text.
#pragma once

#include "groupware/store/GWRecurrence.h"
#include "groupware/versit/VersitRecurrence.h"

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

}  // namespace corvane::testing
