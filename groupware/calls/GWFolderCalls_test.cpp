// The folder calls through the dispatcher with real logins against SQLite
// and the MariaDB test server: folder trees, rights checks, folder sessions
// (single and joined), default folders and another owner's root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "groupware/database/ChangeNotifications.h"
#include "groupware/session/GWSessions.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "testsupport/UdpReceiver.h"

namespace corvane {
namespace {

using testing::kGWAnnPass;
using testing::kGWJoePass;

// The two masks differ only in bit 0x80 (0x60 | 0x80 = 0xE0). The rights cases below show that
// this bit turns a refused addfolder into an accepted one.
constexpr std::uint32_t kRead = 0x80000060u;
constexpr std::uint32_t kReadCreate = 0x800000E0u;

class GWFolderCallsTest : public testing::GroupwareCallTest {
  protected:
    // Gives one "id|parent" line per folder of the group, straight from the table and not through
    // the calls under test. The sort puts a parent before its children, so a whole tree can be
    // compared as one exact string.
    std::string FolderIDs(const std::string& group) const {
        return store_->Rows("SELECT FDR_ID, FDR_PARENT FROM Folders WHERE FDRGRP_ID = " +
                            Literal(group) + " AND FDR_ID LIKE 'Events%' ORDER BY FDR_ID");
    }
};

// Calls go out with the entry id from opengroup, while LastError is read through the login id. The
// refused calls sit between the successful ones, so the tree comparison that follows also proves
// they left no row behind.
TEST_P(GWFolderCallsTest, OwnFolderTreesAreAddedRenamedAndDeleted) {
    const std::string joe = Login("joe");
    const std::string all = Call("opengroup", joe, "*");
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(Call("addfolder", all, "Events\\Work", "E", ""), "1");
    EXPECT_EQ(Call("addfolder", all, "Events\\Work\\Sub", "E", ""), "1");
    EXPECT_EQ(Call("addfolder", all, "", "E", ""), "0");
    EXPECT_EQ(LastError(joe), 5);
    EXPECT_EQ(Call("addfolder", all, "Nowhere\\Child", "E", ""), "0") << "no parent";
    EXPECT_EQ(LastError(joe), 4);
    EXPECT_EQ(FolderIDs(joeGroup_),
              "Events|\nEvents\\Work|Events\nEvents\\Work\\Sub|Events\\Work\n");

    // Ids come back with the backslash written as %5C. The leading line break in the search text
    // pins the match to the start of a row, so a parent column cannot satisfy it.
    const std::string list = Call("getfolderlist", all, "");
    EXPECT_NE(list.find("\r\nEvents%5CWork%5CSub&"), std::string::npos) << list;
    // Extra columns are only plain column names.
    EXPECT_NE(Call("getfolderlist", all, "Fdr_Created").find("&FDR_PARENT&Fdr_Created&\r\n"),
              std::string::npos);
    // The argument holds blanks and SQL, so it is no plain column name. It is dropped without
    // failing the call: the answer equals the list asked for without extra columns.
    const std::string injected = Call("getfolderlist", all, "Fdr_Created FROM Folders --");
    EXPECT_EQ(injected, list);

    // Renaming a folder must carry its subtree along. Both the id of Sub and its parent column
    // change from Events\Work to Events\Play, otherwise Sub would point to a parent that no longer
    // exists.
    EXPECT_EQ(Call("renamefolder", all, "Events\\Work", "Events\\Play"), "1");
    EXPECT_EQ(FolderIDs(joeGroup_),
              "Events|\nEvents\\Play|Events\nEvents\\Play\\Sub|Events\\Play\n");
    EXPECT_EQ(Call("renamefolder", all, "Events\\Play", ""), "0");
    EXPECT_EQ(LastError(joe), 5);
    // One delete takes the folder and everything below it; only Events is left.
    EXPECT_EQ(Call("deletefolder", all, "Events\\Play"), "1");
    EXPECT_EQ(FolderIDs(joeGroup_), "Events|\n");
    EXPECT_EQ(Call("deletefolder", all, "Events\\Play"), "0") << "gone already";
    EXPECT_EQ(Call("renamefolder", all, "Events\\Play", "Events\\Again"), "0");
    EXPECT_EQ(Call("deletefolder", "nosuchsession", "Events"), "0");
}

TEST_P(GWFolderCallsTest, AnotherOwnersFoldersNeedTheirRights) {
    struct Case {
        const char* Name;
        std::uint32_t Root;  // 0: no row
        bool Adds;
        // Compared only where the add is refused on an opened group entry.
        std::int32_t Error;
    };
    const Case cases[] = {
        {"no rights row", 0, false, 3},
        {"read only", kRead, false, 3},
        {"create folders", kReadCreate, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases share one database, so the rights row and the folder of the previous case have
        // to go before the next one starts.
        Exec("DELETE FROM FolderRights");
        // The underscore matches any one character and so stands in for the backslash, whose
        // treatment inside SQL literals differs between SQLite and MariaDB.
        Exec("DELETE FROM Folders WHERE FDR_ID LIKE 'Events_Joe'");
        if (c.Root) AddRight(annGroup_, "", "joe@example.com", c.Root);
        const std::string joe = Login("joe");
        // Without any rights the group does not open: the folder calls then
        // work on no entry.
        const std::string entry = Call("opengroup", joe, annGroup_);
        const std::string id = entry.empty() ? joe : entry;
        EXPECT_EQ(Call("addfolder", id, "Events\\Joe", "E", ""), c.Adds ? "1" : "0")
            << LastError(joe);
        if (!c.Adds && !entry.empty()) {
            EXPECT_EQ(LastError(joe), c.Error);
        }
        EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM Folders WHERE FDRGRP_ID = " +
                               Literal(annGroup_) + " AND FDR_ID LIKE 'Events_Joe'"),
                  c.Adds ? "1\n" : "0\n");
        EXPECT_EQ(Call("deletefolder", id, "Events\\Joe"), "0") << "no delete-folder right";
        Call("logout", joe);
    }
}

// Follows single and joined folder sessions from opening to closing. The single session has to
// outlive the joined one, because the default folder is set through it afterwards.
TEST_P(GWFolderCallsTest, FolderSessionsSingleAndJoined) {
    AddFolder(joeGroup_, "Events\\A");
    AddFolder(joeGroup_, "Events\\B");
    const std::string joe = Login("joe");
    const std::string all = Call("opengroup", joe, "*");
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(Call("openfolder", "0123456789abcdef0123456789abcdef", "Events"), "");
    EXPECT_EQ(Call("openfolder", all, ""), "");
    EXPECT_EQ(Call("openfolder", all, "Events\\Missing"), "");

    const std::string one = Call("openfolder", all, "Events\\A");
    // The id of a folder session begins with the login id and a hyphen.
    ASSERT_EQ(one.substr(0, joe.size() + 1), joe + "-");
    const std::string info = Call("getfolderinfo", one, "1");
    EXPECT_EQ(info.substr(0, info.find("\r\n")),
              "FDR_ID&FDR_PARENT&Fdr_Created&Fdr_Default&FdrType&FdrParam&FdrShared&");
    // The 18 characters cover the first two columns. The creation time after them varies from run
    // to run, so it is skipped and the row is checked again from its end.
    EXPECT_EQ(info.substr(info.find("\r\n") + 2, 18), "Events%5CA&Events&");
    // Read from the back: not shared (0), an empty FdrParam, type E, not the default (0).
    EXPECT_EQ(info.substr(info.size() - 10), "&0&E&&0&\r\n") << info;

    // The list is separated by line breaks. The missing folder and the empty line are passed over
    // instead of failing the call, which leaves two virtual folders in the order given.
    const std::string joined = Call("openfolder", all, "Events\\A\n Events\\Missing \n\nEvents\\B");
    ASSERT_FALSE(joined.empty());
    {
        const TGWSessionRef s = GetGWSessionObject(joe);
        // Points into the session's own list, so it is used only inside this block, before further
        // calls can change that list.
        const TGroupSession* j = nullptr;
        for (const TGroupSession& e : s->GroupSessions)
            if (e.EntrySessionID == joined) j = &e;
        ASSERT_NE(j, nullptr);
        EXPECT_TRUE(j->Joined);
        ASSERT_EQ(j->VirtualFolders.size(), 2u);
        EXPECT_EQ(j->VirtualFolders[0].FolderID, "Events\\A");
        EXPECT_EQ(j->VirtualFolders[1].FolderID, "Events\\B");
    }
    const std::size_t before = EntryCount(joe);
    EXPECT_EQ(Call("closefolder", joined), "1");
    EXPECT_EQ(EntryCount(joe), before - 3) << "the joined session and its two folders";

    // The default folder of a type moves to the folder session's folder.
    EXPECT_EQ(Call("setdefaultfolder", all), "0");
    EXPECT_EQ(LastError(joe), 5);
    EXPECT_EQ(Call("setdefaultfolder", one), "1");
    // A single row proves that no other folder of type E still carries the default flag.
    EXPECT_EQ(store_->Rows("SELECT FDR_ID FROM Folders WHERE FDRGRP_ID = " + Literal(joeGroup_) +
                           " AND FdrType = 'E' AND Fdr_Default = '1'"),
              "Events\\A\n");
    EXPECT_EQ(Call("closefolder", one), "1");
    EXPECT_EQ(Call("closefolder", one), "0");
}

// Goes through two logins: the first reaches the other owner's folders by path only, the second
// stores a subscription and removes it again.
TEST_P(GWFolderCallsTest, AnotherOwnersRootSubscribesOpensAndUnsubscribes) {
    AddRight(annGroup_, "", "anyone", kRead);
    const std::string joe = Login("joe");
    const std::string all = Call("opengroup", joe, "*");
    ASSERT_FALSE(all.empty());
    // The root opens access to the owner and makes no folder session.
    EXPECT_EQ(Call("openfolder", all, "~ann@example.com"), "1");
    // The two entries are joe's own group and ann's.
    EXPECT_EQ(EntryCount(joe), 2u);
    const std::string shared = Call("openfolder", all, "~ann@example.com\\Events");
    ASSERT_FALSE(shared.empty());
    const std::string info = Call("getfolderinfo", shared, "0");
    // The last column is 2 for another owner's folder, against 0 for joe's own folder in the test
    // above.
    EXPECT_EQ(info.substr(info.size() - 5), "&2&\r\n") << info;
    EXPECT_EQ(Call("deletefolder", all, "~ann@example.com\\Events"), "0") << "read only";
    EXPECT_EQ(LastError(joe), 3);
    Call("logout", joe);

    const std::string again = Login("joe");
    const std::string root = Call("opengroup", again, "*");
    // Adding the bare root creates no folder but a row in joe's name that links to ann's group.
    EXPECT_EQ(Call("addfolder", root, "~ann@example.com", "", ""), "1");
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM EventGroup WHERE GrpLink = " + Literal(annGroup_) +
                           " AND GRPOWN_ID = " + Literal(joeOwner_)),
              "1\n");
    const std::string reopened = Call("opengroup", again, "*");
    ASSERT_FALSE(reopened.empty());
    ASSERT_EQ(EntryCount(again), 2u);
    const long folders = store_->Count("Folders");
    // Deleting the root removes that link and takes ann's entry out of the running session, while
    // her folders stay.
    EXPECT_EQ(Call("deletefolder", reopened, "~ann@example.com"), "1");
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM EventGroup WHERE GrpLink = " + Literal(annGroup_) +
                           " AND GRPOWN_ID = " + Literal(joeOwner_)),
              "0\n");
    EXPECT_EQ(store_->Count("Folders"), folders) << "no folder goes with a subscription";
    EXPECT_EQ(EntryCount(again), 1u);
}

