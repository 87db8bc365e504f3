// Recurring series in their own zones, judged by python3-dateutil and
// python3-recurring-ical-events: a table of series is saved, expanded by
// the server over two years, exported, and the export saved again; every
// list of occurrence starts (as UTC instants) must equal the peer's
// expansion of the client's text, on a server in UTC and in Berlin.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "groupware/testing/GroupwareCallSite.h"
#include "groupware/versit/VersitTestZone.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

// One row of the table. SeriesText pastes these strings into the calendar text as they stand, with
// no escaping or checking, so a malformed row reaches both the server and the peer unchanged.
struct SeriesCase {
    const char* Name;
    // The rule runs on the local clock of this zone, so the UTC instants move with daylight
    // saving. In sydney-monday 09:00 on Monday 22 March 2027 is 22:00 UTC on Sunday, and after the
    // change of 4 April it is 23:00 UTC. With "" Start has to bring its own Z, since the judge
    // raises an error on floating times.
    const char* Zone;  // the TZID of DTSTART ("" for UTC with Z)
    // Written as YYYYMMDDTHHMMSS. The hour has to stay below 23, because SeriesText makes the end
    // by adding one to it without carrying into the date.
    const char* Start;
    // The value of RRULE without the property name. UNTIL is compared as a UTC instant: in
    // until-before-start-time 07:00Z on 10 January is 08:00 in Berlin, before the 09:00 start, so
    // 9 January is the last day of the series.
    const char* Rule;
    // Each line must end with its own CRLF, as END:VEVENT is appended directly behind it.
    const char* Extra;     // further lines of the VEVENT (EXDATE, RDATE)
    // These lines also need their own CRLF. RECURRENCE-ID names the start that the rule gives and
    // DTSTART the moved one, and the judge checks both: the occurrence of 29 March 2027 is
    // expected at 09:00 UTC by its start and at 07:00 UTC by its id.
    const char* Override;  // a RECURRENCE-ID component's lines, or ""
};

// The series: the ones that went wrong, and the common shapes beside them.
const SeriesCase kSeries[] = {
    {"last-friday", "Europe/Berlin", "20270129T090000", "FREQ=MONTHLY;BYDAY=-1FR;COUNT=12", "", ""},
    {"sydney-monday", "Australia/Sydney", "20270322T090000", "FREQ=WEEKLY;BYDAY=MO;COUNT=20",
     "EXDATE;TZID=Australia/Sydney:20270412T090000\r\n", ""},
    {"sydney-sunday-offset-change", "Australia/Sydney", "20270321T090000",
     "FREQ=WEEKLY;BYDAY=SU;COUNT=5", "", ""},
    {"berlin-weekly-utc-until", "Europe/Berlin", "20270301T090000",
     "FREQ=WEEKLY;UNTIL=20270601T070000Z", "EXDATE;TZID=Europe/Berlin:20270329T090000\r\n", ""},
    {"week-number", "America/New_York", "20270517T100000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", "",
     ""},
    {"month-day-31", "UTC", "20270131T120000", "FREQ=MONTHLY;BYMONTHDAY=31;COUNT=10", "", ""},
    {"last-sunday-october", "Europe/Berlin", "20271031T100000", "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU",
     "", ""},
    {"last-day", "America/New_York", "20270131T080000", "FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=14", "",
     ""},
    {"first-weekday", "Europe/Berlin", "20270101T090000",
     "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1;COUNT=12", "", ""},
    {"last-weekday", "Australia/Sydney", "20270129T170000",
     "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=12", "", ""},
    {"months-third-tuesday", "America/New_York", "20270518T090000",
     "FREQ=YEARLY;BYMONTH=5,11;BYDAY=3TU", "", ""},
    {"month-days", "Europe/Berlin", "20270101T090000", "FREQ=MONTHLY;BYMONTHDAY=1,15;COUNT=20", "",
     ""},
    {"hourly", "", "20270105T080000Z", "FREQ=HOURLY;INTERVAL=4;COUNT=30", "", ""},
    {"minutely", "Europe/Berlin", "20270105T080000", "FREQ=MINUTELY;INTERVAL=30;COUNT=20", "", ""},
    {"until-before-start-time", "Europe/Berlin", "20270104T090000",
     "FREQ=DAILY;UNTIL=20270110T070000Z", "", ""},
    {"daily-interval-dst", "America/New_York", "20270310T083000", "FREQ=DAILY;INTERVAL=3;COUNT=15",
     "", ""},
    {"fortnight-days", "Australia/Sydney", "20270104T183000",
     "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH;UNTIL=20271231T000000Z", "", ""},
    {"yearly", "UTC", "20270704T120000", "FREQ=YEARLY", "", ""},
    {"second-last-monday", "Europe/Berlin", "20270118T090000", "FREQ=MONTHLY;BYDAY=-2MO;COUNT=10",
     "", ""},
    {"windows-zone", "W. Europe Standard Time", "20270301T090000", "FREQ=WEEKLY;COUNT=15", "", ""},
    {"monthly-interval-utc", "", "20270115T220000Z", "FREQ=MONTHLY;INTERVAL=2;COUNT=8", "", ""},
    {"rdate", "Europe/Berlin", "20270105T090000", "FREQ=WEEKLY;COUNT=4",
     "RDATE;TZID=Europe/Berlin:20270301T090000\r\n", ""},
    {"override", "Europe/Berlin", "20270301T090000", "FREQ=WEEKLY;COUNT=8", "",
     "RECURRENCE-ID;TZID=Europe/Berlin:20270329T090000\r\n"
     "DTSTART;TZID=Europe/Berlin:20270329T110000\r\n"
     "DTEND;TZID=Europe/Berlin:20270329T120000\r\n"},
};

