/*
 * Checks cards and notes by running text through Parse and BuildText and comparing fields and
 * written lines with fixed expectations. Small helpers wrap property lines into a complete card
 * and cut composed text back into physical lines, so a test can look at one property alone. Many
 * tests go both ways: fields are composed, the text is parsed into a second object, and that
 * object is compared with the first. The version decides the form of the text, so several tests
 * repeat their values under 2.1 and 3.0.
 */
#include "groupware/versit/VersitUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "groupware/versit/VersitTestZone.h"
#include "platform/codec/Base64.h"

namespace corvane {
namespace {

using testing::At;
using testing::ScopedTZ;

// The lines go in unchanged, so each must carry its own CR LF; without it END:VCARD would run on
// into the last value.
std::string Card(const std::string& lines, const std::string& version = "3.0") {
    return "BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + lines + "END:VCARD\r\n";
}

// The physical lines of a text, without their CR LF.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // A text that ends in CR LF yields no empty last entry: "A\r\n B\r\n" gives "A" and " B".
    // Folded lines are not joined, so a continuation is an entry of its own that still begins with
    // its space.
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// The one property line of the text that begins with Prefix; '' when none.
std::string LineOf(const std::string& text, const std::string& prefix) {
    // The first match wins and case counts, so a prefix has to be long enough to single out its
    // property: "N" alone would also match a NOTE line. Of a folded property this returns the
    // first physical line.
    for (const std::string& line : Lines(text))
        if (line.rfind(prefix, 0) == 0) return line;
    return {};
}

// Apart from format and kind only the formatted name is set, so the expected texts show what a
// card writes unasked: an N line with five empty components and CLASS:PUBLIC. Comparing the whole
// text fixes the order of the properties too.
TEST(VersitCard, MinimalCardsComposeExactly) {
    struct Case {
        const char* what;
        TVersitFormat format;
        TVersitKind kind;
        const char* expected;
    };
    // A group or org card is written as 4.0 although its format is vf8bit, which gives 3.0 for an
    // individual: KIND is a property of vCard 4.0.
    const Case cases[] = {
        {"3.0", vf8bit, vkIndividual,
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane Doe\r\nN:;;;;\r\nCLASS:PUBLIC\r\nEND:VCARD\r\n"},
        {"2.1", vf7bit, vkIndividual,
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Jane Doe\r\nN:;;;;\r\nCLASS:PUBLIC\r\nEND:VCARD\r\n"},
        {"group", vf8bit, vkGroup,
         "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Jane Doe\r\nN:;;;;\r\nCLASS:PUBLIC\r\n"
         "END:VCARD\r\n"},
        {"org", vf8bit, vkOrg,
         "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:org\r\nFN:Jane Doe\r\nN:;;;;\r\nCLASS:PUBLIC\r\n"
         "END:VCARD\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TvCard card;
        card.Format = c.format;
        card.Kind = c.kind;
        card.FormattedName = "Jane Doe";
        EXPECT_EQ(card.BuildText(true), c.expected);
        // Composing again rebuilds the same list, not a second copy.
        EXPECT_EQ(card.BuildText(true), c.expected);
    }
}

// The types come back in the order of the phone table, not in the order read: TYPE=HOME,WORK is
// written as TYPE=WORK,HOME.
TEST(VersitCard, PhoneTypesReadAsFlagsAndWriteInTypeOrder) {
    struct Case {
        const char* line;
        std::vector<TVersitPhone> flags;
        const char* written;
    };
    const Case cases[] = {
        // vCard 3.0 writes the types as one TYPE list, in table order.
        {"TEL;HOME;VOICE:123", {vpHOME, vpVOICE}, "TEL;TYPE=HOME,VOICE:123"},
        {"TEL;VOICE;HOME:123", {vpHOME, vpVOICE}, "TEL;TYPE=HOME,VOICE:123"},
        {"TEL;TYPE=CELL;TYPE=pref:123", {vpPREF, vpCELL}, "TEL;TYPE=PREF,CELL:123"},
        // A group prefix stays with the property.
        {"item1.TEL;FAX;WORK:123", {vpWORK, vpFAX}, "ITEM1.TEL;TYPE=WORK,FAX:123"},
        // A vCard 3.0 type list names each of its types.
        {"TEL;TYPE=HOME,WORK:123", {vpWORK, vpHOME}, "TEL;TYPE=WORK,HOME:123"},
        {"TEL;TYPE=\"work, voice\":123", {vpWORK, vpVOICE}, "TEL;TYPE=WORK,VOICE:123"},
        // Types outside the table and other parameters are kept.
        {"TEL;TYPE=iphone,cell;PREF=1:123", {vpCELL}, "TEL;TYPE=CELL,iphone;PREF=1:123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TvCard card;
        ASSERT_TRUE(card.Parse(Card(std::string(c.line) + "\r\n"), false, false));
        ASSERT_EQ(card.Phones.size(), 1u);
        EXPECT_EQ(card.Phones[0].Number, "123");
        std::array<bool, 15> expected{};
        for (TVersitPhone flag : c.flags) expected[flag] = true;
        EXPECT_EQ(card.Phones[0].Types, expected);
        const std::string written = c.written;
        // The search prefix is the part before the first semicolon, because the grouped line
        // begins with ITEM1.TEL and a search for TEL would miss it.
        EXPECT_EQ(LineOf(card.BuildText(true), written.substr(0, written.find(';'))), written);
    }
}

TEST(VersitCard, ExtraPropertiesAndParametersSurviveAParseAndACompose) {
    const std::string text = Card(
        "FN:Jane\r\n"
        "EMAIL;INTERNET;X-LABEL=private:jane@example.org\r\n"
        "EMAIL;INTERNET:other@example.org\r\n"
        "X-ABUID:1234\\, 5\r\n"
        "X-EMPTY:\r\n");
    TvCard card;
    ASSERT_TRUE(card.Parse(text, false, false));
    // FN and EMAIL have fields of their own and do not count here. X-EMPTY is kept by the parse
    // despite its empty value and falls away when the card is composed.
    ASSERT_EQ(card.ExtraProperties.size(), 2u);
    EXPECT_EQ(card.ExtraProperties[0].Name, "X-ABUID");
    EXPECT_EQ(card.ExtraProperties[0].Value, "1234, 5");
    EXPECT_EQ(card.IndexOfExtraProperty("X-EMPTY"), 1);
    EXPECT_EQ(card.IndexOfExtraProperty("x-abuid"), -1);
    // Beside the X- parameter the type words of the addresses are kept.
    std::vector<TVersitAttribute> extras;
    for (const TVersitAttribute& kept : card.ExtraParameters)
        if (kept.Name.starts_with("X-")) extras.push_back(kept);
    ASSERT_EQ(extras.size(), 1u);
    EXPECT_EQ(extras[0].PropertyName, "EMAIL");
    // The digest ties the kept parameter to the value it was read with. Once the address is
    // changed further down, the tie is gone and the parameter is no longer written.
    EXPECT_EQ(extras[0].ValueDigest, "18385ac57d9b171dc3fe83a5a92b68d9");

    const std::vector<std::string> lines = Lines(card.BuildText(true));
    // The kept property comes after every field property; one with an
    // empty value is not written.
    ASSERT_GE(lines.size(), 3u);
    // The last line is END:VCARD, so the one before it is the last property. The backslash before
    // the comma was removed by reading, as the value checked above shows, and is put back by
    // writing.
    EXPECT_EQ(lines[lines.size() - 2], "X-ABUID:1234\\, 5");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "EMAIL;TYPE=INTERNET;X-LABEL=private:jane@example.org"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "EMAIL;TYPE=INTERNET:other@example.org"),
              lines.end());

    // A changed address loses the parameter kept for the old one.
    card.Emails[0].Address = "new@example.org";
    EXPECT_EQ(LineOf(card.BuildText(true), "EMAIL;TYPE=INTERNET:new"),
              "EMAIL;TYPE=INTERNET:new@example.org");
    EXPECT_EQ(card.BuildText(true).find("X-LABEL"), std::string::npos);

    // A second parse adds to the kept lists; Clear(false) empties them.
    ASSERT_TRUE(card.Parse(Card("X-SECOND:2\r\n"), false, false));
    EXPECT_EQ(card.ExtraProperties.size(), 3u);
    EXPECT_EQ(card.IndexOfExtraProperty("X-SECOND"), 2);
    card.Clear(false);
    EXPECT_TRUE(card.ExtraProperties.empty());
    EXPECT_TRUE(card.ExtraParameters.empty());
}

TEST(VersitCard, EightBitTextByVersion) {
    const std::string note = "caf\xC3\xA9\r\nzweite; Zeile";
    struct Case {
        TVersitFormat format;
        const char* line;
    };
    // In 2.1 the note is quoted-printable: the two bytes of the accented letter become =C3=A9 and
    // the line break =0D=0A. In 3.0 the bytes stay as they are and the break becomes a backslash
    // and an n. The semicolon gets its backslash in both.
    const Case cases[] = {
        {vf7bit, "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:caf=C3=A9=0D=0Azweite\\; Zeile"},
        {vf8bit, "NOTE:caf\xC3\xA9\\nzweite\\; Zeile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TvCard card;
        card.Format = c.format;
        card.Note = note;
        const std::string text = card.BuildText(true);
        EXPECT_EQ(LineOf(text, "NOTE"), c.line);
        TvCard back;
        ASSERT_TRUE(back.Parse(text, false, false));
        EXPECT_EQ(back.Note, note);
        EXPECT_EQ(back.Format, c.format);
    }
}

TEST(VersitCard, LongValuesFoldOnWholeCharacters) {
    // One byte, 199 letters of two bytes and one byte more make 1 + 398 + 1 = 400. The leading "a"
    // starts each letter at an odd offset, so a plain cut after 160 bytes would fall between
    // offsets 159 and 160, inside a letter.
    std::string note = "a";
    for (int i = 0; i < 199; ++i) note += "\xC3\xA9";
    note += "b";
    ASSERT_EQ(note.size(), 400u);
    TvCard card;
    card.Note = note;
    const std::string text = card.BuildText(true);
    std::vector<std::string> folded;
    bool inNote = false;
    // Gathers the NOTE line and the continuations after it, which begin with a space; the first
    // line without one belongs to the next property. With at most 160 bytes a piece, two pieces
    // hold 320 bytes, so 400 need the three expected below.
    for (const std::string& line : Lines(text)) {
        if (line.rfind("NOTE:", 0) == 0)
            inNote = true;
        else if (inNote && (line.empty() || line[0] != ' '))
            break;
        if (inNote) folded.push_back(line);
    }
    ASSERT_EQ(folded.size(), 3u);
    for (size_t i = 0; i < folded.size(); ++i) {
        // The five characters of "NOTE:" or the one space of a continuation are taken off, so that
        // the checks see bytes of the value alone.
        const std::string piece = i == 0 ? folded[i].substr(5) : folded[i].substr(1);
        EXPECT_LE(piece.size(), 160u);
        EXPECT_EQ(i > 0, folded[i][0] == ' ');
        // No piece begins with a continuation byte or ends inside a sequence.
        EXPECT_NE(static_cast<unsigned char>(piece.front()) & 0xC0, 0x80);
        EXPECT_NE(static_cast<unsigned char>(piece.back()), 0xC3);
    }
    TvCard back;
    ASSERT_TRUE(back.Parse(text, false, false));
    EXPECT_EQ(back.Note, note);
}

TEST(VersitCard, AddressesAndLabels) {
    TvCard card;
    // An address with nothing but a post office box and an extended part is not written at all, so
    // the ADR line found below is the one of home.
    TvCardAddress& poBoxOnly = card.Addresses.emplace_back();
    poBoxOnly.POBox = "PO 1";
    poBoxOnly.Extended = "c/o";
    TvCardAddress& home = card.Addresses.emplace_back();
    home.Types[vcHOME] = true;
    home.Types[vcPOSTAL] = true;
    home.Street = "Main St; 1";
    home.Locality = "Town";
    home.Country = "Land";
    home.Label = "Main St 1\r\nTown";
    const std::string text = card.BuildText(true);
    EXPECT_EQ(text.find("PO 1"), std::string::npos);
    // The seven components are box, extended part, street, locality, region, postal code and
    // country. Empty ones keep their separators, so Land stays in seventh place. The semicolon
    // inside the street is escaped, or it would split the street in two.
    EXPECT_EQ(LineOf(text, "ADR"), "ADR;TYPE=POSTAL,HOME:;;Main St\\; 1;Town;;;Land");
    EXPECT_EQ(LineOf(text, "LABEL"), "LABEL;TYPE=POSTAL,HOME:Main St 1\\nTown");
    // vCard 2.1 names its types as bare parameters.
    card.Version = "2.1";
    EXPECT_EQ(LineOf(card.BuildText(true), "ADR"), "ADR;POSTAL;HOME:;;Main St\\; 1;Town;;;Land");
    card.Version.clear();

    // A LABEL goes to the address read last before it. The first one here has no address yet and
    // reaches none, the second finds the WORK address although a NOTE stands between, and the HOME
    // address comes after both and keeps an empty label.
    TvCard back;
    ASSERT_TRUE(back.Parse(Card("LABEL:before any address\r\n"
                                "ADR;WORK:;;Street 2;City;Region;12345;Country\r\n"
                                "NOTE:between\r\n"
                                "LABEL:Street 2\\nCity\r\n"
                                "ADR;TYPE=home:;;Other;;;;\r\n"),
                           false, false));
    ASSERT_EQ(back.Addresses.size(), 2u);
    EXPECT_TRUE(back.Addresses[0].Types[vcWORK]);
    EXPECT_EQ(back.Addresses[0].Street, "Street 2");
    EXPECT_EQ(back.Addresses[0].Locality, "City");
    EXPECT_EQ(back.Addresses[0].Region, "Region");
    EXPECT_EQ(back.Addresses[0].PostalCode, "12345");
    EXPECT_EQ(back.Addresses[0].Country, "Country");
    EXPECT_EQ(back.Addresses[0].Label, "Street 2\r\nCity");
    EXPECT_TRUE(back.Addresses[1].Types[vcHOME]);
    EXPECT_EQ(back.Addresses[1].Street, "Other");
    EXPECT_EQ(back.Addresses[1].Label, "");
}

TEST(VersitCard, GroupMembersAndStructuredNames) {
    TvCard group;
    // Members are read into Emails, with the mailto: prefix removed in either case and CN taken as
    // the display name. The group's own EMAIL is not among them, hence two entries from three
    // addresses.
    ASSERT_TRUE(group.Parse(Card("KIND:group\r\nFN:Team\r\n"
                                 "MEMBER;CN=Bob B:MAILTO:bob@example.org\r\n"
                                 "MEMBER:mailto:amy@example.org\r\n"
                                 "EMAIL:not-a-member@example.org\r\n",
                                 "4.0"),
                            false, false));
    EXPECT_EQ(group.Kind, vkGroup);
    ASSERT_EQ(group.Emails.size(), 2u);
    EXPECT_EQ(group.Emails[0].Address, "bob@example.org");
    EXPECT_EQ(group.Emails[0].DisplayName, "Bob B");
    EXPECT_EQ(group.Emails[1].Address, "amy@example.org");
    const std::string written = group.BuildText(true);
    EXPECT_EQ(LineOf(written, "MEMBER;"), "MEMBER;CN=Bob B:mailto:bob@example.org");
    EXPECT_EQ(LineOf(written, "MEMBER:"), "MEMBER:mailto:amy@example.org");
    // An address on a group card is no member: it comes back as it came.
    EXPECT_EQ(LineOf(written, "EMAIL"), "EMAIL:not-a-member@example.org");

    struct Case {
        const char* version;
        const char* n;
        TvCardName name;
        const char* written;
    };
    // In the 4.0 case with four components a comma in the second one parts first and middle name,
    // and the last two are prefix and suffix. With five components each has its own place and a
    // comma in the suffix stays text. The first 3.0 case keeps "John,Paul" as one first name. An
    // escaped backslash before an n is no line break, and missing trailing components are written
    // as empty ones.
    const Case cases[] = {
        {"4.0",
         "N:Doe;John,Paul,Extra;Dr;Jr",
         {"Doe", "John", "Paul", "Dr", "Jr"},
         "N:Doe;John;Paul;Dr;Jr"},
        {"4.0",
         "N:Perreault;Simon;;;ing. jr,M.Sc.",
         {"Perreault", "Simon", "", "", "ing. jr,M.Sc."},
         "N:Perreault;Simon;;;ing. jr\\,M.Sc."},
        {"3.0",
         "N:Doe;John,Paul;Middle;Dr;Jr",
         {"Doe", "John,Paul", "Middle", "Dr", "Jr"},
         "N:Doe;John\\,Paul;Middle;Dr;Jr"},
        {"3.0", "N:D\\;oe;J\\\\n", {"D;oe", "J\\n", "", "", ""}, "N:D\\;oe;J\\\\n;;;"},
        {"2.1",
         "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen;;;",
         {"M\xC3\xBCller", "J\xC3\xBCrgen", "", "", ""},
         "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen;;;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        TvCard card;
        ASSERT_TRUE(card.Parse(Card(std::string(c.n) + "\r\n", c.version), false, false));
        EXPECT_EQ(card.Name.LastName, c.name.LastName);
        EXPECT_EQ(card.Name.FirstName, c.name.FirstName);
        EXPECT_EQ(card.Name.MiddleName, c.name.MiddleName);
        EXPECT_EQ(card.Name.Prefix, c.name.Prefix);
        EXPECT_EQ(card.Name.Suffix, c.name.Suffix);
        const std::string written = card.BuildText(true);
        EXPECT_EQ(LineOf(written, "VERSION"), std::string("VERSION:") + c.version);
        // One lookup finds the line, "N:" without parameters or "N;" with them, and the other
        // gives an empty string, so the sum is the line itself.
        EXPECT_EQ(LineOf(written, "N:") + LineOf(written, "N;"), c.written);
    }
}

TEST(VersitCard, DatesAreLocalTimeAndWrittenInUTC) {
    const ScopedTZ tz("UTC-2");  // two hours east of UTC
    TvCard card;
    ASSERT_TRUE(card.Parse(Card("CREATED:20240101T120000Z\r\nLAST-MODIFIED:2024-02-03T04:05:06Z\r\n"
                                "BDAY:1980-07-15\r\nANNIVERSARY:20050601\r\n"
                                "DTSTAMP:20300101T000000Z\r\n"),
                           false, false));
    EXPECT_EQ(card.Created, At(2024, 1, 1, 14));
    // A date-time is a floating-point count of days, so a time with seconds may not come out
    // exactly; 1e-6 of a day is less than a tenth of a second.
    EXPECT_NEAR(card.LastModified, At(2024, 2, 3, 6, 5, 6), 1e-6);
    EXPECT_EQ(card.Birthday, At(1980, 7, 15));
    EXPECT_EQ(card.Anniversary, At(2005, 6, 1));
    const std::string text = card.BuildText(true);
    EXPECT_EQ(LineOf(text, "CREATED"), "CREATED:20240101T120000Z");
    // The DTSTAMP written takes the creation time, not the 2030 value of the parsed text.
    EXPECT_EQ(LineOf(text, "DTSTAMP"), "DTSTAMP:20240101T120000Z");
    EXPECT_EQ(LineOf(text, "LAST-MODIFIED"), "LAST-MODIFIED:20240203T040506Z");
    EXPECT_EQ(LineOf(text, "BDAY"), "BDAY:19800715");
    EXPECT_EQ(LineOf(text, "ANNIVERSARY"), "ANNIVERSARY:20050601");

    TvCard bad;
    // Neither value is a date; the second would be day 40 of month 13. The parse still succeeds
    // and leaves both fields at 0.
    ASSERT_TRUE(bad.Parse(Card("CREATED:yesterday\r\nBDAY:19801340\r\n"), false, false));
    EXPECT_EQ(bad.Created, 0);
    EXPECT_EQ(bad.Birthday, 0);
}

TEST(VersitCard, PicturesKeysAndClassification) {
    TvCard card;
    card.Classification = vcConfidential;
    // Three ways to bring base64: ENCODING=b, no encoding named at all, and ENCODING=BASE64. In
    // the KEY line the first colon ends the parameters, so the value is "//8=", two bytes of 0xFF.
    ASSERT_TRUE(card.Parse(Card("PHOTO;ENCODING=b:AAEC\r\n"
                                "LOGO;TYPE=PNG:AwQ=\r\n"
                                "KEY;ENCODING=BASE64://8=\r\n"),
                           false, false));
    // The length is given because the data begins with a zero byte, where a plain literal would
    // end.
    EXPECT_EQ(card.Photo.Data, std::string("\x00\x01\x02", 3));
    EXPECT_EQ(card.Photo.ImageType, "JPEG");
    EXPECT_EQ(card.Organization.Logo.Data, "\x03\x04");
    EXPECT_EQ(card.Organization.Logo.ImageType, "PNG");
    EXPECT_EQ(card.Key, "\xFF\xFF");
    // No CLASS in the text: the classification stays.
    EXPECT_EQ(card.Classification, vcConfidential);
    const std::string text = card.BuildText(true);
    EXPECT_EQ(LineOf(text, "PHOTO"), "PHOTO;TYPE=JPEG;ENCODING=B;VALUE=BINARY:AAEC");
    EXPECT_EQ(LineOf(text, "LOGO"), "LOGO;TYPE=PNG;ENCODING=B;VALUE=BINARY:AwQ=");
    EXPECT_EQ(LineOf(text, "KEY"), "KEY;ENCODING=B;VALUE=BINARY://8=");
    EXPECT_EQ(LineOf(text, "CLASS"), "CLASS:CONFIDENTIAL");
    // This text has no PHOTO, so the picture of the first parse is cleared, while a text without
    // CLASS leaves the classification alone.
    ASSERT_TRUE(card.Parse(Card("CLASS:private\r\n"), false, false));
    EXPECT_EQ(card.Classification, vcPrivate);
    EXPECT_TRUE(card.Photo.Data.empty());
    EXPECT_TRUE(card.Photo.ImageType.empty());
}

// Every field written reads back equal, in both forms.
TEST(VersitCard, EveryFieldRoundTrips) {
    // The same values pass through both forms because each escapes in its own way. Several hold
    // the characters that need it: commas, semicolons, a backslash, a line break and bytes above
    // 0x7F.
    for (TVersitFormat format : {vf8bit, vf7bit}) {
        SCOPED_TRACE(format == vf8bit ? "3.0" : "2.1");
        TvCard card;
        card.Format = format;
        card.UID = "uid-1";
        card.Classification = vcPrivate;
        card.Categories = "Work,Friends";
        card.FormattedName = "J\xC3\xBCrgen M\xC3\xBCller";
        card.Mailer = "mailer";
        card.Geo = "52.5;13.4";
        card.Note = "line one\r\nline, two; \\ three";
        card.FreeBusyURL = "http://example.org/fb";
        card.Key = std::string("\x00\x10\x80\xFF", 4);
        card.URLs = {"http://a.example", "http://b.example"};
        card.AssistantName = "Ann";
        card.ManagerName = "Max";
        card.SpouseName = "Sue";
        card.NickName = "Jue";
        card.Office = "B12";
        // No zone is set here: composing turns local time into UTC and parsing turns it back in
        // the same zone, so the two steps cancel out.
        card.Created = At(2024, 3, 1, 10);
        card.LastModified = At(2024, 3, 2, 11, 30);
        card.Name = {"M\xC3\xBCller", "J\xC3\xBCrgen", "K.", "Dr.", "Jr."};
        card.Birthday = At(1970, 1, 31);
        card.Anniversary = At(2000, 2, 29);
        card.Organization.Title = "Boss";
        card.Organization.Role = "Lead";
        card.Organization.Organization = "ACME; Inc";
        card.Organization.Unit = "Sales";
        card.Organization.SubUnit = "North";
        card.Photo = {"photo-bytes", "GIF"};
        // The checks at the end still read adr, so no second address may be added in between:
        // growing the list can move its elements and leave the reference dangling. The same goes
        // for phone below.
        TvCardAddress& adr = card.Addresses.emplace_back();
        adr.Types[vcWORK] = true;
        // The literal is split because a hex escape takes in every hex digit that follows it:
        // written in one piece, the "e" after \x9F would become part of the escape.
        adr.Street =
            "Stra\xC3\x9F"
            "e 1";
        adr.PostalCode = "10115";
        adr.Label = "Label";
        TvCardPhone& phone = card.Phones.emplace_back();
        phone.Types[vpCELL] = true;
        phone.Number = "+49 170";
        card.Emails.push_back({veX400, "x@example.org", ""});
        card.IMs.push_back({vimWORK, "xmpp:j@example.org"});
        TvAttachment& attachment = card.Attachments.emplace_back();
        attachment.Kind = vtBinary;
        attachment.Data = "data";
        attachment.FileName = "a.bin";

        TvCard back;
        ASSERT_TRUE(back.Parse(card.BuildText(true), false, false));
        EXPECT_EQ(back.UID, card.UID);
        EXPECT_EQ(back.Classification, card.Classification);
        EXPECT_EQ(back.Categories, card.Categories);
        EXPECT_EQ(back.FormattedName, card.FormattedName);
        EXPECT_EQ(back.Mailer, card.Mailer);
        EXPECT_EQ(back.Note, card.Note);
        EXPECT_EQ(back.FreeBusyURL, card.FreeBusyURL);
        EXPECT_EQ(back.Key, card.Key);
        EXPECT_EQ(back.URLs, card.URLs);
        // The five values differ, so one comparison of the joined text catches a field that is
        // missing or swapped.
        EXPECT_EQ(
            back.AssistantName + back.ManagerName + back.SpouseName + back.NickName + back.Office,
            "AnnMaxSueJueB12");
        EXPECT_EQ(back.Created, card.Created);
        EXPECT_EQ(back.LastModified, card.LastModified);
        EXPECT_EQ(back.Name.LastName, card.Name.LastName);
        EXPECT_EQ(back.Name.FirstName, card.Name.FirstName);
        EXPECT_EQ(back.Name.MiddleName, card.Name.MiddleName);
        EXPECT_EQ(back.Name.Suffix, card.Name.Suffix);
        EXPECT_EQ(back.Birthday, card.Birthday);
        EXPECT_EQ(back.Anniversary, card.Anniversary);
        EXPECT_EQ(back.Organization.Title, "Boss");
        EXPECT_EQ(back.Organization.Role, "Lead");
        EXPECT_EQ(back.Organization.Organization, "ACME; Inc");
        EXPECT_EQ(back.Organization.Unit, "Sales");
        EXPECT_EQ(back.Organization.SubUnit, "North");
        EXPECT_EQ(back.Photo.Data, "photo-bytes");
        EXPECT_EQ(back.Photo.ImageType, "GIF");
        ASSERT_EQ(back.Addresses.size(), 1u);
        EXPECT_EQ(back.Addresses[0].Types, adr.Types);
        EXPECT_EQ(back.Addresses[0].Street, adr.Street);
        EXPECT_EQ(back.Addresses[0].PostalCode, adr.PostalCode);
        EXPECT_EQ(back.Addresses[0].Label, "Label");
        ASSERT_EQ(back.Phones.size(), 1u);
        EXPECT_EQ(back.Phones[0].Types, phone.Types);
        EXPECT_EQ(back.Phones[0].Number, phone.Number);
        ASSERT_EQ(back.Emails.size(), 1u);
        EXPECT_EQ(back.Emails[0].Kind, veX400);
        EXPECT_EQ(back.Emails[0].Address, "x@example.org");
        ASSERT_EQ(back.IMs.size(), 1u);
        EXPECT_EQ(back.IMs[0].Kind, vimWORK);
        EXPECT_EQ(back.IMs[0].Address, "xmpp:j@example.org");
        ASSERT_EQ(back.Attachments.size(), 1u);
        EXPECT_EQ(back.Attachments[0].Kind, vtBinary);
        EXPECT_EQ(back.Attachments[0].Data, "data");
        EXPECT_EQ(back.Attachments[0].FileName, "a.bin");
    }
}

TEST(VersitNote, ComposesInOrderAndReadsBack) {
    const ScopedTZ tz("UTC");
    TvNote note;
    note.Summary = "Shopping";
    note.Description = "desc";
    note.Body = "milk\r\neggs, bread";
    // Composing trims each category and drops the blank one between the commas, so the text and
    // the note read back have "home,errands".
    note.Categories = " home, ,errands ";
    note.UID = "n-1";
    note.Classification = vcPrivate;
    note.Created = At(2024, 5, 1, 8, 30);
    note.LastModified = At(2024, 5, 2, 9);
    // A note does not write its URL, and reading one leaves the field as it was, which the value
    // "kept" shows below.
    note.URL = "http://not.written";
    const std::string expected =
        "BEGIN:VNOTE\r\nVERSION:1.1\r\nSUMMARY:Shopping\r\nDESCRIPTION:desc\r\n"
        "BODY:milk\\neggs\\, bread\r\nCATEGORIES:home,errands\r\nUID:n-1\r\nCLASS:PRIVATE\r\n"
        "CREATED:20240501T083000Z\r\nDTSTAMP:20240501T083000Z\r\n"
        "LAST-MODIFIED:20240502T090000Z\r\nEND:VNOTE\r\n";
    EXPECT_EQ(note.BuildText(true), expected);

    TvNote back;
    back.URL = "kept";
    ASSERT_TRUE(back.Parse(expected, false, false));
    EXPECT_EQ(back.Summary, note.Summary);
    EXPECT_EQ(back.Description, note.Description);
    EXPECT_EQ(back.Body, note.Body);
    EXPECT_EQ(back.Categories, "home,errands");
    EXPECT_EQ(back.UID, note.UID);
    EXPECT_EQ(back.Classification, vcPrivate);
    EXPECT_EQ(back.Created, note.Created);
    EXPECT_EQ(back.LastModified, note.LastModified);
    EXPECT_EQ(back.URL, "kept");
    EXPECT_EQ(back.Format, vf8bit);

    // VERSION:1.0 selects the 7-bit form where 1.1 selects the 8-bit one, so the letter set below
    // is written quoted-printable. A CLASS word outside the table reads as public.
    TvNote old;
    ASSERT_TRUE(old.Parse("BEGIN:VNOTE\r\nVERSION:1.0\r\nBODY:x\r\nCLASS:unknown\r\nEND:VNOTE\r\n",
                          false, false));
    EXPECT_EQ(old.Format, vf7bit);
    EXPECT_EQ(old.Classification, vcPublic);
    old.Body = "\xC3\xA4";
    EXPECT_EQ(LineOf(old.BuildText(true), "BODY"),
              "BODY;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C3=A4");
    EXPECT_EQ(LineOf(old.BuildText(true), "VERSION"), "VERSION:1.0");

    TvNote none;
    none.Summary = "stays?";
    // A text without a BEGIN line makes Parse return false, yet its properties are read and
    // replace the summary. An empty text fails as well and still resets the field, so a caller
    // that wants to keep its note on failure must parse into another one.
    EXPECT_FALSE(none.Parse("SUMMARY:no begin line\r\n", false, false));
    EXPECT_EQ(none.Summary, "no begin line");
    EXPECT_FALSE(none.Parse("", false, false));
    EXPECT_EQ(none.Summary, "");
}

TEST(VersitCard, PropertiesTheCardDoesNotModelComeBackAsTheyCame) {
    const char jpegBytes[] =
        "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x02\x00\x00\x01\x00\x01\x00\x00"
        "\xFF\xDB\x00\x43\x00\x08\x06\x06\x07\x06\x05\x08\x07\x07\x07\x09\x09"
        "\x08\x0A\x0C\x14\x0D\x0C\x0B\x0B\x0C\x19\x12\x13\x0F\x14\x1D\x1A\x1F";
    // sizeof counts the closing zero of the literal, hence the 1 taken off. The picture has zero
    // bytes inside, at the first of which a length found by strlen would end.
    const std::string jpeg(jpegBytes, sizeof jpegBytes - 1);
    const std::string text = Card(
        "FN:Jane Doe\r\n"
        "item1.EMAIL;type=INTERNET:jane@example.org\r\n"
        "item1.X-ABLabel:_$!<Work>!$_\r\n"
        "item2.URL:https://example.org/\r\n"
        "item2.X-ABLABEL:blog\r\n"
        "REV:2024-01-02T03:04:05Z\r\n"
        "CLIENTPIDMAP:1;urn:uuid:53e374d9-337e-4727-8803-a1e9c14e0556\r\n"
        "X-SOCIALPROFILE;TYPE=twitter;X-USER=jd:https://twitter.com/jd\r\n"
        "X-MS-CARDPICTURE;TYPE=JPEG;ENCODING=BASE64:" +
        Base64Encode(jpeg) +
        "\r\n"
        "KEY;VALUE=URI:https://keys.example.org/jane.asc\r\n"
        "TITLE:Engineer\r\n"
        "TITLE:Second title\r\n");
    TvCard card;
    ASSERT_TRUE(card.Parse(text, false, false));
    // This KEY holds the address of a key and not its bytes, so the field stays empty and the
    // property is written back with its VALUE=URI parameter.
    EXPECT_TRUE(card.Key.empty());
    const std::string out = card.BuildText(true);
    SCOPED_TRACE(out);
    const std::vector<std::string> lines = Lines(out);
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Groups stay with their properties, modeled or not.
    EXPECT_TRUE(has("ITEM1.EMAIL;TYPE=INTERNET:jane@example.org"));
    EXPECT_TRUE(has("ITEM1.X-ABLABEL:_$!<Work>!$_"));
    EXPECT_TRUE(has("ITEM2.URL:https://example.org/"));
    EXPECT_TRUE(has("ITEM2.X-ABLABEL:blog"));
    // Properties the card has no field for keep their value text and
    // parameters; a second TITLE is kept beside the first.
    EXPECT_TRUE(has("REV:2024-01-02T03:04:05Z"));
    EXPECT_TRUE(has("CLIENTPIDMAP:1;urn:uuid:53e374d9-337e-4727-8803-a1e9c14e0556"));
    EXPECT_TRUE(has("X-SOCIALPROFILE;TYPE=twitter;X-USER=jd:https://twitter.com/jd"));
    EXPECT_TRUE(has("KEY;VALUE=URI:https://keys.example.org/jane.asc"));
    EXPECT_TRUE(has("TITLE:Engineer"));
    EXPECT_TRUE(has("TITLE:Second title"));
    // A binary X- property is written encoded, in short lines.
    const std::string picture = LineOf(out, "X-MS-CARDPICTURE");
    EXPECT_NE(picture.find("ENCODING=B"), std::string::npos);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 160u);
    TvCard back;
    ASSERT_TRUE(back.Parse(out, false, false));
    bool found = false;
    // The card has no field for this property, so it is looked up in Items. Value holds the
    // decoded bytes, and Encoding still tells that they came as base64.
    for (const TVersitItem& item : back.Items)
        if (item.Name == "X-MS-CARDPICTURE") {
            found = true;
            EXPECT_EQ(item.Value, jpeg);
            EXPECT_EQ(item.Encoding, veBase64);
        }
    EXPECT_TRUE(found);
    // Written again, the text stays the same.
    EXPECT_EQ(back.BuildText(true), out);
}

TEST(VersitCard, TheVersionWrittenDecidesTheForm) {
    // Version and format contradict each other here, and the version wins: the note is raw UTF-8
    // without CHARSET or encoding parameter. Setting the version to 2.1 is enough to bring
    // quoted-printable back.
    TvCard card;
    card.Version = "4.0";
    card.Format = vf7bit;
    card.Note = "caf\xC3\xA9\r\nline";
    const std::string out = card.BuildText(true);
    EXPECT_EQ(out.find("QUOTED-PRINTABLE"), std::string::npos) << out;
    EXPECT_EQ(out.find("CHARSET"), std::string::npos) << out;
    EXPECT_NE(out.find("NOTE:caf\xC3\xA9\\nline"), std::string::npos) << out;
    card.Version = "2.1";
    EXPECT_NE(card.BuildText(true).find("ENCODING=QUOTED-PRINTABLE"), std::string::npos);

    TvNote note;
    // Of the two VERSION lines the second, 1.1, is written back, and with it the 8-bit form: the
    // break in BODY goes out as a backslash and an n, not as =0D=0A.
    ASSERT_TRUE(
        note.Parse("BEGIN:VNOTE\r\nVERSION:1.x\r\nVERSION:1.1\r\nBODY:line1\\nline2\r\n"
                   "END:VNOTE\r\n",
                   false, false));
    const std::string noteText = note.BuildText(true);
    EXPECT_NE(noteText.find("VERSION:1.1\r\n"), std::string::npos) << noteText;
    EXPECT_NE(noteText.find("BODY:line1\\nline2\r\n"), std::string::npos) << noteText;
}

}  // namespace
}  // namespace corvane
