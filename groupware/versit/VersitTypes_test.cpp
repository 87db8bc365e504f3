/*
 * Checks the versit parser by feeding it small texts and comparing the items, header fields and
 * flags it leaves, and checks the writer mainly by reading its output back with a second parser.
 * Most tests are tables of cases run in a loop, with SCOPED_TRACE naming the failing entry. Small
 * helpers wrap property lines in a component, flatten attributes to one string, cut text into
 * physical lines and predict what a value looks like after a round trip. Size checks use ASSERT
 * where the next statements index the list, so that a wrong count ends the test instead of reading
 * past the end.
 */
#include "groupware/versit/VersitTypes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hash/StringDigests.h"

namespace corvane {
namespace {

// The caller's lines must bring their own line ends. Passing "FN:a" without one would give
// "FN:aEND:VCARD", so the END line would become part of the value.
std::string Wrap(const std::string& lines) {
    return "BEGIN:VCARD\r\n" + lines + "END:VCARD\r\n";
}

// The attributes as "NAME=VALUE" joined by '|'.
std::string AttributeText(const TVersitItem& item) {
    std::string out;
    for (const TVersitAttribute& a : item.Attributes) {
        // A bare attribute has an empty Value and shows as "HOME=", so each entry adds at least
        // the '=' and an empty result means that the item has no attributes.
        if (!out.empty()) out += '|';
        out += a.Name + "=" + a.Value;
    }
    return out;
}

TEST(VersitParse, PropertyLinesGiveNameAttributesAndDecodedValue) {
    struct Case {
        const char* what;
        std::string lines;
        std::string name, value, attributes;
        TVersitEncoding encoding;
    };
    // In the first case the soft break joins "caf=E9" and "x", =E9 decodes to one byte, and the
    // charset turns that byte into the UTF-8 pair C3 A9. CHARSET stays among the attributes while
    // ENCODING moves to Encoding, even for the unknown 8BIT, which gives veNone and leaves no
    // attribute. Without a ':' the value is the whole remainder "P=1;Q", yet P=1 is still listed
    // and the unfinished Q is not.
    const Case cases[] = {
        {"quoted-printable with soft break onto the next line and a charset",
         "NOTE;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:caf=E9=\r\nx\r\n", "NOTE",
         "caf\xC3\xA9x", "CHARSET=ISO-8859-1", veQuoted},
        {"quoted-printable soft breaks over three lines",
         "NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb=\r\nc\r\n", "NOTE", "abc", "", veQuoted},
        {"folded with a blank and a tab", "NOTE:one\r\n two\r\n\tthree\r\n", "NOTE", "onetwothree",
         "", veNone},
        {"quoted attribute value holding ':' and ';'", "X-A;TYPE=\"a:b;c\":val\r\n", "X-A", "val",
         "TYPE=a:b;c", veNone},
        {"bare attribute and a structured value", "ADR;HOME:;;Main St\r\n", "ADR", ";;Main St",
         "HOME=", veNone},
        {"base64 with blanks", "PHOTO;ENCODING=B:aGVs bG8=\r\n", "PHOTO", "hello", "", veBase64},
        {"BASE64 spelled out, folded", "PHOTO;ENCODING=BASE64:aGVs\r\n bG8=\r\n", "PHOTO", "hello",
         "", veBase64},
        {"unknown encoding counts as none", "NOTE;ENCODING=8BIT:a\\,b\r\n", "NOTE", "a,b", "",
         veNone},
        {"escaped backslash before n", "NOTE:a\\\\n\r\n", "NOTE", "a\\n", "", veNone},
        {"line break escape", "NOTE:a\\nb\r\n", "NOTE", "a\r\nb", "", veNone},
        {"upper-case line break escape", "NOTE:a\\Nb\r\n", "NOTE", "a\r\nb", "", veNone},
        {"trailing lone backslash stays", "NOTE:a\\\r\n", "NOTE", "a\\", "", veNone},
        {"backslash before a line break reads back as written", "NOTE:x\\\\\\ny\r\n", "NOTE",
         "x\\\r\ny", "", veNone},
        {"names are upper-cased and trimmed, groups kept", "item1.email ;type=work:a@b\r\n",
         "ITEM1.EMAIL", "a@b", "TYPE=work", veNone},
        {"an attribute value holds every '=' after the first", "X-A;P=1=2:v\r\n", "X-A", "v",
         "P=1=2", veNone},
        {"a quoted URL with a query", "X-A;ALTREP=\"http://x.example/?a=b&c=d\":v\r\n", "X-A", "v",
         "ALTREP=http://x.example/?a=b&c=d", veNone},
        {"no ':' after the attributes keeps the whole remainder", "X-A;P=1;Q\r\n", "X-A", "P=1;Q",
         "P=1", veNone},
        {"line without separator", "JUSTANAME\r\n", "JUSTANAME", "", "", veNone},
        {"bare line feeds", "NOTE:lf\n", "NOTE", "lf", "", veNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVersitParser p;
        EXPECT_TRUE(p.Parse(Wrap(c.lines), false, false));
        // Exactly one item also proves that a folded or soft-broken value was not split into a
        // second property, and that BEGIN and END do not become items.
        ASSERT_EQ(p.Items.size(), 1u);
        const TVersitItem& item = p.Items[0];
        EXPECT_EQ(item.Name, c.name);
        EXPECT_EQ(item.Value, c.value);
        EXPECT_EQ(AttributeText(item), c.attributes);
        EXPECT_EQ(item.Encoding, c.encoding);
        EXPECT_EQ(p.ObjectType, "VCARD");
    }
}

TEST(VersitParse, KeepRawHoldsTheValueTextBeforeDecoding) {
    TVersitParser p;
    ASSERT_TRUE(
        p.Parse(Wrap("NOTE;ENCODING=QUOTED-PRINTABLE:a=3D=\r\nb\r\nFN:x\\,y\r\n"), false, true));
    ASSERT_EQ(p.Items.size(), 2u);
    // The raw text is taken after the lines are joined but before decoding: the soft break "=" and
    // its line end are gone, while =3D still stands for the '=' that Value shows.
    EXPECT_EQ(p.Items[0].RawValue, "a=3Db");
    EXPECT_EQ(p.Items[0].Value, "a=b");
    EXPECT_EQ(p.GetValue("FN", true, nullptr), "x\\,y");
    EXPECT_EQ(p.GetValue("FN", false, nullptr), "x,y");
}

TEST(VersitParse, HeaderLinesAndVersionSwitchTheFormat) {
    struct Case {
        std::string version, minVersion;
        TVersitFormat format;
    };
    // A version equal to or above MinVersion8bit selects vf8bit and a lower one vf7bit: 2.1
    // against 3.0 gives vf7bit, 3.0 against 3.0 gives vf8bit. With an empty minimum even 2.1
    // leaves the 8-bit format in place.
    const Case cases[] = {{"2.1", "3.0", vf7bit},
                          {"3.0", "3.0", vf8bit},
                          {"4.0", "3.0", vf8bit},
                          {"2.1", "", vf8bit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + " against " + c.minVersion);
        TVersitParser p;
        // The minimum has to be set before Parse, because the format is decided while the VERSION
        // line is read.
        p.MinVersion8bit = c.minVersion;
        ASSERT_TRUE(p.Parse(Wrap("VERSION:" + c.version +
                                 "\r\nPRODID:-//x//y\r\nMETHOD:REQUEST\r\n"
                                 "FN:a\r\n"),
                            false, false));
        EXPECT_EQ(p.Format, c.format);
        EXPECT_EQ(p.Version, c.version);
        EXPECT_EQ(p.ProdID, "-//x//y");
        EXPECT_EQ(p.Method, "REQUEST");
        // VERSION, PRODID and METHOD go to their own fields, so FN is the one item left.
        ASSERT_EQ(p.Items.size(), 1u);
    }
    // Once switched, a later text without VERSION leaves the format alone.
    TVersitParser p;
    p.MinVersion8bit = "3.0";
    p.Parse(Wrap("VERSION:2.1\r\nFN:a\r\n"), false, false);
    p.Parse(Wrap("FN:b\r\n"), false, false);
    EXPECT_EQ(p.Format, vf7bit);
    EXPECT_EQ(p.Version, "2.1");
}

TEST(VersitParse, TextWithoutBeginOrWithTrailingPropertyLine) {
    TVersitParser p;
    // Without a BEGIN line the result is false, but properties met on the way are still kept.
    // EMAIL is missing because a line is handled only once the line after it has been looked at,
    // and here the text ends first.
    EXPECT_FALSE(p.Parse("FN:a\r\nEMAIL:b\r\n", false, false));
    ASSERT_EQ(p.Items.size(), 1u);  // the last line is the unhandled look-ahead
    EXPECT_EQ(p.Items[0].Name, "FN");
    EXPECT_TRUE(p.Parse("BEGIN:VNOTE\r\nBODY:x\r\nX-LAST:y", false, false));
    // The parser is reused on purpose: the count of one shows that Parse empties Items first, so
    // the FN of the previous text does not linger. X-LAST is again the unhandled look-ahead line.
    ASSERT_EQ(p.Items.size(), 1u);
    EXPECT_EQ(p.Items[0].Name, "BODY");
}

// X-HOLDER is empty and stands directly before the alarm, so the same text shows both places a
// nested block can go. DTSTART directly after END:VALARM is the look-ahead line that the nested
// reader has to hand back; moving either line changes what the tests below expect.
const char kEventWithAlarm[] =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "BEGIN:VEVENT\r\n"
    "SUMMARY:Meeting\r\n"
    "X-HOLDER:\r\n"
    "BEGIN:VALARM\r\n"
    "TRIGGER:-PT15M\r\n"
    "ACTION:DISPLAY\r\n"
    "END:VALARM\r\n"
    "DTSTART:20240115T103000Z\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n";

TEST(VersitParse, NestedComponentsKeptAsTextWithTheLineAfterTheirEnd) {
    TVersitParser calendar;
    ASSERT_TRUE(calendar.Parse(kEventWithAlarm, true, false));
    EXPECT_EQ(calendar.ObjectType, "VCALENDAR");
    ASSERT_EQ(calendar.Items.size(), 1u);
    EXPECT_EQ(calendar.Items[0].Name, "VEVENT");
    const std::string eventText = calendar.Items[0].Value;
    EXPECT_EQ(eventText.rfind("BEGIN:VEVENT\r\n", 0), 0u);
    EXPECT_TRUE(eventText.ends_with("END:VEVENT\r\nEND:VCALENDAR\r\n"));

    TVersitParser event;
    // The kept event text still ends with END:VCALENDAR. Parsing stops at END:VEVENT, so that
    // extra line does no harm and the event's four items come out alone.
    ASSERT_TRUE(event.Parse(eventText, true, false));
    ASSERT_EQ(event.Items.size(), 4u);
    EXPECT_EQ(event.Items[0].Name, "SUMMARY");
    EXPECT_EQ(event.Items[1].Name, "X-HOLDER");
    EXPECT_EQ(event.Items[1].Value, "");
    EXPECT_EQ(event.Items[2].Name, "VALARM");
    EXPECT_EQ(event.Items[2].Value,
              "BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nACTION:DISPLAY\r\nEND:VALARM\r\n"
              "DTSTART:20240115T103000Z\r\n");
    // The line after END is read again by the enclosing level.
    EXPECT_EQ(event.Items[3].Name, "DTSTART");

    // Without KeepNested the alarm goes to the empty property before it, and
    // its own properties stay out of the event's list.
    TVersitParser flat;
    ASSERT_TRUE(flat.Parse(eventText, false, false));
    // The alarm's text now sits in X-HOLDER, so the list is SUMMARY, X-HOLDER and DTSTART, one
    // item fewer than with KeepNested.
    ASSERT_EQ(flat.Items.size(), 3u);
    EXPECT_EQ(flat.Items[1].Name, "X-HOLDER");
    EXPECT_EQ(flat.Items[1].Value.rfind("BEGIN:VALARM\r\n", 0), 0u);
    EXPECT_EQ(flat.Items[2].Name, "DTSTART");
    EXPECT_EQ(flat.FindItem("TRIGGER", nullptr, ""), nullptr);
}

TEST(VersitParse, NestedTextAfterAPropertyWithAValueIsDropped) {
    TVersitParser p;
    ASSERT_TRUE(
        p.Parse("BEGIN:VEVENT\r\nSUMMARY:x\r\nBEGIN:VALARM\r\nACTION:AUDIO\r\nEND:VALARM\r\n"
                "UID:1\r\nEND:VEVENT\r\n",
                false, false));
    // SUMMARY already has a value, so the alarm text may neither replace nor extend it. UID must
    // still appear, since it was read as the look-ahead line of the dropped block.
    ASSERT_EQ(p.Items.size(), 2u);
    EXPECT_EQ(p.Items[0].Value, "x");
    EXPECT_EQ(p.Items[1].Name, "UID");
}

// Truncated, deeply nested and hostile texts: the parser returns, keeps
// what it read, and says so when a bound stopped it.
TEST(VersitParse, SurvivesTruncatedNestedAndHostileTexts) {
    const std::string sample = kEventWithAlarm;
    // The bounds include both ends, so the empty text and the complete sample are tried along with
    // every cut between them, including cuts inside a CR LF pair or a name.
    for (size_t n = 0; n <= sample.size(); ++n) {
        SCOPED_TRACE(n);
        for (bool keepNested : {false, true}) {
            TVersitParser p;
            // The result is not checked, because short prefixes hold no complete BEGIN line and
            // rightly give false. What counts here is that the call returns and that no bound is
            // reported.
            p.Parse(sample.substr(0, n), keepNested, true);
            EXPECT_FALSE(p.Truncated);
        }
    }

    struct Case {
        const char* what;
        std::string text;
        bool truncated;
    };
    std::string deep;
    // Each round opens a component and never closes it, so the levels pile up far beyond
    // kMaxVersitDepth (32). The X property in each level gives the parser something to keep before
    // it stops.
    for (int i = 0; i < 5000; ++i) deep += "BEGIN:V" + std::to_string(i) + "\r\nX:" + "y\r\n";
    std::string wide = "BEGIN:A\r\n";
    // These 3000 components are siblings, so nesting stays at two levels and about 9000 lines stay
    // far below kMaxVersitLines. Depth has to be counted by open levels and not by the number of
    // components met.
    for (int i = 0; i < 3000; ++i) wide += "BEGIN:B\r\nX:1\r\nEND:B\r\n";
    wide += "END:A\r\n";
    // One property with 2000 named attributes counts as truncated, while 5000 bare semicolons
    // before a single P=1 do not, so empty attributes must not use up the bound. The case with
    // control bytes passes an explicit length because it holds a zero byte, at which a plain C
    // string would end.
    const Case cases[] = {
        {"deep nesting", deep, true},
        {"many nested components", wide, false},
        {"attribute storm", "BEGIN:A\r\nX" + std::string(5000, ';') + "P=1:v\r\nEND:A\r\n", false},
        {"many attributes",
         [] {
             std::string s = "BEGIN:A\r\nX";
             for (int i = 0; i < 2000; ++i) s += ";P" + std::to_string(i) + "=1";
             return s + ":v\r\nEND:A\r\n";
         }(),
         true},
        {"soft break at the very end", "BEGIN:A\r\nN;ENCODING=QUOTED-PRINTABLE:a=", false},
        {"soft breaks over empty lines", "BEGIN:A\r\nN;ENCODING=QUOTED-PRINTABLE:a=\r\n\r\n=\r\n",
         false},
        {"bare BEGIN lines", "BEGIN\r\nBEGIN\r\nBEGIN:\r\n;\r\n:\r\n", false},
        {"control and high bytes", std::string("BEGIN:\x01\xff\r\n\xc3\r\n \x00\x80:;\"\r\n", 20),
         false},
        {"unbalanced quotes", "BEGIN:A\r\nX;P=\"a:b;c\r\n d:e\r\nEND:A\r\n", false},
        {"only continuation lines", std::string(300, ' ') + "\r\n \r\n\t\r\n", false},
        {"lone carriage returns", "BEGIN:A\rX:1\r\rEND:A\r", false},
        {"broken base64 and quoted-printable",
         "BEGIN:A\r\nP;ENCODING=B:@@==a\r\nQ;ENCODING=QUOTED-PRINTABLE:=G=\r\n=\r\nEND:A\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool keepNested : {false, true}) {
            TVersitParser p;
            const bool ok = p.Parse(c.text, keepNested, true);
            EXPECT_EQ(p.Truncated, c.truncated);
            // The return value is tested just for truncated cases. Among the others are texts
            // without a usable BEGIN line, where false is correct although no bound was hit.
            if (c.truncated) {
                EXPECT_FALSE(ok);
            }
        }
    }

    // What was read before the bound stays.
    TVersitParser p;
    EXPECT_FALSE(p.Parse(deep, false, false));
    EXPECT_TRUE(p.Truncated);
    // ObjectType is the outermost name, V0: the levels opened inside it must not overwrite it,
    // even when the parse stops deep within them.
    EXPECT_EQ(p.ObjectType, "V0");
    ASSERT_FALSE(p.Items.empty());
    EXPECT_EQ(p.Items[0].Name, "X");
    // A later parse within the bounds clears the flag.
    EXPECT_TRUE(p.Parse(Wrap("FN:a\r\n"), false, false));
    EXPECT_FALSE(p.Truncated);
}

// A text value as it reads back after writing: 8-bit text has line breaks
// only as CR LF and loses a lone CR and other control characters but the
// tab; quoted-printable keeps every byte.
std::string Written(const std::string& value, TVersitFormat format) {
    if (format == vf7bit) return value;
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A CR followed by LF is copied as a pair and the index skips the LF, which would
        // otherwise add a second break. A lone CR adds nothing. So "a\r\nb" stays, "a\nb" becomes
        // "a\r\nb" and "a\rb" becomes "ab".
        if (value[i] == '\r') {
            if (i + 1 < value.size() && value[i + 1] == '\n') out += "\r\n", ++i;
            continue;
        }
        // Plain char may be signed. Without the cast, bytes from 128 up would compare as negative,
        // fall below 0x20 and be dropped from UTF-8 text.
        const auto b = static_cast<unsigned char>(value[i]);
        if (value[i] == '\n')
            out += "\r\n";
        else if ((b >= 0x20 && b != 0x7F) || value[i] == '\t')  // other controls are left out
            out += value[i];
    }
    return out;
}

// Mutations of a sample (bytes replaced, inserted and removed, with the
// characters the reader cares about): every result parses, its kept nested
// texts parse again, and what is built from it reads back to the same items.
TEST(VersitParse, SurvivesMutatedTexts) {
    const std::string sample =
        std::string(kEventWithAlarm) +
        "BEGIN:VCARD\r\nN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:a=C3=\r\n"
        "=A9\r\nPHOTO;ENCODING=B:aGVsbG8=\r\n X-Y;P=\"q:r\":\\,\\n\r\nEND:VCARD\r\n";
    const char alphabet[] = {'\r', '\n', ':', ';', '=',    '"',    '\\',
                             ' ',  '\t', ',', 'B', '\x80', '\xC3', '\0'};
    // The seed is fixed, so each run makes the same texts and the round number in a failure
    // message is enough to reproduce it.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the callers take remainders. The multiplication wraps modulo 2 to the 32, which
        // is well defined for unsigned numbers.
        return seed >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text = sample;
        const int edits = 1 + static_cast<int>(next() % 8);
        // Removals can empty the text. The loop then has to stop, because the position is a
        // remainder by text.size() and that would divide by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = next() % text.size();
            const char c = alphabet[next() % sizeof alphabet];
            switch (next() % 3) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(at, 1, c);
                    break;
                default:
                    // The position is inside the text, and erase cuts a count that is too large
                    // down to what remains, so up to 20 bytes can be asked for near the end.
                    text.erase(at, 1 + next() % 20);
                    break;
            }
        }
        SCOPED_TRACE(round);
        TVersitParser p;
        p.Parse(text, true, true);
        EXPECT_FALSE(p.Truncated);
        for (const TVersitItem& item : p.Items) {
            // Most items hold plain values and not components. They are parsed all the same, since
            // the requirement is just that the call copes with whatever text it gets.
            TVersitParser nested;
            nested.Parse(item.Value, false, false);
        }
        // The format is set after Parse, so the rounds alternate between the two writers whatever
        // the mutated text contained.
        p.Format = round % 2 == 0 ? vf8bit : vf7bit;
        // The writer refuses names that are no tokens, and an item named BEGIN or END would read
        // back as a component line. Either would make the item counts differ, so such names are
        // replaced before building.
        for (TVersitItem& item : p.Items)
            if (!IsVersitName(item.Name, true) || item.Name == "BEGIN" || item.Name == "END")
                item.Name = "X-NAME";
        const std::string built = p.BuildText(true);
        TVersitParser back;
        back.Parse(built, false, false);
        // A nested block written back with a component name that is no name
        // token is refused as a whole.
        if (back.Malformed) continue;
        ASSERT_EQ(back.Items.size(), p.Items.size()) << built;
        for (size_t i = 0; i < p.Items.size(); ++i) {
            // A charset attribute kept from the text would convert again.
            if (!GetItemAttribute(p.Items[i], "CHARSET").empty()) continue;
            const TVersitItem& item = p.Items[i];
            // Base64 carries every byte unchanged, so its value is compared as it is. Other values
            // are compared with what Written predicts for the format of this round.
            EXPECT_EQ(back.Items[i].Value,
                      item.Encoding == veBase64 ? item.Value : Written(item.Value, p.Format))
                << built;
        }
    }
}

