// Calendar items as XML: events, tasks and journals in the ActiveSync form
// (the application data of the "Cal:" and "Tasks:" classes, and the
// "Email:" meeting request) and in the SIF form (the documents
// "appointment", "task" and "journal"), both ways; and the Windows
// time-zone record that ActiveSync carries base64-coded in "TimeZone".
//
// The value rules of the other item kinds apply (VersitXML.h): documents
// written indented without a declaration, SIF output with its characters
// relaxed, fields read by local name, absent elements as '' and numbers that
// are none as 0.
//
// Dates: the ActiveSync form writes UTC moments, compact (20090501T083000Z)
// or, where a field asks for it, extended (2009-05-01T08:30:00.000Z); the
// SIF form writes versit dates (a bare yyyymmdd for an all-day date). A SIF
// all-day end names the event's last day, the stored end is the day after;
// an ActiveSync recurrence end is the day after the stored until date.
//
// The time-zone record is the 172-byte TIME_ZONE_INFORMATION, little-endian
// and packed: a UTC+1 zone with daylight time one hour ahead has Bias -60,
// DaylightBias -60, StandardDate (month 10, Sunday, week 5, 03:00) and
// DaylightDate (month 3, Sunday, week 5, 02:00). A record that cannot be a
// zone (a fixed date that is no date, a month above 12, a time past 23:59,
// an offset beyond 26 hours) reads as no zone and is logged; the converters
// never raise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "groupware/versit/VersitCalendar.h"
#include "groupware/versit/VersitDates.h"
#include "platform/os/TimeZone.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// The size of the record.
inline constexpr size_t kTimeZoneRecordSize = 172;

// The XML of the calendar's first component: ActiveSync with Eas, else SIF;
// Flags are the conversion flags (kConvertException: an item written inside
// another one, which takes no server zone; kConvertMeetingRequest: the
// meeting-request form). '' for a calendar without components and for a
// free/busy component in SIF.
//
// The calendar changes in ways the caller sees: an ActiveSync event of a
// calendar without zones gets the server's zone appended to TimeZones
// (unless kConvertException), a recurrence without its weekday, day, week
// or month gets the start's stored back, and an alarm whose trigger is a
// moment rather than an offset gets the trigger 0.
std::string VCalendarToXML(TvCalendar& calendar, bool eas, int32_t flags);

// The vCalendar text of an appointment, task or journal document (the
// further calendar components of its changed instances included); '' when
// the XML holds no element.
std::string XMLToVCalendar(std::string_view xml, bool eas);

// The text of a date element. With Eas the value's magnitude is written in
// UTC: with Extended in the extended form (a value that already is UTC,
// LocalValue false, is first taken to the server's time), else compact.
// Without Eas the versit date-time by TimeFormat and Zone. '' for 0.
std::string FormatItemDate(bool eas, TvTimeFormat timeFormat, PvTimeZone zone, TDateTime value,
                           bool extended, bool localValue);

// The inverse: a versit date-time ("-" and ":" ignored; Z marks UTC, a text
// without it is in Zone's wall time when given; a bare date comes back
// negative); TimeFormat, when given, tells which form was read. With Eas
// and Extended the magnitude, in UTC when LocalValue is false. 0 when
// unreadable.
TDateTime ParseItemDate(std::string_view text, bool eas, TvTimeFormat* timeFormat, PvTimeZone zone,
                        bool extended, bool localValue);

// The record's 172 bytes, and back (missing bytes read as 0, bytes past
// 172 are ignored).
std::string TimeZoneRecordBytes(const TIME_ZONE_INFORMATION& info);
TIME_ZONE_INFORMATION TimeZoneRecordFromBytes(std::string_view bytes);

// The base64 text (no line breaks) of the record of Zone: its standard
// and, when present, daylight part with their names (at most 32 UTF-16
// units), offsets and yearly rules (or fixed dates).
std::string EncodeTimeZoneBlob(const TvTimeZone& zone);
// Reads a base64 record into Zone; false, with Zone cleared and a line in
// the log, when the record cannot be a zone.
bool DecodeTimeZoneBlob(std::string_view text, TvTimeZone& zone);
// The versit zone of a record: TZID "TZID", a standard part and a daylight
// part when DaylightDate has a month; yearly transitions become rules of
// rtYearDaily with their start in 1970. False, with Zone cleared, when the
// record cannot be a zone.
bool TimeZoneInfoToVersit(const TIME_ZONE_INFORMATION& info, TvTimeZone& zone);
// The server's own zone.
void GetLocalVersitTimeZone(TvTimeZone& zone);

}  // namespace corvane
