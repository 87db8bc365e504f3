/*
 * Tests LDIF contacts in both directions: exact text for a sample card, base64 for values that
 * need it, and a mixed set of lines read into a card. The same sample card then goes through a
 * round trip, through Python's ldif module and through a slapd server, so the output is also
 * judged by readers that share no code with ours. The slapd test skips itself when the server is
 * missing.
 */
#include "groupware/convert/LDIFContacts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/codec/Base64.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/SlapdInstance.h"

namespace corvane {
namespace {

// Holds cases that do not survive writing next to those that do: a prefix, an address without a
// street, a number and a mail address given twice. Changing a value here changes what several
// tests expect.
TvCard SampleCard() {
    TvCard card;
    card.Note = "two\r\nlines";
    card.FormattedName = "Jane Doe";
    card.Name.FirstName = "Jane";
    card.Name.LastName = "Doe";
    card.Name.Prefix = "Dr.";  // never written
    card.Organization.Organization = "ACME";
    card.Organization.Unit = "Sales";
    card.Organization.Title = "Boss";
    card.URLs = {"http://a.example", "http://b.example"};
    TvCardAddress& home = card.Addresses.emplace_back();
    home.Types[vcHOME] = true;
    home.Street = "Main St 1";
    home.Locality = "Town";
    home.Region = "Region";
    home.PostalCode = "12345";
    home.Country = "DE";
    TvCardAddress& noStreet = card.Addresses.emplace_back();
    noStreet.Locality = "Nowhere";
    TvCardAddress& work = card.Addresses.emplace_back();
    work.Types[vcWORK] = true;
    work.Street = "Office Rd";
    auto phone = [&card](const char* number, std::initializer_list<TVersitPhone> flags) {
        TvCardPhone& p = card.Phones.emplace_back();
        p.Number = number;
        for (TVersitPhone f : flags) p.Types[f] = true;
    };
    phone("1", {vpHOME, vpVOICE});
    // Home without voice is written as telephoneNumber, not homePhone.
    phone("2", {vpHOME});
    phone("3", {vpCELL, vpVOICE});
    phone("4", {vpPAGER});
    phone("5", {vpFAX, vpWORK});
    // Same number as the first phone; it is left out although its flags differ.
    phone("1", {vpWORK});
    card.Emails.push_back({veINTERNET, "jane@example.org", ""});
    card.Emails.push_back({veINTERNET, "jane@example.org", ""});
    card.Emails.push_back({veINTERNET, "j@example.org", ""});
    return card;
}

TEST(LDIFContacts, CardWritesItsAttributesInOrder) {
    // The note needs base64 for its line break. The office address keeps its four '$' with nothing
    // between them, so the reader can still count the fields.
    EXPECT_EQ(VCardToLDIF(SampleCard()),
              "description:: " + Base64Encode("two\r\nlines") +
                  "\r\n"
                  "cn: Jane Doe\r\ndisplayName: Jane Doe\r\ngivenName: Jane\r\nsn: Doe\r\n"
                  "o: ACME\r\nou: Sales\r\ntitle: Boss\r\n"
                  "labeledURI: http://a.example http://b.example\r\n"
                  "homePostalAddress: Main St 1$Town$Region$12345$DE\r\n"
                  "postalAddress: Office Rd$$$$\r\n"
                  "homePhone: 1\r\ntelephoneNumber: 2\r\nmobile: 3\r\npager: 4\r\n"
                  "facsimileTelephoneNumber: 5\r\n"
                  "mail: jane@example.org\r\nmail: j@example.org\r\n");
    // Empty fields write no line at all, not even a bare name.
    EXPECT_EQ(VCardToLDIF(TvCard()), "");
}

TEST(LDIFContacts, ValuesThatLDIFCannotCarryAreBase64) {
    struct Case {
        std::string value;
        bool base64;
    };
    // A ':' or '<' matters only as the first character, a blank only as the first or last;
    // "in:side<" stays plain. The length given for "n\0l" keeps the NUL, at which a C string would
    // end.
    const Case cases[] = {
        {"plain", false},           {"in:side<", false},      {":leading colon", true},
        {" leading blank", true},   {"<leading angle", true}, {"trailing blank ", true},
        {"carriage\rreturn", true}, {"line\nfeed", true},     {std::string("n\0l", 3), true},
        {"caf\xC3\xA9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TvCard card;
        card.FormattedName = c.value;
        const std::string ldif = VCardToLDIF(card);
        const std::string line = ldif.substr(0, ldif.find("\r\n"));
        EXPECT_EQ(line, c.base64 ? "cn:: " + Base64Encode(c.value) : "cn: " + c.value);
        TvCard back;
        LDIFToVCard(ldif, &back);
        EXPECT_EQ(back.FormattedName, c.value);
    }
}

TEST(LDIFContacts, LinesFillTheCard) {
    // The input mixes cases that are checked one by one below: a name folded after "Ja", a base64
    // surname, doubled blanks between URLs, a telephoneNumber without value and a mail address of
    // 300 characters.
    const std::string text =
        "dn: cn=Jane,dc=example,dc=org\r\n"
        "CN: First\r\n"
        "displayName:   Later wins  \r\n"
        "personalTitle: Dr.\r\n"
        "givenName: Ja\r\n ne\r\n"
        "sn:: " +
        Base64Encode("D\xC3\xB6") +
        "\r\n"
        "company: ACME\r\n"
        "labeledURI:  http://a  http://b \r\n"
        "postalAddress: $Town$$12345\r\n"
        "homePostalAddress: Home St$City$R$99$FR\r\n"
        "telephoneNumber: 1\r\nhomePhone: 2\r\nmobile: 3\r\npager: 4\r\n"
        "facsimileTelephoneNumber: 5\r\nfacsimileNumber: 6\r\ntelephoneNumber:\r\n"
        "Mail: a@example.org\r\nMAIL: b@example.org\r\nmail: " +
        std::string(300, 'm') + "\r\nunknownAttribute: kept\r\n";
    TvCard card;
    EXPECT_EQ(LDIFToVCard(text, &card), "");
    // displayName comes after CN and replaces it. Blanks after the colon are cut, those at the end
    // of the line are kept.
    EXPECT_EQ(card.FormattedName, "Later wins  ");
    EXPECT_EQ(card.Name.Prefix, "Dr.");
    EXPECT_EQ(card.Name.FirstName, "Jane");
    EXPECT_EQ(card.Name.LastName, "D\xC3\xB6");
    EXPECT_EQ(card.Organization.Organization, "ACME");
    EXPECT_EQ(card.URLs, (std::vector<std::string>{"http://a", "http://b"}));
    ASSERT_EQ(card.Addresses.size(), 2u);
    EXPECT_TRUE(card.Addresses[0].Types[vcWORK]);
    // The empty Street still takes up a place, so Town lands in Locality; the value ends before
    // the fifth field and Country stays empty.
    EXPECT_EQ(card.Addresses[0].Street, "");
    EXPECT_EQ(card.Addresses[0].Locality, "Town");
    EXPECT_EQ(card.Addresses[0].Region, "");
    EXPECT_EQ(card.Addresses[0].PostalCode, "12345");
    EXPECT_EQ(card.Addresses[0].Country, "");
    EXPECT_TRUE(card.Addresses[1].Types[vcHOME]);
    EXPECT_EQ(card.Addresses[1].Country, "FR");
    struct Phone {
        const char* number;
        std::vector<TVersitPhone> flags;
    };
    const Phone phones[] = {{"1", {vpVOICE}}, {"2", {vpHOME, vpVOICE}}, {"3", {vpCELL}},
                            {"4", {vpPAGER}}, {"5", {vpFAX}},           {"6", {vpFAX}}};
    // Seven phone lines but six phones, as the empty telephoneNumber adds none.
    ASSERT_EQ(card.Phones.size(), std::size(phones));
    for (size_t i = 0; i < std::size(phones); ++i) {
        SCOPED_TRACE(phones[i].number);
        EXPECT_EQ(card.Phones[i].Number, phones[i].number);
        // Comparing the whole flag array also catches a flag that should not be set.
        std::array<bool, 15> types{};
        for (TVersitPhone f : phones[i].flags) types[f] = true;
        EXPECT_EQ(card.Phones[i].Types, types);
    }
    ASSERT_EQ(card.Emails.size(), 3u);
    EXPECT_EQ(card.Emails[0].Address, "a@example.org");
    EXPECT_EQ(card.Emails[1].Address, "b@example.org");
    EXPECT_EQ(card.Emails[2].Address, std::string(255, 'm'));
    // Every line also stands in the card's own list, lower-cased.
    EXPECT_EQ(card.GetPropertyValue("dn", false, nullptr), "cn=Jane,dc=example,dc=org");
    EXPECT_EQ(card.GetPropertyValue("unknownattribute", false, nullptr), "kept");

    // Without a card the result is a vCard; the raw attributes stay out.
    const std::string vcard = LDIFToVCard(text, nullptr);
    EXPECT_EQ(vcard.rfind("BEGIN:VCARD\r\nVERSION:3.0\r\n", 0), 0u);
    EXPECT_NE(vcard.find("FN:Later wins  \r\n"), std::string::npos);
    EXPECT_EQ(vcard.find("unknownattribute"), std::string::npos);
    // No lines give the same text as an untouched card, so reading adds nothing of its own.
    EXPECT_EQ(LDIFToVCard("", nullptr), TvCard().BuildText(true));
}

// Compares only what the lines can carry. Phone 2 goes out as telephoneNumber and comes back as
// voice instead of home, so its flags would not match the original.
TEST(LDIFContacts, CardsRoundTrip) {
    const TvCard card = SampleCard();
    TvCard back;
    LDIFToVCard(VCardToLDIF(card), &back);
    EXPECT_EQ(back.Note, card.Note);
    EXPECT_EQ(back.FormattedName, "Jane Doe");
    EXPECT_EQ(back.Name.FirstName, "Jane");
    EXPECT_EQ(back.Name.LastName, "Doe");
    EXPECT_EQ(back.Organization.Unit, "Sales");
    EXPECT_EQ(back.URLs, card.URLs);
    // Two of three: the address without a street was not written.
    ASSERT_EQ(back.Addresses.size(), 2u);
    EXPECT_EQ(back.Addresses[0].Street, "Main St 1");
    EXPECT_EQ(back.Addresses[0].Country, "DE");
    // The fax number comes back under the name it was written with.
    std::vector<std::string> numbers;
    for (const TvCardPhone& phone : back.Phones) numbers.push_back(phone.Number);
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_TRUE(back.Phones[4].Types[vpFAX]);
    ASSERT_EQ(back.Emails.size(), 2u);
}

// python3-ldap's ldif module reads what we write as the values meant, and
// we read what it writes.
const char kLDIFScript[] = R"PY(
import sys, io, ldif, base64
mode, path = sys.argv[1], sys.argv[2]
if mode == 'read':
    text = open(path, 'rb').read()
    records = ldif.LDIFRecordList(io.BytesIO(text))
    records.parse()
    dn, entry = records.all_records[0]
    for name in sorted(entry):
        for value in entry[name]:
            print(name, base64.b64encode(value).decode())
else:
    out = io.StringIO()
    writer = ldif.LDIFWriter(out)
    writer.unparse('cn=peer,dc=example,dc=org', {
        'objectClass': [b'inetOrgPerson'],
        'cn': ['J\u00fcrgen'.encode()], 'sn': [b' leading'],
        'description': [b'one\r\ntwo'], 'mail': [b'j@example.org', b'k@example.org'],
        'homePostalAddress': [b'Street 1$Town$$1000$AT'],
        'facsimileTelephoneNumber': [b'+43 1'],
        'labeledURI': [b'http://x.example ' + b'u' * 100]})
    open(path, 'w').write(out.getvalue())
)PY";

// The script's read mode prints each attribute name with its value in base64, so line breaks and
// other bytes compare exactly; its write mode puts an entry into the given file for us to read.
TEST(LDIFContacts, PythonLdifReadsAndWritesOurAttributes) {
    const testing::TempDir dir;
    TvCard card = SampleCard();
    // The leading blank and the umlaut each force base64; the ':' at the end would not.
    card.FormattedName = " J\xC3\xBCrgen:";
    // An LDIF record begins with a dn line, which VCardToLDIF leaves to its caller.
    const std::string ldif = "dn: cn=x,dc=example,dc=org\r\n" + VCardToLDIF(card);
    int exitCode = -1;
    const std::string out = testing::RunPython(
        dir, kLDIFScript, {"read", testing::WriteTestFile(dir, "ours.ldif", ldif)}, &exitCode);
    ASSERT_EQ(exitCode, 0) << out;
    auto b64 = [](const std::string& v) { return Base64Encode(v); };
    // Sorted by name as the script does; the two mail values keep the order they were written in.
    const std::string expected =
        "cn " + b64(" J\xC3\xBCrgen:") + "\ndescription " + b64("two\r\nlines") + "\ndisplayName " +
        b64(" J\xC3\xBCrgen:") + "\nfacsimileTelephoneNumber " + b64("5") + "\ngivenName " +
        b64("Jane") + "\nhomePhone " + b64("1") + "\nhomePostalAddress " +
        b64("Main St 1$Town$Region$12345$DE") + "\nlabeledURI " +
        b64("http://a.example http://b.example") + "\nmail " + b64("jane@example.org") + "\nmail " +
        b64("j@example.org") + "\nmobile " + b64("3") + "\no " + b64("ACME") + "\nou " +
        b64("Sales") + "\npager " + b64("4") + "\npostalAddress " + b64("Office Rd$$$$") + "\nsn " +
        b64("Doe") + "\ntelephoneNumber " + b64("2") + "\ntitle " + b64("Boss") + "\n";
    EXPECT_EQ(out, expected);

    const std::string path = dir.File("peer.ldif");
    testing::RunPython(dir, kLDIFScript, {"write", path}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    TvCard peer;
    LDIFToVCard(testing::ReadTestFile(path), &peer);
    EXPECT_EQ(peer.FormattedName, "J\xC3\xBCrgen");
    EXPECT_EQ(peer.Name.LastName, " leading");
    EXPECT_EQ(peer.Note, "one\r\ntwo");
    ASSERT_EQ(peer.Emails.size(), 2u);
    EXPECT_EQ(peer.Emails[1].Address, "k@example.org");
    ASSERT_EQ(peer.Addresses.size(), 1u);
    EXPECT_EQ(peer.Addresses[0].PostalCode, "1000");
    ASSERT_EQ(peer.Phones.size(), 1u);
    EXPECT_TRUE(peer.Phones[0].Types[vpFAX]);
    // The value is over 100 characters long, so LDIFWriter folds the line; the URLs are whole only
    // if the parser joined it again before the split at blanks.
    EXPECT_EQ(peer.URLs, (std::vector<std::string>{"http://x.example", std::string(100, 'u')}));
}

// A directory server loads what we write, and what it gives back fills a
// card with the same fields.
TEST(LDIFContacts, SlapdLoadsOurEntries) {
    // A missing server is a skip, not a failure; one that is there but does not run fails below.
    if (::access(testing::kSlapdPath, X_OK) != 0) GTEST_SKIP() << "slapd not installed";
    const testing::SlapdInstance server;
    ASSERT_TRUE(server.Running()) << server.Why();
    TvCard card = SampleCard();
    // The bytes above 127 put this value on the base64 path; the '<' inside would not do so alone.
    card.Organization.Organization = "Caf\xC3\xA9 <Ltd>";
    const std::string dn = "cn=Jane Doe,ou=people," + std::string(testing::kSlapdBase);
    // The dn and objectClass lines turn our attribute lines into an entry; inetOrgPerson requires
    // cn and sn, which the card supplies. These two lines end in LF and ours in CRLF, so the load
    // has to take both.
    const testing::ToolResult added =
        server.Add("dn: " + dn + "\nobjectClass: inetOrgPerson\n" + VCardToLDIF(card));
    ASSERT_EQ(added.exitCode, 0) << added.output;

    TvCard back;
    LDIFToVCard(server.Search(dn, "base"), &back);
    EXPECT_EQ(back.Note, card.Note);
    EXPECT_EQ(back.FormattedName, "Jane Doe");
    EXPECT_EQ(back.Name.FirstName, "Jane");
    EXPECT_EQ(back.Name.LastName, "Doe");
    EXPECT_EQ(back.Organization.Organization, card.Organization.Organization);
    EXPECT_EQ(back.Organization.Title, "Boss");
    EXPECT_EQ(back.URLs, card.URLs);
    ASSERT_EQ(back.Addresses.size(), 2u);
    std::vector<std::string> numbers;
    for (const TvCardPhone& phone : back.Phones) numbers.push_back(phone.Number);
    // A directory may return attributes in another order than they were added, so the numbers are
    // sorted before the comparison.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    ASSERT_EQ(back.Emails.size(), 2u);
}

}  // namespace
}  // namespace corvane
