/*
 * Converts stored events, tasks, journals, notes and files to versit text and related forms, and
 * saves such texts back. On export FillEventObject turns a row into a component; FillRecurrence
 * adds the rule and calls it again for each overriding occurrence, while notes and files go
 * through NoteToVersit. On saving, SaveVersitEvent holds a transaction around
 * SaveVersitEventParts, which brings the input to one form, writes the row first and then the
 * parts that need its id. SaveRecurrence hands each override back to SaveVersitEvent as an item of
 * its own.
 */
#include "groupware/convert/EventVersit.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "crypto/hash/StringDigests.h"
#include "groupware/convert/CalendarXML.h"
#include "groupware/convert/ConvertParams.h"
#include "groupware/convert/FileItems.h"
#include "groupware/convert/ItemAttachments.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWAttachments.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWStoreLookups.h"
#include "groupware/versit/VersitZones.h"
#include "platform/mime/HtmlText.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"

namespace corvane {

namespace {

// These extra properties carry columns that the component has no field for: the busy bits of
// EvnFlags, the two halves of a journal's EvnLocation, and EvnColor. Export and saving find the
// values by these names.
constexpr std::string_view kBusyStatus = "X-OUTLOOK-BUSY-STATUS";
constexpr std::string_view kOutlookType = "X-OUTLOOK-TYPE";
constexpr std::string_view kOutlookCompanies = "X-OUTLOOK-COMPANIES";
constexpr std::string_view kColor = "X-OUTLOOK-APPOINTMENT-COLOR";

// A result text read into its header and rows.
struct TRows {
    std::vector<std::string> Columns;
    std::vector<std::string> Rows;
    // Without a readable header Rows stays empty, so callers test Rows alone to learn that nothing
    // was found.
    explicit TRows(std::string text) {
        if (ReadResultHeader(text, Columns)) Rows = SplitResultRows(text);
    }
    std::string Get(size_t row, std::string_view column) const {
        return Trim(GetResultField(Rows[row], column, Columns));
    }
    int32_t Num(size_t row, std::string_view column) const { return StrToNum(Get(row, column)); }
};

bool IsClass(std::string_view value, const char* name) {
    return !value.empty() && value == GWConstant(name);
}

// An absent property and one with an empty value both give an empty text; HasExtra tells them
// apart.
std::string ExtraValue(const TXVersitParser& object, std::string_view name) {
    const int32_t i = object.IndexOfExtraProperty(name);
    return i < 0 ? std::string() : object.ExtraProperties[static_cast<size_t>(i)].Value;
}
bool HasExtra(const TXVersitParser& object, std::string_view name) {
    return object.IndexOfExtraProperty(name) >= 0;
}
// Replaces the value of a property already there, so repeated calls add no second entry of the
// name.
void SetExtra(TXVersitParser& object, std::string_view name, std::string_view value) {
    const int32_t i = object.IndexOfExtraProperty(name);
    if (i >= 0) {
        object.ExtraProperties[static_cast<size_t>(i)].Value = std::string(value);
        return;
    }
    TVersitAttribute a;
    a.Name = std::string(name);
    a.Value = std::string(value);
    object.ExtraProperties.push_back(std::move(a));
}

// The busy columns (EvnFlags masked with 28) and their versit form.
std::string BusyStatusOf(int32_t flags) {
    // The mask keeps bits 4, 8 and 16. Flags of 9 leave 8 and give "1"; no bit at all, or more
    // than one, gives "2".
    switch (flags & 28) {
        case 4:
            return "0";
        case 8:
            return "1";
        case 16:
            return "3";
        default:
            return "2";
    }
}
// The text "2", an unknown text and a missing property all give 0, which BusyStatusOf turns back
// into "2".
int32_t FlagsOfBusyStatus(const TvCalendarObject& object) {
    int32_t flags = 0;
    if (HasExtra(object, kBusyStatus)) {
        const std::string v = Trim(ExtraValue(object, kBusyStatus));
        if (v == "0")
            flags = 4;
        else if (v == "1")
            flags = 8;
        else if (v == "3")
            flags = 16;
    }
    // Transparency has the last word: a transparent component with status "1" is stored with 4. An
    // opaque one keeps what its status gave, even 4.
    if (object.Transparency == vtTRANSPARENT && flags != 4) flags = 4;
    return flags;
}

struct TRole {
    const char* Constant;
    const char* Role;
};
constexpr TRole kRoles[] = {{"ROLEORGANIZER", "CHAIR"},
                            {"ROLEREQUIRED", "REQ-PARTICIPANT"},
                            {"ROLEOPTIONAL", "OPT-PARTICIPANT"},
                            {"ROLERRESOURCE", "NON-PARTICIPANT"}};

// A code outside the table gives an empty role rather than a default, and CodeOfRole treats an
// unknown role the same way.
std::string RoleOfCode(std::string_view code) {
    for (const TRole& r : kRoles)
        if (IsClass(code, r.Constant)) return r.Role;
    return {};
}
std::string CodeOfRole(std::string_view role) {
    for (const TRole& r : kRoles)
        if (SameText(role, r.Role)) return GWConstant(r.Constant);
    return {};
}

// The rule type the stored columns imply.
TRecurrenceType DeriveRuleType(const TvRecurrence& r) {
    // The order of the tests decides, as a rule may fill several columns. A yearly rule can also
    // have Month set, so YearlyInterval 1 with Month 10 must be caught before the month test.
    // DailyInterval comes last because a yearly rule may carry it too.
    if (r.WeeklyInterval > 0) return rtWeekly;
    // A yearly weekday ("the last Sunday of October") or day of the year.
    if (r.YearlyInterval > 0)
        return r.DailyInterval == 0 && r.DayMask == 0 ? rtYearMonthly : rtYearDaily;
    if (r.Month > 0 || r.MonthlyInterval > 0)
        return r.DayMask == 0 ? rtMonthPosition : rtMonthDaily;
    if (r.DailyInterval > 0) return rtDaily;
    return rtNone;
}

// Each field ends in '&', so lists can be joined by plain appending. The value is encoded, which
// keeps an '&' inside a title from being taken for the end of the field.
void AddField(std::string& list, std::string_view name, std::string_view value) {
    list += name;
    list += '=';
    list += URLEncode(value);
    list += '&';
}
void AddField(std::string& list, std::string_view name, int64_t value) {
    AddField(list, name, std::to_string(value));
}

// Fills Object from event EventID of the entry (its row Known when the
// caller read it already). An overriding occurrence (Master set) takes the
// master's UID and time format and no rule.
bool FillEventObject(TGWSessionObject& session, int32_t index, std::string_view sessionID,
                     std::string_view eventID, std::string_view params, TvCalendar& calendar,
                     TvCalendarObject& object, const TvCalendarObject* master, int32_t exceptionDay,
                     const TRows* known = nullptr, bool withRecurrence = true);

std::string ClassOf(const TRows& row) {
    return row.Get(0, "evnclass");
}

// The zone Object's times are in (a copy: the calendar's zones may grow),
// when it has one.
bool ObjectZone(const TvCalendarObject& object, size_t firstZone, TvTimeZone& zone) {
    // A series kept in UTC gets the UTC zone without a look at the calendar's zones. After a false
    // result the callers work with no zone, on server-local times.
    if (object.TimeFormat == tfUTC && object.SeriesInUTC) return SystemTimeZone("UTC", zone);
    // The item's own zone is expected at firstZone. On export that is the zone count from before
    // the item was loaded, so nothing at that index means the item brought no zone.
    if (object.TimeFormat != tfTZ || object.Calendar.TimeZones.size() <= firstZone) return false;
    zone = object.Calendar.TimeZones[firstZone];
    return true;
}

// A day of a series' own wall time at the series' wall start time, as a
// server-local value (an all-day date for an all-day series).
TDateTime SeriesDayAt(int32_t day, TDateTime wallStart, PvTimeZone zone) {
    // A start of 0 or below has no time of day to keep, so the bare date is the result.
    if (wallStart <= 0) return JulianToDateTime(day, -1);
    // Only the fraction of wallStart counts; its date is dropped. A start of 09:00 is 0.375, and
    // in a zone at +2 with the server on UTC the result is 07:00 of that day.
    const TDateTime wall = JulianToDateTime(day, 0) + (wallStart - std::floor(wallStart));
    return ZoneWallToLocal(wall, zone);
}

// The kept rule text is the client's only while the record still is what
// was read from it: a rule changed by other means drops it.
void CheckRuleText(TvCalendarObject& object) {
    if (object.RuleText.empty()) return;
    TvRecurrence kept;
    // Parsed again just for the comparison. If the row's weekly interval went from 1 to 2, the
    // kept text would still say 1, so it is cleared and the Recurrence fields alone describe the
    // rule.
    ParseRecurrence(object.RuleText, kRecurrenceICalendar, kept);
    const TvRecurrence& r = object.Recurrence;
    if (kept.DailyInterval != r.DailyInterval || kept.DayMask != r.DayMask ||
        kept.WeeklyInterval != r.WeeklyInterval || kept.Position != r.Position ||
        kept.MonthlyInterval != r.MonthlyInterval || kept.Month != r.Month ||
        kept.YearlyInterval != r.YearlyInterval || kept.Count != r.Count)
        object.RuleText.clear();
}

// Needs object with its times, TimeFormat and kept properties already loaded, because the zone and
// the wall start are taken from them. The rule is looked up by event id, the exceptions by the
// recurrence id. Overrides are appended to calendar after object.
void FillRecurrence(TGWSessionObject& session, int32_t index, std::string_view sessionID,
                    const std::string& eventID, const std::string& rcrID, int32_t startMinutes,
                    TvCalendar& calendar, TvCalendarObject& object, size_t firstZone) {
    TvTimeZone zoneCopy;
    const PvTimeZone zone = ObjectZone(object, firstZone, zoneCopy) ? &zoneCopy : nullptr;
    const TDateTime wallStart = LocalToZoneWall(object.DTStart, zone);
    const TRows rule(GWGetEventRecurrence(std::string(sessionID), eventID));
    if (!rule.Rows.empty()) {
        TvRecurrence& r = object.Recurrence;
        r.DailyInterval = rule.Num(0, "rcrdayrepetition");
        r.DayMask = rule.Num(0, "rcrdayofweeknumber");
        r.WeeklyInterval = rule.Num(0, "rcrweekrepetition");
        r.Position = rule.Num(0, "rcrweekofmonthnumber");
        r.MonthlyInterval = rule.Num(0, "rcrmonthrepetition");
        r.Month = rule.Num(0, "rcrmonthofyearnumber");
        r.YearlyInterval = rule.Num(0, "rcryearrepetition");
        // Only a day is stored. With a zone the end becomes 23:59:59 of that day on the series'
        // wall clock, so an occurrence at a late hour of the last day still falls within it;
        // without one it is a bare date. 0 or less means no end.
        const int32_t until = rule.Num(0, "rcrenddate");
        // The end day is a day of the series' own wall time.
        r.Until =
            until <= 0 ? 0
            : zone != nullptr
                ? ZoneWallToLocal(JulianToDateTime(until, 0) + EncodeTime(23, 59, 59, 0), zone)
                : JulianToDateTime(until, -1);
        r.Count = rule.Num(0, "rcrcount");
        r.RuleType = DeriveRuleType(r);
        CheckRuleText(object);
    } else {
        object.RuleText.clear();
    }
    const TRows exceptions(GWGetEventException(std::string(sessionID), rcrID));
    for (size_t i = 0; i < exceptions.Rows.size(); ++i) {
        const int32_t day = exceptions.Num(i, "expdate");
        const std::string over = exceptions.Get(i, "expevnid");
        // An exception without an event id is a deleted occurrence; one with an id names the event
        // that replaces it.
        if (over.empty()) {
            object.ExceptionDates.push_back(zone != nullptr ? SeriesDayAt(day, wallStart, zone)
                                                            : JulianToDateTime(day, startMinutes));
            continue;
        }
        // Added before it is filled and taken off again when its event is gone. Filling fails only
        // for a missing row, before a zone or further component is added, so removing the last
        // entry is enough.
        TvCalendarObject& child = calendar.AddObject(object.CalendarType);
        if (!FillEventObject(session, index, sessionID, over, {}, calendar, child, &object, day))
            calendar.Objects.pop_back();
        else if (zone != nullptr)
            // The occurrence it replaces starts at the series' wall time of
            // its day.
            child.RecurrenceID = SeriesDayAt(day, wallStart, zone);
    }
}

// Works in a fixed order: columns and times, kept properties with their zones, rule and
// exceptions, then attendees, reminders and attachments. With master set it does not reach
// FillRecurrence, so the two functions nest only one level deep.
bool FillEventObject(TGWSessionObject& session, int32_t index, std::string_view sessionID,
                     std::string_view eventID, std::string_view params, TvCalendar& calendar,
                     TvCalendarObject& object, const TvCalendarObject* master, int32_t exceptionDay,
                     const TRows* known, bool withRecurrence) {
    const std::string id(eventID);
    // A row the caller already has saves a second query; read then stays empty and row refers to
    // the caller's.
    const TRows read(known ? std::string() : GWGetEventInfo(std::string(sessionID), id));
    const TRows& row = known ? *known : read;
    if (row.Rows.empty()) return false;
    const std::string cls = ClassOf(row);
    const bool task = IsClass(cls, "EVENTCLASSTASK");
    const bool journal = IsClass(cls, "EVENTCLASSJOURNAL");
    object.CalendarType = task ? vctToDo : journal ? vctJournal : vctEvent;
    // An override is stored under the occurrence class, which does not tell whether its series is
    // an event or a task.
    if (master) object.CalendarType = master->CalendarType;
    object.UID = id;
    object.Created = StoredTimeToDateTime(StrToNum64(row.Get(0, "evn_created")));
    object.LastModified = StoredTimeToDateTime(StrToNum64(row.Get(0, "evn_modified")));
    object.Sequence = row.Num(0, "evnsequence");
    object.Classification = ShareTypeToClass(row.Get(0, "evnsharetype"));
    object.Summary = row.Get(0, "evntitle");
    object.Categories = row.Get(0, "evntype");
    const std::string location = row.Get(0, "evnlocation");
    if (journal) {
        // A location of "a|b" gives type "a" and companies "b". Without a bar the whole text is
        // the type and companies is set empty.
        const size_t bar = location.find('|');
        SetExtra(object, kOutlookType, location.substr(0, bar));
        SetExtra(object, kOutlookCompanies,
                 bar == std::string::npos ? std::string() : location.substr(bar + 1));
    } else {
        object.Location = location;
    }
    object.Description = row.Get(0, "evnnote");
    object.Contact = row.Get(0, "evncontact");
    object.Organizer = row.Get(0, "evnorganizer");
    object.Priority = row.Num(0, "evnpriority");
    object.PercentComplete = row.Num(0, "evncomplete");
    object.URLs.clear();
    TStringArray urls;
    SplitStringEx(row.Get(0, "evnurl"), ' ', urls, true);
    for (const std::string& url : urls) object.URLs.push_back(url);
    object.Status = StatusFromCode(row.Get(0, "evnstatus"));
    object.TimeFormat = TimeFormatFromCode(row.Get(0, "evntimeformat"));
    const int32_t color = row.Num(0, "evncolor");
    if (color != 0) SetExtra(object, kColor, std::to_string(color));
    const int32_t flags = row.Num(0, "evnflags");
    object.Transparency = (flags & 4) ? vtTRANSPARENT : vtOPAQUE;
    // Events get a busy status even when no bit is set, which writes "2"; tasks and journals get
    // one only with a bit to report.
    if ((flags & 28) != 0 || object.CalendarType == vctEvent)
        SetExtra(object, kBusyStatus, BusyStatusOf(flags));
    SetExportIdentity(object.UID, id, row.Get(0, "evnuid"), object.ExtraProperties);

    const int32_t startDay = row.Num(0, "evnstartdate"), startTime = row.Num(0, "evnstarttime");
    const int32_t endDay = row.Num(0, "evnenddate"), endTime = row.Num(0, "evnendtime");
    int32_t startMinutes = -1;
    // A task keeps its due time in the start columns and its start in the end columns.
    // EventColumns, FindEqualEvent and SetOccurrence follow the same swap, so they have to change
    // together.
    if (task) {
        object.DTStart = JulianToDateTime(endDay, endTime);
        object.Due = JulianToDateTime(startDay, startTime);
    } else {
        object.DTStart = JulianToDateTime(startDay, startTime);
        object.DTEnd = JulianToDateTime(endDay, endTime);
        startMinutes = startTime;
    }
    // The item's kept properties and zones come first: its rule and
    // exceptions are written in its own zone.
    const size_t firstZone = calendar.TimeZones.size();
    // A zone this adds lands at firstZone or later, which is how FillRecurrence finds this item's
    // zone among those of other items.
    LoadItemAttributes(id, object, cls);
    // The override is written as part of its series, so UID, time format and zone index come from
    // there. This follows the load above because a rule or extra dates among the kept properties
    // must not make the override recur by itself.
    if (master) {
        object.UID = master->UID;
        object.TimeFormat = master->TimeFormat;
        object.TimeZoneIndex = master->TimeZoneIndex;
        object.RuleText.clear();
        object.RecurrenceDates.clear();
        int32_t masterDay = 0, masterMinutes = -1;
        DateTimeToJulian(master->DTStart, masterDay, masterMinutes);
        // The series' server-local time of day serves when there is no zone; FillRecurrence
        // replaces this value when the series has one.
        object.RecurrenceID = JulianToDateTime(exceptionDay, masterMinutes);
    } else if (const std::string rcrID = row.Get(0, "evnrcr_id");
               withRecurrence && !rcrID.empty() && !IsClass(cls, "EVENTCLASSOCCURRENCE")) {
        // Not reached for an occurrence exported alone: its row has a recurrence id too, but the
        // rule belongs to the series. An expansion turns this off through withRecurrence.
        FillRecurrence(session, index, sessionID, id, rcrID, startMinutes, calendar, object,
                       firstZone);
    } else {
        object.RuleText.clear();
    }

    ReadEventAttendees(sessionID, id, object.Attendees);
    const TRows reminders(GWGetEventReminders(std::string(sessionID), id));
    for (size_t i = 0; i < reminders.Rows.size(); ++i) {
        TvAlarm alarm;
        // A stored time above 0 is an absolute alarm. Otherwise the three lead columns add up to a
        // number of days: 1 day, 2 hours and 30 minutes give 1 + 2/24 + 30/1440, about 1.104.
        const int64_t at = StrToNum64(reminders.Get(i, "rmntime"));
        if (at > 0)
            alarm.Trigger = StoredTimeToDateTime(at);
        else
            alarm.Trigger = reminders.Num(i, "rmndaysbefore") +
                            reminders.Num(i, "rmnhoursbefore") / 24.0 +
                            reminders.Num(i, "rmnminutesbefore") / 1440.0;
        alarm.Description = reminders.Get(i, "rmntitle");
        alarm.LastAck = StoredTimeToDateTime(StrToNum64(reminders.Get(i, "rmnlastack")));
        const std::string action = reminders.Get(i, "rmnactiontype");
        alarm.Action = IsClass(action, "REMINDERPOPUP")   ? aaDisplay
                       : IsClass(action, "REMINDERAUDIO") ? aaAudio
                                                          : aaEmail;
        alarm.Target = reminders.Get(i, "rmnactionvalue");
        object.Alarms.push_back(std::move(alarm));
    }
    LoadItemAttachments(session, index, id, HasConvertParam(params, kParamEmbedAtt), nullptr,
                        object.Attachments);
    return true;
}

// The event column list of Object (class Class), without identity.
std::string EventColumns(const TvCalendarObject& object, const std::string& cls) {
    std::string list;
    AddField(list, "EvnClass", cls);
    AddField(list, "EvnShareType", ClassToShareType(object.Classification));
    AddField(list, "EvnSequence", object.Sequence);
    AddField(list, "EvnTitle", object.Summary);
    AddField(list, "EvnNote", object.Description);
    AddField(list, "EvnType", object.Categories);
    // The reverse of the split on reading. The bar is written whenever the companies property is
    // present, even if empty.
    if (object.CalendarType == vctJournal) {
        std::string location = ExtraValue(object, kOutlookType);
        if (HasExtra(object, kOutlookCompanies))
            location += "|" + ExtraValue(object, kOutlookCompanies);
        AddField(list, "EvnLocation", location);
    } else {
        AddField(list, "EvnLocation", object.Location);
    }
    AddField(list, "EvnContact", object.Contact);
    AddField(list, "EvnOrganizer", object.Organizer);
    AddField(list, "EvnPriority", object.Priority);
    AddField(list, "EvnComplete", object.PercentComplete);
    std::string urls;
    for (const std::string& u : object.URLs) {
        if (!urls.empty()) urls += ' ';
        urls += u;
    }
    AddField(list, "EvnURL", urls);
    AddField(list, "EvnStatus", StatusToCode(object.Status));
    AddField(list, "EvnTimeFormat", TimeFormatToCode(object.TimeFormat));
    // Without the property the column is left out of the list altogether, unlike the columns
    // around it.
    if (HasExtra(object, kColor))
        AddField(list, "EvnColor", StrToNum(Trim(ExtraValue(object, kColor))));
    AddField(list, "EvnFlags", FlagsOfBusyStatus(object));
    int32_t startDay = 0, startTime = -1, endDay = 0, endTime = -1;
    if (object.CalendarType == vctToDo) {
        DateTimeToJulian(object.Due, startDay, startTime);
        DateTimeToJulian(object.DTStart, endDay, endTime);
    } else {
        DateTimeToJulian(object.DTStart, startDay, startTime);
        DateTimeToJulian(object.DTEnd, endDay, endTime);
    }
    AddField(list, "EvnStartDate", startDay);
    AddField(list, "EvnEndDate", endDay);
    AddField(list, "EvnStartTime", startTime);
    AddField(list, "EvnEndTime", endTime);
    return list;
}

std::string ClassOfObject(const TvCalendarObject& object) {
    // Tested before the type, because an override is stored as an occurrence whatever its
    // component type. An empty result, for the types not listed below, makes the save stop.
    if (object.RecurrenceID != 0) return GWConstant("EVENTCLASSOCCURRENCE");
    switch (object.CalendarType) {
        case vctEvent:
            return GWConstant("EVENTCLASSEVENT");
        case vctToDo:
            return GWConstant("EVENTCLASSTASK");
        case vctJournal:
            return GWConstant("EVENTCLASSJOURNAL");
        default:
            return {};
    }
}

int32_t JulianOf(TDateTime value) {
    int32_t day = 0, minutes = 0;
    DateTimeToJulian(value, day, minutes);
    return day;
}

// The rule, the deleted occurrences and the overriding components of the
// first component. False when a step failed.
bool SaveRecurrence(const std::string& sid, const std::string& id, bool update,
                    TvCalendar& calendar, const TvCalendarObject& object, std::string_view params) {
    const TvRecurrence& r = object.Recurrence;
    // Without a rule an update removes the one stored before, and a new event has nothing to do.
    // Exception dates and overriding components are not looked at in this case.
    if (r.RuleType == rtNone) {
        if (update) GWDeleteEventRecurrence(sid, id, false);
        return true;
    }
    // Days of the record are days of the series' own wall time.
    TvTimeZone zoneCopy;
    // The maximum keeps a negative index from turning into a huge unsigned one. Here the index is
    // the parsed component's own, not a count of zones as on export.
    const PvTimeZone zone =
        ObjectZone(object, static_cast<size_t>(std::max(0, object.TimeZoneIndex)), zoneCopy)
            ? &zoneCopy
            : nullptr;
    // Stored days count on the series' own calendar. With the server on UTC and a zone at -5,
    // 02:00 on the 11th is 21:00 on the 10th, so the 10th is stored.
    const auto wallDay = [zone](TDateTime local) { return JulianOf(LocalToZoneWall(local, zone)); };
    std::string list;
    if (r.Until != 0) {
        // The last day on which UNTIL allows an occurrence: the day before
        // when UNTIL comes before the start's time of day.
        int32_t last = wallDay(r.Until);
        if (r.Until > 0 && object.DTStart > 0) {
            const TDateTime until = LocalToZoneWall(r.Until, zone);
            const TDateTime start = LocalToZoneWall(object.DTStart, zone);
            // With a start at 09:00, an UNTIL of 08:00 on the 10th allows nothing that day, so the
            // 9th is stored; an UNTIL of 09:00 keeps the 10th. The half second added keeps a
            // rounding error in the fractions from making equal times look earlier.
            if (until - std::floor(until) + 0.5 / 86400.0 < start - std::floor(start)) --last;
        }
        AddField(list, "RcrEndDate", last);
    }
    AddField(list, "RcrDayRepetition", r.DailyInterval);
    AddField(list, "RcrDayOfWeekNumber", r.DayMask);
    AddField(list, "RcrWeekRepetition", r.WeeklyInterval);
    AddField(list, "RcrWeekOfMonthNumber", r.Position);
    AddField(list, "RcrMonthRepetition", r.MonthlyInterval);
    AddField(list, "RcrMonthOfYearNumber", r.Month);
    AddField(list, "RcrYearRepetition", r.YearlyInterval);
    AddField(list, "RcrCount", r.Count);
    // Comes before the exceptions because each of them is filed under the id it returns.
    const std::string rcrID = GWAddEventRecurrence(sid, id, list, {});
    if (rcrID.empty()) return false;
    // Written without ExpEvnID, which is how FillRecurrence knows a deleted occurrence.
    for (TDateTime ex : object.ExceptionDates) {
        std::string fields;
        AddField(fields, "ExpDate", wallDay(ex));
        if (GWSaveEventException(sid, rcrID, fields, {}).empty()) return false;
    }
    // Component 0 is the series itself. Of the rest, only those with a RECURRENCE-ID and the
    // series' UID belong to it; others are passed over.
    for (size_t i = 1; i < calendar.Objects.size(); ++i) {
        TvCalendarObject& other = *calendar.Objects[i];
        if (other.RecurrenceID == 0 || other.UID != object.UID) continue;
        // An override may give just what differs. These five fields fall back to the series'
        // values, since the occurrence is stored as an event of its own and would otherwise be
        // blank in them.
        if (other.Categories.empty()) other.Categories = object.Categories;
        if (other.Description.empty()) other.Description = object.Description;
        if (other.Location.empty()) other.Location = object.Location;
        if (other.Summary.empty()) other.Summary = object.Summary;
        if (other.Geo.empty()) other.Geo = object.Geo;
        // The override travels as a calendar of its own, with all the zones so that its own is
        // among them. Holding a single component, it has no further overrides when it is saved,
        // which ends the recursion.
        TvCalendar single;
        single.Format = calendar.Format;
        single.TimeZones = calendar.TimeZones;
        TvCalendarObject& copy = single.AddObject(other.CalendarType);
        copy.Parse(other.BuildText(true), false, false);
        const std::string text = single.BuildText(true);
        // Just the part before the first ';' is passed on, so options given for the series, such
        // as the verify lookup, do not reach its overrides. The recurrence id is the one option
        // added.
        std::string childParams(params.substr(0, params.find(';')));
        childParams += ";";
        childParams += kParamRcrID;
        childParams += rcrID;
        const std::string childID = SaveVersitEvent(sid, {}, text, childParams);
        if (childID.empty()) return false;
        std::string fields;
        // The day being replaced, not the new one: an occurrence of 2025-02-17 moved to the 18th
        // is filed under the 17th, the day the series has to leave out.
        AddField(fields, "ExpDate", wallDay(other.RecurrenceID));
        AddField(fields, "ExpEvnID", childID);
        if (GWSaveEventException(sid, rcrID, fields, {}).empty()) return false;
    }
    return true;
}

bool SaveAttendees(const std::string& sid, const std::string& id, bool update,
                   const TvCalendarObject& object) {
    // An update writes the whole list anew, so attendees no longer in the text disappear.
    if (update) GWDeleteEventContacts(sid, id, {});
    for (const TvAttendee& a : object.Attendees) {
        std::string list;
        AddField(list, "CntEmail", a.Email);
        AddField(list, "CntContactName", a.Name);
        AddField(list, "CntStatus", StatusToCode(a.Status));
        AddField(list, "CntRSVP", a.RSVP ? "1" : "0");
        AddField(list, "CntRole", CodeOfRole(a.Role));
        if (GWSaveEventContact(sid, id, list, {}).empty()) return false;
    }
    return true;
}

bool SaveReminders(const std::string& sid, const std::string& id, bool update,
                   const TvCalendarObject& object) {
    if (update) GWDeleteEventReminders(sid, id, {});
    for (const TvAlarm& alarm : object.Alarms) {
        // An alarm at the start itself is a reminder with lead 0.
        const bool relative = IsRelativeDays(alarm.Trigger);
        std::string list;
        AddField(list, "RmnActionType",
                 alarm.Action == aaDisplay ? GWConstant("REMINDERPOPUP")
                 : alarm.Action == aaAudio ? GWConstant("REMINDERAUDIO")
                                           : GWConstant("REMINDEREMAIL"));
        AddField(list, "RmnActionValue", alarm.Target);
        AddField(list, "RmnTitle", alarm.Description);
        // The full lead goes into minutes and the other two lead columns get 0, since reading adds
        // all three. 1 day, 2 hours and 30 minutes come back as 1590; the rounding is needed
        // because such fractions of a day are not exact in a double.
        AddField(list, "RmnMinutesBefore",
                 relative ? static_cast<int64_t>(std::nearbyint(alarm.Trigger * 1440.0)) : 0);
        AddField(list, "RmnDaysBefore", 0);
        AddField(list, "RmnHoursBefore", 0);
        AddField(list, "RmnLastAck", DateTimeToStoredTime(alarm.LastAck));
        // 0 marks a relative reminder for the test in FillEventObject; an absolute one has its
        // lead columns at 0 instead.
        AddField(list, "RmnTime", relative ? 0 : DateTimeToStoredTime(alarm.Trigger));
        if (GWAddEventReminder(sid, id, list, {}).empty()) return false;
    }
    return true;
}

// The ";VERIFY" lookup: the id of a stored event equal to Object.
std::string FindEqualEvent(const std::string& sid, const TvCalendarObject& object,
                           const std::string& cls) {
    // A title is required, as class and times alone could match an unrelated event.
    if (object.Summary.empty()) return {};
    int32_t d1 = 0, t1 = -1, d2 = 0, t2 = -1;
    DateTimeToJulian(object.DTStart, d1, t1);
    const bool task = object.CalendarType == vctToDo;
    DateTimeToJulian(task ? object.Due : object.DTEnd, d2, t2);
    std::string condition =
        VerifyColumnTest("EvnClass", cls) + " And " + VerifyColumnTest("EvnTitle", object.Summary);
    const auto add = [&](const char* column, int32_t value) {
        condition += " And " + VerifyColumnTest(column, std::to_string(value));
    };
    // Class, title, both dates and both times have to agree. For a task, d1 and t1 hold its start
    // and so are compared with the end columns.
    add(task ? "EvnEndDate" : "EvnStartDate", d1);
    add(task ? "EvnEndTime" : "EvnStartTime", t1);
    add(task ? "EvnStartDate" : "EvnEndDate", d2);
    add(task ? "EvnStartTime" : "EvnEndTime", t2);
    const TRows found(GWGetEventList(sid, condition, {}, {}));
    return found.Rows.empty() ? std::string() : found.Get(0, "evn_id");
}

// The content of the file item: its first attachment; '' without one.
std::string ReadFileItemContent(TGWSessionObject& session, int32_t index, std::string_view itemID) {
    if (!IsValidEntryIndex(session, index)) return {};
    const std::string group = session.GroupSessions[static_cast<size_t>(index)].GroupID;
    TAttachments attachments;
    if (!GWReadAttachmentIndex(session, index, group, itemID, attachments)) return {};
    return ReadGWAttachmentFile(session, index, group, itemID, attachments.front().AttName);
}

// Replaces every attachment of the file item by Note's content, named
// after the file. False when the content was not stored.
bool SaveFileItemContent(TGWSessionObject& session, int32_t index, std::string_view itemID,
                         const TvNote& note) {
    if (!IsValidEntryIndex(session, index)) return false;
    const std::string group = session.GroupSessions[static_cast<size_t>(index)].GroupID;
    // Clearing first leaves the new content as the one attachment, and ReadFileItemContent reads
    // just the first.
    GWDeleteAttachments(session, index, group, itemID, {}, {});
    std::string fields;
    AddField(fields, "AttName", note.Summary);
    AddField(fields, "AttDesc", note.Summary);
    AddField(fields, "AttType", GWConstant("ATTACHMENTFILE"));
    AddField(fields, "AttSize", std::to_string(note.Body.size()));
    AddField(fields, "AttTime", std::to_string(DateTimeToStoredTime(note.Created)));
    return !GWAddAttachment(session, index, group, itemID, note.Body, fields).empty();
}

// A note or file row as a vNote in Format: a file as the file XML with
// its content (the vNote XML form without content for "xml"), a note in
// its sync XML forms, as its text alone for "text/plain", else as vNote.
std::string NoteToVersit(TGWSessionObject& session, int32_t index, std::string_view id,
                         const TRows& row, std::string_view params, VersitConvertType format,
                         bool file) {
    if (format == vctLDIF) return {};
    TvNote note;
    note.UID = std::string(id);
    note.Created = StoredTimeToDateTime(StrToNum64(row.Get(0, "evn_created")));
    note.LastModified = StoredTimeToDateTime(StrToNum64(row.Get(0, "evn_modified")));
    note.Classification = ShareTypeToClass(row.Get(0, "evnsharetype"));
    note.Summary = row.Get(0, "evntitle");
    note.Categories = row.Get(0, "evntype");
    note.Description = row.Get(0, "evnnote");
    SetExportIdentity(note.UID, id, row.Get(0, "evnuid"), note.ExtraProperties);
    // No column read here holds the text of a note; SaveNoteItem stores it as an item attribute,
    // and it comes back with this load.
    LoadItemAttributes(id, note, row.Get(0, "evnclass"));
    ApplyExportParams(params, note);
    if (file) {
        // SaveNoteItem writes a file's name to the location as well, so it can stand in for a
        // missing title.
        if (note.Summary.empty()) note.Summary = row.Get(0, "evnlocation");
        note.URL = row.Get(0, "evnurl");
        if (format == vctXML) {
            note.Body.clear();
            return ConvertVersit(note.BuildText(true), "xml");
        }
        note.Body = ReadFileItemContent(session, index, id);
        return FileItemToXML(note);
    }
    if (format == vctSIF || format == vctEAS) return VNoteToXML(note, format == vctEAS);
    if (format == vctTextPlain) return note.Body;
    std::string text = note.BuildText(true);
    if (format == vctXML) text = ConvertVersit(text, "xml");
    return text;
}

void AddNumberField(std::string& list, std::string_view name, int64_t value) {
    AddField(list, name, std::to_string(value));
}

// The first line of Text, trimmed, cut to Limit characters (UTF-8
// sequences kept whole).
std::string FirstLineTitle(std::string_view text, size_t limit) {
    const std::string line = Trim(text.substr(0, text.find_first_of("\r\n")));
    size_t chars = 0, at = 0;
    // Each turn takes one byte and then the continuation bytes after it, recognised by their top
    // bits 10. A letter stored as the two bytes C3 A9 thus counts as one character and is not cut
    // in half.
    while (at < line.size() && chars < limit) {
        ++at;
        while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
        ++chars;
    }
    return line.substr(0, at);
}

// Stores a note (or, with File, a file item) read into Note as event
// EventID (new when empty); the saved id, or with ";VERIFY" the id of an
// equal stored item; '' when nothing was saved.
std::string SaveNoteItem(TGWSessionObject& session, int32_t index, const std::string& sid,
                         std::string_view eventID, TvNote& note, bool file,
                         std::string_view params) {
    const std::string cls = GWConstant(file ? "EVENTCLASSFILE" : "EVENTCLASSNOTE");
    // The title falls back to the first line of the text, and stays empty when that line is blank.
    if (note.Summary.empty()) note.Summary = FirstLineTitle(note.Body, 64);
    const std::string digest = file ? GetMD5Digest(note.Body, true) : std::string();
    if (HasVerifyParam(params)) {
        // A file with a URL is matched by the digest of its content, one without by its name, and
        // a note by its text. A file with neither, or a blank note, skips the lookup and goes on
        // to be saved.
        std::string condition;
        if (file && !note.URL.empty())
            condition = VerifyColumnTest("EvnClass", cls) + " And " +
                        VerifyColumnTest("EvnContact", digest);
        else if (file && !note.Summary.empty())
            condition = VerifyColumnTest("EvnClass", cls) + " And " +
                        VerifyColumnTest("EvnTitle", note.Summary);
        std::string found;
        if (!condition.empty()) {
            const TRows rows(GWGetEventList(sid, condition, {}, {}));
            if (!rows.Rows.empty()) found = rows.Get(0, "evn_id");
        } else if (!file && !Trim(note.Body).empty()) {
            found = FindNoteByText(note.Body, sid);
        }
        if (!found.empty()) return found;
    }
    // Whether this is an update rests on the id the caller gave, and is settled before
    // ApplyItemIdentity works with id.
    std::string id = Trim(eventID);
    const bool update = !id.empty();
    std::string list;
    ApplyItemIdentity(true, "EVN", "Evn", sid, note.UID, params, id, list);
    AddField(list, "EvnClass", cls);
    AddField(list, "EvnShareType", ClassToShareType(note.Classification));
    AddField(list, "EvnTitle", note.Summary);
    AddField(list, "EvnNote", note.Description);
    AddField(list, "EvnType", note.Categories);
    if (file) {
        // File rows use event columns for other ends: the name goes to EvnLocation and EvnRID, the
        // size in bytes to EvnComplete and the digest to EvnContact, where the lookup above
        // expects it.
        AddField(list, "EvnLocation", note.Summary);
        AddField(list, "EvnRID", note.Summary);
        AddNumberField(list, "EvnComplete", static_cast<int64_t>(note.Body.size()));
        AddField(list, "EvnURL", note.URL);
        AddField(list, "EvnContact", digest);
    }
    int32_t day = 0, minutes = -1;
    DateTimeToJulian(note.LastModified != 0 ? note.LastModified : Now(), day, minutes);
    AddNumberField(list, "EvnStartDate", day);
    AddNumberField(list, "EvnStartTime", minutes);
    list += GetConvertParam(params, kParamParams);
    // The notification parameter is held back here and passed in the second save below, once
    // content and attributes are stored.
    const std::string saved = GWSaveEvent(sid, list, id, {}, {}, {});
    if (saved.empty()) return {};
    SaveItemAttributes(session, update ? saved : std::string(), saved, note);
    bool ok = true;
    if (file)
        ok = SaveFileItemContent(session, index, saved, note);
    else if (!note.Body.empty())
        ok = !GWSaveItemAttribute(sid, saved, note.Body, "AtrType=note&").empty();
    // When storing the content failed, the second save is not run. A new item is deleted again;
    // for an updated one the empty result keeps SaveVersitEvent from committing.
    if (!ok || GWSaveEvent(sid, {}, saved, {}, GetConvertParam(params, kParamNotif), {}).empty()) {
        if (!update) GWDeleteEvent(sid, saved, false, {});
        session.LastError = 4;
        return {};
    }
    return saved;
}

}  // namespace

// Appends to attendees without clearing it. An unknown role code leaves Role empty.
void ReadEventAttendees(std::string_view sessionID, std::string_view eventID,
                        TvAttendees& attendees) {
    const TRows rows(GWGetEventContacts(std::string(sessionID), std::string(eventID)));
    for (size_t i = 0; i < rows.Rows.size(); ++i) {
        TvAttendee a;
        a.Email = rows.Get(i, "cntemail");
        a.Name = rows.Get(i, "cntcontactname");
        a.AttendeeID = rows.Get(i, "cnt_id");
        a.Role = RoleOfCode(rows.Get(i, "cntrole"));
        a.Status = StatusFromCode(rows.Get(i, "cntstatus"));
        a.RSVP = rows.Num(i, "cntrsvp") != 0;
        attendees.push_back(std::move(a));
    }
}

// Gives an empty text when the session or the row is missing or the format has no form for the
// item. The row read here is handed on, so FillEventObject does not query it again.
std::string EventToVersit(std::string_view sessionID, std::string_view eventID,
                          std::string_view params) {
    TGWSessionRef session;
    int32_t index = -1;
    if (!FindGroupSession(sessionID, session, index)) return {};
    int32_t version = 0;
    const VersitConvertType format = GetConvertFormat(params, version);
    // Notes and files take the vNote forms.
    const TRows row(GWGetEventInfo(std::string(sessionID), std::string(eventID)));
    if (row.Rows.empty()) return {};
    const std::string cls = ClassOf(row);
    if (IsClass(cls, "EVENTCLASSFILE") || IsClass(cls, "EVENTCLASSNOTE"))
        return NoteToVersit(*session, index, eventID, row, params, format,
                            IsClass(cls, "EVENTCLASSFILE"));
    TvCalendar calendar;
    TvCalendarObject& object = calendar.AddObject(vctEvent);
    if (format == vctLDIF) return {};
    if (!FillEventObject(*session, index, sessionID, eventID, params, calendar, object, nullptr, 0,
                         &row))
        return {};
    // The sync forms are built straight from the filled objects, before the export parameters are
    // applied.
    if (format == vctSIF || format == vctEAS) return VCalendarToXML(calendar, format == vctEAS, 0);
    ApplyExportParams(params, calendar);
    for (auto& o : calendar.Objects) ApplyExportParams(params, *o);
    std::string text = calendar.BuildText(true);
    if (format == vctXML) text = ConvertVersit(text, "xml");
    return text;
}

// Puts one occurrence's id and times over whatever the component had, which lets the listing reuse
// one converted text for a whole series. Start and End follow the row's columns, so a task takes
// Start as its due time.
void SetOccurrence(TvCalendarObject& object, const TVersitExpand& occurrence) {
    object.UID = occurrence.ItemID;
    object.RecurrenceID = occurrence.RecurrenceDateTime;
    if (object.CalendarType == vctToDo) {
        object.Due = occurrence.Start;
        object.DTStart = occurrence.End;
    } else {
        object.DTStart = occurrence.Start;
        object.DTEnd = occurrence.End;
    }
}

// Appends the event to a calendar that may already hold others, and on failure leaves its
// components and zones as they were. A given expand asks for one bare occurrence: no rule, no
// exceptions, its own times.
bool EventToVersit(std::string_view sessionID, std::string_view eventID, std::string_view params,
                   TvCalendar& container, const TVersitExpand* expand) {
    TGWSessionRef session;
    int32_t index = -1;
    if (!FindGroupSession(sessionID, session, index)) return false;
    const TRows row(GWGetEventInfo(std::string(sessionID), std::string(eventID)));
    if (row.Rows.empty()) return false;
    const std::string cls = ClassOf(row);
    if (IsClass(cls, "EVENTCLASSFILE") || IsClass(cls, "EVENTCLASSNOTE")) return false;
    const size_t first = container.Objects.size();
    // Serves twice: to undo the zones on failure and as the shift for the new components' zone
    // indexes. With two zones already present, index 0 becomes 2.
    const size_t zones = container.TimeZones.size();
    TvCalendarObject& object = container.AddObject(vctEvent);
    if (!FillEventObject(*session, index, sessionID, eventID, params, container, object, nullptr, 0,
                         &row, expand == nullptr)) {
        container.Objects.resize(first);
        container.TimeZones.resize(zones);
        return false;
    }
    // Comes before the export parameters, which then work on the final UID and times.
    if (expand) SetOccurrence(object, *expand);
    // The zones the event brought come after those of the container: its
    // components point at their own.
    if (container.TimeZones.size() > zones)
        for (size_t i = first; i < container.Objects.size(); ++i)
            container.Objects[i]->TimeZoneIndex += static_cast<int32_t>(zones);
    for (size_t i = first; i < container.Objects.size(); ++i)
        ApplyExportParams(params, *container.Objects[i]);
    return true;
}

namespace {

// Brings each accepted format to one versit text or a note object, then writes the item. The early
// returns for input that cannot be read come before the item's row is written and do not set
// LastError; a failure in a later part sets it to 4.
std::string SaveVersitEventParts(std::string_view sessionID, std::string_view eventID,
                                 std::string_view data, std::string_view params) {
    TGWSessionRef session;
    int32_t index = -1;
    if (!FindGroupSession(sessionID, session, index)) return {};
    const std::string sid(sessionID);
    try {
        std::string text(data);
        int32_t version = 0;
        const VersitConvertType format = GetConvertFormat(params, version, &text);
        std::unique_ptr<TvNote> note;
        bool file = false;
        if (format == vctSIF || format == vctEAS) {
            if (format == vctEAS) CompleteSyncItem(sid, eventID, params, true, text);
            std::string root;
            GetXMLRootName(text, root);
            // Every ActiveSync item has the same root: a note is known by the
            // class of the item it replaces, or by what it holds.
            bool syncNote = false;
            if (format == vctEAS) {
                // The id may carry more text after a ';', which the row lookup must not see.
                const std::string id = Trim(eventID.substr(0, eventID.find(';')));
                std::string stored;
                if (!id.empty())
                    if (const TRows row(GWGetEventInfo(sid, id)); !row.Rows.empty())
                        stored = row.Get(0, "evnclass");
                // The stored class wins over the content, so an existing item keeps its kind; only
                // without one does the document itself decide.
                syncNote =
                    stored.empty() ? IsSyncNoteDocument(text) : IsClass(stored, "EVENTCLASSNOTE");
            }
            if (SameText(root, "File")) {
                note = XMLToFileItem(text);
                file = true;
            } else if (SameText(root, "note") || syncNote) {
                text = XMLToVNote(text, format == vctEAS);
            } else {
                text = XMLToVCalendar(text, format == vctEAS);
            }
        } else if (format == vctXML) {
            text = ConvertVersit(text, "");
        } else if (format == vctTextPlain) {
            text = TextToVNote(text);
        } else if (format != vctVersit) {
            return {};
        }
        // A vNote text is picked up here whether it came in as such or was converted above. A file
        // item read from XML is already a note object and passes by.
        if (!note && StartsText(TrimView(text), "BEGIN:VNOTE")) {
            note = std::make_unique<TvNote>();
            if (!note->Parse(text, false, false) || note->HasUnwritableNames()) return {};
        }
        if (note) return SaveNoteItem(*session, index, sid, eventID, *note, file, params);
        TvCalendar calendar;
        if (!calendar.Parse(text, false, false) || calendar.Objects.empty()) return {};
        // A name that cannot be written back as it came is refused here
        // rather than dropped when the item is read again.
        for (const auto& component : calendar.Objects)
            if (component->HasUnwritableNames()) return {};
        // The first component is the item. Others are saved only as its overrides, by
        // SaveRecurrence.
        TvCalendarObject& object = *calendar.Objects.front();
        const std::string cls = ClassOfObject(object);
        if (cls.empty()) return {};
        if (HasVerifyParam(params)) {
            const std::string found = FindEqualEvent(sid, object, cls);
            if (!found.empty()) return found;
        }
        std::string id = Trim(eventID);
        const bool update = !id.empty();
        std::string list;
        ApplyItemIdentity(true, "EVN", "Evn", sid, object.UID, params, id, list);
        list += EventColumns(object, cls);
        list += GetConvertParam(params, kParamParams);
        // SaveRecurrence gives this for an override, to tie the new row to its series.
        const std::string rcrID = GetConvertParam(params, kParamRcrID);
        const std::string saved = GWSaveEvent(sid, list, id, rcrID, {}, {});
        if (saved.empty()) return {};
        // The row has to exist first, as all three file their records under its id. The chain
        // stops at the first failure.
        const bool ok = SaveRecurrence(sid, saved, update, calendar, object, params) &&
                        SaveAttendees(sid, saved, update, object) &&
                        SaveReminders(sid, saved, update, object);
        if (ok) {
            SaveItemAttributes(*session, update ? saved : std::string(), saved, object);
            SaveItemAttachments(*session, index, saved, nullptr, object.Attachments);
        }
        if (!ok ||
            GWSaveEvent(sid, {}, saved, {}, GetConvertParam(params, kParamNotif), {}).empty()) {
            // A new event goes again with everything saved of it so far.
            if (!update) GWDeleteEvent(sid, saved, false, {});
            session->LastError = 4;
            return {};
        }
        return saved;
    } catch (const std::exception&) {
        // An exception from parsing or storing ends like a failed part; the empty id keeps the
        // caller from committing.
        session->LastError = 4;
        return {};
    }
}

}  // namespace

std::string SaveVersitEvent(std::string_view sessionID, std::string_view eventID,
                            std::string_view data, std::string_view params) {
    // The item with all its parts is one database transaction: saved whole
    // or not at all (a failure, or the end of the process, before the
    // commit leaves nothing of it).
    TGWThreadTransaction whole;
    // Without an active transaction nothing is attempted and the call ends in the error below.
    if (whole.Active()) {
        const std::string saved = SaveVersitEventParts(sessionID, eventID, data, params);
        // An empty id goes back without a commit, so the parts written so far are dropped. A
        // failed commit falls through to the error, because the id would name an item that was not
        // stored.
        if (saved.empty() || whole.Commit()) return saved;
    }
    TGWSessionRef session;
    int32_t index = -1;
    if (FindGroupSession(sessionID, session, index)) session->LastError = 4;
    return {};
}

}  // namespace corvane
