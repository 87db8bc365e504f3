/*
 * Turns vCalendar 1.0 and iCalendar 2.0 text into calendar records and back. When reading, the
 * calendar splits the text into components, loads its time zones first and then lets each
 * component read its own fields, since their dates look zones up by name. When writing, the
 * version settles the form, the zones go out first, and the text of each object is appended before
 * the enclosing calendar is built. Objects hold a reference to their calendar and share its zone
 * list, which can grow while they read, so a zone is kept by index and a pointer to one is
 * short-lived.
 */
#include "groupware/versit/VersitCalendar.h"

#include <algorithm>
#include <cmath>

#include "groupware/versit/VersitStructured.h"
#include "groupware/versit/VersitZones.h"
#include "platform/mime/Addresses.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

int32_t SyntaxOf(TVersitFormat format) {
    return format == vf7bit ? kRecurrenceVCalendar : kRecurrenceICalendar;
}

// Blank or malformed text gives 0, so a missing PRIORITY, SEQUENCE or PERCENT-COMPLETE reads the
// same as a written 0.
int32_t ReadNumber(std::string_view text) {
    int32_t value = 0;
    return TryStrToNum(Trim(text), value) ? value : 0;
}

// The end of an all-day start plus a duration: whole days, at least one.
TDateTime AllDayEnd(TDateTime start, TDateTime forward) {
    // The small addition keeps a duration that came out a hair under a whole day, such as
    // 1.9999999999, from losing that day. A start of -46000 with two days gives -46002; with half
    // a day it still gives -46001.
    const double days = std::max(1.0, std::floor(forward + 1e-9));
    // All-day dates are stored negative, so the days are added to the absolute value and the sign
    // is put back. Adding them to the negative start itself would move the end to an earlier day.
    return -(std::fabs(start) + days);
}

}  // namespace

// ---------------------------------------------------------------------------
// TvCalendarObject

TvCalendarObject::TvCalendarObject(TvCalendar& calendar) : Calendar(calendar) {
    // This is only the starting form: TvCalendar::BuildText sets Format again before it writes the
    // object, because the calendar's version may have changed the form by then.
    Format = calendar.Format;
    Clear(false);
}

// In the date fields 0 stands for no date, a positive value for a date with a time and a negative
// one for a whole day. A new field needs its reset value here as well.
void TvCalendarObject::ResetFields() {
    CalendarType = vctEvent;
    UID.clear();
    Sequence = 0;
    Classification = vcPublic;
    TimeFormat = tfUTC;
    TimeZoneIndex = 0;
    Geo.clear();
    Categories.clear();
    Description.clear();
    Location.clear();
    Summary.clear();
    URLs.clear();
    Organizer.clear();
    Contact.clear();
    DTStart = DTEnd = Completed = Due = Created = LastModified = 0;
    Priority = PercentComplete = 0;
    Status = vsNone;
    Transparency = vtOPAQUE;
    RecurrenceID = 0;
    Recurrence = TvRecurrence{};
    RuleText.clear();
    RecurrenceDates.clear();
    SeriesInUTC = false;
    ExceptionDates.clear();
    Attachments.clear();
    Attendees.clear();
    Alarms.clear();
    FreeBusy.clear();
}

// Gives the zone the dates are written in, or null when they need none. It can change TimeFormat,
// so FillProperties calls it before it writes any date. The pointer goes into the calendar's zone
// list and is good only until a zone is added.
PvTimeZone TvCalendarObject::WriteZone() {
    // An index outside the list also gives null but leaves TimeFormat at tfTZ; FillProperties
    // treats that pair as floating time when it writes the rule.
    if (TimeFormat != tfTZ || TimeZoneIndex < 0 ||
        static_cast<size_t>(TimeZoneIndex) >= Calendar.TimeZones.size())
        return nullptr;
    // The calendar writes zone definitions only in iCalendar, so a vCalendar text could not
    // explain a TZID. Its times go out in UTC instead, and all dates of the object follow because
    // TimeFormat itself is changed.
    if (Format == vf7bit) {
        TimeFormat = tfUTC;
        return nullptr;
    }
    return &Calendar.TimeZones[static_cast<size_t>(TimeZoneIndex)];
}

