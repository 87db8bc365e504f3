// Events, tasks and journals as calendar texts through the calls
// addvcalendar, getvcalendar and getvcalendars, on SQLite and the MariaDB
// test server: python3-icalendar builds the calendars, reads our exports
// back and compares them property by property, and
// python3-recurring-ical-events compares the occurrences of both; the busy
// columns, the rights of the calls and a save that fails half way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "groupware/database/GWConstants.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

constexpr std::uint32_t kRead = 0x80000060u;  // read and list

// The calendars the peer builds, one per case, separated by kCut lines.
constexpr const char* kCut = "#####";
// Runs after the CUT assignment that Script puts in front. Each calendar covers one shape of item,
// and the last statement prints them all with a cut line between them, the form SplitAt takes
// apart again. The raw string leaves \n and \r\n to Python: the Berlin calendar is typed with
// plain line ends and gets its CRLF from replace before it is parsed.
constexpr const char* kMakeScript = R"PY(
import datetime as dt
from icalendar import Calendar, Event, Todo, Journal, Alarm, vCalAddress, vRecur
utc = dt.timezone.utc
def cal():
    c = Calendar(); c.add('prodid', '-//peer//EN'); c.add('version', '2.0'); return c
def attendee(addr, role, stat, cn):
    a = vCalAddress('mailto:' + addr); a.params['ROLE'] = role; a.params['PARTSTAT'] = stat
    a.params['CN'] = cn; return a
out = []
# A weekly meeting with a deleted and a moved occurrence, an alarm and attendees.
c = cal(); e = Event()
e.add('uid', 'weekly-1'); e.add('summary', 'Weekly sync'); e.add('description', 'Agenda: all')
e.add('location', 'Room 4'); e.add('priority', 3); e.add('class', 'PRIVATE')
e.add('status', 'CONFIRMED'); e.add('transp', 'OPAQUE')
e.add('dtstart', dt.datetime(2025, 1, 6, 9, 0, tzinfo=utc))
e.add('dtend', dt.datetime(2025, 1, 6, 10, 0, tzinfo=utc))
e.add('rrule', {'freq': 'weekly', 'byday': ['MO', 'WE'], 'count': 10})
e.add('exdate', dt.datetime(2025, 1, 8, 9, 0, tzinfo=utc))
e.add('attendee', attendee('boss@example.com', 'CHAIR', 'ACCEPTED', 'Boss'))
e.add('attendee', attendee('ann@example.com', 'REQ-PARTICIPANT', 'NEEDS-ACTION', 'Ann'))
e.add('attendee', attendee('bob@example.com', 'OPT-PARTICIPANT', 'DECLINED', 'Bob'))
e.add('attendee', attendee('room@example.com', 'NON-PARTICIPANT', 'ACCEPTED', 'Room'))
a = Alarm(); a.add('action', 'DISPLAY'); a.add('description', 'Soon')
a.add('trigger', dt.timedelta(minutes=-15)); e.add_component(a)
c.add_component(e)
o = Event(); o.add('uid', 'weekly-1'); o.add('summary', 'Weekly sync (moved)')
o.add('recurrence-id', dt.datetime(2025, 1, 13, 9, 0, tzinfo=utc))
o.add('dtstart', dt.datetime(2025, 1, 13, 11, 0, tzinfo=utc))
o.add('dtend', dt.datetime(2025, 1, 13, 12, 0, tzinfo=utc))
c.add_component(o); out.append(c)
# An all-day holiday that does not make anyone busy, with an alarm at its start.
c = cal(); e = Event(); e.add('uid', 'allday-1'); e.add('summary', 'Away')
e.add('dtstart', dt.date(2025, 3, 1)); e.add('dtend', dt.date(2025, 3, 2))
e.add('transp', 'TRANSPARENT')
a = Alarm(); a.add('action', 'AUDIO'); a.add('trigger', dt.timedelta(0)); e.add_component(a)
c.add_component(e); out.append(c)
# A floating daily event with an end date.
c = cal(); e = Event(); e.add('uid', 'float-1'); e.add('summary', 'Standup')
e.add('dtstart', dt.datetime(2025, 4, 1, 14, 0)); e.add('dtend', dt.datetime(2025, 4, 1, 14, 15))
e.add('rrule', {'freq': 'daily', 'until': dt.datetime(2025, 4, 10, 14, 0)})
c.add_component(e); out.append(c)
# A task: due and start.
c = cal(); t = Todo(); t.add('uid', 'task-1'); t.add('summary', 'File report')
t.add('dtstart', dt.datetime(2025, 5, 2, 8, 0, tzinfo=utc))
t.add('due', dt.datetime(2025, 5, 9, 17, 0, tzinfo=utc))
t.add('priority', 1); t.add('percent-complete', 40); t.add('status', 'IN-PROCESS')
c.add_component(t); out.append(c)
# A journal entry with its kind and companies.
c = cal(); j = Journal(); j.add('uid', 'journal-1'); j.add('summary', 'Call with Acme')
j.add('dtstart', dt.datetime(2025, 6, 3, 15, 0, tzinfo=utc))
j.add('x-outlook-type', 'Phone call'); j.add('x-outlook-companies', 'Acme')
c.add_component(j); out.append(c)
# An event in a zone with daylight saving time, its zone sent along.
out.append(Calendar.from_ical("""BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//peer//EN
BEGIN:VTIMEZONE
TZID:Europe/Berlin
BEGIN:DAYLIGHT
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
TZNAME:CEST
DTSTART:19700329T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU
END:DAYLIGHT
BEGIN:STANDARD
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
TZNAME:CET
DTSTART:19701025T030000
RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU
END:STANDARD
END:VTIMEZONE
BEGIN:VEVENT
UID:zone-1
SUMMARY:Berlin review
DTSTART;TZID=Europe/Berlin:20250320T100000
DTEND;TZID=Europe/Berlin:20250320T113000
RRULE:FREQ=WEEKLY;COUNT=4
END:VEVENT
END:VCALENDAR
""".replace('\n', '\r\n')))
print(('\n%s\n' % CUT).join(x.to_ical().decode() for x in out))
)PY";

