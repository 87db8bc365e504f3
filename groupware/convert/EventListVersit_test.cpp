// The calendar of an interval through getvcalendars: without ";EXPAND"
// each event once with its rule, with it one component per occurrence;
// python3-recurring-ical-events expands the first and must find exactly
// the second (deleted and moved occurrences included).
#include <gtest/gtest.h>

#include <string>

#include "groupware/testing/GroupwareCallSite.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

// The lines of body must already end in CRLF, since it is joined between the container's lines as
// it stands.
std::string Calendar(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// A weekly series with a deleted occurrence, one moved to the next day,
// one moved within its day and one onto the day of another occurrence; a short all-day series; a
// single event; a task.
const std::string kEvents[] = {
    Calendar("BEGIN:VEVENT\r\nUID:w\r\nSUMMARY:Weekly\r\nDTSTART:20250106T090000Z\r\n"
             "DTEND:20250106T100000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=20\r\n"
             "EXDATE:20250212T090000Z\r\nEND:VEVENT\r\n"
             "BEGIN:VEVENT\r\nUID:w\r\nSUMMARY:Moved\r\nRECURRENCE-ID:20250217T090000Z\r\n"
             "DTSTART:20250218T140000Z\r\nDTEND:20250218T150000Z\r\nEND:VEVENT\r\n"
             "BEGIN:VEVENT\r\nUID:w\r\nSUMMARY:Later\r\nRECURRENCE-ID:20250224T090000Z\r\n"
             "DTSTART:20250224T110000Z\r\nDTEND:20250224T120000Z\r\nEND:VEVENT\r\n"
             "BEGIN:VEVENT\r\nUID:w\r\nSUMMARY:Onto\r\nRECURRENCE-ID:20250226T090000Z\r\n"
             "DTSTART:20250303T120000Z\r\nDTEND:20250303T130000Z\r\nEND:VEVENT\r\n"),
    Calendar("BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:Away\r\nDTSTART;VALUE=DATE:20250220\r\n"
             "DTEND;VALUE=DATE:20250221\r\nRRULE:FREQ=DAILY;COUNT=3\r\nEND:VEVENT\r\n"),
    Calendar("BEGIN:VEVENT\r\nUID:s\r\nSUMMARY:Single\r\nDTSTART:20250210T130000Z\r\n"
             "DTEND:20250210T140000Z\r\nEND:VEVENT\r\n"),
    Calendar("BEGIN:VTODO\r\nUID:t\r\nSUMMARY:Task\r\nDTSTART:20250211T080000Z\r\n"
             "DUE:20250211T170000Z\r\nEND:VTODO\r\n"),
};

// 2025-02-04 to 2025-03-05, both whole days.
constexpr const char* kInterval = "2460711-2460740";

// Takes the unexpanded text as first argument and the expanded one as second. Components compare
// by UID, summary, start and end, with zoned times turned to UTC, so a wrong time, a missing
// occurrence and a doubled one all show as a difference. The peer's range ends on 2025-03-06, the
// day after the last day of kInterval. RECURRENCE-ID is not part of the key; the last loop prints
// it for the overrides Moved and Later, with whether their UID is that of the series.
constexpr const char* kCompare = R"PY(
import sys, datetime as dt
from icalendar import Calendar
import recurring_ical_events
utc = dt.timezone.utc
def norm(v):
    v = getattr(v, 'dt', v)
    if isinstance(v, dt.datetime) and v.tzinfo is not None: v = v.astimezone(utc)
    return str(v)
def key(e):
    return (str(e.get('uid')), str(e.get('summary')), norm(e.get('dtstart')), norm(e.get('dtend')))
plain = Calendar.from_ical(open(sys.argv[1], 'rb').read())
expanded = Calendar.from_ical(open(sys.argv[2], 'rb').read())
theirs = sorted(key(e) for e in recurring_ical_events.of(plain, components=['VEVENT'])
                .between(dt.date(2025, 2, 4), dt.date(2025, 3, 6)))
ours = sorted(key(e) for e in expanded.walk('VEVENT'))
print('ok' if ours == theirs else 'differ\n%s\n%s' % (ours, theirs))
print('rrule', sum(1 for e in expanded.walk('VEVENT') if e.get('rrule')))
print('todo', len(expanded.walk('VTODO')), len(plain.walk('VTODO')))
series = [e.get('uid') for e in plain.walk('VEVENT') if e.get('summary') == 'Weekly'][0]
for e in sorted(expanded.walk('VEVENT'), key=lambda e: str(e.get('summary')), reverse=True):
    if e.get('summary') in ('Moved', 'Later'):
        print(e.get('summary'), norm(e.get('recurrence-id')), e.get('uid') == series)
)PY";

