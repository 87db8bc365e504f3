// Notes, cards and calendars judged by independent readers and writers:
// python3-vobject and python3-icalendar read what these objects write
// (folding, escapes, base64, VTIMEZONE), python3-dateutil expands the
// recurrence rules written into the series meant, and the objects read what
// the peers write.
#include <gtest/gtest.h>

#include <string>

#include "groupware/versit/VersitCalendar.h"
#include "groupware/versit/VersitTestZone.h"
#include "groupware/versit/VersitUnit.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

using testing::At;
using testing::kMinute;
using testing::ReadTestFile;
using testing::RunPython;
using testing::ScopedTZ;
using testing::TempDir;
using testing::WriteTestFile;

// Returns Count copies of Unit, and an empty text for a count of zero. Count is in copies, not
// bytes: 120 copies of a two-byte letter make 240 bytes, more than fits on one line, so the writer
// has to fold.
std::string Repeat(const std::string& unit, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += unit;
    return out;
}

// Both scripts below spell out this text again as long_note, with a bare LF for the line break; a
// change here has to be made there too. It joins a line break, the characters that need escaping
// and a run of two-byte letters, where a fold could fall between the bytes of one letter.
const std::string kLongNote = "first line\r\nsecond, with; marks \\ and " + Repeat("\xC3\xBC", 120);

// The card that the first part of kReadScript checks value by value, so the two must be changed
// together.
TvCard SampleCard() {
    TvCard card;
    card.FormattedName = "J\xC3\xBCrgen M\xC3\xBCller";
    card.Name = {"M\xC3\xBCller", "J\xC3\xBCrgen", "K.", "Dr.", "Jr."};
    // The comma belongs to the name. The reader must get back one name and the unit as the second
    // part, not three parts.
    card.Organization.Organization = "ACME, Inc";
    card.Organization.Unit = "Sales";
    card.Organization.Title = "Boss";
    card.Note = kLongNote;
    // One text holds all the categories, divided by commas. The blank after the comma is not part
    // of a name: the peer must read exactly "Work" and "Friends".
    card.Categories = "Work, Friends";
    card.Birthday = At(1970, 1, 31);
    card.URLs = {"http://example.org/j"};
    // The length is given because the data starts with a zero byte; from the literal alone the
    // string would end there and be empty.
    card.Photo = {std::string("\x00\x01\x02\xFF", 4), "GIF"};
    TvCardPhone& phone = card.Phones.emplace_back();
    phone.Types[vpCELL] = true;
    phone.Number = "+49 170 1";
    card.Emails.push_back({veINTERNET, "j@example.org", ""});
    TvCardAddress& adr = card.Addresses.emplace_back();
    adr.Types[vcWORK] = true;
    // The literal is split because a hex escape takes in all hex digits that follow it, and the
    // "e" would become part of the escape.
    adr.Street =
        "Stra\xC3\x9F"
        "e 1";
    adr.Locality = "Berlin";
    adr.PostalCode = "10115";
    adr.Country = "DE";
    return card;
}