// Gives all that follows the property name, including the leading separator, so the same result
// serves DTSTART and DTEND: ";TZID=Europe/Berlin:20270129T090000" with a zone, ":20270105T080000Z"
// without one.
std::string Stamp(const SeriesCase& c) {
    return *c.Zone ? std::string(";TZID=") + c.Zone + ":" + c.Start : std::string(":") + c.Start;
}

// The client's text of a series: DTSTART in its zone (no VTIMEZONE: the
// server finds the zone by its name), one hour long.
std::string SeriesText(const SeriesCase& c, int index) {
    // The table index keeps the UIDs apart, and the override component below repeats the same UID,
    // which is what ties it to its series.
    const std::string uid = "series-" + std::to_string(index) + "@example.com";
    std::string start = Stamp(c);
    std::string end = start;
    // The search for the T starts at the colon because the parameter holds that letter too, in
    // TZID itself and in names such as "W. Europe Standard Time".
    const size_t t = end.find('T', end.find(':'));
    char hour[3];
    // The two digits after the T are read as a decimal number and written back with a leading
    // zero: "09" becomes "10", and "07" would become "08". The latest start in the table, 22:00,
    // gives 23.
    std::snprintf(hour, sizeof hour, "%02d", std::stoi(end.substr(t + 1, 2)) + 1);  // before 23
    end.replace(t + 1, 2, hour);
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\n";
    // No colon is written after DTSTART and DTEND, since Stamp has already supplied the separator.
    text += "UID:" + uid + "\r\nSUMMARY:" + c.Name + "\r\nDTSTART" + start + "\r\nDTEND" + end +
            "\r\nRRULE:" + c.Rule + "\r\n" + c.Extra + "END:VEVENT\r\n";
    // A moved occurrence is a second VEVENT beside the one with the rule; rows without an override
    // have just the one component.
    if (*c.Override)
        text +=
            "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:moved\r\n" + c.Override + "END:VEVENT\r\n";
    return text + "END:VCALENDAR\r\n";
}

// Reads the server's expanded list and free/busy answer, then one block
// per series (name, ids, original, export); for each compares the peer's
// expansion of the original with the occurrences of the server's list (by
// UID) and the peer's expansion of the export and of the export saved
// again, and the free/busy periods with all of them.
const char kJudge[] = R"PY(
import sys, datetime as dt, re, zoneinfo
import dateutil.rrule
from icalendar import Calendar
import recurring_ical_events

WINDOWS = {'W. Europe Standard Time': 'Europe/Berlin'}
LO, HI = dt.datetime(2027, 1, 1, tzinfo=dt.timezone.utc), dt.datetime(2029, 1, 1, tzinfo=dt.timezone.utc)

def peer_text(text):
    # The peer's version folds the occurrences of a day together in a
    # series with a SEQUENCE, which has no bearing on the occurrences.
    text = re.sub(r'\r?\nSEQUENCE:[0-9]+', '', text)
    # The peer reads zones by their Olson names.
    for w, o in WINDOWS.items():
        text = text.replace('TZID=' + w, 'TZID=' + o).replace('TZID:' + w, 'TZID:' + o)
        text = text.replace('TZID="' + w + '"', 'TZID=' + o)
    return text

def utc(value):
    if isinstance(value, dt.datetime):
        if value.tzinfo is None:
            raise ValueError('floating time %s' % value)
        return value.astimezone(dt.timezone.utc)
    return dt.datetime.combine(value, dt.time(), dt.timezone.utc)

