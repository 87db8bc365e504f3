// Item attributes, attachments and identity through the shipped tables of
// SQLite and the MariaDB test server: X- properties, kept parameters, time
// zones and certificates survive a save and load of a versit object;
// attachments, links and a contact's photo go to the attachment store and
// come back (python3-vobject reads the photo we write); ";SETUID" and
// ";MATCHUID" find a stored item by its UID, and the duplicate lookup's
// tests quote their values.
#include "groupware/convert/ItemAttachments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/MailboxFolders.h"
#include "groupware/convert/ConvertParams.h"
#include "groupware/database/GWConfig.h"
#include "groupware/store/GWAttachments.h"
#include "groupware/store/GWStoreLookups.h"
#include "groupware/testing/GroupwareRightsSite.h"
#include "groupware/versit/VersitCalendar.h"
#include "groupware/versit/VersitUnit.h"
#include "platform/mime/HtmlText.h"
#include "store/AccountServices.h"
#include "store/AccountUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// One zone and one event that together give six stored rows. X-LANG, X-NOTE and X-BAR are the
// three kept parameters; X-FOO and X-MICROSOFT-CDO-IMPORTANCE are the two unmapped properties. The
// ';' and '%' inside values matter because a parameter row joins its fields with ';' and
// percent-encodes the value.
const char kEventText[] =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "BEGIN:VTIMEZONE\r\n"
    "TZID:Europe/Berlin\r\n"
    "BEGIN:STANDARD\r\n"
    "DTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0200\r\n"
    "TZOFFSETTO:+0100\r\n"
    "TZNAME:CET\r\n"
    "END:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\n"
    "DTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0100\r\n"
    "TZOFFSETTO:+0200\r\n"
    "TZNAME:CEST\r\n"
    "END:DAYLIGHT\r\n"
    "END:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:abc\r\n"
    "SUMMARY;X-LANG=de;X-NOTE=a\\;b:Sommerfest\r\n"
    "DTSTART;TZID=Europe/Berlin:20100601T180000\r\n"
    "X-FOO;X-BAR=1:value\\; with semicolon & percent 100%\r\n"
    "X-SERVER-UID:42\r\n"
    "X-OUTLOOK-BUSY-STATUS:2\r\n"
    "X-WAB-GENDER:1\r\n"
    "X-MICROSOFT-CDO-IMPORTANCE:1\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Makes two attribute lists comparable whatever order the rows came back in. With withOwner the
// key also names the property a parameter hangs on, so TEL on property G with digest TYPE=WORK
// becomes "TEL@G#TYPE=WORK"; a parameter that moved to another property then compares unequal.
Pairs Sorted(const TVersitAttributeList& list, bool withOwner) {
    Pairs out;
    for (const TVersitAttribute& a : list)
        out.emplace_back(a.Name + (withOwner ? "@" + a.PropertyName + "#" + a.ValueDigest : ""),
                         a.Value);
    std::sort(out.begin(), out.end());
    return out;
}

// Leaves only the properties that SaveItemAttributes writes as rows. A parsed object still lists
// its mapped X- properties, so it has to pass through here before it is compared with a loaded
// one.
Pairs Unmapped(const TVersitAttributeList& list) {
    TVersitAttributeList kept;
    for (const TVersitAttribute& a : list)
        if (!IsMappedXProperty(a.Name)) kept.push_back(a);
    return Sorted(kept, false);
}

// Repeatable binary filler: byte i is (i * 131 + seed) mod 256, so seed 7 starts 7, 138, 13. As
// 131 is odd, 256 bytes in a row hold each byte value once, NUL, CR and LF among them.
std::string Bytes(size_t count, int seed) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += static_cast<char>((i * 131 + seed) & 0xFF);
    return out;
}

