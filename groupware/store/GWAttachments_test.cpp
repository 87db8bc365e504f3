// The attachment store in a mailbox and below the attachments root: the
// index and its form, replacing and deleting, names that could leave the
// item folder, sixteen writers on one item, the WebDAV lock bracket, the
// move of an old folder into the mailbox, and file-folder items. The
// mailbox's size cache is compared with the bytes and files that find(1)
// counts in the mailbox after each change.
#include "groupware/store/GWAttachments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/MailboxFolders.h"
#include "groupware/database/GWConfig.h"
#include "groupware/testing/GroupwareRightsSite.h"
#include "platform/mime/HtmlText.h"
#include "store/AccountServices.h"
#include "store/AccountUnit.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The data rows of a result text, each as its decoded fields.
std::vector<std::vector<std::string>> Fields(std::string text) {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> out;
    if (!ReadResultHeader(text, columns)) return out;
    for (const std::string& row : SplitResultRows(text)) {
        std::vector<std::string> f;
        for (std::size_t k = 0; k < columns.size(); ++k) f.push_back(GetResultFieldAt(row, k));
        out.push_back(f);
    }
    return out;
}

TEST(GWAttachmentIndex, LinesReadBackAsWritten) {
    TAttachments list(3);
    list[0] = {"a;b c.txt", "text/plain", 1700000000, 4294967295u, "D\xc3\xa9sc", "k=v&x", false};
    list[1] = {"gone.txt", "", 0, 0, "", "", true};
    list[2] = {"z", "", 0, 0, "", "", false};
    const std::string text = FormatAttachmentIndex(list);
    EXPECT_EQ(text,
              "a%3Bb%20c.txt;text/plain;1700000000;4294967295;D%C3%A9sc;k%3Dv%26x;\n"
              "z;;0;0;;;\n");
    const TAttachments back = ParseAttachmentIndex(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].AttName, "a;b c.txt");
    EXPECT_EQ(back[0].AttSize, 4294967295u);
    EXPECT_EQ(back[0].AttDesc, "D\xc3\xa9sc");
    EXPECT_EQ(back[0].AttParams, "k=v&x");
    EXPECT_EQ(FindAttachmentByName("z", back), 1);
    EXPECT_EQ(FindAttachmentByName("Z", back), -1);

    // Numbers that are none (or pass 32 bits) read as 0, long texts are
    // cut, carriage returns and empty lines do no harm, missing fields are
    // empty.
    const TAttachments odd = ParseAttachmentIndex(
        std::string(300, 'n') + ";" + std::string(100, 't') + ";12x;4294967296;;\r\n\r\n\nonly\n");
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[0].AttName.size(), 255u);
    EXPECT_EQ(odd[0].AttType.size(), 63u);
    EXPECT_EQ(odd[0].AttTime, 0u);
    EXPECT_EQ(odd[0].AttSize, 0u);
    EXPECT_EQ(odd[1].AttName, "only");
    EXPECT_EQ(odd[1].AttParams, "");
    EXPECT_TRUE(ParseAttachmentIndex("").empty());
}