// Reads pairs "original CUT export" separated by CUT2 lines and compares.
constexpr const char* kCheckScript = R"PY(
import sys, datetime as dt
from icalendar import Calendar
import recurring_ical_events
utc = dt.timezone.utc
def norm(v):
    if v is None: return None
    v = getattr(v, 'dt', v)
    if isinstance(v, dt.datetime) and v.tzinfo is not None: return v.astimezone(utc)
    return v
def comps(c):
    return {(x.name, str(norm(x.get('recurrence-id')))): x for x in c.walk()
            if x.name in ('VEVENT', 'VTODO', 'VJOURNAL')}
def people(x):
    v = x.get('attendee') or []
    if not isinstance(v, list): v = [v]
    return sorted((str(a).lower().replace('mailto:', ''), a.params.get('ROLE'),
                   a.params.get('PARTSTAT', 'NEEDS-ACTION'), a.params.get('CN')) for a in v)
def alarms(x):
    return sorted((str(a.get('action')), norm(a.get('trigger'))) for a in x.walk('VALARM'))
def exdates(x):
    v = x.get('exdate') or []
    if not isinstance(v, list): v = [v]
    return sorted(norm(d.dt) for e in v for d in e.dts)
def starts(c):
    evs = recurring_ical_events.of(c, components=['VEVENT']).between((2024, 1, 1), (2026, 1, 1))
    return sorted(str(norm(e.get('dtstart'))) for e in evs)
bad = []
for n, pair in enumerate(sys.stdin.read().split('\n' + CUT2 + '\n')):
    ours, theirs = pair.split('\n' + CUT + '\n')
    a, b = Calendar.from_ical(ours), Calendar.from_ical(theirs)
    ca, cb = comps(a), comps(b)
    if set(ca) != set(cb): bad.append((n, 'components', sorted(ca), sorted(cb))); continue
    for k, x in ca.items():
        y = cb[k]
        for p in ('summary', 'description', 'location', 'priority', 'class', 'status', 'dtstart',
                  'dtend', 'due', 'percent-complete', 'x-outlook-type', 'x-outlook-companies'):
            if p == 'class' and x.get(p) is None: continue
            vx, vy = norm(x.get(p)), norm(y.get(p))
            # A moved occurrence keeps the texts its text leaves out.
            if vx is None and k[1] != 'None' and p in ('description', 'location'):
                vx = norm(ca[(k[0], 'None')].get(p))
            if p == 'priority': vx, vy = vx or 0, vy or 0
            if str(vx) != str(vy): bad.append((n, k, p, str(vx), str(vy)))
        for p in ('transp',):
            if str(x.get(p, 'OPAQUE')) != str(y.get(p, 'OPAQUE')): bad.append((n, k, p))
        # The end of a rule is judged by the occurrences below.
        rule = lambda r: {k: v for k, v in (r or {}).items()
                          if k not in ('UNTIL',) and not (k == 'INTERVAL' and v == [1])}
        if rule(x.get('rrule')) != rule(y.get('rrule')):
            bad.append((n, k, 'rrule', x.get('rrule'), y.get('rrule')))
        for f in (people, alarms, exdates):
            if f(x) != f(y): bad.append((n, k, f.__name__, f(x), f(y)))
    if starts(a) != starts(b): bad.append((n, 'occurrences', starts(a), starts(b)))