// Gives each test a session for joe that code can look up by its SessionID. The session lists two
// groups, joe's own with rights and ann's without, and attachments go to files below joe's mailbox
// folder.
class ItemConvertStoreTest : public testing::GroupwareRightsTest {
  protected:
    void SetUp() override {
        GroupwareRightsTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be tested here; otherwise the lines below would use an installation that was not set up.
        if (IsSkipped() || HasFatalFailure()) return;
        mailbox_ = inst_.MailFolder() + "example.com/joe/";
        ASSERT_TRUE(EnsureFolder(mailbox_));
        WriteFolderSizeCache(mailbox_, 0, 0);
        TGWConfig config = GWConfig();
        config.CalendarAttachmentsMailboxPath = true;
        // The attachments test expects links that keep the scheme, host and port of this URL but
        // have /webdav/attachments/ in place of /some/path.
        config.CalendarWebDAVURL = "https://dav.example.com:8443/some/path";
        SetGWConfig(config);
        // The table has to be there before AddGWSessionObject enters the session in it.
        // ApplyItemIdentity and QueryFolderItems get just the SessionID string and depend on that
        // entry.
        CreateGWSessionTable(0, 0);
        session_ = std::make_shared<TGWSessionObject>();
        session_->SessionID = NewSessionKey();
        session_->Email = "joe@example.com";
        session_->OwnerID = joeOwner_;
        ASSERT_TRUE(FindAccount("joe@example.com", session_->Account));
        TGroupSession own;
        own.EntrySessionID = session_->SessionID;
        own.GroupID = joeGroup_;
        own.GroupOwnerID = joeOwner_;
        SetGroupRights(own.Rights, 0x800001FFu, true);
        // Ann's group gets no SetGroupRights call. The UID test counts on this: an event in her
        // group must not be found although the session lists the group.
        TGroupSession other;
        other.EntrySessionID = session_->SessionID + "-ann";
        other.GroupID = annGroup_;
        other.GroupOwnerID = annOwner_;
        session_->GroupSessions = {own, other};
        ASSERT_TRUE(AddGWSessionObject(session_));
    }
    void TearDown() override {
        FreeGWSessionTable();
        GroupwareRightsTest::TearDown();
    }
    std::string ItemFolder(const std::string& item) const {
        return mailbox_ + "~gw/attachments/" + joeGroup_ + "/" + item + "/";
    }
    // The stored attachment names of an item, sorted.
    std::vector<std::string> StoredNames(const std::string& item) {
        TAttachments list;
        // The result is not looked at: an item without an index leaves the list empty, and the
        // tests read that as nothing stored.
        GWReadAttachmentIndex(*session_, 0, joeGroup_, item, list);
        std::vector<std::string> names;
        for (const TAttachment& a : list) names.push_back(a.AttName);
        std::sort(names.begin(), names.end());
        return names;
    }
    long AttributeRows(const std::string& item) {
        const std::string n =
            store_->Rows("SELECT COUNT(*) FROM ItemAttr WHERE ATRITM_ID = " + Literal(item));
        return std::stol(n);
    }
    // Writes a UID straight into the item table, in place of the save that follows an import.
    // Literal quotes the values; table and column names are pasted in as they are and so have to
    // be fixed names.
    void SetUID(const std::string& table, const std::string& key, const std::string& id,
                const std::string& column, const std::string& uid) {
        Exec("UPDATE " + table + " SET " + column + " = " + Literal(uid) + " WHERE " + key + " = " +
             Literal(id));
    }

    std::string mailbox_;
    TGWSessionRef session_;
};

