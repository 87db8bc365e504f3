// The export and import calls through the dispatcher against SQLite and
// the MariaDB test server: the document as xmllint and python3's lxml read
// it, the round trip into an empty group, a document that names another
// group's rows, a second import, an import that fails half-way, and the
// deletion of a group's data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "groupware/calls/GWDataExport.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

// Enough for Joe to open Ann's group in the tests below, but not to export that group or to delete
// its rows.
constexpr std::uint32_t kRead = 0x80000060u;

// Reads a document with lxml: the root's name and attributes, then per
// table its name, whether it was written self-closing, and its rows with
// the record, group and owner ids blanked ("*"), each row's values decoded
// (percent-decoded where Encoding="url"), rows sorted: a document compared
// up to its keys.
constexpr const char* kReadDocument = R"(
import sys, urllib.parse
from lxml import etree
text = open(sys.argv[1], 'rb').read()
root = etree.fromstring(text)
ids = {'EVN_ID','EVNRCR_ID','RMN_ID','RMNEVN_ID','CNT_ID','CNTEVN_ID','RCR_ID','EXP_ID',
       'EXPRCR_ID','EXPEVNID','ITM_ID','LCT_ID','LCTITM_ID','PHN_ID','PHNLCT_ID','ATR_ID',
       'ATRITM_ID','DATATR_ID','GRP_ID','FDRGRP_ID','FRTGRP_ID','EVNGRP_ID','ITMGRP_ID',
       'EVNOWN_ID','ITMOWN_ID','GRPOWN_ID'}
def value(e):
    t = e.text or ''
    return urllib.parse.unquote(t, encoding='latin-1') if e.get('Encoding') == 'url' else t
for cal in ([root] if root.tag == 'Calendar' else list(root)):
    print('doc', cal.tag, sorted(cal.attrib.items()))
    for table in cal:
        closed = (b'<' + table.tag.encode() + b'/>') in text
        cols = [c.text for c in table.findall('COLUMNS/COLUMNVALUE')]
        print('table', table.tag, 'empty' if closed and len(table) == 0 else len(table.findall('FIELDS')))
        rows = []
        for f in table.findall('FIELDS'):
            vals = [value(v) for v in f.findall('FIELDVALUE')]
            rows.append(repr([(c, '*' if c.upper() in ids and v else v) for c, v in zip(cols, vals)]))
        for r in sorted(rows):
            print(' ', r)
)";

