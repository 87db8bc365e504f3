/*
 * Checks the versit value records by writing them to text, reading text back, and comparing both
 * the written form and the fields. Attendees and attachments go through a TVersitParser as items,
 * while alarms and free/busy periods are strings that a property of a parent component carries.
 * The expected times rest on ScopedTZ setting Europe/Berlin, since the records hold local times
 * and the text holds UTC: one hour apart in January, two in July. Records are often filled before
 * a read, which shows what the readers overwrite and what they leave. The last test has a Python
 * iCalendar library read the same output.
 */
#include "groupware/versit/VersitValues.h"

#include <gtest/gtest.h>

#include <string>

#include "groupware/versit/VersitDates.h"
#include "groupware/versit/VersitRecurrence.h"
#include "groupware/versit/VersitTestZone.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

using testing::At;
using testing::kMinute;
using testing::ScopedTZ;

// Lookup ignores letter case and gives 0 when no entry matches, so member 0 is the fallback:
// "X-OTHER" becomes vsNone and "SPEAK" becomes aaAudio. aaNone has ordinal 4 and is reached
// through the empty text at that place, which keeps a missing ACTION apart from an unknown one.
// Reordering an enumeration without its table breaks these rows.
TEST(VersitValues, NameTablesFindTheirEmptyEntries) {
    struct Case {
        const std::vector<std::string>* table;
        const char* text;
        int32_t ordinal;
    };
    const Case cases[] = {
        {&kVersitStatusNames, "", vsNone},
        {&kVersitStatusNames, "needs-action", vsNEEDSACTION},
        {&kVersitStatusNames, "X-OTHER", vsNone},
        {&kAlarmActionNames, "", aaNone},
        {&kAlarmActionNames, "SPEAK", aaAudio},
        {&kAlarmActionNames, "Display", aaDisplay},
        {&kVersitAddressNames, "", vcNone},
        {&kVersitAddressNames, "work", vcWORK},
        {&kVersitPhoneNames, "", vpNone},
        {&kVersitPhoneNames, "PCS", vpPCS},
        {&kVersitEmailNames, "eworld", veeWorld},
        {&kVersitKindNames, "GROUP", vkGroup},
        {&kVersitCalendarTypeNames, "VFREEBUSY", vctFreeBusy},
    };
    for (const Case& c : cases) {
        bool found = false;
        EXPECT_EQ(IndexOfText(*c.table, c.text, found), c.ordinal) << c.text;
    }
    // The tables must be as long as the Types arrays of TvCardPhone and TvCardAddress, 15 and 8,
    // or a type found in them could have an ordinal outside its array.
    EXPECT_EQ(kVersitPhoneNames.size(), 15u);
    EXPECT_EQ(kVersitAddressNames.size(), 8u);
    EXPECT_EQ(StripMailto("MailTo:x@y"), "x@y");
    // The colon belongs to the prefix, so "mailto" alone stays as it is.
    EXPECT_EQ(StripMailto("mailto"), "mailto");
    EXPECT_EQ(StripMailto("x@y"), "x@y");
}