TEST_P(ItemConvertStoreTest, XPropertiesParametersAndZonesSurviveTheStore) {
    TvCalendar calendar;
    ASSERT_TRUE(calendar.Parse(kEventText, false, false));
    ASSERT_EQ(calendar.Objects.size(), 1u);
    TvCalendarObject& event = *calendar.Objects[0];
    ASSERT_EQ(calendar.TimeZones.size(), 1u);
    ASSERT_GE(event.ExtraParameters.size(), 3u);
    // The empty second argument marks a new item; the update further down passes "ev1" there, and
    // the old rows are replaced.
    SaveItemAttributes(*session_, {}, "ev1", event);
    // Two unmapped properties, three kept parameters and the zone; the
    // mapped X- properties never become rows.
    EXPECT_EQ(AttributeRows("ev1"), 2 + 3 + 1);
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM ItemAttr WHERE AtrParam LIKE 'X-SERVER%' OR "
                           "AtrParam LIKE 'X-OUTLOOK%' OR AtrParam LIKE 'X-WAB%'"),
              "0\n");

    TvCalendar back;
    // The event has to belong to a calendar before loading, because a tz row ends up in the
    // calendar's TimeZones and not in the event itself.
    TvCalendarObject& loaded = back.AddObject(vctEvent);
    LoadItemAttributes("ev1", loaded, "E");
    EXPECT_EQ(Sorted(loaded.ExtraProperties, false), Unmapped(event.ExtraProperties));
    EXPECT_EQ(Sorted(loaded.ExtraParameters, true), Sorted(event.ExtraParameters, true));
    ASSERT_EQ(back.TimeZones.size(), 1u);
    EXPECT_EQ(back.TimeZones[0].ZoneID, "Europe/Berlin");
    EXPECT_DOUBLE_EQ(back.TimeZones[0].Standard.OffsetTo, calendar.TimeZones[0].Standard.OffsetTo);
    EXPECT_TRUE(back.TimeZones[0].Daylight.Present);
    EXPECT_EQ(back.TimeZones[0].Daylight.Rule.Month, calendar.TimeZones[0].Daylight.Rule.Month);

    // Written again, the parameters sit on their properties once more.
    loaded.Summary = event.Summary;
    // The rows hold no ordinary properties. A kept parameter finds its place again by property
    // name and value digest, so SUMMARY needs the value it had when saved, or X-LANG and X-NOTE
    // would have nothing to attach to.
    loaded.DTStart = event.DTStart;
    loaded.TimeFormat = event.TimeFormat;
    loaded.UID = "abc";
    const std::string text = back.BuildText(true);
    TvCalendar again;
    ASSERT_TRUE(again.Parse(text, false, false)) << text;
    ASSERT_EQ(again.Objects.size(), 1u);
    EXPECT_EQ(Sorted(again.Objects[0]->ExtraParameters, true), Sorted(event.ExtraParameters, true))
        << text;
    EXPECT_EQ(Unmapped(again.Objects[0]->ExtraProperties), Unmapped(event.ExtraProperties));
    EXPECT_NE(text.find("TZID:Europe/Berlin"), std::string::npos) << text;

    // An update replaces every row of the item.
    TvCalendar other;
    // This calendar has no zone and its event no parameters, so six rows must shrink to one; a
    // leftover tz or xattr row would raise the count.
    TvCalendarObject& plain = other.AddObject(vctEvent);
    AppendAttribute(plain.ExtraProperties, "X-ONLY", "1", {}, {});
    SaveItemAttributes(*session_, "ev1", "ev1", plain);
    EXPECT_EQ(AttributeRows("ev1"), 1);
}

TEST_P(ItemConvertStoreTest, RowsOfEachTypeReachOnlyTheirObjects) {
    TvCard card;
    ASSERT_TRUE(
        card.Parse("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\n"
                   "KEY;ENCODING=b:MIIBCgKCAQEAzx==\r\n"
                   "TEL;TYPE=WORK;X-ORDER=2:555 1234\r\nX-ABLABEL:friend\r\n"
                   "END:VCARD\r\n",
                   false, false));
    // Two empty keys would compare equal further down, so the parser must have filled this one
    // first.
    ASSERT_FALSE(card.Key.empty());
    SaveItemAttributes(*session_, {}, "c1", card);
    TvCard cardBack;
    LoadItemAttributes("c1", cardBack, "C");
    EXPECT_EQ(cardBack.Key, card.Key) << "the certificate";
    EXPECT_EQ(Sorted(cardBack.ExtraProperties, false), Sorted(card.ExtraProperties, false));
    EXPECT_EQ(Sorted(cardBack.ExtraParameters, true), Sorted(card.ExtraParameters, true));

    // Hand-made rows: a note body, a kept parameter whose value was
    // percent-encoded, a type nobody reads.
    AddItemAttribute(*session_, "n1", "note", "the body\r\nline two", {});
    // The row is property, digest, parameter name and value, parted by ';'. It has to load as
    // PropertyName G, ValueDigest TYPE=WORK, Name TEL and Value "555 1234", the %20 turned back
    // into a blank.
    AddItemAttribute(*session_, "n1", "xattr", "G;TYPE=WORK;TEL;555%201234", {});
    AddItemAttribute(*session_, "n1", "other", "ignored", "X-IGNORED");
    AddItemAttribute(*session_, "n1", "cert", "not for notes", {});
    struct Case {
        const char* Class;
        const char* Body;
    };
    // Only N and F take the body; E and the empty class leave it blank. The xattr row is loaded
    // for all four.
    for (const Case& c : {Case{"N", "the body\r\nline two"}, Case{"F", "the body\r\nline two"},
                          Case{"E", ""}, Case{"", ""}}) {
        TvNote note;
        LoadItemAttributes("n1", note, c.Class);
        EXPECT_EQ(note.Body, c.Body) << c.Class;
        ASSERT_EQ(note.ExtraParameters.size(), 1u);
        EXPECT_EQ(note.ExtraParameters[0].Name, "TEL");
        EXPECT_EQ(note.ExtraParameters[0].Value, "555 1234");
        EXPECT_EQ(note.ExtraParameters[0].PropertyName, "G");
        EXPECT_EQ(note.ExtraParameters[0].ValueDigest, "TYPE=WORK");
        EXPECT_TRUE(note.ExtraProperties.empty());
    }
    // A time zone row means nothing to a card, a card's row nothing to an
    // event; an item without rows leaves the object as it was.
    AddItemAttribute(*session_, "c2", "tz", "BEGIN:VTIMEZONE\r\nTZID:X\r\nEND:VTIMEZONE\r\n", {});
    TvCard second;
    second.Note = "kept";
    LoadItemAttributes("c2", second, "C");
    LoadItemAttributes("none", second, "C");
    EXPECT_EQ(second.Note, "kept");
    EXPECT_TRUE(second.ExtraProperties.empty());
    TvCalendar calendar;
    TvCalendarObject& event = calendar.AddObject(vctEvent);
    LoadItemAttributes("c1", event, "E");
    EXPECT_TRUE(calendar.TimeZones.empty());
    LoadItemAttributes("c2", event, "E");
    ASSERT_EQ(calendar.TimeZones.size(), 1u);
    EXPECT_EQ(calendar.TimeZones[0].ZoneID, "X");
}