PVersitItem TvCalendarObject::AddDateTimeProperty(std::string_view name, PvTimeZone zone,
                                                  TDateTime value) {
    PVersitItem item = nullptr;
    FormatVersitDate(vdtDateTime, TimeFormat, zone, value, name, this, &item, "");
    // The item stays null when no property was made for the value, so it is checked before the
    // parameter is set. Callers that use the returned item have to do the same.
    if (item != nullptr && zone != nullptr)
        SetParameter(item->Attributes, "TZID", zone->ZoneID, false);
    return item;
}

void TvCalendarObject::FillProperties() {
    const PvTimeZone zone = WriteZone();
    const bool toDo = CalendarType == vctToDo;
    // A type outside the name table falls back to the first name, which keeps the lookup in range.
    const size_t type = CalendarType < kVersitCalendarTypeNames.size() ? CalendarType : 0;
    ObjectType = kVersitCalendarTypeNames[type];
    AddPlainProperty("GEO", Geo);
    AddCategories(Categories, *this);
    AddProperty("DESCRIPTION", Description, veNone);
    AddProperty("LOCATION", Location, veNone);
    AddProperty("SUMMARY", Summary, veNone);
    AddProperty("UID", UID, veNone);
    for (const std::string& url : URLs) AddProperty("URL", url, veNone);
    AddProperty("CONTACT", Contact, veNone);
    if (!Organizer.empty()) {
        std::string address, name;
        // Organizer holds name and address in one string, the form Parse makes with FormatAddress.
        // They are split here because the address belongs in the value and the name in the CN
        // parameter.
        SplitAddressAndName(Organizer, address, name, true);
        PVersitItem item = AddProperty("ORGANIZER", "mailto:" + address, veNone);
        if (!name.empty()) SetParameter(item->Attributes, "CN", name, false);
    }
    AddDateTimeProperty("DTSTART", zone, DTStart);
    if (toDo) {
        AddDateTimeProperty("DUE", zone, Due);
        AddDateTimeProperty("COMPLETED", zone, Completed);
        AddProperty("PERCENT-COMPLETE", std::to_string(PercentComplete), veNone);
    } else {
        AddDateTimeProperty("DTEND", zone, DTEnd);
    }
    AddUTCDate("CREATED", Created);
    // The object has no field for DTSTAMP, so it repeats the creation time.
    AddUTCDate("DTSTAMP", Created);
    AddUTCDate("LAST-MODIFIED", LastModified);
    if (CalendarType != vctFreeBusy) {
        AddProperty("PRIORITY", std::to_string(Priority), veNone);
        AddProperty("SEQUENCE", std::to_string(Sequence), veNone);
        AddProperty("CLASS", kVersitClassNames[Classification % kVersitClassNames.size()], veNone);
    }
    // A status without a name in the table, as a value past its end, writes no STATUS at all.
    // Class and transparency are wrapped into range instead, so those always get a word.
    if (Status < kVersitStatusNames.size())
        AddProperty("STATUS", kVersitStatusNames[Status], veNone);
    AddProperty("TRANSP", kVersitTranspNames[Transparency % kVersitTranspNames.size()], veNone);

    // An iCalendar UNTIL takes the form of DTSTART.
    TvRecurrenceStart start = rsUTC;
    // The sign is tested first because an all-day start is whole days whatever TimeFormat says. A
    // start in a known zone keeps rsUTC, so its UNTIL is written in UTC.
    if (DTStart < 0)
        start = rsAllDay;
    else if (TimeFormat == tfFloating || (TimeFormat == tfTZ && zone == nullptr))
        start = rsFloating;
    // The client's own rule where the record could not hold it (in
    // vCalendar where that can say it).
    std::string ownRule;
    // RuleText is always in iCalendar form. It counts only while Recurrence still has a rule, so
    // setting RuleType to rtNone ends the series even if the old text is left. When the vCalendar
    // conversion gives an empty text, the rule is formatted from the record instead.
    if (!RuleText.empty() && Recurrence.RuleType != rtNone)
        ownRule = Format == vf8bit ? RuleText : ICalendarRuleToVCalendar(RuleText);
    AddProperty("RRULE",
                !ownRule.empty() ? ownRule : FormatRecurrence(&Recurrence, SyntaxOf(Format), start),
                vePlain);
    AddDateTimeProperty("RECURRENCE-ID", zone, RecurrenceID);
    if (Recurrence.RuleType != rtNone) {
        for (TDateTime date : RecurrenceDates) AddDateTimeProperty("RDATE", zone, date);
        for (TDateTime date : ExceptionDates) AddDateTimeProperty("EXDATE", zone, date);
    }
    for (const TvAttachment& attachment : Attachments) AddAttachment(*this, &attachment);
    for (const TvAttendee& attendee : Attendees) AddAttendee(*this, &attendee);

    // Alarms are placed relative to the due date of a task and to the start of anything else;
    // Parse uses the same base for vCalendar alarms.
    const TDateTime base = toDo ? Due : DTStart;
    for (const TvAlarm& alarm : Alarms) {
        if (Format == vf8bit) {
            // The formatted alarm is a nested block, handed over as the value of a BEGIN property.
            AddProperty("BEGIN", FormatAlarm(&alarm, kRecurrenceICalendar, base, toDo), vePlain);
        } else if (alarm.Action == aaAudio || alarm.Action == aaDisplay) {
            // vCalendar has a property of its own for each kind of alarm, and only audio and
            // display alarms are written; one with another action is left out of the text.
            AddProperty(alarm.Action == aaAudio ? "AALARM" : "DALARM",
                        FormatAlarm(&alarm, kRecurrenceVCalendar, base, toDo), veNone);
        }
    }
    for (const TvFreeBusy& period : FreeBusy) {
        PVersitItem item = AddProperty("FREEBUSY", FormatFreeBusy(&period), vePlain);
        if (item == nullptr) continue;
        if (period.Busy) SetParameter(item->Attributes, "FBTYPE", "BUSY", false);
        if (period.Free) SetParameter(item->Attributes, "FBTYPE", "FREE", false);
    }
}

