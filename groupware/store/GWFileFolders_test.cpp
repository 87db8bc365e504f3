// File folders against SQLite and the MariaDB test server: opening a
// folder session on a Files folder tied to a directory mirrors the
// directory's files as rows; files added, changed, renamed and removed
// change the rows at the next opening, and a directory that cannot be
// listed changes nothing. The expected dates come from python3's
// time.localtime.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "groupware/database/GWConfig.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "platform/mime/HtmlText.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

// The Julian day and the minute of the day of Unix seconds in local time.
constexpr const char* kLocalDay = R"(
import sys, time, datetime
t = time.localtime(int(sys.argv[1]))
print(datetime.date(t.tm_year, t.tm_mon, t.tm_mday).toordinal() + 1721425, t.tm_hour * 60 + t.tm_min)
)";

class GWFileFolderTest : public testing::GroupwareCallTest {
  protected:
    void SetUp() override {
        GroupwareCallTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The file folders' root, and a folder beside it that no folder
        // path may reach.
        root_ = dir_.Folder() + "root/";
        outside_ = dir_.Folder() + "outside/";
        std::filesystem::create_directories(outside_);
        testing::WriteRaw(outside_ + "secret.txt", "secret");
        TGWConfig config = GWConfig();
        config.CalendarFileFolders = root_;
        SetGWConfig(config);
        disk_ = root_ + "disk";
        std::filesystem::create_directories(disk_ + "/sub");
        AddFolder(joeGroup_, "Disk", "F");
        Exec("UPDATE Folders SET FdrParam = " + Literal("path=" + disk_) +
             " WHERE FDR_ID = 'Disk' AND FDRGRP_ID = " + Literal(joeGroup_));
        joe_ = Login("joe");
        entry_ = Call("opengroup", joe_, joeGroup_);
        ASSERT_FALSE(entry_.empty());
    }
    void WriteFile(const std::string& name, const std::string& content, long mtime) {
        testing::WriteRaw(disk_ + "/" + name, content);
        const utimbuf times{mtime, mtime};
        ASSERT_EQ(::utime((disk_ + "/" + name).c_str(), &times), 0);
    }
    // Opens and closes a folder session on the folder: one run.
    void Sync() {
        const std::string folder = Call("openfolder", entry_, "Disk");
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(Call("closefolder", folder), "1");
    }
    // The folder's rows: title, location, EvnRID, size, modification time.
    std::string FileRows() const {
        return store_->Rows(
            "SELECT EvnTitle, EvnLocation, EvnRID, EvnComplete, EvnClass, EvnShareType FROM "
            "Event WHERE EvnFolder = 'Disk' AND EVNGRP_ID = " +
            Literal(joeGroup_) + " ORDER BY EvnTitle");
    }
    std::string Scalar(const std::string& sql) const {
        const std::string rows = store_->Rows(sql);
        return rows.substr(0, rows.find('\n'));
    }

    void SetPath(const std::string& path) {
        Exec("UPDATE Folders SET FdrParam = " + Literal("path=" + URLEncode(path)) +
             " WHERE FDR_ID = 'Disk'");
    }

    testing::TempDir dir_;
    std::string root_, outside_, disk_, joe_, entry_;
};

TEST_P(GWFileFolderTest, RowsFollowTheDirectory) {
    WriteFile("x.txt", "12345", 1700000000);
    WriteFile("Report.PDF", "x", 1700050000);
    WriteFile("sub/deep.txt", "no row", 1700000000);
    Sync();
    EXPECT_EQ(FileRows(), "Report.PDF|Report.PDF|Report.PDF|1|F|U\nx.txt|x.txt|x.txt|5|F|U\n");
    // The date and minute of the local modification time, and the time
    // itself as local Unix seconds.
    std::istringstream localDay(testing::RunPython(dir_, kLocalDay, {"1700050000"}));
    std::string local[2];
    localDay >> local[0] >> local[1];
    ASSERT_FALSE(local[1].empty());
    const std::string first = Scalar(
        "SELECT EVN_ID, EvnStartDate, EvnStartTime, Evn_Modified FROM Event WHERE "
        "EvnTitle = 'Report.PDF'");
    std::vector<std::string> fields;
    std::istringstream row(first);
    for (std::string field; std::getline(row, field, '|');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 4u) << first;
    EXPECT_EQ(fields[1], local[0]);
    EXPECT_EQ(fields[2], local[1]);
    const long long modified = std::stoll(fields[3]);
    const long long minutes = std::stoll(local[1]);
    EXPECT_EQ(modified % 86400 / 60, minutes) << "local seconds";

    // Nothing changed: no row is rewritten.
    Sync();
    EXPECT_EQ(Scalar("SELECT EVN_ID FROM Event WHERE EvnTitle = 'Report.PDF'"), fields[0]);
    EXPECT_EQ(Scalar("SELECT Evn_EditCounter FROM Event WHERE EvnTitle = 'Report.PDF'"), "0");

    // Changed, renamed, removed, added; a row whose title differs from a
    // file's name in case alone is that file's.
    WriteFile("Report.PDF", "longer", 1700050000);
    std::filesystem::rename(disk_ + "/x.txt", disk_ + "/y.txt");
    Exec("UPDATE Event SET EvnTitle = 'report.pdf' WHERE EvnTitle = 'Report.PDF'");
    WriteFile("z.txt", "", 1700000000);
    Sync();
    EXPECT_EQ(FileRows(),
              "Report.PDF|Report.PDF|Report.PDF|6|F|U\ny.txt|y.txt|y.txt|5|F|U\n"
              "z.txt|z.txt|z.txt|0|F|U\n");
    EXPECT_EQ(Scalar("SELECT EVN_ID FROM Event WHERE EvnTitle = 'Report.PDF'"), fields[0])
        << "rewritten in place";
}

