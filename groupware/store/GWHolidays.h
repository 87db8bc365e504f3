// Holiday sets: national or regional holiday calendars kept as text files
// below the groupware folder, one sub-folder of holidays/ per set.
//
// A set folder holds info.dat (line 1 the set id, line 2 its description,
// line 3 its short description) and one file per year whose name is the
// year followed by ".dat". A year file holds month lines ("[MAR]", any
// case; any other word gives January) and day lines "24.Name|ATTR": the
// day is the number before the first ".", the name the trimmed text up to
// "|", the attribute the trimmed upper-cased rest. Other lines are skipped.
// The current month carries over from one year file of a set to the next.
//
// The process-wide list is filled by LoadHolidays and read without a lock
// afterwards. Sessions keep pointers to its sets, so a reload never frees
// the sets it replaces: they stay alive until the program ends, and a
// session picks the new ones at its next LoadSessionHolidays.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Maximum character counts of the stored texts; a longer value is cut.
inline constexpr std::size_t kHolidayIDLength = 127;
inline constexpr std::size_t kHolidayDescriptionLength = 255;
inline constexpr std::size_t kHolidayNameLength = 127;
inline constexpr std::size_t kHolidayAttributeLength = 31;

struct THolidayDay {
    std::string Name;  // empty: no holiday on that day
    std::string Attribute;
};

// Each month keeps 31 days whatever its length (index 0 is day 1).
struct THolidayDays {
    std::array<THolidayDay, 31> Days;
};

struct THolidayMonths {
    std::int32_t Year = 0;
    std::array<THolidayDays, 12> Months;  // index 0 is January

    // The entry of Month (1-12) and Day (1-31); nullptr outside.
    const THolidayDay* At(int month, int day) const;
};

using THolidayYears = std::vector<THolidayMonths>;

struct THoliday {
    std::string ID;
    std::string Description;
    std::string ShortDescription;
    THolidayYears Years;  // one entry per year file, in listing order
};

using PHoliday = const THoliday*;

// Empties the process-wide list and loads every set below the groupware
// folder's holidays/ (folders beginning with "." are ignored; a set without
// info.dat or with an empty one is skipped). Also installs the set lookup
// that LoadSessionHolidays uses. Called at the start of the groupware
// service and on reload.
void LoadHolidays();
// The same from HolidaysFolder (with or without a trailing "/").
void LoadHolidaysFrom(std::string_view holidaysFolder);

// Appends one entry per year file of the set folder Folder (a trailing "/"
// is added when missing) to Years, in listing order; a file that cannot be
// opened gives an empty entry.
void LoadHolidayYears(std::string_view folder, THolidayYears& years);

// The index of the first entry of Years for Year; -1 when none.
std::int32_t FindHolidayYear(std::int32_t year, const THolidayYears& years);

// The process-wide sets, in the order their folders were found.
const std::vector<THoliday>& LoadedHolidays();
// The loaded set of ID; nullptr when none.
PHoliday FindHolidaySet(std::string_view id);

}  // namespace corvane