// The tests make each call by its name, as a client would, and check the answers against the
// tables, which store_ reads directly. Read and WellFormed hand a document to two parsers that
// share no code with the export.
class GWDataExportTest : public testing::GroupwareCallTest {
  protected:
    // Joe's group with two folders, a rights row, an event with a value
    // that needs escaping and one XML cannot carry, its reminder, attendee,
    // recurrence and exception, a contact with a location and a phone, and
    // an attribute with its data.
    void FillJoe() {
        AddFolder(joeGroup_, "Files", "F");
        AddRight(joeGroup_, "Events", "ann@example.com", kRead);
        // The title holds characters that XML must escape, the note a control character that XML
        // cannot carry, so one row drives both ways of writing a value. In the C++ literal the hex
        // escape ends at y, which is no hex digit: the note is the eight bytes x, 01, y, tab, z,
        // CR, LF, w.
        Exec(
            "INSERT INTO Event (EVN_ID, EVNGRP_ID, EVNOWN_ID, EVNRCR_ID, EvnFolder, EvnClass, "
            "EvnTitle, EvnNote, EvnStartDate, Evn_Modified) VALUES ('e1', " +
            Literal(joeGroup_) + ", " + Literal(joeOwner_) +
            ", 'r1', 'Events', 'E', 'a < b & \"c\"', " + Literal(std::string("x\x01y\tz\r\nw")) +
            ", 2460000, 1700000000)");
        Exec(
            "INSERT INTO EventReminder (RMN_ID, RMNEVN_ID, RmnMinutesBefore) VALUES ('m1', 'e1', "
            "15)");
        Exec("INSERT INTO EventContact (CNT_ID, CNTEVN_ID, CntEmail) VALUES ('c1', 'e1', 'x@y')");
        // The rule row does not name its event: the event's EVNRCR_ID 'r1' is the link, so this
        // row can be told to be Joe's only by way of Event.
        Exec("INSERT INTO EventRecurrence (RCR_ID, RcrCount) VALUES ('r1', 3)");
        Exec(
            "INSERT INTO EventException (EXP_ID, EXPRCR_ID, ExpDate) VALUES ('x1', 'r1', 2460001)");
        Exec(
            "INSERT INTO ContactItem (ITM_ID, ITMGRP_ID, ITMOWN_ID, ItmFolder, ItmTitle) VALUES "
            "('i1', " +
            Literal(joeGroup_) + ", " + Literal(joeOwner_) + ", 'Contacts', 'Ann')");
        Exec(
            "INSERT INTO ContactLocation (LCT_ID, LCTITM_ID, LctEmail1) VALUES ('l1', 'i1', "
            "'a@b')");
        // The phone hangs on the location, not on the contact: p1 leads to l1, l1 to i1, and only
        // i1 names the group.
        Exec("INSERT INTO ContactPhone (PHN_ID, PHNLCT_ID, PhnNumber) VALUES ('p1', 'l1', '+1 2')");
        Exec("INSERT INTO ItemAttr (ATR_ID, ATRITM_ID, AtrType) VALUES ('t1', 'e1', 'note')");
        // The data reaches the group in steps as well: t1 is the attribute, whose item is e1, here
        // an event and not a contact.
        Exec("INSERT INTO ItemAttrData (DATATR_ID, DataChunk, DataValue) VALUES ('t1', 1, 'n')");
    }
    std::string Read(const std::string& document) {
        const std::string path = testing::WriteTestFile(dir_, "doc.xml", document);
        // Starts as a failure, so that a run which never sets the code does not pass for a good
        // one. A failed run is recorded and its output still returned, which then fails the
        // caller's comparison too.
        int code = -1;
        const std::string out = testing::RunPython(dir_, kReadDocument, {path}, &code);
        EXPECT_EQ(code, 0) << out;
        return out;
    }
    bool WellFormed(const std::string& document) {
        const std::string path = testing::WriteTestFile(dir_, "lint.xml", document);
        int code = -1;
        // The exit code alone decides; xmllint's messages are thrown away, and --noout keeps it
        // from printing the document back.
        testing::ToolOutput("/usr/bin/xmllint --noout " + testing::ShellQuote(path) + " 2>&1",
                            &code);
        return code == 0;
    }
    // The group entry of Group for Session.
    static std::string Open(const std::string& session, const std::string& group) {
        return Call("opengroup", session, group);
    }
    std::string Scalar(const std::string& sql) const {
        const std::string rows = store_->Rows(sql);
        // Gives the first row. Without any row find returns npos and substr the whole text, which
        // is empty. A COUNT(*) query yields a row even for an empty table, so the std::stol calls
        // on it get a number.
        return rows.substr(0, rows.find('\n'));
    }

    testing::TempDir dir_;
};