// Builds three events and one to-do and returns them as text. The script takes the events apart by
// position as weekly, all-day and monthly, so their order matters. The dates are given in the
// server's time, so the caller must have set the server's zone to UTC first.
std::string SampleCalendar() {
    TvCalendar calendar;
    calendar.Method = "REQUEST";
    calendar.TimeZones.push_back(testing::Berlin());
    TvCalendarObject& event = calendar.AddObject(vctEvent);
    event.UID = "ev-1@example.org";
    event.Summary = "Planning " + Repeat("\xC3\xA9", 100);
    event.Description = kLongNote;
    event.Location = "Room 1, floor 2";
    // The quotes keep the comma inside the name. In the text, the name becomes the CN parameter
    // and the address a mailto value.
    event.Organizer = "\"Boss, The\" <boss@example.org>";
    event.TimeFormat = tfTZ;
    // An index into TimeZones, so this is the Berlin zone added above, which the event needs to be
    // written with its TZID.
    event.TimeZoneIndex = 0;
    // 10:00 UTC, which is 11:00 on the clock in Berlin in January. The script turns the zone time
    // it reads back to UTC and must find 10:00 again.
    event.DTStart = At(2024, 1, 1, 10);
    event.DTEnd = At(2024, 1, 1, 11, 30);
    event.Created = At(2024, 1, 1, 9);  // server time: UTC
    // Every second week on Monday and Wednesday gives 1, 3, 15, 17, 29 and 31 January. The
    // exception takes out the 15th, which leaves the five dates that the script expects. The 31st
    // counts only because the end is a whole day; an end at midnight would come before the 10:00
    // start.
    event.Recurrence.RuleType = rtWeekly;
    event.Recurrence.WeeklyInterval = 2;
    event.Recurrence.DayMask = 2 | 8;           // MO, WE
    event.Recurrence.Until = -At(2024, 1, 31);  // the whole day
    event.ExceptionDates = {At(2024, 1, 15, 10)};
    TvAttendee& attendee = event.Attendees.emplace_back();
    attendee.Email = "ann@example.org";
    attendee.Name = "Ann A";
    attendee.RSVP = true;
    attendee.Status = vsNEEDSACTION;
    TvAlarm& alarm = event.Alarms.emplace_back();
    alarm.Action = aaDisplay;
    // A positive trigger lies before the start, so this goes out as a duration of minus 15
    // minutes.
    alarm.Trigger = 15 * kMinute;
    alarm.Description = "Reminder";
    TvAttachment& attachment = event.Attachments.emplace_back();
    attachment.Kind = vtBinary;
    attachment.Data = std::string("\x00\x01\x02\xFF", 4);
    attachment.FormatType = "application/octet-stream";

    TvCalendarObject& allDay = calendar.AddObject(vctEvent);
    allDay.UID = "ev-2@example.org";
    allDay.Summary = "Holiday";
    // Negative values are dates without a time. The end is written as it stands, 27 December, and
    // since DTEND is exclusive in iCalendar the last day of the event is the 26th.
    allDay.DTStart = -At(2024, 12, 24);
    allDay.DTEnd = -At(2024, 12, 27);
    allDay.Transparency = vtTRANSPARENT;
    // The rule names the month but no day, so the day comes from the start: 24 December in 2024,
    // 2025 and 2026. The count includes the first one.
    allDay.Recurrence.RuleType = rtYearMonthly;
    allDay.Recurrence.YearlyInterval = 1;
    allDay.Recurrence.Month = 12;
    allDay.Recurrence.Count = 3;

    TvCalendarObject& monthly = calendar.AddObject(vctEvent);
    monthly.UID = "ev-3@example.org";
    monthly.TimeFormat = tfUTC;
    monthly.DTStart = At(2024, 1, 26, 9);
    monthly.Recurrence.RuleType = rtMonthDaily;
    monthly.Recurrence.MonthlyInterval = 1;
    monthly.Recurrence.DayMask = 32;  // FR
    // Position 5 means the last such day of the month, not the fifth. The script expects 26
    // January, 23 February, 29 March and 26 April, and of these months only March has five
    // Fridays; a literal fifth Friday would drop the other three.
    monthly.Recurrence.Position = 5;
    monthly.Recurrence.Count = 4;

    TvCalendarObject& todo = calendar.AddObject(vctToDo);
    todo.UID = "todo-1@example.org";
    todo.Summary = "Report";
    todo.TimeFormat = tfUTC;
    todo.Due = At(2024, 2, 1, 17);
    todo.PercentComplete = 25;
    todo.Status = vsINPROCESS;
    return calendar.BuildText(true);
}

// Takes the paths of the card, the note and the calendar, in this order. Each mismatch is
// collected and all are printed at the end, so one run shows every difference; "ok" appears only
// when there are none, and a reader that raises an error leaves it out too. The zone is tested in
// winter, in summer and shortly after both changes of 2024, 31 March and 27 October. The series
// are expanded by dateutil from the rule as written, so a rule that is well formed but means other
// dates fails as well.
const char kReadScript[] = R"PY(
import sys, datetime, base64
import vobject, icalendar
from dateutil.rrule import rrulestr
vcf, vnote, ics = [open(p, 'rb').read().decode('utf-8') for p in sys.argv[1:4]]
bad = []
def check(what, got, exp):
    if got != exp: bad.append('%s: %r != %r' % (what, got, exp))
long_note = 'first line\nsecond, with; marks \\ and ' + '\u00fc' * 120

c = vobject.readOne(vcf)
check('fn', c.fn.value, 'J\u00fcrgen M\u00fcller')
n = c.n.value
check('n', (n.family, n.given, n.additional, n.prefix, n.suffix),
      ('M\u00fcller', 'J\u00fcrgen', 'K.', 'Dr.', 'Jr.'))
