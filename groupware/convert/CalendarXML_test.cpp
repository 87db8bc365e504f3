/*
 * Checks the conversion of calendar items between their in-memory form and the two XML forms,
 * together with the dates and the time-zone record inside them. A typical test fills a calendar,
 * writes it as XML, compares the elements that a separate Python parser finds there, then reads
 * the XML back through versit text into a second calendar and compares the fields. Where the code
 * under test could agree with its own mistakes, the expected bytes, zones and times come from
 * Python scripts. Moments are in server time, so tests that compare UTC text pin the server's zone
 * first with a scoped object. Writing can change the calendar that is passed in, so the order of
 * the calls inside a test matters.
 */
#include "groupware/convert/CalendarXML.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "groupware/convert/VersitXML.h"
#include "groupware/versit/VersitCalendar.h"
#include "groupware/versit/VersitTestZone.h"
#include "platform/codec/Base64.h"
#include "platform/text/StringUnit.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

using testing::At;
using testing::Berlin;
using testing::kMinute;
using testing::ScopedTZ;

// The elements of a document below its root as "path=text" lines in
// document order (paths joined by '/'), read by an independent parser
// (python3 minidom on expat, without namespace processing: the prefixes
// carry no declaration); the first line is xmllint's verdict.
const char kPathsScript[] = R"PY(
import sys, subprocess
import xml.parsers.expat
path = sys.argv[1]
rc = subprocess.run(['xmllint', '--noout', path], stderr=subprocess.PIPE).returncode
print('xmllint', rc)
stack, out = [], []
def start(name, attrs):
    if stack: stack[-1][2] = True
    if not stack: out.append(['root=' + name])
    else: out.append(None)
    stack.append([name, '', False, len(out) - 1])
def chars(c):
    stack[-1][1] += c
def end(name):
    n, text, kids, at = stack.pop()
    if not stack: return
    path = '/'.join(s[0] for s in stack[1:] + [[n]])
    out[at] = [path + '/'] if kids else [path + '=' + text.encode('unicode_escape').decode()]
p = xml.parsers.expat.ParserCreate()
p.StartElementHandler, p.EndElementHandler, p.CharacterDataHandler = start, end, chars
p.ParseFile(open(path, 'rb'))
for o in out: print(o[0])
)PY";

// Writes the XML to a temporary file and returns the script's lines: index 0 is the xmllint
// verdict, index 1 the root, and the elements follow. A document <task><A>x</A></task> gives
// "xmllint 0", "root=task", "A=x". An element with children is listed as "path/" ahead of them and
// its own text is dropped. Control characters and non-ASCII text arrive as Python escapes, so a CR
// LF is the four characters \r\n.
std::vector<std::string> Paths(const std::string& xml) {
    const testing::TempDir dir;
    // The directory is a named local because the file has to exist until the script has finished
    // reading it.
    return testing::OutputLines(
        testing::RunPython(dir, kPathsScript, {testing::WriteTestFile(dir, "item.xml", xml)}));
}

// Compares whole lines, so the text has to match exactly; HasPrefix is the looser test, used to
// show that an element is absent.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The position of Line in Lines; -1 when absent.
int IndexOf(const std::vector<std::string>& lines, const std::string& line) {
    // Finds the first match only. Where elements repeat, as attendees do, a second identical line
    // cannot be located this way.
    const auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

// Whether some line begins with Prefix.
bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    // Looking backwards from position 0 can match only at the start of the line. A prefix without
    // "=" or "/" covers an element both with text and with children, and also longer names that
    // begin the same way.
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

// Reads a document back into a calendar.
void ReadInto(const std::string& xml, bool eas, TvCalendar& calendar) {
    // Goes the whole way that stored data takes: XML to vCalendar text, then the text through the
    // calendar parser. What the versit text cannot carry is therefore lost here too, and
    // comparisons after this call cover both steps.
    const std::string ics = XMLToVCalendar(xml, eas);
    // A failing ASSERT leaves only this helper and not the calling test, and it requires a
    // function that returns void; that is why the calendar is an output parameter.
    ASSERT_FALSE(ics.empty()) << xml;
    calendar.Parse(ics, false, false);
    ASSERT_FALSE(calendar.Objects.empty()) << ics;
}

// The "%s" is a plain marker that EASEvent searches for; no printf function sees it.
const char kEASItem[] = "<ApplicationData xmlns=\"Cal:\">%s</ApplicationData>";

std::string EASEvent(const std::string& body) {
    // The body is inserted as it stands, without escaping, so callers pass well-formed elements
    // with their "Cal:" prefixes.
    std::string xml = kEASItem;
    return xml.replace(xml.find("%s"), 2, body);
}

// ---------------------------------------------------------------------------
// The time-zone record

// The record python's struct packs for the fields given, and the fields it
// reads out of ours: the independent check of the byte layout.
const char kRecordScript[] = R"PY(
import sys, struct, base64
fmt = '<i64s8Hi64s8Hi'
assert struct.calcsize(fmt) == 172
if sys.argv[1] == 'pack':
    v = [int(x) for x in sys.argv[2].split(',')]
    name = lambda s: s.encode('utf-16-le').ljust(64, b'\0')[:64]
    data = struct.pack(fmt, v[0], name(sys.argv[3]), *v[1:9], v[9], name(sys.argv[4]), *v[10:18], v[18])
    print(base64.b64encode(data).decode())
else:
    f = struct.unpack(fmt, base64.b64decode(sys.argv[2]))
    nm = lambda b: b.decode('utf-16-le').rstrip('\0')
    print(f[0], nm(f[1]), list(f[2:10]), f[10], nm(f[11]), list(f[12:20]), f[20])
)PY";

// Compares the encoder with bytes packed independently by Python, then decodes the same text and
// checks that encoding the result reproduces it. The first half fixes the layout, the second shows
// that decoding loses nothing the record holds.
TEST(CalendarTimeZone, UTCPlusOneWithDaylightTimeAsRecord) {
    // Standard time from the last Sunday of October 03:00, daylight time
    // from the last Sunday of March 02:00.
    TvTimeZone zone = Berlin();
    // The record's week field uses 5 for the last week of a month. Setting it on both rules makes
    // the input agree with the week 5 in the expected record.
    zone.Standard.Rule.Position = 5;
    zone.Daylight.Rule.Position = 5;
    const std::string blob = EncodeTimeZoneBlob(zone);
    EXPECT_EQ(blob.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Base64Decode(blob).size(), kTimeZoneRecordSize);

    // The numbers follow the record's field order: bias -60, the eight words of the standard date
    // (year 0, month 10, Sunday 0, week 5, hour 3, then zeros), standard bias 0, the eight words
    // of the daylight date (month 3, Sunday, week 5, hour 2) and daylight bias -60. The two names
    // are passed separately.
    const std::string expected = Trim(testing::RunPython(
        kRecordScript, {"pack", "-60,0,10,0,5,3,0,0,0,0,0,3,0,5,2,0,0,0,-60", "CET", "CEST"}));
    EXPECT_EQ(blob, expected);
    EXPECT_EQ(Trim(testing::RunPython(kRecordScript, {"unpack", blob})),
              "-60 CET [0, 10, 0, 5, 3, 0, 0, 0] 0 CEST [0, 3, 0, 5, 2, 0, 0, 0] -60");

    TvTimeZone back;
    ASSERT_TRUE(DecodeTimeZoneBlob(blob, back));
    EXPECT_EQ(back.ZoneID, "TZID");
    EXPECT_EQ(back.Standard.ZoneName, "CET");
    EXPECT_EQ(back.Daylight.ZoneName, "CEST");
    // Offsets are fractions of a day, positive to the east, while the record's bias has the
    // opposite sign in minutes. Bias -60 gives 60 minutes, 1/24; adding the daylight bias gives
    // -120, so 2/24. Each part's OffsetFrom is the other part's OffsetTo, since a change leaves
    // the one and enters the other.
    EXPECT_NEAR(back.Standard.OffsetTo, 1.0 / 24, 1e-9);
    EXPECT_NEAR(back.Standard.OffsetFrom, 2.0 / 24, 1e-9);
    EXPECT_NEAR(back.Daylight.OffsetTo, 2.0 / 24, 1e-9);
    EXPECT_NEAR(back.Daylight.OffsetFrom, 1.0 / 24, 1e-9);
    struct Part {
        const TvTimeZoneData& data;
        int month;
        int hour;
    };
    // Both parts get the same checks and differ only in month and hour. Mask 1 is Sunday, the
    // lowest bit, which matches weekday 0 in the record.
    for (const Part& p : {Part{back.Standard, 10, 3}, Part{back.Daylight, 3, 2}}) {
        EXPECT_TRUE(p.data.Present);
        EXPECT_EQ(p.data.Rule.RuleType, rtYearDaily);
        EXPECT_EQ(p.data.Rule.YearlyInterval, 1);
        EXPECT_EQ(p.data.Rule.Month, p.month);
        EXPECT_EQ(p.data.Rule.DayMask, 1);
        EXPECT_EQ(p.data.Rule.Position, 5);
        uint16_t y, m, d, h, mi, s, ms;
        DecodeDateTime(p.data.StartDate, y, m, d, h, mi, s, ms);
        // The hour is the wall time of the change, taken from the record, while 1970 is a fixed
        // starting year because a yearly record has year 0. The day is decoded but not compared.
        EXPECT_EQ(y, 1970);
        EXPECT_EQ(m, p.month);
        EXPECT_EQ(h, p.hour);
    }
    // Read back and written again, the record is the same.
    EXPECT_EQ(EncodeTimeZoneBlob(back), blob);
}

