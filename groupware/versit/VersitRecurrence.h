// The recurrence rule record of versit events, tasks and time-zone
// transitions: one frequency type, one interval per frequency, one weekday
// mask, one position or week number, one month, an end date and a count.
#pragma once

#include <cstdint>

#include "platform/rtl/SysDateTime.h"

namespace corvane {

enum TRecurrenceType : int32_t {
    rtNone,
    rtDaily,
    rtWeekly,
    rtMonthPosition,
    rtMonthDaily,
    rtYearMonthly,
    rtYearDaily
};

// DayMask bits: SU 1, MO 2, TU 4, WE 8, TH 16, FR 32, SA 64. Position is a
// week number or the weekday's position within the month, 5 for the last.
// Until may be the negated all-day form of a date.
struct TvRecurrence {
    TRecurrenceType RuleType = rtNone;
    int32_t DailyInterval = 0;
    int32_t DayMask = 0;
    int32_t WeeklyInterval = 0;
    int32_t Position = 0;
    int32_t MonthlyInterval = 0;
    int32_t Month = 0;
    int32_t YearlyInterval = 0;
    TDateTime Until = 0;
    int32_t Count = 0;
};

}  // namespace corvane
