// Versit texts judged by independent readers and writers: python3-vobject
// and python3-icalendar parse what this parser writes, and this parser reads
// what they write.
#include <gtest/gtest.h>

#include <string>

#include "groupware/versit/VersitDates.h"
#include "groupware/versit/VersitTypes.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

using testing::RunPython;
using testing::TempDir;
using testing::WriteTestFile;

// Turns bytes into lowercase hex, two digits each, so that values with line breaks, blanks or zero
// bytes fit into the line-based file of expected values. The loop variable is unsigned because a
// signed byte above 127, such as C3, would give a negative index.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Repeats Unit as long as the result stays within Bytes, so a letter of several bytes is not cut:
// 393 bytes of a two-byte letter give 196 copies, 392 bytes. Unit must not be empty, or the loop
// would not end.
std::string Repeat(const std::string& unit, size_t bytes) {
    std::string out;
    while (out.size() + unit.size() <= bytes) out += unit;
    return out;
}

// The values written. Escaped line breaks read back as LF; quoted-printable
// keeps the CR LF bytes it encodes.
const std::string kSummary = "Sommer " + Repeat("\xC3\xA9", 393);
const std::string kDescription = "a,b;c\\d\r\nline2";
const std::string kNote = "one, two; three\\ four\r\nnext line " + Repeat("\xC3\xBC", 380);
// The equals sign is the escape character of quoted-printable and must itself be encoded. The 200
// letters at the end are too long for one line and force soft line breaks.
const std::string kNote21 = "caf\xC3\xA9\r\nzweite Zeile; mit \\ = Zeichen " + Repeat("x", 200);

// Returns the same 100 bytes on each call, so the attachment, the photo and the expected value
// agree. The step 37 is odd, so no byte repeats (11, 48, 85, ...), and values above 127 occur.
std::string Binary() {
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i * 37 + 11);
    return bytes;
}

// Drops a CR only when an LF follows it, so "a\r\nb" becomes "a\nb" while a lone CR stays. It
// gives the form in which the peers return escaped line breaks.
std::string LF(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// Takes the calendar, the two cards and a file of lines "name=hex" with the values they should
// hold. The mismatches are collected and printed together, and "OK" comes only when there are
// none.
const char kReadScript[] = R"PY(
import sys, base64, binascii, datetime
import vobject, icalendar
ics, vcf3, vcf21, expected = [open(p, 'rb').read() for p in sys.argv[1:5]]
want = dict((k, binascii.unhexlify(v)) for k, v in
            (line.split('=', 1) for line in expected.decode().split()))
def text(k): return want[k].decode('utf-8')
bad = []
def check(what, got, exp):
    if got != exp: bad.append('%s: %r != %r' % (what, got, exp))

cal = icalendar.Calendar.from_ical(ics)
ev = cal.walk('VEVENT')[0]
check('ical summary', str(ev['SUMMARY']), text('summary'))
check('ical description', str(ev['DESCRIPTION']), text('description'))
check('ical dtstart', ev.decoded('DTSTART'),
      datetime.datetime(2024, 7, 15, 10, 30, tzinfo=datetime.timezone.utc))
check('ical attach', base64.b64decode(str(ev['ATTACH'])), want['binary'])
check('ical attach params', (ev['ATTACH'].params.get('ENCODING'), ev['ATTACH'].params.get('VALUE')),
      ('B', 'BINARY'))
al = ev.walk('VALARM')[0]
check('ical trigger', al.decoded('TRIGGER'), datetime.timedelta(minutes=-15))
check('ical trigger value', al['TRIGGER'].params.get('VALUE'), 'DURATION')

vc = vobject.readOne(ics.decode('utf-8'))
check('vobject summary', vc.vevent.summary.value, text('summary'))
check('vobject description', vc.vevent.description.value, text('description'))
check('vobject trigger', vc.vevent.valarm.trigger.value, datetime.timedelta(minutes=-15))

card = vobject.readOne(vcf3.decode('utf-8'))
check('vcard3 fn', card.fn.value, text('fn'))
check('vcard3 note', card.note.value, text('note'))
check('vcard3 photo', card.photo.value, want['binary'])
check('vcard3 email type', card.email.params.get('TYPE'), ['INTERNET'])

card = vobject.readOne(vcf21.decode('utf-8'))
check('vcard21 note', card.note.value, text('note21'))
check('vcard21 fn', card.fn.value, text('fn'))
print('\n'.join(bad) if bad else 'OK')
)PY";