// Each save makes the stored set match the list it is given, so the steps of this test build on
// one another and cannot be reordered.
TEST_P(ItemConvertStoreTest, AttachmentsLinksAndThePhoto) {
    const std::string png = "\x89PNG\r\n\x1a\n" + Bytes(3000, 7);
    // PDF bytes declared as image/png: the file must be named 1.png, so the name follows the
    // declared type and not the content.
    const std::string pdf = "%PDF-1.4\n" + Bytes(500, 3);
    TvCard holder;
    holder.Photo = {png, "PNG"};
    // A binary entry is filed under its place in the list, counted from 1, and the subtype of its
    // format: list[0] gives 1.png and list[2] gives 3.plain, though it is called notes.txt. A link
    // takes the last path segment, decoded and without the query, plus .url; the '/' inside ?x=1/2
    // must not be taken for a path separator, so the result is "Plan A.pdf.url".
    TvAttachments list(4);
    list[0] = {vtBinary, "", pdf, "image/png"};
    list[1] = {vtURL, "", "https://other.example/docs/Plan%20A.pdf?x=1/2", "application/pdf"};
    list[2] = {vtBinary, "notes.txt", "plain text", "text/plain"};
    list[3] = {vtBinary, "", "", "text/plain"};  // no data: nothing stored
    SaveItemAttachments(*session_, 0, "a1", &holder, list);
    // The photo is stored as ContactPicture.jpg even for a PNG; its real type is kept apart from
    // the name and comes back as ImageType below.
    EXPECT_EQ(StoredNames("a1"), (std::vector<std::string>{"1.png", "3.plain", "ContactPicture.jpg",
                                                           "Plan A.pdf.url"}));
    EXPECT_EQ(testing::ReadRaw(ItemFolder("a1") + "1.png"), pdf);
    EXPECT_EQ(testing::ReadRaw(ItemFolder("a1") + "Plan A.pdf.url"), list[1].Data);

    // Read back as links: a file as its WebDAV address, a link as itself.
    TvCard photo;
    TvAttachments links;
    LoadItemAttachments(*session_, 0, "a1", false, &photo, links);
    EXPECT_EQ(photo.Photo.Data, png);
    EXPECT_EQ(photo.Photo.ImageType, "PNG");
    ASSERT_EQ(links.size(), 3u);
    // Byte order puts capitals before small letters: 1.png, Plan A.pdf.url, notes.txt. The fixed
    // indexes below depend on it. notes.txt is the name given at the save, although the file is
    // 3.plain.
    std::sort(links.begin(), links.end(),
              [](const TvAttachment& a, const TvAttachment& b) { return a.FileName < b.FileName; });
    EXPECT_EQ(links[0].FileName, "1.png");
    EXPECT_EQ(links[0].Kind, vtURL);
    EXPECT_EQ(links[0].FormatType, "image/png");
    EXPECT_TRUE(links[0].Data.starts_with("https://dav.example.com:8443/webdav/attachments/"))
        << links[0].Data;
    EXPECT_TRUE(links[0].Data.ends_with("/a1/1.png")) << links[0].Data;
    EXPECT_EQ(links[1].FileName, "Plan A.pdf.url");
    EXPECT_EQ(links[1].Kind, vtURL);
    EXPECT_EQ(links[1].Data, list[1].Data);
    EXPECT_EQ(links[2].FileName, "notes.txt");
    EXPECT_EQ(links[2].FormatType, "text/plain");

    // Embedded: file content, the link stays a link; without a holder the
    // photo is skipped.
    TvAttachments embedded;
    LoadItemAttachments(*session_, 0, "a1", true, nullptr, embedded);
    ASSERT_EQ(embedded.size(), 3u);
    for (const TvAttachment& a : embedded) {
        if (a.FileName == "Plan A.pdf.url") {
            EXPECT_EQ(a.Kind, vtURL);
        } else {
            EXPECT_EQ(a.Kind, vtBinary) << a.FileName;
            EXPECT_EQ(a.Data, a.FileName == "1.png" ? pdf : "plain text");
        }
    }

    // An update that links back to one stored file keeps it and drops the
    // rest (the photo too, as the update brings none).
    TvAttachments update = {links[0]};
    // links[0] holds the WebDAV address ending in /a1/1.png, and SaveItemAttachments recognises it
    // as the item's own file. The list is passed to be changed: the kept entry's Data is emptied,
    // so a caller must not count on the address afterwards.
    SaveItemAttachments(*session_, 0, "a1", nullptr, update);
    EXPECT_EQ(StoredNames("a1"), std::vector<std::string>{"1.png"});
    EXPECT_EQ(testing::ReadRaw(ItemFolder("a1") + "1.png"), pdf);
    EXPECT_TRUE(update[0].Data.empty()) << "a kept link is not stored again";
    // One without links deletes everything before the new one is added.
    TvAttachments fresh = {{vtBinary, "", "new", "image/gif"}};
    SaveItemAttachments(*session_, 0, "a1", nullptr, fresh);
    EXPECT_EQ(StoredNames("a1"), std::vector<std::string>{"1.gif"});
    TvAttachments none;
    // An empty list means the item has no attachments any more, not that nothing changed; index
    // entry and file both go.
    SaveItemAttachments(*session_, 0, "a1", nullptr, none);
    EXPECT_TRUE(StoredNames("a1").empty());
    EXPECT_FALSE(fs::exists(ItemFolder("a1") + "1.gif"));
}

