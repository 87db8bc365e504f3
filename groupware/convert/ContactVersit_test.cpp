// Contacts as vCard through the getvcard and addvcard calls against SQLite
// and the MariaDB test server: python3-vobject builds vCards 2.1 and 3.0
// that come back equal field by field and reads ours; how a card's
// addresses, URLs, e-mails and phones become locations and phone rows and
// come back without the repeats; the phone type table; names, gender and
// birthday; distribution lists and their member test; the other formats.
#include "groupware/convert/ContactVersit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hash/StringDigests.h"
#include "groupware/convert/ConvertParams.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/store/GWStoreLookups.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "groupware/versit/VersitUnit.h"
#include "platform/codec/Base64.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

// make30 / make21: a card built by vobject (3.0) or written by hand in the
// 7-bit form vobject reads (2.1: quoted-printable with CHARSET, base64
// PHOTO and KEY); canon FILE: the card's fields one per line, sorted, with
// types as sorted sets and binary values as digests.
const char kPeer[] = R"PY(
import sys, hashlib, base64, vobject

PHOTO = bytes((i * 37 + 11) % 256 for i in range(900))
CERT = bytes((i * 53 + 7) % 256 for i in range(300))

def make30():
    c = vobject.vCard()
    c.add('n').value = vobject.vcard.Name(family='Müller', given='Jörg', additional='M.',
                                          prefix='Dr.', suffix='Jr.')
    c.add('fn').value = 'Jörg Müller'
    c.add('org').value = ['ACME', 'Research']
    c.add('title').value = 'Engineer'
    c.add('role').value = 'Lead'
    c.add('note').value = ' '.join(['A note that is long enough to be folded by every writer.'] * 3)
    c.add('nickname').value = 'jm'
    c.add('bday').value = '1970-05-17'
    c.add('x-wab-gender').value = '2'
    for addr in ('joerg@example.net', 'j.mueller@example.org'):
        e = c.add('email'); e.value = addr; e.type_param = 'INTERNET'
    a = c.add('adr')
    a.value = vobject.vcard.Address(street='Hauptstr. 1', city='Bonn', region='NRW',
                                    code='53111', country='Germany')
    a.type_param = 'HOME'
    a = c.add('adr')
    a.value = vobject.vcard.Address(street='Ring 9', city='Köln', code='50667', country='Germany')
    a.type_param = 'WORK'
    for number, types in (('+49 228 1', ['WORK', 'VOICE']), ('+49 170 2', ['CELL']),
                          ('+49 228 3', ['HOME', 'FAX']), ('+49 228 4', ['WORK', 'FAX'])):
        t = c.add('tel'); t.value = number; t.type_paramlist = types
    c.add('url').value = 'https://example.net/joerg'
    c.add('url').value = 'https://acme.example/research'
    p = c.add('photo'); p.value = PHOTO; p.encoding_param = 'b'; p.type_param = 'JPEG'
    k = c.add('key'); k.value = CERT; k.encoding_param = 'b'
    sys.stdout.write(c.serialize())

def qp(text):
    return ''.join(ch if ch.isascii() and ch.isalnum() or ch in ' .;,' else
                   ''.join('=%02X' % b for b in ch.encode('utf-8')) for ch in text)

def folded(data):
    b = base64.b64encode(data).decode()
    return '\r\n'.join(' ' + b[i:i + 72] for i in range(0, len(b), 72))

def make21():
    lines = ['BEGIN:VCARD', 'VERSION:2.1',
             'N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:' + qp('Größer;Änne;;;'),
             'FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:' + qp('Änne Größer'),
             'ORG:Widgets;Sales',
             'NOTE;ENCODING=QUOTED-PRINTABLE:First line=0D=0ASecond line',
             'TEL;HOME;VOICE:+49 30 1', 'TEL;WORK;PREF;VOICE:+49 30 2', 'TEL;PAGER:+49 30 3',
             'EMAIL;INTERNET:aenne@example.net',
             'ADR;WORK;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:' + qp(';;Straße 5;Berlin;;10115;Germany'),
             'ADR;HOME:;;Weg 2;Potsdam;;14467;Germany',
             'PHOTO;TYPE=JPEG;ENCODING=BASE64:', folded(PHOTO), '',
             'KEY;ENCODING=BASE64:', folded(CERT), '',
             'END:VCARD']
    sys.stdout.write('\r\n'.join(lines) + '\r\n')

def types(p):
    found = set()
    for v in p.params.get('TYPE', []):
        found.update(x.strip().upper() for x in v.split(','))
    found.update(x.upper() for x in p.singletonparams)
    found.discard('BASE64'); found.discard('QUOTED-PRINTABLE')
    return ','.join(sorted(found))