// Clear(true) has to leave the typed fields alone, as FillProperties reads them right after it to
// make the properties anew.
std::string TvCalendarObject::BuildText(bool reset) {
    if (reset) Clear(true);
    FillProperties();
    return TXVersitParser::BuildText(reset);
}

// Finds the zone an item's TZID names: first in the calendar, then among the system's zones, and
// last by falling back to the calendar's final zone. Null means that the item has no TZID or that
// there is no zone at all, and Index is then left as it was. Since a system zone is added to the
// list, a call can move the list and make zone pointers taken earlier invalid.
PvTimeZone TvCalendarObject::ZoneOfItem(PVersitItem item, int32_t* index) {
    if (item == nullptr) return nullptr;
    const auto tzid = std::find_if(item->Attributes.begin(), item->Attributes.end(),
                                   [](const TVersitAttribute& a) { return a.Name == "TZID"; });
    if (tzid == item->Attributes.end()) return nullptr;
    std::string name = tzid->Value;
    std::erase(name, '"');
    TvTimeZones& zones = Calendar.TimeZones;
    int32_t found = Calendar.IndexOfTimeZone(name);
    if (found < 0) {
        // A zone named without its VTIMEZONE keeps its name and takes the
        // system's rules of it.
        TvTimeZone system;
        if (SystemTimeZone(name, system)) found = Calendar.AddTimeZone(std::move(system));
    }
    // With two zones in the list and a name that neither the calendar nor the system knows, the
    // result is index 1, the last one.
    if (found < 0) {
        if (zones.empty()) return nullptr;
        found = static_cast<int32_t>(zones.size() - 1);
    }
    if (index != nullptr) *index = found;
    return &zones[static_cast<size_t>(found)];
}

PvTimeZone TvCalendarObject::ReadZone() {
    return ZoneOfItem(FindProperty("DTSTART", nullptr, ""), &TimeZoneIndex);
}

// The first list has names that occur once in a component, the second those Parse gathers through
// ItemsNamed because they may repeat. DURATION belongs here although it is never written: Parse
// turns it into an end or due date, which is written in its place.
bool TvCalendarObject::ModelsItem(const TVersitItem& item) const {
    return ItemIsOneOf(
        *this, item,
        {"GEO",      "CATEGORIES", "DESCRIPTION", "LOCATION", "SUMMARY",       "UID",
         "CONTACT",  "ORGANIZER",  "DTSTART",     "DUE",      "COMPLETED",     "PERCENT-COMPLETE",
         "DTEND",    "DURATION",   "CREATED",     "DTSTAMP",  "LAST-MODIFIED", "PRIORITY",
         "SEQUENCE", "STATUS",     "TRANSP",      "CLASS",    "RRULE",         "RECURRENCE-ID"},
        {"URL", "EXDATE", "EXRULE", "RDATE", "ATTENDEE", "FREEBUSY", "ATTACH", "AALARM", "DALARM"});
}

