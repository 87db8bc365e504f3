// Folder lists of session entries: the own folders of a login's group and
// another owner's folders seen through rights rows, on the shipped tables
// of SQLite and of the MariaDB test server; and the folder ids of entries.
#include "groupware/store/GWSessionFolders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/store/GWFolderRights.h"
#include "groupware/store/GWLogin.h"
#include "groupware/testing/GroupwareLoginSite.h"
#include "store/AccountServices.h"

namespace corvane {
namespace {

// Sets only the fields that the id and path functions read. Tests that query the database fill in
// GroupID and GroupOwnerID themselves.
TGroupSession Entry(TGroupType type, const std::string& virtualID, std::int32_t parent = 0) {
    TGroupSession e;
    e.GroupType = type;
    e.VirtualFolderID = virtualID;
    e.ParentIndex = parent;
    return e;
}

TEST(GWSessionFolderIDs, VirtualRootsAndPaths) {
    TGWSessionObject s;
    // Entry 1 has the same virtual id as entry 2 but is a gtFolder, so the expected index 2 shows
    // that the type is checked and not just the text.
    s.GroupSessions = {Entry(gtAll, ""), Entry(gtFolder, "~ann@x.com"),
                       Entry(gtDefault, "~ann@x.com"), Entry(gtDefault, "~ann@x.com.au")};
    struct Case {
        std::string id;
        std::int32_t index;
        std::string rest;
    };
    const Case cases[] = {
        {"", -1, ""},
        {"~ann@x.com", 2, ""},
        {"~ann@x.com\\Events\\Work", 2, "Events\\Work"},
        // Another owner whose root starts with the same text.
        {"~ann@x.com.au\\Events", 3, "Events"},
        {"~ann@x.co", -1, "~ann@x.co"},
        {"Events", -1, "Events"},
    };
    for (const Case& c : cases) {
        std::string id = c.id;
        EXPECT_EQ(FindVirtualFolderEntry(s, id), c.index) << c.id;
        EXPECT_EQ(id, c.rest) << c.id;
    }
    EXPECT_EQ(GetSessionFolderPath(s, 0, "Events"), "Events");
    EXPECT_EQ(GetSessionFolderPath(s, 2, "Events\\Work"), "~ann@x.com\\Events\\Work");
    EXPECT_EQ(GetSessionFolderPath(s, 2, ""), "~ann@x.com");
    // Index 9 is past the four entries, so there is no root to put in front.
    EXPECT_EQ(GetSessionFolderPath(s, 9, "Events"), "Events");
}

TEST(GWSessionFolderIDs, FolderInfoOfAnEntry) {
    ResetCalendarConstants();
    TGWSessionObject s;
    // The last entry has ParentIndex 2, the case in which a default flag in the row must be
    // ignored.
    s.GroupSessions = {Entry(gtAll, ""), Entry(gtFolder, "", 0), Entry(gtFolder, "", 2)};
    // The parameters arrive URL-encoded inside the "&"-separated row, so "path%3D%2Fsrv%2Ffiles"
    // has to come out as "path=/srv/files".
    ReadFolderInfo(s, 1, "1700000000&1&F&path%3D%2Fsrv%2Ffiles&");
    EXPECT_EQ(s.GroupSessions[1].FolderCreated, 1700000000u);
    EXPECT_TRUE(s.GroupSessions[1].FolderDefault);
    EXPECT_EQ(s.GroupSessions[1].FolderType, "F");
    EXPECT_EQ(s.GroupSessions[1].FolderParams, "path=/srv/files");
    EXPECT_TRUE(s.GroupSessions[1].FileFolder);
    // Opened from another entry: never the default folder.
    ReadFolderInfo(s, 2, "5&1&E&&");
    EXPECT_FALSE(s.GroupSessions[2].FolderDefault);
    EXPECT_FALSE(s.GroupSessions[2].FileFolder);
    // Index 7 is past the three entries; the call has to return without touching the session.
    ReadFolderInfo(s, 7, "5&1&E&&");
}

using GWSessionFolderTest = testing::GroupwareLoginTest;

TEST_P(GWSessionFolderTest, OwnFoldersAreRepairedOncePerSession) {
    std::string owner;
    const std::string group = GroupOf("joe@example.com", testing::kGWJoePass, owner);
    ASSERT_FALSE(group.empty());
    // Clearing the flag leaves the group without a default folder of type E, which gives the
    // repair something to do.
    Exec("UPDATE Folders SET Fdr_Default = 0 WHERE FdrType = 'E'");
    TGWSessionObject s;
    s.OwnerID = owner;
    TGroupSession own = Entry(gtAll, "");
    own.GroupID = group;
    // The same owner id in the entry and in the session marks the group as the login's own, which
    // GetFolderRows passes on to the repair.
    own.GroupOwnerID = owner;
    s.GroupSessions = {own};
    std::string text = GetFolderRows(s, 0, true, "", ",FdrParam");
    EXPECT_TRUE(s.DefaultFoldersChecked);
    // The code arrives through the writer's SetLastError callback, so it shows that the repair ran
    // against this session.
    EXPECT_EQ(s.LastError, 4);
    std::vector<std::string> columns;
    ASSERT_TRUE(ReadResultHeader(text, columns));
    EXPECT_GE(FindResultColumn(columns, "fdrparam"), 0);
    EXPECT_EQ(SplitResultRows(text).size(), 6u);
    // The single folder of type E has its default flag back in the table itself, not just in the
    // returned text.
    EXPECT_EQ(store_->Rows("SELECT Fdr_Default FROM Folders WHERE FdrType = 'E'"), "1\n");
    EXPECT_EQ(GetFolderRows(s, 5, true, "", ""), "");
}

TEST_P(GWSessionFolderTest, AnotherOwnersFoldersThroughRights) {
    std::string annOwner;
    const std::string ann = GroupOf("ann@example.com", testing::kGWAnnPass, annOwner);
    ASSERT_FALSE(ann.empty());
    // Removes the folders that came with the login, so the lists below hold just the six saved
    // here and the virtual root.
    Exec("DELETE FROM Folders");
    // A writer built without a session: these rows are only test data, and s below starts with no
    // transaction or error from them.
    const TGWFolderWriter w;
    for (const char* id : {"Events", "Hidden", "Private", "Shared", "Shared\\Sub", "Team"})
        ASSERT_TRUE(SaveFolderRow(w, ann, id, "E", {}, false)) << id;
    const auto right = [&](const std::string& folder, const std::string& who, std::int64_t r) {
        Exec("INSERT INTO FolderRights (FRTGRP_ID, FRTFDR_ID, FrtEmail, FrtRight) VALUES ('" + ann +
             "', '" + folder + "', '" + who + "', " + std::to_string(r) + ")");
    };
    right("Events", "anyone", 0);  // read: listed
    right("Hidden", "anyone", 0);
    right("Hidden", "Joe <joe@example.com>", 5);  // none: the user's row wins
    right("Shared", "joe@example.com", 0);
    right("Team", "bob@example.com", 0);  // someone else's

    TGWSessionObject s;
    s.Email = "joe@example.com";
    TGroupSession own = Entry(gtAll, "");
    TGroupSession other = Entry(gtDefault, "~ann@example.com");
    other.GroupID = ann;
    other.GroupOwnerID = annOwner;
    // The other owner's entry sits at index 1 because GetSharedFolderRows skips index 0.
    s.GroupSessions = {own, other};
    std::string text = GetFolderRows(s, 1, false, "~ann@example.com", "");
    std::vector<std::string> columns;
    ASSERT_TRUE(ReadResultHeader(text, columns)) << text;
    std::vector<std::string> listed;
    for (const std::string& row : SplitResultRows(text))
        listed.push_back(GetResultField(row, "fdr_id", columns) + "/" +
                         GetResultField(row, "fdrtype", columns));
    // Private has no rights row and Team's row names someone else, so both are missing. Shared\Sub
    // has no row of its own either but is listed along with Shared. The first line is the virtual
    // root itself, here with type S.
    EXPECT_EQ(listed, (std::vector<std::string>{"~ann@example.com/S", "~ann@example.com\\Events/E",
                                                "~ann@example.com\\Shared/E",
                                                "~ann@example.com\\Shared\\Sub/E"}));
    // With list rights on the whole group, folders without rows show too.
    s.GroupSessions[1].Rights.Mask = 0x80000060u;
    s.GroupSessions[1].PublicGroup = true;
    text = GetFolderRows(s, 1, false, "~ann@example.com", "");
    ASSERT_TRUE(ReadResultHeader(text, columns));
    listed.clear();
    for (const std::string& row : SplitResultRows(text))
        listed.push_back(GetResultField(row, "fdr_id", columns) + "/" +
                         GetResultField(row, "fdrtype", columns));
    // Private and Team have joined the list and the root's type is now P. Hidden is still missing,
    // because the user's own row also wins over the rights on the group.
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "~ann@example.com/P", "~ann@example.com\\Events/E",
                          "~ann@example.com\\Private/E", "~ann@example.com\\Shared/E",
                          "~ann@example.com\\Shared\\Sub/E", "~ann@example.com\\Team/E"}));

    // The shared rows of every further owner entry, without headers.
    const std::string shared = GetSharedFolderRows(s, "");
    EXPECT_EQ(shared.find("fdr_id"), std::string::npos) << shared;
    // The root and five folders make six lines with one line feed each; a header left in place
    // would make it seven.
    EXPECT_EQ(std::count(shared.begin(), shared.end(), '\n'), 6) << shared;
}

