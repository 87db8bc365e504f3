/*
 * Converts calendar objects to and from XML items in two forms, ActiveSync (eas true) and SIF (eas
 * false), and zones to and from the binary record ActiveSync carries as base64. ItemWriter writes
 * the calendar's first component, and a nested writer adds the changed instances of its series;
 * ItemReader does the reverse with a nested reader. Both settle the item's kind and zone before
 * the steps that depend on them. Dates count days: 0 means none and a negative sign marks an
 * all-day value. The two document converters log a standard exception and return an empty text.
 */
#include "groupware/convert/CalendarXML.h"

#include <cmath>
#include <ctime>
#include <exception>
#include <memory>
#include <vector>

#include "core/LogUnit.h"
#include "groupware/convert/VersitXML.h"
#include "platform/codec/Base64.h"
#include "platform/mime/RFC822Date.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// A TDateTime counts days, so minutes divided by this can be added to a date: 15 minutes are 15 /
// 1440, about 0.0104.
constexpr double kMinutesPerDay = 1440.0;
constexpr int32_t kMaxOffsetMinutes = kMaxUTCOffsetSeconds / 60;
// A name takes 32 units of two bytes, so 64 bytes of the record; the offsets in
// TimeZoneRecordBytes count on that.
constexpr size_t kZoneNameUnits = 32;

void Add(TXMLObject& parent, std::string_view name, std::string_view value) {
    parent.AddChild(name, value, xetXML);
}

void AddIfValue(TXMLObject& parent, std::string_view name, std::string_view value) {
    parent.AddChildIfValue(name, value, xetXML);
}

std::string Text(const TXMLObject& node, std::string_view name) {
    return node.GetChildValue(name, xetXML);
}

// Rounds instead of truncating, because a day fraction is rarely exact in binary: an hour that
// came out a hair below 60 would otherwise lose a minute. The sign is kept.
int32_t Minutes(TDateTime days) {
    return static_cast<int32_t>(std::lround(days * kMinutesPerDay));
}

// ---------------------------------------------------------------------------
// The record's bytes

void PutU16(std::string& out, size_t at, uint16_t v) {
    // Low byte first, whatever the host's order: 1970 is 0x07B2 and is stored as B2 07. The string
    // must already reach past at + 1, since indexing does not make it grow.
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}