// Covers a zone without daylight time and the limits of the name field. Nine hours east is bias
// -540, and the other numbers of the expected record are zero because there is no yearly change to
// describe.
TEST(CalendarTimeZone, NamesAndRecordsWithoutDaylightTime) {
    TvTimeZone zone;
    zone.Standard.Present = true;
    // Equal offsets before and after mean that this part describes no shift, only the zone's
    // standing offset.
    zone.Standard.OffsetTo = zone.Standard.OffsetFrom = 9.0 / 24;
    // Forty characters are eight more than the field holds: it has 64 bytes, which is 32 UTF-16
    // units. The expected record therefore carries 32 of them, with no terminating zero.
    zone.Standard.ZoneName = std::string(40, 'x');
    zone.Standard.StartDate = At(1970, 1, 1);
    const std::string blob = EncodeTimeZoneBlob(zone);
    const std::string expected =
        Trim(testing::RunPython(kRecordScript, {"pack", "-540,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
                                                std::string(32, 'x'), ""}));
    EXPECT_EQ(blob, expected);

    TvTimeZone back;
    ASSERT_TRUE(DecodeTimeZoneBlob(blob, back));
    EXPECT_EQ(back.Standard.ZoneName, std::string(32, 'x'));
    EXPECT_FALSE(back.Daylight.Present);
    // A standard date with month 0 gives no yearly rule, but the part still needs a start, so
    // January 1970 is checked below.
    EXPECT_EQ(back.Standard.Rule.RuleType, rtNone);
    uint16_t y, m, d;
    DecodeDate(back.Standard.StartDate, y, m, d);
    EXPECT_EQ(y, 1970);
    EXPECT_EQ(m, 1);

    // Names beyond ASCII.
    zone.Standard.ZoneName = "Mitteleurop\xC3\xA4ische Zeit";
    // The umlaut takes two UTF-8 bytes but one UTF-16 unit, so this name is 22 units long and has
    // to come back uncut.
    TvTimeZone named;
    ASSERT_TRUE(DecodeTimeZoneBlob(EncodeTimeZoneBlob(zone), named));
    EXPECT_EQ(named.Standard.ZoneName, zone.Standard.ZoneName);
}

// The record of a tz database zone for one year, computed by python's
// zoneinfo: the last standard and daylight changes of the year, each as its
// month, weekday, week of the month (5 for the last) and the wall time on
// the clock that runs until the change.
const char kZoneInfoScript[] = R"PY(
import sys, struct, base64, calendar, datetime as dt
from zoneinfo import ZoneInfo
z = ZoneInfo(sys.argv[1]); year = int(sys.argv[2])
utc = dt.timezone.utc
t = dt.datetime(year, 1, 1, tzinfo=utc)
prev = t.astimezone(z)
std = dst = None
for _ in range(366 * 24):
    t += dt.timedelta(hours=1)
    cur = t.astimezone(z)
    if cur.utcoffset() != prev.utcoffset():
        wall = (t + prev.utcoffset()).replace(tzinfo=None)
        days = calendar.monthrange(wall.year, wall.month)[1]
        week = 5 if wall.day + 7 > days else (wall.day - 1) // 7 + 1
        st = [0, wall.month, (wall.weekday() + 1) % 7, week, wall.hour, wall.minute, 0, 0]
        if cur.dst(): dst = (st, cur.utcoffset())
        else: std = (st, cur.utcoffset())
    prev = cur
mins = lambda d: int(d.total_seconds() // 60)
if std and dst:
    rec = struct.pack('<i64s8Hi64s8Hi', -mins(std[1]), b'', *std[0], 0, b'', *dst[0], mins(std[1]) - mins(dst[1]))
else:
    off = dt.datetime(year, 7, 1, tzinfo=utc).astimezone(z).utcoffset()
    rec = struct.pack('<i64s8Hi64s8Hi', -mins(off), b'', *[0]*8, 0, b'', *[0]*8, 0)
print(base64.b64encode(rec).decode())
)PY";

// Makes the process behave as a server in the named zone for as long as the object lives. It
// changes process-wide state, namely the TZ setting, the path of the local-time file and the
// transition data, so two of them should not overlap. The zone's file has to exist under
// /usr/share/zoneinfo.
class ServerZone {
  public:
    // TZ is set by the member before this body runs. The path comes next, then the reset of the
    // summary, and the load last, so that the transitions loaded are those of the new file and not
    // of the previous zone.
    ServerZone(const std::string& name, int year) : tz_(name.c_str()) {
        SetLocalTimeFilePath("/usr/share/zoneinfo/" + name);
        timezone_internal::ResetTransitionSummary();
        LoadTimeZoneTransitions(year);
    }
    // The body runs before tz_ is destroyed, so the path and the summary are dealt with while TZ
    // still names this zone. The reset keeps the next zone in the loop from meeting this one's
    // transitions.
    ~ServerZone() {
        SetLocalTimeFilePath("");
        timezone_internal::ResetTransitionSummary();
    }

  private:
    // Holds the TZ setting; its destructor ends the setting after the body of ~ServerZone has run.
    ScopedTZ tz_;
};