for b in bad: print(b)
print('ok' if not bad else 'differ')
)PY";

// Both scripts use names they do not define, so the assignments of CUT and CUT2 have to stand in
// front of the body. The CUT2 text is written out again where the pairs are joined, and the two
// spellings must stay equal, or the checker finds one piece where there are several.
std::string Script(const char* body) {
    std::string s = "CUT = '" + std::string(kCut) + "'\nCUT2 = '=====@'\n";
    return s + body;
}

// Cuts only where the separator fills a whole line, and drops the newline on both sides of it:
// "a\n#####\nb\n" gives "a" and "b\n". Text without a separator comes back as one part, so the
// result is not empty even for empty text.
std::vector<std::string> SplitAt(const std::string& text, const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    const std::string cut = "\n" + line + "\n";
    for (;;) {
        const size_t at = text.find(cut, start);
        // After the last separator the count is npos, which makes substr take the rest of the
        // text.
        parts.push_back(text.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos) return parts;
        start = at + cut.size();
    }
}

// Each test runs once for each storage engine, so the expectations must hold on both; GetParam
// tells the engine where the SQL has to differ.
class EventVersitTest : public testing::GroupwareCallTest {
  protected:
    // The leading semicolon lets this text follow a format name, as in
    // "sif;PARAMS=EvnFolder=Events&", and lets further options such as ";VERIFY" be appended.
    std::string Folder() const { return ";PARAMS=EvnFolder=Events&"; }
};

// Stores and exports every calendar first and compares them all in a single Python run, so one
// report lists the differences of all cases. A calendar that is refused or exports as nothing ends
// the test at once, with its text or id in the message.
TEST_P(EventVersitTest, IcalendarItemsComeBackEqual) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    ASSERT_FALSE(own.empty());
    const testing::ToolResult made =
        testing::RunClient("/usr/bin/python3 -c " + testing::ShellQuote(Script(kMakeScript)));
    ASSERT_EQ(made.exitCode, 0) << made;
    std::string pairs;
    for (std::string text : SplitAt(made.output, kCut)) {
        const std::string id = Call("addvcalendar", own, text, "", Folder());
        ASSERT_FALSE(id.empty()) << LastError(joe) << "\n" << text;
        const std::string back = Call("getvcalendar", own, id, "");
        ASSERT_FALSE(back.empty()) << id;
        // The separator goes between pairs only. One at the front or the end would give the
        // checker an empty piece, which it cannot unpack into original and export.
        if (!pairs.empty()) pairs += "\n=====@\n";
        pairs += text + "\n" + kCut + "\n" + back;
    }
    const std::string file = inst_.Root() + "pairs.txt";
    // The pairs go through a file that the shell feeds to the script as standard input; binary
    // mode writes the CRLF line ends as they are.
    std::ofstream(file, std::ios::binary) << pairs;
    // The checker matches components by kind and RECURRENCE-ID, with zoned times brought to UTC
    // first, so 10:00 in Berlin in March equals 09:00Z. Some differences count as equal: no
    // priority and priority 0, INTERVAL=1 and no interval, and a class the original does not give.
    // UNTIL is left out of the rule comparison, and the starts of all occurrences from 2024
    // through 2025 are compared instead.
    const testing::ToolResult checked = testing::RunTool(
        "/usr/bin/python3 -c " + testing::ShellQuote(Script(kCheckScript)) + " < " + file);
    // Differences do not change the exit code, which shows only that Python got through. The
    // verdict is the last printed line, ok or differ, after one tuple for each difference.
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_NE(checked.output.find("ok"), std::string::npos) << checked.output << "\n" << pairs;
}