bool TvCalendarObject::WritesParameter(const TVersitItem& item, size_t /*index*/,
                                       std::string_view name, std::string_view /*word*/) const {
    const std::string& base = item.Name;
    // The parameters the component writes from its fields; any other is
    // kept (a LANGUAGE, an attendee's CUTYPE or SENT-BY, an ALTREP).
    if (name == "TZID" || name == "VALUE") return true;
    if (base == "ORGANIZER") return name == "CN";
    if (base == "ATTENDEE")
        return name == "CN" || name == "ROLE" || name == "RSVP" || name == "PARTSTAT";
    if (base == "ATTACH") return name == "FMTTYPE";
    if (base == "FREEBUSY") return name == "FBTYPE";
    return false;
}

// Fills the fields from one component. The base class has to split the text first, since
// everything below looks up its items. The result only says what the base parser reported; missing
// properties leave their fields at 0, empty or the default.
bool TvCalendarObject::Parse(std::string_view text, bool /*keepNested*/, bool keepRaw) {
    const bool begun = TXVersitParser::Parse(text, true, keepRaw);
    auto value = [this](std::string_view name) { return GetPropertyValue(name, false, nullptr); };
    bool found = false;
    const int32_t type = IndexOfText(kVersitCalendarTypeNames, ObjectType, found);
    // An unknown component passes as an event here. TvCalendar::Parse looks at ObjectType again
    // and drops such an object.
    CalendarType = found ? static_cast<TVersitCalendarType>(type) : vctEvent;
    const bool toDo = CalendarType == vctToDo;
    Geo = value("GEO");
    Categories = value("CATEGORIES");
    Description = value("DESCRIPTION");
    Location = value("LOCATION");
    Summary = value("SUMMARY");
    UID = value("UID");
    URLs.clear();
    for (PVersitItem url : ItemsNamed("URL")) URLs.push_back(url->Value);
    Contact = value("CONTACT");

    PVersitItem organizer = nullptr;
    const std::string organizerText = StripMailto(GetPropertyValue("ORGANIZER", false, &organizer));
    Organizer = organizerText;
    if (organizer != nullptr) {
        std::string cn = GetItemAttribute(*organizer, "CN");
        std::erase(cn, '"');
        if (!cn.empty()) Organizer = FormatAddress(cn, organizerText, false);
    }

    // The index is kept beside the pointer because later lookups may add zones and move the list.
    // After that point startZone may only be tested for null, not followed.
    const PvTimeZone startZone = ReadZone();
    const int32_t startZoneIndex = TimeZoneIndex;
    auto readTime = [&](std::string_view name) {
        return ParseVersitDate(value(name), vdtDateTime, &TimeFormat, startZone);
    };
    DTStart = readTime("DTSTART");
    if (toDo) {
        Due = readTime("DUE");
        Completed = readTime("COMPLETED");
        PercentComplete = ReadNumber(value("PERCENT-COMPLETE"));
        DTEnd = 0;
    } else {
        DTEnd = readTime("DTEND");
        Due = Completed = 0;
        PercentComplete = 0;
    }
    TDateTime& end = toDo ? Due : DTEnd;
    // An end or due date in the text wins; DURATION is used only when that date is missing and
    // there is a start to count from.
    if (end == 0 && DTStart != 0) {
        const std::string duration = value("DURATION");
        if (!duration.empty()) {
            // A duration reads positive when it points backwards.
            const TDateTime forward = -ParseVersitDate(duration, vdtDuration, nullptr, nullptr);
            // A start of 46000.375 (09:00) and a duration of an hour and a half, 0.0625 days, end
            // at 46000.4375 (10:30). An all-day start needs AllDayEnd because its value is
            // negative.
            end = DTStart < 0 ? AllDayEnd(DTStart, forward) : DTStart + forward;
        }
    }

    Created = ReadDateTime("CREATED");
    LastModified = ReadDateTime("LAST-MODIFIED");
    Priority = ReadNumber(value("PRIORITY"));
    Sequence = ReadNumber(value("SEQUENCE"));
    Status = static_cast<TVersitStatus>(ReadEnum("STATUS", kVersitStatusNames, vsNone));
    Transparency = static_cast<TVersitTransp>(ReadEnum("TRANSP", kVersitTranspNames, vtOPAQUE));
    Classification = static_cast<TVersitClass>(ReadEnum("CLASS", kVersitClassNames, vcPublic));

    const std::string ruleValue = value("RRULE");
    ParseRecurrence(ruleValue, SyntaxOf(Format), Recurrence);
    RuleText.clear();
    // A rule the record cannot hold in full is also kept as text, so that writing the object again
    // does not cut it down to what the fields can say. A vCalendar rule is converted first, as
    // RuleText is kept in iCalendar form.
    if (Recurrence.RuleType != rtNone && !RecurrenceFitsRecord(ruleValue, SyntaxOf(Format))) {
        RuleText = Format == vf7bit ? VCalendarRuleToICalendar(ruleValue) : Trim(ruleValue);
        // The record takes what it can hold of that same text.
        if (Format == vf7bit && !RuleText.empty())
            ParseRecurrence(RuleText, kRecurrenceICalendar, Recurrence);
    }
    // RECURRENCE-ID and EXDATE are read in their own zones (their TZID or
    // UTC), an EXDATE without either in the start's.
    {
        PVersitItem item = nullptr;
        const std::string text = GetPropertyValue("RECURRENCE-ID", false, &item);
        RecurrenceID = ParseVersitDate(text, vdtDateTime, nullptr, ZoneOfItem(item, nullptr));
    }
    ExceptionDates.clear();
    RecurrenceDates.clear();
    if (Recurrence.RuleType != rtNone)
        for (const char* name : {"EXDATE", "RDATE"})
            for (PVersitItem exdate : ItemsNamed(name)) {
                TvExceptions& target = name[0] == 'E' ? ExceptionDates : RecurrenceDates;
                PvTimeZone own = ZoneOfItem(exdate, nullptr);
                // The start's zone is fetched again by index: the ZoneOfItem call just above, or
                // one for an earlier date, may have moved the list that startZone points into.
                if (own == nullptr && startZone != nullptr)
                    own = &Calendar.TimeZones[static_cast<size_t>(startZoneIndex)];
                // An EXDATE may list several values.
                TStringArray values;
                SplitStringEx(exdate->Value, ',', values, true);
                // The value 20261221T090000Z/PT1H,20261222T090000Z gives two dates, the first cut
                // at the slash. Empty parts and dates that read as 0 are skipped, since 0 would
                // mean no date.
                for (const std::string& one : values)
                    // A period (start/end) names its start.
                    if (const std::string start = Trim(one.substr(0, one.find('/')));
                        !start.empty())
                        if (const TDateTime v = ParseVersitDate(start, vdtDateTime, nullptr, own);
                            v != 0)
                            target.push_back(v);
            }
    TimeZoneIndex = startZoneIndex;
    // DTStart > 0 leaves out all-day series, which are negative and tied to no zone, and objects
    // without a start.
    SeriesInUTC =
        Format == vf8bit && Recurrence.RuleType != rtNone && TimeFormat == tfUTC && DTStart > 0;

    Attendees.clear();
    for (PVersitItem attendee : ItemsNamed("ATTENDEE"))
        ParseAttendee(*attendee, Attendees.emplace_back());

    FreeBusy.clear();
    for (PVersitItem period : ItemsNamed("FREEBUSY")) {
        TvFreeBusy& entry = FreeBusy.emplace_back();
        ParseFreeBusy(period->Value, entry);
        // The first attribute decides, whether written as FBTYPE=BUSY or as the bare word BUSY.
        // Another word, such as BUSY-TENTATIVE, clears both flags; without attributes they stay as
        // ParseFreeBusy left them.
        if (!period->Attributes.empty()) {
            const std::string word = AttributeValueOrName(period->Attributes.front());
            entry.Busy = word == "BUSY";
            entry.Free = word == "FREE";
        }
    }

    Attachments.clear();
    for (PVersitItem attach : ItemsNamed("ATTACH"))
        ParseAttachment(*attach, Attachments.emplace_back());

    Alarms.clear();
    if (Format == vf8bit) {
        for (PVersitItem block : ItemsNamed("VALARM"))
            ParseAlarm(block->Value, kRecurrenceICalendar, "", DTStart, toDo ? Due : DTEnd, toDo,
                       Alarms.emplace_back());
    } else {
        // A vCalendar alarm gets the same base for start and end, while a VALARM above gets both
        // dates.
        const TDateTime base = toDo ? Due : DTStart;
        for (const char* name : {"AALARM", "DALARM"})
            for (PVersitItem alarm : ItemsNamed(name))
                ParseAlarm(alarm->Value, kRecurrenceVCalendar, name, base, base, toDo,
                           Alarms.emplace_back());
    }
    return begun;
}