TEST_P(GWDataExportTest, ExportWritesEveryTableInOrderAndPeersReadItBack) {
    FillJoe();
    const std::string joe = Login("joe");
    const std::string entry = Open(joe, joeGroup_);
    ASSERT_FALSE(entry.empty());
    // Through the call interface the document has no ID attribute.
    const std::string doc = Call("exportgroup", entry);
    // rfind from position 0 can match only at the very start, so this is a prefix test. It shows
    // at once that there is no declaration, no ID attribute and no white space before the first
    // table.
    ASSERT_EQ(doc.rfind("<Calendar><Folders><COLUMNS><COLUMNVALUE>FDR_ID</COLUMNVALUE>", 0), 0u)
        << doc.substr(0, 200);
    EXPECT_TRUE(WellFormed(doc)) << doc;
    const std::string read = Read(doc);
    // Counted in the database rather than written as a number, so the test holds whatever folders
    // the fixture gave the group besides "Files".
    const std::string joeFolders =
        Scalar("SELECT COUNT(*) FROM Folders WHERE FDRGRP_ID = " + Literal(joeGroup_));
    std::vector<std::string> tables;
    // The script starts the row lines with two spaces and prints values through repr, which keeps
    // line breaks escaped. No stored value can therefore begin a line and be taken for a table.
    for (const std::string& line : testing::OutputLines(read))
        if (line.rfind("table ", 0) == 0) tables.push_back(line);
    EXPECT_EQ(tables,
              (std::vector<std::string>{
                  "table Folders " + joeFolders, "table FolderRights 1", "table Event 1",
                  "table EventReminder 1", "table EventContact 1", "table EventRecurrence 1",
                  "table EventException 1", "table ContactItem 1", "table ContactLocation 1",
                  "table ContactPhone 1", "table ItemAttr 1", "table ItemAttrData 1"}))
        << read;
    // The script prints each column with its value as a Python tuple, so this finds the title
    // under its own column name, with its markup characters restored by the parser.
    EXPECT_NE(read.find("('EvnTitle', 'a < b & \"c\"')"), std::string::npos) << read;
    EXPECT_NE(read.find("('EvnNote', 'x\\x01y\\tz\\r\\nw')"), std::string::npos) << read;
    // One byte that XML cannot carry turns the whole value to percent-encoding: 01 becomes %01,
    // and the tab, CR and LF, which XML could carry, become %09, %0D and %0A. The CR LF pair also
    // escapes the line end normalization of XML parsers this way.
    EXPECT_NE(doc.find("<FIELDVALUE Encoding=\"url\">x%01y%09z%0D%0Aw</FIELDVALUE>"),
              std::string::npos);

    // An empty group: every table self-closing, in the same order.
    Exec("DELETE FROM Folders WHERE FDRGRP_ID = " + Literal(annGroup_));
    // No rights row lets anybody into Ann's group yet: the super session opens and exports it
    // without a share.
    const std::string super = Login("super");
    const std::string annEntry = Open(super, annGroup_);
    EXPECT_EQ(Call("exportgroup", annEntry),
              "<Calendar><Folders/><FolderRights/><Event/><EventReminder/><EventContact/>"
              "<EventRecurrence/><EventException/><ContactItem/><ContactLocation/>"
              "<ContactPhone/><ItemAttr/><ItemAttrData/></Calendar>");

    // Refusals: another owner's group opened through a share, a session
    // that is gone.
    AddRight(annGroup_, "", "joe@example.com", kRead);
    // The share was added after Joe logged in and counts all the same. The opening has to succeed
    // here, or the refusal below would only show that there is no entry.
    const std::string shared = Open(joe, annGroup_);
    ASSERT_FALSE(shared.empty());
    EXPECT_EQ(Call("exportgroup", shared), "");
    EXPECT_EQ(LastError(joe), 2);
    // With the session gone there is none to ask for a LastError, so the empty answer is all that
    // can be checked.
    EXPECT_EQ(Call("exportgroup", "0123456789abcdef0123456789abcdef-1"), "");
}

