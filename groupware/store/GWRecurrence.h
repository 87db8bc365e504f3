// Recurrence rules of stored events and their expansion into the
// occurrences of a date interval.
//
// A rule is the set of Rcr columns of an EventRecurrence row (0: not
// used): every N days, every N weeks on a weekday set (bit 0 Sunday ... bit
// 6 Saturday; 62 weekdays, 65 weekend, 127 every day; negative: Saturday),
// day N of every M months (a month without day N has none), the N-th
// weekday of the month (5 and -1: the last one, -2 the one before), every Y
// years on the start's day or in a given month.
//
// Weeks are calendar weeks beginning on Monday, counted from the week of
// the series' start, and months are counted across years, so a rule reads
// the way iCalendar reads the same RRULE. The occurrences of a series are
// the days that match its rule; an event of several days is found from
// each of its days because the search starts that many days before the
// interval. Intervals are limited to ten years.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "groupware/versit/VersitDates.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

class TGWSessionObject;

// The longest interval an expansion accepts, in days.
inline constexpr std::int32_t kMaxExpansionDays = 3653;

struct TRcrRule {
    std::int32_t DayRep = 0;       // RcrDayRepetition
    std::int32_t WeekdaySet = 0;   // RcrDayOfWeekNumber
    std::int32_t WeekRep = 0;      // RcrWeekRepetition
    std::int32_t WeekOfMonth = 0;  // RcrWeekOfMonthNumber
    std::int32_t MonthRep = 0;     // RcrMonthRepetition
    std::int32_t MonthOfYear = 0;  // RcrMonthOfYearNumber
    std::int32_t YearRep = 0;      // RcrYearRepetition
};

// True when Day lies in an occurrence of the rule whose series starts at
// Start and whose first occurrence ends at End (the day after its last
// day; 0: one day). Offset is the number of days from that occurrence's
// first day to Day.
bool DayMatchesRecurrence(std::int32_t dayRep, std::int32_t weekdaySet, std::int32_t weekRep,
                          TDateTime start, TDateTime end, TDateTime day, std::int32_t weekOfMonth,
                          std::int32_t monthRep, std::int32_t monthOfYear, std::int32_t yearRep,
                          std::int32_t& offset);

// Whether an occurrence of Rule starts on the Julian day Day, for a series
// starting on StartDay.
bool RecurrenceStartsOn(const TRcrRule& rule, std::int32_t startDay, std::int32_t day);
// The first day >= From (and >= StartDay) on which an occurrence starts;
// 0 when there is none up to Last.
std::int32_t NextRecurrenceDay(const TRcrRule& rule, std::int32_t startDay, std::int32_t from,
                               std::int32_t last);

// The Julian day of the Count-th occurrence counted from Start, or Until's
// day when fewer occurrences fall up to it.
std::int32_t GetRecurrenceCountEndDate(std::int32_t count, std::int32_t dayRep,
                                       std::int32_t weekdaySet, TDateTime start, TDateTime until,
                                       std::int32_t weekRep, std::int32_t weekOfMonth,
                                       std::int32_t monthRep, std::int32_t monthOfYear,
                                       std::int32_t yearRep);

// A deleted (empty ExpEvnID) or replaced occurrence of a series.
struct TRCRExceptionItem {
    std::string ExpEvnID;
    std::string EXPRCR_ID;
    TDateTime ExpDate = 0;  // the Julian day number of the occurrence
};
using TRCRExceptionList = std::vector<TRCRExceptionItem>;

// True when List has an item for OccurrenceDay of RecurrenceID;
// ReplacementID is then its ExpEvnID.
bool FindRecurrenceException(const TRCRExceptionList& list, std::int32_t occurrenceDay,
                             std::string_view recurrenceID, std::string& replacementID);

}  // namespace corvane

namespace corvane {

// The events of group GroupID in Interval (the interval text "from[-to];
// utc;zone;days") as one result text: the header line and the rows of the
// non-recurring events, one row per occurrence of every recurring event
// (its evnstartdate and evnenddate those of the occurrence), the
// replacement event of a replaced occurrence (with the series' reminder
// columns), a deleted occurrence left out, and with Session the holiday
// rows of its owner's sets. Condition (the program's own) is added as
// "And " + Condition to every statement; ExtraColumns, a comma list of
// columns, adds those the statements do not select. Unique lists each
// occurrence of a series once. '' for an empty GroupID, nothing found, or
// an interval longer than ten years (the session's LastError 5).
std::string ExpandEventList(std::string_view groupID, std::string_view interval,
                            std::string_view condition, std::string_view extraColumns,
                            TGWSessionObject* session, bool unique);

// The zone the series EventID recurs in (Zoned: its times are in a named
// zone): its own zone, or UTC for an iCalendar series given in UTC. False
// when it recurs at the server's wall time.
bool ReadSeriesZone(std::string_view eventID, bool zoned, TvTimeZone& zone);

// One busy candidate of a free/busy answer.
struct TFreeBusyItem {
    std::int32_t StartDay = 0;
    std::int32_t StartTime = -1;
    std::int32_t EndDay = 0;
    std::int32_t EndTime = -1;
    std::string Status;  // EvnStatus, at most 31 characters
    bool Busy = true;    // bit value 4 of EvnFlags not set
};
using TFreeBusyList = std::vector<TFreeBusyItem>;

// A free/busy answer: the items, the session user's bare address and the
// interval's ends.
struct TFreeBusy {
    TFreeBusyList Items;
    std::string Organizer;
    TDateTime Start = 0;
    TDateTime End = 0;
};

// Clears FreeBusy and fills it from the expansion of GroupID's events in
// Interval (no holidays, each occurrence once): one item per event or
// occurrence row, in row order. True when the expansion gave any text.
bool CollectFreeBusy(TGWSessionObject* session, std::string_view groupID, std::string_view interval,
                     TFreeBusy& freeBusy, std::string_view condition);

}  // namespace corvane
