// Calendars: the VCALENDAR container with its time zones and its events,
// to-dos, journals and free/busy components.
//
// A calendar owns its components; each component is created for one
// calendar, keeps a plain reference to it and must not outlive it. The
// components always write in their calendar's Format: iCalendar 2.0
// (vf8bit: VTIMEZONE blocks, VALARM blocks) or vCalendar 1.0 (vf7bit: no
// zones, times in UTC, AALARM/DALARM). Date-times are server local time; a
// negative value is an all-day date (its magnitude is the day); 0 is "not
// set". Unreadable dates and numbers read as 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "groupware/versit/VersitDates.h"
#include "groupware/versit/VersitRecurrence.h"
#include "groupware/versit/VersitUnit.h"
#include "groupware/versit/VersitValues.h"

namespace corvane {

class TvCalendar;

using TvExceptions = std::vector<TDateTime>;

class TvCalendarObject : public TXVersitParser {
  public:
    // The component belongs to Calendar and takes its Format.
    explicit TvCalendarObject(TvCalendar& calendar);

    // Reads one component; nested VALARM blocks are always kept.
    bool Parse(std::string_view text, bool keepNested, bool keepRaw) override;
    // With Reset the property list (and PRODID) is rebuilt from the fields.
    std::string BuildText(bool reset) override;
    virtual void FillProperties();

    // Writes Value as the date-time property Name (nothing for 0): all-day
    // as a DATE, in UTC with Z for tfUTC, in Zone's wall time with TZID for
    // tfTZ with a zone, floating local time otherwise.
    PVersitItem AddDateTimeProperty(std::string_view name, PvTimeZone zone, TDateTime value);

    TvCalendar& Calendar;
    TVersitCalendarType CalendarType = vctEvent;
    std::string UID;
    int32_t Sequence = 0;
    TVersitClass Classification = vcPublic;
    TvTimeFormat TimeFormat = tfUTC;
    int32_t TimeZoneIndex = 0;  // into Calendar.TimeZones, for tfTZ
    std::string Geo;
    std::string Categories;
    std::string Description;
    std::string Location;
    std::string Summary;
    std::vector<std::string> URLs;
    std::string Organizer;  // an address, with an optional display name
    std::string Contact;
    TDateTime DTStart = 0;
    TDateTime DTEnd = 0;
    TDateTime Completed = 0;
    TDateTime Due = 0;
    TDateTime Created = 0;
    TDateTime LastModified = 0;
    int32_t Priority = 0;
    int32_t PercentComplete = 0;
    TVersitStatus Status = vsNone;
    TVersitTransp Transparency = vtOPAQUE;
    TDateTime RecurrenceID = 0;
    TvRecurrence Recurrence;
    // The client's RRULE as iCalendar text when Recurrence cannot hold its
    // whole meaning (see RecurrenceFitsRecord); written instead of
    // Recurrence in iCalendar, and expanded in its place.
    std::string RuleText;
    // RDATE: occurrences added to the rule's.
    TvExceptions RecurrenceDates;
    // An iCalendar series whose start is given in UTC: it recurs in UTC
    // (the same UTC hour all year), not at a wall time of the server's.
    bool SeriesInUTC = false;
    TvExceptions ExceptionDates;
    TvAttachments Attachments;
    TvAttendees Attendees;
    std::vector<TvAlarm> Alarms;
    std::vector<TvFreeBusy> FreeBusy;

  protected:
    void ResetFields() override;
    bool ModelsItem(const TVersitItem& item) const override;
    bool WritesParameter(const TVersitItem& item, size_t index, std::string_view name,
                         std::string_view word) const override;

  private:
    // The zone the date-times of this component are written in, or nullptr;
    // a 7-bit component in a zone switches to UTC.
    PvTimeZone WriteZone();
    // The zone of a parsed DTSTART's TZID, or nullptr.
    PvTimeZone ReadZone();
    // The zone of an item's TZID: the calendar's zone of that TZID, else
    // the system's zone of that name (added to the calendar), else the
    // calendar's last zone; nullptr without TZID or zones.
    PvTimeZone ZoneOfItem(PVersitItem item, int32_t* index);
};

class TvCalendar : public TXVersitParser {
  public:
    TvCalendar();
    ~TvCalendar() override;
    TvCalendar(const TvCalendar&) = delete;
    TvCalendar& operator=(const TvCalendar&) = delete;

    // Without KeepExtras also frees the components. TimeZones stay.
    void Clear(bool keepExtras) override;
    // Reads the zones (2.0 only; appended to TimeZones) and the components
    // (unknown nested blocks are dropped); the calendar's own property list
    // is emptied afterwards, its X- properties kept.
    bool Parse(std::string_view text, bool keepNested, bool keepRaw) override;
    // VCALENDAR, METHOD, VERSION (2.0, or 1.0 in the 7-bit form, when
    // empty), the VTIMEZONE blocks (2.0 only), the components in order, the
    // calendar's X- properties.
    std::string BuildText(bool reset) override;
    virtual void FillProperties();

    // A new component of this calendar, appended to Objects.
    TvCalendarObject& AddObject(TVersitCalendarType type);

    std::vector<std::unique_ptr<TvCalendarObject>> Objects;
    TvTimeZones TimeZones;

    // The index of the first zone with exactly that TZID; -1 when none.
    int32_t IndexOfTimeZone(std::string_view zoneID) const;
    // Appends Zone to TimeZones; its index.
    int32_t AddTimeZone(TvTimeZone zone);

  private:
    // First zone of each TZID while a parse reads the components.
    std::unordered_map<std::string, size_t> zoneIndex_;
};

}  // namespace corvane