// Its tests run once per entry of GroupwareEngines, through the instantiation at the end.
class EventListTest : public testing::GroupwareCallTest {};

// Stores all four texts, reads the interval in both forms and leaves the comparison to the script,
// so the expected occurrences come from an independent expansion rather than from a list kept
// here.
TEST_P(EventListTest, ExpandedEqualsThePeersExpansion) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    ASSERT_FALSE(own.empty());
    // Each add must return an id; a refused text would otherwise show up only later, as a puzzling
    // difference.
    for (const std::string& text : kEvents)
        ASSERT_FALSE(Call("addvcalendar", own, text, "", ";PARAMS=EvnFolder=Events&").empty())
            << text;
    const std::string plain = Call("getvcalendars", own, kInterval, "", "");
    const std::string expanded = Call("getvcalendars", own, kInterval, "", ";EXPAND");
    ASSERT_NE(plain.find("BEGIN:VCALENDAR"), std::string::npos) << plain;
    ASSERT_NE(expanded.find("BEGIN:VCALENDAR"), std::string::npos) << expanded;
    const testing::TempDir dir;
    // The order of the two files matters, as the script reads them by position. The task is
    // counted in the expanded text only, because the unexpanded listing keeps to events and the
    // series of moved occurrences.
    const std::string out = testing::RunPython(dir, kCompare,
                                               {testing::WriteTestFile(dir, "plain.ics", plain),
                                                testing::WriteTestFile(dir, "exp.ics", expanded)});
    // The series is written once, its moved occurrences with it; with
    // EXPAND no rule is left, and the task comes as it is.
    EXPECT_EQ(out,
              "ok\nrrule 0\ntodo 1 0\n"
              "Moved 2025-02-17 09:00:00+00:00 True\n"
              "Later 2025-02-24 09:00:00+00:00 True\n")
        << plain << "\n----\n"
        << expanded;
}

// Covers the edges of a listing: no rows, a row that is only a moved occurrence, and a day whose
// occurrence was moved away.
TEST_P(EventListTest, EmptyListsAndMovedOccurrencesAlone) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    ASSERT_FALSE(own.empty());
    // Nothing in the interval: an empty calendar either way.
    for (const char* params : {"", ";EXPAND"})
        EXPECT_EQ(Call("getvcalendars", own, kInterval, "", params),
                  "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n")
            << params;
    // Only the weekly series is stored. Its Monday 2025-02-17 is moved to Tuesday the 18th, a day
    // the rule itself does not produce.
    ASSERT_FALSE(Call("addvcalendar", own, kEvents[0], "", ";PARAMS=EvnFolder=Events&").empty());
    // On 2025-02-18 the series' only occurrence is the one moved there
    // from the day before: the series comes with it when not expanded.
    const std::string day = "2460725-2460725";
    // The row found is of the occurrence class, so its series id has to lead to the event that
    // carries the rule.
    const std::string plain = Call("getvcalendars", own, day, "", "");
    EXPECT_NE(plain.find("RRULE:"), std::string::npos) << plain;
    const std::string expanded = Call("getvcalendars", own, day, "", ";EXPAND");
    EXPECT_NE(expanded.find("SUMMARY:Moved"), std::string::npos) << expanded;
    // This is the day being replaced, not the day the row was found on: the listing has
    // 2025-02-18, the exception names the 17th.
    EXPECT_NE(expanded.find("RECURRENCE-ID:20250217T090000Z"), std::string::npos) << expanded;
    EXPECT_EQ(expanded.find("RRULE:"), std::string::npos) << expanded;
    // The day it was moved from lists nothing.
    EXPECT_EQ(Call("getvcalendars", own, "2460724-2460724", "", ";EXPAND"),
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n");
}