check('org', c.org.value[:2], ['ACME, Inc', 'Sales'])
check('title', c.title.value, 'Boss')
check('note', c.note.value.replace('\r\n', '\n'), long_note)
check('categories', c.categories.value, ['Work', 'Friends'])
check('bday', c.bday.value, '19700131')
check('url', c.url.value, 'http://example.org/j')
check('photo', c.photo.value, b'\x00\x01\x02\xff')
check('photo type', c.photo.params.get('TYPE'), ['GIF'])
# vCard 3.0 names types in a TYPE parameter.
def types(line):
    return [t.upper() for t in line.params.get('TYPE', [])] + line.singletonparams
check('tel', (c.tel.value, types(c.tel)), ('+49 170 1', ['CELL']))
check('email', (c.email.value, types(c.email)), ('j@example.org', ['INTERNET']))
a = c.adr.value
check('adr', (a.street, a.city, a.code, a.country, types(c.adr)),
      ('Stra\u00dfe 1', 'Berlin', '10115', 'DE', ['WORK']))

note = icalendar.cal.Component.from_ical(vnote)
check('vnote name', note.name, 'VNOTE')
check('vnote summary', str(note['SUMMARY']), 'Shopping')
check('vnote body', str(note['BODY']).replace('\r\n', '\n'), long_note)
check('vnote categories', note['CATEGORIES'].to_ical().decode(), 'home,errands')
check('vnote class', str(note['CLASS']), 'PRIVATE')

cal = icalendar.Calendar.from_ical(ics)
check('method', str(cal['METHOD']), 'REQUEST')
tz = cal.walk('VTIMEZONE')[0].to_tz()
check('winter offset', tz.utcoffset(datetime.datetime(2024, 1, 15, 12)), datetime.timedelta(hours=1))
check('summer offset', tz.utcoffset(datetime.datetime(2024, 7, 15, 12)), datetime.timedelta(hours=2))
check('summer starts', tz.utcoffset(datetime.datetime(2024, 3, 31, 3, 30)), datetime.timedelta(hours=2))
check('summer ends', tz.utcoffset(datetime.datetime(2024, 10, 27, 3, 30)), datetime.timedelta(hours=1))
ev, allday, monthly = cal.walk('VEVENT')
todo = cal.walk('VTODO')[0]
utc = datetime.timezone.utc
start = ev.decoded('DTSTART')
check('dtstart', start.astimezone(utc), datetime.datetime(2024, 1, 1, 10, tzinfo=utc))
check('dtstart tzid', ev['DTSTART'].params.get('TZID'), 'Europe/Berlin')
check('dtend', ev.decoded('DTEND').astimezone(utc), datetime.datetime(2024, 1, 1, 11, 30, tzinfo=utc))
check('summary', str(ev['SUMMARY']), 'Planning ' + '\u00e9' * 100)
check('description', str(ev['DESCRIPTION']).replace('\r\n', '\n'), long_note)
check('location', str(ev['LOCATION']), 'Room 1, floor 2')
check('organizer', (str(ev['ORGANIZER']), ev['ORGANIZER'].params.get('CN')),
      ('mailto:boss@example.org', 'Boss, The'))
check('attendee', (str(ev['ATTENDEE']), ev['ATTENDEE'].params.get('CN'),
                   ev['ATTENDEE'].params.get('RSVP'), ev['ATTENDEE'].params.get('PARTSTAT')),
      ('mailto:ann@example.org', 'Ann A', 'TRUE', 'NEEDS-ACTION'))
check('attach', base64.b64decode(str(ev['ATTACH'])), b'\x00\x01\x02\xff')
check('dtstamp', ev.decoded('DTSTAMP'), datetime.datetime(2024, 1, 1, 9, tzinfo=utc))
alarm = ev.walk('VALARM')[0]
check('trigger', alarm.decoded('TRIGGER'), datetime.timedelta(minutes=-15))
check('action', str(alarm['ACTION']), 'DISPLAY')

def series(component):
    rule = component['RRULE'].to_ical().decode()
    start = component.decoded('DTSTART')
    dates = list(rrulestr(rule, dtstart=start))
    exdates = component.get('EXDATE')
    if exdates is not None:
        gone = [d.dt for d in exdates.dts] if hasattr(exdates, 'dts') else []
        dates = [d for d in dates if d not in gone]
    return dates
check('weekly series', [d.astimezone(utc).strftime('%m%d %H%M') for d in series(ev)],
      ['0101 1000', '0103 1000', '0117 1000', '0129 1000', '0131 1000'])
check('all-day start', allday.decoded('DTSTART'), datetime.date(2024, 12, 24))
check('all-day end', allday.decoded('DTEND'), datetime.date(2024, 12, 27))
check('yearly series', [d.isoformat() for d in series(allday)],
      ['2024-12-24T00:00:00', '2025-12-24T00:00:00', '2026-12-24T00:00:00'])
