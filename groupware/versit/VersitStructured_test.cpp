/*
 * Checks the structured versit values in three ways: against fixed expected text, by reading back
 * what was written, and against the Python libraries icalendar and vobject. A struct is turned
 * into text directly or through a TVersitParser, and the text is then read into a struct that is
 * fresh or deliberately filled with stale values. Splitting works on RawValue, which a parser
 * keeps only when the last argument of Parse is true, so the tests that read fields of a parsed
 * item pass true there. Each test builds its own parsers and zones, so the order of the tests does
 * not matter.
 */
#include "groupware/versit/VersitStructured.h"

#include <gtest/gtest.h>

#include <string>

#include "groupware/versit/VersitRecurrence.h"
#include "groupware/versit/VersitTestZone.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

using testing::At;
using testing::Berlin;
using testing::kMinute;
using testing::ScopedTZ;

TEST(VersitStructured, ZoneOffsets) {
    struct Case {
        TDateTime offset;
        const char* text;
    };
    // Offsets are fractions of a day: 12 hours 45 minutes is 765 minutes, hence 765/1440 and
    // "+1245". Zero is written with a plus sign.
    const Case cases[] = {{1.0 / 24, "+0100"},
                          {-5.5 / 24, "-0530"},
                          {0, "+0000"},
                          {(12 * 60 + 45) * kMinute, "+1245"},
                          {-14.0 / 24, "-1400"}};
    for (const Case& c : cases) {
        EXPECT_EQ(FormatZoneOffset(c.offset), c.text);
        EXPECT_NEAR(ParseZoneOffset(c.text), c.offset, 1e-9) << c.text;
    }
    // Half a minute goes to the even minute; seconds do not show.
    EXPECT_EQ(FormatZoneOffset(30.5 * kMinute), "+0030");
    // The two halves belong together: rounding halves up would turn 30.5 into 31, and cutting off
    // would turn 31.5 into 31, so only rounding to even passes both.
    EXPECT_EQ(FormatZoneOffset(31.5 * kMinute), "+0032");
    // The sign is optional when reading; without one the offset is positive.
    EXPECT_NEAR(ParseZoneOffset("0100"), 1.0 / 24, 1e-9);
    // A value far beyond any integer range must give a zero offset instead of overflowing.
    EXPECT_EQ(FormatZoneOffset(1e300), "+0000");
    // "+01OO" ends in two letters O, not zeros. Its valid beginning must not count as one hour:
    // the text is a number as a whole or reads as 0.
    for (const char* bad : {"", "+", "1:00", "+01OO", "-"})
        EXPECT_EQ(ParseZoneOffset(bad), 0) << bad;
}

// Compares one part of a zone after a trip through text. The tolerances absorb the rounding of day
// fractions: 1e-6 of a day is under a tenth of a second, so a start that is one second off still
// fails. Rules are compared by their iCalendar text, so a difference that this text does not show
// is not noticed here.
void ExpectSamePart(const TvTimeZoneData& got, const TvTimeZoneData& want) {
    EXPECT_EQ(got.Present, want.Present);
    EXPECT_NEAR(got.OffsetFrom, want.OffsetFrom, 1e-9);
    EXPECT_NEAR(got.OffsetTo, want.OffsetTo, 1e-9);
    EXPECT_EQ(got.ZoneName, want.ZoneName);
    EXPECT_NEAR(got.StartDate, want.StartDate, 1e-6);
    EXPECT_EQ(FormatRecurrence(&got.Rule, kRecurrenceICalendar),
              FormatRecurrence(&want.Rule, kRecurrenceICalendar));
}

