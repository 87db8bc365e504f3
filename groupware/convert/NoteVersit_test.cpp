// Notes and file items through addvcalendar and getvcalendar: vNote,
// plain text and SIF notes both ways, file documents with their content
// as the item's one attachment, the duplicate lookup, and the columns they
// leave; python3-vobject reads the vNote texts (syntax only).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto/hash/StringDigests.h"
#include "groupware/convert/FileItems.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "platform/text/DateUtils.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

constexpr const char* kFolder = ";PARAMS=EvnFolder=Notes&";

// What vobject's generic reader sees (values as they stand, escapes
// kept): the component name and each property's name and value.
constexpr const char* kReadNote = R"PY(
import sys, vobject
c = vobject.readOne(open(sys.argv[1], encoding='utf-8').read())
print(c.name)
for line in sorted(c.getChildren(), key=lambda l: l.name):
    if line.name in ('BODY', 'SUMMARY', 'CATEGORIES', 'CLASS'): print(line.name, repr(line.value))
)PY";

class NoteVersitTest : public testing::GroupwareCallTest {
  protected:
    void SetUp() override {
        GroupwareCallTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        own_ = Call("opengroup", Login("joe"), joeGroup_);
        ASSERT_FALSE(own_.empty());
    }
    std::string Column(const std::string& id, const std::string& columns) {
        return store_->Rows("SELECT " + columns + " FROM Event WHERE EVN_ID='" + id + "'");
    }
    std::string own_;
};