TEST(VersitWrite, EscapingByFormat) {
    struct Case {
        std::string text;
        TVersitFormat format;
        std::string escaped;
    };
    // CR LF and a lone LF each become one "\n" escape, while the lone CR disappears and joins
    // "three" and "four". In the 7-bit form, a value that needs quoted-printable has its '='
    // written as =3D too; "plain=text" needs none and keeps its '='.
    const Case cases[] = {
        {"a,b;c\\d", vf8bit, "a\\,b\\;c\\\\d"},
        {"one\r\ntwo\nthree\rfour", vf8bit, "one\\ntwo\\nthreefour"},
        {",\n", vf8bit, "\\,\\n"},
        {"a,b;c\\d", vf7bit, "a,b\\;c\\\\d"},
        {"caf\xC3\xA9\r\nx=1", vf7bit, "caf=C3=A9=0D=0Ax=3D1"},
        {"plain=text", vf7bit, "plain=text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EscapedVersitText(c.text, c.format), c.escaped);
        std::string inPlace = c.text;
        // Both forms are run on the same input, so the copying and the in-place version cannot
        // drift apart.
        EscapeVersitText(inPlace, c.format);
        EXPECT_EQ(inPlace, c.escaped);
    }
    // Double quotes and line breaks are written as caret escapes.
    EXPECT_EQ(QuoteAttributeValue("a\"b"), "a^'b");
    EXPECT_EQ(QuoteAttributeValue("a\r\nb"), "a^nb");
    EXPECT_EQ(QuoteAttributeValue("x:y"), "\"x:y\"");
    EXPECT_EQ(QuoteAttributeValue("x,y"), "\"x,y\"");
}

// Physical lines of a text (CR LF separated, the last break dropped).
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        // A last line without a break runs to the end of the text. The start then moves two past
        // the size, which ends the loop, and a final CR LF adds no empty entry.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(VersitWrite, LongValuesFoldOnWholeUTF8Characters) {
    // The units are characters of one to four UTF-8 bytes. With three-byte characters a segment
    // cannot be filled to 160, since 53 of them make 159, so the writer has to fold early there.
    // About 400 bytes at no more than 160 per segment need three lines.
    for (const std::string unit : {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        SCOPED_TRACE(unit.size());
        std::string value;
        while (value.size() + unit.size() <= 400) value += unit;
        TVersitParser p;
        PVersitItem item = p.AddProperty("NOTE", value, veNone);
        const std::vector<std::string> lines = Lines(p.FormatProperty(item));
        ASSERT_EQ(lines.size(), 3u);
        ASSERT_EQ(lines[0].rfind("NOTE:", 0), 0u);
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string segment = i == 0 ? lines[i].substr(5) : lines[i].substr(1);
            EXPECT_LE(segment.size(), 160u);
            if (i > 0) {
                EXPECT_EQ(lines[i][0], ' ');
                // The trailing bytes of a UTF-8 sequence have the top bits 10, which the mask 0xC0
                // isolates as 0x80. For C3 A9, a segment starting with A9 would show that the fold
                // cut the character in two.
                EXPECT_NE(static_cast<unsigned char>(segment[0]) & 0xC0, 0x80) << "split sequence";
            }
        }
        TVersitParser back;
        // FormatProperties ends each property with CR LF, so END can follow directly.
        // FormatProperty does not, and the tests that use it add the line end themselves.
        ASSERT_TRUE(back.Parse("BEGIN:X\r\n" + p.FormatProperties() + "END:X\r\n", false, false));
        EXPECT_EQ(back.GetValue("NOTE", false, nullptr), value);
    }
}

