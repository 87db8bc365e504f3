/*
 * Decides whether a schedule is due at a given moment, and converts schedule types and sets of
 * month days between their stored and edited forms. A date-time counts days, with the time of day
 * as its fraction. The due check goes through the items of a schedule, testing the day first and
 * then the time. The caller owns lastRun and must set it after a run, since the code here only
 * fills it in when it is zero.
 */
#include "core/Schedules.h"

#include <cmath>
#include <cstring>

#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The time of day of a date-time in whole milliseconds (0 .. 86,399,999).
std::int64_t TimeOfDayMs(TDateTime value) {
    const double frac = value - std::floor(value);
    std::int64_t ms = std::llround(frac * 86400000.0);
    // A fraction just below 1 rounds up to 86,400,000, which is midnight and wraps to 0 to keep
    // the range.
    if (ms >= 86400000) ms = 0;
    return ms;
}

// WeekDays has two layouts, chosen by the type: one truth per weekday from Sunday at index 0, or a
// 32-bit set with bit d for day d of the month.
bool DayApplies(const TItemSchedule& item, TDateTime now) {
    switch (item.ScheduleType) {
        case stEvery:
        case stOnce: {
            const int dow = DayOfWeek(now);  // 1 = Sunday
            return dow >= 1 && dow <= 7 && item.WeekDays[dow - 1] != 0;
        }
        case stMonthlyEvery:
        case stMonthlyOnce: {
            std::uint16_t y, m, d;
            DecodeDate(now, y, m, d);
            return d >= 1 && d <= 31 && (GetDaysInMonth(item) >> d & 1u) != 0;
        }
        default:
            return false;
    }
}

}  // namespace

bool IsInScheduleItemAt(TDateTime& lastRun, const TItemSchedule& item, TDateTime now) {
    if (!DayApplies(item, now)) return false;
    if (item.ScheduleType == stOnce || item.ScheduleType == stMonthlyOnce) {
        // A day has 1440 minutes. Once a run at 08:00:05 is stored in lastRun, a check at 08:00:40
        // falls in the same minute and does not run the item again.
        if (std::trunc(now * 1440.0) == std::trunc(lastRun * 1440.0)) return false;
        // Compared by the minute, so float noise or stray seconds in OnceAt
        // cannot make the item never due.
        return TimeOfDayMs(item.OnceAt) / 60000 == TimeOfDayMs(now) / 60000;
    }
    // A repeating item that never ran starts its wait now: with Every at 600 it is due 600 seconds
    // later. This precedes the window test, so time outside the window counts too.
    if (lastRun == 0) lastRun = now;
    if (!item.WholeDay) {
        const std::int64_t t = TimeOfDayMs(now);
        const std::int64_t from = TimeOfDayMs(item.BetweenFrom);
        const std::int64_t to = TimeOfDayMs(item.BetweenTo);
        // Both ends count. When from is not below to, the window crosses midnight: 22:00 to 06:00
        // takes in 23:00 and 05:00, and equal ends take in the whole day.
        const bool inside = from < to ? (from <= t && t <= to) : (t >= from || t <= to);
        if (!inside) return false;
    }
    return now >= lastRun + SecondsToDateTime(item.Every);
}

bool IsInScheduleItem(TDateTime& lastRun, const TItemSchedule& item) {
    return IsInScheduleItemAt(lastRun, item, Now());
}

bool IsInScheduleAt(TDateTime& lastRun, const TSchedule& schedule, TDateTime now) {
    const int count = schedule.Count > 7 ? 7 : schedule.Count;
    for (int i = 0; i < count; ++i)
        if (IsInScheduleItemAt(lastRun, schedule.Items[i], now)) return true;
    return false;
}

bool IsInSchedule(TDateTime& lastRun, const TSchedule& schedule) {
    return IsInScheduleAt(lastRun, schedule, Now());
}

TDateTime SecondsToDateTime(std::int32_t seconds) {
    return seconds / 86400.0;
}