void PutI32(std::string& out, size_t at, int32_t v) {
    // Shifting the unsigned value gives a negative number its two's complement bytes: a bias of
    // -60 is stored as C4 FF FF FF.
    const auto u = static_cast<uint32_t>(v);
    for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

uint16_t GetU16(std::string_view in, size_t at) {
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended into the
    // high byte.
    return static_cast<uint16_t>(static_cast<unsigned char>(in[at]) |
                                 (static_cast<unsigned char>(in[at + 1]) << 8));
}

int32_t GetI32(std::string_view in, size_t at) {
    uint32_t u = 0;
    for (size_t i = 0; i < 4; ++i) u |= uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
    return static_cast<int32_t>(u);
}

void PutSystemTime(std::string& out, size_t at, const SYSTEMTIME& t) {
    // The day of the week comes before the day, as in the record. GetSystemTime has to list the
    // fields in the same order; the eight of them take 16 bytes.
    const uint16_t fields[] = {t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                               t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
    for (size_t i = 0; i < 8; ++i) PutU16(out, at + 2 * i, fields[i]);
}

SYSTEMTIME GetSystemTime(std::string_view in, size_t at) {
    SYSTEMTIME t{};
    uint16_t* fields[] = {&t.wYear, &t.wMonth,  &t.wDayOfWeek, &t.wDay,
                          &t.wHour, &t.wMinute, &t.wSecond,    &t.wMilliseconds};
    for (size_t i = 0; i < 8; ++i) *fields[i] = GetU16(in, at + 2 * i);
    return t;
}

void PutName(std::string& out, size_t at, const char16_t (&name)[32]) {
    for (size_t i = 0; i < kZoneNameUnits; ++i) PutU16(out, at + 2 * i, name[i]);
}

void GetName(std::string_view in, size_t at, char16_t (&name)[32]) {
    for (size_t i = 0; i < kZoneNameUnits; ++i) name[i] = GetU16(in, at + 2 * i);
}

// A zone name as at most 32 UTF-16 units, zero-padded.
void SetZoneName(char16_t (&target)[32], std::string_view name) {
    // A longer name is cut after 32 units, and a name that fills the field has no closing zero.
    // That is why ZoneName stops at 32 as well as at a zero.
    const std::u16string units = Utf8ToWide(name);
    for (size_t i = 0; i < kZoneNameUnits; ++i) target[i] = i < units.size() ? units[i] : u'\0';
}

std::string ZoneName(const char16_t (&name)[32]) {
    size_t n = 0;
    while (n < kZoneNameUnits && name[n] != 0) ++n;
    return WideToUtf8(std::u16string_view(name, n));
}

// ---------------------------------------------------------------------------
// Zone parts and records

// The transition of a versit zone part: a yearly rule, or its fixed date.
SYSTEMTIME TransitionOf(const TvTimeZoneData& part) {
    SYSTEMTIME t{};
    // Works on the magnitude, because a negative sign marks an all-day value and not an earlier
    // moment.
    const TDateTime start = std::fabs(part.StartDate);
    uint16_t hour = 0, minute = 0, second = 0, msec = 0;
    DecodeTime(start, hour, minute, second, msec);
    if (part.Rule.RuleType == rtNone) {
        uint16_t year = 0, month = 0, day = 0;
        DecodeDate(start, year, month, day);
        t.wYear = year;
        t.wMonth = month;
        t.wDay = day;
    } else {
        // wYear stays 0, by which ReadTransition tells a yearly rule from a fixed date, and wDay
        // holds a position in the month instead of a day. A Sunday rule for March with position 5
        // gives month 3, day of week 0 and day 5.
        t.wMonth = static_cast<uint16_t>(part.Rule.Month);
        t.wDayOfWeek = static_cast<uint16_t>(DayMaskToIndex(part.Rule.DayMask));
        t.wDay = static_cast<uint16_t>(part.Rule.Position);
    }
    t.wHour = hour;
    t.wMinute = minute;
    return t;
}

// Start and rule of a zone part from a transition; false when the
// transition cannot be one.
bool ReadTransition(const SYSTEMTIME& t, TvTimeZoneData& part) {
    // Cleared first, so that a fixed date, which returns early, keeps rtNone and no remains of an
    // older rule.
    part.Rule = TvRecurrence{};
    TDateTime time = 0;
    if (!TryEncodeTime(t.wHour, t.wMinute, t.wSecond, 0, time)) return false;
    if (t.wYear != 0) {
        TDateTime date = 0;
        if (!TryEncodeDate(t.wYear, t.wMonth, t.wDay, date)) return false;
        part.StartDate = date + time;
        return true;
    }
    // Month 0 is let through: a zone without daylight time has a cleared transition, and it gets a
    // start in January 1970 but no rule.
    if (t.wMonth > 12) return false;
    const uint16_t month = t.wMonth == 0 ? 1 : t.wMonth;
    // The rule starts at its occurrence in 1970. Month 3, day of week 0 and day 5, the last Sunday
    // of March, mean 29 March 1970.
    const uint16_t day = GetNthWeekdayOfMonth(1970, month, t.wDayOfWeek, t.wDay);
    part.StartDate = EncodeDate(1970, month, day) + time;
    if (t.wMonth != 0) {
        part.Rule.RuleType = rtYearDaily;
        part.Rule.YearlyInterval = 1;
        part.Rule.Month = t.wMonth;
        // Sunday, 0, becomes 1 and Saturday, 6, becomes 64. A larger day gives an empty mask,
        // because a shift by 32 or more would be undefined.
        part.Rule.DayMask = t.wDayOfWeek <= 6 ? 1 << t.wDayOfWeek : 0;
        part.Rule.Position = t.wDay;
    }
    return true;
}

bool ValidBias(int64_t minutes) {
    return minutes >= -kMaxOffsetMinutes && minutes <= kMaxOffsetMinutes;
}

// ---------------------------------------------------------------------------
// Writing

// The MeetingStatus numbers of the statuses that have one.
struct MeetingStatusNumber {
    TVersitStatus status;
    int32_t number;
};
// Searched in both directions. WriteTimes writes no MeetingStatus for a status that is not listed,
// and ReadTimes leaves the status as it was for a number that is not listed.
constexpr MeetingStatusNumber kMeetingStatusNumbers[] = {
    {vsNone, 0}, {vsTENTATIVE, 1}, {vsCONFIRMED, 3}, {vsCANCELLED, 5}};

struct RootForm {
    std::string name;
    std::string prefix;
};

// The root element and the prefix of the item's elements; an empty name
// when the component has no document in that form.
RootForm RootOf(TVersitCalendarType type, bool eas, int32_t flags) {
    // Tested first, so the meeting flag overrides the component's type. The ActiveSync branches
    // all return a name; an empty one comes from the SIF switch alone.
    if (eas && (flags & kConvertMeetingRequest)) return {"Email:MeetingRequest", "Email:"};
    if (eas) {
        if (type == vctEvent) return {"ApplicationData", "Cal:"};
        if (type == vctToDo) return {"ApplicationData", "Tasks:"};
        return {"ApplicationData", ""};
    }
    switch (type) {
        case vctEvent:
            return {"appointment", ""};
        case vctToDo:
            return {"task", ""};
        case vctJournal:
            return {"journal", ""};
        default:
            return {};
    }
}

std::string JoinURLs(const std::vector<std::string>& urls) {
    std::string out;
    for (const std::string& url : urls) {
        // The space is also where ItemReader::Read splits the Url text again.
        if (!out.empty()) out += ' ';
        out += url;
    }
    return out;
}

// How one component is written: alone (an instance inside its master's
// document, as if in a calendar of its own without zones) or as the
// calendar's first component.
struct ItemWriter {
    ItemWriter(TvCalendar& cal, TvCalendarObject& object, bool asEAS, int32_t convertFlags,
               bool isAlone, TvTimeFormat format)
        : calendar(cal),
          o(object),
          eas(asEAS),
          flags(convertFlags),
          alone(isAlone),
          timeFormat(format) {}

    // Not const, because writing can change the caller's calendar: the local zone may be added to
    // an empty zone list, an alarm trigger may be set to 0, and missing fields of the recurrence
    // rule are filled in.
    TvCalendar& calendar;
    TvCalendarObject& o;
    bool eas;
    int32_t flags;
    bool alone;
    // A nested writer gets the master's format here and not the instance's own.
    TvTimeFormat timeFormat;

    bool Meeting() const { return eas && (flags & kConvertMeetingRequest) != 0; }

    bool Write(TXMLObject& root);

  private:
    // Points into calendar.TimeZones, so that list must not grow after WriteHeader has set it. It
    // stays null unless the item is an ActiveSync event, not an instance, with a valid zone index.
    PvTimeZone zone_ = nullptr;
    std::string p_;
    bool isTask_ = false;

    void WriteHeader(TXMLObject& root);
    void WriteTimes(TXMLObject& root);
    void WriteReminder(TXMLObject& root);
    // False when the component has no recurrence (the document ends).
    bool WriteRecurrence(TXMLObject& root, std::string& instanceType);
    void WriteExceptions(TXMLObject& root);
    std::string ExceptionTime(TDateTime value) const;
};

// Fills the root in a fixed order: WriteHeader comes first because it sets zone_, which the date
// texts of the later steps use. False means that the component has no document in this form, and
// root is then left untouched.
bool ItemWriter::Write(TXMLObject& root) {
    const RootForm form = RootOf(o.CalendarType, eas, flags);
    if (form.name.empty()) return false;
    root.SetName(form.name);
    p_ = form.prefix;
    isTask_ = o.CalendarType == vctToDo;
    WriteHeader(root);
    WriteTimes(root);
    if (!Meeting() && !o.Attendees.empty()) {
        TXMLObject* list = root.AddChild(p_ + "Attendees");
        for (const TvAttendee& attendee : o.Attendees) {
            TXMLObject* entry = list->AddChild("Attendee");
            Add(*entry, "Email", attendee.Email);
            Add(*entry, "Name", attendee.Name);
        }
    }
    WriteReminder(root);
    std::string instanceType = "0";
    if (!WriteRecurrence(root, instanceType)) return true;
    if (Meeting()) {
        if (o.RecurrenceID != 0) {
            Add(root, p_ + "RecurrenceId",
                FormatItemDate(true, timeFormat, zone_, o.RecurrenceID, true, true));
            instanceType = "2";
        }
        Add(root, p_ + "InstanceType", instanceType);
        Add(root, p_ + "ResponseRequested", "1");
        return true;
    }
    WriteExceptions(root);
    return true;
}

void ItemWriter::WriteHeader(TXMLObject& root) {
    const bool event = o.CalendarType == vctEvent;
    if (!eas) Add(root, "Sequence", std::to_string(o.Sequence));
    if (eas && event && !alone) {
        TvTimeZones& zones = calendar.TimeZones;
        // A calendar without zones gets the server's zone, unless an exception is being written.
        // This happens before the index is checked, so that index 0 finds the new entry, and
        // before zone_ is taken, since adding an entry can move the others.
        if (zones.empty() && (flags & kConvertException) == 0) {
            GetLocalVersitTimeZone(zones.emplace_back());
        }
        // An index outside the list, such as -1, counts as no zone: no TimeZone element is written
        // and zone_ stays null.
        if (o.TimeZoneIndex >= 0 && static_cast<size_t>(o.TimeZoneIndex) < zones.size()) {
            zone_ = &zones[static_cast<size_t>(o.TimeZoneIndex)];
            Add(root, p_ + "TimeZone", EncodeTimeZoneBlob(*zone_));
        }
    }
    Add(root, p_ + "Sensitivity", std::to_string(ClassToSensitivity(o.Classification)));
    if (!Meeting()) {
        Add(root, p_ + "Body", o.Description);
        Add(root, p_ + "Subject", o.Summary);
    }
    AddXMLCategories(root, p_ + "Categories", o.Categories, eas);
    if (!eas) {
        Add(root, "Organizer", o.Organizer);
        Add(root, "Contact", o.Contact);
        Add(root, "Geo", o.Geo);
    } else {
        AddIfValue(root, p_ + "OrganizerEmail", o.Organizer);
        AddIfValue(root, p_ + "Contact", o.Contact);
    }
    Add(root, p_ + "Location", o.Location);
    if (!eas) {
        Add(root, "Url", JoinURLs(o.URLs));
        // The SIF stamps are written in UTC, whatever time format the item itself has.
        const auto utc = [](TDateTime v) {
            return FormatVersitDate(vdtDateTime, tfUTC, nullptr, v, "", nullptr, nullptr, "");
        };
        AddIfValue(root, "CREATED", utc(o.Created));
        AddIfValue(root, "LAST-MODIFIED", utc(o.LastModified));
    }
    if (eas && event) {
        // DTStamp carries LastModified, and ItemReader::Read stores it back in that field.
        AddIfValue(root, p_ + "DTStamp",
                   FormatItemDate(eas, timeFormat, zone_, o.LastModified, Meeting(), true));
        // A meeting request carries the UID as base64 text under another element name.
        if (!Meeting()) {
            AddIfValue(root, p_ + "UID", o.UID);
        } else if (!o.UID.empty()) {
            Add(root, p_ + "GlobalObjId", Base64Encode(o.UID));
        }
    }
}

void ItemWriter::WriteTimes(TXMLObject& root) {
    if (isTask_) {
        Add(root, p_ + "Importance", std::to_string(o.Priority));
        if (!eas) Add(root, "PercentComplete", std::to_string(o.PercentComplete));
        // Task dates are formatted as UTC and without a zone. In the ActiveSync form, localValue
        // false also shifts the value from UTC to the server's local time; among the task dates
        // here that concerns the completion date alone.
        const auto date = [this](TDateTime v, bool extended, bool localValue) {
            return FormatItemDate(eas, tfUTC, nullptr, v, extended, localValue);
        };
        AddIfValue(root, p_ + "DueDate", date(o.Due, false, true));
        AddIfValue(root, p_ + "UTCDueDate", date(o.Due, true, true));
        AddIfValue(root, p_ + "StartDate", date(o.DTStart, false, true));
        AddIfValue(root, p_ + "UTCStartDate", date(o.DTStart, true, true));
        AddIfValue(root, p_ + "DateCompleted", date(o.Completed, true, false));
        Add(root, p_ + "Complete", o.Status == vsCOMPLETED ? "1" : "0");
        return;
    }
    const auto date = [this](TDateTime v) {
        return FormatItemDate(eas, timeFormat, zone_, v, Meeting(), true);
    };
    AddIfValue(root, p_ + "Start", date(o.DTStart));
    // A SIF all-day end names the last day of the event.
    const TDateTime end = !eas && o.DTEnd < 0 ? o.DTEnd + 1 : o.DTEnd;
    // An event that lasts just day 45000 is stored as -45000 to -45001. For SIF the end becomes
    // -45001 + 1 = -45000, so Start and End name the same day.
    AddIfValue(root, p_ + "End", date(end));
    Add(root, p_ + "AllDayEvent", o.DTStart < 0 ? "1" : "0");
    if (o.CalendarType != vctEvent) return;
    // Transparency is tested first: a tentative event that blocks no time is written as 0, and 1
    // is left for a tentative one that does.
    const char* busy = o.Transparency == vtTRANSPARENT ? "0" : o.Status == vsTENTATIVE ? "1" : "2";
    Add(root, p_ + "BusyStatus", busy);
    if (Meeting()) return;
    for (const MeetingStatusNumber& m : kMeetingStatusNumbers)
        if (m.status == o.Status) Add(root, p_ + "MeetingStatus", std::to_string(m.number));
}

void ItemWriter::WriteReminder(TXMLObject& root) {
    if (o.Alarms.empty()) return;
    // Just the first alarm is written. It is held by reference, so a trigger that is not a
    // relative span becomes 0 in the calendar object too, not just in the text.
    TvAlarm& alarm = o.Alarms.front();
    if (!IsRelativeDays(alarm.Trigger)) alarm.Trigger = 0;
    const std::string minutes = std::to_string(Minutes(alarm.Trigger));
    if (!eas) {
        Add(root, "ReminderSet", "1");
        // Actions other than display and audio are written as 0, which ReadReminder takes for
        // display.
        const int options = alarm.Action == aaDisplay ? 4 : alarm.Action == aaAudio ? 8 : 0;
        Add(root, "ReminderOptions", std::to_string(options));
        Add(root, "ReminderMinutesBeforeStart", minutes);
    } else if (isTask_) {
        Add(root, p_ + "ReminderSet", "1");
        // The moment before the due date; none without a due date.
        if (o.Due != 0)
            AddIfValue(
                root, p_ + "ReminderTime",
                FormatItemDate(true, tfUTC, nullptr, std::fabs(o.Due) - alarm.Trigger, true, true));
    } else {
        // The element's presence is what announces the reminder, so a value of 0 minutes is
        // written as well.
        Add(root, p_ + "Reminder", minutes);
    }
}

bool ItemWriter::WriteRecurrence(TXMLObject& root, std::string& instanceType) {
    TvRecurrence& r = o.Recurrence;
    if (r.RuleType == rtNone) return false;
    // SIF keeps the rule's elements among the item's own, an ActiveSync item puts them in a
    // Recurrence child, and a meeting request wraps that child in a list.
    TXMLObject* parent = &root;
    if (!eas) {
        Add(root, "IsRecurring", "1");
    } else if (Meeting()) {
        parent = root.AddChild(p_ + "Recurrences")->AddChild(p_ + "Recurrence");
        instanceType = "1";
    } else {
        parent = root.AddChild(p_ + "Recurrence");
    }
    TXMLObject& rec = *parent;

    // The start supplies what the rule leaves out: weekday, day, month and week of the month.
    const TDateTime start = std::fabs(o.DTStart);
    uint16_t year = 0, month = 0, day = 0;
    DecodeDate(start, year, month, day);
    const int32_t weekdayBit = 1 << DayOfWeek0(start);
    // Days 1 to 7 are week 1: day 15 gives 14 / 7 + 1 = 3, and day 31 gives 30 / 7 + 1 = 5.
    const int32_t week = (day - 1) / 7 + 1;
    // Zero counts as missing. The fallback is stored in the rule as well as returned, so the
    // calendar object keeps the completed field.
    const auto orDefault = [](int32_t& field, int32_t fallback) {
        if (field == 0) field = fallback;
        return std::to_string(field);
    };
    const auto interval = [](int32_t value) { return std::to_string(value > 0 ? value : 1); };

    // Writes what the rule types have in common. Occurrences appears just for a limited series,
    // and an interval below 1 is written as 1.
    const auto head = [&](const char* type, int32_t every) {
        Add(rec, "RecurrenceType", type);
        if (r.Count > 0) Add(rec, "Occurrences", std::to_string(r.Count));
        Add(rec, "Interval", interval(every));
    };
    switch (r.RuleType) {
        case rtDaily:
            head("0", r.DailyInterval);
            if (r.DayMask != 0) Add(rec, "DayOfWeekMask", std::to_string(r.DayMask));
            break;
        case rtWeekly:
            head("1", r.WeeklyInterval);
            Add(rec, "DayOfWeekMask", orDefault(r.DayMask, weekdayBit));
            break;
        // For this rule type DailyInterval holds the day of the month and not a step;
        // ReadRecurrence stores it in the same field.
        case rtMonthPosition:
            head("2", r.MonthlyInterval);
            Add(rec, "DayOfMonth", orDefault(r.DailyInterval, day));
            break;
        case rtMonthDaily:
            head("3", r.MonthlyInterval);
            Add(rec, "Instance", orDefault(r.Position, week));
            Add(rec, "DayOfWeekMask", orDefault(r.DayMask, weekdayBit));
            break;
        // Day and month come from the start alone. ReadRecurrence in turn does not read them for
        // type 5, so the start has to carry the right date.
        case rtYearMonthly:
            head("5", 1);
            Add(rec, "DayOfMonth", std::to_string(day));
            Add(rec, "MonthOfYear", std::to_string(month));
            break;
        case rtYearDaily:
            head("6", r.YearlyInterval);
            Add(rec, "MonthOfYear", orDefault(r.Month, month));
            Add(rec, "DayOfWeekMask", orDefault(r.DayMask, weekdayBit));
            Add(rec, "Instance", orDefault(r.Position, week));
            break;
        case rtNone:
            break;
    }

    if (!eas) {
        Add(rec, "PatternStartDate",
            FormatItemDate(false, timeFormat, nullptr, o.DTStart, false, false));
        if (r.Until != 0)
            Add(rec, "PatternEndDate",
                FormatItemDate(false, timeFormat, nullptr, r.Until, false, false));
        else
            Add(rec, "NoEndDate", "1");
        return true;
    }
    if (isTask_)
        AddIfValue(rec, "Start", FormatItemDate(true, timeFormat, zone_, o.DTStart, true, false));
    // The ActiveSync end lies one day after the stored last day, and ReadRecurrence takes that day
    // off again: 45000.5 is written as 45001.5. The sign is dropped first, because adding 1 to a
    // negative value would move it a day earlier.
    if (r.Until != 0)
        AddIfValue(rec, "Until",
                   FormatItemDate(true, timeFormat, zone_, std::fabs(r.Until) + 1,
                                  isTask_ || Meeting(), false));
    return true;
}

std::string ItemWriter::ExceptionTime(TDateTime value) const {
    // Deleted and changed instances both get their time here, in the master's zone; in the
    // ActiveSync form a task uses the extended date.
    if (!eas) return FormatItemDate(false, timeFormat, nullptr, value, false, false);
    return FormatItemDate(true, timeFormat, zone_, value, isTask_, false);
}

// Whether Other is a changed instance of Master's series: a component of
// the same kind and UID with a recurrence id. Any other component of the
// calendar is an item of its own, never an exception.
bool IsInstanceOf(const TvCalendarObject& other, const TvCalendarObject& master) {
    return &other != &master && other.RecurrenceID != 0 &&
           other.CalendarType == master.CalendarType && other.UID == master.UID;
}

void ItemWriter::WriteExceptions(TXMLObject& root) {
    bool instances = false;
    // A nested writer is alone and looks for no instances, which ends the recursion after one
    // level. The search starts at 1 because component 0 is the master.
    if (!alone)
        for (size_t i = 1; i < calendar.Objects.size(); ++i)
            instances = instances || IsInstanceOf(*calendar.Objects[i], o);
    // Without this return, a series with no exceptions would get an empty Exceptions element.
    if (o.ExceptionDates.empty() && !instances) return;
    TXMLObject* list = root.AddChild(p_ + "Exceptions");
    for (TDateTime date : o.ExceptionDates) {
        if (!eas) {
            Add(*list, "ExcludeDate", ExceptionTime(date));
            continue;
        }
        TXMLObject* entry = list->AddChild("Exception");
        Add(*entry, "IsDeleted", "1");
        Add(*entry, "ExceptionStartTime", ExceptionTime(date));
    }
    if (!instances) return;
    for (size_t i = 1; i < calendar.Objects.size(); ++i) {
        TvCalendarObject& instance = *calendar.Objects[i];
        if (!IsInstanceOf(instance, o)) continue;
        TXMLObject* entry = list->AddChild("Exception");
        Add(*entry, "IsDeleted", "0");
        // Names the instance's original place in the series, even when it was moved; its new start
        // follows among the elements taken over below.
        Add(*entry, "ExceptionStartTime", ExceptionTime(instance.RecurrenceID));
        // The instance is written under a root of its own, because Write names the root it is
        // given. Just the children then go into the entry.
        TXMLObject written;
        ItemWriter nested(calendar, instance, eas, kConvertException, true, timeFormat);
        if (!nested.Write(written)) continue;
        // Moving leaves null pointers behind in the temporary tree, which is not used again.
        for (std::unique_ptr<TXMLObject>& child : written.Children)
            entry->AddChildObject(std::move(child));
    }
}

// ---------------------------------------------------------------------------
// Reading

// The class namespace of an ActiveSync item: its own prefix, its xmlns
// attribute (or that of an "_XMLNS" child), else the prefix its first
// prefixed child carries.
std::string ItemNamespace(const TXMLObject& item) {
    // The colon is kept: "Tasks:Subject" gives "Tasks:", the text Read compares with. A name
    // without a colon gives an empty text.
    const auto prefixOf = [](std::string_view name) {
        const size_t colon = name.find(':');
        return colon == std::string_view::npos ? std::string()
                                               : std::string(name.substr(0, colon + 1));
    };
    if (item.HasPrefix) return prefixOf(item.Name);
    std::string ns = item.GetAttribute("xmlns", xetXML);
    if (ns.empty())
        if (const TXMLObject* marker = item.FindChild("_XMLNS"))
            ns = marker->GetAttribute("xmlns", xetXML);
    if (!ns.empty()) return ns;
    for (const auto& child : item.Children)
        if (child->HasPrefix) return prefixOf(child->Name);
    // With no namespace found, Read takes the item for an event.
    return {};
}

// One day earlier, for a date of either sign.
TDateTime DayBefore(TDateTime value) {
    // 0 is no date and stays 0. A negative value gets earlier by moving towards zero: -45001
    // becomes -45000, while 45001.5 becomes 45000.5.
    if (value == 0) return 0;
    return value < 0 ? value + 1 : value - 1;
}

struct ItemReader {
    ItemReader(TvCalendar& cal, TvCalendarObject& object, bool asEAS, bool isNested,
               std::string root)
        : calendar(cal), o(object), eas(asEAS), nested(isNested), rootName(std::move(root)) {}

    TvCalendar& calendar;
    TvCalendarObject& o;
    bool eas;
    // An instance read into its master's calendar: its zone stays its own
    // and its own instances are not read.
    bool nested;
    // Decides the kind of a SIF item. It is handed on to the nested reader, so that an instance is
    // read as the same kind as its master.
    std::string rootName;

    void Read(const TXMLObject& item);

  private:
    // In a nested reader zone_ points at this member, so a copy of the reader would still refer to
    // the zone of the first one.
    TvTimeZone ownZone_;
    PvTimeZone zone_ = nullptr;
    bool isTask_ = false;

    TDateTime Date(const TXMLObject& node, std::string_view name, TvTimeFormat* format,
                   bool extended, bool localValue) const {
        return ParseItemDate(Text(node, name), eas, format, zone_, extended, localValue);
    }
    void ReadTimes(const TXMLObject& item);
    void ReadReminder(const TXMLObject& item);
    void ReadRecurrence(const TXMLObject& item);
    void ReadExceptions(const TXMLObject& item);
};

// The kind is settled first, as isTask_ steers the later steps. The times come before the
// reminder, which needs Due, and before recurrence and exceptions, which need zone_ and the time
// format. Attendees are appended, so the object should start without them.
void ItemReader::Read(const TXMLObject& item) {
    if (!eas) {
        o.CalendarType = rootName == "task"      ? vctToDo
                         : rootName == "journal" ? vctJournal
                                                 : vctEvent;
    } else {
        o.CalendarType = ItemNamespace(item) == "Tasks:" ? vctToDo : vctEvent;
    }
    isTask_ = o.CalendarType == vctToDo;

    o.Sequence = XMLNumber(item, "Sequence");
    o.Classification = SensitivityToClass(XMLNumber(item, "Sensitivity"));
    o.Description = GetXMLBody(item);
    o.Summary = Text(item, "Subject");
    o.Categories = ReadXMLCategories(item, "Categories", eas);
    o.Organizer = Text(item, eas ? "OrganizerEmail" : "Organizer");
    o.Contact = Text(item, "Contact");
    o.Geo = Text(item, "Geo");
    o.Location = Text(item, "Location");
    o.Priority = XMLNumber(item, "Importance");
    o.PercentComplete = XMLNumber(item, "PercentComplete");
    TStringArray urls;
    SplitStringEx(Text(item, "Url"), ' ', urls, true);
    o.URLs.clear();
    for (std::string& url : urls)
        if (!url.empty()) o.URLs.push_back(std::move(url));
    // No time format is passed to the parser, so the stamps cannot change that of the item.
    const auto stamp = [&](std::string_view name) {
        return ParseVersitDate(Text(item, name), vdtDateTime, nullptr, nullptr);
    };
    if (!eas) {
        o.Created = stamp("CREATED");
        o.LastModified = stamp("LAST-MODIFIED");
    } else {
        o.LastModified = stamp("DTStamp");
    }

    ReadTimes(item);
    if (const TXMLObject* list = item.FindChild("Attendees"))
        for (const auto& child : list->Children) {
            if (child->Name != "Attendee") continue;
            TvAttendee& attendee = o.Attendees.emplace_back();
            attendee.Email = Text(*child, "Email");
            attendee.Name = Text(*child, "Name");
        }
    ReadReminder(item);
    ReadRecurrence(item);
    ReadExceptions(item);
    // The times of the item are read as the moments they name; an item
    // with a zone keeps it, so that they are written as its wall times and
    // the series recurs in it.
    if (zone_ != nullptr && !isTask_) o.TimeFormat = tfTZ;
}

void ItemReader::ReadTimes(const TXMLObject& item) {
    if (isTask_) {
        // ActiveSync tasks are read from the UTC elements and SIF tasks from the plain ones, with
        // the same flags WriteTimes used to write them.
        o.Due = Date(item, eas ? "UTCDueDate" : "DueDate", nullptr, eas, true);
        o.DTStart = Date(item, eas ? "UTCStartDate" : "StartDate", nullptr, eas, true);
        o.Completed = Date(item, "DateCompleted", nullptr, true, false);
        o.Status = Text(item, "Complete") == "1" ? vsCOMPLETED : vsINPROCESS;
        return;
    }
    // A record of offset zero without daylight time (the cleared record a
    // client without a zone sends) names no zone: the times stay as given,
    // UTC for the "Z" forms, and the calendar gets no VTIMEZONE.
    const std::string blob = Text(item, "TimeZone");
    if (!blob.empty() && DecodeTimeZoneBlob(blob, ownZone_) &&
        (ownZone_.Daylight.Present || ownZone_.Standard.OffsetTo != 0)) {
        // The item's zone replaces the calendar's list, which makes index 0 right. An instance's
        // zone is not added to the calendar; it serves just to read that instance's times.
        if (!nested) {
            calendar.TimeZones.assign(1, ownZone_);
            zone_ = &calendar.TimeZones.front();
        } else {
            zone_ = &ownZone_;
        }
        o.TimeZoneIndex = 0;
        o.TimeFormat = tfTZ;
    }
    // The parser gets a pointer to TimeFormat and can replace the tfTZ set above, which is why
    // Read sets it again once everything is read.
    o.DTStart = Date(item, "Start", &o.TimeFormat, false, false);
    o.DTEnd = Date(item, "End", &o.TimeFormat, false, false);
    if (Text(item, "AllDayEvent") == "1") {
        // A positive start is a moment and has to be turned into a day; a negative one is a day
        // already.
        if (o.DTStart > 0) {
            // The midnights are the item's zone's; without one, the server's.
            const auto day = [this](TDateTime value) {
                // In a zone six hours ahead of UTC, the midnight of day 45000 arrives as 44999.75.
                // Adding 0.25 gives 45000, stored as -45000; without the offset, the floor would
                // pick the day before.
                value = std::fabs(value);
                if (value > 0 && zone_ != nullptr) value += GetZoneOffset(value, zone_);
                return -std::floor(value);
            };
            o.DTStart = day(o.DTStart);
            o.DTEnd = o.DTEnd == 0 ? 0 : day(o.DTEnd);
        } else if (o.DTEnd != 0) {
            // The SIF end names the last day; the stored one is the day after.
            o.DTEnd = o.DTEnd - 1;
        }
        // Without an end the item lasts its start day.
        if (o.DTEnd == 0 && o.DTStart < 0) o.DTEnd = o.DTStart - 1;
    }
    const int32_t meeting = XMLNumber(item, "MeetingStatus");
    for (const MeetingStatusNumber& m : kMeetingStatusNumbers)
        if (m.number == meeting) o.Status = m.status;
    // 1, 2 and 3 all mean blocked time. A tentative event is not recognised by its 1 here, because
    // the status comes from MeetingStatus. Other numbers leave the transparency as it was.
    switch (XMLNumber(item, "BusyStatus")) {
        case 0:
            o.Transparency = vtTRANSPARENT;
            break;
        case 1:
        case 2:
        case 3:
            o.Transparency = vtOPAQUE;
            break;
        default:
            break;
    }
    if (eas) {
        const std::string uid = item.GetChildValue("UID", xetBoth);
        if (!uid.empty()) o.UID = uid;
    }
}

void ItemReader::ReadReminder(const TXMLObject& item) {
    // SIF items and tasks have a ReminderSet flag. An ActiveSync event has just the Reminder
    // element, so the text "0" there still makes an alarm, at the start itself.
    const bool flagged = !eas || isTask_;
    const bool present =
        flagged ? Text(item, "ReminderSet") == "1" : !Text(item, "Reminder").empty();
    if (!present) return;
    TvAlarm alarm;
    const int32_t options = eas ? 4 : XMLNumber(item, "ReminderOptions");
    // Bit 4 is tested first, so 12, with both bits set, gives a display alarm; so does a number
    // with neither.
    alarm.Action = (options & 4) != 0 ? aaDisplay : (options & 8) != 0 ? aaAudio : aaDisplay;
    if (!eas) {
        alarm.Trigger = XMLNumber(item, "ReminderMinutesBeforeStart") / kMinutesPerDay;
    } else if (isTask_) {
        const TDateTime at = Date(item, "ReminderTime", nullptr, true, true);
        // The inverse of WriteReminder: a due date of 45000.5 and a reminder at 45000.25 give a
        // trigger of 0.25 day, 360 minutes before. If either date is missing, the trigger is 0.
        alarm.Trigger = at != 0 && o.Due != 0 ? std::fabs(o.Due) - at : 0;
    } else {
        alarm.Trigger = XMLNumber(item, "Reminder") / kMinutesPerDay;
    }
    o.Alarms.assign(1, alarm);
}

void ItemReader::ReadRecurrence(const TXMLObject& item) {
    const TXMLObject* r = nullptr;
    if (eas) {
        r = item.FindChild("Recurrence");
        if (r == nullptr)
            if (const TXMLObject* list = item.FindChild("Recurrences"))
                r = list->FindChild("Recurrence");
    }
    if (r == nullptr && Text(item, "IsRecurring") != "1") return;
    // Without a Recurrence element the rule is read from the item itself, where SIF keeps it.
    if (r == nullptr) r = &item;
    TvRecurrence& rule = o.Recurrence;
    rule = TvRecurrence{};
    rule.Count = XMLNumber(*r, "Occurrences");
    const std::string end = Text(*r, eas ? "Until" : "PatternEndDate");
    if (!end.empty()) {
        rule.Until = ParseItemDate(end, eas, &o.TimeFormat, zone_, isTask_, false);
        // The last day is the day before the ActiveSync end, the day of
        // the SIF end; all of it.
        if (eas) rule.Until = DayBefore(rule.Until);
        // A last day read as a moment is stretched to 23:59:59, so that an occurrence later on
        // that day still belongs to the series. A negative, all-day end has no time of day and
        // stays as it is.
        if (rule.Until > 0) rule.Until = std::floor(rule.Until) + EncodeTime(23, 59, 59, 0);
    }
    // An interval left out means every one.
    int32_t interval = XMLNumber(*r, "Interval");
    if (interval <= 0) interval = 1;
    const int32_t mask = XMLNumber(*r, "DayOfWeekMask");
    // The numbers are those WriteRecurrence uses. Any other, 4 included, leaves rtNone, which the
    // writer treats as no recurrence.
    switch (XMLNumber(*r, "RecurrenceType")) {
        case 0:
            rule.RuleType = rtDaily;
            rule.DailyInterval = interval;
            rule.DayMask = mask;
            break;
        case 1:
            rule.RuleType = rtWeekly;
            rule.WeeklyInterval = interval;
            rule.DayMask = mask;
            break;
        case 2:
            rule.RuleType = rtMonthPosition;
            rule.MonthlyInterval = interval;
            rule.DailyInterval = XMLNumber(*r, "DayOfMonth");
            break;
        case 3:
            rule.RuleType = rtMonthDaily;
            rule.MonthlyInterval = interval;
            rule.Position = XMLNumber(*r, "Instance");
            rule.DayMask = mask;
            break;
        case 5:
            rule.RuleType = rtYearMonthly;
            rule.YearlyInterval = 1;
            break;
        case 6:
            rule.RuleType = rtYearDaily;
            rule.YearlyInterval = interval;
            rule.Month = XMLNumber(*r, "MonthOfYear");
            rule.DayMask = mask;
            rule.Position = XMLNumber(*r, "Instance");
            break;
        default:
            break;
    }
}

void ItemReader::ReadExceptions(const TXMLObject& item) {
    const TXMLObject* list = item.FindChild("Exceptions");
    if (list == nullptr) return;
    for (const auto& child : list->Children) {
        if (child->Name == "ExcludeDate") {
            o.ExceptionDates.push_back(
                ParseItemDate(child->GetValue(xetXML), eas, &o.TimeFormat, zone_, isTask_, false));
            continue;
        }
        if (child->Name != "Exception") continue;
        if (Text(*child, "IsDeleted") == "1") {
            o.ExceptionDates.push_back(
                Date(*child, "ExceptionStartTime", &o.TimeFormat, isTask_, false));
            continue;
        }
        if (nested) continue;
        // No time format is passed, so reading this time leaves the master's format alone.
        const TDateTime recurrenceID = Date(*child, "ExceptionStartTime", nullptr, isTask_, false);
        // The parts are copied under a root with the master's name, so the nested reader meets an
        // ordinary item and the source tree stays whole.
        TXMLObject instanceItem(rootName);
        // Without this attribute, children that carry no prefix would show no namespace, and a
        // task's instance would be read as an event.
        if (eas) instanceItem.AddAttribute("xmlns", isTask_ ? "Tasks:" : "Cal:", xetXML);
        for (const auto& part : child->Children)
            instanceItem.AddChildObject(TXMLObject::CreateCopy(*part));
        TvCalendarObject& instance = calendar.AddObject(o.CalendarType);
        ItemReader reader(calendar, instance, eas, true, rootName);
        reader.Read(instanceItem);
        // Set after Read, which can put values of its own into these fields. Kind, UID and a
        // recurrence id are what IsInstanceOf matches on when a calendar is written.
        instance.TimeFormat = o.TimeFormat;
        instance.TimeZoneIndex = o.TimeZoneIndex;
        instance.RecurrenceID = recurrenceID;
        instance.UID = o.UID;
    }
}

// The converters run in session threads: a fault inside one ends the
// conversion, not the thread.
void LogConversionFault(const std::exception& e) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM",
             std::string("Calendar item not converted: ") + e.what(), 1);
}

}  // namespace