// The body must consist of whole lines ending in CRLF, because END:VCALENDAR follows it directly.
// An empty body gives a well-formed calendar without components, which the rights test uses as a
// text that must not be saved.
std::string Calendar(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" + body + "END:VCALENDAR\r\n";
}
// Every such event lasts from 09:00 to 10:00 UTC on Monday, 10 February 2025, and the recurrence
// tests count their days from there. The extra lines stand last in the component, so they may hold
// a whole nested VALARM. A VTODO gets the same DTSTART and DTEND and no DUE.
std::string Event(const std::string& lines, const char* kind = "VEVENT") {
    return Calendar(std::string("BEGIN:") + kind + "\r\nSUMMARY:s\r\n" +
                    "DTSTART:20250210T090000Z\r\nDTEND:20250210T100000Z\r\n" + lines +
                    "END:" + kind + "\r\n");
}

// The busy columns both ways: what a text stores in EvnFlags, and what the
// stored flags give back.
TEST_P(EventVersitTest, BusyStatusAndTransparency) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    ASSERT_FALSE(own.empty());
    // The rows fix the mapping: status 0 is stored as 4, 1 as 8, 3 as 16, and 2 as 0. An unknown
    // status such as 7 is taken as 2. TRANSP:TRANSPARENT wins over a status of 1, so that row
    // stores 4 and exports 0. A task without a status exports none, although an event with the
    // same stored 0 exports 2.
    struct Case {
        const char* Kind;
        const char* Lines;
        const char* Flags;       // stored
        const char* BusyStatus;  // exported, "" for none
        const char* Transp;
    } const cases[] = {
        {"VEVENT", "X-OUTLOOK-BUSY-STATUS:0\r\n", "4", "0", "TRANSPARENT"},
        {"VEVENT", "X-OUTLOOK-BUSY-STATUS:1\r\n", "8", "1", "OPAQUE"},
        {"VEVENT", "X-OUTLOOK-BUSY-STATUS:2\r\n", "0", "2", "OPAQUE"},
        {"VEVENT", "X-OUTLOOK-BUSY-STATUS:3\r\n", "16", "3", "OPAQUE"},
        {"VEVENT", "X-OUTLOOK-BUSY-STATUS:7\r\n", "0", "2", "OPAQUE"},
        {"VEVENT", "X-OUTLOOK-BUSY-STATUS:1\r\nTRANSP:TRANSPARENT\r\n", "4", "0", "TRANSPARENT"},
        {"VEVENT", "TRANSP:TRANSPARENT\r\n", "4", "0", "TRANSPARENT"},
        {"VEVENT", "", "0", "2", "OPAQUE"},
        {"VTODO", "", "0", "", "OPAQUE"},
        {"VTODO", "X-OUTLOOK-BUSY-STATUS:3\r\n", "16", "3", "OPAQUE"},
    };
    for (const Case& c : cases) {
        const std::string id = Call("addvcalendar", own, Event(c.Lines, c.Kind), "", Folder());
        ASSERT_FALSE(id.empty()) << c.Lines;
        // Reading the column directly keeps the two directions apart: a wrong import that the
        // export happened to undo would still show here. Rows ends each row with a newline, hence
        // the one added to the expected flag.
        EXPECT_EQ(store_->Rows("SELECT EvnFlags FROM Event WHERE EVN_ID = " + Literal(id)),
                  std::string(c.Flags) + "\n")
            << c.Kind << " " << c.Lines;
        const std::string back = Call("getvcalendar", own, id, "");
        const size_t at = back.find("X-OUTLOOK-BUSY-STATUS:");
        // 22 is the length of "X-OUTLOOK-BUSY-STATUS:", and the value runs from there to the
        // carriage return. For a value of "0" the return stands at at + 23, which leaves a count
        // of 1. A missing property compares as the empty string.
        EXPECT_EQ(
            at == std::string::npos ? "" : back.substr(at + 22, back.find('\r', at) - at - 22),
            c.BusyStatus)
            << c.Kind << " " << c.Lines << back;
        // The line end is part of the search, so the whole value has to match. TRANSP is expected
        // for tasks too, even where no busy status is written.
        EXPECT_NE(back.find(std::string("TRANSP:") + c.Transp + "\r\n"), std::string::npos)
            << c.Kind << " " << c.Lines << back;
    }
}