class GWAttachmentsTest : public testing::GroupwareRightsTest {
  protected:
    void SetUp() override {
        GroupwareRightsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        mailbox_ = inst_.MailFolder() + "example.com/joe/";
        ASSERT_TRUE(EnsureFolder(mailbox_));
        WriteFolderSizeCache(mailbox_, 0, 0);
        SetMailboxMode(true);
        session_ = MakeSession();
    }
    void SetMailboxMode(bool on) {
        TGWConfig config = GWConfig();
        config.CalendarAttachmentsMailboxPath = on;
        config.CalendarWebDAVURL = "https://dav.example.com:8443/some/path";
        SetGWConfig(config);
    }
    std::unique_ptr<TGWSessionObject> MakeSession() {
        auto s = std::make_unique<TGWSessionObject>();
        s->Email = "joe@example.com";
        s->OwnerID = joeOwner_;
        EXPECT_TRUE(FindAccount("joe@example.com", s->Account));
        TGroupSession own;
        own.EntrySessionID = "joe-entry";
        own.GroupID = joeGroup_;
        own.GroupOwnerID = joeOwner_;
        s->GroupSessions = {own};
        return s;
    }
    std::string ItemFolder(const std::string& item) const {
        return mailbox_ + "~gw/attachments/" + joeGroup_ + "/" + item + "/";
    }
    std::string Add(const std::string& item, const std::string& name, const std::string& content,
                    const std::string& extra = {}) {
        return GWAddAttachment(*session_, 0, joeGroup_, item, content,
                               "AttName=" + URLEncode(name) + extra);
    }
    // The size cache of the mailbox against what find counts in it (the
    // cache files themselves left out).
    void ExpectCacheMatchesDisk() {
        const testing::ToolResult r =
            testing::RunTool("find " + testing::ShellQuote(mailbox_) +
                             " -type f ! -name size.dat ! -name subdirs.dat -printf "
                             "'%s\\n'");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::int64_t bytes = 0, files = 0;
        for (const std::string& line : testing::OutputLines(r.output))
            if (!line.empty()) {
                bytes += std::stoll(line);
                ++files;
            }
        std::int64_t size = -1, count = -1;
        ASSERT_TRUE(ReadFolderSizeCache(mailbox_, size, count));
        EXPECT_EQ(size, bytes);
        EXPECT_EQ(count, files);
    }

    std::string mailbox_;
    std::unique_ptr<TGWSessionObject> session_;
};

TEST_P(GWAttachmentsTest, AddListReplaceAndDelete) {
    EXPECT_EQ(Add("item1", "report.pdf", std::string(1000, 'r'),
                  "&AttType=application%2Fpdf&AttTime=1700000000&AttSize=1000&AttDesc=Q3%20report"
                  "&AttParams=x%3D1"),
              "report.pdf");
    EXPECT_EQ(testing::ReadRaw(ItemFolder("item1") + "~index.dat"),
              "report.pdf;application/pdf;1700000000;1000;Q3%20report;x%3D1;\n");
    EXPECT_EQ(Add("item1", "a;b.txt", "semi", "&AttSize=x"), "a;b.txt");
    // A name with bytes of 128 or above is stored percent-encoded.
    EXPECT_EQ(Add("item1", "R\xc3\xa9sum\xc3\xa9.txt", "cv"), "R%C3%A9sum%C3%A9.txt");
    EXPECT_EQ(ReadGWAttachmentFile(*session_, 0, joeGroup_, "item1", "R%C3%A9sum%C3%A9.txt"), "cv");
    ExpectCacheMatchesDisk();
    const std::string index = testing::ReadRaw(ItemFolder("item1") + "~index.dat");
    EXPECT_NE(index.find("\na%3Bb.txt;;0;0;;;\n"), std::string::npos) << index;

    // The same name again: one entry with the new values, the file replaced.
    EXPECT_EQ(Add("item1", "report.pdf", std::string(500, 's'), "&AttDesc=v2"), "report.pdf");
    ExpectCacheMatchesDisk();
    auto rows = Fields(GetAttachmentListText(*session_, 0, joeGroup_, "item1", {}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"report.pdf", "", "0", "0", "v2", ""}));
    EXPECT_EQ(rows[2][0], "R%C3%A9sum%C3%A9.txt");
    EXPECT_EQ(ReadGWAttachmentFile(*session_, 0, joeGroup_, "item1", "report.pdf"),
              std::string(500, 's'));
    EXPECT_EQ(Fields(GetAttachmentListText(*session_, 0, joeGroup_, "item1", "a;b.txt")).size(),
              1u);

    // A keep-list: every other attachment goes.
    EXPECT_TRUE(GWDeleteAttachments(*session_, 0, joeGroup_, "item1", {}, "report.pdf;a;b.txt"));
    rows = Fields(GetAttachmentListText(*session_, 0, joeGroup_, "item1", {}));
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_FALSE(fs::exists(ItemFolder("item1") + "R%C3%A9sum%C3%A9.txt"));
    ExpectCacheMatchesDisk();
    // Kept by the list, the match still counts.
    EXPECT_TRUE(GWDeleteAttachments(*session_, 0, joeGroup_, "item1", "report.pdf", "report.pdf"));
    EXPECT_FALSE(GWDeleteAttachments(*session_, 0, joeGroup_, "item1", "missing", {}));
    EXPECT_TRUE(GWDeleteAttachments(*session_, 0, joeGroup_, "item1", "report.pdf", {}));
    // The last one takes the item folder with it.
    EXPECT_TRUE(AttachmentIndexExists(*session_, 0, joeGroup_, "item1"));
    DeleteItemAttachments(*session_, 0, joeGroup_, "item1");
    EXPECT_FALSE(fs::exists(ItemFolder("item1")));
    EXPECT_TRUE(Fields(GetAttachmentListText(*session_, 0, joeGroup_, "item1", {})).empty());
    EXPECT_FALSE(GWDeleteAttachments(*session_, 0, joeGroup_, "item1", {}, {}));
    ExpectCacheMatchesDisk();
}