// Formats one date for either form. SIF uses the given format and zone and ignores the two flags.
// ActiveSync drops the sign and forces UTC, and extended selects FormatEASDate; with localValue
// false that value is first shifted to the server's local time, except 0, which is no date.
// ParseItemDate undoes the shift.
std::string FormatItemDate(bool eas, TvTimeFormat timeFormat, PvTimeZone zone, TDateTime value,
                           bool extended, bool localValue) {
    if (eas) {
        value = std::fabs(value);
        timeFormat = tfUTC;
        if (extended) {
            if (value > 0 && !localValue) value = UTCToServerLocal(value);
            return FormatEASDate(true, value);
        }
    }
    return FormatVersitDate(vdtDateTime, timeFormat, zone, value, "", nullptr, nullptr, "");
}

TDateTime ParseItemDate(std::string_view text, bool eas, TvTimeFormat* timeFormat, PvTimeZone zone,
                        bool extended, bool localValue) {
    // Needed even when the value is replaced below, because this call is the one that is given
    // timeFormat. The second parse runs without a zone.
    TDateTime value = ParseVersitDate(text, vdtDateTime, timeFormat, zone);
    if (eas && extended) {
        value = std::fabs(ParseVersitDate(text, vdtDateTime, nullptr, nullptr));
        if (value > 0 && !localValue) value = ServerLocalToUTC(value);
    }
    return value;
}