TEST_P(GWSessionFolderTest, ATreeChangesWholeOrNotAtAll) {
    std::string owner;
    const std::string group = GroupOf("joe@example.com", testing::kGWJoePass, owner);
    ASSERT_FALSE(group.empty());
    TGWSessionObject s;
    s.OwnerID = owner;
    ASSERT_TRUE(SaveFolderRow(s, group, "Events\\Work", "E", {}, false));
    ASSERT_TRUE(SaveFolderRow(s, group, "Events\\Work\\Old", "E", {}, false));
    ASSERT_TRUE(RenameFolderTree(s, group, "Events\\Work", "Events\\Job"));
    // The rename has to rewrite both columns: Events\Job keeps its parent Events, while Old gets a
    // new id and also a new parent.
    EXPECT_EQ(store_->Rows("SELECT FDR_ID, FDR_PARENT FROM Folders WHERE FDR_ID LIKE 'Events%' "
                           "ORDER BY FDR_ID"),
              "Events|\nEvents\\Job|Events\nEvents\\Job\\Old|Events\\Job\n");

    // The contacts' statement fails: none of the tree's deletions stays.
    Exec("DROP TABLE ContactItem");
    EXPECT_FALSE(DeleteFolderTree(s, group, "Events"));
    EXPECT_EQ(s.LastError, 4);
    // Depth 0 shows that the failed deletion still closed its transaction level; a level left open
    // would hold back the statements of the second attempt.
    EXPECT_EQ(s.Transactions.Depth, 0);
    // The six folders of the login plus the two saved above are all still there.
    EXPECT_EQ(store_->Count("Folders"), 8);
    // Puts the dropped table back from the shipped create statements, so the same deletion can now
    // succeed.
    Exec(ExpandTextVariable(GWStatementList(kGWCreateTable).at(9)));
    EXPECT_TRUE(DeleteFolderTree(s, group, "Events"));
    // Events, Events\Job and Events\Job\Old are gone: 8 - 3 = 5.
    EXPECT_EQ(store_->Count("Folders"), 5);
}

// Runs each TEST_P above once per database engine.
INSTANTIATE_TEST_SUITE_P(Engines, GWSessionFolderTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