// Who may read and write through the calls, and the errors they leave.
TEST_P(EventVersitTest, RightsAndErrorsOfTheCalls) {
    // Joe gets a read right on Ann's group and nothing more. He then works through two entries,
    // one into her group and one into his own, which separates what his rights allow from what an
    // entry can reach.
    AddRight(annGroup_, "", "joe@example.com", kRead);
    const std::string ann = Login("ann");
    const std::string annOwn = Call("opengroup", ann, annGroup_);
    ASSERT_FALSE(annOwn.empty());
    const std::string hers = Call("addvcalendar", annOwn, Event(""), "", Folder());
    ASSERT_FALSE(hers.empty());
    const std::string joe = Login("joe");
    const std::string inAnns = Call("opengroup", joe, annGroup_);
    ASSERT_FALSE(inAnns.empty());

    // Read right only: the event reads, nothing is written.
    EXPECT_NE(Call("getvcalendar", inAnns, hers, "").find("BEGIN:VEVENT"), std::string::npos);
    EXPECT_EQ(Call("addvcalendar", inAnns, Event(""), "", Folder()), "");
    // 3 is the error of a write the entry has no right to, for a new event and for a replacement
    // alike. It is read through the login session although the call was made on the group entry.
    EXPECT_EQ(LastError(joe), 3);
    EXPECT_EQ(Call("addvcalendar", inAnns, Event("LOCATION:x\r\n"), hers, ""), "");
    EXPECT_EQ(LastError(joe), 3);
    // The one row is Ann's own event, so the refused calls inserted nothing.
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM Event"), "1\n");
    // An event of another group is no event of this entry.
    const std::string own = Call("opengroup", joe, joeGroup_);
    // Joe may read this very event through his entry into Ann's group, so the empty result depends
    // on the entry used and not on the person.
    EXPECT_EQ(Call("getvcalendar", own, hers, ""), "");
    EXPECT_EQ(Call("addvcalendar", own, Event("LOCATION:x\r\n"), hers, ""), "");
    // A single newline stands for one row with an empty location: the event is still there, and
    // neither refused replacement reached it.
    EXPECT_EQ(store_->Rows("SELECT EvnLocation FROM Event WHERE EVN_ID = " + Literal(hers)), "\n");
    // Unknown sessions, texts without components and scheduling.
    EXPECT_EQ(Call("getvcalendar", "nosession", hers, ""), "");
    EXPECT_EQ(Call("addvcalendar", own, "not a calendar", "", Folder()), "");
    EXPECT_EQ(Call("addvcalendar", own, Calendar(""), "", Folder()), "");
    EXPECT_EQ(Call("processvcalendar", own, "", "not a calendar", "REQUEST"), "");
    const std::string anonymous = Login("anyone");
    // The login of "anyone" may be refused, and then there is no session to try scheduling with.
    if (!anonymous.empty()) {
        EXPECT_EQ(Call("processvcalendar", anonymous, "", Event(""), "REQUEST"), "");
    }
    // The owner replaces her event; VERIFY finds it instead of saving.
    EXPECT_EQ(Call("addvcalendar", annOwn, Event("LOCATION:Hall\r\n"), hers, Folder()), hers);
    EXPECT_EQ(store_->Rows("SELECT EvnLocation FROM Event WHERE EVN_ID = " + Literal(hers)),
              "Hall\n");
    // The text has no LOCATION while the stored event now says Hall, and VERIFY is still expected
    // to find it: a different location does not make the event another one.
    EXPECT_EQ(Call("addvcalendar", annOwn, Event(""), "", Folder() + ";VERIFY"), hers);
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM Event"), "1\n");
}