TEST(VersitPeers, PeersParseWhatWeWrite) {
    const TempDir dir;

    // iCalendar: an event with a folded long value, escaped text, a base64
    // block and an alarm built as its own component.
    TVersitParser alarm;
    alarm.ObjectType = "VALARM";
    alarm.AddProperty("ACTION", "DISPLAY", veNone);
    alarm.AddProperty("DESCRIPTION", "x", veNone);
    // Given a name and a parser, the call adds the date as a property of that parser. 15.0 / 1440
    // is 15 minutes as a part of a day; the script must read it as minus 15 minutes with
    // VALUE=DURATION.
    FormatVersitDate(vdtDuration, tfUTC, nullptr, 15.0 / 1440, "TRIGGER", &alarm, nullptr, "");
    TVersitParser event;
    event.ObjectType = "VEVENT";
    event.AddProperty("UID", "u1@corvane", veNone);
    event.AddProperty("SUMMARY", kSummary, veNone);
    event.AddProperty("DESCRIPTION", kDescription, veNone);
    // The start is read from UTC and written as UTC again, so the text does not depend on the zone
    // of the machine.
    const TDateTime start = ParseVersitDate("20240715T103000Z", vdtDateTime, nullptr, nullptr);
    FormatVersitDate(vdtDateTime, tfUTC, nullptr, start, "DTSTART", &event, nullptr, "");
    event.AddProperty("ATTACH", Binary(), veBase64);
    // A nested component goes in as finished text, so the order is fixed: the alarm is built
    // before the event, and the event before the calendar.
    event.ExtraText = alarm.BuildText(true);
    TVersitParser calendar;
    calendar.ObjectType = "VCALENDAR";
    calendar.Version = "2.0";
    calendar.ProdID = "-//corvane//versit test//EN";
    calendar.ExtraText = event.BuildText(true);
    const std::string ics = calendar.BuildText(true);

    TVersitParser card;
    card.ObjectType = "VCARD";
    card.Version = "3.0";
    // The literal is split because the "a" after the last escape is a hex digit and would be read
    // as part of it.
    card.AddProperty("FN",
                     "Zo\xC3\xAB \xC3\x91"
                     "ame",
                     veNone);
    // vePlain leaves the semicolons as they are, since here they separate the parts of the name.
    // With veNone they would be escaped as text, as those in the description are.
    card.AddProperty("N",
                     "\xC3\x91"
                     "ame;Zo\xC3\xAB;;;",
                     vePlain);
    card.AddProperty("NOTE", kNote, veNone);
    PVersitItem email = card.AddProperty("EMAIL", "zoe@example.org", veNone);
    card.SetAttribute(email->Attributes, "TYPE", "INTERNET", false);
    card.AddProperty("PHOTO", Binary(), veBase64);
    const std::string vcf3 = card.BuildText(true);

    TVersitParser old;
    old.ObjectType = "VCARD";
    old.Version = "2.1";
    // The 7-bit format makes values outside ASCII go out as quoted-printable. The assertion after
    // the build makes sure this happened, or the peer would not be testing that encoding.
    old.Format = vf7bit;
    old.AddProperty("FN",
                    "Zo\xC3\xAB \xC3\x91"
                    "ame",
                    veNone);
    old.AddProperty("NOTE", kNote21, veNone);
    const std::string vcf21 = old.BuildText(true);
    ASSERT_NE(vcf21.find("ENCODING=QUOTED-PRINTABLE"), std::string::npos);

    // The values pass through LF where the peer gets escaped line breaks. The note of the 2.1 card
    // does not, because its CR LF is encoded byte for byte.
    const std::string expected = "summary=" + Hex(kSummary) +
                                 "\ndescription=" + Hex(LF(kDescription)) +
                                 "\nbinary=" + Hex(Binary()) + "\nfn=" +
                                 Hex("Zo\xC3\xAB \xC3\x91"
                                     "ame") +
                                 "\nnote=" + Hex(LF(kNote)) + "\nnote21=" + Hex(kNote21) + "\n";
    // The script unpacks its arguments in this order, with the expected values last.
    const std::string out = RunPython(
        dir, kReadScript,
        {WriteTestFile(dir, "ours.ics", ics), WriteTestFile(dir, "ours3.vcf", vcf3),
         WriteTestFile(dir, "ours21.vcf", vcf21), WriteTestFile(dir, "expected.txt", expected)});
    EXPECT_EQ(out, "OK\n") << ics << vcf3 << vcf21;
}

