/*
 * Checks the XML forms of contacts, notes and generic versit text by writing value objects out,
 * comparing the documents and reading them back. Most tests start from a card or note built in
 * memory. Whole documents are compared either literally or through Elements, which has an outside
 * parser list them, so the writer is not judged by the project's own reader. The round trips go
 * through the versit text as well and therefore also rest on its parser and builder. Tests that
 * depend on dates set the time zone for their own scope.
 */
#include "groupware/convert/VersitXML.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "groupware/versit/VersitCalendar.h"
#include "groupware/versit/VersitTestZone.h"
#include "platform/codec/Base64.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

using testing::At;
using testing::ScopedTZ;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The element lines of a document as "name=text", by an independent
// parser (expat through python3 xml.sax, without namespace processing: the
// prefixes carry no declaration); xmllint must find the document
// well-formed too.
const char kElementsScript[] = R"PY(
import sys, subprocess, xml.sax
path = sys.argv[1]
rc = subprocess.run(['xmllint', '--noout', path], stderr=subprocess.PIPE).returncode
class H(xml.sax.ContentHandler):
    def __init__(self): self.stack = []; self.out = []
    def startElement(self, name, attrs):
        self.stack.append([name, ''])
    def characters(self, c): self.stack[-1][1] += c
    def endElement(self, name):
        n, t = self.stack.pop()
        self.out.append('%s=%s' % (n, t.strip() if len(t.strip()) == 0 else t.encode('unicode_escape').decode()))
h = H()
xml.sax.parse(path, h)
print('xmllint', rc)
print('\n'.join(h.out))
)PY";

// A line is printed when an element ends, so children come before their parent and the root is
// last. Text of blanks alone, such as the indentation inside a parent, is reduced to nothing;
// other text has its control characters escaped, so a CR LF shows up as \r\n in the expected
// strings. The temporary directory has to stay in scope until the script has run.
std::string Elements(const std::string& xml) {
    const testing::TempDir dir;
    return testing::RunPython(dir, kElementsScript, {testing::WriteTestFile(dir, "doc.xml", xml)});
}

// A contact that reaches the special cases of the writer: repeated entries, more entries than
// elements, characters that need escaping and phones with overlapping flags. Dates are left at 0,
// and some fields are unset, to show how blanks are written.
TvCard SampleCard() {
    TvCard card;
    card.Classification = vcPrivate;
    card.Organization.Role = "Role";
    // The apostrophe and the line break are what the two forms treat differently: entities in one,
    // literal characters in the other.
    card.Note = "It's\r\nnew";
    card.Categories = "A, B";
    // In order: last name, first name, middle name, prefix, suffix. The expected elements
    // LastName=Doe, Title=Dr and Suffix=Jr depend on it.
    card.Name = {"Doe", "Jane", "Q", "Dr", "Jr"};
    card.FormattedName = "Doe, Jane";
    card.NickName = "JD";
    card.Organization.Organization = "ACME & Co";
    TvCardAddress& work = card.Addresses.emplace_back();
    work.Types[vcWORK] = true;
    work.Street = "Main St";
    auto phone = [&card](const char* number, std::initializer_list<TVersitPhone> flags) {
        TvCardPhone& p = card.Phones.emplace_back();
        p.Number = number;
        for (TVersitPhone f : flags) p.Types[f] = true;
    };
    phone("1", {vpVOICE, vpWORK});
    // The same two flags as the first phone, so it becomes the second business number, and vpPREF
    // besides, which makes it the primary number in SIF.
    phone("2", {vpWORK, vpVOICE, vpPREF});
    phone("3", {vpCAR, vpVOICE});
    card.Emails.push_back({veINTERNET, "a@example.org", ""});
    card.Emails.push_back({veINTERNET, "a@example.org", ""});
    // The quotes are part of this address, and its comma makes the ActiveSync writer add an outer
    // pair.
    card.Emails.push_back({veINTERNET, "\"x, y\"@example.org", ""});
    card.Emails.push_back({veINTERNET, "c@example.org", ""});
    card.Emails.push_back({veINTERNET, "d@example.org", ""});
    card.IMs.push_back({vimWORK, "im1"});
    card.IMs.push_back({vimWORK, "im1"});
    card.IMs.push_back({vimWORK, "im2"});
    // The two bytes 01 02 encode to "AQI=", which both forms must show.
    card.Photo = {"\x01\x02", "PNG"};
    return card;
}

