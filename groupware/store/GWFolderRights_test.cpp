// Rights of a login on another owner's folders: the deciding rows of one
// folder, the folders a list shows, the inherited rows copied to a folder,
// and the item condition of folder sessions and group entries run against
// SQLite and the MariaDB test server.
#include "groupware/store/GWFolderRights.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/store/GWSessionFolders.h"
#include "groupware/testing/GroupwareRightsSite.h"
#include "store/AccountServices.h"

namespace corvane {
namespace {

// One rights row to insert for Ann's group. The expected masks show two forms of Right: a value
// with the top bit set comes back as it is (0x80000062), while a small number stands for a preset
// mask, such as 0 for 0x80000060, 1 for 0x8000007A, and 2 or 3 for 0x80000062.
struct TRow {
    const char* Folder;
    const char* Grantee;
    std::uint32_t Right;
};

// Logs joe in with two session entries, his own group at index 0 and Ann's at index 1, over a
// fixed set of Ann's folders. Tests set the rights rows they need through SetRows and append
// further entries from index 2 on, so the order of the first two must stay.
class GWFolderRightsTest : public testing::GroupwareRightsTest {
  protected:
    void SetUp() override {
        GroupwareRightsTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be tested here before any statement uses the store.
        if (IsSkipped() || HasFatalFailure()) return;
        // Only the folders added below may exist, since the list test compares the complete set of
        // ids and the item filter works folder by folder.
        Exec("DELETE FROM Folders WHERE FDRGRP_ID = " + Literal(annGroup_));
        // Ids differing only in case name rights rows and items, never
        // folders: MariaDB's unique index on the folder id ignores case.
        for (const char* id : {"Events", "Events\\Work", "Events\\Work\\Deep", "Notes", "It's"})
            AddFolder(annGroup_, id);
        session_.Email = "joe@example.com";
        session_.OwnerID = joeOwner_;
        TGroupSession own;
        own.GroupType = gtAll;
        own.GroupID = joeGroup_;
        own.GroupOwnerID = joeOwner_;
        // The owner bit makes this entry joe's own group, for which AddFolderRightsFilter must
        // return false. Ann's entry below gets no rights here, so items outside her folders stay
        // hidden until a test grants some.
        SetGroupRights(own.Rights, 0x800001FFu, true);
        TGroupSession other;
        other.GroupType = gtDefault;
        other.GroupID = annGroup_;
        other.GroupOwnerID = annOwner_;
        other.VirtualFolderID = "~ann@example.com";
        session_.GroupSessions = {own, other};
    }
    void SetRows(const std::vector<TRow>& rows) {
        // The whole table is emptied first, so the rows of one table-driven case cannot decide the
        // next, and an empty list leaves no rights at all.
        Exec("DELETE FROM FolderRights");
        for (const TRow& r : rows) AddRight(annGroup_, r.Folder, r.Grantee, r.Right);
    }
    // The ids an event query of Group finds with Condition.
    std::string Visible(const std::string& condition) {
        // The condition is appended after And without parentheses of its own, so it must arrive as
        // one closed expression. The ORDER BY makes the joined ids comparable with a fixed string
        // such as "a2 j1".
        std::string text =
            GWSelectToText("SELECT EVN_ID FROM Event WHERE EVNGRP_ID = " + Literal(annGroup_) +
                           " And " + condition + " ORDER BY EVN_ID");
        std::vector<std::string> columns;
        // A statement that fails yields the database error as the result, so a broken condition
        // cannot pass for one that finds nothing.
        if (!ReadResultHeader(text, columns)) return "error: " + GetLastGWDBError();
        std::string ids;
        for (const std::string& row : SplitResultRows(text))
            ids += (ids.empty() ? "" : " ") + GetResultFieldAt(row, 0);
        return ids;
    }