def peer(text, ids=False):
    cal = Calendar.from_ical(peer_text(text))
    found = recurring_ical_events.of(cal).between(LO.replace(tzinfo=None), HI.replace(tzinfo=None))
    if ids:  # the start each occurrence has in its series
        return sorted(utc((e.get('RECURRENCE-ID') or e['DTSTART']).dt) for e in found)
    return sorted(utc(e['DTSTART'].dt) for e in found)

def unfold(text):
    return re.sub(r'\r?\n[ \t]', '', text).splitlines()

def stamp(line):
    params, value = line.rsplit(':', 1)
    tz = re.search(r'TZID="?([^";]+)"?', params)
    if value.endswith('Z'):
        return dt.datetime.strptime(value, '%Y%m%dT%H%M%SZ').replace(tzinfo=dt.timezone.utc)
    if 'T' not in value:
        return dt.datetime.strptime(value, '%Y%m%d').replace(tzinfo=dt.timezone.utc)
    if not tz:
        raise ValueError('floating ' + line)
    name = WINDOWS.get(tz.group(1), tz.group(1))
    local = dt.datetime.strptime(value, '%Y%m%dT%H%M%S').replace(tzinfo=zoneinfo.ZoneInfo(name))
    return local.astimezone(dt.timezone.utc)

def listed(text, uid, name='DTSTART'):
    # The occurrences the server lists: each VEVENT of the UID, by its
    # start or its RECURRENCE-ID.
    starts, current, inside = [], None, False
    for line in unfold(text):
        if line == 'BEGIN:VEVENT': inside, current, start = True, None, None
        elif line == 'END:VEVENT':
            if current == uid and start is not None: starts.append(start)
            inside = False
        elif inside and line.startswith('UID:'): current = line[4:]
        elif inside and re.match(name + '[;:]', line): start = stamp(line)
    return sorted(s for s in starts if LO <= s < HI)

def busy(text):
    # The starts of the free/busy periods.
    starts = []
    for line in unfold(text):
        if line.startswith('FREEBUSY'):
            for period in line.split(':', 1)[1].split(','):
                starts.append(stamp('X:' + period.split('/')[0]))
    return sorted(s for s in starts if LO <= s < HI)

blocks = sys.stdin.read().split('\n=====@\n')
expanded, freebusy = blocks[0].split('\n#####@\n')
bad = 0
every = []
for block in blocks[1:]:
    name, uid, uid2, original, export = block.split('\n|||\n')
    want = peer(original)
    every += want * 2  # the series and its copy
    ids = peer(original, True)
    results = {'listed': lambda: listed(expanded, uid),
               'listed ids': lambda: listed(expanded, uid, 'RECURRENCE-ID'),
               'export': lambda: peer(export),
               'reimported': lambda: listed(expanded, uid2)}
    for kind, get in results.items():
        try:
            got = get()
        except Exception as e:
            got = 'error: %r' % e
        if got != (ids if kind == 'listed ids' else want) or not want:
            bad += 1
            print(name, kind, 'differs')
            print('  want', [str(w) for w in want])
            print('  got ', got if isinstance(got, str) else [str(g) for g in got])
# Free/busy lists every occurrence of both.
if busy(freebusy) != sorted(every):
    bad += 1
    print('free/busy differs: %d periods, %d occurrences' % (len(busy(freebusy)), len(every)))
    print('  missing', [str(x) for x in sorted(set(every) - set(busy(freebusy)))][:20])
    print('  extra  ', [str(x) for x in sorted(set(busy(freebusy)) - set(every))][:20])
print('ok' if bad == 0 else 'bad %d' % bad)
)PY";