TEST_P(GWDataExportTest, UsersDocumentRoundTripsIntoANewAccountOnce) {
    FillJoe();
    const std::string joe = Login("joe");
    const std::string super = Login("super");
    // An ordinary account is refused even for its own address. The refusal is an empty text from
    // the call that returns a document and "0" from the one that returns success.
    EXPECT_EQ(Call("exportdata", joe, "joe@example.com"), "");
    EXPECT_EQ(LastError(joe), 2);
    EXPECT_EQ(Call("importdata", joe, "<Users/>"), "0");
    EXPECT_EQ(LastError(joe), 2);

    // An address without a group adds nothing to the list and is no error; when no address has
    // one, the root itself is self-closing.
    const std::string users = Call("exportdata", super, "joe@example.com;nobody@example.com");
    ASSERT_EQ(users.rfind("<Users><Calendar ID=\"joe@example.com\"><Folders>", 0), 0u)
        << users.substr(0, 200);
    EXPECT_TRUE(WellFormed(users));
    EXPECT_EQ(Call("exportdata", super, "nobody@example.com"), "<Users/>");

    // Into an address without owner: its owner and group rows are made,
    // no default folders beside the document's.
    std::string copy = users;
    // The first match is the ID attribute, as the prefix test above has shown. Both addresses are
    // 15 characters long.
    copy.replace(copy.find("joe@example.com"), 15, "new@example.com");
    const long folders = store_->Count("Folders");
    const long joeFolders =
        std::stol(Scalar("SELECT COUNT(*) FROM Folders WHERE FDRGRP_ID = " + Literal(joeGroup_)));
    ASSERT_EQ(Call("importdata", super, copy), "1");
    const std::string newGroup = Scalar(
        "SELECT GRP_ID FROM EventGroup, EventOwner WHERE GRPOWN_ID = OWN_ID AND "
        "OWN_Email = 'new@example.com'");
    ASSERT_FALSE(newGroup.empty());
    EXPECT_EQ(store_->Count("Folders"), folders + joeFolders);
    const std::string again = Call("exportdata", super, "new@example.com");
    // The script blanks the record, group and owner ids and sorts the rows after that, so new keys
    // and another row order make no difference. What remains different is the address in the "doc"
    // line, which is replaced here.
    std::string expected = Read(users);
    expected.replace(expected.find("joe@example.com"), 15, "new@example.com");
    EXPECT_EQ(Read(again), expected) << "the same document up to the keys";
    // The count would also be 1 had the import left the event out because its key exists. The
    // comparison above rules that out: the copy is there, under another key.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Event WHERE EVN_ID = 'e1'"), "1")
        << "the copy has keys of its own";

    // A second import inserts nothing.
    const long events = store_->Count("Event");
    const long rights = store_->Count("FolderRights");
    const long data = store_->Count("ItemAttrData");
    EXPECT_EQ(Call("importdata", super, copy), "1");
    EXPECT_EQ(store_->Count("Folders"), folders + joeFolders);
    EXPECT_EQ(store_->Count("Event"), events);
    EXPECT_EQ(store_->Count("FolderRights"), rights);
    EXPECT_EQ(store_->Count("ItemAttrData"), data);
    EXPECT_EQ(Call("importdata", super, "no document"), "0");
}