def binary(v):
    if isinstance(v, str):
        v = base64.b64decode(''.join(v.split()))
    return hashlib.sha256(v).hexdigest()

def joined(v):
    return ','.join(v) if isinstance(v, list) else v

def canon(path):
    card = vobject.readOne(open(path, encoding='utf-8').read())
    out = []
    for line in card.getChildren():
        name = line.name.upper()
        v = line.value
        if name in ('VERSION', 'PRODID', 'UID', 'X-SERVER-UID', 'REV', 'FBURL', 'CLASS', 'CREATED',
                    'DTSTAMP', 'LAST-MODIFIED'):
            continue
        if name == 'N':
            out.append('N:' + '|'.join(joined(x) for x in (v.family, v.given, v.additional,
                                                           v.prefix, v.suffix)))
        elif name == 'ADR':
            out.append('ADR:' + '|'.join(joined(x) for x in (v.box, v.extended, v.street, v.city,
                                                             v.region, v.code, v.country))
                       + ';' + types(line))
        elif name == 'ORG':
            out.append('ORG:' + '|'.join(v))
        elif name in ('PHOTO', 'KEY'):
            out.append(name + ':' + binary(v))
        elif name == 'BDAY':
            out.append('BDAY:' + ''.join(ch for ch in v if ch.isdigit())[:8])
        elif name in ('TEL', 'EMAIL'):
            out.append(name + ':' + v + ';' + types(line))
        else:
            out.append(name + ':' + str(joined(v)))
    print('\n'.join(sorted(out)))

if sys.argv[1] == 'make30':
    make30()
elif sys.argv[1] == 'make21':
    make21()
else:
    for path in sys.argv[2:]:
        canon(path)
        print('--')
)PY";

// Runs against one database engine per parameter and keeps two handles for the tests. Cards go in
// and come out through the same named calls a client uses, while store_ looks at the rows behind
// them. A test can thus check both halves of the conversion: which columns a card landed in, and
// what text is built from them again. Many queries carry no WHERE clause, so they rely on the
// tables holding just what the test itself has saved.
class ContactVersitTest : public testing::GroupwareCallTest {
  protected:
    // The base class has to come first, since the login needs its service. A skip or a fatal
    // failure in the base SetUp leaves that function alone and not this one, hence the explicit
    // check before anything is called. Later assertions assume that both handles are non-empty.
    void SetUp() override {
        GroupwareCallTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        joe_ = Login("joe");
        ASSERT_FALSE(joe_.empty());
        all_ = Call("opengroup", joe_, "*");
        ASSERT_FALSE(all_.empty());
    }
    // Note the two orders: the call takes the id before the parameters, the helper takes them the
    // other way round because tests pass parameters far more often. An empty id asks for a new
    // contact, and replacing one needs an explicit {} for the parameters. The result is the saved
    // item's id, or '' when the call refused the card.
    std::string Add(const std::string& card, const std::string& params = {},
                    const std::string& id = {}) {
        return Call("addvcard", all_, card, id, params);
    }
    // Yields '' for an unknown id, so a test that searches the text should first know that the id
    // was good.
    std::string Get(const std::string& id, const std::string& params = {}) {
        return Call("getvcard", all_, id, params);
    }
    // Columns come back joined by '|' and each row ends with a line feed; a column without a value
    // reads as empty text. A location with just type H is therefore "H||\n" when three columns are
    // selected.
    std::string Rows(const std::string& sql) const { return store_->Rows(sql); }
    // The body is pasted in directly before END:VCARD, so each of its lines has to bring its own
    // CRLF, the last one too; otherwise the end line would run into the last property.
    static std::string Card(const std::string& body) {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + body + "END:VCARD\r\n";
    }
    // The card read back through our own reader.
    static TvCard Parsed(const std::string& text) {
        TvCard card;
        card.Parse(text, false, false);
        return card;
    }
    // joe_ is the login and serves to ask for the last error; all_ is what opengroup returned for
    // it, and is the entry session that the calls and the directly called functions work on.
    std::string joe_, all_;
};