TEST_P(NoteVersitTest, NotesInTheirForms) {
    // No SUMMARY: the title is the first 64 characters of the first line.
    std::string line;
    for (int i = 0; i < 50; ++i) line += "\xC3\xA9x";  // 100 characters
    const std::string vnote = "BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY:" + line +
                              "\\nsecond line\r\nCATEGORIES:Work\r\nCLASS:PRIVATE\r\n"
                              "END:VNOTE\r\n";
    const std::string id = Call("addvcalendar", own_, vnote, "", kFolder);
    ASSERT_FALSE(id.empty());
    std::string title;
    for (int i = 0; i < 32; ++i) title += "\xC3\xA9x";
    EXPECT_EQ(Column(id, "EvnClass, EvnTitle, EvnType"), "N|" + title + "|Work\n");

    const std::string text = Call("getvcalendar", own_, id, "");
    const testing::TempDir dir;
    EXPECT_EQ(testing::RunPython(dir, kReadNote, {testing::WriteTestFile(dir, "n.vnt", text)}),
              "VNOTE\nBODY '" + line + "\\\\nsecond line'\nCATEGORIES 'Work'\nCLASS 'PRIVATE'\n" +
                  "SUMMARY '" + title + "'\n")
        << text;
    EXPECT_EQ(Call("getvcalendar", own_, id, "text/plain"), line + "\r\nsecond line");

    // SIF both ways, and plain text in.
    const std::string sif = Call("getvcalendar", own_, id, "sif");
    EXPECT_NE(sif.find("<note>"), std::string::npos) << sif;
    const std::string copy = Call("addvcalendar", own_, sif, "", std::string("sif") + kFolder);
    ASSERT_FALSE(copy.empty()) << sif;
    EXPECT_EQ(Call("getvcalendar", own_, copy, "text/plain"), line + "\r\nsecond line");
    const std::string plain = Call("addvcalendar", own_, "Shopping\r\nmilk", "", "text/plain");
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(Column(plain, "EvnClass, EvnTitle"), "N|Shopping\n");
    EXPECT_EQ(Call("getvcalendar", own_, plain, "text/plain"), "Shopping\r\nmilk");

    // A note without change time gets today in its start columns; the
    // same text again is found with VERIFY.
    const std::int32_t today = DateToJulianDay(Now());
    EXPECT_EQ(Column(plain, "EvnStartDate"), std::to_string(today) + "\n");
    EXPECT_EQ(Call("addvcalendar", own_, "Shopping\r\nmilk", "", "text/plain;VERIFY"), plain);
    // The notes never show up in a calendar of the interval.
    EXPECT_EQ(Call("getvcalendars", own_,
                   std::to_string(today - 1) + "-" + std::to_string(today + 1), "", ";EXPAND"),
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n");
}

TEST_P(NoteVersitTest, FilesCarryTheirContent) {
    TvNote file;
    file.Summary = "report.bin";
    file.URL = "application/octet-stream";
    file.Body = std::string("\x00\x01\xFFpayload\r\n", 11);
    file.Description = "Q1";
    const std::string params = std::string("application/vnd.omads-file+xml") + kFolder;
    const std::string id = Call("addvcalendar", own_, FileItemToXML(file), "", params);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(
        Column(id, "EvnClass, EvnTitle, EvnLocation, EvnRID, EvnComplete, EvnURL, EvnContact"),
        "F|report.bin|report.bin|report.bin|11|application/octet-stream|" +
            GetMD5Digest(file.Body, true) + "\n");
    EXPECT_EQ(Call("getattachmentlist", own_, id, ""),
              Call("getattachmentlist", own_, id, "report.bin"));

    // Every format but "xml" gives the document with the content.
    for (const char* format : {"", "sif", "application/vnd.omads-file+xml"}) {
        const std::string out = Call("getvcalendar", own_, id, format);
        const std::unique_ptr<TvNote> back = XMLToFileItem(out);
        EXPECT_EQ(back->Body, file.Body) << format << out;
        EXPECT_EQ(back->Summary, "report.bin") << format;
        EXPECT_EQ(back->URL, "application/octet-stream") << format;
    }
    const std::string xml = Call("getvcalendar", own_, id, "xml");
    EXPECT_NE(xml.find("report.bin"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("payload"), std::string::npos) << xml;

    // The same content under another name is found with VERIFY.
    file.Summary = "copy.bin";
    EXPECT_EQ(Call("addvcalendar", own_, FileItemToXML(file), "", params + ";VERIFY"), id);
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM Event"), "1\n");

    // A name that would leave the item folder stores nothing.
    file.Summary = "../escape.bin";
    EXPECT_EQ(Call("addvcalendar", own_, FileItemToXML(file), "", params), "");
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM Event"), "1\n");
}

TEST_P(NoteVersitTest, ActiveSyncNotesAreReadAsNotes) {
    // Every ActiveSync item has the root ApplicationData: a note is known by
    // what it holds, or by the class of the item it replaces.
    const std::string eas = std::string("eas") + kFolder;
    const std::string note = Call("addvcalendar", own_,
                                  "<ApplicationData><Subject>Shopping</Subject>"
                                  "<Body><![CDATA[milk & <b>eggs</b>]]></Body>"
                                  "<Sensitivity>0</Sensitivity></ApplicationData>",
                                  "", eas);
    ASSERT_FALSE(note.empty());
    EXPECT_EQ(Column(note, "EvnClass, EvnTitle"), "N|Shopping\n");
    EXPECT_EQ(Call("getvcalendar", own_, note, "text/plain"), "milk & <b>eggs</b>");
    const std::string sticky = Call("addvcalendar", own_,
                                    "<ApplicationData><MessageClass>IPM.StickyNote</MessageClass>"
                                    "<Subject>Call back</Subject><Location>x</Location>"
                                    "</ApplicationData>",
                                    "", eas);
    ASSERT_FALSE(sticky.empty());
    EXPECT_EQ(Column(sticky, "EvnClass, EvnTitle"), "N|Call back\n");
    // A changed note stays a note, an event stays an event.
    EXPECT_EQ(Call("addvcalendar", own_,
                   "<ApplicationData><Subject>Shopping list</Subject><Body>bread</Body>"
                   "</ApplicationData>",
                   note, eas),
              note);
    EXPECT_EQ(Column(note, "EvnClass, EvnTitle"), "N|Shopping list\n");
    const std::string event = Call("addvcalendar", own_,
                                   "<ApplicationData><Subject>Meeting</Subject>"
                                   "<StartTime>20270301T090000Z</StartTime>"
                                   "<EndTime>20270301T100000Z</EndTime></ApplicationData>",
                                   "", eas);
    ASSERT_FALSE(event.empty());
    EXPECT_EQ(Column(event, "EvnClass"), "E\n");

    // A document that is not XML as the standard reads it is refused, and
    // nothing is stored.
    const std::string before = store_->Rows("SELECT COUNT(*) FROM Event");
    for (const char* bad : {"<ApplicationData><Subject>a&#0;b</Subject></ApplicationData>",
                            "<ApplicationData><Subject>a</Body></ApplicationData>",
                            "<!DOCTYPE x [<!ENTITY e \"v\">]><ApplicationData><Subject>&e;"
                            "</Subject></ApplicationData>"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Call("addvcalendar", own_, bad, "", eas), "");
    }
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM Event"), before);
}

INSTANTIATE_TEST_SUITE_P(Engines, NoteVersitTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