TEST(VersitValues, AttendeesWrittenAndRead) {
    TVersitParser parser;
    TvAttendee jane{"x@y", "Doe, Jane", vsACCEPTED, "", true, "row-7"};
    AddAttendee(parser, &jane);
    TvAttendee chair{"boss@y", "", vsNone, "CHAIR", false, ""};
    AddAttendee(parser, &chair);
    ASSERT_EQ(parser.Items.size(), 2u);
    // The comma in the name is why CN stands in quotes. The empty Role leaves out ROLE, and
    // "row-7" appears nowhere because AttendeeID is not part of the property.
    EXPECT_EQ(parser.FormatProperty(&parser.Items[0]),
              "ATTENDEE;CN=\"Doe, Jane\";RSVP=TRUE;PARTSTAT=ACCEPTED:mailto:x@y");
    // An empty name, a false RSVP and vsNone write no parameter at all, rather than an empty one.
    EXPECT_EQ(parser.FormatProperty(&parser.Items[1]), "ATTENDEE;ROLE=CHAIR:mailto:boss@y");

    struct Case {
        const char* line;
        const char* email;
        const char* name;
        TVersitStatus status;
        bool rsvp;
    };
    // PARTSTAT matches in either letter case, but RSVP counts as set only for the upper-case TRUE:
    // the second row has "RSVP=true" and expects false. The order of the parameters does not
    // matter, as the last row shows.
    const Case cases[] = {
        {"ATTENDEE;CN=\"Doe, Jane\";RSVP=TRUE;PARTSTAT=ACCEPTED:mailto:x@y", "x@y", "Doe, Jane",
         vsACCEPTED, true},
        {"ATTENDEE;PARTSTAT=accepted;RSVP=true:MAILTO:a@b", "a@b", "", vsACCEPTED, false},
        {"ATTENDEE;PARTSTAT=X-OTHER:c@d", "c@d", "", vsNone, false},
        {"ATTENDEE;PARTSTAT=DECLINED;CN=Bob:mailto:e@f", "e@f", "Bob", vsDECLINED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TVersitParser in;
        in.Parse(std::string("BEGIN:VEVENT\r\n") + c.line + "\r\nEND:VEVENT\r\n", false, false);
        PVersitItem item = in.FindItem("ATTENDEE", nullptr, "");
        ASSERT_NE(item, nullptr);
        TvAttendee a;
        // Filled before the read, so a reader that reset the whole record would fail here; the
        // conversions rely on the row id surviving.
        a.AttendeeID = "kept";
        ParseAttendee(*item, a);
        EXPECT_EQ(a.Email, c.email);
        EXPECT_EQ(a.Name, c.name);
        EXPECT_EQ(a.Status, c.status);
        EXPECT_EQ(a.RSVP, c.rsvp);
        EXPECT_EQ(a.AttendeeID, "kept");
    }
}

TEST(VersitValues, AttachmentsWrittenAndRead) {
    std::string bytes;
    // Steps of 7 wrapped to a byte give 100 different values, among them NUL (i = 0), LF (i = 38,
    // 266 - 256 = 10), CR (i = 75, 525 - 512 = 13) and values above 127. Content treated as text
    // anywhere on the way would not come back equal.
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i * 7);
    TVersitParser parser;
    const TvAttachment binary{vtBinary, "a.bin", bytes, "application/octet-stream"};
    AddAttachment(parser, &binary);
    // The semicolon in the reference must come back unchanged, without a backslash before it.
    const TvAttachment link{vtURL, "", "http://x.example/f;1", ""};
    AddAttachment(parser, &link);
    // Empty data adds no item, so the count below is two, not three.
    const TvAttachment empty{vtBinary, "e", "", "x/y"};
    AddAttachment(parser, &empty);
    ASSERT_EQ(parser.Items.size(), 2u);
    const std::string text = parser.FormatProperty(&parser.Items[0]);
    // rfind from position 0 tests for a prefix. The base64 content after the colon is checked by
    // decoding it again below.
    EXPECT_EQ(text.rfind("ATTACH;X-ORACLE-FILENAME=a.bin;FMTTYPE=application/octet-stream;"
                         "ENCODING=B;VALUE=BINARY:",
                         0),
              0u)
        << text;

    // BuildText needs the component name to give a VEVENT that the second parser can read.
    parser.ObjectType = "VEVENT";
    TVersitParser in;
    in.Parse(parser.BuildText(false), false, false);
    ASSERT_EQ(in.Items.size(), 2u);
    TvAttachment back;
    ParseAttachment(in.Items[0], back);
    EXPECT_EQ(back.Kind, vtBinary);
    EXPECT_EQ(back.Data, bytes);
    EXPECT_EQ(back.FileName, "a.bin");
    EXPECT_EQ(back.FormatType, "application/octet-stream");
    // The record still holds the binary attachment here. FileName expected as "" shows that a
    // missing parameter clears the old "a.bin".
    ParseAttachment(in.Items[1], back);
    EXPECT_EQ(back.Kind, vtURL);
    EXPECT_EQ(back.Data, "http://x.example/f;1");
    EXPECT_EQ(back.FileName, "");
}