TEST(VersitWrite, Base64InLinesOf54WithItsAttributes) {
    std::string bytes;
    // The step of 7 gives 100 different byte values, among them a line feed at i = 1 (10), a CR at
    // i = 38 (269 modulo 256 is 13) and many bytes above 127, none of which may show up raw in the
    // output.
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i * 7 + 3);
    TVersitParser p;
    PVersitItem item = p.AddProperty("PHOTO", bytes, veBase64);
    const std::string text = p.FormatProperty(item);
    const std::vector<std::string> lines = Lines(text);
    // 100 bytes make 34 groups of four characters, 136 in all, split as 54, 54 and 28. The second
    // and third lines are one longer, 55 and 29, because of the blank that marks a continuation.
    ASSERT_EQ(lines.size(), 3u);
    const std::string head = "PHOTO;ENCODING=B;VALUE=BINARY:";
    ASSERT_EQ(lines[0].rfind(head, 0), 0u);
    EXPECT_EQ(lines[0].size() - head.size(), 54u);
    EXPECT_EQ(lines[1].size(), 55u);
    EXPECT_EQ(lines[2].size(), 29u);
    TVersitParser back;
    ASSERT_TRUE(back.Parse("BEGIN:X\r\n" + text + "\r\nEND:X\r\n", false, false));
    EXPECT_EQ(back.GetValue("PHOTO", false, nullptr), bytes);
    EXPECT_EQ(back.Items[0].Encoding, veBase64);
}