// Attachment names are made from text inside the object. An entry whose name would contain a path,
// written out as in the first or percent-coded as in the second, is left out, and the others are
// still stored.
TEST_P(ItemConvertStoreTest, NamesFromTheObjectStayInsideTheItemFolder) {
    TvAttachments list = {
        {vtBinary, "", "evil", "image/../../../../escaped"},
        {vtURL, "", "https://x.example/a/..%2F..%2Fescaped2", ""},
        {vtURL, "", "https://x.example/a/ok", ""},
        {vtBinary, "", "no type", ""},
    };
    SaveItemAttachments(*session_, 0, "a2", nullptr, list);
    // The entries left out still count for the numbering: the last one is the fourth, and its
    // empty type leaves nothing after the dot.
    EXPECT_EQ(StoredNames("a2"), (std::vector<std::string>{"4.", "ok.url"}));
    const testing::ToolResult r =
        testing::RunTool("grep -rl -e evil -e escaped2 " + testing::ShellQuote(inst_.Root()));
    EXPECT_EQ(r.output, "") << "nothing written elsewhere";

    // A photo entry without image type reads as JPEG; an unknown type is
    // passed over; an item without an index gives nothing.
    ASSERT_EQ(GWAddAttachment(*session_, 0, joeGroup_, "a3", "jpegbytes",
                              "AttName=ContactPicture.jpg&AttType=P&"),
              "ContactPicture.jpg");
    GWAddAttachment(*session_, 0, joeGroup_, "a3", "x", "AttName=id.bin&AttType=I&");
    TvCard card;
    TvAttachments found;
    LoadItemAttachments(*session_, 0, "a3", false, &card, found);
    EXPECT_EQ(card.Photo.Data, "jpegbytes");
    EXPECT_EQ(card.Photo.ImageType, "JPEG");
    EXPECT_TRUE(found.empty());
    LoadItemAttachments(*session_, 0, "no-such-item", true, &card, found);
    EXPECT_TRUE(found.empty());
    // The item exists, but not under 7 as second argument, so that number is part of where the
    // index is looked for.
    LoadItemAttachments(*session_, 7, "a3", true, &card, found);
    EXPECT_TRUE(found.empty());
}

