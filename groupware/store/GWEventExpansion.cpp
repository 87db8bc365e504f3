// The expansion of a group's events into the rows of an interval.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWHolidays.h"
#include "groupware/store/GWRecurrence.h"
#include "groupware/store/GWStoreLookups.h"
#include "groupware/versit/VersitDates.h"
#include "groupware/versit/VersitExpansion.h"
#include "groupware/versit/VersitStructured.h"
#include "groupware/versit/VersitZones.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"

namespace corvane {
namespace {

std::int32_t Number(std::string_view row, std::string_view column,
                    const std::vector<std::string>& columns) {
    return StrToNum(Trim(GetResultField(row, column, columns)));
}

// The result text of Sql split into its header columns and rows; false
// when the statement did not run or gave no header.
bool ReadRows(const std::string& sql, std::vector<std::string>& columns,
              std::vector<std::string>& rows, std::string* headerLine = nullptr,
              bool skipDuplicates = false) {
    columns.clear();
    rows.clear();
    if (sql.empty()) return false;
    std::string text = GWSelectToText(sql, nullptr, skipDuplicates);
    const std::string header = Trim(text.substr(0, text.find('\n')));
    if (headerLine) *headerLine = header;
    if (!ReadResultHeader(text, columns)) return false;
    rows = SplitResultRows(text);
    return true;
}

void AddField(std::string& line, std::string_view value) {
    AppendURLEncoded(line, value);
    line += '&';
}

// The occurrence bookkeeping of one expansion: a series' occurrence day is
// listed once.
class TUniqueOccurrences {
  public:
    explicit TUniqueOccurrences(bool active) : active_(active) {}
    bool FirstTime(std::string_view recurrenceID, std::int32_t day, std::int32_t minutes = -1) {
        if (!active_) return true;
        std::string key = std::string(recurrenceID) + ";" + std::to_string(day);
        if (minutes >= 0) key += ":" + std::to_string(minutes);
        return seen_.insert(std::move(key)).second;
    }

  private:
    bool active_;
    std::unordered_set<std::string> seen_;
};

struct TExpansion {
    std::int32_t From = 0, To = 0, FromTime = -1, ToTime = -1;
    std::string GroupID, Condition, Extra;
    std::vector<std::string> Header;  // lower-case column names
    std::vector<std::string> Lines;   // rows after the header
    bool Unique = false;
    TvTimeZone Zone;  // the requester's, for floating times

