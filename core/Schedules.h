// Schedules of timed work (periodic tasks, remote-account collection,
// scheduled delivery): whether a TSchedule or one of its items is due now,
// and the conversions of an item's fields to and from the values of the
// administration interface.
//
// An item applies on the weekdays of its WeekDays flags (stEvery, stOnce)
// or, for the monthly kinds, on the days of its month-day set (a 32-bit
// little-endian word over the first four WeekDays bytes, bit d for day d).
// A once item is due during the one minute of its OnceAt time of day, at
// most once per minute; an every item is due when Every seconds have
// passed since the last run, within its BetweenFrom..BetweenTo window
// (which may run across midnight) unless WholeDay. stDisabled is never due.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/DataModel.h"

namespace corvane {

// True when one of the first Count items (at most 7) is due at Now; the
// first due item ends the test. LastRun is the caller's last run time.
bool IsInSchedule(TDateTime& lastRun, const TSchedule& schedule);
bool IsInScheduleAt(TDateTime& lastRun, const TSchedule& schedule, TDateTime now);

// Whether Item is due at Now (local time). A LastRun of 0 is set to now by
// the every kinds (their first run comes one interval later); otherwise
// LastRun is only read: the caller stores the run time after the work.
bool IsInScheduleItem(TDateTime& lastRun, const TItemSchedule& item);
bool IsInScheduleItemAt(TDateTime& lastRun, const TItemSchedule& item, TDateTime now);

// Seconds as a date-time interval (Seconds / 86,400).
TDateTime SecondsToDateTime(std::int32_t seconds);

// True, with LastDay set to today, when today's date differs from LastDay.
bool DayChanged(TDateTime& lastDay);
bool DayChangedAt(TDateTime& lastDay, TDateTime now);

// The schedule kind as the interface's S_ScheduleType and S_ScheduleWhen:
// stEvery 0,0; stOnce 1,0; stDisabled 0,2; stMonthlyEvery 0,1;
// stMonthlyOnce 1,1. Other kinds leave the outputs unchanged.
void SplitScheduleType(TScheduleType scheduleType, std::int32_t& typeValue,
                       std::int32_t& whenValue);
// The kind of a pair: stDisabled when either is 2, else the pairs above;
// any other pair leaves ScheduleType unchanged.
void JoinScheduleType(TScheduleType& scheduleType, std::int32_t typeValue, std::int32_t whenValue);

// The month-day set of the first four bytes of Bytes as days 1..31
// (Days[0] is day 1), and back to its word.
using TMonthDays = std::array<bool, 31>;
void UnpackDaySet(const ByteBool* bytes, TMonthDays& days);
void PackDaySet(const TMonthDays& days, std::uint32_t& word);
// The month-day set of an item (its first four WeekDays bytes).
std::uint32_t GetDaysInMonth(const TItemSchedule& item);
void SetDaysInMonth(TItemSchedule& item, std::uint32_t word);

// The set days in ascending order, ';'-separated ('' when none).
std::string DaysInMonthToString(const ByteBool* bytes);
// The ';'-separated numbers of Text as a month-day set: 1 to 31 set their
// day, anything else is ignored.
void ParseDaysInMonth(std::string_view text, std::uint32_t& word);

}  // namespace corvane