// Checks the written photo with a reader that shares no code with ours, once in each vCard
// version, as 2.1 and 3.0 mark base64 and the type differently.
TEST_P(ItemConvertStoreTest, Python3VobjectReadsThePhotoBack) {
    const std::string png = "\x89PNG\r\n\x1a\n" + Bytes(5000, 11);
    TvCard holder;
    holder.Photo = {png, "PNG"};
    TvAttachments none;
    SaveItemAttachments(*session_, 0, "p1", &holder, none);
    for (const char* version : {"3.0", "2.1"}) {
        TvCard card;
        card.FormattedName = "Ann";
        card.Name.LastName = "Ann";
        ApplyExportParams(std::string("vcard;VERSION=") + version, card);
        TvAttachments ignored;
        LoadItemAttachments(*session_, 0, "p1", false, &card, ignored);
        const testing::TempDir dir;
        const std::string file = testing::WriteTestFile(dir, "card.vcf", card.BuildText(true));
        int code = -1;
        const std::string out = testing::RunPython(dir, R"PY(
import sys, binascii, vobject
card = vobject.readOne(open(sys.argv[1], encoding='utf-8').read())
value = card.photo.value
if isinstance(value, str):
    import base64
    value = base64.b64decode(value)
print(binascii.hexlify(value).decode())
print(','.join(card.photo.params.get('TYPE', [])).upper())
)PY",
                                                   {file}, &code);
        ASSERT_EQ(code, 0) << out;
        const std::vector<std::string> lines = testing::OutputLines(out);
        ASSERT_EQ(lines.size(), 2u) << out;
        std::string hex;
        static const char digits[] = "0123456789abcdef";
        // unsigned char is needed: 0x89 as a signed char would be negative and so would the index;
        // here it gives '8' and '9'.
        for (const unsigned char c : png) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        EXPECT_EQ(lines[0], hex) << version;
        EXPECT_EQ(lines[1], "PNG") << version;
    }
}