// Compares the server's own zone with what Python derives from the tz database. Sydney has its
// daylight time across the turn of the year, so its daylight month is later than its standard
// month; Tokyo and UTC have no changes and must give zero dates with bias -540 and 0.
TEST(CalendarTimeZone, ServerZoneMatchesZoneInfo) {
    uint16_t year, month, day;
    // The year is the current one and goes to both sides. Rules that change by law would otherwise
    // make the two records differ although both are right for their year.
    DecodeDate(Now(), year, month, day);
    for (const char* name :
         {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Tokyo", "UTC"}) {
        SCOPED_TRACE(name);
        const std::string expected =
            Trim(testing::RunPython(kZoneInfoScript, {name, std::to_string(year)}));
        ASSERT_FALSE(expected.empty());
        const ServerZone server(name, year);
        TvTimeZone zone;
        GetLocalVersitTimeZone(zone);
        // The script packs both names empty, so equality also requires that the server's zone
        // comes without names. Its week number is 5 when the day lies in the last seven of the
        // month, otherwise counted from the first: a change on the 8th gives week 2.
        EXPECT_EQ(EncodeTimeZoneBlob(zone), expected);
    }
}

TEST(CalendarTimeZone, InvalidRecordsReadAsNoZoneAndAreLogged) {
    // Starts from a valid UTC+1 record and lets the case spoil one field, so that a rejection can
    // be traced to that field. The eight date values are year, month, weekday, day, hour, minute,
    // second and millisecond; with year 0 the day is a week number, with a year it is a day of the
    // month.
    const auto record = [](auto change) {
        TIME_ZONE_INFORMATION info{};
        info.Bias = -60;
        info.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
        info.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
        info.DaylightBias = -60;
        change(info);
        return Base64Encode(TimeZoneRecordBytes(info));
    };
    struct Case {
        const char* what;
        std::string blob;
    };
    // In the first two cases the year 2024 turns the date into a fixed one, which then fails for
    // month 0 or for 31 February. A bias of 100000 minutes is more than 69 days. INT32_MIN as
    // daylight bias cannot be added to -60 in 32 bits, so the range has to be checked without
    // overflowing.
    const Case cases[] = {
        {"fixed date without month",
         record([](TIME_ZONE_INFORMATION& i) { i.StandardDate = {2024, 0, 0, 5, 3, 0, 0, 0}; })},
        {"fixed date 31 February",
         record([](TIME_ZONE_INFORMATION& i) { i.DaylightDate = {2024, 2, 0, 31, 2, 0, 0, 0}; })},
        {"month 13", record([](TIME_ZONE_INFORMATION& i) { i.DaylightDate.wMonth = 13; })},
        {"hour 25", record([](TIME_ZONE_INFORMATION& i) { i.StandardDate.wHour = 25; })},
        {"bias beyond a day", record([](TIME_ZONE_INFORMATION& i) { i.Bias = 100000; })},
        {"daylight bias overflow",
         record([](TIME_ZONE_INFORMATION& i) { i.DaylightBias = INT32_MIN; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tap for every case lets the count below mean this record alone. The count is taken
        // before the event is read, because that reads the same record again.
        const testing::ErrorLogTap log;
        // Starting from a filled zone shows that a rejected record clears it and does not leave
        // the old values standing.
        TvTimeZone zone = Berlin();
        EXPECT_FALSE(DecodeTimeZoneBlob(c.blob, zone));
        EXPECT_TRUE(zone.ZoneID.empty());
        EXPECT_FALSE(zone.Standard.Present);
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_NE(log.Lines()[0].find("Time zone record ignored"), std::string::npos);

        // An event carrying it is read without a zone, its times as given.
        const ScopedTZ tz("UTC0");
        TvCalendar calendar;
        ReadInto(EASEvent("<Cal:TimeZone>" + c.blob +
                          "</Cal:TimeZone><Cal:Subject>s</Cal:Subject>"
                          "<Cal:Start>20090501T080000Z</Cal:Start>"),
                 true, calendar);
        EXPECT_TRUE(calendar.TimeZones.empty());
        EXPECT_EQ(calendar.Objects[0]->TimeFormat, tfUTC);
        // The tolerance is one second: moments are days as floating-point numbers, and converting
        // them through text and zones does not reproduce the last bits.
        EXPECT_NEAR(calendar.Objects[0]->DTStart, At(2009, 5, 1, 8), kMinute / 60);
    }

    // Short data reads with the rest zero; longer data is cut.
    TvTimeZone zone;
    // These four bytes are 0xFFFFFFC4 read little-endian, which is -60, so the bias alone makes a
    // zone one hour east. The zero months that follow mean no yearly rule and no daylight part.
    EXPECT_TRUE(DecodeTimeZoneBlob(Base64Encode(std::string("\xC4\xFF\xFF\xFF", 4)), zone));
    EXPECT_NEAR(zone.Standard.OffsetTo, 1.0 / 24, 1e-9);
    EXPECT_FALSE(zone.Daylight.Present);
    const std::string longer = Base64Decode(EncodeTimeZoneBlob(Berlin())) + "trailing bytes";
    EXPECT_TRUE(DecodeTimeZoneBlob(Base64Encode(longer), zone));
    EXPECT_TRUE(zone.Daylight.Present);
}

// ---------------------------------------------------------------------------
// Dates

TEST(CalendarItemDates, FormsRoundTrip) {
    // With the POSIX sign a negative number lies east of Greenwich, so 08:00Z is 10:00 on this
    // server in the cases below.
    const ScopedTZ tz("UTC-2");  // two hours east of UTC
    struct Case {
        const char* text;
        bool eas, extended, localValue;
        TDateTime value;  // server local time, or UTC for Extended without LocalValue
        TvTimeFormat format;
        const char* written;
    };
    // The second and third case read the same text: as a local value 08:00Z becomes 10:00, as a
    // UTC value it stays 08:00. 22:00Z on 30 April is midnight of 1 May here and stays positive,
    // since it has a time; a bare date comes back negative, which marks it as all-day. The dashed
    // date is read but written without dashes.
    const Case cases[] = {
        {"20090501T080000Z", true, false, true, At(2009, 5, 1, 10), tfUTC, "20090501T080000Z"},
        {"2009-05-01T08:00:00.000Z", true, true, true, At(2009, 5, 1, 10), tfUTC,
         "2009-05-01T08:00:00.000Z"},
        {"2009-05-01T08:00:00.000Z", true, true, false, At(2009, 5, 1, 8), tfUTC,
         "2009-05-01T08:00:00.000Z"},
        {"20090430T220000Z", true, false, true, At(2009, 5, 1), tfUTC, "20090430T220000Z"},
        {"20090501T083000", false, false, false, At(2009, 5, 1, 8, 30), tfFloating,
         "20090501T083000"},
        {"20090501", false, false, false, -At(2009, 5, 1), tfFloating, "20090501"},
        {"2009-05-01", false, false, false, -At(2009, 5, 1), tfFloating, "20090501"},
        {"", true, false, true, 0, tfUTC, ""},
        {"garbage", true, true, true, 0, tfUTC, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as tfUTC so that it has a defined value if the text cannot be read and nothing is
        // reported.
        TvTimeFormat format = tfUTC;
        const TDateTime value =
            ParseItemDate(c.text, c.eas, &format, nullptr, c.extended, c.localValue);
        EXPECT_NEAR(value, c.value, kMinute / 60);
        // Zero stands for an empty or unreadable text. The form reported then has no meaning and
        // is not compared, but writing the zero must still give an empty text.
        if (c.value != 0) {
            EXPECT_EQ(format, c.format);
        }
        // Uses the form and the value just read, not those of the table, so this is a true round
        // trip.
        EXPECT_EQ(FormatItemDate(c.eas, format, nullptr, value, c.extended, c.localValue),
                  c.written);
    }
    // The ActiveSync form always writes UTC, whatever the stored form.
    EXPECT_EQ(FormatItemDate(true, tfFloating, nullptr, At(2009, 5, 1, 10), true, true),
              "2009-05-01T08:00:00.000Z");
    // A zone given for a text without Z: its wall time.
    TvTimeZone berlin = Berlin();
    TvTimeFormat format = tfUTC;
    // On 1 May Berlin is two hours ahead of UTC, as is this server, so 10:00 stays 10:00. In the
    // January check below Berlin is one hour ahead: 10:00 on the server is 08:00Z and therefore
    // 09:00 in Berlin. The zone's rules decide, not a fixed difference.
    EXPECT_NEAR(ParseItemDate("20090501T100000", false, &format, &berlin, false, false),
                At(2009, 5, 1, 10), kMinute / 60);
    EXPECT_EQ(format, tfTZ);
    EXPECT_EQ(FormatItemDate(false, tfTZ, &berlin, At(2009, 1, 1, 10), false, false),
              "20090101T090000");
}

// ---------------------------------------------------------------------------
// Events

TvCalendar& SampleEvent(TvCalendar& calendar) {
    // Adds one event with most fields set and returns the calendar, so that callers can chain on
    // it. Its times are server time: with the server two hours east, the start at 10:00 is written
    // as 08:00Z.
    TvCalendarObject& e = calendar.AddObject(vctEvent);
    e.Summary = "Review <draft> & 'plan'";
    e.Description = "line1\r\nline2";
    e.Location = "Room 1";
    // One text with a comma and a blank. The ActiveSync form splits it into two Category elements,
    // and reading joins them without the blank.
    e.Categories = "Work, Plans";
    e.Classification = vcPrivate;
    e.Organizer = "boss@example.org";
    e.UID = "uid-1@example.org";
    e.DTStart = At(2009, 5, 1, 10);
    e.DTEnd = At(2009, 5, 1, 11);
    e.LastModified = At(2009, 4, 1, 12);
    e.Status = vsCONFIRMED;
    e.Attendees.push_back({"a@example.org", "Ann", vsNone, "", false, ""});
    // The second attendee has no name, which shows that the Name element is written empty and not
    // left out.
    e.Attendees.push_back({"b@example.org", "", vsNone, "", false, ""});
    TvAlarm first;
    first.Action = aaDisplay;
    // A trigger counts the time before the start, in days, so that 15 minutes is a small positive
    // fraction. The second alarm exists to show that the writers take the first.
    first.Trigger = 15 * kMinute;
    TvAlarm second;
    second.Trigger = 60 * kMinute;
    e.Alarms = {first, second};
    return calendar;
}

TEST(CalendarXMLEvents, ActiveSyncElementsInOrder) {
    const ScopedTZ tz("UTC-2");
    TvCalendar calendar;
    // The calendar gets a zone of its own, so the server's is not appended and the TimeZone
    // element can be compared with Berlin's record.
    SampleEvent(calendar).TimeZones.push_back(Berlin());
    const std::string xml = VCalendarToXML(calendar, true, 0);
    const std::vector<std::string> p = Paths(xml);
    ASSERT_GE(p.size(), 2u) << xml;
    EXPECT_EQ(p[0], "xmllint 0");
    EXPECT_EQ(p[1], "root=ApplicationData");
    // The elements in the order in which they must appear; others may stand between them. The
    // second "Cal:Attendees/Attendee/" is not listed because IndexOf would find the first again.
    // DTStamp comes from LastModified, 12:00 on the server and so 10:00Z.
    const std::vector<std::string> order = {
        "Cal:TimeZone=" + EncodeTimeZoneBlob(Berlin()),
        "Cal:Sensitivity=2",
        "Cal:Body=line1\\r\\nline2",
        "Cal:Subject=Review <draft> & 'plan'",
        "Cal:Categories/",
        "Cal:Categories/Category=Work",
        "Cal:Categories/Category=Plans",
        "Cal:OrganizerEmail=boss@example.org",
        "Cal:Location=Room 1",
        "Cal:DTStamp=20090401T100000Z",
        "Cal:UID=uid-1@example.org",
        "Cal:Start=20090501T080000Z",
        "Cal:End=20090501T090000Z",
        "Cal:AllDayEvent=0",
        "Cal:BusyStatus=2",
        "Cal:MeetingStatus=3",
        "Cal:Attendees/",
        "Cal:Attendees/Attendee/",
        "Cal:Attendees/Attendee/Email=a@example.org",
        "Cal:Attendees/Attendee/Name=Ann",
        "Cal:Attendees/Attendee/Email=b@example.org",
        "Cal:Attendees/Attendee/Name=",
        "Cal:Reminder=15",
    };
    // Holds the position of the last element found. It stays put when one is missing, so that a
    // single gap is reported once and does not make all later elements fail as well.
    int last = -1;
    for (const std::string& line : order) {
        const int at = IndexOf(p, line);
        EXPECT_GT(at, last) << line << "\n" << xml;
        if (at >= 0) last = at;
    }
    // Only the first alarm counts; no recurrence, no exceptions.
    EXPECT_EQ(IndexOf(p, "Cal:Reminder=60"), -1);
    EXPECT_FALSE(HasPrefix(p, "Cal:Recurrence"));
    EXPECT_FALSE(HasPrefix(p, "Cal:Exceptions"));
    // The ActiveSync form keeps the entities.
    EXPECT_NE(xml.find("&apos;plan&apos;"), std::string::npos);

    // Read back.
    TvCalendar back;
    ReadInto(xml, true, back);
    const TvCalendarObject& e = *back.Objects[0];
    EXPECT_EQ(e.CalendarType, vctEvent);
    EXPECT_EQ(e.Summary, "Review <draft> & 'plan'");
    EXPECT_EQ(e.Description, "line1\r\nline2");
    EXPECT_EQ(e.Categories, "Work,Plans");
    EXPECT_EQ(e.Classification, vcPrivate);
    EXPECT_EQ(e.Organizer, "boss@example.org");
    EXPECT_EQ(e.UID, "uid-1@example.org");
    EXPECT_NEAR(e.DTStart, At(2009, 5, 1, 10), kMinute / 60);
    EXPECT_NEAR(e.DTEnd, At(2009, 5, 1, 11), kMinute / 60);
    EXPECT_EQ(e.Status, vsCONFIRMED);
    // The sample never sets a transparency; this value comes from the BusyStatus 2 that was
    // written.
    EXPECT_EQ(e.Transparency, vtOPAQUE);
    ASSERT_EQ(e.Attendees.size(), 2u);
    EXPECT_EQ(e.Attendees[0].Email, "a@example.org");
    EXPECT_EQ(e.Attendees[0].Name, "Ann");
    // The 60-minute alarm was never written, so one alarm is what a round trip keeps.
    ASSERT_EQ(e.Alarms.size(), 1u);
    EXPECT_EQ(e.Alarms[0].Action, aaDisplay);
    EXPECT_NEAR(e.Alarms[0].Trigger, 15 * kMinute, 1e-9);
    ASSERT_EQ(back.TimeZones.size(), 1u);
    // The record has no field for an identifier, so the decoder supplies this fixed one.
    EXPECT_EQ(back.TimeZones[0].ZoneID, "TZID");
}

TEST(CalendarXMLEvents, StatusNumbersBothWays) {
    struct Case {
        TVersitTransp transparency;
        TVersitStatus status;
        const char* busy;
        const char* meeting;  // nullptr: no element
    };
    // BusyStatus 0 is transparent and 2 opaque, with 1 for an opaque tentative event.
    // MeetingStatus is 0 for no status, 1 tentative, 3 confirmed and 5 cancelled; a status of
    // vsNEEDSACTION has no number, so its element is left out.
    const Case cases[] = {
        {vtTRANSPARENT, vsNone, "0", "0"},       {vtOPAQUE, vsTENTATIVE, "1", "1"},
        {vtOPAQUE, vsCONFIRMED, "2", "3"},       {vtOPAQUE, vsCANCELLED, "2", "5"},
        {vtOPAQUE, vsNEEDSACTION, "2", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busy + std::string("/") + (c.meeting ? c.meeting : "-"));
        TvCalendar calendar;
        TvCalendarObject& e = calendar.AddObject(vctEvent);
        e.DTStart = At(2009, 5, 1, 10);
        e.Transparency = c.transparency;
        e.Status = c.status;
        const std::string xml = VCalendarToXML(calendar, false, 0);
        TXMLObject doc;
        ASSERT_TRUE(ParseItemXML(xml, doc));
        const TXMLObject& item = *FirstXMLElement(doc);
        EXPECT_EQ(item.GetChildValue("BusyStatus"), c.busy);
        // Asks for the element itself, since the value of an absent element and of an empty one
        // are both an empty text.
        EXPECT_EQ(item.FindChild("MeetingStatus") != nullptr, c.meeting != nullptr);
        if (c.meeting) {
            EXPECT_EQ(item.GetChildValue("MeetingStatus"), c.meeting);
        }
        // Without the element the status would read as 0, which is vsNone and not the
        // vsNEEDSACTION that was written, so this case has no way back.
        if (c.meeting == nullptr) continue;
        TvCalendar back;
        ReadInto(xml, false, back);
        EXPECT_EQ(back.Objects[0]->Status, c.status);
        EXPECT_EQ(back.Objects[0]->Transparency, c.transparency);
    }
    // Busy 3 reads as busy; absent numbers read as 0 (free, no status).
    TvCalendar busy;
    ReadInto("<appointment><BusyStatus>3</BusyStatus></appointment>", false, busy);
    EXPECT_EQ(busy.Objects[0]->Transparency, vtOPAQUE);
    TvCalendar bare;
    ReadInto("<appointment><Subject>x</Subject></appointment>", false, bare);
    EXPECT_EQ(bare.Objects[0]->Transparency, vtTRANSPARENT);
    EXPECT_EQ(bare.Objects[0]->Status, vsNone);
}

TEST(CalendarXMLEvents, AllDayEventsInBothForms) {
    const ScopedTZ tz("UTC-2");
    // ActiveSync: midnights in UTC.
    TvCalendar eas;
    // The server is two hours east, so 22:00Z on 30 April is its midnight of 1 May. The
    // AllDayEvent flag is what turns the two moments into dates, stored as negative numbers. The
    // ActiveSync end is already the day after, so it is kept as it is.
    ReadInto(EASEvent("<Cal:Start>20090430T220000Z</Cal:Start><Cal:End>20090501T220000Z</Cal:End>"
                      "<Cal:AllDayEvent>1</Cal:AllDayEvent>"),
             true, eas);
    // Dates are whole numbers of days, so they are compared without the one-second tolerance used
    // for moments.
    EXPECT_DOUBLE_EQ(eas.Objects[0]->DTStart, -At(2009, 5, 1));
    EXPECT_DOUBLE_EQ(eas.Objects[0]->DTEnd, -At(2009, 5, 2));
    TXMLObject doc;
    // The exception flag keeps the server's zone out of the calendar, so the element texts depend
    // on the pinned zone alone.
    ASSERT_TRUE(ParseItemXML(VCalendarToXML(eas, true, kConvertException), doc));
    const TXMLObject& item = *FirstXMLElement(doc);
    EXPECT_EQ(item.GetChildValue("Start"), "20090430T220000Z");
    EXPECT_EQ(item.GetChildValue("End"), "20090501T220000Z");
    EXPECT_EQ(item.GetChildValue("AllDayEvent"), "1");

    // SIF: the end names the last day.
    TvCalendar sif;
    // Start and end name the same day. The stored end becomes 2 May, and writing takes the day off
    // again; without that shift in both directions a one-day event would shrink or grow with each
    // round.
    ReadInto(
        "<appointment><Start>2009-05-01</Start><End>2009-05-01</End>"
        "<AllDayEvent>1</AllDayEvent></appointment>",
        false, sif);
    EXPECT_DOUBLE_EQ(sif.Objects[0]->DTStart, -At(2009, 5, 1));
    EXPECT_DOUBLE_EQ(sif.Objects[0]->DTEnd, -At(2009, 5, 2));
    TXMLObject back;
    ASSERT_TRUE(ParseItemXML(VCalendarToXML(sif, false, 0), back));
    EXPECT_EQ(FirstXMLElement(back)->GetChildValue("Start"), "20090501");
    EXPECT_EQ(FirstXMLElement(back)->GetChildValue("End"), "20090501");
}

TEST(CalendarXMLEvents, ServerZoneAppendedUnlessInsideAnotherItem) {
    TvCalendar calendar;
    calendar.AddObject(vctEvent).DTStart = At(2009, 5, 1, 10);
    // This call has to come first: the plain call after it adds a zone to the calendar, and from
    // then on the flag's effect could not be seen.
    const std::string inner = VCalendarToXML(calendar, true, kConvertException);
    EXPECT_TRUE(calendar.TimeZones.empty());
    EXPECT_EQ(inner.find("TimeZone"), std::string::npos);

    const std::string xml = VCalendarToXML(calendar, true, 0);
    ASSERT_EQ(calendar.TimeZones.size(), 1u);
    TvTimeZone local;
    GetLocalVersitTimeZone(local);
    // The appended zone and the written element must both be the server's own zone, so the record
    // is encoded again from a separate query and searched for in the text.
    EXPECT_NE(xml.find("<Cal:TimeZone>" + EncodeTimeZoneBlob(local) + "</Cal:TimeZone>"),
              std::string::npos);
    // Written again, the calendar keeps its one zone.
    VCalendarToXML(calendar, true, 0);
    EXPECT_EQ(calendar.TimeZones.size(), 1u);
    // Tasks and SIF take no zone.
    TvCalendar task;
    task.AddObject(vctToDo);
    VCalendarToXML(task, true, 0);
    EXPECT_TRUE(task.TimeZones.empty());
}

TEST(CalendarXMLEvents, SIFFormRelaxedAndRead) {
    TvCalendar calendar;
    TvCalendarObject& o = *SampleEvent(calendar).Objects[0];
    o.Sequence = 3;
    o.Contact = "Desk";
    o.Geo = "1;2";
    // The addresses are written into one Url element with a blank between them and split at the
    // blank on reading.
    o.URLs = {"http://a/", "http://b/"};
    o.Created = At(2009, 3, 1, 12);
    const std::string xml = VCalendarToXML(calendar, false, 0);
    const std::vector<std::string> p = Paths(xml);
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[0], "xmllint 0");
    EXPECT_EQ(p[1], "root=appointment");
    for (const char* line :
         {"Sequence=3", "Sensitivity=2", "Categories=Work, Plans", "Organizer=boss@example.org",
          "Contact=Desk", "Geo=1;2", "Url=http://a/ http://b/", "ReminderSet=1",
          "ReminderOptions=4", "ReminderMinutesBeforeStart=15"})
        EXPECT_TRUE(Has(p, line)) << line << "\n" << xml;
    // This test leaves the server's zone unset, so the written day may differ from 1 March; the
    // comparison stops before its last digit.
    EXPECT_TRUE(HasPrefix(p, "CREATED=2009030"));
    EXPECT_FALSE(HasPrefix(p, "UID="));
    EXPECT_FALSE(HasPrefix(p, "TimeZone"));
    EXPECT_NE(xml.find("'plan'"), std::string::npos);  // relaxed

    TvCalendar back;
    ReadInto(xml, false, back);
    const TvCalendarObject& b = *back.Objects[0];
    EXPECT_EQ(b.Sequence, 3);
    EXPECT_EQ(b.Contact, "Desk");
    EXPECT_EQ(b.Geo, "1;2");
    EXPECT_EQ(b.URLs, (std::vector<std::string>{"http://a/", "http://b/"}));
    EXPECT_EQ(b.Categories, "Work,Plans");
    EXPECT_NEAR(b.Created, o.Created, kMinute / 60);

    // Journals and free/busy.
    TvCalendar journal;
    journal.AddObject(vctJournal).Summary = "j";
    EXPECT_NE(VCalendarToXML(journal, false, 0).find("<journal>"), std::string::npos);
    TvCalendar journalBack;
    ReadInto(VCalendarToXML(journal, false, 0), false, journalBack);
    EXPECT_EQ(journalBack.Objects[0]->CalendarType, vctJournal);
    TvCalendar freeBusy;
    freeBusy.AddObject(vctFreeBusy);
    // SIF has no document for a free/busy component, so the result is empty even though the
    // calendar holds one.
    EXPECT_EQ(VCalendarToXML(freeBusy, false, 0), "");
    TvCalendar none;
    EXPECT_EQ(VCalendarToXML(none, true, 0), "");
    EXPECT_EQ(XMLToVCalendar("no xml", true), "");
    EXPECT_EQ(XMLToVCalendar("", false), "");
}

TEST(CalendarXMLEvents, AbsoluteAlarmTriggerReset) {
    TvCalendar calendar;
    TvCalendarObject& e = calendar.AddObject(vctEvent);
    e.DTStart = At(2009, 5, 1, 10);
    TvAlarm alarm;
    alarm.Action = aaAudio;
    // This trigger is a date, tens of thousands of days, where an offset would be a fraction of a
    // day. It is not turned into the 60 minutes it lies before the start; the writer sets it to 0.
    alarm.Trigger = At(2009, 5, 1, 9);
    e.Alarms = {alarm};
    const std::string xml = VCalendarToXML(calendar, false, 0);
    // The variable refers to the object inside the calendar, so it shows that the writer changed
    // the caller's data. The audio action is written as option 8, where the display alarm of the
    // other test gives 4.
    EXPECT_EQ(e.Alarms[0].Trigger, 0);
    EXPECT_NE(xml.find("<ReminderOptions>8</ReminderOptions>"), std::string::npos);
    EXPECT_NE(xml.find("<ReminderMinutesBeforeStart>0</ReminderMinutesBeforeStart>"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Tasks

TEST(CalendarXMLTasks, DatesInBothForms) {
    const ScopedTZ tz("UTC-2");
    TvCalendar calendar;
    TvCalendarObject& t = calendar.AddObject(vctToDo);
    t.Summary = "Task";
    t.Priority = 2;
    t.PercentComplete = 40;
    t.Due = At(2009, 5, 2, 12);
    t.DTStart = At(2009, 5, 1, 12);
    t.Completed = At(2009, 5, 2, 8);  // kept as the UTC moment
    t.Status = vsCOMPLETED;
    // The reminder is counted from the due date here: 12:00 less 60 minutes is 11:00 on the
    // server, 09:00Z on 2 May. Counted from the start it would fall on 1 May.
    TvAlarm alarm;
    alarm.Trigger = 60 * kMinute;
    t.Alarms = {alarm};

    const std::string xml = VCalendarToXML(calendar, true, 0);
    const std::vector<std::string> p = Paths(xml);
    for (const char* line :
         {"xmllint 0", "Tasks:Importance=2", "Tasks:DueDate=20090502T100000Z",
          "Tasks:UTCDueDate=2009-05-02T10:00:00.000Z", "Tasks:StartDate=20090501T100000Z",
          "Tasks:UTCStartDate=2009-05-01T10:00:00.000Z",
          "Tasks:DateCompleted=2009-05-02T08:00:00.000Z", "Tasks:Complete=1", "Tasks:ReminderSet=1",
          "Tasks:ReminderTime=2009-05-02T09:00:00.000Z"})
        EXPECT_TRUE(Has(p, line)) << line << "\n" << xml;
    EXPECT_FALSE(HasPrefix(p, "PercentComplete"));
    EXPECT_FALSE(HasPrefix(p, "Tasks:TimeZone"));
    // The "=" is needed, because without it the prefix would also match the StartDate element that
    // the form does have.
    EXPECT_FALSE(HasPrefix(p, "Tasks:Start="));

    TvCalendar back;
    ReadInto(xml, true, back);
    const TvCalendarObject& b = *back.Objects[0];
    EXPECT_EQ(b.CalendarType, vctToDo);
    EXPECT_EQ(b.Priority, 2);
    EXPECT_NEAR(b.Due, t.Due, kMinute / 60);
    EXPECT_NEAR(b.DTStart, t.DTStart, kMinute / 60);
    EXPECT_NEAR(b.Completed, t.Completed, kMinute / 60);
    EXPECT_EQ(b.Status, vsCOMPLETED);
    ASSERT_EQ(b.Alarms.size(), 1u);
    // The ActiveSync form stores the reminder as a moment, so the offset is recovered from the
    // difference of two dates. The tolerance is therefore wider than the 1e-9 used for an event's
    // reminder minutes.
    EXPECT_NEAR(b.Alarms[0].Trigger, 60 * kMinute, 1e-6);

    // SIF: both due elements carry the same versit text.
    const std::string sif = VCalendarToXML(calendar, false, 0);
    const std::vector<std::string> s = Paths(sif);
    EXPECT_EQ(s[1], "root=task");
    EXPECT_TRUE(Has(s, "DueDate=20090502T100000Z")) << sif;
    EXPECT_TRUE(Has(s, "UTCDueDate=20090502T100000Z")) << sif;
    EXPECT_TRUE(Has(s, "PercentComplete=40")) << sif;
    TvCalendar sifBack;
    ReadInto(sif, false, sifBack);
    EXPECT_EQ(sifBack.Objects[0]->CalendarType, vctToDo);
    EXPECT_EQ(sifBack.Objects[0]->PercentComplete, 40);
    EXPECT_NEAR(sifBack.Objects[0]->Due, t.Due, kMinute / 60);

    // An open task.
    TvCalendar open;
    // The root names no namespace, so the "Tasks:" prefixes of the children are what mark this as
    // a task. Complete 0 reads as in process, not as a missing status.
    ReadInto(
        "<ApplicationData><Tasks:Subject>x</Tasks:Subject><Tasks:Complete>0</Tasks:Complete>"
        "</ApplicationData>",
        true, open);
    EXPECT_EQ(open.Objects[0]->CalendarType, vctToDo);
    EXPECT_EQ(open.Objects[0]->Status, vsINPROCESS);
}

// ---------------------------------------------------------------------------
// Recurrences

TEST(CalendarXMLRecurrence, TypesBothWays) {
    const ScopedTZ tz("UTC0");
    // The start: Sunday 8 March 2009, the second Sunday of March.
    const TDateTime start = At(2009, 3, 8, 10);
    struct Case {
        const char* what;
        TvRecurrence rule;
        std::vector<std::string> elements;  // inside Cal:Recurrence, in order
        TvRecurrence stored;                // the object's rule afterwards
    };
    using R = TvRecurrence;
    // Friday is mask 32, the sixth bit counted from Sunday. A rule of rtMonthPosition keeps its
    // day of the month in DailyInterval, so the 8 appears there. A yearly rule on a date writes
    // day 8 and month 3 but stores neither; the start goes on supplying them. Number 4 does not
    // occur among the types.
    const Case cases[] = {
        {"daily",
         R{.RuleType = rtDaily, .DailyInterval = 2, .Count = 5},
         {"RecurrenceType=0", "Occurrences=5", "Interval=2"},
         R{.RuleType = rtDaily, .DailyInterval = 2, .Count = 5}},
        {"weekly without weekdays",
         R{.RuleType = rtWeekly, .WeeklyInterval = 1},
         {"RecurrenceType=1", "Interval=1", "DayOfWeekMask=1"},
         R{.RuleType = rtWeekly, .DayMask = 1, .WeeklyInterval = 1}},
        {"monthly on a day",
         R{.RuleType = rtMonthPosition, .MonthlyInterval = 3},
         {"RecurrenceType=2", "Interval=3", "DayOfMonth=8"},
         R{.RuleType = rtMonthPosition, .DailyInterval = 8, .MonthlyInterval = 3}},
        {"monthly on the last Friday",
         R{.RuleType = rtMonthDaily, .DayMask = 32, .Position = 5, .MonthlyInterval = 1},
         {"RecurrenceType=3", "Interval=1", "Instance=5", "DayOfWeekMask=32"},
         R{.RuleType = rtMonthDaily, .DayMask = 32, .Position = 5, .MonthlyInterval = 1}},
        {"yearly on a date",
         R{.RuleType = rtYearMonthly, .YearlyInterval = 1},
         {"RecurrenceType=5", "Interval=1", "DayOfMonth=8", "MonthOfYear=3"},
         R{.RuleType = rtYearMonthly, .YearlyInterval = 1}},
        {"yearly on the second Sunday of March",
         R{.RuleType = rtYearDaily, .YearlyInterval = 1},
         {"RecurrenceType=6", "Interval=1", "MonthOfYear=3", "DayOfWeekMask=1", "Instance=2"},
         R{.RuleType = rtYearDaily, .DayMask = 1, .Position = 2, .Month = 3, .YearlyInterval = 1}},
    };
    const auto same = [](const TvRecurrence& a, const TvRecurrence& b) {
        return a.RuleType == b.RuleType && a.DailyInterval == b.DailyInterval &&
               a.DayMask == b.DayMask && a.WeeklyInterval == b.WeeklyInterval &&
               a.Position == b.Position && a.MonthlyInterval == b.MonthlyInterval &&
               a.Month == b.Month && a.YearlyInterval == b.YearlyInterval && a.Count == b.Count &&
               a.Until == b.Until;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TvCalendar calendar;
        TvCalendarObject& e = calendar.AddObject(vctEvent);
        e.DTStart = start;
        e.Recurrence = c.rule;
        const std::string xml = VCalendarToXML(calendar, true, kConvertException);
        // Checks the caller's object after writing. The values taken from the start have to be in
        // the rule now, except for the yearly rule on a date.
        EXPECT_TRUE(same(e.Recurrence, c.stored)) << "defaults stored back";
        const std::vector<std::string> p = Paths(xml);
        // Begins at the parent element, and each listed element must be exactly one line further
        // on. This is stricter than the order check of the event test: nothing may stand between
        // two of the elements.
        int last = IndexOf(p, "Cal:Recurrence/");
        ASSERT_GE(last, 0) << xml;
        for (const std::string& element : c.elements) {
            const int at = IndexOf(p, "Cal:Recurrence/" + element);
            EXPECT_EQ(at, last + 1) << element << "\n" << xml;
            last = at;
        }
        TvCalendar back;
        ReadInto(xml, true, back);
        EXPECT_TRUE(same(back.Objects[0]->Recurrence, c.stored));
        // Writing what was read must give the same text, so the filled-in values are stable and no
        // further ones appear in a second round.
        EXPECT_EQ(VCalendarToXML(back, true, kConvertException), xml);
    }
}

TEST(CalendarXMLRecurrence, UntilAndSIFPattern) {
    const ScopedTZ tz("UTC0");
    TvCalendar calendar;
    // The ActiveSync end names the day after the last one, so 30 June at midnight means that 29
    // June still counts. The recurrence also has no Interval, which must read as 1.
    ReadInto(EASEvent("<Cal:Start>20090601T100000Z</Cal:Start>"
                      "<Cal:Recurrence><RecurrenceType>0</RecurrenceType>"
                      "<Until>20090630T000000Z</Until></Cal:Recurrence>"),
             true, calendar);
    // The until day is 29 June (the versit text keeps it as that day's end).
    const TvCalendarObject& e = *calendar.Objects[0];
    // Rounding down removes the 23:59:59 that the versit text adds to the day.
    EXPECT_DOUBLE_EQ(std::floor(e.Recurrence.Until), At(2009, 6, 29));
    // An interval left out means every day.
    EXPECT_EQ(e.Recurrence.DailyInterval, 1);
    TXMLObject doc;
    ASSERT_TRUE(ParseItemXML(VCalendarToXML(calendar, true, kConvertException), doc));
    // Compares the eight digits of the date and the "T" only. The day is 30 June again, because
    // writing adds the day that reading took off.
    EXPECT_EQ(FirstXMLElement(doc)->GetPathValue("Recurrence/Until").substr(0, 9), "20090630T");

    // SIF: the pattern on the item itself.
    const std::string sif = VCalendarToXML(calendar, false, 0);
    const std::vector<std::string> p = Paths(sif);
    // The SIF pattern writes the stored end itself, the last second of 29 June, without the extra
    // day of the ActiveSync form.
    for (const char* line :
         {"IsRecurring=1", "RecurrenceType=0", "Interval=1", "PatternStartDate=20090601T100000Z",
          "PatternEndDate=20090629T235959Z"})
        EXPECT_TRUE(Has(p, line)) << line << "\n" << sif;
    EXPECT_FALSE(HasPrefix(p, "NoEndDate"));
    TvCalendar back;
    ReadInto(sif, false, back);
    EXPECT_DOUBLE_EQ(std::floor(back.Objects[0]->Recurrence.Until), At(2009, 6, 29));
    // An until date of 0 means that the series has no end, which SIF states with an element of its
    // own.
    back.Objects[0]->Recurrence.Until = 0;
    EXPECT_NE(VCalendarToXML(back, false, 0).find("<NoEndDate>1</NoEndDate>"), std::string::npos);

    // A type outside the table leaves the item without recurrence.
    TvCalendar four;
    ReadInto(EASEvent("<Cal:Recurrence><RecurrenceType>4</RecurrenceType></Cal:Recurrence>"), true,
             four);
    EXPECT_EQ(four.Objects[0]->Recurrence.RuleType, rtNone);
}

TEST(CalendarXMLRecurrence, MeetingRequests) {
    const ScopedTZ tz("UTC0");
    TvCalendar calendar;
    TvCalendarObject& m = *SampleEvent(calendar).Objects[0];
    // Set so that its absence means something: the meeting-request form must leave deleted dates
    // out, both here and once the event recurs.
    m.ExceptionDates = {At(2009, 5, 8, 10)};

    // Not recurring: none of the recurrence elements.
    const std::vector<std::string> single =
        Paths(VCalendarToXML(calendar, true, kConvertMeetingRequest));
    // This form has its own root and prefix. The UID travels base64-coded as GlobalObjId, and the
    // dates are in the extended form; with the server in UTC they keep their hours.
    EXPECT_EQ(single[1], "root=Email:MeetingRequest");
    EXPECT_TRUE(Has(single, "Email:GlobalObjId=" + Base64Encode("uid-1@example.org")));
    EXPECT_TRUE(Has(single, "Email:DTStamp=2009-04-01T12:00:00.000Z"));
    EXPECT_TRUE(Has(single, "Email:Start=2009-05-01T10:00:00.000Z"));
    for (const char* absent :
         {"Email:Recurrences", "Email:InstanceType", "Email:ResponseRequested", "Email:Exceptions",
          "Email:Body", "Email:Subject", "Email:Attendees", "Email:MeetingStatus", "Email:UID"})
        EXPECT_FALSE(HasPrefix(single, absent)) << absent;

    m.Recurrence.RuleType = rtWeekly;
    m.Recurrence.WeeklyInterval = 1;
    // The last day is 30 June, so the element has to read 1 July, as in the other ActiveSync
    // recurrences.
    m.Recurrence.Until = At(2009, 6, 30);
    const std::vector<std::string> p =
        Paths(VCalendarToXML(calendar, true, kConvertMeetingRequest));
    for (const char* line : {"Email:Recurrences/", "Email:Recurrences/Email:Recurrence/",
                             "Email:Recurrences/Email:Recurrence/RecurrenceType=1",
                             "Email:Recurrences/Email:Recurrence/Until=2009-07-01T00:00:00.000Z",
                             "Email:InstanceType=1", "Email:ResponseRequested=1"})
        EXPECT_TRUE(Has(p, line)) << line;
    EXPECT_FALSE(HasPrefix(p, "Email:Exceptions"));

    // An instance of a recurring meeting.
    m.RecurrenceID = At(2009, 5, 15, 10);
    const std::vector<std::string> one =
        Paths(VCalendarToXML(calendar, true, kConvertMeetingRequest));
    EXPECT_TRUE(Has(one, "Email:RecurrenceId=2009-05-15T10:00:00.000Z"));
    EXPECT_TRUE(Has(one, "Email:InstanceType=2"));
}

// The vCalendar text of a converted document, judged by python3-icalendar.
const char kICalendarScript[] = R"PY(
import sys
from icalendar import Calendar
cal = Calendar.from_ical(open(sys.argv[1], 'rb').read())
for c in cal.walk():
    if c.name in ('VEVENT', 'VTODO'):
        print(c.name, c.get('SUMMARY'), c.decoded('DTSTART').strftime('%Y%m%dT%H%M%S'),
              c.get('RRULE').to_ical().decode() if c.get('RRULE') else '-',
              len(c.get('EXDATE').dts) if c.get('EXDATE') and hasattr(c.get('EXDATE'), 'dts') else
              len(c.get('EXDATE', [])) if c.get('EXDATE') else 0,
              c.decoded('RECURRENCE-ID').strftime('%Y%m%dT%H%M%S') if c.get('RECURRENCE-ID') else '-')
    if c.name == 'VTIMEZONE':
        print('VTIMEZONE', c.get('TZID'))
)PY";

// The zones and times python3-icalendar reads out of a calendar text: one
// "VTIMEZONE <count>" line, then per event its start and end in UTC
// ("...Z"), as floating times or as dates.
const char kZoneTimesScript[] = R"PY(
import sys, datetime as dt
from icalendar import Calendar
cal = Calendar.from_ical(open(sys.argv[1], 'rb').read())
def when(v):
    if isinstance(v, dt.datetime):
        if v.tzinfo is None: return v.strftime('%Y%m%dT%H%M%S')
        return v.astimezone(dt.timezone.utc).strftime('%Y%m%dT%H%M%SZ')
    return v.strftime('%Y%m%d')
print('VTIMEZONE', len(cal.walk('VTIMEZONE')))
for c in cal.walk('VEVENT'):
    print(when(c.decoded('DTSTART')), when(c.decoded('DTEND')))
)PY";

// ActiveSync events with and without a zone of their own: a missing zone
// and the cleared record both leave the "Z" times in UTC without a
// VTIMEZONE; a real zone keeps the same instants, told in that zone.
TEST(CalendarXMLEvents, ActiveSyncZonesAndTheirAbsence) {
    // With the server in UTC, its zone adds no shift, so differences between the cases come from
    // the record in the item.
    const ScopedTZ tz("UTC0");
    TvTimeZone fixed;  // nine hours east, no daylight time
    fixed.Standard.Present = true;
    fixed.Standard.OffsetTo = fixed.Standard.OffsetFrom = 9.0 / 24;
    fixed.Standard.StartDate = At(1970, 1, 1);
    const std::string cleared = Base64Encode(std::string(172, '\0'));
    const std::string timed =
        "<Cal:Start>20090501T080000Z</Cal:Start><Cal:End>20090501T093000Z</Cal:End>";
    const struct {
        const char* name;
        std::string zone;  // the TimeZone element's text; empty: no element
        std::string times;
        size_t zones;
        const char* expected;  // start and end as python reads them
    } cases[] = {
        {"no zone", "", timed, 0, "20090501T080000Z 20090501T093000Z"},
        {"cleared record", cleared, timed, 0, "20090501T080000Z 20090501T093000Z"},
        {"Berlin", EncodeTimeZoneBlob(Berlin()), timed, 1, "20090501T080000Z 20090501T093000Z"},
        {"fixed +9", EncodeTimeZoneBlob(fixed), timed, 1, "20090501T080000Z 20090501T093000Z"},
        {"all day, no zone", "",
         "<Cal:Start>20090501T000000Z</Cal:Start><Cal:End>20090502T000000Z</Cal:End>"
         "<Cal:AllDayEvent>1</Cal:AllDayEvent>",
         0, "20090501 20090502"},
        {"all day, cleared record", cleared,
         "<Cal:Start>20090501T000000Z</Cal:Start><Cal:End>20090502T000000Z</Cal:End>"
         "<Cal:AllDayEvent>1</Cal:AllDayEvent>",
         0, "20090501 20090502"},
        {"all day, Berlin", EncodeTimeZoneBlob(Berlin()),
         "<Cal:Start>20090430T220000Z</Cal:Start><Cal:End>20090501T220000Z</Cal:End>"
         "<Cal:AllDayEvent>1</Cal:AllDayEvent>",
         1, "20090501 20090502"},
    };
    const testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = c.zone.empty() ? "" : "<Cal:TimeZone>" + c.zone + "</Cal:TimeZone>";
        body += "<Cal:Subject>s</Cal:Subject>" + c.times;
        const std::string ics = XMLToVCalendar(EASEvent(body), true);
        ASSERT_FALSE(ics.empty());
        EXPECT_EQ(ics.find("BEGIN:VTIMEZONE") != std::string::npos, c.zones > 0) << ics;
        const std::vector<std::string> lines = testing::OutputLines(testing::RunPython(
            dir, kZoneTimesScript, {testing::WriteTestFile(dir, "item.ics", ics)}));
        // One line for the number of zones and one for the single event; the ASSERT protects the
        // indexes below if Python printed less.
        ASSERT_EQ(lines.size(), 2u) << ics;
        EXPECT_EQ(lines[0], "VTIMEZONE " + std::to_string(c.zones)) << ics;
        EXPECT_EQ(lines[1], c.expected) << ics;
    }
}

TEST(CalendarXMLRecurrence, ExceptionsAndChangedInstances) {
    const ScopedTZ tz("UTC-2");
    TvCalendar calendar;
    TvCalendarObject& master = calendar.AddObject(vctEvent);
    master.UID = "series@example.org";
    master.Summary = "Weekly";
    master.DTStart = At(2009, 5, 1, 10);
    master.DTEnd = At(2009, 5, 1, 11);
    master.Recurrence.RuleType = rtWeekly;
    master.Recurrence.WeeklyInterval = 1;
    // Mask 32 is Friday, and 1 May 2009 is one, so the start itself belongs to the series.
    master.Recurrence.DayMask = 32;
    master.ExceptionDates = {At(2009, 5, 8, 10), At(2009, 5, 15, 10)};
    // The earlier reference stays usable after this call, because the calendar holds its objects
    // through pointers; the next line reads from it.
    TvCalendarObject& moved = calendar.AddObject(vctEvent);
    moved.UID = master.UID;
    moved.Summary = "Moved";
    // Names the place in the series that is replaced, by its original start; the new time is in
    // DTStart, four hours later. Both are needed to tell which instance moved and where to.
    moved.RecurrenceID = At(2009, 5, 22, 10);
    moved.DTStart = At(2009, 5, 22, 14);
    moved.DTEnd = At(2009, 5, 22, 15);
    calendar.TimeZones.push_back(Berlin());

    const std::string xml = VCalendarToXML(calendar, true, 0);
    const std::vector<std::string> p = Paths(xml);
    const std::vector<std::string> order = {
        "Cal:Exceptions/",
        "Cal:Exceptions/Exception/",
        "Cal:Exceptions/Exception/IsDeleted=1",
        "Cal:Exceptions/Exception/ExceptionStartTime=20090508T080000Z",
        "Cal:Exceptions/Exception/IsDeleted=1",
        "Cal:Exceptions/Exception/ExceptionStartTime=20090515T080000Z",
        "Cal:Exceptions/Exception/IsDeleted=0",
        "Cal:Exceptions/Exception/ExceptionStartTime=20090522T080000Z",
        "Cal:Exceptions/Exception/Cal:Subject=Moved",
        "Cal:Exceptions/Exception/Cal:Start=20090522T120000Z",
        "Cal:Exceptions/Exception/Cal:End=20090522T130000Z",
    };
    // Searches onward from the last match, where IndexOf would return the first "IsDeleted=1" for
    // both deleted dates. The ASSERT inside the loop is needed because a failed search leaves no
    // position to go on from.
    int last = -1;
    for (const std::string& line : order) {
        const auto it = std::find(p.begin() + (last + 1), p.end(), line);
        ASSERT_NE(it, p.end()) << line << "\n" << xml;
        last = static_cast<int>(it - p.begin());
    }
    // The instance is written alone: no zone, no exceptions of its own.
    EXPECT_FALSE(HasPrefix(p, "Cal:Exceptions/Exception/Cal:TimeZone"));
    EXPECT_FALSE(HasPrefix(p, "Cal:Exceptions/Exception/Cal:Exceptions"));
    ASSERT_EQ(calendar.Objects.size(), 2u);  // the instance is back in its calendar
    // The object must also point back to this calendar, since writing it alone takes it out for a
    // while.
    EXPECT_EQ(&calendar.Objects[1]->Calendar, &calendar);

    // The text read back, judged by python3-icalendar: the series in its
    // zone's wall time (10:00 Berlin, 08:00 UTC), the instance in UTC.
    const std::string ics = XMLToVCalendar(xml, true);
    const testing::TempDir dir;
    const std::vector<std::string> lines = testing::OutputLines(
        testing::RunPython(dir, kICalendarScript, {testing::WriteTestFile(dir, "item.ics", ics)}));
    EXPECT_TRUE(Has(lines, "VTIMEZONE TZID")) << ics;
    EXPECT_NE(ics.find("DTSTART;TZID=TZID:20090501T100000"), std::string::npos) << ics;
    // Two spellings are accepted because an interval of 1 is the default in a recurrence rule and
    // may be left out. The 2 is the number of deleted dates and the "-" means no recurrence ID.
    // The moved instance prints 12:00 and 08:00, both in UTC.
    EXPECT_TRUE(Has(lines, "VEVENT Weekly 20090501T100000 FREQ=WEEKLY;BYDAY=FR 2 -") ||
                Has(lines, "VEVENT Weekly 20090501T100000 FREQ=WEEKLY;INTERVAL=1;BYDAY=FR 2 -"))
        << ics << testing::RunPython(dir, kICalendarScript, {dir.File("item.ics")});
    EXPECT_TRUE(Has(lines, "VEVENT Moved 20090522T120000 - 0 20090522T080000"))
        << ics << testing::RunPython(dir, kICalendarScript, {dir.File("item.ics")});

    TvCalendar back;
    ReadInto(xml, true, back);
    ASSERT_EQ(back.Objects.size(), 2u);
    const TvCalendarObject& m = *back.Objects[0];
    ASSERT_EQ(m.ExceptionDates.size(), 2u);
    EXPECT_NEAR(m.ExceptionDates[0], At(2009, 5, 8, 10), kMinute / 60);
    EXPECT_NEAR(m.ExceptionDates[1], At(2009, 5, 15, 10), kMinute / 60);
    const TvCalendarObject& i = *back.Objects[1];
    EXPECT_EQ(i.Summary, "Moved");
    // The instance must come back with the UID of its series; without it the two objects could not
    // be matched again.
    EXPECT_EQ(i.UID, "series@example.org");
    EXPECT_NEAR(i.RecurrenceID, At(2009, 5, 22, 10), kMinute / 60);
    EXPECT_NEAR(i.DTStart, At(2009, 5, 22, 14), kMinute / 60);

    // SIF: the deleted dates as ExcludeDate.
    const std::vector<std::string> s = Paths(VCalendarToXML(calendar, false, 0));
    EXPECT_TRUE(Has(s, "Exceptions/ExcludeDate=20090508T080000Z"));
    EXPECT_TRUE(Has(s, "Exceptions/ExcludeDate=20090515T080000Z"));
    EXPECT_TRUE(Has(s, "Exceptions/Exception/IsDeleted=0"));
    EXPECT_TRUE(Has(s, "Exceptions/Exception/Subject=Moved"));
}

TEST(CalendarXMLEvents, ConvertVersitTextWritesCalendars) {
    TvCalendar calendar;
    calendar.AddObject(vctToDo).Summary = "via text";
    const std::string ics = calendar.BuildText(true);
    EXPECT_NE(ConvertVersitText(ics, "eas").find("<Tasks:Subject>via text</Tasks:Subject>"),
              std::string::npos);
    // The text after the semicolon does not keep the form name from being recognised as SIF.
    EXPECT_NE(ConvertVersitText(ics, "SIF;x").find("<task>"), std::string::npos);
}

TEST(CalendarXMLEvents, RoundTripsKeepWhatWentIn) {
    const ScopedTZ tz("UTC");
    // A SIF all-day item without an end lasts its start day, round after
    // round.
    TvCalendar sif;
    ReadInto("<appointment><Start>2009-05-01</Start><AllDayEvent>1</AllDayEvent></appointment>",
             false, sif);
    // Without an End element the event lasts its start day, so the stored end is 2 May. Written,
    // it becomes an End of 1 May, and the second reading has to arrive at 2 May again.
    EXPECT_DOUBLE_EQ(sif.Objects[0]->DTEnd, -At(2009, 5, 2));
    TvCalendar again;
    ReadInto(VCalendarToXML(sif, false, 0), false, again);
    EXPECT_DOUBLE_EQ(again.Objects[0]->DTStart, -At(2009, 5, 1));
    EXPECT_DOUBLE_EQ(again.Objects[0]->DTEnd, -At(2009, 5, 2));

    // The contact of an event travels in the ActiveSync form too.
    TvCalendar eas;
    ReadInto(EASEvent("<Cal:Subject>Talk</Cal:Subject><Cal:Start>20270301T090000Z</Cal:Start>"
                      "<Cal:End>20270301T100000Z</Cal:End><Cal:Contact>Ann A</Cal:Contact>"),
             true, eas);
    EXPECT_EQ(eas.Objects[0]->Contact, "Ann A");
    TvCalendar easAgain;
    ReadInto(VCalendarToXML(eas, true, 0), true, easAgain);
    EXPECT_EQ(easAgain.Objects[0]->Contact, "Ann A");

    // A to-do beside an event is no exception of the event's series.
    TvCalendar both;
    // The two components have different UIDs and the to-do has no recurrence ID, so nothing ties
    // it to the series although both stand in one calendar.
    ASSERT_TRUE(
        both.Parse("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                   "BEGIN:VEVENT\r\nUID:e1\r\nSUMMARY:Talk\r\n"
                   "DTSTART:20270301T090000Z\r\nDTEND:20270301T100000Z\r\n"
                   "RRULE:FREQ=WEEKLY;COUNT=3\r\nEND:VEVENT\r\n"
                   "BEGIN:VTODO\r\nUID:t1\r\nSUMMARY:Slides\r\nPRIORITY:1\r\n"
                   "DUE:20270228T170000Z\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
                   false, false));
    ASSERT_EQ(both.Objects.size(), 2u);
    for (bool asEAS : {true, false}) {
        SCOPED_TRACE(asEAS ? "eas" : "sif");
        const std::string xml = VCalendarToXML(both, asEAS, 0);
        EXPECT_EQ(xml.find("Slides"), std::string::npos) << xml;
        // The search text matches the opening and closing tag of a single exception but not the
        // enclosing "Exceptions" element.
        EXPECT_EQ(xml.find("Exception>"), std::string::npos) << xml;
    }
    // A changed instance of the series still is one.
    TvCalendarObject& moved = both.AddObject(vctEvent);
    moved.UID = "e1";
    moved.Summary = "Talk, moved";
    // The series starts on 1 March and repeats weekly, so 8 March at 09:00 is its second instance.
    // The same UID and this date are what make the new event an exception.
    moved.RecurrenceID = At(2027, 3, 8, 9);
    moved.DTStart = At(2027, 3, 8, 11);
    moved.DTEnd = At(2027, 3, 8, 12);
    EXPECT_NE(VCalendarToXML(both, true, 0).find("Talk, moved"), std::string::npos);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// A weekly 09:00 Berlin series with one deleted instance, as an ActiveSync
// client sends it (UTC times and the zone record), on a server in UTC:
// read back in the record's zone, so that it stays at 09:00 after the
// change to summer time and the deleted instance stays deleted.
TEST(CalendarXMLRecurrence, SeriesKeepsTheZoneOfItsRecord) {
    const ScopedTZ tz("UTC0");
    // The times are 09:00 in Berlin, one hour ahead of UTC on 22 March 2027. Mask 2 is Monday.
    // Summer time begins on 28 March, so the deleted instance of 29 March lies at 07:00Z and
    // matches the series only if that is expanded in Berlin time.
    const std::string body = "<Cal:TimeZone>" + EncodeTimeZoneBlob(Berlin()) +
                             "</Cal:TimeZone><Cal:Subject>weekly</Cal:Subject>"
                             "<Cal:Start>20270322T080000Z</Cal:Start>"
                             "<Cal:End>20270322T090000Z</Cal:End>"
                             "<Cal:Recurrence><RecurrenceType>1</RecurrenceType>"
                             "<Interval>1</Interval><DayOfWeekMask>2</DayOfWeekMask>"
                             "<Occurrences>4</Occurrences></Cal:Recurrence>"
                             "<Cal:Exceptions><Exception><IsDeleted>1</IsDeleted>"
                             "<ExceptionStartTime>20270329T070000Z</ExceptionStartTime>"
                             "</Exception></Cal:Exceptions>";
    const std::string ics = XMLToVCalendar(EASEvent(body), true);
    // The start has to be told in the record's zone. A start in UTC would repeat at 08:00Z after
    // the change, one hour late in Berlin, and the deleted date would match no instance.
    ASSERT_NE(ics.find("DTSTART;TZID="), std::string::npos) << ics;
    EXPECT_EQ(ics.find("DTSTART:20270322T080000Z"), std::string::npos) << ics;
    const char* script = R"PY(
import sys, datetime as dt
from icalendar import Calendar
import recurring_ical_events
cal = Calendar.from_ical(open(sys.argv[1]).read())
for e in recurring_ical_events.of(cal).between((2027, 3, 1), (2027, 5, 1)):
    print(e['DTSTART'].dt.astimezone(dt.timezone.utc).strftime('%Y%m%dT%H%M%SZ'))
)PY";
    const testing::TempDir dir;
    const std::vector<std::string> lines = testing::OutputLines(
        testing::RunPython(dir, script, {testing::WriteTestFile(dir, "item.ics", ics)}));
    // Four occurrences fall on 22 and 29 March and on 5 and 12 April. The deleted one still counts
    // towards the four, so three remain, the last two at 07:00Z. The window queried runs to 1 May,
    // so a wrong fifth on 19 April would show.
    EXPECT_EQ(lines, (std::vector<std::string>{"20270322T080000Z", "20270405T070000Z",
                                               "20270412T070000Z"}))
        << ics;
}

}  // namespace
}  // namespace corvane