// A save whose later step fails leaves nothing of the new event behind.
TEST_P(EventVersitTest, FailingStepTakesTheNewEventBack) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    ASSERT_FALSE(own.empty());
    // Reminder rows cannot be written; everything else can.
    const bool sqlite = GetParam() == testing::GroupwareTestStore::Engine::SQLite;
    Exec(sqlite ? "CREATE TRIGGER NoReminder BEFORE INSERT ON EventReminder BEGIN SELECT "
                  "RAISE(ABORT, 'refused'); END"
                : "CREATE TRIGGER NoReminder BEFORE INSERT ON EventReminder FOR EACH ROW "
                  "SIGNAL SQLSTATE '45000'");
    // The text needs rows in all the tables checked below: the rule in EventRecurrence, the
    // attendee in EventContact and the alarm in EventReminder. With the alarm alone, parts left
    // behind in the other tables could not show.
    const std::string text = Event(
        "RRULE:FREQ=DAILY;COUNT=3\r\nATTENDEE;ROLE=CHAIR:mailto:a@example.com\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n");
    EXPECT_EQ(Call("addvcalendar", own, text, "", Folder()), "");
    // A storage failure leaves 4, unlike the 3 of a missing right.
    EXPECT_EQ(LastError(joe), 4);
    Exec("DROP TRIGGER NoReminder");
    // The parts are counted table by table, since rows left without their event would not show in
    // any export.
    for (const char* table : {"Event", "EventContact", "EventRecurrence", "EventReminder"})
        EXPECT_EQ(store_->Rows(std::string("SELECT COUNT(*) FROM ") + table), "0\n") << table;
    // The same text saves once the trigger is gone, which proves that the trigger caused the
    // failure and not the text. The alarm's TRIGGER of -PT5M is stored as a positive lead of 5
    // minutes.
    const std::string id = Call("addvcalendar", own, text, "", Folder());
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(store_->Rows("SELECT RmnMinutesBefore FROM EventReminder"), "5\n");
}

// getvfreebusy by address equals the busy occurrences the peer finds in
// our exports (transparent ones left out), whatever condition the caller
// sends; getpublicvcalendar shows only what "anyone" may see.
TEST_P(EventVersitTest, FreeBusyAndPublicCalendarByAddress) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    ASSERT_FALSE(own.empty());
    // The series has eight Mondays and Thursdays from 10 February to 6 March, less the deleted 13
    // February, so seven busy periods. The transparent day adds none and the task is no event. The
    // private day counts as busy although the public calendar must hide it, which makes eight
    // periods in all.
    const std::vector<std::string> texts = {
        Event("RRULE:FREQ=WEEKLY;BYDAY=MO,TH;COUNT=8\r\nEXDATE:20250213T090000Z\r\n"),
        Calendar("BEGIN:VEVENT\r\nSUMMARY:off\r\nDTSTART;VALUE=DATE:20250212\r\n"
                 "DTEND;VALUE=DATE:20250213\r\nTRANSP:TRANSPARENT\r\nEND:VEVENT\r\n"),
        Calendar("BEGIN:VEVENT\r\nSUMMARY:day\r\nDTSTART;VALUE=DATE:20250214\r\n"
                 "DTEND;VALUE=DATE:20250215\r\nCLASS:PRIVATE\r\nEND:VEVENT\r\n"),
        Event("", "VTODO"),
    };
    std::string exports;
    for (const std::string& t : texts) {
        const std::string id = Call("addvcalendar", own, t, "", Folder());
        ASSERT_FALSE(id.empty()) << t;
        // Each export is followed by the separator, so the free/busy text appended after the loop
        // becomes the script's last part and the parts before it are the exports.
        exports += Call("getvcalendar", own, id, "") + "\n=====@\n";
    }
    const std::string interval = "2460700-2460760;;;0";  // 2025-02-04 to 2025-04-05
    // The condition 1=0 would match no row if it were applied, so finding the periods shows that
    // it was not.
    const std::string fb = Call("getvfreebusy", "joe@example.com", interval, "1=0", "");
    ASSERT_NE(fb.find("BEGIN:VFREEBUSY"), std::string::npos) << fb;
    EXPECT_EQ(Call("getvfreebusy", "nobody@example.com", interval, "", ""), "");
    EXPECT_EQ(Call("getvfreebusy", "", interval, "", ""), "");

    const std::string file = inst_.Root() + "fb.txt";
    std::ofstream(file, std::ios::binary) << exports << fb;
    // Both sides are brought to local time without a zone, because all-day events have none. An
    // all-day event is expected to end one second early: 14 February runs from 00:00:00 to
    // 23:59:59, not to the next midnight. The result also needs at least one period, so two empty
    // lists do not pass as equal.
    const char* script = R"PY(
import sys, datetime as dt
from icalendar import Calendar
import recurring_ical_events
parts = sys.stdin.read().split('\n=====@\n')
local = lambda t: (t.astimezone().replace(tzinfo=None) if t.tzinfo else t) \
    if isinstance(t, dt.datetime) else dt.datetime.combine(t, dt.time())