std::string VCalendarToXML(TvCalendar& calendar, bool eas, int32_t flags) {
    if (calendar.Objects.empty()) return {};
    try {
        // The first component is the item; a later one gets into the document just as a changed
        // instance of its series.
        TvCalendarObject& o = *calendar.Objects.front();
        TXMLObject root;
        ItemWriter writer(calendar, o, eas, flags, false, o.TimeFormat);
        if (!writer.Write(root)) return {};
        return ItemXMLText(root, eas);
    } catch (const std::exception& e) {
        LogConversionFault(e);
        return {};
    }
}

std::string XMLToVCalendar(std::string_view xml, bool eas) {
    try {
        TXMLObject document;
        if (!ParseItemXML(xml, document)) return {};
        const TXMLObject& item = *FirstXMLElement(document);
        TvCalendar calendar;
        // The event type is provisional; Read sets the kind the document names.
        TvCalendarObject& o = calendar.AddObject(vctEvent);
        ItemReader reader(calendar, o, eas, false, item.Name);
        reader.Read(item);
        return calendar.BuildText(true);
    } catch (const std::exception& e) {
        LogConversionFault(e);
        return {};
    }
}

std::string TimeZoneRecordBytes(const TIME_ZONE_INFORMATION& info) {
    // The offsets follow from the field sizes: 4 + 64 = 68, + 16 = 84, + 4 = 88, + 64 = 152, + 16
    // = 168, and the last number ends at 172. TimeZoneRecordFromBytes has to use the same ones.
    std::string out(kTimeZoneRecordSize, '\0');
    PutI32(out, 0, info.Bias);
    PutName(out, 4, info.StandardName);
    PutSystemTime(out, 68, info.StandardDate);
    PutI32(out, 84, info.StandardBias);
    PutName(out, 88, info.DaylightName);
    PutSystemTime(out, 152, info.DaylightDate);
    PutI32(out, 168, info.DaylightBias);
    return out;
}