TEST_P(GWFolderCallsTest, AnotherOwnersFolderIsRenamedUnderItsOwnName) {
    AddRight(annGroup_, "", "joe@example.com", 0x800001FEu);
    AddFolder(annGroup_, "Events\\Old");
    AddFolder(annGroup_, "Events\\Old\\Inner");
    const std::string joe = Login("joe");
    const std::string all = Call("opengroup", joe, "*");
    ASSERT_EQ(Call("openfolder", all, "~ann@example.com"), "1");
    EXPECT_EQ(
        Call("renamefolder", all, "~ann@example.com\\Events\\Old", "~ann@example.com\\Events\\New"),
        "1");
    EXPECT_EQ(FolderIDs(annGroup_),
              "Events|\nEvents\\New|Events\nEvents\\New\\Inner|Events\\New\n");
    EXPECT_EQ(FolderIDs(joeGroup_), "Events|\n") << "nothing of joe's own";
    // A folder without any rights row of its own inherits the root's; one
    // closed to everyone opens no folder session.
    AddRight(annGroup_, "Events\\New", "anyone", static_cast<std::int32_t>(0x80000000u));
    EXPECT_EQ(Call("openfolder", all, "~ann@example.com\\Events\\New"), "");
    EXPECT_EQ(LastError(joe), 2);
    // The parent still inherits from the root: closing New affects New alone.
    EXPECT_FALSE(Call("openfolder", all, "~ann@example.com\\Events").empty());
}