TEST(VersitValues, ICalendarAlarms) {
    const ScopedTZ tz("Europe/Berlin");
    struct Case {
        TvAlarm alarm;
        bool relatedToEnd;
        const char* text;
    };
    // Triggers are days before the reference moment, so the sign turns round in the text: 15
    // minutes gives -PT15M and -1 gives P1D, a day after. A zero offset is written as -PT0M. The
    // value for 2024-07-01 08:00 is taken as a moment instead and written in UTC, 06:00 in summer
    // time. Target goes out as ATTENDEE for email and ATTACH for a procedure, and aaNone writes
    // neither an ACTION line nor its "x".
    const Case cases[] = {
        {{aaDisplay, 15 * kMinute, 0, "", ""},
         true,
         "VALARM\r\nACTION:DISPLAY\r\nTRIGGER;VALUE=DURATION;RELATED=END:-PT15M\r\nEND:VALARM"},
        {{aaEmail, 0, 0, "Mail", ""},
         false,
         "VALARM\r\nDESCRIPTION:Mail\r\nACTION:EMAIL\r\nTRIGGER;VALUE=DURATION:-PT0M\r\n"
         "END:VALARM"},
        {{aaEmail, 1.0 / 24, 0, "", "a@b"},
         false,
         "VALARM\r\nACTION:EMAIL\r\nTRIGGER;VALUE=DURATION:-PT1H\r\nATTENDEE:mailto:a@b\r\n"
         "END:VALARM"},
        {{aaProcedure, -1, At(2024, 1, 15, 10), "", "file:///run.sh"},
         false,
         "VALARM\r\nACTION:PROCEDURE\r\nTRIGGER;VALUE=DURATION:P1D\r\n"
         "X-MOZ-LASTACK:20240115T090000Z\r\nATTACH:file:///run.sh\r\nEND:VALARM"},
        {{aaNone, At(2024, 7, 1, 8), 0, "", "x"},
         false,
         "VALARM\r\nTRIGGER;VALUE=DATE-TIME:20240701T060000Z\r\nEND:VALARM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text =
            FormatAlarm(&c.alarm, kRecurrenceICalendar, At(2024, 1, 15, 10), c.relatedToEnd);
        EXPECT_EQ(text, c.text);
        TvAlarm back;
        back.Target = "stays";
        // FormatAlarm leaves off "BEGIN:" and the final line break, because the parent's BEGIN
        // property supplies both. They are put back here to give ParseAlarm a full component.
        ParseAlarm("BEGIN:" + text + "\r\n", kRecurrenceICalendar, "", At(2024, 1, 15, 10),
                   At(2024, 1, 15, 11), c.relatedToEnd, back);
        EXPECT_EQ(back.Action, c.alarm.Action);
        // Times are fractions of a day, so equality is tested within 1e-6 day, about 0.09 seconds.
        EXPECT_NEAR(back.Trigger, c.alarm.Trigger, 1e-6);
        EXPECT_NEAR(back.LastAck, c.alarm.LastAck, 1e-6);
        EXPECT_EQ(back.Description, c.alarm.Description);
        // Display alarms and those without an action have no target property, so the reader leaves
        // Target alone. For the other actions it is overwritten, even with "" when the line is
        // absent, as in the second case.
        const bool keepsTarget = c.alarm.Action == aaNone || c.alarm.Action == aaDisplay;
        EXPECT_EQ(back.Target, keepsTarget ? std::string("stays") : c.alarm.Target);
    }

    // A trigger related to the other end moves by the event's span.
    struct Related {
        const char* trigger;
        bool relatedToEnd;
        TDateTime expected;
    };
    // The event runs from 10:00 to 11:00. A quarter of an hour before the end is 10:45, which kept
    // against the start is 15 - 60 = -45 minutes; a quarter before the start is 09:45, which kept
    // against the end is 15 + 60 = 75. A date-time trigger is a fixed moment, so RELATED does not
    // move it: 08:00 UTC reads as 09:00 local.
    const Related related[] = {
        {"TRIGGER;RELATED=END:-PT15M", false, 15 * kMinute - 1.0 / 24},
        {"TRIGGER;RELATED=END:-PT15M", true, 15 * kMinute},
        {"TRIGGER:-PT15M", true, 15 * kMinute + 1.0 / 24},
        {"TRIGGER;RELATED=START:PT5M", false, -5 * kMinute},
        {"TRIGGER;VALUE=DATE-TIME;RELATED=END:20240115T080000Z", false, At(2024, 1, 15, 9)},
    };
    for (const Related& r : related) {
        TvAlarm alarm;
        ParseAlarm(
            std::string("BEGIN:VALARM\r\nACTION:AUDIO\r\n") + r.trigger + "\r\nEND:VALARM\r\n",
            kRecurrenceICalendar, "", At(2024, 1, 15, 10), At(2024, 1, 15, 11), r.relatedToEnd,
            alarm);
        EXPECT_NEAR(alarm.Trigger, r.expected, 1e-6) << r.trigger << " " << r.relatedToEnd;
    }

    // The unknown action falls back to audio, and its ATTACH is then read as the target of an
    // audio alarm.
    TvAlarm speak;
    ParseAlarm(
        "BEGIN:VALARM\r\nACTION:SPEAK\r\nTRIGGER:-PT1M\r\nX-MOZ-LASTACK:20400101T000000Z\r\n"
        "ATTACH:beep.wav\r\nEND:VALARM\r\n",
        kRecurrenceICalendar, "", 0, 0, false, speak);
    EXPECT_EQ(speak.Action, aaAudio);
    EXPECT_EQ(speak.LastAck, 50424.0);
    EXPECT_EQ(speak.Target, "beep.wav");
    // With no ACTION line the result is aaNone, although a new TvAlarm starts as aaAudio: the
    // reader must set the field even when the line is missing.
    TvAlarm silent;
    ParseAlarm("BEGIN:VALARM\r\nTRIGGER:-PT1M\r\nEND:VALARM\r\n", kRecurrenceICalendar, "", 0, 0,
               false, silent);
    EXPECT_EQ(silent.Action, aaNone);
}

TEST(VersitValues, VCalendarAlarms) {
    const ScopedTZ tz("Europe/Berlin");
    const TDateTime start = At(2024, 1, 15, 10);
    TvAlarm alarm{aaAudio, 30 * kMinute, 0, "", ""};
    // 10:00 less 30 minutes is 09:30 local, 08:30 UTC.
    EXPECT_EQ(FormatAlarm(&alarm, kRecurrenceVCalendar, start, false), "20240115T083000Z");
    // A negative start counts by its absolute value: midnight on the 15th less 30 minutes is 23:30
    // on the 14th, 22:30 UTC.
    EXPECT_EQ(FormatAlarm(&alarm, kRecurrenceVCalendar, -At(2024, 1, 15), false),
              "20240114T223000Z");
    // An absolute trigger is written as the moment itself.
    TvAlarm absolute{aaDisplay, At(2024, 1, 14, 18), 0, "", ""};
    EXPECT_EQ(FormatAlarm(&absolute, kRecurrenceVCalendar, start, false), "20240114T170000Z");
    // A syntax that is neither 0 nor 1 gives an empty text.
    EXPECT_EQ(FormatAlarm(&alarm, 7, start, false), "");

    struct Case {
        const char* value;
        const char* prop;
        TAlarmAction action;
        TDateTime trigger;
    };
    // The property name decides the action, and PALARM gives aaNone. Only the part before the
    // first semicolon is the run time; without a Z it is local, so 09:30 against the 10:00 start
    // is 30 minutes.
    const Case cases[] = {
        {"20240115T093000;PT5M;2;beep.wav", "AALARM", aaAudio, 30 * kMinute},
        {"20240115T083000Z", "DALARM", aaDisplay, 30 * kMinute},
        // After the start the offset is negative: the alarm keeps its moment.
        {"20240115T103000", "AALARM", aaAudio, -30 * kMinute},
        // Years from its start the moment itself is kept.
        {"20400115T093000Z", "DALARM", aaDisplay, At(2040, 1, 15, 10, 30)},
        {"20240115T093000", "PALARM", aaNone, 30 * kMinute},
    };
    for (const Case& c : cases) {
        TvAlarm back;
        back.Description = "kept";
        ParseAlarm(c.value, kRecurrenceVCalendar, c.prop, start, start + 1.0 / 24, false, back);
        EXPECT_EQ(back.Action, c.action) << c.value;
        EXPECT_NEAR(back.Trigger, c.trigger, 1e-6) << c.value;
        EXPECT_EQ(back.Description, "kept");
    }
    // Read and written again, an alarm runs at the moment it came with, on
    // either side of the start and at any distance.
    for (const char* moment : {"20240115T093000Z", "20240101T093000Z", "20151229T040000Z",
                               "20240115T083000Z", "20450101T000000Z"}) {
        SCOPED_TRACE(moment);
        TvAlarm back;
        ParseAlarm(moment, kRecurrenceVCalendar, "DALARM", start, start, false, back);
        // Compared as text, so a moment kept as a fraction of a day must come back to the exact
        // second.
        EXPECT_EQ(FormatAlarm(&back, kRecurrenceVCalendar, start, false), moment);
    }
}

TEST(VersitValues, FreeBusyPeriods) {
    const ScopedTZ tz("Europe/Berlin");
    const TvFreeBusy period{At(2024, 1, 15, 10), At(2024, 1, 15, 11, 30), true, false};
    EXPECT_EQ(FormatFreeBusy(&period), "20240115T090000Z/20240115T103000Z");
    // EndTime 0 means no end: the slash is still written, with nothing after it.
    const TvFreeBusy open{At(2024, 1, 15, 10), 0, false, true};
    EXPECT_EQ(FormatFreeBusy(&open), "20240115T090000Z/");

    // Every field starts out set, so the checks show that the reader replaces both times and
    // clears Busy and Free, which the text does not carry. The second period after the comma is
    // ignored.
    TvFreeBusy back{1, 2, true, true};
    ParseFreeBusy("20240115T090000Z/20240115T103000Z,20240116T090000Z/20240116T100000Z", back);
    EXPECT_NEAR(back.StartTime, At(2024, 1, 15, 10), 1e-6);
    EXPECT_NEAR(back.EndTime, At(2024, 1, 15, 11, 30), 1e-6);
    EXPECT_FALSE(back.Busy);
    EXPECT_FALSE(back.Free);
    ParseFreeBusy("20240115T090000Z/PT1H", back);
    EXPECT_NEAR(back.StartTime, At(2024, 1, 15, 10), 1e-6);
    EXPECT_EQ(back.EndTime, 0);
    // Empty text resets the start left by the read before it.
    ParseFreeBusy("", back);
    EXPECT_EQ(back.StartTime, 0);
}

// python3-icalendar reads the alarms, attendees and free/busy periods we
// write inside an event and a VFREEBUSY.
const char kPeerScript[] = R"PY(
import sys
import icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
out = []
ev = cal.walk('VEVENT')[0]
for a in ev.get('ATTENDEE'):
    out.append('ATTENDEE %s cn=%s rsvp=%s partstat=%s' % (a, a.params.get('CN'),
               a.params.get('RSVP'), a.params.get('PARTSTAT')))
for al in ev.walk('VALARM'):
    t = al['TRIGGER']
    out.append('VALARM %s %s %s related=%s attendee=%s' % (al.get('ACTION'), al.decoded('TRIGGER'),
               t.params.get('VALUE'), t.params.get('RELATED'), al.get('ATTENDEE')))
fb = cal.walk('VFREEBUSY')[0]
periods = fb['FREEBUSY'] if isinstance(fb['FREEBUSY'], list) else [fb['FREEBUSY']]
for p in periods:
    s, e = p.start, p.end
    out.append('FREEBUSY %s %s' % (s.isoformat(), e.isoformat()))
print('\n'.join(out))
)PY";