TEST(VersitWrite, SevenBitMarksCharsetAndQuotedPrintable) {
    struct Case {
        std::string value, attributes;
    };
    const Case cases[] = {
        {"caf\xC3\xA9", "CHARSET=UTF-8|ENCODING=QUOTED-PRINTABLE"},
        {"two\r\nlines", "ENCODING=QUOTED-PRINTABLE"},
        {"plain; text", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TVersitParser p;
        p.Format = vf7bit;
        PVersitItem item = p.AddProperty("NOTE", c.value, veNone);
        const std::string line = p.FormatProperty(item);
        // The attributes are read after FormatProperty because writing is what marks the item
        // itself. The third value holds a semicolon, which a backslash covers, so it gets no mark.
        EXPECT_EQ(AttributeText(*item), c.attributes);
        TVersitParser back;
        ASSERT_TRUE(back.Parse("BEGIN:X\r\n" + line + "\r\nEND:X\r\n", false, false));
        EXPECT_EQ(back.GetValue("NOTE", false, nullptr), c.value);
    }
}

TEST(VersitWrite, ComponentTextAndRoundTripOfAwkwardValues) {
    const std::string values[] = {
        "a,b;c\\d",
        "line one\r\nline two",
        "ends with backslash\\",
        "\\n literally",
        "back\\\r\nslash",
        "colon: and \"quotes\"",
        std::string(500, 'x') + "\xC3\xA9",
    };
    for (TVersitFormat format : {vf8bit, vf7bit}) {
        TVersitParser p;
        p.Format = format;
        p.ObjectType = "VCARD";
        p.Version = "3.0";
        p.ProdID = "-//corvane//test";
        // ExtraText is inserted as it stands, so it has to bring its own line end; without it the
        // first NOTE would run into this line.
        p.ExtraText = "X-PREBUILT:1\r\n";
        for (const std::string& v : values) {
            PVersitItem item = p.AddProperty("NOTE", v, veNone);
            // The pointer is used before the next AddProperty, since appending may move the items
            // and leave it dangling.
            p.SetAttribute(item->Attributes, "TYPE", "a;b", false);
        }
        const std::string text = p.BuildText(true);
        EXPECT_EQ(
            text.rfind("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//corvane//test\r\nX-PREBUILT:1\r\n",
                       0),
            0u);
        EXPECT_TRUE(text.ends_with("END:VCARD\r\n"));
        TVersitParser back;
        ASSERT_TRUE(back.Parse(text, false, false));
        // The line from ExtraText reads back as a normal property ahead of the others, so there is
        // one item more than values, and value i is found at index i + 1.
        ASSERT_EQ(back.Items.size(), std::size(values) + 1);
        for (size_t i = 0; i < std::size(values); ++i) {
            SCOPED_TRACE(values[i]);
            EXPECT_EQ(back.Items[i + 1].Value, values[i]);
            EXPECT_EQ(GetItemAttribute(back.Items[i + 1], "TYPE"), "a;b");
        }
    }
}

TEST(VersitWrite, PropertyFilter) {
    struct Case {
        std::string filter, written;
    };
    // The filter is searched for the item's name as plain text and not as a list of entries. With
    // "+FN,EMAIL", N is written because it occurs in FN, and MAIL because it occurs in EMAIL; with
    // "FN", both FN and N are left out.
    const Case cases[] = {
        {"", "FN N EMAIL MAIL PHOTO"},
        {"+FN,EMAIL", "FN N EMAIL MAIL"},
        {"PHOTO", "FN N EMAIL MAIL"},
        {"FN", "EMAIL MAIL PHOTO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        TVersitParser p;
        for (const char* name : {"FN", "N", "EMAIL", "MAIL", "PHOTO"})
            p.AddProperty(name, "v", veNone);
        p.PropertyFilter = c.filter;
        std::string names;
        for (const std::string& line : Lines(p.FormatProperties())) {
            if (!names.empty()) names += ' ';
            names += line.substr(0, line.find(':'));
        }
        EXPECT_EQ(names, c.written);
    }
}

TEST(VersitItems, LookupAttributesAndNames) {
    TVersitParser p;
    ASSERT_TRUE(p.Parse(Wrap("ITEM2.EMAIL;TYPE=WORK:w@x\r\nEMAIL;HOME:h@x\r\nX-EMAILS:no\r\n"),
                        false, false));
    PVersitItem first = p.FindItem("EMAIL", nullptr, "");
    ASSERT_NE(first, nullptr);
    // ITEM2.EMAIL matches because it holds ".EMAIL". X-EMAILS neither equals the name nor holds it
    // after a dot, so the search that continues after the second item finds nothing.
    EXPECT_EQ(first->Name, "ITEM2.EMAIL");
    PVersitItem second = p.FindItem("EMAIL", first, "");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Value, "h@x");
    EXPECT_EQ(p.FindItem("EMAIL", second, ""), nullptr);
    EXPECT_EQ(p.FindItem("EMAIL", nullptr, GetMD5Digest("h@x", true)), second);
    EXPECT_EQ(p.FindItem("EMAIL", nullptr, GetMD5Digest("other", true)), nullptr);
    PVersitItem out = nullptr;
    EXPECT_EQ(p.GetValue("EMAIL", false, &out), "w@x");
    EXPECT_EQ(out, first);
    EXPECT_EQ(p.GetValue("TEL", false, &out), "");
    // The variable still pointed to the item of the previous call, so this shows that a failed
    // lookup resets it.
    EXPECT_EQ(out, nullptr);

    std::string base;
    GetItemBaseName(*first, base);
    EXPECT_EQ(base, "EMAIL");
    GetItemBaseName(*second, base);
    EXPECT_EQ(base, "EMAIL");
    EXPECT_EQ(AttributeValueOrName(second->Attributes[0]), "HOME");
    EXPECT_EQ(AttributeValueOrName(first->Attributes[0]), "WORK");
    EXPECT_EQ(GetItemAttribute(*first, "TYPE"), "WORK");
    EXPECT_EQ(GetItemAttribute(*first, "type"), "");

    bool found = false;
    EXPECT_EQ(IndexOfText({"work", "Home", "cell"}, "HOME", found), 1);
    EXPECT_TRUE(found);
    // 0 is also the index of a real first entry, so only the found flag tells a miss from a match.
    EXPECT_EQ(IndexOfText({"work"}, "fax", found), 0);
    EXPECT_FALSE(found);

    EXPECT_EQ(p.AddProperty("NOTE", "", veNone), nullptr);
    TVersitAttributeList list;
    // The first call appends because the list is empty, the second replaces "a" with "b", and the
    // third appends "c" although TYPE exists. With X-K, that makes three entries.
    p.SetAttribute(list, "TYPE", "a", true);
    p.SetAttribute(list, "TYPE", "b", true);
    p.SetAttribute(list, "TYPE", "c", false);
    PVersitAttribute extra = AppendAttribute(list, "X-K", "v", "NOTE", "digest");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Value, "b");
    EXPECT_EQ(list[1].Value, "c");
    EXPECT_EQ(extra->ValueDigest, "digest");

    // Clear keeps the header fields that outlive one text.
    p.Version = "3.0";
    p.Clear(false);
    EXPECT_TRUE(p.Items.empty());
    EXPECT_TRUE(p.ObjectType.empty());
    EXPECT_EQ(p.Version, "3.0");
}