TEST(VersitXML, ContactElementsInOrderInBothForms) {
    const ScopedTZ tz("UTC");
    const std::string eas = VCardToXML(SampleCard(), true, 0);
    EXPECT_TRUE(Contains(eas, "It&apos;s&#13;&#10;new")) << eas;
    // The whole list is compared, so order, prefixes and blank elements all count. There are no
    // home or other address elements, as the card has just a work address, and no OtherFaxNumber
    // or PrimaryTelephoneNumber, which belong to SIF. Both Category lines precede
    // Contacts:Categories because a parent is listed when it ends.
    EXPECT_EQ(Elements(eas),
              "xmllint 0\n"
              "Contacts:Anniversary=\nContacts:Birthday=\nContacts:Body=It's\\r\\nnew\n"
              "Category=A\nCategory=B\nContacts:Categories=\nContacts:AssistantName=\n"
              "Contacts:FirstName=Jane\nContacts:LastName=Doe\nContacts:MiddleName=Q\n"
              "Contacts:Suffix=Jr\nContacts:Title=Dr\nContacts:FileAs=Doe, Jane\n"
              "Contacts:Spouse=\nContacts2:NickName=JD\nContacts:CompanyName=ACME & Co\n"
              "Contacts:Department=\nContacts:JobTitle=\nContacts:OfficeLocation=\n"
              "Contacts:WebPage=\nContacts:BusinessAddressCity=\n"
              "Contacts:BusinessAddressCountry=\nContacts:BusinessAddressPostalCode=\n"
              "Contacts:BusinessAddressState=\nContacts:BusinessAddressStreet=Main St\n"
              "Contacts:Email1Address=a@example.org\n"
              "Contacts:Email2Address=\"\"x, y\"@example.org\"\n"
              "Contacts:Email3Address=c@example.org\nContacts2:IMAddress=im1\n"
              "Contacts2:IM2Address=im2\nContacts:BusinessFaxNumber=\nContacts:HomeFaxNumber=\n"
              "Contacts:PagerNumber=\nContacts:HomeTelephoneNumber=\n"
              "Contacts:Home2TelephoneNumber=\nContacts:BusinessTelephoneNumber=1\n"
              "Contacts:Business2TelephoneNumber=2\nContacts:CarTelephoneNumber=3\n"
              "Contacts:MobileTelephoneNumber=\nContacts2:CompanyMainTelephoneNumber=\n"
              "Contacts:Picture=AQI=\nApplicationData=\n");

    const std::string sif = VCardToXML(SampleCard(), false, 0);
    EXPECT_TRUE(Contains(sif, "<Body>It's\r\nnew</Body>")) << sif;
    EXPECT_TRUE(Contains(sif, "<Photo TYPE=\"PNG\">AQI=</Photo>")) << sif;
    const std::string elements = Elements(sif);
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this part.
    EXPECT_EQ(elements.rfind("xmllint 0\nSensitivity=2\nProfession=Role\nAnniversary=\n", 0), 0u)
        << elements;
    // SIF keeps the category text whole, including the blank after the comma.
    EXPECT_TRUE(Contains(elements, "Categories=A, B\n"));
    EXPECT_TRUE(
        Contains(elements, "BusinessAddressStreet=Main St\nBusinessAddressPostOfficeBox=\n"));
    // No outer quotes here, unlike Email2Address in the ActiveSync form.
    EXPECT_TRUE(Contains(elements, "Email2Address=\"x, y\"@example.org\n"));
    // Number 2 is the only phone with vpPREF. It appears here in addition to its place as
    // Business2TelephoneNumber.
    EXPECT_TRUE(Contains(elements, "OtherFaxNumber=\nPrimaryTelephoneNumber=2\nPhoto=AQI=\n"));
    EXPECT_FALSE(Contains(elements, "HomeAddress"));

    // A third voice and work phone is the company's main number.
    TvCard three = SampleCard();
    TvCardPhone& main = three.Phones.emplace_back();
    // Phones 1, 2 and 4 now have both flags, so 4 is the match with index 2. The car phone 3 lies
    // between them in the list but lacks vpWORK and is not counted.
    main.Types[vpVOICE] = main.Types[vpWORK] = true;
    main.Number = "4";
    EXPECT_TRUE(Contains(VCardToXML(three, true, 0),
                         "<Contacts2:CompanyMainTelephoneNumber>4</"
                         "Contacts2:CompanyMainTelephoneNumber>"));

    // The global address list form.
    const std::string gal = VCardToXML(SampleCard(), true, kConvertGAL);
    // The address entry takes the first of each: phone 1, not 2, and one e-mail address. Missing
    // phones are still written as blank elements.
    EXPECT_EQ(Elements(gal),
              "xmllint 0\nGal:FirstName=Jane\nGal:LastName=Doe\nGal:FileAs=Doe, Jane\n"
              "Gal:NickName=JD\nGal:Title=Dr\nGal:CompanyName=ACME & Co\nGal:OfficeLocation=\n"
              "Gal:BusinessTelephoneNumber=1\nGal:HomeTelephoneNumber=\n"
              "Gal:MobileTelephoneNumber=\nGal:Email1Address=a@example.org\nProperties=\n");
}

