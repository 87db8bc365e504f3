// Folder rows on the shipped tables and statements, on SQLite and on the
// MariaDB test server; the rows are read back with each engine's own
// client.
#include "groupware/store/GWFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/testing/GroupwareCalendarStore.h"
#include "store/AccountServices.h"

namespace corvane {
namespace {

using testing::GroupwareCalendarTest;

// The edge rows fix where the cut falls: "\x" has an empty parent yet is named "x", and "A\" has
// parent "A" and an empty name, so a leading or trailing separator is neither trimmed nor refused.
TEST(GWFolderIDs, PathsAndForeignIDs) {
    struct Case {
        std::string_view id, parent, name;
    };
    const Case cases[] = {
        {"Events", "", "Events"}, {"Events\\Work", "Events", "Work"},
        {"A\\b\\c", "A\\b", "c"}, {"", "", ""},
        {"\\x", "", "x"},         {"A\\", "A", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetParentFolderID(c.id), c.parent) << c.id;
        EXPECT_EQ(GetFolderName(c.id), c.name) << c.id;
    }
    // The preset text shows that a false return leaves the output as it was. A lone "~" still
    // counts as foreign and sets the output to the empty text.
    std::string rest = "unchanged";
    EXPECT_FALSE(ParseForeignFolderID("Events", rest));
    EXPECT_EQ(rest, "unchanged");
    EXPECT_FALSE(ParseForeignFolderID("", rest));
    EXPECT_TRUE(ParseForeignFolderID("~", rest));
    EXPECT_EQ(rest, "");
    EXPECT_TRUE(ParseForeignFolderID("~bob@example.com\\Events", rest));
    EXPECT_EQ(rest, "bob@example.com\\Events");
}

TEST(GWFolderTypes, DefaultNamesAndItemTables) {
    ResetCalendarConstants();
    // Five of the six default ids count, compared exactly.
    for (const std::string_view name : {"Events", "Contacts", "Journal", "Tasks", "Notes"})
        EXPECT_TRUE(IsDefaultFolderName(name)) << name;
    for (const std::string_view name : {"Files", "events", "Events ", "Events\\x", ""})
        EXPECT_FALSE(IsDefaultFolderName(name)) << name;
    // Only the exact letter "C" selects the contact table. A lower-case "c" and a letter outside
    // the six types, such as "L", fall to the Event side.
    EXPECT_FALSE(IsNotContactClass("C"));
    for (const std::string_view letter : {"E", "T", "N", "J", "F", "L", "c"})
        EXPECT_TRUE(IsNotContactClass(letter)) << letter;
    EXPECT_EQ(GetItemColumnPrefix(true), "Evn");
    EXPECT_EQ(GetItemColumnPrefix(false), "Itm");
    // Creation of the default folders follows the order of this array, so the letters are compared
    // as a sequence and not as a set.
    std::vector<std::string> letters;
    for (const TGWFolderType& t : kGWFolderTypes) letters.push_back(GWFolderTypeLetter(t));
    EXPECT_EQ(letters, (std::vector<std::string>{"E", "T", "J", "N", "C", "F"}));
}

TEST(GWFolderTypes, FolderInfoOfARow) {
    ResetCalendarConstants();
    struct Case {
        std::string_view row;
        std::int64_t created;
        bool isDefault;
        std::string_view type;
        std::string_view params;
        bool diskSync;
    };
    // The row is split at "&" before the parameters are decoded, so the "%26" in the first row
    // becomes a "&" inside Params and does not end the field. The time 4102444800 is beyond a
    // signed 32-bit integer. DiskSync needs both type F and a path: the second row lacks the path,
    // the third has type E. Rows that end early leave the remaining members at their defaults.
    const Case cases[] = {
        {"1700000000&1&F&path%3D%2Fsrv%2Ffiles%26x%3D1&", 1700000000, true, "F",
         "path=/srv/files&x=1", true},
        {"4102444800&0&F&x%3D1&", 4102444800, false, "F", "x=1", false},
        {"5&1&E&path%3D%2Fsrv&", 5, true, "E", "path=/srv", false},
        {"", 0, false, "", "", false},
        {"1&2", 1, false, "", "", false},
    };
    for (const Case& c : cases) {
        const TGWFolderInfo info = ParseFolderInfo(c.row);
        EXPECT_EQ(info.Created, c.created) << c.row;
        EXPECT_EQ(info.IsDefault, c.isDefault) << c.row;
        EXPECT_EQ(info.FolderType, c.type) << c.row;
        EXPECT_EQ(info.Params, c.params) << c.row;
        EXPECT_EQ(info.DiskSync, c.diskSync) << c.row;
    }
    // A type of 40 characters is cut to 31, and the row is still accepted.
    EXPECT_EQ(ParseFolderInfo("1&0&" + std::string(40, 'x') + "&&").FolderType.size(), 31u);
}

// Fixture for the tests that need a database. Folder calls go through a recording writer, so a
// test can check both the rows that result and the statements that led to them, including that
// there were none.
class GWFolderRowsTest : public GroupwareCalendarTest {
  protected:
    // A writer that runs each statement at once and notes it.
    TGWFolderWriter Recording(bool administrator = false) {
        TGWFolderWriter w;
        w.Administrator = administrator;
        // The statement is noted before it runs, so one that the database refuses is recorded too.
        // The lambdas hold this, so a writer must not outlive its fixture.
        w.Exec = [this](const std::string& sql) {
            statements_.push_back(sql);
            return GWExecSQL(sql);
        };
        w.SetLastError = [this](std::int32_t code) { lastError_ = code; };
        return w;
    }
    // Gives one line per folder with the columns joined by "|", and a NULL shows as empty text.
    // The fixed order by id lets tests compare the whole group with one string.
    std::string Folders(const std::string& group) const {
        return store_->Rows(
            "SELECT FDR_ID, FDR_PARENT, FdrType, Fdr_Default FROM Folders WHERE FDRGRP_ID = '" +
            group + "' ORDER BY FDR_ID");
    }
    // ASSERT_TRUE needs a function returning void and leaves only this helper, so the calling test
    // goes on after a failure. These statements bypass the writer and are not recorded.
    void Exec(const std::string& sql) { ASSERT_TRUE(GWExecSQL(sql)) << sql << GetLastGWDBError(); }
    // Folders A, A\x, A\x\y and B of group g1 with rights and items, and
    // a folder A of group g2 that must stay as it is.
    void MakeTree() {
        const TGWFolderWriter w = Recording();
        // Parents come before children, because SaveFolderRow refuses a sub-folder whose parent
        // has no row yet.
        for (const char* id : {"A", "A\\x", "A\\x\\y", "B"})
            ASSERT_TRUE(SaveFolderRow(w, "g1", id, "E", {}, false)) << id;
        ASSERT_TRUE(SaveFolderRow(w, "g2", "A", "E", {}, false));
        // MariaDB reads a backslash in a string literal as an escape, so it must be doubled there.
        // SQLite takes it as it stands.
        const std::string bs = store_->IsMariaDB() ? "\\\\" : "\\";
        // A\x gets no rights row on purpose. It holds an event instead, and A\x\y holds a contact,
        // so each of the three item tables has something below A that a tree operation must reach.
        for (const std::string& f : {std::string("A"), "A" + bs + "x" + bs + "y", std::string("B")})
            Exec(
                "INSERT INTO FolderRights (FRTGRP_ID, FRTFDR_ID, FrtEmail, FrtRight) VALUES ('g1', "
                "'" +
                f + "', 'bob@example.com', 96)");
        // Group g2 repeats the folder id A with its own right and event, so a statement that
        // forgets the group condition shows up as a change here.
        Exec(
            "INSERT INTO FolderRights (FRTGRP_ID, FRTFDR_ID, FrtEmail, FrtRight) VALUES ('g2', "
            "'A', 'eve@example.com', 96)");
        Exec("INSERT INTO Event (EVN_ID, EVNGRP_ID, EvnFolder) VALUES ('e1', 'g1', 'A" + bs +
             "x')");
        Exec("INSERT INTO Event (EVN_ID, EVNGRP_ID, EvnFolder) VALUES ('e2', 'g1', 'B')");
        Exec("INSERT INTO Event (EVN_ID, EVNGRP_ID, EvnFolder) VALUES ('e3', 'g2', 'A')");
        Exec("INSERT INTO ContactItem (ITM_ID, ITMGRP_ID, ItmFolder) VALUES ('c1', 'g1', 'A" + bs +
             "x" + bs + "y')");
        // Drops the statements of the set-up, so a test sees only those of the call it checks.
        statements_.clear();
    }
    std::vector<std::string> statements_;
    // Stays 0 until a repair of the default folders reports its code through SetLastError.
    std::int32_t lastError_ = 0;
};

TEST_P(GWFolderRowsTest, FirstListOfAnEmptyGroupCreatesTheSixDefaultFoldersOnce) {
    const TGWFolderWriter w = Recording();
    bool checked = false;
    const std::string first = GetOwnFolderRows(w, "g1", {}, &checked);
    EXPECT_TRUE(checked);
    EXPECT_EQ(store_->Count("Folders"), 6);
    EXPECT_EQ(Folders("g1"),
              "Contacts||C|1\nEvents||E|1\nFiles||F|1\nJournal||J|1\nNotes||N|1\nTasks||T|1\n");
    // A copy is used because ReadResultHeader takes the header line off the text. What is left
    // splits into exactly the six folder rows.
    std::string text = first;
    std::vector<std::string> columns;
    ASSERT_TRUE(ReadResultHeader(text, columns));
    EXPECT_EQ(columns.at(0), "fdr_id");
    for (const char* c : {"fdrgrp_id", "fdrtype", "fdr_default"})
        EXPECT_GE(FindResultColumn(columns, c), 0) << c;
    EXPECT_EQ(SplitResultRows(text).size(), 6u);

    // With the record emptied, the second call must give the same text without writing anything.
    statements_.clear();
    EXPECT_EQ(GetOwnFolderRows(w, "g1", {}, &checked), first);
    EXPECT_TRUE(statements_.empty());
    EXPECT_EQ(store_->Count("Folders"), 6);
}

TEST_P(GWFolderRowsTest, ExtraColumnsAreCheckedAndSelectedOnce) {
    const TGWFolderWriter w = Recording(true);
    ASSERT_TRUE(SaveFolderRow(w, "g1", "Events", "E", "FdrParam=color%3Dred", true));
    // FDR_PARENT is already among the fixed columns, so asking for it again must not select it
    // twice. The blank after the comma is accepted.
    std::string text = GetOwnFolderRows(w, "g1", ",FdrParam, FDR_PARENT");
    std::vector<std::string> columns;
    ASSERT_TRUE(ReadResultHeader(text, columns));
    EXPECT_EQ(std::count(columns.begin(), columns.end(), "fdr_parent"), 1);
    // One row, and not six more, shows that default folders are created only for a group that has
    // no folder at all.
    ASSERT_EQ(SplitResultRows(text).size(), 1u);
    EXPECT_EQ(GetResultField(SplitResultRows(text)[0], "fdrparam", columns), "color=red");
    // Anything but columns of the store is refused.
    for (const char* bad : {",(SELECT OWN_ID FROM EventOwner)", ",FdrParam--", ",Nope"})
        EXPECT_EQ(GetOwnFolderRows(w, "g1", bad), "") << bad;
}

TEST_P(GWFolderRowsTest, AnAccountNeverSetsFolderParametersInAnyCasePlaceOrEncoding) {
    const TGWFolderWriter user = Recording(false);
    // The item must be recognised by its decoded, trimmed name without regard to case, and each
    // occurrence must go. For example "Fdr%50aram" decodes to "FdrParam", and the last list
    // carries the name twice.
    const std::string_view hostile[] = {
        "Fdr_Default=0&FdrParam=path%3D%2Fetc",
        "FdrGAL=1&fdrparam=path%3D%2Fetc&",
        "FDRPARAM=path%3D%2Fetc&FdrGAL=1",
        " FdrParam =path%3D%2Fetc",
        "Fdr%50aram=path%3D%2Fetc",
        "FdrGAL=1&FdrParam=a&FdrParam=path%3D%2Fetc",
    };
    int n = 0;
    for (const std::string_view fields : hostile) {
        SCOPED_TRACE(std::string(fields));
        const std::string id = "F" + std::to_string(n++);
        // Each list gets a folder id of its own, so it goes through the insert of a new row. The
        // expected newline is one row with an empty column: the folder exists, but without
        // parameters.
        SaveFolderRow(user, "g1", id, "F", fields, false);
        EXPECT_EQ(store_->Rows("SELECT FdrParam FROM Folders WHERE FDR_ID = '" + id + "'"), "\n");
    }
    // An administrator's parameters stay, in any position.
    ASSERT_TRUE(
        SaveFolderRow(Recording(true), "g1", "A", "F", "FdrGAL=1&fdrparam=path%3Dx", false));
    EXPECT_EQ(store_->Rows("SELECT FdrParam FROM Folders WHERE FDR_ID = 'A'"), "path=x\n");
}

TEST_P(GWFolderRowsTest, SavedRowsKeepTheirGroupParentAndParameters) {
    const TGWFolderWriter user = Recording(false);
    const TGWFolderWriter admin = Recording(true);
    // A sub-folder needs its parent.
    EXPECT_FALSE(SaveFolderRow(user, "g1", "Events\\Work", "E", {}, false));
    EXPECT_EQ(store_->Count("Folders"), 0);
    // The parameters are dropped, yet the call succeeds because a new row still has its group,
    // type and default flag to write.
    ASSERT_TRUE(SaveFolderRow(user, "g1", "Events", "E", "FdrParam=path%3D%2Fetc", true));
    ASSERT_TRUE(SaveFolderRow(user, "g1", "Events\\Work", "E", "FdrGAL=1", false));
    // Two groups each have a folder of the same id.
    ASSERT_TRUE(SaveFolderRow(admin, "g2", "Events", "E", "FdrParam=path%3D%2Fsrv", true));
    EXPECT_EQ(store_->Rows("SELECT FDRGRP_ID, FDR_ID, FDR_PARENT, FdrType, Fdr_Default, "
                           "FdrParam, FdrGAL FROM Folders ORDER BY FDRGRP_ID, FDR_ID"),
              "g1|Events||E|1||\ng1|Events\\Work|Events|E|0||1\ng2|Events||E|1|path=/srv|\n");

    // An update changes only the row of its group.
    ASSERT_TRUE(SaveFolderRow(admin, "g1", "Events", "E", "FdrGAL=7", false));
    // The empty parent picks the two top-level Events rows, one for each group. Only g1 may show
    // the 7.
    EXPECT_EQ(store_->Rows("SELECT FDRGRP_ID, FdrGAL FROM Folders WHERE FDR_PARENT = '' "
                           "ORDER BY FDRGRP_ID"),
              "g1|7\ng2|\n");
    // An update with nothing to write is no statement.
    EXPECT_FALSE(SaveFolderRow(user, "g1", "Events", "E", "FdrParam=x", false));

    std::string row;
    EXPECT_TRUE(FolderRowExists("g1", "Events\\Work", "FdrGAL,FDR_PARENT", &row));
    // The values follow the order asked for, each closed by "&", the last one too.
    EXPECT_EQ(row, "1&Events&");
    // Ids are exact bytes.
    EXPECT_FALSE(FolderRowExists("g1", "events"));
    // Many MariaDB collations ignore case and trailing blanks, so an ordinary text comparison
    // would find a row for these two ids.
    EXPECT_FALSE(FolderRowExists("g1", "Events "));
    EXPECT_FALSE(FolderRowExists("g3", "Events"));
    EXPECT_FALSE(FolderRowExists("g1", "Events", "FdrGAL) FROM EventOwner --", &row));
}

// Every engine stores and lists a new folder's flag alike; a row written
// without the flag (NULL) still reads as no default.
TEST_P(GWFolderRowsTest, TheDefaultFlagIsStoredOnEveryEngineAndOldRowsStillRead) {
    const TGWFolderWriter w = Recording();
    bool checked = false;
    GetOwnFolderRows(w, "g1", {}, &checked);
    ASSERT_TRUE(SaveFolderRow(w, "g1", "Events\\Work", "E", {}, false));
    // The insert leaves out Fdr_Default, which therefore stays NULL.
    Exec(
        "INSERT INTO Folders (FDR_ID, FDRGRP_ID, FDR_PARENT, Fdr_Created, FdrType) VALUES "
        "('Old', 'g1', '', 5, 'E')");
    EXPECT_EQ(store_->Rows("SELECT FDR_ID, Fdr_Default, Fdr_Default IS NULL FROM Folders WHERE "
                           "FdrType = 'E' ORDER BY FDR_ID"),
              "Events|1|0\nEvents\\Work|0|0\nOld||1\n");
    std::string text = GetOwnFolderRows(w, "g1", {}, &checked);
    std::vector<std::string> columns;
    ASSERT_TRUE(ReadResultHeader(text, columns));
    std::vector<std::string> flags;
    for (const std::string& row : SplitResultRows(text))
        if (GetResultField(row, "fdrtype", columns) == "E")
            flags.push_back(GetResultField(row, "fdr_id", columns) + "=" +
                            GetResultField(row, "fdr_default", columns));
    // The engines list the NULL flag differently, as empty text or as 0. Readers must treat both
    // as no default.
    const std::string old = store_->IsMariaDB() ? "Old=" : "Old=0";
    EXPECT_EQ(flags, (std::vector<std::string>{"Events=1", "Events\\Work=0", old}));
    // The old row is no default folder to any reader.
    std::string row;
    // The columns are asked for in the order ParseFolderInfo expects, since it reads them by
    // position.
    ASSERT_TRUE(FolderRowExists("g1", "Old", "Fdr_Created,Fdr_Default,FdrType,FdrParam", &row));
    EXPECT_FALSE(ParseFolderInfo(row).IsDefault) << row;
    // Deleting the row directly leaves Events\Work behind with its parent gone. It still names a
    // parent, so it cannot become the default.
    ASSERT_TRUE(GWExecSQL("DELETE FROM Folders WHERE FDR_ID = 'Events'"));
    statements_.clear();
    // The list is read with repair turned off, so that FixDefaultFolders finds the default missing
    // and does the work itself.
    EXPECT_TRUE(FixDefaultFolders(w, "g1", GetOwnFolderRows(w, "g1", {}, nullptr, false)));
    // With the default gone the old row is picked as the first top-level
    // folder: it was not taken for a default.
    EXPECT_EQ(Folders("g1"),
              "Contacts||C|1\nEvents\\Work|Events|E|0\nFiles||F|1\nJournal||J|1\nNotes||N|1\n"
              "Old||E|1\nTasks||T|1\n");
}

TEST_P(GWFolderRowsTest, TypesWithoutADefaultGetOneOnce) {
    const TGWFolderWriter w = Recording();
    // Events: the folder named like the default id wins over the first.
    ASSERT_TRUE(SaveFolderRow(w, "g1", "Archive", "E", {}, false));
    ASSERT_TRUE(SaveFolderRow(w, "g1", "Events", "E", {}, false));
    // Tasks: no such folder; the first top-level one wins, not a sub-folder.
    ASSERT_TRUE(SaveFolderRow(w, "g1", "Alpha", "T", {}, false));
    ASSERT_TRUE(SaveFolderRow(w, "g1", "Alpha\\Sub", "T", {}, false));
    ASSERT_TRUE(SaveFolderRow(w, "g1", "Beta", "T", {}, false));
    // Contacts already have a default: nothing changes there.
    ASSERT_TRUE(SaveFolderRow(w, "g1", "People", "C", {}, false));
    ASSERT_TRUE(SaveFolderRow(w, "g1", "Mine", "C", {}, true));
    // Another owner's group is not repaired; the flag is spent either way.
    bool checked = false;
    GetOwnFolderRows(w, "g1", {}, &checked, false);
    EXPECT_TRUE(checked);
    EXPECT_EQ(lastError_, 0);
    // The flag was spent by the call above, so it is cleared to let the repair run.
    checked = false;
    const std::string rows = GetOwnFolderRows(w, "g1", {}, &checked);
    EXPECT_EQ(lastError_, 4);
    EXPECT_EQ(Folders("g1"),
              "Alpha||T|1\nAlpha\\Sub|Alpha|T|0\nArchive||E|0\nBeta||T|0\n"
              "Events||E|1\nMine||C|1\nPeople||C|0\n");
    // The list returned shows the repair.
    EXPECT_NE(rows.find("Events&g1&E&1&"), std::string::npos) << rows;

    // Once per session.
    lastError_ = 0;
    statements_.clear();
    GetOwnFolderRows(w, "g1", {}, &checked);
    EXPECT_TRUE(statements_.empty());
    EXPECT_EQ(lastError_, 0);
}

TEST_P(GWFolderRowsTest, DeletingAFolderDeletesItsTreeDeepestFirst) {
    MakeTree();
    std::int32_t levels = 0;
    TGWFolderWriter w = Recording();
    w.Begin = [&] { ++levels; };
    // End reports success only when the count returns to zero. A close without its Begin would
    // give -1 and fail the deletion.
    w.End = [&] { return --levels == 0; };
    ASSERT_TRUE(DeleteFolderTree(w, "g1", "A"));
    EXPECT_EQ(Folders("g1"), "B||E|0\n");
    EXPECT_EQ(store_->Rows("SELECT FRTGRP_ID, FRTFDR_ID FROM FolderRights ORDER BY FRTGRP_ID"),
              "g1|B\ng2|A\n");
    EXPECT_EQ(store_->Rows("SELECT EVN_ID FROM Event ORDER BY EVN_ID"), "e2\ne3\n");
    EXPECT_EQ(store_->Count("ContactItem"), 0);
    EXPECT_EQ(Folders("g2"), "A||E|0\n");

    // The folder rows went deepest first.
    std::vector<std::string> deleted;
    // The test for "Folders" with its final s leaves out the FolderRights deletions. Cutting at
    // the last FDR_ID keeps just the id condition of each statement.
    for (const std::string& s : statements_)
        if (s.find("DELETE FROM Folders") == 0) deleted.push_back(s.substr(s.rfind("FDR_ID")));
    const std::string bs = store_->IsMariaDB() ? "\\\\" : "\\";
    EXPECT_EQ(deleted, (std::vector<std::string>{"FDR_ID='A" + bs + "x" + bs + "y'",
                                                 "FDR_ID='A" + bs + "x'", "FDR_ID='A'"}));
    EXPECT_FALSE(DeleteFolderTree(w, "g1", ""));
}

TEST_P(GWFolderRowsTest, RenamingAFolderMovesItsTreeWithRightsAndItems) {
    MakeTree();
    const TGWFolderWriter w = Recording();
    // Each id below A keeps its tail: A\x\y becomes C\x\y, and its parent A\x becomes C\x.
    ASSERT_TRUE(RenameFolderTree(w, "g1", "A", "C"));
    EXPECT_EQ(Folders("g1"), "B||E|0\nC||E|0\nC\\x|C|E|0\nC\\x\\y|C\\x|E|0\n");
    EXPECT_EQ(store_->Rows("SELECT FRTGRP_ID, FRTFDR_ID FROM FolderRights ORDER BY FRTGRP_ID, "
                           "FRTFDR_ID"),
              "g1|B\ng1|C\ng1|C\\x\\y\ng2|A\n");
    EXPECT_EQ(store_->Rows("SELECT EVN_ID, EvnFolder FROM Event ORDER BY EVN_ID"),
              "e1|C\\x\ne2|B\ne3|A\n");
    EXPECT_EQ(store_->Rows("SELECT ItmFolder FROM ContactItem"), "C\\x\\y\n");
    EXPECT_EQ(Folders("g2"), "A||E|0\n");

    // A sub-folder moves to the top level, and back below another folder.
    ASSERT_TRUE(RenameFolderTree(w, "g1", "C\\x", "X"));
    EXPECT_EQ(Folders("g1"), "B||E|0\nC||E|0\nX||E|0\nX\\y|X|E|0\n");
    ASSERT_TRUE(RenameFolderTree(w, "g1", "X", "B\\X"));
    EXPECT_EQ(Folders("g1"), "B||E|0\nB\\X|B|E|0\nB\\X\\y|B\\X|E|0\nC||E|0\n");

    // Refused: an existing id, the folder's own sub-tree, empty ids.
    statements_.clear();
    EXPECT_FALSE(RenameFolderTree(w, "g1", "C", "B"));
    // B\X\z does not exist, so this refusal comes from the target lying inside B and not from an
    // id already taken.
    EXPECT_FALSE(RenameFolderTree(w, "g1", "B", "B\\X\\z"));
    EXPECT_FALSE(RenameFolderTree(w, "g1", "", "Z"));
    EXPECT_FALSE(RenameFolderTree(w, "g1", "C", ""));
    // The refusals are decided before the first write, so there is nothing to undo.
    EXPECT_TRUE(statements_.empty());
}

TEST_P(GWFolderRowsTest, ARefusedStatementFailsTheTree) {
    MakeTree();
    TGWFolderWriter w = Recording();
    bool ended = false;
    // The statements themselves run, but a failed close must still turn the result into false.
    w.End = [&] {
        ended = true;
        return false;
    };
    EXPECT_FALSE(DeleteFolderTree(w, "g1", "B"));
    EXPECT_TRUE(ended);
    // An unset End reports true, so the next failure can come only from the refused statement.
    w.End = nullptr;
    w.Exec = [](const std::string&) { return false; };
    EXPECT_FALSE(RenameFolderTree(w, "g1", "A", "Z"));
}

TEST_P(GWFolderRowsTest, RightsListKeepsAFoldersRowsTogetherAfterItsParent) {
    MakeTree();
    // This right on A is added after the one on B, so insertion order would separate the rows of
    // A.
    Exec(
        "INSERT INTO FolderRights (FRTGRP_ID, FRTFDR_ID, FrtEmail, FrtRight) VALUES ('g1', 'A', "
        "'anyone', 32)");
    const std::string sql = FormatGWStatement("FOLDERLISTRIGHT", {"g1", ""});
    std::string text = GWSelectToText(sql);
    std::vector<std::string> columns;
    ASSERT_TRUE(ReadResultHeader(text, columns)) << sql << GetLastGWDBError();
    EXPECT_EQ(columns.at(0), "fdr_id");
    for (const char* c : {"fdrgrp_id", "fdrtype", "fdr_default", "frtemail", "frtright"})
        EXPECT_GE(FindResultColumn(columns, c), 0) << c;
    std::vector<std::string> seen;
    for (const std::string& row : SplitResultRows(text))
        seen.push_back(GetResultField(row, "fdr_id", columns) + "/" +
                       GetResultField(row, "frtemail", columns));
    EXPECT_EQ(seen, (std::vector<std::string>{"A/anyone", "A/bob@example.com", "A\\x/",
                                              "A\\x\\y/bob@example.com", "B/bob@example.com"}));
}

// The TEST_P cases run only through this instantiation, once for each engine that GroupwareEngines
// yields.
INSTANTIATE_TEST_SUITE_P(Engines, GWFolderRowsTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