TEST_P(GWAttachmentsTest, NamesThatLeaveTheFolderAreRefused) {
    for (const std::string& name :
         std::vector<std::string>{"../x", "a/b", "a\\b", ".", "..", "~index.dat", "~index.dat.tmp1",
                                  "size.dat", "subdirs.dat", std::string("x\0y", 3)})
        EXPECT_EQ(Add("item1", name, "data"), "") << name;
    EXPECT_EQ(GWAddAttachment(*session_, 0, joeGroup_, "item1", "data", "AttType=x"), "");
    // "?group?item" names a file-folder item only for a file folder's entry.
    for (const char* item : {"..", ".", "a/b", "a\\b", "", "?x?y"})
        EXPECT_EQ(Add(item, "ok.txt", "data"), "") << item;
    EXPECT_EQ(GWAddAttachment(*session_, 0, "../" + joeGroup_, "item1", "d", "AttName=ok.txt"), "");
    EXPECT_EQ(GetAttachmentFilePath(*session_, 0, joeGroup_, "item1", "../../x"), "");
    EXPECT_EQ(ReadGWAttachmentFile(*session_, 0, joeGroup_, "..", "size.dat"), "");
    EXPECT_FALSE(fs::exists(mailbox_ + "~gw"));

    // A name read back from an index never reaches outside the folder.
    ASSERT_EQ(Add("item1", "ok.txt", "data"), "ok.txt");
    const std::string victim = mailbox_ + "~gw/attachments/victim";
    testing::WriteRaw(victim, "keep me");
    testing::WriteRaw(ItemFolder("item1") + "~index.dat",
                      "..%2F..%2Fvictim;F;0;7;;;\r\nok.txt;;0;4;;;\r\n\r\n");
    EXPECT_EQ(Fields(GetAttachmentListText(*session_, 0, joeGroup_, "item1", {})).size(), 2u);
    EXPECT_EQ(ReadGWAttachmentFile(*session_, 0, joeGroup_, "item1", "../../victim"), "");
    EXPECT_TRUE(GWDeleteAttachments(*session_, 0, joeGroup_, "item1", {}, {}));
    EXPECT_EQ(testing::ReadRaw(victim), "keep me");
    EXPECT_FALSE(fs::exists(ItemFolder("item1")));
}