// ---------------------------------------------------------------------------
// TvCalendar

TvCalendar::TvCalendar() {
    MinVersion8bit = "2.0";
    Clear(false);
}

TvCalendar::~TvCalendar() = default;

void TvCalendar::Clear(bool keepExtras) {
    TXVersitParser::Clear(keepExtras);
    // BuildText calls Clear(true) just before it writes the objects, so they may go only on a full
    // clear.
    if (!keepExtras) Objects.clear();
}

TvCalendarObject& TvCalendar::AddObject(TVersitCalendarType type) {
    // The calendar owns the object. Because the list holds pointers, the returned reference stays
    // good when more objects are added, until Objects is cleared.
    Objects.push_back(std::make_unique<TvCalendarObject>(*this));
    Objects.back()->CalendarType = type;
    return *Objects.back();
}

void TvCalendar::FillProperties() {
    FormatFromVersion();
    ObjectType = "VCALENDAR";
    // An empty version is filled in from the form, so the text always states which of the two it
    // is in.
    if (Version.empty()) Version = Format == vf8bit ? "2.0" : "1.0";
    ProdID.clear();
    if (Format == vf8bit)
        for (const TvTimeZone& zone : TimeZones)
            ExtraText += FormatTimeZone(&zone, kRecurrenceICalendar);
}