TIME_ZONE_INFORMATION TimeZoneRecordFromBytes(std::string_view bytes) {
    // Longer input is cut and shorter input padded with zeros, so the reads below stay inside the
    // record and missing fields come out as 0.
    std::string record(bytes.substr(0, kTimeZoneRecordSize));
    record.resize(kTimeZoneRecordSize, '\0');
    TIME_ZONE_INFORMATION info{};
    info.Bias = GetI32(record, 0);
    GetName(record, 4, info.StandardName);
    info.StandardDate = GetSystemTime(record, 68);
    info.StandardBias = GetI32(record, 84);
    GetName(record, 88, info.DaylightName);
    info.DaylightDate = GetSystemTime(record, 152);
    info.DaylightBias = GetI32(record, 168);
    return info;
}

std::string EncodeTimeZoneBlob(const TvTimeZone& zone) {
    TIME_ZONE_INFORMATION info{};
    SetZoneName(info.StandardName, zone.Standard.ZoneName);
    // A bias has the opposite sign of an offset: one hour ahead of UTC, 1/24 day, becomes -60.
    info.Bias = -Minutes(zone.Standard.OffsetTo);
    // A zone without daylight time has no transition; its record carries
    // none either.
    if (zone.Daylight.Present) {
        info.StandardDate = TransitionOf(zone.Standard);
        SetZoneName(info.DaylightName, zone.Daylight.ZoneName);
        // The offset that standard time starts from is the daylight one: +1 hour less +2 hours
        // gives -60, which is relative to Bias.
        info.DaylightBias = Minutes(zone.Standard.OffsetTo - zone.Standard.OffsetFrom);
        info.DaylightDate = TransitionOf(zone.Daylight);
    }
    return Base64Encode(TimeZoneRecordBytes(info));
}