TEST(VersitParse, FoldsAnywhereAndComponentNamesAreWholeTokens) {
    struct Case {
        const char* what;
        std::string lines;
        std::string name, value, attributes;
    };
    // Lines have to be joined before they are split at ';', ':' or '='. Splitting first would turn
    // "SUMM" and " ARY:Lunch" into a name without a value and a stray remainder.
    const Case cases[] = {
        {"fold before the colon", "SUMMARY\r\n :Lunch\r\n", "SUMMARY", "Lunch", ""},
        {"fold inside the name", "SUMM\r\n ARY:Lunch\r\n", "SUMMARY", "Lunch", ""},
        {"fold inside a parameter", "DTSTART;TZ\r\n\tID=Europe/Berlin:20270301T090000\r\n",
         "DTSTART", "20270301T090000", "TZID=Europe/Berlin"},
        {"fold right after the semicolon", "NOTE;\r\n CHARSET=UTF-8:x\r\n", "NOTE", "x",
         "CHARSET=UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVersitParser p;
        ASSERT_TRUE(p.Parse(Wrap(c.lines), false, false));
        ASSERT_EQ(p.Items.size(), 1u);
        EXPECT_EQ(p.Items[0].Name, c.name);
        EXPECT_EQ(p.Items[0].Value, c.value);
        EXPECT_EQ(AttributeText(p.Items[0]), c.attributes);
    }

    // A folded BEGIN line of a nested block, blanks after a component name
    // and lower case all give the component.
    const std::string calendar =
        "BEGIN:VCALENDAR\r\nBEGIN:VEV\r\n ENT \r\nSUMMARY:a\r\nEND:VEVENT\r\n"
        "begin:vevent\r\nSUMMARY:b\r\nend:vevent \r\nEND:VCALENDAR\r\n";
    TVersitParser p;
    ASSERT_TRUE(p.Parse(calendar, true, false));
    ASSERT_EQ(p.Items.size(), 2u);
    EXPECT_EQ(p.Items[0].Name, "VEVENT");
    EXPECT_EQ(p.Items[1].Name, "VEVENT");
    TVersitParser second;
    // The kept text begins with the lower-case "begin:vevent" of the source, so the nested parse
    // has to recognise it and upper-case the name again.
    ASSERT_TRUE(second.Parse(p.Items[1].Value, false, false));
    EXPECT_EQ(second.ObjectType, "VEVENT");
    EXPECT_EQ(second.GetValue("SUMMARY", false, nullptr), "b");

    // A component name that would read back as a name and a parameter, or
    // an empty one, refuses the text.
    for (const char* bad : {"BEGIN:A;B=C\r\nX:1\r\nEND:A;B=C\r\n", "BEGIN;X=1:A\r\nEND:A\r\n",
                            "BEGIN:\r\nEND:\r\n"}) {
        SCOPED_TRACE(bad);
        TVersitParser nested;
        EXPECT_FALSE(nested.Parse(std::string("BEGIN:VCALENDAR\r\n") + bad + "END:VCALENDAR\r\n",
                                  true, false));
        EXPECT_TRUE(nested.Malformed);
        // An item named "A;B=C" would be written as a property A with a parameter B, so no such
        // name may enter the list, even when the parse fails.
        for (const TVersitItem& item : nested.Items)
            EXPECT_EQ(item.Name.find(';'), std::string::npos);
    }
}

TEST(VersitParse, TheLastWellFormedVersionDecides) {
    struct Case {
        std::string lines, minVersion, version;
        TVersitFormat format;
    };
    // "1.x" is passed over and does not count as the last version, and neither does "three". Of
    // two good ones the later wins in both directions: 2.1 then 4.0 ends in vf8bit, 4.0 then 2.1
    // in vf7bit. Blanks around the number are trimmed.
    const Case cases[] = {
        {"VERSION:1.x\r\nVERSION:1.1\r\n", "1.1", "1.1", vf8bit},
        {"VERSION:2.1\r\nVERSION:4.0\r\n", "3.0", "4.0", vf8bit},
        {"VERSION:4.0\r\nVERSION:2.1\r\n", "3.0", "2.1", vf7bit},
        {"VERSION:3.0\r\nVERSION:three\r\n", "3.0", "3.0", vf8bit},
        {"VERSION: 2.0 \r\n", "2.0", "2.0", vf8bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        TVersitParser p;
        p.MinVersion8bit = c.minVersion;
        ASSERT_TRUE(p.Parse(Wrap(c.lines + "FN:a\r\n"), false, false));
        EXPECT_EQ(p.Version, c.version);
        EXPECT_EQ(p.Format, c.format);
    }
}

// Every line of Text ends in CR LF, and no CR or LF stands anywhere else.
void ExpectOnlyCRLFLineEnds(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // A failed ASSERT leaves just this function, which has to return void for that; the
            // calling test goes on with its own checks.
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "lone CR at " << i;
        } else if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "lone LF at " << i;
        }
    }
}