TEST_P(GWFileFolderTest, ADirectoryThatCannotBeListedChangesNothing) {
    WriteFile("a.txt", "1", 1700000000);
    Sync();
    const std::string before = FileRows();
    ASSERT_EQ(before, "a.txt|a.txt|a.txt|1|F|U\n");
    // The directory gone, and a file in its place.
    for (const bool file : {false, true}) {
        SCOPED_TRACE(file ? "a file" : "missing");
        std::filesystem::rename(disk_, disk_ + ".saved");
        if (file) testing::WriteRaw(disk_, "not a directory");
        Sync();
        EXPECT_EQ(FileRows(), before);
        std::filesystem::remove_all(disk_);
        std::filesystem::rename(disk_ + ".saved", disk_);
    }
    // A path that leaves the root names no directory.
    SetPath("..");
    Sync();
    EXPECT_EQ(FileRows(), before);
    Exec("UPDATE Folders SET FdrParam = " + Literal("path=" + disk_) + " WHERE FDR_ID = 'Disk'");
    // An empty directory that can be listed does empty the folder.
    std::filesystem::remove(disk_ + "/a.txt");
    Sync();
    EXPECT_EQ(FileRows(), "");
}

// An ordinary account cannot give a folder a path, and no path, not even
// one an administrator sets, reaches a file outside the file folders' root:
// not by an absolute path, "..", a linked folder or a linked file.
TEST_P(GWFileFolderTest, NoFolderPathLeavesTheRoot) {
    // joe asks for /etc through the folder parameters, behind another item.
    ASSERT_EQ(Call("addfolder", entry_, "Etc", "F", "Fdr_Default=0&FdrParam=path%3D%2Fetc"), "1");
    EXPECT_EQ(Scalar("SELECT FdrParam FROM Folders WHERE FDR_ID = 'Etc'"), "");

    std::filesystem::create_symlink(outside_, root_ + "link");
    std::filesystem::create_symlink(outside_ + "secret.txt", disk_ + "/secret.txt");
    WriteFile("a.txt", "a", 1700000000);
    AddEvent("item", joeGroup_, "", "Disk", "U", "F");
    Exec("UPDATE Event SET EvnTitle = 'secret.txt' WHERE EVN_ID = 'item'");
    for (const std::string& path : {std::string("/etc"), outside_, std::string("../outside"),
                                    std::string("disk/../../outside"), root_ + "../outside",
                                    std::string("link"), std::string("disk\\..\\..")}) {
        SCOPED_TRACE(path);
        SetPath(path);
        const std::string folder = Call("openfolder", entry_, "Disk");
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(Call("getattachment", folder, "item", "secret.txt"), "");
        EXPECT_EQ(ResultColumn(Call("getattachmentlist", folder, "item", ""), "AttName"),
                  std::vector<std::string>{});
        EXPECT_EQ(Call("addattachment", folder, "item", "AttName=secret.txt", "changed"), "");
        Call("deleteattachments", folder, "item", "secret.txt");
        Call("closefolder", folder);
        EXPECT_EQ(testing::ReadRaw(outside_ + "secret.txt"), "secret");
    }
    // A relative path below the root is the folder's directory; a file
    // there that links out is no file of the folder.
    SetPath("disk");
    Sync();
    EXPECT_EQ(FileRows(), "a.txt|a.txt|a.txt|1|F|U\n");
    const std::string id = Scalar("SELECT EVN_ID FROM Event WHERE EvnTitle = 'a.txt'");
    const std::string folder = Call("openfolder", entry_, "Disk");
    EXPECT_EQ(Call("getattachment", folder, id, "a.txt"), "a");
    // A write in the link's place replaces the link and leaves its target.
    EXPECT_EQ(Call("addattachment", folder, id, "AttName=x&AttDesc=secret.txt", "new"),
              "secret.txt");
    EXPECT_EQ(testing::ReadRaw(outside_ + "secret.txt"), "secret");
    EXPECT_EQ(testing::ReadRaw(disk_ + "/secret.txt"), "new");
    Call("closefolder", folder);
}

INSTANTIATE_TEST_SUITE_P(Engines, GWFileFolderTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
