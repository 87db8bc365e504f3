// The recurrence rule record of versit events, tasks and time-zone
// transitions: one frequency type, one interval per frequency, one weekday
// mask, one position or week number, one month, an end date and a count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/SysDateTime.h"

namespace corvane {

// What each type means, in both grammars and in every table that maps
// them (the ActiveSync and SIF recurrence types among them):
//   rtDaily         every DailyInterval days.                  FREQ=DAILY    D<n>
//   rtWeekly        every WeeklyInterval weeks on DayMask.     FREQ=WEEKLY   W<n> MO ...
//   rtMonthPosition every MonthlyInterval months on day DailyInterval of
//                   the month (0: the start's day).             BYMONTHDAY    MD<n> <day>
//   rtMonthDaily    every MonthlyInterval months on the Position-th
//                   (5 or -1: last, -2 to -4 from the end, 0: every)
//                   DayMask weekday; of the weekdays (62), weekend
//                   days (65) or days (127) the Position-th of the set.
//                                                   BYDAY=2TU, BYSETPOS MP<n> 2+ TU
//   rtYearMonthly   every YearlyInterval years on the start's day of Month
//                   (0: the start's month).                     BYMONTH       YM<n> <month>
//   rtYearDaily     every YearlyInterval years on the Position-th DayMask
//                   weekday of Month (BYMONTH;BYDAY=-1SU); with no weekday,
//                   on day DailyInterval of the year (BYYEARDAY, YD<n> <day>).
//                   vCalendar 1.0 has no yearly weekday: such a rule is
//                   written as the same weekday every 12 months (MP12 1- SU)
//                   and reads back as rtMonthDaily.
// A vCalendar position is written "2+" (second) or "1-" (last) and read in
// that form or bare.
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
using PvRecurrence = const TvRecurrence*;

// The Syntax of ParseRecurrence and FormatRecurrence.
constexpr int32_t kRecurrenceICalendar = 0;
constexpr int32_t kRecurrenceVCalendar = 1;

// One weekday bit of a two-letter name (case-sensitive), 0 for anything
// else. A number 0 to 6 names a day too (0 = Sunday), except with vCal.
int32_t DayTextToMask(std::string_view text, bool vCal);

// The comma-separated day names of mask, in the order SU ... SA, each after
// ordinal when it is not 0 (5 is written as -1).
std::string DayMaskToText(int32_t mask, int32_t ordinal);

// 0 to 6: the lowest weekday bit set (0 = Sunday); 0 when none is.
int32_t DayMaskToIndex(int32_t mask);

// Reads an RRULE text of either grammar into rule (cleared first).
void ParseRecurrence(std::string_view text, int32_t syntax, TvRecurrence& rule);

// Whether the record holds the whole meaning of the rule text: one
// frequency of days or longer, weeks beginning on Monday, one position of
// one weekday (or of the weekdays, the weekend days or all days: BYSETPOS),
// one day of the month, one month. Lists of positions, days or months,
// BYMONTHDAY from the end, BYWEEKNO, BYYEARDAY, rules of hours or minutes
// and vCalendar lists do not fit: such a text is kept with its item.
bool RecurrenceFitsRecord(std::string_view text, int32_t syntax);

// A vCalendar 1.0 rule ("MP3 2- FR #17") as the iCalendar RRULE value of
// the same meaning; '' for a text of no known frequency.
std::string VCalendarRuleToICalendar(std::string_view text);

// The vCalendar 1.0 rule of an iCalendar RRULE value where vCalendar can
// say it ("FREQ=MONTHLY;BYMONTHDAY=1,-1" as "MD1 1 1- #0"); '' where not.
std::string ICalendarRuleToVCalendar(std::string_view text);

// How the event's DTSTART is written, for the form of an iCalendar UNTIL:
// a DATE for an all-day start, a floating local time for a floating start,
// UTC with Z otherwise (also for a start in a named zone).
enum TvRecurrenceStart : uint8_t { rsUTC, rsFloating, rsAllDay };

// Writes rule in either grammar; empty for rtNone or an interval of 0. The
// UNTIL of either grammar is Until itself, or for an all-day (negative)
// Until the end (23:59:59) of its local day.
std::string FormatRecurrence(PvRecurrence rule, int32_t syntax, TvRecurrenceStart start = rsUTC);

}  // namespace corvane