theirs = []
for text in parts[:-1]:
    for e in recurring_ical_events.of(Calendar.from_ical(text), components=['VEVENT']).between(
            (2025, 2, 4), (2025, 4, 6)):
        if str(e.get('transp', 'OPAQUE')) == 'TRANSPARENT': continue
        s, t = local(e['dtstart'].dt), local(e['dtend'].dt)
        if not isinstance(e['dtstart'].dt, dt.datetime): t -= dt.timedelta(seconds=1)
        theirs.append((s, t))
ours = []
for f in Calendar.from_ical(parts[-1]).walk('VFREEBUSY'):
    v = f.get('freebusy') or []
    for p in (v if isinstance(v, list) else [v]): ours.append((local(p.start), local(p.end)))
print(sorted(theirs) == sorted(ours) and len(ours) > 0, len(ours))
if sorted(theirs) != sorted(ours): print(sorted(theirs)); print(sorted(ours))
)PY";
    const testing::ToolResult r =
        testing::RunClient("/usr/bin/python3 -c " + testing::ShellQuote(script) + " < " + file);
    // The script prints the verdict and then the number of periods, as in "True 8", so only the
    // first four characters are compared.
    EXPECT_EQ(r.output.substr(0, 4), "True") << r << fb;

    // Not shared with anyone: nothing; shared: the public events only.
    EXPECT_EQ(Call("getpublicvcalendar", "joe@example.com", interval, "", ""), "");
    // The same call is made before and after this grant, so the grant alone accounts for the
    // difference in its result.
    AddRight(joeGroup_, "", "anyone", kRead);
    const std::string pub = Call("getpublicvcalendar", "joe@example.com", interval, "1=0", "");
    EXPECT_NE(pub.find("SUMMARY:s\r\n"), std::string::npos) << pub;
    EXPECT_EQ(pub.find("SUMMARY:day"), std::string::npos) << pub;
    // Joe's login is the one session left, and the group entry opened from it is not counted
    // separately.
    EXPECT_EQ(GWSessionCount(), 1) << "the temporary session stays in the table";
}

// The search moves on by one character, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The calendar of an interval: each event once, or with ";EXPAND" each
// occurrence once; a folder session lists its own folder only.
TEST_P(EventVersitTest, CalendarOfAnInterval) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    ASSERT_FALSE(own.empty());
    AddFolder(joeGroup_, "Work");
    // Five days from 10 to 14 February less the deleted 12th leave four occurrences, the number
    // the expanded calendar is checked against.
    const std::string series =
        Call("addvcalendar", own, Event("RRULE:FREQ=DAILY;COUNT=5\r\nEXDATE:20250212T090000Z\r\n"),
             "", Folder());
    ASSERT_FALSE(series.empty());
    const std::string work = Calendar(
        "BEGIN:VEVENT\r\nSUMMARY:work\r\nDTSTART:20250211T130000Z\r\nDTEND:20250211T140000Z\r\n"
        "END:VEVENT\r\n");
    ASSERT_FALSE(Call("addvcalendar", own, work, "", ";PARAMS=EvnFolder=Work&").empty());
    // The task lies in the same interval, but the counts below look at BEGIN:VEVENT and so must
    // come out the same with or without it.
    ASSERT_FALSE(Call("addvcalendar", own, Event("", "VTODO"), "", Folder()).empty());
    const std::string interval = "2460700-2460760;;;0";

    const std::string all = Call("getvcalendars", own, interval, "", "");
    // Without EXPAND the series is one component that keeps its rule, and the single event in Work
    // is the other.
    EXPECT_EQ(Count(all, "BEGIN:VEVENT"), 2u) << all;
    EXPECT_EQ(Count(all, "RRULE:"), 1u) << all;
    const std::string expanded = Call("getvcalendars", own, interval, "", ";EXPAND");
    EXPECT_EQ(Count(expanded, "BEGIN:VEVENT"), 5u) << expanded;  // 4 of the series, work
    EXPECT_EQ(Count(expanded, "RRULE:"), 0u) << expanded;
    // Only the four occurrences of the series carry a RECURRENCE-ID; the single event has no
    // series to refer to.
    EXPECT_EQ(Count(expanded, "RECURRENCE-ID"), 4u) << expanded;
    EXPECT_EQ(Count(expanded, "DTSTART:20250212"), 0u) << "the deleted day " << expanded;

    // The folder entry is opened from the group entry and used with the same interval, so the
    // smaller result comes from the entry alone.
    const std::string folder = Call("openfolder", own, "Work");
    ASSERT_FALSE(folder.empty());
    const std::string mine = Call("getvcalendars", folder, interval, "", "");
    EXPECT_EQ(Count(mine, "BEGIN:VEVENT"), 1u) << mine;
    EXPECT_NE(mine.find("SUMMARY:work"), std::string::npos) << mine;
    EXPECT_EQ(Call("getvcalendars", "nosession", interval, "", ""), "");
}