TEST_P(GWAttachmentsTest, SixteenWritersOnOneItemLoseNothing) {
    std::vector<std::unique_ptr<TGWSessionObject>> sessions;
    for (int k = 0; k < 16; ++k) sessions.push_back(MakeSession());
    // Each writer adds eight attachments, all at the same time as the others.
    std::vector<std::thread> threads;
    std::vector<int> stored(16, 0);
    for (int k = 0; k < 16; ++k)
        threads.emplace_back([&, k] {
            for (int n = 0; n < 8; ++n) {
                const std::string name = "f" + std::to_string(k) + "-" + std::to_string(n) + ".bin";
                if (GWAddAttachment(*sessions[k], 0, joeGroup_, "busy", std::string(4096 + k, 'x'),
                                    "AttName=" + name) == name)
                    ++stored[k];
            }
        });
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < 16; ++k) EXPECT_EQ(stored[k], 8) << k;
    const auto rows = Fields(GetAttachmentListText(*session_, 0, joeGroup_, "busy", {}));
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r[0]);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.size(), 128u);
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    ExpectCacheMatchesDisk();
}

TEST_P(GWAttachmentsTest, ALockedEditMovesTheSizeCache) {
    ASSERT_EQ(Add("item1", "doc.txt", "0123456789"), "doc.txt");
    const std::string file = ItemFolder("item1") + "doc.txt";
    EXPECT_EQ(ResolveAttachmentPath(*session_, 0, joeGroup_, "item1", "doc.txt", "UNLOCK", true),
              "");
    EXPECT_EQ(ResolveAttachmentPath(*session_, 0, joeGroup_, "item1", "doc.txt", "lock;x", true),
              file);
    testing::WriteRaw(file, "0123456789" + std::string(100, '+'));
    EXPECT_EQ(ResolveAttachmentPath(*session_, 0, joeGroup_, "item1", "doc.txt", "UNLOCK", true),
              "1");
    ExpectCacheMatchesDisk();
    EXPECT_EQ(ResolveAttachmentPath(*session_, 0, joeGroup_, "item1", "doc.txt", "UNLOCK", true),
              "");
    EXPECT_EQ(ResolveAttachmentPath(*session_, 0, joeGroup_, "item1", "doc.txt", "", true), file);
    EXPECT_EQ(ResolveAttachmentPath(*session_, 0, joeGroup_, "item1", "doc.txt", "OPEN", true), "");
    // Callers from elsewhere get the WebDAV link, never a server path.
    const std::string url =
        "https://dav.example.com:8443/webdav/attachments/joe%40example.com//item1/doc.txt";
    EXPECT_EQ(ResolveAttachmentPath(*session_, 0, joeGroup_, "item1", "doc.txt", "", false), url);
    EXPECT_EQ(ResolveAttachmentPath(*session_, 0, joeGroup_, "item1", "doc.txt", "LOCK", false),
              url);
    EXPECT_EQ(ResolveAttachmentPath(*session_, 0, joeGroup_, "item1", "doc.txt", "URL", true), url);
    EXPECT_EQ(GetAttachmentWebDAVURL("ann@example.com", "Events\\Work", "i 1", "a b.txt"),
              "https://dav.example.com:8443/webdav/attachments/ann%40example.com/Events/Work/"
              "i%201/a%20b.txt");
}

