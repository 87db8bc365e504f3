/*
 * Works out on which days a recurrence rule has an occurrence, all on whole Julian day numbers.
 * The central test compares one day with a reference day and answers 0 for a match or else a later
 * day worth trying, so a search can leap over whole months and years. The search for the next day
 * and the count of occurrences hold the reference at the series' start, while the test for events
 * of several days moves it through the first occurrence. Nothing is remembered between calls.
 */
#include "groupware/store/GWRecurrence.h"

#include <algorithm>
#include <cmath>

#include "platform/text/DateUtils.h"

namespace corvane {
namespace {

struct TYmd {
    int Year = 0, Month = 0, Day = 0;
};

TYmd SplitDay(std::int32_t julianDay) {
    std::uint16_t y = 0, m = 0, d = 0;
    DecodeDate(JulianDayToDate(julianDay), y, m, d);
    return {y, m, d};
}

// 0 Sunday ... 6 Saturday.
int Weekday(std::int32_t julianDay) {
    // Day number 0 was a Monday, so adding 1 puts Sunday at 0: 2460677, 1 January 2025, gives
    // 2460678 % 7 = 3, a Wednesday. The wider type keeps the addition from overflowing.
    return static_cast<int>((static_cast<std::int64_t>(julianDay) + 1) % 7);
}

std::int32_t FirstOfNextMonth(std::int32_t julianDay, const TYmd& ymd) {
    return julianDay + DaysInMonth(ymd.Year, ymd.Month) - ymd.Day + 1;
}

std::int32_t NextYearStart(std::int32_t julianDay, const TYmd& ymd) {
    TDateTime next = 0;
    // When the next year cannot be encoded, one day on still lets the search advance.
    if (!TryEncodeDate(ymd.Year + 1, 1, 1, next)) return julianDay + 1;
    return DateToJulianDay(next);
}

bool IsKindDay(std::int32_t set, int weekday) {
    if (set == 62) return weekday >= 1 && weekday <= 5;
    if (set == 65) return weekday == 0 || weekday == 6;
    return true;  // 127
}

// Whether Day is the N-th day of its month of the kind the set 62, 65 or
// 127 names; 5 and negative N count from the end (5 and -1: the last).
bool IsNthKindDay(std::int32_t set, std::int32_t n, std::int32_t day, const TYmd& ymd) {
    if (!IsKindDay(set, Weekday(day))) return false;
    const int length = DaysInMonth(ymd.Year, ymd.Month);
    const std::int32_t first = day - ymd.Day + 1;
    if (n >= 5) n = -1;
    int count = 0;
    if (n < 0) {
        // Counting starts at the day itself, so the last match has count 1: for weekdays in
        // January 2025, Friday the 31st gives 1 and Thursday the 30th gives 2.
        for (std::int32_t d = day; d < first + length; ++d)
            count += IsKindDay(set, Weekday(d)) ? 1 : 0;
        return count == -n;
    }
    for (std::int32_t d = first; d <= day; ++d) count += IsKindDay(set, Weekday(d)) ? 1 : 0;
    return count == n;
}

// Tests Day against the reference day Ref. 0 when it matches; otherwise
// the first later day that could match (Day + 1 when nothing better is
// known).
std::int32_t MatchFrom(const TRcrRule& rule, std::int32_t ref, std::int32_t day) {
    const TYmd r = SplitDay(ref);
    const TYmd d = SplitDay(day);
    const int weekday = Weekday(day);
    const int length = DaysInMonth(d.Year, d.Month);
    // Parts of the rule that choose a day or a month clear these; whatever stays set must equal
    // the reference's. With only YearRep = 1 both stay, so a series from 29 February matches
    // nothing but 29 February.
    bool sameDay = true, sameMonth = true;
    const std::int32_t nextMonth = FirstOfNextMonth(day, d);
    if (rule.YearRep > 0 && (d.Year - r.Year) % rule.YearRep != 0) return NextYearStart(day, d);
    if (rule.MonthRep > 0) {
        const int months = (d.Year - r.Year) * 12 + d.Month - r.Month;
        if (months % rule.MonthRep != 0) return nextMonth;
        sameMonth = false;
    }
    if (rule.MonthOfYear != 0) {
        if (d.Month != (rule.MonthOfYear < 0 ? 12 : rule.MonthOfYear)) return nextMonth;
        sameMonth = false;
    }
    if (rule.WeekRep > 0) {
        // Steps back to the Monday of the reference's week. From Wednesday 1 January 2025 that is
        // 30 December; with WeekRep 2, 6 January lies in week 1 and the answer is 30 December plus
        // 14 days, 13 January.
        const std::int32_t monday = ref - (Weekday(ref) + 6) % 7;
        const std::int32_t weeks = (day - monday) / 7;
        if (weeks % rule.WeekRep != 0)
            return monday + (weeks / rule.WeekRep + 1) * rule.WeekRep * 7;
        sameMonth = false;
    }
    bool weekdayTested = false;
    if (rule.WeekOfMonth != 0) {
        sameMonth = false;
        const std::int32_t set = rule.WeekdaySet;
        // 5 and -1 both name the last such weekday.
        const std::int32_t week = rule.WeekOfMonth >= 5 ? -1 : rule.WeekOfMonth;
        if (set == 62 || set == 65 || set == 127) {
            if (!IsNthKindDay(set, week, day, d)) return day + 1;
            sameDay = false;
            weekdayTested = true;
        } else if (week < 0) {
            // The N-th week from the end: the last seven days for -1.
            const int fromEnd = (length - d.Day) / 7 + 1;
            // Too early in the month: leap to the first of the wanted seven days. For -1 on the
            // 20th of a 31-day month, fromEnd is 2 and the result is 20 + 11 - 7 + 1, the 25th.
            if (fromEnd > -week) return day + (length - d.Day) - (-week) * 7 + 1;
            if (fromEnd < -week) return nextMonth;
        } else if ((d.Day - 1) / 7 + 1 != week) {
            return (d.Day - 1) / 7 + 1 < rule.WeekOfMonth ? day + 1 : nextMonth;
        }
    }
    if (rule.DayRep > 0) {
        sameDay = sameMonth = false;
        // Without MonthRep, DayRep is an interval from the reference: for 3, the fourth day on
        // leaves 1 and leads to the sixth. With MonthRep it is a day of the month.
        if (rule.MonthRep == 0) {
            const std::int32_t rest = (day - ref) % rule.DayRep;
            if (rest != 0) return day + rule.DayRep - rest;
        } else if (d.Day != rule.DayRep) {
            // A month without that day has no occurrence.
            return d.Day < rule.DayRep && rule.DayRep <= length ? day + rule.DayRep - d.Day
                                                                : nextMonth;
        }
    }
    if (rule.WeekdaySet != 0 && !weekdayTested) {
        sameDay = sameMonth = false;
        const bool holds =
            rule.WeekdaySet > 0 ? (rule.WeekdaySet & (1 << weekday)) != 0 : weekday == 6;
        if (!holds) return day + 1;
    }
    if (sameMonth && d.Month != r.Month) return day + 1;
    if (sameDay && d.Day != r.Day) return d.Day < r.Day ? day + 1 : nextMonth;
    return 0;
}

// A weekly rule without weekdays recurs on the start's weekday. Left at 0, the set would not clear
// sameDay, and MatchFrom would ask for the start's day of the month as well.
TRcrRule WithDefaultWeekday(TRcrRule rule, std::int32_t startDay) {
    if (rule.WeekRep > 0 && rule.WeekdaySet == 0) rule.WeekdaySet = 1 << Weekday(startDay);
    return rule;
}

std::int32_t DayOf(TDateTime value) {
    return DateToJulianDay(std::floor(value));
}

}  // namespace

// Moves the reference day through the first occurrence until the target matches it, counting the
// steps in offset; after a false answer offset is just the number of steps taken.
bool DayMatchesRecurrence(std::int32_t dayRep, std::int32_t weekdaySet, std::int32_t weekRep,
                          TDateTime start, TDateTime end, TDateTime day, std::int32_t weekOfMonth,
                          std::int32_t monthRep, std::int32_t monthOfYear, std::int32_t yearRep,
                          std::int32_t& offset) {
    offset = 0;
    const std::int32_t startDay = DayOf(start);
    const std::int32_t target = DayOf(day);
    if (startDay == 0 || target == 0) return false;
    const TRcrRule rule = WithDefaultWeekday(
        {dayRep, weekdaySet, weekRep, weekOfMonth, monthRep, monthOfYear, yearRep}, startDay);
    const std::int32_t lastDay = end > 0 ? DayOf(end) - 1 : 0;
    for (std::int32_t ref = startDay;; ++ref, ++offset) {
        if (ref > target) return false;
        if (MatchFrom(rule, ref, target) == 0) return true;
        if (lastDay <= startDay || ref >= lastDay) return false;
    }
}

// The guard is needed because MatchFrom also matches days before its reference, such as the same
// date a year earlier under a yearly rule.
bool RecurrenceStartsOn(const TRcrRule& rule, std::int32_t startDay, std::int32_t day) {
    return day >= startDay && MatchFrom(WithDefaultWeekday(rule, startDay), startDay, day) == 0;
}

std::int32_t NextRecurrenceDay(const TRcrRule& given, std::int32_t startDay, std::int32_t from,
                               std::int32_t last) {
    const TRcrRule rule = WithDefaultWeekday(given, startDay);
    for (std::int32_t day = std::max(from, startDay); day <= last;) {
        const std::int32_t next = MatchFrom(rule, startDay, day);
        if (next == 0) return day;
        day = std::max(next, day + 1);
    }
    return 0;
}

std::int32_t GetRecurrenceCountEndDate(std::int32_t count, std::int32_t dayRep,
                                       std::int32_t weekdaySet, TDateTime start, TDateTime until,
                                       std::int32_t weekRep, std::int32_t weekOfMonth,
                                       std::int32_t monthRep, std::int32_t monthOfYear,
                                       std::int32_t yearRep) {
    const std::int32_t startDay = DayOf(start);
    const std::int32_t untilDay = DayOf(until);
    if (startDay == 0 || count <= 0) return untilDay;
    const TRcrRule rule{dayRep, weekdaySet, weekRep, weekOfMonth, monthRep, monthOfYear, yearRep};
    std::int32_t found = 0;
    for (std::int32_t day = NextRecurrenceDay(rule, startDay, startDay, untilDay); day != 0;
         day = NextRecurrenceDay(rule, startDay, day + 1, untilDay))
        if (++found == count) return day;
    return untilDay;
}

bool FindRecurrenceException(const TRCRExceptionList& list, std::int32_t occurrenceDay,
                             std::string_view recurrenceID, std::string& replacementID) {
    // Day and series must both agree, and the first such item wins. Without one, replacementID
    // keeps its old value, so only the result tells a deleted occurrence from an ordinary one.
    for (const TRCRExceptionItem& item : list)
        if (static_cast<std::int32_t>(item.ExpDate) == occurrenceDay &&
            item.EXPRCR_ID == recurrenceID) {
            replacementID = item.ExpEvnID;
            return true;
        }
    return false;
}

}  // namespace corvane