TEST_P(GWDataExportTest, ImportStaysInsideTheTargetGroup) {
    AddFolder(annGroup_, "Secret");
    // The document below writes the same 32 bits as a signed number: 0x800001FF is -2147483648 +
    // 511 = -2147483137.
    AddRight(annGroup_, "Secret", "ann@example.com", 0x800001FFu);
    AddEvent("ann1", annGroup_, annOwner_, "Secret", "P");
    // Event is read whole here and by the key 'ann1' after the import. The two texts can be equal
    // because ann1 is the one event in the table now. ORDER BY keeps the row order the same on
    // each engine.
    const std::string before =
        store_->Rows("SELECT FRTFDR_ID, FrtEmail, FrtRight FROM FolderRights WHERE FRTGRP_ID = " +
                     Literal(annGroup_) + " ORDER BY FRTFDR_ID, FrtEmail") +
        store_->Rows("SELECT EVN_ID, EVNGRP_ID, EvnTitle FROM Event ORDER BY EVN_ID");
    // A document that names Ann's group, her owner and her event's key,
    // with a column the schema lacks and one of another table.
    const std::string doc =
        "<Calendar><Folders><COLUMNS><COLUMNVALUE>FDR_ID</COLUMNVALUE><COLUMNVALUE>FDRGRP_ID"
        "</COLUMNVALUE><COLUMNVALUE>FdrType</COLUMNVALUE></COLUMNS><FIELDS><FIELDVALUE>Secret"
        "</FIELDVALUE><FIELDVALUE>" +
        annGroup_ +
        "</FIELDVALUE><FIELDVALUE>E</FIELDVALUE>"
        "</FIELDS></Folders><FolderRights><COLUMNS><COLUMNVALUE>FRTGRP_ID</COLUMNVALUE>"
        "<COLUMNVALUE>FRTFDR_ID</COLUMNVALUE><COLUMNVALUE>FrtEmail</COLUMNVALUE><COLUMNVALUE>"
        "FrtRight</COLUMNVALUE></COLUMNS><FIELDS><FIELDVALUE>" +
        annGroup_ +
        "</FIELDVALUE><FIELDVALUE>Secret</FIELDVALUE><FIELDVALUE>joe@example.com</FIELDVALUE>"
        "<FIELDVALUE>-2147483137</FIELDVALUE></FIELDS></FolderRights><Event><COLUMNS>"
        "<COLUMNVALUE>EVN_ID</COLUMNVALUE><COLUMNVALUE>NoSuchColumn</COLUMNVALUE><COLUMNVALUE>"
        "FrtEmail</COLUMNVALUE><COLUMNVALUE>EVNGRP_ID</COLUMNVALUE><COLUMNVALUE>EVNOWN_ID"
        "</COLUMNVALUE><COLUMNVALUE>EvnTitle</COLUMNVALUE></COLUMNS><FIELDS><FIELDVALUE>ann1"
        "</FIELDVALUE><FIELDVALUE>x</FIELDVALUE><FIELDVALUE>y</FIELDVALUE><FIELDVALUE>" +
        annGroup_ + "</FIELDVALUE><FIELDVALUE>" + annOwner_ +
        "</FIELDVALUE><FIELDVALUE>planted</FIELDVALUE><FIELDVALUE>beyond</FIELDVALUE></FIELDS>"
        "</Event><EventReminder/></Calendar>";

    const std::string joe = Login("joe");
    const std::string own = Open(joe, joeGroup_);
    EXPECT_EQ(Call("importgroup", own, doc), "0") << "the owner alone may not import";
    EXPECT_EQ(LastError(joe), 2);

    const std::string super = Login("super");
    const std::string target = Open(super, joeGroup_);
    // The event row has six columns and seven values. "beyond" has no column to go with it, and
    // two of the columns are not in Event; the import passes over all of these and still succeeds.
    ASSERT_EQ(Call("importgroup", target, doc), "1");
    EXPECT_EQ(store_->Rows("SELECT FRTFDR_ID, FrtEmail, FrtRight FROM FolderRights WHERE "
                           "FRTGRP_ID = " +
                           Literal(annGroup_) + " ORDER BY FRTFDR_ID, FrtEmail") +
                  store_->Rows("SELECT EVN_ID, EVNGRP_ID, EvnTitle FROM Event WHERE EVN_ID = "
                               "'ann1' ORDER BY EVN_ID"),
              before)
        << "Ann's group is as it was";
    // A folder's id is its name and is kept as it stands. Joe's "Secret" and Ann's are two rows,
    // told apart by FDRGRP_ID, which the import has rewritten.
    EXPECT_EQ(Scalar("SELECT FdrType FROM Folders WHERE FDR_ID = 'Secret' AND FDRGRP_ID = " +
                     Literal(joeGroup_)),
              "E");
    EXPECT_EQ(Scalar("SELECT FrtEmail FROM FolderRights WHERE FRTFDR_ID = 'Secret' AND "
                     "FRTGRP_ID = " +
                     Literal(joeGroup_)),
              "joe@example.com");
    // This lists all events of Joe's group, so the expected text also says that there is exactly
    // one. The group and owner the document named are replaced, and the key is derived from
    // "ann1".
    EXPECT_EQ(store_->Rows("SELECT EVN_ID, EVNOWN_ID, EvnTitle FROM Event WHERE EVNGRP_ID = " +
                           Literal(joeGroup_)),
              ImportedRecordKey(joeGroup_, "ann1") + "|" + joeOwner_ + "|planted\n");
    EXPECT_EQ(Call("importgroup", target, "<Nothing/>"), "0") << "no table element";
}