TEST(VersitStructured, TimeZoneWrittenAndReadBack) {
    const TvTimeZone zone = Berlin();
    // The rules of Berlin() are parsed from text without INTERVAL, yet the written form states
    // INTERVAL=1. The standard part comes first, and without a ZoneURL there is no TZURL line.
    const std::string text = FormatTimeZone(&zone, kRecurrenceICalendar);
    EXPECT_EQ(text,
              "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
              "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
              "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;INTERVAL=1;BYMONTH=10;BYDAY=-1SU\r\n"
              "END:STANDARD\r\n"
              "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\n"
              "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;INTERVAL=1;BYMONTH=3;BYDAY=-1SU\r\n"
              "END:DAYLIGHT\r\nEND:VTIMEZONE\r\n");
    TvTimeZone back;
    EXPECT_TRUE(ParseTimeZone(text, back, kRecurrenceICalendar));
    EXPECT_EQ(back.ZoneID, "Europe/Berlin");
    ExpectSamePart(back.Standard, zone.Standard);
    ExpectSamePart(back.Daylight, zone.Daylight);

    // No daylight part: none written, and a stale one reads as absent.
    TvTimeZone india;
    india.ZoneID = "Asia/Kolkata";
    india.ZoneURL = "http://tz.example/Asia/Kolkata";
    india.Standard = zone.Standard;
    // A zone without daylight time has equal offsets before and after, and with an empty rule its
    // part is written without an RRULE line.
    india.Standard.OffsetFrom = india.Standard.OffsetTo = 5.5 / 24;
    india.Standard.Rule = TvRecurrence{};
    const std::string single = FormatTimeZone(&india, kRecurrenceICalendar);
    EXPECT_EQ(single.find("DAYLIGHT"), std::string::npos) << single;
    EXPECT_NE(single.find("TZURL:http://tz.example/Asia/Kolkata\r\n"), std::string::npos);
    EXPECT_EQ(single.find("RRULE"), std::string::npos);
    // Starts as a full copy of Berlin, so that a daylight part and a yearly rule left from earlier
    // use must be cleared by the reader, not merely left unset.
    TvTimeZone reused = zone;
    ParseTimeZone(single, reused, kRecurrenceICalendar);
    EXPECT_FALSE(reused.Daylight.Present);
    EXPECT_EQ(reused.Daylight.Rule.RuleType, rtNone);
    // The standard part read here has no RRULE, so this also shows that the old October rule of
    // the reused struct is gone.
    ExpectSamePart(reused.Standard, india.Standard);

    // Of two STANDARD parts the first one counts.
    TvTimeZone two;
    ParseTimeZone(
        "BEGIN:VTIMEZONE\r\nTZID:X\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0000\r\n"
        "TZNAME:FIRST\r\nDTSTART:20000101\r\nEND:STANDARD\r\nBEGIN:STANDARD\r\n"
        "TZOFFSETFROM:+0300\r\nTZOFFSETTO:+0200\r\nTZNAME:SECOND\r\nEND:STANDARD\r\n"
        "END:VTIMEZONE\r\n",
        two, kRecurrenceICalendar);
    EXPECT_EQ(two.Standard.ZoneName, "FIRST");
    EXPECT_NEAR(two.Standard.OffsetFrom, 1.0 / 24, 1e-9);
    // A DTSTART without a time of day reads as the negated date, which keeps it apart from
    // midnight of the same day.
    EXPECT_EQ(two.Standard.StartDate, -At(2000, 1, 1));
    EXPECT_FALSE(two.Daylight.Present);
    TvTimeZone none;
    // Success says nothing about the content, so a caller has to look at Present to learn whether
    // a part was found.
    EXPECT_TRUE(ParseTimeZone("not versit at all", none, kRecurrenceICalendar));
    EXPECT_FALSE(none.Standard.Present);
}