// Saves the whole table twice, once from the client's text and once from the server's export, and
// lets the peer judge all of it in one run. The free/busy check compares everything the user has,
// so the store must hold nothing but these series while Judge works.
class RecurrenceZonesTest : public testing::GroupwareCallTest {
  protected:
    // The judge's verdict on every series of the table, with the server in
    // ServerZone.
    std::string Judge(const char* serverZone) {
        // Set before the first call, so that login, saving, expansion and export all run with the
        // server in this zone.
        const testing::ScopedTZ tz(serverZone);
        const std::string joe = Login("joe");
        const std::string own = Call("opengroup", joe, joeGroup_);
        // Every early return gives a text other than "ok", which fails the comparison in the test
        // and shows the reason there.
        if (own.empty()) return "no group session";
        const std::string folder = std::string(";PARAMS=EvnFolder=") + serverZone + "&";
        // Parallel lists: entry i of each belongs to the same series. They are filled together at
        // the end of the loop body, after both saves have succeeded.
        std::vector<std::string> names, ids, again, originals, exports;
        int index = 0;
        for (const SeriesCase& c : kSeries) {
            // The index rises with each row, so the first series gets series-0 and no two share a
            // UID.
            const std::string text = SeriesText(c, index++);
            // The returned id is kept because the judge looks for it as the UID in the server's
            // expanded list.
            const std::string id = Call("addvcalendar", own, text, "", folder);
            if (id.empty()) return std::string("not saved: ") + c.Name;
            const std::string exported = Call("getvcalendar", own, id, "");
            // The export saved again under another UID is a series of its own.
            std::string copy = exported;
            // Only a UID: at the start of a line is changed, so the same letters inside a longer
            // name or a text stay as they are. "UID:abc" becomes "UID:again-abc" in every
            // component, which keeps an override with its series. The search resumes behind the
            // match and cannot find the same one twice.
            for (size_t at = copy.find("UID:"); at != std::string::npos;
                 at = copy.find("UID:", at + 4))
                if (at == 0 || copy[at - 1] == '\n') copy.insert(at + 4, "again-");
            const std::string id2 = Call("addvcalendar", own, copy, "", folder);
            if (id2.empty()) return std::string("export not saved: ") + c.Name + "\n" + copy;
            names.push_back(c.Name);
            ids.push_back(id);
            again.push_back(id2);
            originals.push_back(text);
            exports.push_back(exported);
        }
        // 2027-01-01 to 2028-12-31.
        const std::string expanded =
            Call("getvcalendars", own, "2461407-2462137;;;0", "", ";EXPAND");
        // Asks for the same days as the expansion. 2462137 - 2461407 = 730, and with both ends
        // counted that is 731 days: 365 for 2027 and 366 for the leap year 2028. The judge expects
        // each occurrence twice here, from the series and from its copy.
        const std::string freeBusy =
            Call("getvfreebusy", "joe@example.com", "2461407-2462137;;;0", "", "");
        // The separators must match the strings at which the judge splits its input; the first
        // block holds the two answers that cover all series.
        std::string input = expanded + "\n#####@\n" + freeBusy;
        // The five fields stand in the order in which the judge unpacks them: name, id, id of the
        // copy, original, export. A field more or less would make the unpacking fail.
        for (size_t i = 0; i < names.size(); ++i)
            input += "\n=====@\n" + names[i] + "\n|||\n" + ids[i] + "\n|||\n" + again[i] +
                     "\n|||\n" + originals[i] + "\n|||\n" + exports[i];
        // The process id keeps test processes running side by side from overwriting each other's
        // input. The second zone reuses the name and replaces the content.
        const std::string file = inst_.Root() + "series-" + std::to_string(getpid()) + ".txt";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the shell opens it. Binary mode keeps the CRLF line ends as the server sent them.
        std::ofstream(file, std::ios::binary) << input;
        // For looking at a run by hand: the variable is a path prefix, and the first letter of the
        // zone is added to it. With /tmp/judge- the runs leave /tmp/judge-U and /tmp/judge-E; a
        // further zone would need another initial.
        if (const char* keep = std::getenv("RECUR_KEEP"))
            std::ofstream(std::string(keep) + serverZone[0], std::ios::binary) << input;
        // The script goes in as an argument and the data through standard input. It is quoted for
        // the shell because it contains quotes and line breaks itself. Standard error joins the
        // output, so a Python traceback or a missing module shows up in the verdict.
        const testing::ToolResult judged = testing::RunTool(
            "/usr/bin/python3 -c " + testing::ShellQuote(kJudge) + " < " + file + " 2>&1");
        // Series and copies are both removed, because the next zone runs on the same store and
        // leftovers would appear as extra free/busy periods.
        for (const std::string& id : ids) Call("deleteevent", own, id);
        for (const std::string& id : again) Call("deleteevent", own, id);
        return judged.output;
    }
};

// The peer's expectation comes from the client's text alone, so it is the same in both rounds; a
// difference in just one of them points to the server's own zone leaking into the result.
TEST_P(RecurrenceZonesTest, SeriesAgreeWithThePeerInEveryZone) {
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        SCOPED_TRACE(zone);
        const std::string verdict = Judge(zone);
        // The comparison is exact, with the line end that print adds. Being an EXPECT, it lets the
        // Berlin round run even when the UTC round has failed, and the message shows the wanted
        // and found lists.
        EXPECT_EQ(verdict, "ok\n");
    }
}

// The rows are the same in every engine: SQLite alone.
INSTANTIATE_TEST_SUITE_P(Engines, RecurrenceZonesTest,
                         ::testing::Values(testing::GroupwareTestStore::Engine::SQLite),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