std::string TvCalendar::BuildText(bool reset) {
    if (reset) Clear(true);
    // The version decides the form of this text only.
    const TVersitFormat format = Format;
    // This must come before the loop: it settles Format, which the objects take over, and puts the
    // zones into ExtraText ahead of the components that name them.
    FillProperties();
    for (const std::unique_ptr<TvCalendarObject>& object : Objects) {
        object->Format = Format;
        ExtraText += object->BuildText(reset);
    }
    std::string text = TXVersitParser::BuildText(reset);
    Format = format;
    return text;
}

bool TvCalendar::Parse(std::string_view text, bool /*keepNested*/, bool keepRaw) {
    const bool begun = TXVersitParser::Parse(text, true, keepRaw);
    if (Format == vf8bit)
        for (PVersitItem zone : ItemsNamed("VTIMEZONE"))
            if (zone->Name == "VTIMEZONE")
                ParseTimeZone(zone->Value, TimeZones.emplace_back(), kRecurrenceICalendar);
    Objects.clear();
    zoneIndex_.clear();
    // When two zones share an ID, emplace keeps the first, the same one the plain search in
    // IndexOfTimeZone finds.
    for (size_t i = 0; i < TimeZones.size(); ++i) zoneIndex_.emplace(TimeZones[i].ZoneID, i);
    for (const TVersitItem& item : Items) {
        auto object = std::make_unique<TvCalendarObject>(*this);
        object->Parse(item.Value, false, keepRaw);
        // Version and product belong to the calendar around the components, so an object must not
        // bring its own when it is written.
        object->Version.clear();
        object->ProdID.clear();
        bool found = false;
        IndexOfText(kVersitCalendarTypeNames, object->ObjectType, found);
        // Components of other kinds, such as VTIMEZONE, end here; the zones were already taken
        // into TimeZones above.
        if (found) Objects.push_back(std::move(object));
    }
    // The index serves only this parse. Left filled, it would miss zones put into TimeZones later
    // without AddTimeZone, while the plain search sees them.
    zoneIndex_.clear();
    Items.clear();
    return begun;
}

int32_t TvCalendar::AddTimeZone(TvTimeZone zone) {
    TimeZones.push_back(std::move(zone));
    const size_t index = TimeZones.size() - 1;
    // An empty index means that it is not in use, and then lookups search the list itself. A
    // filled one must learn of the new zone, or the next object naming it would add it a second
    // time.
    if (!zoneIndex_.empty()) zoneIndex_.emplace(TimeZones[index].ZoneID, index);
    return static_cast<int32_t>(index);
}

// Gives the position of the zone with exactly this ID, or -1.
int32_t TvCalendar::IndexOfTimeZone(std::string_view zoneID) const {
    if (!zoneIndex_.empty()) {
        const auto hit = zoneIndex_.find(std::string(zoneID));
        return hit == zoneIndex_.end() ? -1 : static_cast<int32_t>(hit->second);
    }
    for (size_t i = 0; i < TimeZones.size(); ++i)
        if (TimeZones[i].ZoneID == zoneID) return static_cast<int32_t>(i);
    return -1;
}

}  // namespace corvane