// ApplyItemIdentity answers through its last two arguments: ;MATCHUID puts the id of the stored
// item in the first, ;SETUID adds the UID as a coded field to the second.
TEST_P(ItemConvertStoreTest, SetUIDStoresAndMatchUIDFindsTheItem) {
    const std::string sid = session_->SessionID;
    // The first import of a text with ";SETUID" stores its UID.
    std::string item, query;
    // The prefixes name the columns, EVN_ID and EvnUID. Nothing is stored yet, so no id is found,
    // but the UID is still handed on: the apostrophe becomes %27, the backslash %5C and the blank
    // %20.
    ApplyItemIdentity(true, "EVN", "Evn", sid, "o'brien\\ 1", ";SETUID;MATCHUID", item, query);
    EXPECT_EQ(item, "");
    EXPECT_EQ(query, "EvnUID=o%27brien%5C%201&");
    AddEvent("e1", joeGroup_, joeOwner_, "", "U");
    SetUID("Event", "EVN_ID", "e1", "EvnUID", "o'brien\\ 1");
    AddEvent("e2", joeGroup_, joeOwner_, "", "U");
    SetUID("Event", "EVN_ID", "e2", "EvnUID", "ABC");
    AddEvent("e3", annGroup_, annOwner_, "", "U");
    SetUID("Event", "EVN_ID", "e3", "EvnUID", "ann-uid");

    struct Case {
        const char* UID;
        const char* Params;
        const char* Given;
        const char* Found;
        const char* Query;
    };
    const Case cases[] = {
        // The second import of the same text updates the first item.
        {"o'brien\\ 1", ";SETUID;MATCHUID", "", "e1", "EvnUID=o%27brien%5C%201&"},
        {"ABC", ";matchuid", "", "e2", ""},
        {"abc", ";MATCHUID", "", "", ""},              // exact case
        {"x' OR '1'='1", ";MATCHUID", "", "", ""},     // a value, never SQL
        {"ann-uid", ";MATCHUID", "", "", ""},          // another group's item
        {"ABC", ";MATCHUID", "given", "given", ""},    // an id given: no lookup
        {"ABC", "", "", "", ""},                       // without the token
        {"", ";MATCHUID;SETUID", "", "", "EvnUID=&"},  // an empty UID finds nothing
    };
    for (const Case& c : cases) {
        std::string id = c.Given, q;
        ApplyItemIdentity(true, "EVN", "Evn", sid, c.UID, c.Params, id, q);
        EXPECT_EQ(id, c.Found) << c.UID << " " << c.Params;
        EXPECT_EQ(q, c.Query) << c.UID << " " << c.Params;
    }

    // Contacts work the same on their own table.
    Exec(
        "INSERT INTO ContactItem (ITM_ID, ITMGRP_ID, ITMOWN_ID, ItmClass, ItmShareType, ItmUID) "
        "VALUES ('k1', " +
        Literal(joeGroup_) + ", " + Literal(joeOwner_) + ", 'C', 'U', 'card-1')");
    std::string contact, q;
    ApplyItemIdentity(false, "ITM", "Itm", sid, "card-1", ";MATCHUID;SETUID", contact, q);
    EXPECT_EQ(contact, "k1");
    EXPECT_EQ(q, "ItmUID=card-1&");
    // Without this the k1 just found would count as a given id and no lookup would take place.
    contact.clear();
    ApplyItemIdentity(true, "EVN", "Evn", sid, "card-1", ";MATCHUID", contact, q);
    EXPECT_EQ(contact, "") << "an event lookup does not see contacts";
}

TEST_P(ItemConvertStoreTest, DuplicateTestsQuoteTheirValues) {
    AddEvent("d1", joeGroup_, joeOwner_, "", "U");
    // The title has both an apostrophe and a backslash, on which the engines differ: MariaDB by
    // default reads a backslash in a string as an escape, SQLite as a plain character.
    Exec("UPDATE Event SET EvnTitle = " + Literal("it's \\ done") +
         ", EvnStartDate = 2455198 WHERE EVN_ID = 'd1'");
    struct Case {
        std::string Condition;
        bool Finds;
    };
    const Case cases[] = {
        {VerifyColumnTest("EvnTitle", "it's \\ done") + " And " +
             VerifyColumnTest("EvnStartDate", "2455198"),
         true},
        {VerifyColumnTest("EvnTitle", "x' OR '1'='1"), false},
        {VerifyColumnTest("EvnStartDate", "1 OR 1=1"), false},
        {VerifyColumnTest("NoSuchColumn", "1"), false},
        {VerifyColumnTest("EvnTitle", "it's \\ done") + " And " + VerifyColumnTest("EvnClass", "E"),
         true},
    };
    for (const Case& c : cases) {
        // Not const, because ReadResultHeader takes the header off the text; SplitResultRows then
        // counts just data rows.
        std::string rows =
            QueryFolderItems(session_->SessionID, c.Condition, {}, "EVENTLIST", {}, false, true);
        std::vector<std::string> columns;
        ASSERT_TRUE(ReadResultHeader(rows, columns)) << c.Condition << ": " << rows;
        EXPECT_EQ(SplitResultRows(rows).size(), c.Finds ? 1u : 0u) << c.Condition;
    }
    EXPECT_EQ(VerifyColumnTest("NoSuchColumn", "1"), "1=0");
    // A value that is no number becomes null, and in SQL a comparison with null is not true even
    // for a null column. The condition stays valid and finds nothing, like the 1=0 for an unknown
    // column.
    EXPECT_EQ(VerifyColumnTest("EvnStartDate", "1 OR 1=1"), "EvnStartDate=null");
}

INSTANTIATE_TEST_SUITE_P(Engines, ItemConvertStoreTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