    void AddLine(std::string line) {
        if (Unique && !Lines.empty() && Lines.back() == line) return;
        Lines.push_back(std::move(line));
    }
    bool Accepts(const std::string& row, const std::vector<std::string>& columns,
                 std::int32_t startDay, std::int32_t endDay) {
        return Accepts(row, columns, startDay, endDay, Number(row, "evnstarttime", columns),
                       Number(row, "evnendtime", columns));
    }
    bool Accepts(const std::string& row, const std::vector<std::string>& columns,
                 std::int32_t startDay, std::int32_t endDay, std::int32_t startTime,
                 std::int32_t endTime) {
        return IsInInterval(From, To, FromTime, ToTime, startDay, endDay, startTime, endTime,
                            Trim(GetResultField(row, "evntimeformat", columns)), &Zone);
    }
};

// The rows that replace one occurrence of a series and lie in the
// interval themselves, wherever the occurrence they replace was: each
// once, with the reminder columns of its series. Only rows an exception
// of a listed series names are taken (they carry a recurrence link, so
// the single events' select leaves them out).
void AddReplacingRows(TExpansion& x, TUniqueOccurrences& unique,
                      const std::vector<std::string>& seriesRows,
                      const std::vector<std::string>& seriesColumns,
                      const std::string& detailFields) {
    const std::string occurrenceClass = GWConstant("EVENTCLASSOCCURRENCE");
    if (occurrenceClass.empty()) return;
    std::unordered_map<std::string, const std::string*> series;
    for (const std::string& row : seriesRows)
        if (Trim(GetResultField(row, "evnclass", seriesColumns)) != occurrenceClass)
            series.emplace(Trim(GetResultField(row, "evnrcr_id", seriesColumns)), &row);
    if (series.empty()) return;
    std::unordered_map<std::string, std::string> named;  // row id -> its series
    {
        std::vector<std::string> ec, er;
        if (ReadRows(FormatGWStatement("INTERVALEVENTEXCEPTION",
                                       {x.GroupID, x.Condition, "0", "2147483647"}),
                     ec, er))
            for (const std::string& row : er) {
                const std::string id = Trim(GetResultField(row, "expevnid", ec));
                if (!id.empty()) named.emplace(id, Trim(GetResultField(row, "exprcr_id", ec)));
            }
    }
    if (named.empty()) return;
    const std::string from = std::to_string(x.From), to = std::to_string(x.To);
    std::vector<std::string> rc, rr;
    if (!ReadRows(FormatGWStatement(
                      "EVENTDETAILLIST",
                      {detailFields, x.GroupID,
                       x.Condition + " And EVNRCR_ID<>'' And EvnStartDate<=" + to +
                           " And (EvnEndDate>=" + from + " Or EvnStartDate>=" + from + ")"}),
                  rc, rr))
        return;
    for (const std::string& other : rr) {
        const std::string id = Trim(GetResultField(other, "evn_id", rc));
        const auto link = named.find(id);
        if (link == named.end()) continue;
        const auto master = series.find(link->second);
        if (master == series.end()) continue;
        if (!unique.FirstTime("=" + id, 0)) continue;
        std::string line;
        for (const std::string& name : x.Header)
            AddField(line, name.rfind("rmn", 0) == 0
                               ? Trim(GetResultField(*master->second, name, seriesColumns))
                               : GetResultField(other, name, rc));
        x.AddLine(std::move(line));
    }
}

// What a series keeps beside its record: the zone its times are in (for
// the zone time format) and the client's rule text where the record could
// not hold the rule.
struct TSeriesExtras {
    bool HasZone = false;
    TvTimeZone Zone;
    std::string RuleText;
    std::vector<TDateTime> Dates;  // RDATE, server-local
};

TSeriesExtras ReadSeriesExtras(const std::string& eventID, bool zoned, const TRcrRule& rule,
                               std::int32_t count);

}  // namespace

bool ReadSeriesZone(std::string_view eventID, bool zoned, TvTimeZone& zone) {
    const TSeriesExtras extras = ReadSeriesExtras(std::string(eventID), zoned, TRcrRule{}, 0);
    if (!extras.HasZone) return false;
    zone = extras.Zone;
    return true;
}

namespace {

TSeriesExtras ReadSeriesExtras(const std::string& eventID, bool zoned, const TRcrRule& rule,
                               std::int32_t count) {
    TSeriesExtras extras;
    if (eventID.empty()) return extras;
    std::string text = GetItemAttributesText(eventID, {}, true, false);
    std::vector<std::string> columns;
    if (!ReadResultHeader(text, columns)) return extras;
    for (const std::string& row : SplitResultRows(text)) {
        const std::string type = GetResultField(row, "atrtype", columns);
        if (type == kGWAtrTypeTZ && zoned && !extras.HasZone) {
            extras.HasZone = true;
            ParseTimeZone(GetResultField(row, "datavalue", columns), extras.Zone,
                          kRecurrenceICalendar);
        } else if (type == kGWAtrTypeRule && extras.RuleText.empty()) {
            extras.RuleText = GetResultField(row, "datavalue", columns);
        } else if (type == kGWAtrTypeSeriesZone && !zoned && !extras.HasZone) {
            extras.HasZone = SystemTimeZone(GetResultField(row, "datavalue", columns), extras.Zone);
        } else if (type == kGWAtrTypeRDate && extras.Dates.empty()) {
            extras.Dates = ReadRecurrenceDates(GetResultField(row, "datavalue", columns));
        }
    }
    if (!extras.RuleText.empty()) {
        // The text stands for the rule only while the record is what was
        // read from it.
        TvRecurrence kept;
        ParseRecurrence(extras.RuleText, kRecurrenceICalendar, kept);
        if (kept.DailyInterval != rule.DayRep || kept.DayMask != rule.WeekdaySet ||
            kept.WeeklyInterval != rule.WeekRep || kept.Position != rule.WeekOfMonth ||
            kept.MonthlyInterval != rule.MonthRep || kept.Month != rule.MonthOfYear ||
            kept.YearlyInterval != rule.YearRep || kept.Count != count)
            extras.RuleText.clear();
    }
    return extras;
}

// Day and minutes (-1: none) of a server-local value.
void SplitLocal(TDateTime value, std::int32_t& day, std::int32_t& minutes) {
    const TDateTime whole = std::floor(value + 0.5 / 86400.0);
    day = DateToJulianDay(whole);
    minutes = static_cast<std::int32_t>(std::lround((value - whole) * 1440.0));
    if (minutes >= 1440) {
        ++day;
        minutes -= 1440;
    }
}

// The occurrences of one series in the interval as wall-time starts of
// its zone (all-day dates negative): from the client's rule text when it
// kept one, else from the record. Days the record's end allows only.
std::vector<TDateTime> SeriesStarts(const TRcrRule& rule, TSeriesExtras& extras,
                                    TDateTime wallStart, std::int32_t wallStartDay,
                                    std::int32_t from, std::int32_t last, std::int32_t endDay) {
    std::vector<TDateTime> starts;
    const TDateTime timeOfDay = wallStart > 0 ? wallStart - std::floor(wallStart) : 0;
    if (!extras.RuleText.empty()) {
        const TDateTime low = JulianDayToDate(from), high = JulianDayToDate(last + 1) - 1e-6;
        if (ExpandRuleText(extras.RuleText, wallStart, extras.HasZone ? &extras.Zone : nullptr, low,
                           high, 100000, starts)) {
            if (endDay != 0)
                std::erase_if(starts, [endDay](TDateTime v) {
                    return DateToJulianDay(std::floor(std::fabs(v))) > endDay;
                });
            return starts;
        }
        starts.clear();
    }
    for (std::int32_t day = NextRecurrenceDay(rule, wallStartDay, from, last); day != 0;
         day = NextRecurrenceDay(rule, wallStartDay, day + 1, last)) {
        const TDateTime date = JulianDayToDate(day);
        starts.push_back(wallStart > 0 ? date + timeOfDay : -date);
    }
    return starts;
}

void AddRecurringEvents(TExpansion& x, TUniqueOccurrences& unique) {
    std::vector<std::string> columns, rows;
    const std::string base = GWConstant("INTERVALEVENTRECURRENCELIST");
    if (!ReadRows(FormatGWStatement("INTERVALEVENTRECURRENCELIST",
                                    {AdaptSelectFields(x.Extra, base), x.GroupID, x.Condition}),
                  columns, rows))
        return;
    // The exceptions are read once, far enough back for the longest event.
    std::int32_t longest = 0;
    for (const std::string& row : rows) {
        const std::int32_t start = Number(row, "evnstartdate", columns);
        const std::int32_t end = Number(row, "evnenddate", columns);
        if (end > start) longest = std::max(longest, end - start);
    }
    TRCRExceptionList exceptions;
    {
        std::vector<std::string> ec, er;
        if (ReadRows(
                FormatGWStatement("INTERVALEVENTEXCEPTION",
                                  {x.GroupID, x.Condition, std::to_string(x.From - longest - 2),
                                   std::to_string(x.To)}),
                ec, er))
            for (const std::string& row : er)
                exceptions.push_back({Trim(GetResultField(row, "expevnid", ec)),
                                      Trim(GetResultField(row, "exprcr_id", ec)),
                                      static_cast<TDateTime>(Number(row, "expdate", ec))});
    }
    const std::string detail = GWConstant("EVENTDETAILLIST");
    const std::string detailFields = AdaptSelectFields(x.Extra, detail);
    const std::string occurrenceClass = GWConstant("EVENTCLASSOCCURRENCE");
    for (const std::string& row : rows) {
        // A row that replaces one occurrence shares the series' recurrence
        // link but is no series of its own: it is listed in place of the
        // occurrence below.
        if (!occurrenceClass.empty() &&
            Trim(GetResultField(row, "evnclass", columns)) == occurrenceClass)
            continue;
        const std::string rcrID = Trim(GetResultField(row, "evnrcr_id", columns));
        const std::int32_t startDay = Number(row, "evnstartdate", columns);
        const std::int32_t endDate = Number(row, "evnenddate", columns);
        if (startDay <= 0) continue;
        const TRcrRule rule{Number(row, "rcrdayrepetition", columns),
                            Number(row, "rcrdayofweeknumber", columns),
                            Number(row, "rcrweekrepetition", columns),
                            Number(row, "rcrweekofmonthnumber", columns),
                            Number(row, "rcrmonthrepetition", columns),
                            Number(row, "rcrmonthofyearnumber", columns),
                            Number(row, "rcryearrepetition", columns)};
        const std::int32_t startTime = Number(row, "evnstarttime", columns);
        const std::int32_t endTime = Number(row, "evnendtime", columns);
        const std::int32_t count = Number(row, "rcrcount", columns);
        const bool zoned =
            Trim(GetResultField(row, "evntimeformat", columns)) == GWConstant("EVENTTIMEFORMATTZ");
        TSeriesExtras extras =
            ReadSeriesExtras(Trim(GetResultField(row, "evn_id", columns)), zoned, rule, count);
        const PvTimeZone zone = extras.HasZone ? &extras.Zone : nullptr;
        // The series recurs in its own zone: its days and its start's time
        // of day are those of the zone's wall time.
        const bool allDay = startTime < 0;
        const TDateTime localStart =
            allDay ? -JulianDayToDate(startDay) : JulianDayMinutesToDateTime(startDay, startTime);
        const TDateTime localEnd =
            endDate <= 0 ? localStart
            : allDay     ? -JulianDayToDate(endDate)
                         : JulianDayMinutesToDateTime(endDate, endTime < 0 ? 0 : endTime);
        const TDateTime wallStart = LocalToZoneWall(localStart, zone);
        const std::int32_t wallStartDay = DateToJulianDay(std::floor(std::fabs(wallStart)));
        const std::int32_t shift = zone != nullptr ? 1 : 0;  // wall and local days differ

        std::int32_t end = Number(row, "rcrenddate", columns);
        if (end != 0 && end + shift < x.From) continue;
        if (count > 0 && end == 0 && extras.RuleText.empty()) {
            end = GetRecurrenceCountEndDate(
                count, rule.DayRep, rule.WeekdaySet, JulianDayToDate(wallStartDay),
                JulianDayToDate(x.To + shift), rule.WeekRep, rule.WeekOfMonth, rule.MonthRep,
                rule.MonthOfYear, rule.YearRep);
            if (end + shift < x.From) continue;
        }
        const std::int32_t length = endDate > startDay ? endDate - startDay : 0;
        const std::int32_t last = end != 0 ? std::min(end, x.To + shift) : x.To + shift;
        std::vector<TDateTime> starts =
            SeriesStarts(rule, extras, wallStart, wallStartDay, x.From - length - shift, last, end);
        if (!extras.Dates.empty()) {
            // The added occurrences, wherever the rule ends.
            for (const TDateTime date : extras.Dates) {
                const TDateTime wall = LocalToZoneWall(date, zone);
                const std::int32_t day = DateToJulianDay(std::floor(std::fabs(wall)));
                if (day >= x.From - length - shift && day <= x.To + shift && (wall < 0) == allDay)
                    starts.push_back(wall);
            }
            std::sort(starts.begin(), starts.end(),
                      [](TDateTime a, TDateTime b) { return std::fabs(a) < std::fabs(b); });
            starts.erase(std::unique(starts.begin(), starts.end(),
                                     [](TDateTime a, TDateTime b) {
                                         return std::fabs(a - b) < 0.5 / 86400.0;
                                     }),
                         starts.end());
        }
        for (const TDateTime wall : starts) {
            // A deleted or replaced occurrence is not listed here; the
            // rows that replace occurrences follow below, by their own
            // dates. Exceptions name days of the series' wall time.
            const std::int32_t wallDay = DateToJulianDay(std::floor(std::fabs(wall)));
            std::string replacement;
            if (FindRecurrenceException(exceptions, wallDay, rcrID, replacement)) continue;
            std::int32_t day = wallDay, minutes = -1, occurrenceEnd = 0, endMinutes = endTime;
            if (allDay || wall < 0) {
                occurrenceEnd = endDate > 0 ? day + (endDate - startDay) : day;
            } else {
                const TDateTime local = ZoneWallToLocal(wall, zone);
                SplitLocal(local, day, minutes);
                if (endDate > 0)
                    SplitLocal(local + (localEnd - localStart), occurrenceEnd, endMinutes);
                else
                    occurrenceEnd = day;
                if (endTime < 0) endMinutes = endTime;
            }
            if (!x.Accepts(row, columns, day, occurrenceEnd, minutes >= 0 ? minutes : startTime,
                           minutes >= 0 ? endMinutes : endTime))
                continue;
            if (!unique.FirstTime(rcrID, day, minutes)) continue;
            std::string line;
            for (const std::string& name : x.Header) {
                if (name == "evnstartdate")
                    AddField(line, std::to_string(day));
                else if (name == "evnenddate")
                    AddField(line, std::to_string(occurrenceEnd));
                else if (name == "evnstarttime" && minutes >= 0)
                    AddField(line, std::to_string(minutes));
                else if (name == "evnendtime" && minutes >= 0)
                    AddField(line, std::to_string(endMinutes));
                else
                    AddField(line, Trim(GetResultField(row, name, columns)));
            }
            x.AddLine(std::move(line));
        }
    }
    AddReplacingRows(x, unique, rows, columns, detailFields);
}

void AddHolidays(TExpansion& x, const TGWSessionObject& session) {
    if (session.Holidays.empty() || x.Header.empty()) return;
    const std::string holidayClass = GWConstant("EVENTCLASSHOLIDAY");
    const std::string titleFormat = GWConstant("HOLIDAYTITLE");
    const std::string publicHoliday = GWConstant("PUBLICHOLIDAY");
    for (std::int32_t day = x.From; day <= x.To; ++day) {
        const TDateTime date = JulianDayToDate(day);
        if (date == 0) continue;
        std::uint16_t y = 0, m = 0, d = 0;
        DecodeDate(date, y, m, d);
        for (std::size_t i = 0; i < session.Holidays.size(); ++i) {
            const PHoliday set = session.Holidays[i];
            if (!set) continue;
            const std::int32_t index = FindHolidayYear(y, set->Years);
            if (index < 0) continue;
            const THolidayDay* entry = set->Years[index].At(m, d);
            if (!entry || entry->Name.empty()) continue;
            std::string title = titleFormat.empty() ? entry->Name
                                                    : FormatGWStatementText(
                                                          "HOLIDAYTITLE", titleFormat,
                                                          {entry->Name, set->Description, set->ID});
            std::string line;
            for (const std::string& name : x.Header) {
                if (name == "evn_id")
                    AddField(line, std::to_string(i) + std::to_string(day));
                else if (name == "evnclass")
                    line += holidayClass + "&";
                else if (name == "evntitle")
                    AddField(line, title);
                else if (name == "evntype")
                    AddField(line, entry->Attribute == "H" ? publicHoliday : std::string());
                else if (name == "evnstarttime" || name == "evnendtime")
                    AddField(line, "-1");
                else if (name == "evnstartdate")
                    AddField(line, std::to_string(day));
                else if (name == "evnenddate")
                    AddField(line, std::to_string(day + 1));
                else
                    line += '&';
            }
            x.AddLine(std::move(line));
        }
    }
}

}  // namespace

std::string ExpandEventList(std::string_view groupID, std::string_view interval,
                            std::string_view condition, std::string_view extraColumns,
                            TGWSessionObject* session, bool unique) {
    if (groupID.empty()) return {};
    TExpansion x;
    std::string zoneText;
    ParseInterval(interval, x.From, x.To, x.FromTime, x.ToTime, &zoneText);
    if (!zoneText.empty()) {
        ParseTimeZone(zoneText, x.Zone, kRecurrenceICalendar);
        if (x.Zone.ZoneID.empty()) x.Zone.ZoneID = "TZID";
    }
    if (x.To < x.From || x.To - x.From > kMaxExpansionDays) {
        if (session) session->LastError = 5;
        return {};
    }
    x.GroupID = EscapeGWText(groupID);
    x.Condition = condition.empty() ? std::string() : "And " + std::string(condition);
    x.Extra = std::string(extraColumns);
    x.Unique = unique;

    std::vector<std::string> rows;
    std::string headerLine;
    const std::string base = GWConstant("ALLEVENTNONRECURRENT");
    if (!ReadRows(FormatGWStatement("ALLEVENTNONRECURRENT",
                                    {AdaptSelectFields(x.Extra, base), x.GroupID,
                                     std::to_string(x.From), std::to_string(x.To), x.Condition}),
                  x.Header, rows, &headerLine, unique))
        return {};
    x.Lines = std::move(rows);
    TUniqueOccurrences seen(unique);
    AddRecurringEvents(x, seen);
    if (session) AddHolidays(x, *session);

    std::string out = headerLine + "\r\n";
    for (const std::string& line : x.Lines) {
        if (x.FromTime >= 0) {
            const std::int32_t start = Number(line, "evnstartdate", x.Header);
            const std::int32_t end = Number(line, "evnenddate", x.Header);
            if (!x.Accepts(line, x.Header, start, end)) continue;
        }
        out += line;
        out += "\r\n";
    }
    return out;
}

bool CollectFreeBusy(TGWSessionObject* session, std::string_view groupID, std::string_view interval,
                     TFreeBusy& freeBusy, std::string_view condition) {
    freeBusy = TFreeBusy();
    std::int32_t from = 0, to = 0, fromTime = -1, toTime = -1;
    ParseInterval(interval, from, to, fromTime, toTime);
    freeBusy.Start = JulianDayMinutesToDateTime(from, fromTime);
    freeBusy.End = JulianDayMinutesToDateTime(to, toTime);
    if (session) freeBusy.Organizer = ExtractAddress(session->Email, true);
    std::string text =
        ExpandEventList(groupID, interval, condition,
                        "EVNOWN_ID,EvnShareType,EvnStatus,EvnClass,EvnFlags", nullptr, true);
    if (text.empty()) return false;
    std::vector<std::string> columns;
    if (!ReadResultHeader(text, columns)) return true;
    const std::string eventClass = GWConstant("EVENTCLASSEVENT");
    const std::string occurrenceClass = GWConstant("EVENTCLASSOCCURRENCE");
    for (const std::string& row : SplitResultRows(text)) {
        const std::string cls = Trim(GetResultField(row, "evnclass", columns));
        if (cls != eventClass && cls != occurrenceClass) continue;
        TFreeBusyItem item;
        item.StartDay = Number(row, "evnstartdate", columns);
        item.StartTime = Number(row, "evnstarttime", columns);
        item.EndDay = Number(row, "evnenddate", columns);
        item.EndTime = Number(row, "evnendtime", columns);
        item.Status = GetResultField(row, "evnstatus", columns).substr(0, 31);
        item.Busy = (Number(row, "evnflags", columns) & 4) == 0;
        freeBusy.Items.push_back(std::move(item));
    }
    return true;
}

}  // namespace corvane