// Writes a calendar to the first path and a card to the second. The 190 and 100 two-byte letters
// are 380 and 200 bytes, the sizes given to Repeat in the test, and the photo is the bytes 0 to
// 99.
const char kWriteScript[] = R"PY(
import sys, datetime
import vobject, icalendar
c = icalendar.Calendar(); c.add('prodid', '-//peer//x'); c.add('version', '2.0')
e = icalendar.Event(); e.add('uid', 'u1'); e.add('summary', 'Sommer ' + '\u00e9' * 190)
e.add('description', 'a,b;c\\d\nline2')
e.add('dtstart', datetime.datetime(2024, 7, 15, 10, 30, tzinfo=datetime.timezone.utc))
a = icalendar.Alarm(); a.add('action', 'DISPLAY'); a.add('trigger', datetime.timedelta(minutes=-15))
e.add_component(a); c.add_component(e)
open(sys.argv[1], 'wb').write(c.to_ical())
v = vobject.vCard(); v.add('fn').value = 'Zo\u00eb'
v.add('n').value = vobject.vcard.Name(family='N', given='Zo\u00eb')
v.add('note').value = 'one, two; three\\ four\nnext ' + '\u00fc' * 100
p = v.add('photo'); p.value = bytes(range(100)); p.encoding_param = 'b'; p.type_param = 'PNG'
open(sys.argv[2], 'wb').write(v.serialize().encode('utf-8'))
print('written')
)PY";

TEST(VersitPeers, WeParseWhatPeersWrite) {
    const TempDir dir;
    const std::string icsPath = dir.File("peer.ics");
    const std::string vcfPath = dir.File("peer.vcf");
    // The last line of the script prints "written", so this fails before the files are read if
    // anything went wrong earlier.
    ASSERT_EQ(RunPython(dir, kWriteScript, {icsPath, vcfPath}), "written\n");

    TVersitParser calendar;
    // With true as the second argument, the event is found as an item whose Value is its own text,
    // ready for a parser of its own. The event is read the same way to reach its alarm, which has
    // nothing nested and is read with false.
    ASSERT_TRUE(calendar.Parse(testing::ReadTestFile(icsPath), true, false));
    EXPECT_EQ(calendar.Version, "2.0");
    PVersitItem eventItem = calendar.FindItem("VEVENT", nullptr, "");
    ASSERT_NE(eventItem, nullptr);
    TVersitParser event;
    ASSERT_TRUE(event.Parse(eventItem->Value, true, false));
    EXPECT_EQ(event.GetValue("SUMMARY", false, nullptr), "Sommer " + Repeat("\xC3\xA9", 380));
    // The script wrote a bare LF, which the file holds as an escape; the parser returns CR LF.
    EXPECT_EQ(event.GetValue("DESCRIPTION", false, nullptr), kDescription);
    // Starts as another format, so that tfUTC below must come from the parse.
    TvTimeFormat format = tfFloating;
    const TDateTime start =
        ParseVersitDate(event.GetValue("DTSTART", false, nullptr), vdtDateTime, &format, nullptr);
    EXPECT_EQ(format, tfUTC);
    // Without a name and a parser, nothing is added anywhere and only the text is returned. It
    // must be the same moment that the peer wrote.
    EXPECT_EQ(FormatVersitDate(vdtDateTime, tfUTC, nullptr, start, "", nullptr, nullptr, ""),
              "20240715T103000Z");
    PVersitItem alarmItem = event.FindItem("VALARM", nullptr, "");
    ASSERT_NE(alarmItem, nullptr);
    TVersitParser alarm;
    ASSERT_TRUE(alarm.Parse(alarmItem->Value, false, false));
    // The file says minus 15 minutes; the value read is positive and means the time before the
    // start.
    EXPECT_NEAR(
        ParseVersitDate(alarm.GetValue("TRIGGER", false, nullptr), vdtDuration, nullptr, nullptr),
        15.0 / 1440, 1e-9);

    TVersitParser card;
    ASSERT_TRUE(card.Parse(testing::ReadTestFile(vcfPath), false, false));
    EXPECT_EQ(card.GetValue("FN", false, nullptr), "Zo\xC3\xAB");
    EXPECT_EQ(card.GetValue("NOTE", false, nullptr),
              "one, two; three\\ four\r\nnext " + Repeat("\xC3\xBC", 200));
    PVersitItem photo = nullptr;
    // GetValue returns the decoded bytes and hands back the item too, which still tells the
    // encoding the file used.
    std::string bytes = card.GetValue("PHOTO", false, &photo);
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->Encoding, veBase64);
    std::string expected;
    // The first byte is zero, so the value is built up byte by byte and compared as a string with
    // its full length of 100.
    for (int i = 0; i < 100; ++i) expected += static_cast<char>(i);
    EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace corvane