TEST(VersitXML, ContactsReadBack) {
    for (bool eas : {true, false}) {
        SCOPED_TRACE(eas ? "eas" : "sif");
        TvCard card;
        // One line covers four steps: the card to XML, the XML to vCard text, and that text parsed
        // into a new card. The fields are then compared on the new card.
        ASSERT_TRUE(card.Parse(XMLToVCard(VCardToXML(SampleCard(), eas, 0), eas), false, false));
        // The ActiveSync contact carries no sensitivity, so vcPrivate is lost there and reads as
        // public.
        EXPECT_EQ(card.Classification, eas ? vcPublic : vcPrivate);
        EXPECT_EQ(card.Note, "It's\r\nnew");
        // The blank of "A, B" is gone in both forms. ActiveSync loses it when the Category
        // children are joined; SIF still has it in the XML, so there it goes on the way through
        // the vCard text.
        EXPECT_EQ(card.Categories, "A,B");
        EXPECT_EQ(card.Name.FirstName, "Jane");
        EXPECT_EQ(card.Name.MiddleName, "Q");
        EXPECT_EQ(card.FormattedName, "Doe, Jane");
        EXPECT_EQ(card.Organization.Organization, "ACME & Co");
        ASSERT_EQ(card.Addresses.size(), 1u);
        EXPECT_TRUE(card.Addresses[0].Types[vcWORK]);
        EXPECT_EQ(card.Addresses[0].Street, "Main St");
        ASSERT_EQ(card.Emails.size(), 3u);
        // The outer quotes added for ActiveSync must be off again, while the pair that belongs to
        // the address stays.
        EXPECT_EQ(card.Emails[1].Address, "\"x, y\"@example.org");
        ASSERT_EQ(card.IMs.size(), 2u);
        EXPECT_EQ(card.Photo.Data, "\x01\x02");
        // The car phone comes back with the voice flag it is read with.
        std::vector<std::string> numbers;
        for (const TvCardPhone& phone : card.Phones) numbers.push_back(phone.Number);
        // SIF also carries the first preferred voice number on its own.
        const std::vector<std::string> expected =
            eas ? std::vector<std::string>{"2", "1", "3"}
                : std::vector<std::string>{"2", "1", "3", "2"};
        // The order follows the reader's table, not the sample card: Business2TelephoneNumber (2),
        // BusinessTelephoneNumber (1), CarTelephoneNumber (3) and, for SIF, PrimaryTelephoneNumber
        // (2 again).
        EXPECT_EQ(numbers, expected);
        EXPECT_TRUE(card.Phones[2].Types[vpCAR] && card.Phones[2].Types[vpVOICE]);
    }
    // Text that does not parse and empty text both give '', rather than an empty card.
    EXPECT_EQ(XMLToVCard("not xml", true), "");
    EXPECT_EQ(XMLToVCard("", false), "");
}