TEST(VersitValues, IcalendarReadsOurAlarmsAttendeesAndPeriods) {
    const ScopedTZ tz("Europe/Berlin");
    const TDateTime start = At(2024, 1, 15, 10);
    TVersitParser event;
    event.ObjectType = "VEVENT";
    event.AddProperty("UID", "v1@corvane", veNone);
    FormatVersitDate(vdtDateTime, tfUTC, nullptr, start, "DTSTART", &event, nullptr, "");
    const TvAttendee jane{"x@y", "Doe, Jane", vsACCEPTED, "", true, ""};
    AddAttendee(event, &jane);
    const TvAttendee bob{"bob@y", "Bob", vsNEEDSACTION, "REQ-PARTICIPANT", false, ""};
    AddAttendee(event, &bob);
    const TvAlarm display{aaDisplay, 15 * kMinute, 0, "Soon", ""};
    // The value holds several lines, from VALARM to END:VALARM. With vePlain they pass unescaped,
    // so the one BEGIN property becomes a nested component.
    event.AddProperty("BEGIN", FormatAlarm(&display, kRecurrenceICalendar, start, true), vePlain);
    const TvAlarm mail{aaEmail, 1.0 / 24, 0, "Mail", "a@b"};
    event.AddProperty("BEGIN", FormatAlarm(&mail, kRecurrenceICalendar, start, false), vePlain);
    const TvAlarm fixed{aaAudio, At(2024, 1, 14, 18), 0, "", ""};
    event.AddProperty("BEGIN", FormatAlarm(&fixed, kRecurrenceICalendar, start, false), vePlain);
    TVersitParser busy;
    busy.ObjectType = "VFREEBUSY";
    busy.AddProperty("UID", "f1@corvane", veNone);
    const TvFreeBusy period{start, start + 1.5 / 24, true, false};
    busy.AddProperty("FREEBUSY", FormatFreeBusy(&period), vePlain);
    TVersitParser calendar;
    calendar.ObjectType = "VCALENDAR";
    calendar.Version = "2.0";
    calendar.ProdID = "-//corvane//test//EN";
    // ExtraText places the two finished components inside the calendar, so both must be built
    // before it.
    calendar.ExtraText = event.BuildText(false) + busy.BuildText(false);
    const testing::TempDir dir;
    const std::string out = testing::RunPython(
        dir, kPeerScript, {testing::WriteTestFile(dir, "a.ics", calendar.BuildText(false))});
    // Python prints minus 15 minutes as "-1 day, 23:45:00", since its timedelta keeps the time
    // part positive. A parameter that was not written shows as None, as Bob's RSVP does. The
    // periods are in UTC: 10:00 plus 90 minutes local is 09:00 to 10:30.
    EXPECT_EQ(out,
              "ATTENDEE mailto:x@y cn=Doe, Jane rsvp=TRUE partstat=ACCEPTED\n"
              "ATTENDEE mailto:bob@y cn=Bob rsvp=None partstat=NEEDS-ACTION\n"
              "VALARM DISPLAY -1 day, 23:45:00 DURATION related=END attendee=None\n"
              "VALARM EMAIL -1 day, 23:00:00 DURATION related=None attendee=mailto:a@b\n"
              "VALARM AUDIO 2024-01-14 17:00:00+00:00 DATE-TIME related=None attendee=None\n"
              "FREEBUSY 2024-01-15T09:00:00+00:00 2024-01-15T10:30:00+00:00\n")
        << calendar.BuildText(false);
}

}  // namespace
}  // namespace corvane
