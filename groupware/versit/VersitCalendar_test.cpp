#include "groupware/versit/VersitCalendar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "groupware/versit/VersitTestZone.h"

namespace corvane {
namespace {

using testing::At;
using testing::kMinute;
using testing::ScopedTZ;

std::string Calendar(const std::string& inner, const std::string& version = "2.0") {
    return "BEGIN:VCALENDAR\r\nVERSION:" + version + "\r\n" + inner + "END:VCALENDAR\r\n";
}

// A zone without daylight time, OffsetHours east of UTC.
TvTimeZone FixedZone(const std::string& id, int offsetHours) {
    TvTimeZone zone;
    zone.ZoneID = id;
    zone.Standard.Present = true;
    zone.Standard.OffsetFrom = offsetHours / 24.0;
    zone.Standard.OffsetTo = offsetHours / 24.0;
    zone.Standard.ZoneName = id;
    zone.Standard.StartDate = At(1970, 1, 1);
    return zone;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(VersitCalendar, MinimalEventComposesExactly) {
    const ScopedTZ tz("UTC");
    TvCalendar calendar;
    TvCalendarObject& event = calendar.AddObject(vctEvent);
    event.TimeFormat = tfUTC;
    event.DTStart = At(2024, 1, 1, 10);
    event.DTEnd = At(2024, 1, 1, 11);
    EXPECT_EQ(calendar.BuildText(true),
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\n"
              "DTEND:20240101T110000Z\r\nPRIORITY:0\r\nSEQUENCE:0\r\nCLASS:PUBLIC\r\n"
              "TRANSP:OPAQUE\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");

    // A composed version stays; only an empty one follows the format.
    calendar.Format = vf7bit;
    EXPECT_TRUE(Contains(calendar.BuildText(true), "VERSION:2.0\r\n"));

    // The 1.0 form: no zone block, a zoned event written in UTC.
    calendar.Version.clear();
    calendar.TimeZones.push_back(FixedZone("Zone/East", 2));
    event.TimeFormat = tfTZ;
    EXPECT_EQ(calendar.BuildText(true),
              "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\n"
              "DTEND:20240101T110000Z\r\nPRIORITY:0\r\nSEQUENCE:0\r\nCLASS:PUBLIC\r\n"
              "TRANSP:OPAQUE\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    EXPECT_EQ(event.TimeFormat, tfUTC);
}

TEST(VersitCalendar, ZonedEventWritesItsZoneAndReadsBack) {
    const ScopedTZ tz("UTC");
    TvCalendar calendar;
    calendar.TimeZones.push_back(FixedZone("Zone/East", 2));
    calendar.TimeZones.push_back(FixedZone("Zone/Far", 5));
    TvCalendarObject& event = calendar.AddObject(vctEvent);
    event.TimeFormat = tfTZ;
    event.TimeZoneIndex = 1;
    event.DTStart = At(2024, 1, 1, 10);
    event.DTEnd = -At(2024, 1, 2);
    const std::string text = calendar.BuildText(true);
    EXPECT_TRUE(Contains(text, "VERSION:2.0\r\nBEGIN:VTIMEZONE\r\nTZID:Zone/East\r\n")) << text;
    EXPECT_TRUE(Contains(text, "END:VTIMEZONE\r\nBEGIN:VTIMEZONE\r\nTZID:Zone/Far\r\n")) << text;
    EXPECT_TRUE(Contains(text, "DTSTART;TZID=Zone/Far:20240101T150000\r\n")) << text;
    // TZID comes after the other parameters, also on a date.
    EXPECT_TRUE(Contains(text, "DTEND;VALUE=DATE;TZID=Zone/Far:20240102\r\n")) << text;

    TvCalendar back;
    ASSERT_TRUE(back.Parse(text, false, false));
    ASSERT_EQ(back.TimeZones.size(), 2u);
    ASSERT_EQ(back.Objects.size(), 1u);
    EXPECT_NEAR(back.Objects[0]->DTStart, event.DTStart, 1e-6);
    EXPECT_EQ(back.Objects[0]->DTEnd, event.DTEnd);
    EXPECT_EQ(back.Objects[0]->TimeZoneIndex, 1);
    // A new parse appends its zones.
    ASSERT_TRUE(back.Parse(text, false, false));
    EXPECT_EQ(back.TimeZones.size(), 4u);
}

TEST(VersitCalendar, DatesReadWithTheirZoneAndForm) {
    const ScopedTZ tz("UTC");
    const std::string zones =
        "BEGIN:VTIMEZONE\r\nTZID:Zone/A\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0100\r\n"
        "TZOFFSETTO:+0100\r\nDTSTART:19700101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:Zone/B\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0300\r\n"
        "TZOFFSETTO:+0300\r\nDTSTART:19700101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    struct Case {
        const char* what;
        std::string lines;
        TDateTime start;
        TDateTime end;
        TvTimeFormat format;
    };
    const Case cases[] = {
        {"floating plus an hour", "DTSTART:20240101T100000\r\nDURATION:PT1H\r\n",
         At(2024, 1, 1, 10), At(2024, 1, 1, 11), tfFloating},
        {"utc", "DTSTART:20240101T100000Z\r\nDTEND:20240101T113000Z\r\n", At(2024, 1, 1, 10),
         At(2024, 1, 1, 11, 30), tfUTC},
        {"all-day plus two days", "DTSTART;VALUE=DATE:20240101\r\nDURATION:P2D\r\n",
         -At(2024, 1, 1), -At(2024, 1, 3), tfFloating},
        {"all-day plus nothing", "DTSTART;VALUE=DATE:20240101\r\nDURATION:PT0S\r\n",
         -At(2024, 1, 1), -At(2024, 1, 2), tfFloating},
        {"all-day plus a week", "DTSTART;VALUE=DATE:20240101\r\nDURATION:P1W\r\n", -At(2024, 1, 1),
         -At(2024, 1, 8), tfFloating},
        {"an end beats a duration",
         "DTSTART:20240101T100000\r\nDTEND:20240101T103000\r\n"
         "DURATION:PT5H\r\n",
         At(2024, 1, 1, 10), At(2024, 1, 1, 10, 30), tfFloating},
        {"first zone", "DTSTART;TZID=Zone/A:20240101T100000\r\n", At(2024, 1, 1, 9), 0, tfTZ},
        {"unknown zone falls back to the last", "DTSTART;TZID=Nowhere:20240101T100000\r\n",
         At(2024, 1, 1, 7), 0, tfTZ},
        {"bad date", "DTSTART:2024XX01T100000\r\nDURATION:PT1H\r\n", 0, 0, tfFloating},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TvCalendar calendar;
        ASSERT_TRUE(calendar.Parse(
            Calendar(zones + "BEGIN:VEVENT\r\n" + c.lines + "END:VEVENT\r\n"), false, false));
        ASSERT_EQ(calendar.Objects.size(), 1u);
        const TvCalendarObject& event = *calendar.Objects[0];
        EXPECT_NEAR(event.DTStart, c.start, 1e-6);
        EXPECT_NEAR(event.DTEnd, c.end, 1e-6);
        if (c.start != 0) {
            EXPECT_EQ(event.TimeFormat, c.format);
        }
    }

    // A to-do takes its due time from the duration and carries no end.
    TvCalendar calendar;
    ASSERT_TRUE(calendar.Parse(Calendar("BEGIN:VTODO\r\nDTSTART:20240101T100000\r\n"
                                        "DURATION:P1DT2H\r\nPERCENT-COMPLETE:x\r\nEND:VTODO\r\n"),
                               false, false));
    ASSERT_EQ(calendar.Objects.size(), 1u);
    EXPECT_EQ(calendar.Objects[0]->CalendarType, vctToDo);
    EXPECT_NEAR(calendar.Objects[0]->Due, At(2024, 1, 2, 12), 1e-6);
    EXPECT_EQ(calendar.Objects[0]->DTEnd, 0);
    EXPECT_EQ(calendar.Objects[0]->PercentComplete, 0);
    const std::string text = calendar.BuildText(true);
    EXPECT_TRUE(Contains(text, "PERCENT-COMPLETE:0\r\n")) << text;
    EXPECT_FALSE(Contains(text, "DTEND")) << text;
    EXPECT_TRUE(Contains(text, "DUE:20240102T120000\r\n")) << text;
}

TEST(VersitCalendar, AlarmsInBothForms) {
    const ScopedTZ tz("UTC");
    TvCalendar calendar;
    TvCalendarObject& event = calendar.AddObject(vctEvent);
    event.DTStart = At(2024, 1, 1, 10);
    TvAlarm& alarm = event.Alarms.emplace_back();
    alarm.Action = aaAudio;
    alarm.Trigger = 15 * kMinute;
    TvAlarm& mail = event.Alarms.emplace_back();
    mail.Action = aaEmail;
    mail.Trigger = 60 * kMinute;
    mail.Target = "me@example.org";
    mail.Description = "Meeting";
    std::string text = calendar.BuildText(true);
    EXPECT_TRUE(Contains(text,
                         "TRANSP:OPAQUE\r\nBEGIN:VALARM\r\nACTION:AUDIO\r\n"
                         "TRIGGER;VALUE=DURATION:-PT15M\r\nEND:VALARM\r\n"
                         "BEGIN:VALARM\r\nDESCRIPTION:Meeting\r\nACTION:EMAIL\r\n"
                         "TRIGGER;VALUE=DURATION:-PT1H\r\n"
                         "ATTENDEE:mailto:me@example.org\r\nEND:VALARM\r\nEND:VEVENT\r\n"))
        << text;
    TvCalendar back;
    ASSERT_TRUE(back.Parse(text, false, false));
    ASSERT_EQ(back.Objects.size(), 1u);
    ASSERT_EQ(back.Objects[0]->Alarms.size(), 2u);
    EXPECT_NEAR(back.Objects[0]->Alarms[0].Trigger, 15 * kMinute, 1e-9);
    EXPECT_EQ(back.Objects[0]->Alarms[1].Action, aaEmail);
    EXPECT_EQ(back.Objects[0]->Alarms[1].Target, "me@example.org");

    calendar.Format = vf7bit;
    calendar.Version.clear();
    event.Alarms[1].Action = aaDisplay;
    text = calendar.BuildText(true);
    EXPECT_TRUE(Contains(text, "AALARM:20240101T094500Z\r\nDALARM:20240101T090000Z\r\n")) << text;
    TvCalendar old;
    ASSERT_TRUE(old.Parse(text, false, false));
    EXPECT_EQ(old.Format, vf7bit);
    ASSERT_EQ(old.Objects.size(), 1u);
    ASSERT_EQ(old.Objects[0]->Alarms.size(), 2u);
    EXPECT_EQ(old.Objects[0]->Alarms[0].Action, aaAudio);
    EXPECT_NEAR(old.Objects[0]->Alarms[0].Trigger, 15 * kMinute, 1e-6);
    EXPECT_EQ(old.Objects[0]->Alarms[1].Action, aaDisplay);
    EXPECT_NEAR(old.Objects[0]->Alarms[1].Trigger, 60 * kMinute, 1e-6);
}

TEST(VersitCalendar, RecurrenceInBothForms) {
    const ScopedTZ tz("Europe/Berlin");
    TvCalendar calendar;
    TvCalendarObject& event = calendar.AddObject(vctEvent);
    event.DTStart = At(2024, 1, 1, 10);
    event.Recurrence.RuleType = rtWeekly;
    event.Recurrence.WeeklyInterval = 2;
    event.Recurrence.DayMask = 2 | 8;
    event.Recurrence.Until = -At(2024, 3, 31);  // the whole day
    event.ExceptionDates = {At(2024, 1, 15, 10)};
    std::string text = calendar.BuildText(true);
    EXPECT_TRUE(Contains(text,
                         "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;UNTIL=20240331T215959Z\r\n"
                         "EXDATE:20240115T090000Z\r\n"))
        << text;
    calendar.Format = vf7bit;
    calendar.Version.clear();
    text = calendar.BuildText(true);
    EXPECT_TRUE(Contains(text, "RRULE:W2 MO WE 20240331T215959Z\r\n")) << text;

    TvCalendar back;
    ASSERT_TRUE(back.Parse(text, false, false));
    ASSERT_EQ(back.Objects.size(), 1u);
    const TvRecurrence& rule = back.Objects[0]->Recurrence;
    EXPECT_EQ(rule.RuleType, rtWeekly);
    EXPECT_EQ(rule.WeeklyInterval, 2);
    EXPECT_EQ(rule.DayMask, 2 | 8);
    EXPECT_NEAR(rule.Until, At(2024, 3, 31, 23, 59, 59), 1e-6);
    ASSERT_EQ(back.Objects[0]->ExceptionDates.size(), 1u);

    // Without a rule, exception dates are neither written nor read.
    event.Recurrence = TvRecurrence{};
    calendar.Format = vf8bit;
    EXPECT_FALSE(Contains(calendar.BuildText(true), "EXDATE"));
    TvCalendar noRule;
    ASSERT_TRUE(noRule.Parse(
        Calendar("BEGIN:VEVENT\r\nDTSTART:20240101T100000Z\r\nEXDATE:20240102T100000Z\r\n"
                 "END:VEVENT\r\n"),
        false, false));
    EXPECT_TRUE(noRule.Objects[0]->ExceptionDates.empty());
}

TEST(VersitCalendar, ComponentsAndCalendarProperties) {
    const ScopedTZ tz("UTC");
    TvCalendar calendar;
    ASSERT_TRUE(calendar.Parse(
        Calendar("METHOD:REQUEST\r\nPRODID:-//Other//EN\r\nX-WR-CALNAME:Team\r\n"
                 "BEGIN:VAVAILABILITY\r\nUID:a\r\nEND:VAVAILABILITY\r\n"
                 "BEGIN:vtodo\r\nUID:t\r\nEND:vtodo\r\n"
                 "BEGIN:VJOURNAL\r\nUID:j\r\nEND:VJOURNAL\r\n"
                 "BEGIN:VFREEBUSY\r\nFREEBUSY;FBTYPE=BUSY:20240101T100000Z/20240101T110000Z,"
                 "20240102T100000Z/PT1H\r\nEND:VFREEBUSY\r\n"
                 "BEGIN:VEVENT\r\nUID:e\r\nX-MOZ-GENERATION:3\r\nEND:VEVENT\r\n"),
        false, false));
    ASSERT_EQ(calendar.Objects.size(), 4u);
    EXPECT_EQ(calendar.Objects[0]->CalendarType, vctToDo);
    EXPECT_EQ(calendar.Objects[1]->CalendarType, vctJournal);
    EXPECT_EQ(calendar.Objects[2]->CalendarType, vctFreeBusy);
    ASSERT_EQ(calendar.Objects[2]->FreeBusy.size(), 1u);
    EXPECT_TRUE(calendar.Objects[2]->FreeBusy[0].Busy);
    EXPECT_FALSE(calendar.Objects[2]->FreeBusy[0].Free);
    EXPECT_EQ(calendar.Objects[3]->UID, "e");
    EXPECT_TRUE(calendar.Items.empty());

    const std::string text = calendar.BuildText(true);
    const std::string expectedTail =
        "BEGIN:VEVENT\r\nUID:e\r\nPRIORITY:0\r\nSEQUENCE:0\r\nCLASS:PUBLIC\r\nTRANSP:OPAQUE\r\n"
        "X-MOZ-GENERATION:3\r\nEND:VEVENT\r\nX-WR-CALNAME:Team\r\nEND:VCALENDAR\r\n";
    ASSERT_GE(text.size(), expectedTail.size());
    EXPECT_EQ(text.substr(text.size() - expectedTail.size()), expectedTail) << text;
    EXPECT_EQ(text.rfind("BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nVERSION:2.0\r\nBEGIN:VTODO\r\n", 0),
              0u)
        << text;
    EXPECT_FALSE(Contains(text, "PRODID"));
    EXPECT_FALSE(Contains(text, "VAVAILABILITY"));
    // A free/busy component has no priority, sequence or class.
    const size_t fb = text.find("BEGIN:VFREEBUSY");
    EXPECT_EQ(text.substr(fb, text.find("END:VFREEBUSY") - fb),
              "BEGIN:VFREEBUSY\r\nTRANSP:OPAQUE\r\n"
              "FREEBUSY;FBTYPE=BUSY:20240101T100000Z/20240101T110000Z\r\n");

    calendar.Clear(false);
    EXPECT_TRUE(calendar.Objects.empty());
    EXPECT_TRUE(calendar.ExtraProperties.empty());
}

// Every field written reads back equal.
TEST(VersitCalendar, EveryFieldRoundTrips) {
    const ScopedTZ tz("Europe/Berlin");
    for (TVersitFormat format : {vf8bit, vf7bit}) {
        SCOPED_TRACE(format == vf8bit ? "2.0" : "1.0");
        TvCalendar calendar;
        calendar.Format = format;
        TvCalendarObject& todo = calendar.AddObject(vctToDo);
        todo.UID = "t-1";
        todo.Sequence = 4;
        todo.Classification = vcConfidential;
        todo.Geo = "1;2";
        todo.Categories = "A,B";
        todo.Description = "two\r\nlines; and \xC3\xBC";
        todo.Location = "Room, 1";
        todo.Summary = "Report";
        todo.URLs = {"http://x.example/1"};
        todo.Organizer = "\"Boss, The\" <boss@example.org>";
        todo.Contact = "Ann";
        todo.DTStart = At(2024, 6, 1, 9);
        todo.Due = At(2024, 6, 3, 17);
        todo.Completed = At(2024, 6, 2, 12);
        todo.Created = At(2024, 5, 1, 8);
        todo.LastModified = At(2024, 5, 2, 8);
        todo.Priority = 3;
        todo.PercentComplete = 40;
        todo.Status = vsINPROCESS;
        todo.Transparency = vtTRANSPARENT;
        todo.RecurrenceID = At(2024, 6, 1, 9);
        todo.Recurrence.RuleType = rtMonthDaily;
        todo.Recurrence.MonthlyInterval = 1;
        todo.Recurrence.DayMask = 4;
        todo.Recurrence.Position = 5;
        todo.Recurrence.Count = 6;
        todo.ExceptionDates = {At(2024, 7, 30, 9)};
        TvAttachment& attachment = todo.Attachments.emplace_back();
        attachment.Kind = vtURL;
        attachment.Data = "http://x.example/file";
        attachment.FormatType = "text/plain";
        TvAttendee& attendee = todo.Attendees.emplace_back();
        attendee.Email = "ann@example.org";
        attendee.Name = "Ann A";
        attendee.Role = "REQ-PARTICIPANT";
        attendee.RSVP = true;
        attendee.Status = vsACCEPTED;
        TvAlarm& alarm = todo.Alarms.emplace_back();
        alarm.Action = aaDisplay;
        alarm.Trigger = 30 * kMinute;

        TvCalendar back;
        ASSERT_TRUE(back.Parse(calendar.BuildText(true), false, false));
        ASSERT_EQ(back.Objects.size(), 1u);
        const TvCalendarObject& t = *back.Objects[0];
        EXPECT_EQ(t.CalendarType, vctToDo);
        EXPECT_EQ(t.UID, "t-1");
        EXPECT_EQ(t.Sequence, 4);
        EXPECT_EQ(t.Classification, vcConfidential);
        EXPECT_EQ(t.Geo, "1;2");
        EXPECT_EQ(t.Categories, "A,B");
        EXPECT_EQ(t.Description, todo.Description);
        EXPECT_EQ(t.Location, "Room, 1");
        EXPECT_EQ(t.Summary, "Report");
        EXPECT_EQ(t.URLs, todo.URLs);
        EXPECT_EQ(t.Organizer, "\"Boss, The\" <boss@example.org>");
        EXPECT_EQ(t.Contact, "Ann");
        EXPECT_NEAR(t.DTStart, todo.DTStart, 1e-6);
        EXPECT_NEAR(t.Due, todo.Due, 1e-6);
        EXPECT_NEAR(t.Completed, todo.Completed, 1e-6);
        EXPECT_NEAR(t.Created, todo.Created, 1e-6);
        EXPECT_NEAR(t.LastModified, todo.LastModified, 1e-6);
        EXPECT_EQ(t.Priority, 3);
        EXPECT_EQ(t.PercentComplete, 40);
        EXPECT_EQ(t.Status, vsINPROCESS);
        EXPECT_EQ(t.Transparency, vtTRANSPARENT);
        EXPECT_NEAR(t.RecurrenceID, todo.RecurrenceID, 1e-6);
        EXPECT_EQ(t.Recurrence.RuleType, rtMonthDaily);
        EXPECT_EQ(t.Recurrence.DayMask, 4);
        EXPECT_EQ(t.Recurrence.Position, 5);
        EXPECT_EQ(t.Recurrence.Count, 6);
        ASSERT_EQ(t.ExceptionDates.size(), 1u);
        EXPECT_NEAR(t.ExceptionDates[0], todo.ExceptionDates[0], 1e-6);
        ASSERT_EQ(t.Attachments.size(), 1u);
        EXPECT_EQ(t.Attachments[0].Data, attachment.Data);
        EXPECT_EQ(t.Attachments[0].FormatType, "text/plain");
        ASSERT_EQ(t.Attendees.size(), 1u);
        EXPECT_EQ(t.Attendees[0].Email, "ann@example.org");
        EXPECT_EQ(t.Attendees[0].Name, "Ann A");
        EXPECT_EQ(t.Attendees[0].Role, "REQ-PARTICIPANT");
        EXPECT_TRUE(t.Attendees[0].RSVP);
        EXPECT_EQ(t.Attendees[0].Status, vsACCEPTED);
        ASSERT_EQ(t.Alarms.size(), 1u);
        EXPECT_EQ(t.Alarms[0].Action, aaDisplay);
        EXPECT_NEAR(t.Alarms[0].Trigger, 30 * kMinute, 1e-6);
    }
}

TEST(VersitCalendar, FoldsAndBlanksOfRealClientsKeepTheirComponents) {
    const ScopedTZ tz("UTC");
    TvCalendar calendar;
    ASSERT_TRUE(
        calendar.Parse("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                       "BEGIN:VEVENT \r\nUID:1\r\nSUMMARY\r\n :Lunch\r\n"
                       "DTST\r\n ART:20270301T120000Z\r\nDTEND:20270301T130000Z\r\n"
                       "BEGIN:VAL\r\n ARM\r\nACTION:DISPLAY\r\nTRIGGER\r\n :-PT10M\r\n"
                       "END:VALARM\r\nEND:VEVENT \r\n"
                       "begin:vtodo\r\nUID:2\r\nSUMMARY:Slides\r\nPRIORITY:1\r\nend:vtodo\r\n"
                       "END:VCALENDAR\r\n",
                       false, false));
    ASSERT_EQ(calendar.Objects.size(), 2u);
    const TvCalendarObject& event = *calendar.Objects[0];
    EXPECT_EQ(event.CalendarType, vctEvent);
    EXPECT_EQ(event.Summary, "Lunch");
    EXPECT_DOUBLE_EQ(event.DTStart, At(2027, 3, 1, 12));
    ASSERT_EQ(event.Alarms.size(), 1u);
    EXPECT_NEAR(event.Alarms[0].Trigger, 10.0 / 1440, 1e-9);
    const TvCalendarObject& todo = *calendar.Objects[1];
    EXPECT_EQ(todo.CalendarType, vctToDo);
    EXPECT_EQ(todo.Priority, 1);
    // Written and read again, each component keeps its kind and fields.
    TvCalendar again;
    ASSERT_TRUE(again.Parse(calendar.BuildText(true), false, false));
    ASSERT_EQ(again.Objects.size(), 2u);
    EXPECT_EQ(again.Objects[1]->CalendarType, vctToDo);
    EXPECT_EQ(again.Objects[1]->Priority, 1);
}

}  // namespace
}  // namespace corvane