// Each event's zone comes along, and each component names its own.
TEST_P(EventListTest, EveryComponentKeepsItsZone) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, joeGroup_);
    ASSERT_FALSE(own.empty());
    // Builds one event from 09:00 to 10:00 on 2025-02-10 in a zone with a constant offset. The
    // rule is a whole line with its CRLF, or empty for a single event.
    const auto zoned = [](const std::string& zone, const std::string& summary,
                          const std::string& offset, const std::string& rule) {
        return Calendar("BEGIN:VTIMEZONE\r\nTZID:" + zone +
                        "\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nTZOFFSETFROM:" + offset +
                        "\r\nTZOFFSETTO:" + offset +
                        "\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\nSUMMARY:" + summary +
                        "\r\nDTSTART;TZID=" + zone + ":20250210T090000\r\nDTEND;TZID=" + zone +
                        ":20250210T100000\r\n" + rule + "END:VEVENT\r\n");
    };
    // The three offsets put the same wall time at 06:00, 14:00 and 08:00 UTC, so a time written in
    // another event's zone shows. When expanded, the two series go through the cached text and the
    // single event is converted directly.
    for (const std::string& text :
         {zoned("Zone/East", "East", "+0300", "RRULE:FREQ=DAILY;COUNT=2\r\n"),
          zoned("Zone/West", "West", "-0500", "RRULE:FREQ=DAILY;COUNT=2\r\n"),
          zoned("Zone/Mid", "Mid", "+0100", "")})
        ASSERT_FALSE(Call("addvcalendar", own, text, "", ";PARAMS=EvnFolder=Events&").empty())
            << text;
    // Prints the set of zone names, then each event's TZID and its time as written. The set
    // collapses repeated names, so a zone listed twice still passes; sorting by summary and
    // RECURRENCE-ID fixes the order of the lines.
    const char* script = R"PY(
import sys
from icalendar import Calendar
c = Calendar.from_ical(open(sys.argv[1], 'rb').read())
zones = sorted(str(z.get('tzid')) for z in c.walk('VTIMEZONE'))
print(sorted(set(zones)))
for e in sorted(c.walk('VEVENT'), key=lambda e: (str(e.get('summary')), str(e.get('recurrence-id')))):
    print(e.get('summary'), e.get('dtstart').params.get('TZID'), e.get('dtstart').to_ical().decode())
)PY";
    for (const char* params : {"", ";EXPAND"}) {
        const std::string text = Call("getvcalendars", own, kInterval, "", params);
        const testing::TempDir dir;
        const std::string out =
            testing::RunPython(dir, script, {testing::WriteTestFile(dir, "z.ics", text)});
        // A non-empty params means expansion: the two series with COUNT=2 then give the 10th and
        // the 11th, otherwise one component each. Mid has no rule and shows once in both.
        const std::string expanded = *params ? "East Zone/East 20250210T090000\n"
                                               "East Zone/East 20250211T090000\n"
                                               "Mid Zone/Mid 20250210T090000\n"
                                               "West Zone/West 20250210T090000\n"
                                               "West Zone/West 20250211T090000\n"
                                             : "East Zone/East 20250210T090000\n"
                                               "Mid Zone/Mid 20250210T090000\n"
                                               "West Zone/West 20250210T090000\n";
        EXPECT_EQ(out, "['Zone/East', 'Zone/Mid', 'Zone/West']\n" + expanded) << params << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, EventListTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