// Reports a new day once, as lastDay moves to today; a clock set back to another day counts as a
// change too.
bool DayChangedAt(TDateTime& lastDay, TDateTime now) {
    const TDateTime today = std::floor(now);
    if (std::floor(lastDay) == today) return false;
    lastDay = today;
    return true;
}

bool DayChanged(TDateTime& lastDay) {
    return DayChangedAt(lastDay, Now());
}

// typeValue tells every (0) from once (1); whenValue tells weekdays (0), days of the month (1) or
// disabled (2). An unknown type leaves both as they were.
void SplitScheduleType(TScheduleType scheduleType, std::int32_t& typeValue,
                       std::int32_t& whenValue) {
    switch (scheduleType) {
        case stEvery:
            typeValue = 0;
            whenValue = 0;
            break;
        case stOnce:
            typeValue = 1;
            whenValue = 0;
            break;
        case stDisabled:
            typeValue = 0;
            whenValue = 2;
            break;
        case stMonthlyEvery:
            typeValue = 0;
            whenValue = 1;
            break;
        case stMonthlyOnce:
            typeValue = 1;
            whenValue = 1;
            break;
        default:
            break;
    }
}

// A 2 in either number disables; pairs not listed here leave scheduleType unchanged.
void JoinScheduleType(TScheduleType& scheduleType, std::int32_t typeValue, std::int32_t whenValue) {
    if (typeValue == 2 || whenValue == 2) {
        scheduleType = stDisabled;
        return;
    }
    if (typeValue == 0 && whenValue == 0)
        scheduleType = stEvery;
    else if (typeValue == 1 && whenValue == 0)
        scheduleType = stOnce;
    else if (typeValue == 0 && whenValue == 1)
        scheduleType = stMonthlyEvery;
    else if (typeValue == 1 && whenValue == 1)
        scheduleType = stMonthlyOnce;
}

// Reads four bytes, so the pointer must reach at least that many; memcpy works at any alignment.
// Day d sits in bit d, which leaves bit 0 unused.
void UnpackDaySet(const ByteBool* bytes, TMonthDays& days) {
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    for (int d = 1; d <= 31; ++d) days[d - 1] = (word >> d & 1u) != 0;
}

void PackDaySet(const TMonthDays& days, std::uint32_t& word) {
    word = 0;
    for (int d = 1; d <= 31; ++d)
        if (days[d - 1]) word |= 1u << d;
}

std::uint32_t GetDaysInMonth(const TItemSchedule& item) {
    std::uint32_t word;
    std::memcpy(&word, item.WeekDays, sizeof word);
    return word;
}

// Overwrites the first four WeekDays bytes; those after them keep what they held.
void SetDaysInMonth(TItemSchedule& item, std::uint32_t word) {
    std::memcpy(item.WeekDays, &word, sizeof word);
}

std::string DaysInMonthToString(const ByteBool* bytes) {
    TMonthDays days;
    UnpackDaySet(bytes, days);
    std::string out;
    for (int d = 1; d <= 31; ++d) {
        if (!days[d - 1]) continue;
        if (!out.empty()) out += ';';
        out += std::to_string(d);
    }
    return out;
}

// Items that are not numbers from 1 to 31 are passed over: "1; 15;32;x" sets bits 1 and 15, which
// is 0x8002.
void ParseDaysInMonth(std::string_view text, std::uint32_t& word) {
    word = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t semi = text.find(';', start);
        if (semi == std::string_view::npos) semi = text.size();
        const std::string item = Trim(text.substr(start, semi - start));
        start = semi + 1;
        // Two characters at most keep n at 99 or less, so it cannot overflow; "007" is skipped for
        // its length.
        if (item.empty() || item.size() > 2) continue;
        int n = 0;
        bool digits = true;
        for (char c : item) {
            if (c < '0' || c > '9')
                digits = false;
            else
                n = n * 10 + (c - '0');
        }
        if (digits && n >= 1 && n <= 31) word |= 1u << n;
    }
}

}  // namespace corvane