TEST(VersitWrite, NothingANameParameterOrValueHoldsEndsALine) {
    std::vector<std::string> breaks = {"\r", "\n", "\r\n"};
    // Together with the three line breaks and 0x7F this covers all ASCII control characters. The
    // count-and-character form is needed for the zero byte, which a C string would lose.
    for (int c = 0; c < 0x20; ++c)
        if (c != '\r' && c != '\n') breaks.emplace_back(1, static_cast<char>(c));
    breaks.emplace_back(1, '\x7F');
    for (TVersitFormat format : {vf8bit, vf7bit}) {
        for (const std::string& cut : breaks) {
            SCOPED_TRACE(::testing::Message()
                         << "format " << format << ", byte " << static_cast<int>(cut.back())
                         << " size " << cut.size());
            // Written raw, a line break here would end the property and start a separate ATTACH
            // property on the next line.
            const std::string injected = "x" + cut + "ATTACH:http://evil.example/";
            TVersitParser p;
            p.Format = format;
            p.ObjectType = "VEVENT";
            PVersitItem value = p.AddProperty("SUMMARY", injected, veNone);
            ASSERT_NE(value, nullptr);
            PVersitItem parameter = p.AddProperty("X-LOC", "v", veNone);
            p.SetAttribute(parameter->Attributes, "X-NOTE", injected, false);
            // The broken parameter name has to be set before the next AddProperty, which may move
            // the item that the pointer refers to.
            p.SetAttribute(parameter->Attributes, "X-BAD" + cut + "ATTACH", "1", false);
            p.AddProperty("X-NAME" + cut + "ATTACH", "v", veNone);
            const std::string text = p.BuildText(true);
            ExpectOnlyCRLFLineEnds(text);
            // The bad names are left out and counted.
            const bool lineBreak = cut == "\r" || cut == "\n" || cut == "\r\n";
            const bool tab = cut == "\t";
            // The two names that are no tokens are counted in each round. A control character
            // dropped from the parameter value adds one, so the total is 3, except for line
            // breaks, which are escaped, and the tab, which is kept. The same character dropped
            // from the SUMMARY value is not counted.
            EXPECT_EQ(p.Refused, 2 + (lineBreak || tab ? 0 : 1));

            TVersitParser back;
            ASSERT_TRUE(back.Parse(text, false, false));
            ASSERT_EQ(back.Items.size(), 2u) << text;
            EXPECT_EQ(back.FindItem("ATTACH", nullptr, ""), nullptr) << text;
            EXPECT_EQ(back.Items[1].Name, "X-LOC");
            // X-NOTE is the one parameter left, because the other has a name that cannot be
            // written.
            ASSERT_EQ(back.Items[1].Attributes.size(), 1u) << text;
            // A line break in a parameter reads back as one, whatever it was.
            if (lineBreak) {
                EXPECT_EQ(back.Items[1].Attributes[0].Value, "x\r\nATTACH:http://evil.example/");
            } else if (tab) {
                EXPECT_EQ(back.Items[1].Attributes[0].Value, injected);
            } else {
                EXPECT_EQ(back.Items[1].Attributes[0].Value, "xATTACH:http://evil.example/");
            }
        }
    }
}