TEST(VersitXML, DatesOfContacts) {
    const ScopedTZ tz("UTC-2");  // two hours east of UTC
    TvCard card;
    card.Birthday = At(1980, 7, 15);
    const std::string eas = VCardToXML(card, true, 0);
    // The unset anniversary is 0 and is written as an empty element.
    EXPECT_TRUE(Contains(eas, "<Contacts:Anniversary/>")) << eas;
    // Midnight on 15 July, two hours east of UTC, is 22:00 on 14 July in UTC, so the written date
    // is a day earlier.
    EXPECT_TRUE(Contains(eas, "<Contacts:Birthday>1980-07-14T22:00:00.000Z</Contacts:Birthday>"))
        << eas;
    // SIF writes the local day itself, with no shift.
    EXPECT_TRUE(Contains(VCardToXML(card, false, 0), "<Birthday>19800715</Birthday>"));
    for (bool form : {true, false}) {
        TvCard back;
        ASSERT_TRUE(back.Parse(XMLToVCard(VCardToXML(card, form, 0), form), false, false));
        // Despite the different texts both forms must lead back to the same local midnight; this
        // would fail by hours or a day if writer and reader disagreed about the zone.
        EXPECT_EQ(back.Birthday, At(1980, 7, 15)) << form;
    }
    EXPECT_EQ(FormatEASDate(true, 0), "");
    EXPECT_EQ(ParseContactDate("garbage", true), 0);
    // The bare-date reading accepts the form with separators as well as yyyymmdd.
    EXPECT_EQ(ParseContactDate("2009-05-01", false), At(2009, 5, 1));
}

TEST(VersitXML, NotesInBothForms) {
    TvNote note;
    note.Classification = vcConfidential;
    note.Body = "a <b> & \"c\"";
    note.Summary = "Sum";
    // The trailing comma makes an empty last item, which must not turn into an empty Category
    // element.
    note.Categories = "x, y,";
    // Compared byte by byte, so this also fixes the indentation of three blanks, the CR LF line
    // ends and the absence of a declaration.
    EXPECT_EQ(VNoteToXML(note, true),
              "<ApplicationData>\r\n   <Sensitivity>3</Sensitivity>\r\n"
              "   <Body>a &lt;b&gt; &amp; &quot;c&quot;</Body>\r\n   <Subject>Sum</Subject>\r\n"
              "   <Categories>\r\n      <Category>x</Category>\r\n"
              "      <Category>y</Category>\r\n   </Categories>\r\n</ApplicationData>\r\n");
    // The double quotes are literal here, but '<', '>' and '&' stay escaped. The categories keep
    // even their trailing comma.
    EXPECT_EQ(VNoteToXML(note, false),
              "<note>\r\n   <Sensitivity>3</Sensitivity>\r\n"
              "   <Body>a &lt;b&gt; &amp; \"c\"</Body>\r\n   <Subject>Sum</Subject>\r\n"
              "   <Categories>x, y,</Categories>\r\n</note>\r\n");
    for (bool eas : {true, false}) {
        TvNote back;
        ASSERT_TRUE(back.Parse(XMLToVNote(VNoteToXML(note, eas), eas), false, false));
        EXPECT_EQ(back.Classification, vcConfidential);
        EXPECT_EQ(back.Body, note.Body);
        EXPECT_EQ(back.Summary, "Sum");
        // The SIF document still held "x, y,"; after the vNote text both forms agree on the tidied
        // list.
        EXPECT_EQ(back.Categories, "x,y");
    }
    // A body given as compressed RTF only.
    std::string stream;
    const std::string rtf = "{\\rtf1\\ansi\\pard from rtf\\par}";
    // Builds the 16 bytes in front of the RTF: four 32-bit numbers, each written with its low byte
    // first. The first equals the number of bytes that follow it, 12 for the other three numbers
    // plus the length of the RTF.
    for (uint32_t v : {static_cast<uint32_t>(rtf.size() + 12), static_cast<uint32_t>(rtf.size()),
                       0x414C454Du, 0u})
        for (int i = 0; i < 4; ++i) stream += static_cast<char>(v >> (8 * i) & 0xFF);
    stream += rtf;
    TvNote fromRTF;
    // Body is present but empty, which must send the reader on to CompressedRTF just as a missing
    // Body would.
    ASSERT_TRUE(fromRTF.Parse(XMLToVNote("<note><Body/><CompressedRTF>" + Base64Encode(stream) +
                                             "</CompressedRTF></note>",
                                         false),
                              false, false));
    EXPECT_TRUE(Contains(fromRTF.Body, "from rtf")) << fromRTF.Body;
    TvNote plain;
    ASSERT_TRUE(plain.Parse(TextToVNote("just text"), false, false));
    EXPECT_EQ(plain.Body, "just text");
    // Well-formed or not, a declaration without an element holds no note.
    EXPECT_EQ(XMLToVNote("<?xml version='1.0'?>", false), "");
}