TEST(VersitStructured, RawFieldsSplitAtUnescapedSemicolons) {
    struct Case {
        const char* raw;
        int32_t index;
        const char* field;
    };
    const Case cases[] = {
        {"a\\;b;c", 0, "a;b"}, {"a\\;b;c", 1, "c"}, {"a\\;b;c", 2, ""},       {"a\\\\;b", 0, "a\\"},
        {"a\\\\;b", 1, "b"},   {";;x", 2, "x"},     {";;x", 1, ""},           {"one", 0, "one"},
        {"one", 1, ""},        {"", 0, ""},         {"a\\nb;c", 0, "a\r\nb"}, {"x;y", -1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetRawField(c.raw, c.index, nullptr), c.field) << c.raw << " " << c.index;

    // Decoded by the item's encoding and charset.
    TVersitParser parser;
    // The raw values are split before they are decoded, so each base64 field carries its own
    // padding: aGVsbG8= gives "hello" and eA== gives "x". The parser removes the blank inside the
    // first field before it stores RawValue.
    parser.Parse(
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:M=FCller;"
        "J=F6rg\r\nPHOTO;ENCODING=BASE64:aGVs bG8=;eA==\r\nEND:VCARD\r\n",
        false, true);
    PVersitItem n = parser.FindItem("N", nullptr, "");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(GetRawField(n->RawValue, 0, n), "M\xC3\xBCller");
    EXPECT_EQ(GetRawField(n->RawValue, 1, n), "J\xC3\xB6rg");
    PVersitItem photo = parser.FindItem("PHOTO", nullptr, "");
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(GetRawField(photo->RawValue, 0, photo), "hello");
    EXPECT_EQ(GetRawField(photo->RawValue, 1, photo), "x");
}

TEST(VersitStructured, NameFieldsByVersion) {
    const TvCardName name{"Doe", "John", "Q", "Dr.", ""};
    struct Case {
        const char* version;
        TvCardName name;
        const char* written;
    };
    const Case cases[] = {
        {"3.0", name, "N:Doe;John;Q;Dr.;"},
        {"", name, "N:Doe;John;Q;Dr.;"},
        // vCard 4.0 writes the five components too.
        {"4.0", name, "N:Doe;John;Q;Dr.;"},
        {"4.0", {"Doe", "John", "", "", "Jr."}, "N:Doe;John;;;Jr."},
        {"3.0", {"O;Neil", "A,B", "", "", ""}, "N:O\\;Neil;A\\,B;;;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.written);
        TVersitParser out;
        out.ObjectType = "VCARD";
        out.Version = c.version;
        PVersitItem item = AddNameProperty(c.name, out);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(out.FormatProperty(item), c.written);
        TVersitParser in;
        in.Parse(out.BuildText(false), false, true);
        // With an empty version no VERSION line is written, and Parse sets Version from such a
        // line alone. Setting it here gives the reader the version of the case in every round.
        in.Version = c.version;
        PVersitItem read = in.FindItem("N", nullptr, "");
        ASSERT_NE(read, nullptr);
        // The placeholders make sure that an empty component overwrites the old content of its
        // field instead of leaving it.
        TvCardName back{"x", "x", "x", "x", "x"};
        ParseNameProperty(read->RawValue, read, in, back);
        EXPECT_EQ(back.LastName, c.name.LastName);
        EXPECT_EQ(back.FirstName, c.name.FirstName);
        EXPECT_EQ(back.MiddleName, c.name.MiddleName);
        EXPECT_EQ(back.Prefix, c.name.Prefix);
        EXPECT_EQ(back.Suffix, c.name.Suffix);
    }
    // Five components of a 4.0 name are read as they stand (RFC 6350),
    // lists in a component included.
    TvCardName five;
    TVersitParser rfc;
    rfc.Version = "4.0";
    ParseNameProperty("Perreault;Simon;;;ing. jr,M.Sc.", nullptr, rfc, five);
    EXPECT_EQ(five.FirstName, "Simon");
    EXPECT_EQ(five.MiddleName, "");
    EXPECT_EQ(five.Prefix, "");
    EXPECT_EQ(five.Suffix, "ing. jr,M.Sc.");
    // A four-component 4.0 name keeps its additional names after a comma;
    // a third given name is dropped.
    TVersitParser v4;
    v4.Version = "4.0";
    TvCardName three;
    // Three semicolons make four components, against five in the name above, so under the same
    // version the count decides how the comma is read: John becomes the first name and Q the
    // middle name.
    ParseNameProperty("Doe;John,Q,R;;", nullptr, v4, three);
    EXPECT_EQ(three.FirstName, "John");
    EXPECT_EQ(three.MiddleName, "Q");
    // In 7-bit form a non-ASCII part is marked.
    TVersitParser seven;
    // Format is set by hand because assigning Version does not change it; the parser derives it
    // only while reading. The CHARSET is checked without formatting the item, so AddNameProperty
    // itself has to set it.
    seven.Format = vf7bit;
    seven.Version = "2.1";
    PVersitItem marked = AddNameProperty({"M\xC3\xBCller", "", "", "", ""}, seven);
    EXPECT_EQ(GetItemAttribute(*marked, "CHARSET"), "UTF-8");
}

TEST(VersitStructured, Categories) {
    TVersitParser parser;
    // The returned pointer leads into Items, and adding another property may move the elements, so
    // each item is formatted before the next one is added.
    PVersitItem item = AddCategories(" Work, ,Private ", parser);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(parser.FormatProperty(item), "CATEGORIES:Work,Private");
    EXPECT_EQ(AddCategories(",", parser), nullptr);
    EXPECT_EQ(AddCategories("", parser), nullptr);
    item = AddCategories("A;B", parser);
    ASSERT_NE(item, nullptr);
    // A semicolon inside an item is escaped, while the comma between items stays bare because it
    // separates them.
    EXPECT_EQ(parser.FormatProperty(item), "CATEGORIES:A\\;B");
    // The two calls that returned nullptr left nothing behind in Items.
    EXPECT_EQ(parser.Items.size(), 2u);
}

// python3-icalendar reads our zone (offsets and the rules inside it), and
// python3-vobject reads our N and CATEGORIES; we read vobject's ADR fields.
const char kPeerScript[] = R"PY(
import sys, datetime
import icalendar, vobject
ics, vcf = [open(p, encoding='utf-8').read() for p in sys.argv[1:3]]
out = []
cal = icalendar.Calendar.from_ical(ics)
for part in cal.walk('VTIMEZONE')[0].subcomponents:
    rr = part['RRULE']
    out.append('%s %s %s %s %s %s' % (part.name, part['TZNAME'],
        part.decoded('TZOFFSETFROM'), part.decoded('TZOFFSETTO'),
        part.decoded('DTSTART').isoformat(),
        ';'.join('%s=%s' % (k, ','.join(str(v) for v in rr[k])) for k in sorted(rr))))
# The zone's own transitions, as a reader expands them.
tz = cal.walk('VTIMEZONE')[0].to_tz()
for moment in (datetime.datetime(2024, 3, 31, 1, 59), datetime.datetime(2024, 3, 31, 3, 0),
               datetime.datetime(2024, 10, 27, 3, 1)):
    out.append('%s %s' % (moment.isoformat(), tz.utcoffset(moment)))
card = vobject.readOne(vcf)
n = card.n.value
out.append('N %s|%s|%s|%s|%s' % (n.family, n.given, n.additional, n.prefix, n.suffix))
out.append('CATEGORIES %s' % '|'.join(card.categories.value))
print('\n'.join(out))
adr = vobject.vCard()
adr.add('fn').value = 'A'
adr.add('n').value = vobject.vcard.Name(family='A')
adr.add('adr').value = vobject.vcard.Address(street='Main St; 1', city='Berlin', region='',
                                             code='10115', country='Germany', box='PO 7',
                                             extended='c/o A, B')
with open(sys.argv[3], 'w') as f:
    f.write(adr.serialize())
)PY";

TEST(VersitStructured, PeersReadZonesNamesAndCategories) {
    const TvTimeZone zone = Berlin();
    TVersitParser calendar;
    calendar.ObjectType = "VCALENDAR";
    calendar.Version = "2.0";
    calendar.ProdID = "-//corvane//test//EN";
    // ExtraText is written as it stands between the header lines and the items. The component ends
    // in CR LF, so END:VCALENDAR starts on a line of its own.
    calendar.ExtraText = FormatTimeZone(&zone, kRecurrenceICalendar);
    TVersitParser card;
    card.ObjectType = "VCARD";
    card.Version = "3.0";
    card.AddProperty("FN", "John Doe", veNone);
    AddNameProperty({"Doe", "John", "Q", "Dr.", "Jr."}, card);
    AddCategories(" Work, ,Pri;vate ", card);
    const testing::TempDir dir;
    // The first two paths are input files written here. The third is only a name: the script
    // creates that file, so it can be read only after this call.
    const std::string out = testing::RunPython(
        dir, kPeerScript,
        {testing::WriteTestFile(dir, "zone.ics", calendar.BuildText(true)),
         testing::WriteTestFile(dir, "card.vcf", card.BuildText(true)), dir.File("adr.vcf")});
    // The moments lie just around the changes of 2024, which the peer expands from the rules
    // starting in 1970: 01:59 on 31 March is still +1 hour, 03:00 is +2, and 03:01 on 27 October
    // is +1 again. The skipped and the repeated hour are left out.
    EXPECT_EQ(out,
              "STANDARD CET 2:00:00 1:00:00 1970-10-25T03:00:00 "
              "BYDAY=-1SU;BYMONTH=10;FREQ=YEARLY;INTERVAL=1\n"
              "DAYLIGHT CEST 1:00:00 2:00:00 1970-03-29T02:00:00 "
              "BYDAY=-1SU;BYMONTH=3;FREQ=YEARLY;INTERVAL=1\n"
              "2024-03-31T01:59:00 1:00:00\n"
              "2024-03-31T03:00:00 2:00:00\n"
              "2024-10-27T03:01:00 1:00:00\n"
              "N Doe|John|Q|Dr.|Jr.\n"
              "CATEGORIES Work|Pri;vate\n");

    TVersitParser adr;
    adr.Parse(testing::ReadTestFile(dir.File("adr.vcf")), false, true);
    PVersitItem item = adr.FindItem("ADR", nullptr, "");
    ASSERT_NE(item, nullptr);
    // The fields stand in the order of the ADR value, box first and country last, not in the order
    // of the script's arguments. The empty region must keep its place, or the postal code would
    // move to index 4.
    const char* parts[] = {"PO 7", "c/o A, B", "Main St; 1", "Berlin", "", "10115", "Germany"};
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(GetRawField(item->RawValue, i, item), parts[i]) << i;
}

}  // namespace
}  // namespace corvane