TEST(VersitWrite, ParameterValuesRoundTripThroughCaretEscapes) {
    // The literal "^n" must not come back as a line break: its caret is doubled, giving "^^n
    // literal", and the reader turns the pair into one caret before it looks at the n.
    const std::string awkward[] = {"a^b",     "say \"hi\"", "line1\r\nline2", "^n literal",
                                   "a:b;c,d", "^^'",        "caf\xC3\xA9"};
    for (const std::string& value : awkward) {
        SCOPED_TRACE(value);
        TVersitParser p;
        p.ObjectType = "VCARD";
        PVersitItem item = p.AddProperty("X-A", "v", veNone);
        p.SetAttribute(item->Attributes, "X-P", value, false);
        TVersitParser back;
        ASSERT_TRUE(back.Parse(p.BuildText(true), false, false));
        ASSERT_EQ(back.Items.size(), 1u);
        ASSERT_EQ(back.Items[0].Attributes.size(), 1u);
        EXPECT_EQ(back.Items[0].Attributes[0].Value, value);
    }
    // What other writers send: RFC 6868 escapes in a quoted value.
    TVersitParser p;
    ASSERT_TRUE(p.Parse(Wrap("ADR;LABEL=\"123 Main^nSpringfield ^'x^'\":;;x\r\n"), false, false));
    ASSERT_EQ(p.Items.size(), 1u);
    EXPECT_EQ(GetItemAttribute(p.Items[0], "LABEL"), "123 Main\r\nSpringfield \"x\"");
}

}  // namespace
}  // namespace corvane