TEST(VersitXML, ValueRules) {
    struct Sensitivity {
        int32_t number;
        TVersitClass read;
    };
    // 1, 4 and -1 have no class of their own and must fall back to public.
    const Sensitivity sensitivities[] = {{0, vcPublic},       {1, vcPublic}, {2, vcPrivate},
                                         {3, vcConfidential}, {4, vcPublic}, {-1, vcPublic}};
    for (const Sensitivity& s : sensitivities) EXPECT_EQ(SensitivityToClass(s.number), s.read);
    EXPECT_EQ(ClassToSensitivity(vcPublic), 0);
    EXPECT_EQ(ClassToSensitivity(vcPrivate), 2);
    EXPECT_EQ(ClassToSensitivity(vcConfidential), 3);

    struct Relax {
        const char* in;
        const char* out;
    };
    // The second row is the telling one: text in which the user wrote "&apos;" literally is
    // escaped as "&amp;apos;" and must not be turned into an apostrophe.
    const Relax relaxed[] = {
        {"&apos;&quot;", "'\""},
        {"&amp;apos;", "&amp;apos;"},
        {"&lt;", "&lt;"},
        {"a&#13;&#10;b", "a\r\nb"},
    };
    for (const Relax& r : relaxed) EXPECT_EQ(RelaxXMLEntities(r.in), r.out) << r.in;

    std::string wrapped = "<![CDATA[<note><Body>x</Body></note>]]>";
    std::string root;
    GetXMLRootName(wrapped, root);
    EXPECT_EQ(root, "note");
    // The wrapping is taken off whole, so that the document reads as XML.
    EXPECT_EQ(wrapped, "<note><Body>x</Body></note>");
    std::string inner = "<note><Body><![CDATA[<b>bold</b> & co]]></Body></note>";
    // Here the CDATA section belongs to the body, and the text does not begin with it, so the
    // document must come back unchanged.
    GetXMLRootName(inner, root);
    EXPECT_EQ(root, "note");
    EXPECT_EQ(inner, "<note><Body><![CDATA[<b>bold</b> & co]]></Body></note>");
    std::string prefixed = "<Contacts:Thing/>";
    GetXMLRootName(prefixed, root);
    // The prefix is part of the name returned.
    EXPECT_EQ(root, "Contacts:Thing");
    std::string notXML = "BEGIN:VCARD";
    // Root still holds the name from the call before; '' shows that it is cleared for text that is
    // not XML.
    GetXMLRootName(notXML, root);
    EXPECT_EQ(root, "");
}