check('transp', str(allday['TRANSP']), 'TRANSPARENT')
check('last friday series', [d.strftime('%Y%m%d') for d in series(monthly)],
      ['20240126', '20240223', '20240329', '20240426'])
check('todo due', todo.decoded('DUE'), datetime.datetime(2024, 2, 1, 17, tzinfo=utc))
check('todo percent', int(todo['PERCENT-COMPLETE']), 25)
check('todo status', str(todo['STATUS']), 'IN-PROCESS')

v = vobject.readOne(ics)
check('vobject summary', v.vevent.summary.value, 'Planning ' + '\u00e9' * 100)
check('vobject occurrences', len(list(v.vevent.getrruleset())), 5)
print('\n'.join(bad) if bad else 'ok')
)PY";

TEST(VersitObjectPeers, PeersReadWhatWeWrite) {
    // The sample dates are server times, and the script compares them as UTC; with another zone
    // here all the timed values would be off by its offset.
    const ScopedTZ tz("UTC");
    const TempDir dir;
    TvCard card = SampleCard();
    TvNote note;
    note.Summary = "Shopping";
    note.Body = kLongNote;
    // As with the card, the blank after the comma must be gone in the text: the script expects
    // "home,errands".
    note.Categories = "home, errands";
    note.Classification = vcPrivate;
    const std::string ics = SampleCalendar();
    // The order of the files must match the order in which the script unpacks its arguments.
    const std::string out = RunPython(
        dir, kReadScript,
        {WriteTestFile(dir, "card.vcf", card.BuildText(true)),
         WriteTestFile(dir, "note.vnt", note.BuildText(true)), WriteTestFile(dir, "cal.ics", ics)});
    EXPECT_EQ(out, "ok\n") << ics;
}

// Writes card.vcf and cal.ics into the directory given as its argument. The event has a duration
// in place of an end, and a rule for the second Tuesday, which its start, 9 January 2024, is. The
// card carries a property of its own, X-ABUID, to see what becomes of unknown names. The file is
// opened with newline='' so that Python leaves the line ends of the card as they are.
const char kWriteScript[] = R"PY(
import sys, datetime
import vobject, icalendar
out = sys.argv[1]
long_note = 'first line\nsecond, with; marks \\ and ' + '\u00fc' * 120
c = vobject.vCard()
c.add('fn').value = 'J\u00fcrgen M\u00fcller'
c.add('n').value = vobject.vcard.Name(family='M\u00fcller', given='J\u00fcrgen', additional='K.',
                                     prefix='Dr.', suffix='Jr.')
e = c.add('email'); e.value = 'j@example.org'; e.type_param = 'INTERNET'
t = c.add('tel'); t.value = '+49 170 1'; t.type_param = 'CELL'
a = c.add('adr')
a.value = vobject.vcard.Address(street='Stra\u00dfe 1', city='Berlin', code='10115', country='DE')
a.type_param = 'WORK'
c.add('org').value = ['ACME, Inc', 'Sales']
c.add('note').value = long_note
c.add('x-abuid').value = 'abc'
open(out + '/card.vcf', 'w', newline='').write(c.serialize())

cal = icalendar.Calendar()
cal.add('version', '2.0')
cal.add('prodid', '-//peer//EN')
ev = icalendar.Event()
ev.add('uid', 'peer-1')
ev.add('summary', 'Planning ' + '\u00e9' * 100)
ev.add('description', long_note)
ev.add('dtstart', datetime.datetime(2024, 1, 9, 9, 0, tzinfo=datetime.timezone.utc))
ev.add('duration', datetime.timedelta(hours=2))
ev.add('rrule', {'freq': 'monthly', 'byday': '2TU', 'count': 5})
ev.add('categories', ['Work', 'Home'])
at = icalendar.vCalAddress('mailto:ann@example.org'); at.params['cn'] = 'Ann A'
at.params['partstat'] = 'ACCEPTED'
ev.add('attendee', at)
al = icalendar.Alarm()
al.add('action', 'AUDIO')
al.add('trigger', datetime.timedelta(minutes=-15))
ev.add_component(al)
cal.add_component(ev)
open(out + '/cal.ics', 'wb').write(cal.to_ical())
)PY";