// The outside library is the judge on both sides: it supplies the card, then reads the original
// and our export, and the two readings are compared. A mistake that our reader and writer share
// would cancel out in a pure round trip, but shows up here.
TEST_P(ContactVersitTest, Python3VobjectCardsComeBackFieldByField) {
    const testing::TempDir dir;
    for (const char* mode : {"make30", "make21"}) {
        SCOPED_TRACE(mode);
        int exitCode = -1;
        const std::string theirs = testing::RunPython(dir, kPeer, {mode}, &exitCode);
        ASSERT_EQ(exitCode, 0) << theirs;
        const std::string id = Add(theirs);
        // A saved item's id has 12 characters, so the length tells a real id from '' and from any
        // message text.
        ASSERT_EQ(id.size(), 12u) << LastError(joe_);
        const std::string ours = Get(id);
        ASSERT_FALSE(ours.empty());
        // A folded line continues after CRLF with a blank. Both cards force folding: the 900 byte
        // photo alone is 1200 base64 characters.
        EXPECT_NE(ours.find("\r\n "), std::string::npos) << "long lines are folded\n" << ours;
        // Searching with the line break in front keeps "FN:" from matching, and n + 2 then steps
        // over that break. The name must have its four separators even where parts are empty, as
        // five components are expected: "Größer;Änne;;;" names two of them and still counts four
        // semicolons. The search also requires N to be written without parameters.
        const std::size_t n = ours.find("\r\nN:");
        ASSERT_NE(n, std::string::npos) << ours;
        const std::string nLine = ours.substr(n + 2, ours.find("\r\n", n + 2) - n - 2);
        EXPECT_EQ(std::count(nLine.begin(), nLine.end(), ';'), 4) << nLine;
        const std::string a = testing::WriteTestFile(dir, "theirs.vcf", theirs);
        const std::string b = testing::WriteTestFile(dir, "ours.vcf", ours);
        // The script prints the sorted fields of the first file, "--", those of the second file
        // and "--" again. The first marker therefore divides the two cards, and end() - 1 leaves
        // out the closing one. Checking the exit code beforehand ensures that both markers were
        // printed.
        const std::vector<std::string> out =
            testing::OutputLines(testing::RunPython(dir, kPeer, {"canon", a, b}, &exitCode));
        ASSERT_EQ(exitCode, 0);
        const auto split = std::find(out.begin(), out.end(), "--");
        ASSERT_NE(split, out.end());
        const std::vector<std::string> expected(out.begin(), split);
        const std::vector<std::string> got(split + 1, out.end() - 1);
        EXPECT_EQ(got, expected) << ours;
        // Two empty readings would also be equal. The smaller card, make21, has twelve properties
        // that the script keeps, so a limit of ten holds for both modes.
        EXPECT_GT(expected.size(), 10u);
        // Every location carries the card's e-mails and phones once more.
        EXPECT_EQ(store_->Count("ContactLocation"), 2);
        // Both modes run in the same store. Without the clearing, the second pass would count four
        // locations instead of two.
        Exec("DELETE FROM ContactPhone");
        Exec("DELETE FROM ContactLocation");
        Exec("DELETE FROM ContactItem");
    }
}