TEST_P(GWDataExportTest, AFailingImportWritesNothing) {
    const std::string super = Login("super");
    const std::string target = Open(super, joeGroup_);
    const long folders = store_->Count("Folders");
    // Two rows with one key: both pass the existence test, the second
    // insert fails, and the folder before them goes too.
    const std::string doc =
        "<Calendar><Folders><COLUMNS><COLUMNVALUE>FDR_ID</COLUMNVALUE><COLUMNVALUE>FdrType"
        "</COLUMNVALUE></COLUMNS><FIELDS><FIELDVALUE>New</FIELDVALUE><FIELDVALUE>E</FIELDVALUE>"
        "</FIELDS></Folders><Event><COLUMNS><COLUMNVALUE>EVN_ID</COLUMNVALUE></COLUMNS><FIELDS>"
        "<FIELDVALUE>d</FIELDVALUE></FIELDS><FIELDS><FIELDVALUE>d</FIELDVALUE></FIELDS></Event>"
        "</Calendar>";
    EXPECT_EQ(Call("importgroup", target, doc), "0");
    // Code 4 here, where a refused import gives 2: the caller can tell a failed write from a
    // missing permission.
    EXPECT_EQ(LastError(super), 4);
    EXPECT_EQ(store_->Count("Folders"), folders);
    EXPECT_EQ(store_->Count("Event"), 0);

    // A list of accounts is one transaction too: the first account's owner,
    // group and folder go with the second's failure.
    const std::string folderOnly = doc.substr(0, doc.find("<Event>")) + "</Calendar>";
    // Exchanges the ten characters of the opening <Calendar> for one with an ID. The closing tag
    // is part of the body and stays.
    const auto calendar = [](const std::string& id, const std::string& body) {
        return "<Calendar ID=\"" + id + "\">" + body.substr(std::string("<Calendar>").size());
    };
    const long owners = store_->Count("EventOwner");
    EXPECT_EQ(Call("importdata", super,
                   "<Users>" + calendar("a@example.com", folderOnly) +
                       calendar("b@example.com", doc) + "</Users>"),
              "0");
    EXPECT_EQ(store_->Count("EventOwner"), owners);
    EXPECT_EQ(store_->Count("Folders"), folders);
    // One address twice: one owner and group get both parts.
    std::string other = folderOnly;
    // The brackets make the match a whole value. The second part needs a folder of another name,
    // or it would be left out as existing and the count below could not show that both parts
    // arrived.
    other.replace(other.find(">New<"), 5, ">Old<");
    // The addresses differ in case only. The first part's owner and group are still queued when
    // the second is handled, so they are found among the targets the import remembers by
    // lower-cased address.
    EXPECT_EQ(Call("importdata", super,
                   "<Users>" + calendar("c@example.com", folderOnly) +
                       calendar("C@example.com", other) + "</Users>"),
              "1");
    EXPECT_EQ(store_->Count("EventOwner"), owners + 1);
    // Two folders, "New" and "Old", under one owner: neither a second group nor default folders
    // were made.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Folders, EventGroup, EventOwner WHERE FDRGRP_ID = "
                     "GRP_ID AND GRPOWN_ID = OWN_ID AND OWN_Email = 'c@example.com'"),
              "2");
}

TEST_P(GWDataExportTest, DeleteGroupObjectsEmptiesOnlyTheEntrysGroup) {
    FillJoe();
    AddEvent("ann1", annGroup_, annOwner_, "Events", "U");
    const std::string joe = Login("joe");
    AddRight(annGroup_, "", "joe@example.com", kRead);
    EXPECT_EQ(Call("deletegroupobjects", Open(joe, annGroup_)), "0");
    EXPECT_EQ(LastError(joe), 2);
    // Taken before the deletion, to be compared with the count after it.
    const long annFolders =
        std::stol(Scalar("SELECT COUNT(*) FROM Folders WHERE FDRGRP_ID = " + Literal(annGroup_)));
    EXPECT_EQ(Call("deletegroupobjects", Open(joe, joeGroup_)), "1");
    // These tables hold rows of Joe's group alone, so they can be counted whole. Folders and Event
    // also hold rows of Ann's, which must stay, and are checked apart.
    for (const char* table :
         {"EventReminder", "EventContact", "EventRecurrence", "EventException", "ContactItem",
          "ContactLocation", "ContactPhone", "ItemAttr", "ItemAttrData"})
        EXPECT_EQ(store_->Count(table), 0) << table;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Folders WHERE FDRGRP_ID = " + Literal(joeGroup_)), "0");
    EXPECT_EQ(Scalar("SELECT EVN_ID FROM Event"), "ann1");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Folders WHERE FDRGRP_ID = " + Literal(annGroup_)),
              std::to_string(annFolders));
}

// The tests above run through this line, once for each engine that GroupwareEngines() returns.
INSTANTIATE_TEST_SUITE_P(Engines, GWDataExportTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
