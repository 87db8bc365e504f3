// Date-time values of the run-time layer.
//
// A TDateTime is a double counting days since 1899-12-30 00:00; its
// fraction is the time of day (25569 is 1970-01-01, 0.25 is 06:00). Values
// before 1899-12-30 are negative, and their time of day is the absolute
// value of the fraction: -1.25 is 1899-12-29 06:00. This header holds the
// encoders and decoders, the calendar facts, the clock in local time and the
// formatter with its English names, '/' as the date separator and ':' as the
// time separator.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

using TDateTime = double;

constexpr std::int32_t HoursPerDay = 24;
constexpr std::int32_t MinsPerDay = HoursPerDay * 60;
constexpr std::int32_t SecsPerDay = MinsPerDay * 60;
constexpr std::int32_t MSecsPerDay = SecsPerDay * 1000;
// Days from 0001-01-01 (day 1) to 1899-12-30 (date-time 0), minus one.
constexpr std::int32_t DateDelta = 693594;
// The date-time of 1970-01-01 00:00.
constexpr TDateTime UnixDateDelta = 25569;
// 0001-01-01 00:00 and 9999-12-31 23:59:59.999.
constexpr TDateTime MinDateTime = -693593.0;
constexpr TDateTime MaxDateTime = 2958465.99999;

// The formatter's texts. Month names are indexed by month - 1, day names by
// DayOfWeek - 1 (0 = Sunday).
extern const std::array<std::string_view, 12> ShortMonthNames;
extern const std::array<std::string_view, 12> LongMonthNames;
extern const std::array<std::string_view, 7> ShortDayNames;
extern const std::array<std::string_view, 7> LongDayNames;
constexpr char DateSeparator = '/';
constexpr char TimeSeparator = ':';
constexpr std::string_view ShortDateFormat = "d/m/y";
constexpr std::string_view LongDateFormat = "dd\" \"mmmm\" \"yyyy";
constexpr std::string_view ShortTimeFormat = "hh:nn";
constexpr std::string_view LongTimeFormat = "hh:nn:ss";
constexpr std::string_view TimeAMString = "AM";
constexpr std::string_view TimePMString = "PM";

// Gregorian leap-year rule.
bool IsLeapYear(int year) noexcept;
// Days of Month (1-12) in Year; 0 for a month outside 1-12.
int DaysInMonth(int year, int month) noexcept;

// Date of Year (1-9999), Month (1-12) and Day (1-days of that month), at
// 00:00. Try... gives false and leaves Date alone for an invalid date;
// EncodeDate raises EConvertError.
bool TryEncodeDate(int year, int month, int day, TDateTime& date) noexcept;
TDateTime EncodeDate(int year, int month, int day);
// Time of day (Hour 0-23, Minute and Second 0-59, MSec 0-999) as a fraction
// of a day. Try... gives false for an invalid time; EncodeTime raises
// EConvertError.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time) noexcept;
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// Joins a date and a time of day the way negative date-times are read: the
// time is added to a date from 1899-12-30 on and subtracted before it.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept;
// EncodeDate and EncodeTime composed; Try... gives false when either is
// invalid.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& value) noexcept;
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);

// Year, month and day of a date-time (rounded to the millisecond). A value
// before 0001-01-01, or not a number, gives 0, 0, 0; a value after
// 9999-12-31 gives that day.
void DecodeDate(TDateTime value, std::uint16_t& year, std::uint16_t& month,
                std::uint16_t& day) noexcept;
// DecodeDate and the day of the week (1 = Sunday ... 7 = Saturday); returns
// whether the year is a leap year.
bool DecodeDateFully(TDateTime value, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                     std::uint16_t& dayOfWeek) noexcept;
// Hour, minute, second and millisecond of the time of day, rounded to the
// nearest millisecond; not-a-number gives zeros.
void DecodeTime(TDateTime value, std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                std::uint16_t& msec) noexcept;
void DecodeDateTime(TDateTime value, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                    std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                    std::uint16_t& msec) noexcept;
// Day of the week of a date-time: 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value) noexcept;

// The current local date and time, to the millisecond; its date part; its
// time-of-day part.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Formats a date-time. Specifiers (letters in either case):
//   d dd ddd dddd      day, two-digit day, short and long weekday name
//   ddddd dddddd       the short date format, the long date format
//   m mm mmm mmmm      month, two-digit month, short and long month name;
//                      right after an hour specifier, or inside t / tt /
//                      c, m and mm are the minute
//   yy yyyy            two-digit year, four-digit year (y counts as yy)
//   h hh n nn s ss     hour, minute, second, without and with a leading 0
//   z zzz              milliseconds, without and with leading zeros
//   t tt               the short and the long time format
//   c                  the short date, then a blank and the long time unless
//                      the time is 00:00:00; an empty Format means c
//   am/pm a/p ampm     12-hour clock for the whole format; am/pm and a/p
//                      print their own letters, ampm prints AM or PM
//   / :                the date and time separators
//   "..." '...'        copied without the quotes (an unclosed quote runs to
//                      the end)
// Every other character is copied as it stands, except an 'a' that starts
// none of the three am/pm forms: the format is then rejected with
// EConvertError.
std::string FormatDateTime(std::string_view format, TDateTime value);
// FormatDateTime with "ddddd", "tt" and "c".
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);

}  // namespace corvane