TEST(VersitXML, ConvertByFormatWord) {
    TvCard card;
    card.FormattedName = "Jane";
    const std::string vcard = card.BuildText(true);
    struct Case {
        const char* format;
        const char* start;  // '' for an empty result
    };
    // Covers the reading of the word: upper case, a part after ';', flags after '='. "sif=2" sets
    // kConvertGAL and so changes the root to Properties. The 4 in "EAS=4" has no effect on a card,
    // and the "x" of "eas=x" counts as 0. Unknown words give ''.
    const Case cases[] = {
        {"eas", "<ApplicationData>"},
        {"EAS=4;charset=utf-8", "<ApplicationData>"},
        {"Sif", "<contact>"},
        {"sif=2", "<Properties>"},
        {"xml", "<VCARD>"},
        {"vcard", ""},
        {"ldif", ""},
        {"eas=x", "<ApplicationData>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string out = ConvertVersitText(vcard, c.format);
        if (*c.start == 0)
            EXPECT_EQ(out, "");
        else
            EXPECT_EQ(out.rfind(c.start, 0), 0u) << out;
    }

    // The generic form: a calendar with a nested alarm there and back.
    const ScopedTZ tz("UTC");
    TvCalendar calendar;
    TvCalendarObject& event = calendar.AddObject(vctEvent);
    event.Summary = "Meet <now> & \"then\"";
    event.DTStart = At(2024, 1, 1, 10);
    // The alarm is written as a block inside the event, which exercises the recursion in both
    // directions.
    event.Alarms.push_back({aaDisplay, 0.01, 0, "d", ""});
    TvAttachment& attachment = event.Attachments.emplace_back();
    // Binary data takes the base64 path of VersitToXMLNode.
    attachment.Kind = vtBinary;
    attachment.Data = "bin";
    const std::string ics = calendar.BuildText(true);
    const std::string xml = ConvertVersitText(ics, "xml");
    EXPECT_EQ(Elements(xml).rfind("xmllint 0\nVERSION=2.0\nSUMMARY=Meet <now> & \"then\"\n", 0), 0u)
        << xml;
    EXPECT_TRUE(Contains(xml, "<VALARM>")) << xml;
    // "eas" and "sif" give the calendar item's own document.
    EXPECT_TRUE(Contains(ConvertVersitText(ics, "eas"), "<Cal:Subject>")) << ics;
    TvCalendar back;
    // The empty format word selects the way back from generic XML to versit text.
    ASSERT_TRUE(back.Parse(ConvertVersitText(xml, ""), false, false));
    ASSERT_EQ(back.Objects.size(), 1u);
    EXPECT_EQ(back.Objects[0]->Summary, event.Summary);
    EXPECT_EQ(back.Objects[0]->DTStart, event.DTStart);
    ASSERT_EQ(back.Objects[0]->Alarms.size(), 1u);
    EXPECT_EQ(back.Objects[0]->Alarms[0].Action, aaDisplay);

    // Hostile names cannot break the document.
    const std::string hostile =
        ConvertVersitText("BEGIN:VCARD\r\nX-A<b>;P\"=1;<Q=\"2\":v\r\nEND:VCARD\r\n", "xml");
    // The property and parameter names hold '<', '>' and quotes, which XMLName replaces by '_'.
    // The test asks just that xmllint accepts the result, not for particular names.
    EXPECT_EQ(Elements(hostile).rfind("xmllint 0\n", 0), 0u) << hostile;
}

TEST(VersitXML, TheOtherAddressComesBackAsItWentIn) {
    for (bool eas : {true, false}) {
        SCOPED_TRACE(eas ? "eas" : "sif");
        const std::string p = eas ? "Contacts:" : "";
        const std::string xml =
            std::string(eas ? "<ApplicationData xmlns=\"Contacts:\">" : "<contact>") + "<" + p +
            "FileAs>Doe</" + p + "FileAs><" + p + "OtherAddressCountry>DE</" + p +
            "OtherAddressCountry><" + p + "OtherAddressCity>Bonn</" + p + "OtherAddressCity><" + p +
            "HomeAddressCity>Köln</" + p + "HomeAddressCity>" +
            (eas ? "</ApplicationData>" : "</contact>");
        // The first reading: of the two addresses in the document, the one from the Other elements
        // gets neither the home nor the work flag.
        std::string text = XMLToVCard(xml, eas);
        // Written and read twice, the other address stays the other one.
        for (int round = 0; round < 2; ++round) {
            TvCard card;
            ASSERT_TRUE(card.Parse(text, false, false)) << text;
            // Each round parses the vCard text, writes the card as XML and reads that again. If
            // the other address picked up a home or work flag on the way, it would move to other
            // elements or be lost behind the real home address.
            text = XMLToVCard(VCardToXML(card, eas, 0), eas);
        }
        TXMLObject doc;
        TvCard card;
        ASSERT_TRUE(card.Parse(text, false, false));
        ASSERT_TRUE(ParseItemXML(VCardToXML(card, eas, 0), doc));
        // Points into doc, which therefore has to stay alive through the checks below.
        const TXMLObject& item = *FirstXMLElement(doc);
        EXPECT_EQ(item.GetChildValue("OtherAddressCountry"), "DE") << text;
        EXPECT_EQ(item.GetChildValue("OtherAddressCity"), "Bonn") << text;
        // The home address must not have been mixed up with the other one, and its non-ASCII
        // letter must come through the rounds unchanged.
        EXPECT_EQ(item.GetChildValue("HomeAddressCity", xetXML), "Köln") << text;
    }
}

}  // namespace
}  // namespace corvane