// Local UDP stands in for the notification host. The three lines must arrive in the order of the
// calls, and an update carries the old id followed by the new one.
TEST_P(GWFolderCallsTest, FolderChangesAreAnnounced) {
    testing::UdpReceiver sink;
    TMailServer& server = MailServer();
    server.C_System_Adv_Notification_Active = 1;
    server.C_System_Adv_Notification_Host = "127.0.0.1:" + std::to_string(sink.Port());
    server.C_PushServer_Active = 0;
    ReleaseNotificationListeners();
    const std::string joe = Login("joe");
    const std::string all = Call("opengroup", joe, "*");
    EXPECT_EQ(Call("addfolder", all, "Events\\N", "E", ""), "1");
    EXPECT_EQ(Call("renamefolder", all, "Events\\N", "Events\\M"), "1");
    EXPECT_EQ(Call("deletefolder", all, "Events\\M"), "1");
    EXPECT_EQ(Call("deletefolder", all, "Events\\M"), "0") << "nothing more to announce";
    for (const char* line :
         {"add;folder;Events\\N;E", "update;folder;Events\\N;Events\\M", "delete;folder;Events\\M"})
        EXPECT_EQ(sink.Receive(10000), "GroupWare;joe@example.com;" + std::string(line) + "\r\n");
    // The refused second delete must send nothing, so this short wait has to end empty.
    EXPECT_EQ(sink.Receive(300), "");
    // The server settings are shared beyond this test, so they are put back before the next one
    // runs.
    server.C_System_Adv_Notification_Active = 0;
    server.C_System_Adv_Notification_Host = "";
    ReleaseNotificationListeners();
}

// A group entry is no folder session, yet it answers getfolderinfo too, with 0 in the last column.
TEST_P(GWFolderCallsTest, InfoOfAGroupEntryIsNotShared) {
    const std::string joe = Login("joe");
    const std::string all = Call("opengroup", joe, "*");
    const std::string info = Call("getfolderinfo", all, "1");
    EXPECT_EQ(info.substr(info.size() - 5), "&0&\r\n") << info;
}

// Runs every test above once per engine; without it the TEST_P bodies would have no parameter to
// run with.
INSTANTIATE_TEST_SUITE_P(Engines, GWFolderCallsTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