TEST(VersitObjectPeers, WeReadWhatPeersWrite) {
    const ScopedTZ tz("UTC");
    const TempDir dir;
    // Starts at a value other than zero, so that only an exit code really stored by the call can
    // pass the check below. The check ends the test before it reads files that may not have been
    // written.
    int exitCode = -1;
    RunPython(dir, kWriteScript, {dir.Path()}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    // The script's text has bare LF breaks, which the file holds as escapes; they are read back as
    // CR LF.
    const std::string lf = "first line\r\nsecond, with; marks \\ and " + Repeat("\xC3\xBC", 120);

    TvCard card;
    ASSERT_TRUE(card.Parse(ReadTestFile(dir.File("card.vcf")), false, false));
    EXPECT_EQ(card.FormattedName, "J\xC3\xBCrgen M\xC3\xBCller");
    EXPECT_EQ(card.Name.LastName, "M\xC3\xBCller");
    EXPECT_EQ(card.Name.FirstName, "J\xC3\xBCrgen");
    EXPECT_EQ(card.Name.MiddleName, "K.");
    EXPECT_EQ(card.Name.Prefix, "Dr.");
    EXPECT_EQ(card.Name.Suffix, "Jr.");
    // The sizes are asserted, not just expected, because the lines after them index into the
    // lists.
    ASSERT_EQ(card.Emails.size(), 1u);
    EXPECT_EQ(card.Emails[0].Address, "j@example.org");
    ASSERT_EQ(card.Phones.size(), 1u);
    EXPECT_TRUE(card.Phones[0].Types[vpCELL]);
    EXPECT_EQ(card.Phones[0].Number, "+49 170 1");
    ASSERT_EQ(card.Addresses.size(), 1u);
    EXPECT_TRUE(card.Addresses[0].Types[vcWORK]);
    EXPECT_EQ(card.Addresses[0].Street,
              "Stra\xC3\x9F"
              "e 1");
    EXPECT_EQ(card.Addresses[0].Country, "DE");
    EXPECT_EQ(card.Organization.Organization, "ACME, Inc");
    EXPECT_EQ(card.Organization.Unit, "Sales");
    EXPECT_EQ(card.Note, lf);
    // An unknown property is kept among the extra ones. Index 0 also shows that nothing else in
    // the peer's card was taken for unknown before it.
    EXPECT_EQ(card.IndexOfExtraProperty("X-ABUID"), 0);

    TvCalendar calendar;
    ASSERT_TRUE(calendar.Parse(ReadTestFile(dir.File("cal.ics")), false, false));
    ASSERT_EQ(calendar.Objects.size(), 1u);
    const TvCalendarObject& event = *calendar.Objects[0];
    EXPECT_EQ(event.UID, "peer-1");
    EXPECT_EQ(event.Summary, "Planning " + Repeat("\xC3\xA9", 100));
    EXPECT_EQ(event.Description, lf);
    // The format follows from the trailing Z of the start.
    EXPECT_EQ(event.TimeFormat, tfUTC);
    EXPECT_NEAR(event.DTStart, At(2024, 1, 9, 9), 1e-6);
    // The file gives no end but a duration of two hours, so the end is worked out from the start:
    // 9:00 + 2 hours = 11:00.
    EXPECT_NEAR(event.DTEnd, At(2024, 1, 9, 11), 1e-6);
    EXPECT_EQ(event.Categories, "Work,Home");
    // The peer's rule is monthly with BYDAY=2TU and COUNT=5. The number becomes the position and
    // the weekday the mask, 4 for Tuesday. The rule has no INTERVAL, which counts as 1.
    EXPECT_EQ(event.Recurrence.RuleType, rtMonthDaily);
    EXPECT_EQ(event.Recurrence.MonthlyInterval, 1);
    EXPECT_EQ(event.Recurrence.DayMask, 4);
    EXPECT_EQ(event.Recurrence.Position, 2);
    EXPECT_EQ(event.Recurrence.Count, 5);
    ASSERT_EQ(event.Attendees.size(), 1u);
    EXPECT_EQ(event.Attendees[0].Email, "ann@example.org");
    EXPECT_EQ(event.Attendees[0].Name, "Ann A");
    EXPECT_EQ(event.Attendees[0].Status, vsACCEPTED);
    ASSERT_EQ(event.Alarms.size(), 1u);
    EXPECT_EQ(event.Alarms[0].Action, aaAudio);
    // Minus 15 minutes in the file comes back as a positive trigger, the same sign that the
    // writing side uses.
    EXPECT_NEAR(event.Alarms[0].Trigger, 15 * kMinute, 1e-9);
}

}  // namespace
}  // namespace corvane