TEST_P(GWAttachmentsTest, AnOldFolderMovesIntoTheMailboxOnce) {
    const std::string old = GWAttachmentsPath() + joeGroup_ + "/item9/";
    fs::create_directories(old);
    testing::WriteRaw(old + "old.txt", "from before");
    testing::WriteRaw(old + "~index.dat", "old.txt;;0;11;;;\n");
    auto rows = Fields(GetAttachmentListText(*session_, 0, joeGroup_, "item9", {}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(testing::ReadRaw(ItemFolder("item9") + "old.txt"), "from before");
    ExpectCacheMatchesDisk();

    // Without the mailbox setting the root holds the folders.
    SetMailboxMode(false);
    session_ = MakeSession();
    EXPECT_EQ(Add("item2", "x.txt", "x"), "x.txt");
    EXPECT_EQ(testing::ReadRaw(GWAttachmentsPath() + joeGroup_ + "/item2/x.txt"), "x");
}

// The first writers of a group with an old folder: the folder moves once,
// and what the writers add meanwhile is counted once.
TEST_P(GWAttachmentsTest, AnOldFolderMovesOnceUnderSixteenWriters) {
    const std::string old = GWAttachmentsPath() + joeGroup_ + "/item9/";
    fs::create_directories(old);
    std::string index;
    for (int n = 0; n < 300; ++n) {
        const std::string name = "old" + std::to_string(n) + ".txt";
        testing::WriteRaw(old + name, "from before");
        index += name + ";;0;11;;;\n";
    }
    testing::WriteRaw(old + "~index.dat", index);
    std::vector<std::unique_ptr<TGWSessionObject>> sessions;
    for (int k = 0; k < 16; ++k) sessions.push_back(MakeSession());
    std::vector<std::thread> threads;
    std::vector<int> stored(16, 0);
    for (int k = 0; k < 16; ++k)
        threads.emplace_back([&, k] {
            for (int n = 0; n < 4; ++n) {
                const std::string name = "f" + std::to_string(k) + "-" + std::to_string(n) + ".bin";
                if (GWAddAttachment(*sessions[k], 0, joeGroup_, "busy" + std::to_string(k % 4),
                                    std::string(100 + k, 'x'), "AttName=" + name) == name)
                    ++stored[k];
            }
        });
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < 16; ++k) EXPECT_EQ(stored[k], 4) << k;
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(Fields(GetAttachmentListText(*session_, 0, joeGroup_, "item9", {})).size(), 300u);
    ExpectCacheMatchesDisk();
}

TEST_P(GWAttachmentsTest, AFileFolderItemIsItsFile) {
    // The folder's path is the file folders' root itself.
    const std::string dir = inst_.Root() + "files/";
    fs::create_directories(dir);
    TGWConfig config = GWConfig();
    config.CalendarFileFolders = dir;
    SetGWConfig(config);
    testing::WriteRaw(dir + "plan.txt", std::string(42, 'p'));
    AddEvent("f1", joeGroup_, joeOwner_, "Files", "U", "F");
    Exec("UPDATE Event SET EvnTitle = 'plan.txt' WHERE EVN_ID = 'f1'");
    TGroupSession folder;
    folder.GroupType = gtFolder;
    folder.FileFolder = true;
    folder.GroupID = joeGroup_;
    folder.FolderID = "Files";
    folder.FolderParams = "path=" + URLEncode(dir);
    session_->GroupSessions.push_back(folder);
    std::string group = joeGroup_, item = "f1";
    MapFileFolderItem(*session_, 1, group, item);
    EXPECT_EQ(group, dir);
    EXPECT_EQ(item, "?" + joeGroup_ + "?f1");
    auto rows = Fields(GetAttachmentListText(*session_, 1, group, item, {}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "plan.txt");
    EXPECT_EQ(rows[0][1], "F");
    EXPECT_EQ(rows[0][3], "42");
    EXPECT_EQ(ReadGWAttachmentFile(*session_, 1, group, item, "plan.txt"), std::string(42, 'p'));
    // Another group's item, or a relative folder, is not this folder's.
    EXPECT_TRUE(
        Fields(GetAttachmentListText(*session_, 1, group, "?" + annGroup_ + "?f1", {})).empty());
    EXPECT_EQ(ReadGWAttachmentFile(*session_, 1, "files/", item, "plan.txt"), "");
    EXPECT_EQ(GWAddAttachment(*session_, 1, group, item, "n", "AttName=x&AttDesc=notes.txt"),
              "notes.txt");
    EXPECT_EQ(testing::ReadRaw(dir + "notes.txt"), "n");
    EXPECT_FALSE(fs::exists(dir + "~index.dat"));
    // The file gone: its size reads as all bits set.
    fs::remove(dir + "plan.txt");
    rows = Fields(GetAttachmentListText(*session_, 1, group, item, {}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][3], "4294967295");
    // An entry of no file folder is left as it is.
    std::string g2 = joeGroup_, i2 = "f1";
    MapFileFolderItem(*session_, 0, g2, i2);
    EXPECT_EQ(i2, "f1");
}

INSTANTIATE_TEST_SUITE_P(Engines, GWAttachmentsTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