    TGWSessionObject session_;
};

// Each case asks for the rights on Events\Work\Deep, so the search runs through Deep, Work, Events
// and the root rows. In the first case both Work rows match, "anyone" at level 1 and the staff
// group at level 2, so 0x80000062 wins although it is the second row.
TEST_P(GWFolderRightsTest, TheNearestMatchingFolderDecides) {
    struct Case {
        const char* Name;
        std::vector<TRow> Rows;
        bool Owner;
        bool Found;
        std::uint32_t Mask;
        // Read only when Found is true. A case without a match expects the folder that was asked
        // for, whatever stands here.
        const char* Decider;
    };
    const std::string work = "Events\\Work";
    const Case cases[] = {
        {"group row beats anyone",
         {{"Events\\Work", "anyone", 0x80000060},
          {"Events\\Work", "[staff@example.com]", 0x80000062}},
         false,
         true,
         0x80000062,
         "Events\\Work"},
        {"own row beats group row",
         {{"Events\\Work", "[staff@example.com]", 0x80000062},
          {"Events\\Work", "Joe <JOE@example.com>", 0x8000007A}},
         false,
         true,
         0x8000007A,
         "Events\\Work"},
        {"another account only: the parent decides",
         {{"Events\\Work", "bob@example.com", 0x800001FE}, {"Events", "anyone", 0}},
         false,
         true,
         0x80000060,
         "Events"},
        {"the root rows come last",
         {{"", "joe@example.com", 3}, {"Notes", "joe@example.com", 2}},
         false,
         true,
         0x80000062,
         ""},
        {"a row of no rights stops inheriting",
         {{"Events\\Work", "joe@example.com", 0x80000000}, {"Events", "anyone", 2}},
         false,
         true,
         0x80000000,
         "Events\\Work"},
        {"a group the login is not in",
         {{"Events\\Work", "[other@example.com]", 2}, {"", "anyone", 0}},
         false,
         true,
         0x80000060,
         ""},
        {"the rows of a folder differing in case count for nothing",
         {{"events\\work", "joe@example.com", 2}, {"events", "joe@example.com", 2}},
         false,
         false,
         0x80000000,
         "Events\\Work"},
        {"nothing anywhere", {}, false, false, 0x80000000, "Events\\Work"},
        {"the owner takes the nearest folder's first row",
         {{"Events\\Work", "bob@example.com", 1}, {"Events", "joe@example.com", 2}},
         true,
         true,
         0x8000007A,
         "Events\\Work"},
    };
    for (const Case& c : cases) {
        SetRows(c.Rows);
        // With the owner bit any address row matches at level 3. That is why bob's row on Work
        // decides in the last case, giving 0x8000007A, before joe's own row on Events is looked
        // at.
        SetGroupRights(session_.GroupSessions[1].Rights, c.Owner ? 0x800001FFu : 0x80000000u,
                       c.Owner);
        TGroupRights rights;
        // The marker shows that the deciding folder is written on failure too: a call that left it
        // alone would compare "unset" with the folder id.
        std::string decider = "unset";
        EXPECT_EQ(GetFolderRights(session_, 1, work + "\\Deep", &decider, rights), c.Found)
            << c.Name;
        // Deep has no rows of its own, so the same rows decide as for Work.
        EXPECT_EQ(rights.Mask, c.Mask) << c.Name;
        EXPECT_EQ(decider, c.Found ? std::string(c.Decider) : work + "\\Deep") << c.Name;
        // The owner bit of the entry must not pass into the folder's rights, which come from the
        // matching row alone.
        EXPECT_FALSE(rights.Has(grOwner)) << c.Name;
    }
    TGroupRights rights;
    // The session has two entries, so index 5 is out of range. The null pointer covers a caller
    // that does not ask for the deciding folder.
    EXPECT_FALSE(GetFolderRights(session_, 5, "Events", nullptr, rights));
    // The folder itself comes before its ancestor A, and the root test stands in front. The id
    // with a backslash and a quote is escaped through the same function, because the engines
    // differ in how they write a backslash.
    EXPECT_EQ(BuildFolderRightsIDCondition("A\\B'x"),
              "FRTFDR_ID='' OR FRTFDR_ID='" + EscapeGWText("A\\B'x") + "' OR FRTFDR_ID='A'");
}

// Listing depends on bit 0x20 of each folder's own effective right. Work has only 0x40 and is left
// out, yet Deep below it is listed through its own row. On Notes the staff row (0x20) outranks
// "anyone" (no rights), so Notes appears.
TEST_P(GWFolderRightsTest, TheListShowsFoldersWithTheListRight) {
    SetRows({{"Events", "anyone", 0x80000060},
             {"Events\\Work", "[staff@example.com]", 0x80000040},  // read, not listed
             {"Events\\Work\\Deep", "joe@example.com", 0x80000020},
             {"Notes", "anyone", 0x80000000},
             {"Notes", "[staff@example.com]", 0x80000020},
             {"It's", "joe@example.com", 0x80000020}});
    std::string text = GetFolderRows(session_, 1, false, "~ann@example.com", "");
    std::vector<std::string> columns;
    ASSERT_TRUE(ReadResultHeader(text, columns)) << text;
    std::vector<std::string> listed;
    for (const std::string& row : SplitResultRows(text))
        listed.push_back(GetResultField(row, "fdr_id", columns));
    EXPECT_EQ(listed,
              (std::vector<std::string>{"~ann@example.com", "~ann@example.com\\Events",
                                        "~ann@example.com\\Events\\Work\\Deep",
                                        "~ann@example.com\\It's", "~ann@example.com\\Notes"}));
}

// The two copies start from different levels: Work takes the rows of its parent, while Notes, a
// top folder without rows, takes the root rows.
TEST_P(GWFolderRightsTest, InheritedRowsAreCopiedOnce) {
    // Work inherits from Events; Notes from the root rows. (The engine's
    // client reads ids without a backslash, which its shell would eat.)
    SetRows({{"Events", "anyone", 0},
             {"Events", "[staff@example.com]", 3},
             {"", "bob@example.com", 2},
             {"", "joe@example.com", 4}});
    EXPECT_TRUE(CopyInheritedFolderRights(session_, 1, "Events\\Work"));
    TGroupRights rights;
    std::string decider;
    ASSERT_TRUE(GetFolderRights(session_, 1, "Events\\Work", &decider, rights));
    EXPECT_EQ(decider, "Events\\Work");
    // Both Events rows were copied, and the staff row with right 3 outranks "anyone", which gives
    // 0x62 in the low bits. The decider is now Work itself, so later changes to Events no longer
    // reach it.
    EXPECT_EQ(rights.Mask, 0x80000062u);
    EXPECT_TRUE(CopyInheritedFolderRights(session_, 1, "Notes"));
    const std::string rows =
        "SELECT FrtEmail, FrtRight FROM FolderRights WHERE FRTFDR_ID = 'Notes' "
        "ORDER BY FrtEmail";
    EXPECT_EQ(store_->Rows(rows), "bob@example.com|2\njoe@example.com|4\n");
    // The folder has rows now: nothing more is written.
    EXPECT_FALSE(CopyInheritedFolderRights(session_, 1, "Notes"));
    // Four rows at the start, two copied to Work and two to Notes make eight; the refused second
    // call adds none.
    EXPECT_EQ(store_->Count("FolderRights"), 8);
    EXPECT_FALSE(CopyInheritedFolderRights(session_, 1, ""));
    // Nothing to inherit: true, and no row.
    Exec("DELETE FROM FolderRights");
    EXPECT_TRUE(CopyInheritedFolderRights(session_, 1, "Notes"));
    EXPECT_EQ(store_->Count("FolderRights"), 0);
}

// Entries 2 and 3 are folder sessions on Work and Events, entry 4 joins them. The items differ in
// one property each, so every id missing from an expected string points to one rule: owner, share
// type, folder, item type or letter case.
TEST_P(GWFolderRightsTest, FolderSessionsSeeWhatTheirRightsAllow) {
    // Ann's items and one of joe's in each folder, private and public.
    AddEvent("a1", annGroup_, annOwner_, "Events\\Work", "P");
    AddEvent("a2", annGroup_, annOwner_, "Events\\Work", "U");
    AddEvent("a3", annGroup_, annOwner_, "", "U");  // the default events folder
    // Type T keeps this item out of the events folder although it has no folder, and a6 below
    // differs from Work only in case, so neither may show up in any result.
    AddEvent("a4", annGroup_, annOwner_, "", "U", "T");
    AddEvent("a5", annGroup_, annOwner_, "Events", "P");
    AddEvent("a6", annGroup_, annOwner_, "events\\work", "U");
    AddEvent("j1", annGroup_, joeOwner_, "Events\\Work", "P");
    TGroupSession folder;
    folder.GroupType = gtFolder;
    folder.GroupID = annGroup_;
    folder.GroupOwnerID = annOwner_;
    folder.FolderID = "Events\\Work";
    folder.FolderType = "E";
    folder.EntrySessionID = "s-work";
    session_.GroupSessions.push_back(folder);
    folder.FolderID = "Events";
    folder.EntrySessionID = "s-events";
    session_.GroupSessions.push_back(folder);
    // This reference points into the vector and holds only until the next push_back. The joined
    // entry is added later, after which the code goes through the index again.
    TGroupSession& work = session_.GroupSessions[2];
    struct Case {
        std::int32_t Index;
        std::uint32_t Rights;
        const char* Seen;
    };
    const Case cases[] = {
        {2, 0x80000000, "j1"},        // only the login's own items
        {2, 0x80000040, "a2 j1"},     // and the public ones of others
        {2, 0x80000044, "a1 a2 j1"},  // and the private ones
        {3, 0x80000040, "a3"},        // the default folder takes its items of no folder
        {3, 0x80000044, "a3 a5"},
    };
    for (const Case& c : cases) {
        SetGroupRights(session_.GroupSessions[c.Index].Rights, c.Rights, false);
        std::string condition;
        ASSERT_TRUE(AddFolderRightsFilter(session_, c.Index, true, condition));
        EXPECT_EQ(Visible(condition), c.Seen) << condition;
    }
    // The caller's condition is kept behind the filter.
    SetGroupRights(work.Rights, 0x80000040, false);
    std::string condition = "EVN_ID <> 'j1'";
    ASSERT_TRUE(AddFolderRightsFilter(session_, 2, true, condition));
    EXPECT_EQ(Visible(condition), "a2");
    // The condition's text (MariaDB compares the folder as BINARY).
    const std::string folderTest =
        store_->IsMariaDB() ? "BINARY EvnFolder='Events\\\\Work'" : "EvnFolder='Events\\Work'";
    EXPECT_EQ(condition, "((" + folderTest + ") And (EvnShareType <> 'P' Or EvnOWN_ID = '" +
                             joeOwner_ + "')) And (EVN_ID <> 'j1')");

    // A joined session: both folders, each under its own rights.
    TGroupSession joined;
    joined.GroupType = gtFolder;
    joined.Joined = true;
    // The third folder names a session id that no entry of this session carries. It must add
    // nothing to the OR, while the other two take their rights from entries 2 and 3 with the
    // matching ids.
    joined.VirtualFolders = {{"Events\\Work", annGroup_, "s-work"},
                             {"Events", annGroup_, "s-events"},
                             {"Gone", annGroup_, "s-closed"}};
    session_.GroupSessions.push_back(joined);
    SetGroupRights(session_.GroupSessions[3].Rights, 0x80000044, false);
    condition.clear();
    ASSERT_TRUE(AddFolderRightsFilter(session_, 4, true, condition));
    EXPECT_EQ(condition.rfind("(1=0) Or (", 0), 0u) << condition;
    // Work with read only gives a2 and j1; Events with read and manage gives a3, which has no
    // folder, and the private a5. The leading (1=0) keeps the expression valid and false if no
    // folder contributes.
    EXPECT_EQ(Visible(condition), "a2 a3 a5 j1");
}

// First a folder session on the default contacts folder, then Ann's whole group through entry 1,
// both with the contact columns.
TEST_P(GWFolderRightsTest, TheDefaultContactsFolderTakesContactsAndLists) {
    const auto contact = [&](const char* id, const char* owner, const char* folder, const char* cls,
                             const char* share) {
        Exec(
            "INSERT INTO ContactItem (ITM_ID, ITMGRP_ID, ITMOWN_ID, ItmFolder, ItmClass, "
            "ItmShareType) VALUES (" +
            Literal(id) + ", " + Literal(annGroup_) + ", " + Literal(owner) + ", " +
            Literal(folder) + ", " + Literal(cls) + ", " + Literal(share) + ")");
    };
    contact("c1", annOwner_.c_str(), "", "C", "U");
    contact("c2", annOwner_.c_str(), "", "L", "U");
    contact("c3", annOwner_.c_str(), "", "X", "U");
    contact("c4", annOwner_.c_str(), "Contacts", "C", "P");
    contact("c5", annOwner_.c_str(), "Friends", "C", "U");
    contact("c6", joeOwner_.c_str(), "Friends", "C", "P");
    TGroupSession folder;
    folder.GroupType = gtFolder;
    folder.GroupID = annGroup_;
    folder.FolderID = "Contacts";
    folder.FolderType = "C";
    SetGroupRights(folder.Rights, 0x80000040, false);
    session_.GroupSessions.push_back(folder);
    std::string condition;
    ASSERT_TRUE(AddFolderRightsFilter(session_, 2, false, condition));
    std::string text =
        GWSelectToText("SELECT ITM_ID FROM ContactItem WHERE ITMGRP_ID = " + Literal(annGroup_) +
                       " And " + condition + " ORDER BY ITM_ID");
    std::vector<std::string> columns;
    ASSERT_TRUE(ReadResultHeader(text, columns)) << condition << GetLastGWDBError();
    std::string ids;
    for (const std::string& row : SplitResultRows(text)) ids += GetResultFieldAt(row, 0) + " ";
    // c1 and c2 have no folder and are of class C and L, which the default folder takes in; class
    // X is not. c4 lies in the folder but is private and Ann's, and read rights alone do not show
    // it.
    EXPECT_EQ(ids, "c1 c2 ");
    // The contact columns of another owner's group.
    condition.clear();
    AddFolder(annGroup_, "Friends", "C");
    SetRows({{"Friends", "joe@example.com", 0}});
    ASSERT_TRUE(AddFolderRightsFilter(session_, 1, false, condition));
    text = GWSelectToText("SELECT ITM_ID FROM ContactItem WHERE ITMGRP_ID = " + Literal(annGroup_) +
                          " And " + condition + " ORDER BY ITM_ID");
    ASSERT_TRUE(ReadResultHeader(text, columns)) << condition << GetLastGWDBError();
    ids.clear();
    for (const std::string& row : SplitResultRows(text)) ids += GetResultFieldAt(row, 0) + " ";
    // Friends gives joe read rights through right 0, so the public c5 shows, and c6 shows because
    // it is his own. Contacts is no folder row of the group here, so c1 to c4 follow the rights of
    // the entry, which has none.
    EXPECT_EQ(ids, "c5 c6 ");
}

// The rights rows and item a7 with lower-case ids belong to no folder. They test that ids are
// matched by exact case, on an engine whose unique index would not tell them apart.
TEST_P(GWFolderRightsTest, AnotherOwnersGroupIsFilteredFolderByFolder) {
    AddEvent("a1", annGroup_, annOwner_, "Events\\Work", "P");
    AddEvent("a2", annGroup_, annOwner_, "Events\\Work", "U");
    AddEvent("a3", annGroup_, annOwner_, "Events", "P");
    AddEvent("a4", annGroup_, annOwner_, "Notes", "U");
    AddEvent("a5", annGroup_, annOwner_, "It's", "U");
    AddEvent("a6", annGroup_, annOwner_, "", "U");
    AddEvent("a7", annGroup_, annOwner_, "events\\work", "P");
    AddEvent("j1", annGroup_, joeOwner_, "Notes", "P");
    SetRows({{"Events", "[staff@example.com]", 0x80000044},
             {"Events\\Work", "joe@example.com", 0x80000060},
             {"events", "anyone", 0x80000044},
             {"events\\work", "anyone", 0x80000000},
             {"Notes", "anyone", 0x80000000},
             {"It's", "anyone", 0}});
    std::string condition;
    ASSERT_TRUE(AddFolderRightsFilter(session_, 1, true, condition));
    // Work: the public item; Events: all; It's: read; Notes: only joe's;
    // no folder: the entry's own rights (none).
    EXPECT_EQ(Visible(condition), "a2 a3 a5 j1") << condition;
    // With read rights on the group, the items of no folder show too.
    SetGroupRights(session_.GroupSessions[1].Rights, 0x80000060, false);
    condition.clear();
    ASSERT_TRUE(AddFolderRightsFilter(session_, 1, true, condition));
    // a6 appears because items outside the group's folders follow the entry, which may now read.
    // a7 falls under the same rule but is private, and the entry has no manage bit (0x4).
    EXPECT_EQ(Visible(condition), "a2 a3 a5 a6 j1") << condition;

    // The login's own group and the super user are not limited.
    condition = "x";
    EXPECT_FALSE(AddFolderRightsFilter(session_, 0, true, condition));
    session_.SuperUser = true;
    EXPECT_FALSE(AddFolderRightsFilter(session_, 1, true, condition));
    // The condition must come back untouched when no filter applies, both for joe's own entry and
    // for the super user.
    EXPECT_EQ(condition, "x");
    EXPECT_FALSE(AddFolderRightsFilter(session_, 9, true, condition));
}

INSTANTIATE_TEST_SUITE_P(Engines, GWFolderRightsTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