// The exchange forms carry an event both ways: what goes out in a form
// comes back in it as the same event.
TEST_P(EventVersitTest, ExchangeFormsRoundTrip) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    ASSERT_FALSE(own.empty());
    const std::string id =
        Call("addvcalendar", own,
             Event("LOCATION:Hall 2\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\nDESCRIPTION:Plan\r\n"), "",
             Folder());
    ASSERT_FALSE(id.empty());
    // Puts five properties in a fixed order so that two exports compare as plain strings. Each
    // name is looked for right after a newline, which keeps it from matching inside another line.
    // A missing property gives "-", and so does one with parameters, because the colon has to
    // follow the name.
    const auto lines = [](const std::string& text) {
        std::string out;
        // The forms may name the start's weekday in the rule: the rule is
        // judged by its count.
        for (const char* name : {"SUMMARY:", "DTSTART:", "DTEND:", "LOCATION:", "DESCRIPTION:"}) {
            const size_t at = text.find(std::string("\n") + name);
            out += at == std::string::npos ? std::string(name) + "-"
                                           : text.substr(at + 1, text.find('\r', at) - at - 1);
            out += "\n";
        }
        return out;
    };
    // The expected lines come from our own export and not from the text sent in, so the comparison
    // shows only what an exchange form loses.
    const std::string want = lines(Call("getvcalendar", own, id, ""));
    for (const char* format : {"sif", "xml", "eas"}) {
        const std::string text = Call("getvcalendar", own, id, format);
        ASSERT_FALSE(text.empty()) << format;
        // A form that fell back to a calendar text would pass the round trip without testing
        // anything, so this is ruled out first.
        EXPECT_EQ(text.find("BEGIN:VCALENDAR"), std::string::npos) << format << text;
        // The event id is empty, so each form creates a new event and the original stays as it was
        // for the next one.
        const std::string copy =
            Call("addvcalendar", own, text, "", std::string(format) + Folder());
        ASSERT_FALSE(copy.empty()) << format << "\n" << text;
        const std::string back = Call("getvcalendar", own, copy, "");
        EXPECT_EQ(lines(back), want) << format << "\n" << text;
        EXPECT_NE(back.find("COUNT=3"), std::string::npos) << format << "\n" << back;
    }
}

TEST_P(EventVersitTest, ParameterTextCannotAddProperties) {
    const std::string own = Call("opengroup", Login("joe"), joeGroup_);
    ASSERT_FALSE(own.empty());
    // The parameter value holds a backslash and the letter n, not a real line break. Read as an
    // escape it becomes a newline, and written back raw that newline would start an ATTACH
    // property of its own.
    const std::string id = Call("addvcalendar", own,
                                "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n"
                                "UID:inject-1\r\nSUMMARY:Lunch\r\n"
                                "DTSTART:20270301T120000Z\r\nDTEND:20270301T130000Z\r\n"
                                "X-LOC;X-NOTE=\"x\\nATTACH:http://evil.example/\":v\r\n"
                                "END:VEVENT\r\nEND:VCALENDAR\r\n",
                                "", Folder());
    ASSERT_FALSE(id.empty());
    const std::string back = Call("getvcalendar", own, id, "");
    // Only a line that begins with ATTACH counts here, since the word itself rightly stays inside
    // the parameter value.
    EXPECT_EQ(back.find("\nATTACH"), std::string::npos) << back;
    // The newline has to come back as ^n, the form parameter values use for it, with the property
    // and its value v unchanged.
    EXPECT_NE(back.find("X-LOC;X-NOTE=\"x^nATTACH:http://evil.example/\":v\r\n"), std::string::npos)
        << back;
}

INSTANTIATE_TEST_SUITE_P(Engines, EventVersitTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
