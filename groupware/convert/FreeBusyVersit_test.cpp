// The free/busy answer as a VFREEBUSY text, read back by python3-icalendar.
#include <gtest/gtest.h>

#include <string>

#include "groupware/convert/FreeBusyVersit.h"
#include "platform/text/DateUtils.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

// Julian day number of a date, the form in which TFreeBusyItem holds its days.
std::int32_t JD(int y, int m, int d) {
    return DateToJulianDay(EncodeDate(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m),
                                      static_cast<std::uint16_t>(d)));
}

// The periods python3-icalendar reads from Text, one "start/end" line each
// (naive local times), after a first line with ORGANIZER, DTSTART, DTEND.
std::string PeerPeriods(const std::string& text) {
    // The library gives a single FREEBUSY property as a lone object and several as a list, so the
    // script wraps the lone one. Times with a zone are turned into local ones before printing,
    // which lets the expected texts stand without an offset.
    const std::string script =
        "import sys\n"
        "from icalendar import Calendar\n"
        "c = Calendar.from_ical(sys.stdin.read())\n"
        "fb = [x for x in c.walk('VFREEBUSY')]\n"
        "assert len(fb) == 1, fb\n"
        "f = fb[0]\n"
        "print(str(f.get('organizer')).replace('mailto:', ''), f.get('dtstart') is not None,"
        " f.get('dtend') is not None)\n"
        "v = f.get('freebusy') or []\n"
        "v = v if isinstance(v, list) else [v]\n"
        "local = lambda t: t.astimezone().replace(tzinfo=None) if t.tzinfo else t\n"
        "for p in v:\n"
        "    print(local(p.start), local(p.end))\n";
    // Text and script are quoted for the pipeline, and the whole pipeline is quoted once more for
    // the outer sh -c.
    const std::string command = "printf %s " + testing::ShellQuote(text) +
                                " | /usr/bin/python3 -c " + testing::ShellQuote(script);
    const testing::ToolResult r = testing::RunTool("sh -c " + testing::ShellQuote(command));
    // When the script fails, its output and the calendar text come back in place of the periods,
    // so the comparison in the test fails with the cause in its message.
    return r.exitCode == 0 ? r.output : "error: " + r.output + "\n" + text;
}

TEST(FreeBusyToVCalendarTest, PeriodsOfBusyItems) {
    const std::int32_t day = JD(2010, 1, 1);
    // Times are minutes after midnight, so 600 to 660 is 10:00 to 11:00, and -1 stands for no time
    // of day.
    struct Case {
        const char* Name;
        std::vector<TFreeBusyItem> Items;
        const char* Periods;  // after the first line
    } const cases[] = {
        {"no items", {}, ""},
        {"not busy", {{day, 600, day, 660, "", false}}, ""},
        {"whole day",
         {{day, -1, day + 1, -1, "", true}},
         "2010-01-01 00:00:00 2010-01-01 23:59:59\n"},
        {"whole day ending on its first day",
         {{day, -1, day, -1, "", true}},
         "2010-01-01 00:00:00 2010-01-01 23:59:59\n"},
        {"timed", {{day, 600, day, 660, "", true}}, "2010-01-01 10:00:00 2010-01-01 11:00:00\n"},
        {"in item order",
         {{day + 2, 60, day + 2, 120, "", true},
          {day, 600, day, 660, "", false},
          {day + 1, 0, day + 1, 30, "", true}},
         "2010-01-03 01:00:00 2010-01-03 02:00:00\n2010-01-02 00:00:00 2010-01-02 00:30:00\n"},
    };
    for (const Case& c : cases) {
        TFreeBusy fb;
        fb.Organizer = "joe@example.com";
        fb.Start = EncodeDate(2010, 1, 1);
        fb.End = EncodeDate(2010, 2, 1);
        fb.Items = c.Items;
        // "eas" is not the XML format, so plain calendar text comes back.
        const std::string text = FreeBusyToVCalendar(fb, "eas");
        const std::string peer = PeerPeriods(text);
        // The first line holds the header values and the rest the periods; without a busy item the
        // rest is empty.
        const size_t eol = peer.find('\n');
        EXPECT_EQ(peer.substr(0, eol), "joe@example.com True True") << c.Name << "\n" << text;
        EXPECT_EQ(eol == std::string::npos ? "" : peer.substr(eol + 1), c.Periods) << c.Name << "\n"
                                                                                   << text;
    }
}

TEST(FreeBusyToVCalendarTest, XmlFormatGivesTheXmlForm) {
    TFreeBusy fb;
    fb.Organizer = "joe@example.com";
    // The answer has no items and no dates set, so only the form of the text is tested here.
    const std::string xml = FreeBusyToVCalendar(fb, "xml");
    EXPECT_EQ(xml.find("BEGIN:VCALENDAR"), std::string::npos) << xml;
    EXPECT_NE(xml.find('<'), std::string::npos) << xml;
    EXPECT_NE(FreeBusyToVCalendar(fb, "").find("BEGIN:VFREEBUSY"), std::string::npos);
}

}  // namespace
}  // namespace corvane