bool DecodeTimeZoneBlob(std::string_view text, TvTimeZone& zone) {
    const std::string bytes = Base64Decode(text);
    // When this fails, zone is left cleared, not with its earlier content.
    if (TimeZoneInfoToVersit(TimeZoneRecordFromBytes(bytes), zone)) return true;
    WriteLog(GetThreadNumber(), ltError, "SYSTEM",
             "Time zone record ignored: it holds no valid zone (" + std::to_string(bytes.size()) +
                 " bytes)",
             1);
    return false;
}

bool TimeZoneInfoToVersit(const TIME_ZONE_INFORMATION& info, TvTimeZone& zone) {
    zone = TvTimeZone{};
    // Added in 64 bits, because two 32-bit values from a foreign record could overflow before
    // ValidBias checks the sum.
    const int64_t standardBias = int64_t{info.Bias} + info.StandardBias;
    const int64_t daylightBias = int64_t{info.Bias} + info.DaylightBias;
    const bool daylight = info.DaylightDate.wMonth != 0;
    // Built apart and moved into zone at the end, so the early returns leave an empty zone and not
    // a half-filled one.
    TvTimeZone read;
    read.ZoneID = "TZID";
    read.Standard.Present = true;
    read.Standard.ZoneName = ZoneName(info.StandardName);
    if (!ValidBias(standardBias)) return false;
    read.Standard.OffsetTo = read.Standard.OffsetFrom =
        static_cast<double>(-standardBias) / kMinutesPerDay;
    if (!ReadTransition(info.StandardDate, read.Standard)) return false;
    read.Daylight.Present = daylight;
    if (daylight) {
        if (!ValidBias(daylightBias)) return false;
        read.Daylight.ZoneName = ZoneName(info.DaylightName);
        read.Daylight.OffsetTo = static_cast<double>(-daylightBias) / kMinutesPerDay;
        // Each part starts from the offset the other one ends at. Bias -60 with DaylightBias -60
        // gives +1 hour standard and +2 hours daylight, so standard time goes from +2 to +1.
        read.Daylight.OffsetFrom = read.Standard.OffsetTo;
        read.Standard.OffsetFrom = read.Daylight.OffsetTo;
        if (!ReadTransition(info.DaylightDate, read.Daylight)) return false;
    }
    zone = std::move(read);
    return true;
}

void GetLocalVersitTimeZone(TvTimeZone& zone) {
    TIME_ZONE_INFORMATION info{};
    GetTimeZoneInformation(info);
    // Without a daylight rule the query leaves the record cleared; the
    // zone's offset is then the one in force now.
    if (info.DaylightDate.wMonth == 0 && info.Bias == 0)
        info.Bias = -GetUnixTimeUTCOffset(static_cast<int64_t>(::time(nullptr)));
    // When the full record is refused, the offset alone is tried, without names and transitions.
    // If that is out of range too, zone stays empty.
    if (!TimeZoneInfoToVersit(info, zone)) {
        TIME_ZONE_INFORMATION plain{};
        plain.Bias = info.Bias;
        TimeZoneInfoToVersit(plain, zone);
    }
}

}  // namespace corvane