// Looks at the rows and at the export side by side. Each case ends with two locations: where the
// card has fewer than two addresses, an empty H row stands beside the one that was filled.
TEST_P(ContactVersitTest, AddressesAndURLsBecomeLocations) {
    struct Case {
        const char* Name;
        const char* Body;
        const char* Locations;  // LctType|LctCity|LctWebPage, sorted by type
        std::size_t Addresses;  // read back
    };
    // The type column follows the address: WORK gives B, HOME gives H, POSTAL gives M and no type
    // gives O. A URL on a card without addresses goes to the B row. With a postal and a home
    // address there are already two rows, so no empty one is expected. The expected text is in the
    // order of the letters, which is why H precedes M and O.
    const Case cases[] = {
        {"only a work address", "N:Smith;Ann;;;\r\nADR;TYPE=WORK:;;Ring 1;Bonn;;;\r\n",
         "B|Bonn|\nH||\n", 2},
        {"no address, one URL", "N:Smith;Ann;;;\r\nURL:https://ann.example/\r\n",
         "B||https://ann.example/\nH||\n", 2},
        {"a postal and a home address",
         "N:Smith;Ann;;;\r\nADR;TYPE=POSTAL:;;Box;Bonn;;;\r\nADR;TYPE=HOME:;;Weg;Köln;;;\r\n",
         "H|Köln|\nM|Bonn|\n", 2},
        {"an address without a type", "N:Smith;Ann;;;\r\nADR:;;Weg;Köln;;;\r\n", "H||\nO|Köln|\n",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string id = Add(Card(c.Body));
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(Rows("SELECT LctType, LctCity, LctWebPage FROM ContactLocation ORDER BY LctType"),
                  c.Locations);
        // The card the export reads (an empty address is not written out).
        TvCard back;
        // Calls the function directly instead of through the service, because only this way is the
        // filled card object available; counting addresses in the text would miss the empty one.
        EXPECT_FALSE(ContactToVersit(all_, id, {}, &back).empty());
        EXPECT_EQ(back.Addresses.size(), c.Addresses);
        // The query above reads the whole table, so the rows of one case must be gone before the
        // next. These cards have no phones, which leaves ContactPhone with nothing to clear.
        Exec("DELETE FROM ContactLocation");
        Exec("DELETE FROM ContactItem");
    }
}

// Two addresses make two locations, and the two phones are stored under both: 2 x 2 = 4 phone
// rows. The export has to reduce them to two again, while the addresses, which do differ, both
// stay.
TEST_P(ContactVersitTest, RepeatedEmailsAndPhonesComeBackOnce) {
    const std::string id =
        Add(Card("N:Smith;Ann;;;\r\nADR;TYPE=HOME:;;Weg;Köln;;;\r\nADR;TYPE=WORK:;;Ring;Bonn;;;\r\n"
                 "TEL;TYPE=WORK,FAX:1\r\nTEL;TYPE=CELL:2\r\nEMAIL;TYPE=INTERNET:ann@example.net\r\n"
                 "X-AIM:ann.aim\r\n"));
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(store_->Count("ContactLocation"), 2);
    EXPECT_EQ(store_->Count("ContactPhone"), 4) << "each phone under both locations";
    // DISTINCT folds equal rows into one, so a single line proves that both locations have the
    // address; one without it would add a second, empty line.
    EXPECT_EQ(Rows("SELECT DISTINCT LctEmail1 FROM ContactLocation"), "ann@example.net\n");
    const TvCard back = Parsed(Get(id));
    EXPECT_EQ(back.Phones.size(), 2u);
    EXPECT_EQ(back.Emails.size(), 1u);
    EXPECT_EQ(back.Addresses.size(), 2u);

    // Replacing the card rebuilds its locations.
    EXPECT_EQ(Add(Card("N:Smith;Ann;;;\r\nTEL;TYPE=HOME:3\r\n"), {}, id), id);
    EXPECT_EQ(store_->Count("ContactItem"), 1);
    EXPECT_EQ(Rows("SELECT DISTINCT PhnNumber, PhnType FROM ContactPhone"), "3|B\n");
}

// The flags of a phone can fit several rows of the table, and the first match decides, so the
// order of the rows is part of the stored format. Moving a row changes the letter for phones with
// combined flags.
TEST_P(ContactVersitTest, PhoneTypesFromTheTopOfTheTable) {
    struct Case {
        std::vector<TVersitPhone> Flags;
        const char* Letter;
    };
    // The combined cases pin the order. HOME, WORK and FAX give F and not G, so the home fax is
    // tested before the work fax; HOME and WORK give B before I; CELL with PREF gives L and not P;
    // CAR with PAGER gives J and not O. No flags at all fall through to M, the same letter as
    // VOICE.
    const Case cases[] = {
        {{vpWORK, vpFAX}, "G"},   {{vpHOME, vpFAX}, "F"},  {{vpHOME, vpWORK, vpFAX}, "F"},
        {{vpFAX}, "N"},           {{vpCELL, vpPREF}, "L"}, {{vpVOICE}, "M"},
        {{vpHOME, vpPREF}, "A"},  {{vpHOME, vpWORK}, "B"}, {{vpWORK, vpPREF}, "D"},
        {{vpWORK, vpVOICE}, "E"}, {{vpWORK, vpPCS}, "C"},  {{vpWORK, vpMODEM}, "H"},
        {{vpWORK}, "I"},          {{vpCAR, vpPAGER}, "J"}, {{vpISDN}, "K"},
        {{vpPAGER}, "O"},         {{vpPREF}, "P"},         {{}, "M"},
    };
    for (const Case& c : cases) {
        TvCardPhone phone;
        for (const TVersitPhone f : c.Flags) phone.Types[f] = true;
        EXPECT_EQ(PhoneTypeLetter(phone), c.Letter) << c.Letter;
    }
    // Each letter reads back as flags that give the letter again.
    for (const char* letter :
         {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "N", "O", "P"}) {
        TvCardPhone phone;
        SetPhoneTypeFlags(letter, phone);
        EXPECT_EQ(PhoneTypeLetter(phone), letter);
    }
    TvCardPhone none;
    SetPhoneTypeFlags("M", none);
    SetPhoneTypeFlags("", none);
    // Comparing with a fresh phone shows that neither M nor an empty letter touches any flag.
    EXPECT_EQ(none.Types, TvCardPhone{}.Types);
}

TEST_P(ContactVersitTest, NamesGenderAndDates) {
    // No FN: last name, a blank, first name.
    const std::string ann = Add(Card("N:Smith;Ann;;;\r\nX-WAB-GENDER:2\r\n"));
    ASSERT_FALSE(ann.empty());
    // The gender code is turned round on the way in: X-WAB-GENDER 2 is stored as 1. A missing
    // birthday is stored as day 0, and class C marks a person, where a distribution list has L.
    EXPECT_EQ(Rows("SELECT ItmClassifyAs, ItmGender, ItmBDate, ItmClass FROM ContactItem"),
              "Smith Ann|1|0|C\n");
    const std::string text = Get(ann);
    EXPECT_NE(text.find("FN:Smith Ann\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("X-WAB-GENDER:2\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("BDAY"), std::string::npos) << "no birthday stored as 0";

    const std::string bob = Add(Card("N:Jones;Bob;;;\r\nFN:Bob\r\nBDAY:1980-02-29\r\n"));
    // The column holds just the day number, so the minutes are computed and left unused. The date
    // is a leap day, which an error in the calendar arithmetic would move to 28 February or 1
    // March.
    std::int32_t day = 0, minutes = 0;
    DateTimeToJulianDayMinutes(EncodeDate(1980, 2, 29), day, minutes);
    EXPECT_EQ(Rows("SELECT ItmGender, ItmBDate FROM ContactItem WHERE ITM_ID=" + Literal(bob)),
              "|" + std::to_string(day) + "\n");
    EXPECT_EQ(Parsed(Get(bob)).Birthday, EncodeDate(1980, 2, 29));
    // Writing the column directly tests the export for each stored code without depending on the
    // import. Stored 0 writes no property and stored 2 writes 1, the reverse of the 1 that wrote 2
    // above.
    Exec("UPDATE ContactItem SET ItmGender='0' WHERE ITM_ID=" + Literal(bob));
    EXPECT_EQ(Get(bob).find("X-WAB-GENDER"), std::string::npos) << "unspecified gives none";
    Exec("UPDATE ContactItem SET ItmGender='2' WHERE ITM_ID=" + Literal(bob));
    EXPECT_NE(Get(bob).find("X-WAB-GENDER:1\r\n"), std::string::npos);
}

// Follows a list from its MEMBER lines to one location each and back. CN becomes the description,
// and the address is stored without its "mailto:", which the export puts in front again.
TEST_P(ContactVersitTest, DistributionListsKeepTheirMembers) {
    const std::string list =
        Add("BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\n"
            "MEMBER;CN=Ann:mailto:ann@example.net\r\nMEMBER;CN=Bob:mailto:bob@example.net\r\n"
            "END:VCARD\r\n");
    ASSERT_FALSE(list.empty()) << LastError(joe_);
    EXPECT_EQ(Rows("SELECT ItmClass FROM ContactItem"), "L\n");
    // Descending order puts O before L, so the first member is expected on the first line. With
    // just one row of each type the order is fully determined.
    EXPECT_EQ(Rows("SELECT LctType, LctDescription, LctEmail1 FROM ContactLocation ORDER BY "
                   "LctType DESC"),
              "O|Ann|ann@example.net\nL|Bob|bob@example.net\n");
    const TvCard back = Parsed(Get(list));
    EXPECT_EQ(back.Kind, vkGroup);
    ASSERT_EQ(back.Emails.size(), 2u);
    // The members are given in reverse to show that order does not matter. The next checks cover a
    // subset, then a list of equal length with one other address, so comparing the counts would
    // not be enough. An unknown list is not equal to an empty one: it gives false even for no
    // members.
    EXPECT_TRUE(SameListMembers({"bob@example.net", "ann@example.net"}, all_, list));
    EXPECT_FALSE(SameListMembers({"ann@example.net"}, all_, list));
    EXPECT_FALSE(SameListMembers({"ann@example.net", "carl@example.net"}, all_, list));
    EXPECT_FALSE(SameListMembers({}, all_, "nosuchitem"));

    // vobject reads the list we write.
    const testing::TempDir dir;
    const std::string path = testing::WriteTestFile(dir, "list.vcf", Get(list));
    int exitCode = -1;
    // vobject keeps its contents under lower-case names, hence 'member'. The script prints a
    // sorted Python list, and the expected text is that list's printed form, quotes and brackets
    // included.
    const std::string members =
        testing::RunPython(dir,
                           "import sys, vobject\n"
                           "c = vobject.readOne(open(sys.argv[1]).read())\n"
                           "print(sorted(m.value for m in c.contents.get('member', [])))\n",
                           {path}, &exitCode);
    EXPECT_EQ(exitCode, 0) << members;
    EXPECT_EQ(members, "['mailto:ann@example.net', 'mailto:bob@example.net']\n");

    // A list without members still keeps its one location.
    const std::string empty =
        Add("BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Nobody\r\nEND:VCARD\r\n");
    EXPECT_EQ(
        Rows("SELECT LctType, LctEmail1 FROM ContactLocation WHERE LCTITM_ID=" + Literal(empty)),
        "O|\n");
}

TEST_P(ContactVersitTest, IdentityVerifyAndTheFreeBusyLink) {
    const std::string card = Card(
        "UID:client-1\r\nN:Smith;Ann;;;\r\nFN:Ann Smith\r\n"
        "EMAIL:ann@example.com\r\n");
    // With ;SETUID the client's own UID is kept, and the export names both identities: UID gives
    // back client-1 and X-SERVER-UID has the id the store assigned.
    const std::string id = Add(card, ";SETUID");
    ASSERT_FALSE(id.empty());
    const std::string text = Get(id);
    EXPECT_NE(text.find("UID:client-1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("X-SERVER-UID:" + id + "\r\n"), std::string::npos);
    // A local address without a free/busy column gets the server's link.
    EXPECT_NE(text.find("FBURL:" + GetFreeBusyURL("ann@example.com")), std::string::npos) << text;
    // ;VERIFY finds the same contact instead of saving it again.
    EXPECT_EQ(Add(Card("N:Smith;Ann;;;\r\nFN:Ann Smith\r\n"), ";VERIFY"), id);
    // The quote in the first name has to reach the comparison as plain data. No contact matches,
    // so the card is saved under a new id of 12 characters; the count of two below shows that the
    // table is intact and that the ;VERIFY hit before it added no row.
    EXPECT_EQ(Add(Card("N:Doe;Ann'; DROP TABLE ContactItem;--;;\r\n"), ";VERIFY").size(), 12u);
    EXPECT_EQ(store_->Count("ContactItem"), 2);
    // ;MATCHUID updates the contact of that UID.
    EXPECT_EQ(Add(Card("UID:client-1\r\nN:Smith;Anne;;;\r\n"), ";MATCHUID"), id);
    EXPECT_EQ(Rows("SELECT ItmFirstName FROM ContactItem WHERE ITM_ID=" + Literal(id)), "Anne\n");
    EXPECT_EQ(Add("not a card"), "");
    EXPECT_EQ(Get("nosuchitem"), "");
}

// One stored contact is written in several formats, chosen by the parameter string alone. The
// number 0170 serves as a marker that can be found in each text whatever the field is called
// there.
TEST_P(ContactVersitTest, OtherFormatsOfTheSameContact) {
    const std::string id =
        Add(Card("N:Smith;Ann;;;\r\nFN:Ann Smith\r\nTEL;TYPE=CELL:0170\r\n"
                 "EMAIL:ann@example.net\r\nPHOTO;ENCODING=b;TYPE=JPEG:AAECAw==\r\n"));
    ASSERT_FALSE(id.empty());
    const std::string eas = Get(id, "EAS=12");
    EXPECT_NE(eas.find("ApplicationData"), std::string::npos) << eas;
    EXPECT_NE(eas.find("0170"), std::string::npos) << eas;
    EXPECT_NE(Get(id, "ldif").find("mobile: 0170"), std::string::npos) << Get(id, "ldif");
    EXPECT_NE(Get(id, "xml").find("<"), std::string::npos);
    EXPECT_NE(Get(id, "vcard;VERSION=2.1").find("VERSION:2.1\r\n"), std::string::npos);
    // The stored contact completes an ActiveSync update that lacks its
    // picture.
    EXPECT_EQ(ExportStoredSyncItem(all_, id, "EAS=12", false), eas);
    // An ActiveSync item goes in too.
    const std::string back = Add(eas, "EAS=12");
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(Parsed(Get(back)).Phones.size(), 1u);
}

// Mutated copies of a full card in each input form go through addvcard
// without a fault (the sanitizers judge); whatever is saved reads back.
TEST_P(ContactVersitTest, HostileCardsSaveOrFailCleanly) {
    const std::string card = Card(
        "N:Smith;Ann;;;\r\nFN:Ann\r\nADR;TYPE=HOME:;;Weg;Köln;;;\r\nTEL;TYPE=CELL:1\r\n"
        "EMAIL:ann@example.net\r\nURL:https://a.example/\r\nKEY;ENCODING=b:AAEC\r\n"
        "PHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgo=\r\nX-FOO;X-BAR=1:v\r\nX-WAB-GENDER:1\r\n");
    const std::string first = Add(card);
    ASSERT_FALSE(first.empty());
    // The inputs for the other formats are our own exports of the first contact, so each mutation
    // starts from a text that the matching reader accepts.
    const std::vector<std::pair<std::string, std::string>> forms = {
        {card, ""},
        {Get(first, "EAS=12"), "EAS=12"},
        {Get(first, "sif"), "sif"},
        {Get(first, "ldif"), "ldif"}};
    // A fixed seed makes every run produce the same sequence of edits, so a fault can be repeated.
    // The arithmetic is unsigned, where wrapping around is well defined.
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    std::size_t saved = 0;
    for (const auto& [text, params] : forms) {
        ASSERT_FALSE(text.empty()) << params;
        for (int round = 0; round < 25; ++round) {
            std::string mutated = text;
            // One to four edits per round, each at a position from 0 to the length inclusive. At
            // the very end insert appends, while erase and substr find nothing to take; one
            // position further would make them throw.
            for (int k = 0; k < 1 + round % 4; ++k) {
                const std::size_t at = next() % (mutated.size() + 1);
                switch (next() % 4) {
                    case 0:
                        mutated.insert(at, 1, static_cast<char>(next() & 0xFF));
                        break;
                    case 1:
                        mutated.erase(at, next() % 16);
                        break;
                    case 2:
                        mutated.insert(at, mutated.substr(at, next() % 64));
                        break;
                    default:
                        // These are characters with a meaning in one or another of the formats:
                        // separators, line breaks, quotes, escapes and markup.
                        mutated.insert(at, ";;=:\r\n \\'%\"<&");
                        break;
                }
            }
            // The extra parameter changes with round % 3 and the number of edits with round % 4,
            // so 12 rounds go through all combinations and 25 rounds do so twice.
            const std::string extra = round % 3 == 0 ? ";VERIFY" : round % 3 == 1 ? ";SETUID" : "";
            const std::string id = Add(mutated, params + extra);
            // A refused card is a valid outcome. For an accepted one the two exports below are run
            // for what they execute, over whatever values the mutation left in the store.
            if (id.empty()) continue;
            ++saved;
            Get(id);
            Get(id, "EAS=12");
        }
    }
    // If no mutated card were accepted, the exports in the loop would not have run and the test
    // would show nothing about them.
    EXPECT_GT(saved, 0u);
}

// What vobject reads of the properties that real clients add and that the
// store has no column for: groups, labels, profiles, a binary picture, a
// key given by reference, unknown types and parameters.
const char kReadKept[] = R"PY(
import sys, base64, hashlib, vobject
c = vobject.readOne(open(sys.argv[1]).read())
def types(line):
    return sorted(t.upper() for t in line.params.get('TYPE', []) + line.singletonparams)
for line in sorted(c.lines(), key=lambda l: ((l.group or '').upper() + '.' + l.name, str(l.value))):
    name = (line.group.upper() + '.' if line.group else '') + line.name
    if line.name in ('EMAIL', 'TEL', 'URL'):
        print(name, line.value, types(line), line.params.get('PREF'))
    elif line.name.startswith('X-MS-CARDPICTURE'):
        value = line.value if isinstance(line.value, bytes) else base64.b64decode(line.value)
        print(name, hashlib.md5(value).hexdigest())
    elif line.name in ('X-ABLABEL', 'REV', 'CLIENTPIDMAP', 'X-SOCIALPROFILE', 'KEY'):
        params = sorted((k, v) for k, v in line.params.items())
        print(name, line.value, params)
)PY";

TEST_P(ContactVersitTest, RealWorldPropertiesComeBackAsTheyWentIn) {
    // The lengths are given explicitly because both literals contain zero bytes, at which a plain
    // conversion to std::string would stop. The picture has 11 + 200 + 4 = 215 bytes.
    const std::string picture(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) +
                              std::string(200, '\x7F') + std::string("\x00\x01\x02\xFF", 4));
    const std::string card = Card(
        "N:Doe;Jane;;;\r\nFN:Jane Doe\r\n"
        "item1.EMAIL;type=INTERNET;type=pref:jane@example.org\r\n"
        "item1.X-ABLabel:_$!<Work>!$_\r\n"
        "item2.URL;type=pref:https://jane.example.org/\r\n"
        "item2.X-ABLabel:blog\r\n"
        "TEL;TYPE=iphone,cell;PREF=1:+49 170 1\r\n"
        "REV:2024-01-02T03:04:05Z\r\n"
        "CLIENTPIDMAP:1;urn:uuid:53e374d9-337e-4727-8803-a1e9c14e0556\r\n"
        "X-SOCIALPROFILE;TYPE=twitter;X-USER=jd:https://twitter.com/jd\r\n"
        "X-MS-CARDPICTURE;TYPE=JPEG;ENCODING=BASE64:" +
        Base64Encode(picture) +
        "\r\n"
        "KEY;VALUE=URI:https://keys.example.org/jane.asc\r\n");
    const std::string id = Add(card);
    ASSERT_FALSE(id.empty());
    const std::string back = Get(id);
    const testing::TempDir dir;
    const std::string seen =
        testing::RunPython(dir, kReadKept, {testing::WriteTestFile(dir, "c.vcf", back)});
    // The script sorts by group, a dot and the name. Properties without a group start with the dot
    // and so come before ITEM1 and ITEM2. Types are printed in upper case and sorted, so
    // "iphone,cell" reads CELL, IPHONE. The PREF column shows the parameter of that name: TEL has
    // 1, while type=pref on the e-mail is a type and leaves None.
    const std::string expected =
        "CLIENTPIDMAP 1;urn:uuid:53e374d9-337e-4727-8803-a1e9c14e0556 []\n"
        "KEY https://keys.example.org/jane.asc [('VALUE', ['URI'])]\n"
        "REV 2024-01-02T03:04:05Z []\n"
        "TEL +49 170 1 ['CELL', 'IPHONE'] ['1']\n"
        "X-MS-CARDPICTURE " +
        GetMD5Digest(picture, true) +
        "\n"
        "X-SOCIALPROFILE https://twitter.com/jd [('TYPE', ['twitter']), ('X-USER', ['jd'])]\n"
        "ITEM1.EMAIL jane@example.org ['INTERNET', 'PREF'] None\n"
        "ITEM1.X-ABLABEL _$!<Work>!$_ []\n"
        "ITEM2.URL https://jane.example.org/ ['PREF'] None\n"
        "ITEM2.X-ABLABEL blog []\n";
    EXPECT_EQ(seen, expected) << back;
    // Saved again as it came back, nothing more changes.
    ASSERT_EQ(Add(back, "", id), id);
    const std::string second = Get(id);
    EXPECT_EQ(testing::RunPython(dir, kReadKept, {testing::WriteTestFile(dir, "d.vcf", second)}),
              expected)
        << second;
}

TEST_P(ContactVersitTest, ParametersCannotAddLinesOfTheirOwn) {
    // A parameter value that holds an escaped line break comes back as one
    // property with the break written as a caret escape.
    const std::string id =
        Add(Card("N:Doe;Jane;;;\r\nFN:Jane\r\n"
                 "X-LOC;X-NOTE=\"x\\nKEY:http://evil.example/\":v\r\n"
                 "EMAIL;X-NOTE=\"a\\nPHOTO:AAAA\":jane@example.org\r\n"));
    ASSERT_FALSE(id.empty());
    const std::string back = Get(id);
    // The line break belongs to the search text: "KEY:" itself does remain in the export, inside
    // the quoted parameter, and just must not begin a line.
    EXPECT_EQ(back.find("\r\nKEY"), std::string::npos) << back;
    EXPECT_EQ(back.find("\r\nPHOTO"), std::string::npos) << back;
    EXPECT_NE(back.find("X-LOC;X-NOTE=\"x^nKEY:http://evil.example/\":v\r\n"), std::string::npos)
        << back;
    // Reading the export again checks the same from the other side: neither parameter value may
    // have turned into a key or a picture.
    const TvCard card = Parsed(back);
    EXPECT_TRUE(card.Key.empty());
    EXPECT_TRUE(card.Photo.Data.empty());
    // A name that could not be written back is refused with the call.
    for (const char* bad : {"X-A\"B:v\r\n", "X-A B:v\r\n", "EMAIL;X-P Q=1:a@b.example\r\n"}) {
        SCOPED_TRACE(bad);
        // N and FN are the same valid lines as above, so the added line alone causes the refusal.
        // The whole card is rejected, not just the property with the bad name.
        EXPECT_EQ(Add(Card(std::string("N:Doe;Jane;;;\r\nFN:Jane\r\n") + bad)), "");
    }
}

// Collects one triple per card, made of the mode, the original file and our export, and hands them
// all to a single run of the comparison script after the loop. The script's output must be exactly
// "ok", so anything else it prints fails the test and appears in the message.
TEST_P(ContactVersitTest, CorpusCardsComeBackThroughTheService) {
    const testing::TempDir dir;
    std::vector<std::string> args;
    const std::string folder = testing::FixturePath("groupware/versit", "corpus");
    for (const char* name : {"apple-contacts.vcf", "google-contacts.vcf", "outlook-2.1.vcf",
                             "android-2.1.vcf", "rfc6350-4.0.vcf"}) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        const std::string id = Add(testing::ReadTestFile(path));
        ASSERT_FALSE(id.empty());
        args.insert(args.end(), {"card-service", path,
                                 testing::WriteTestFile(dir, std::string(name), Get(id))});
    }
    const std::string script =
        testing::ReadTestFile(testing::FixturePath("groupware/versit", "corpus-compare.py"));
    EXPECT_EQ(testing::RunPython(dir, script, args), "ok\n");
}

// A TEST_P suite has no tests to run until it is instantiated. Here each test is run once per
// engine, and the name function makes the engine visible in the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, ContactVersitTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
