/*
 * Checks the result, field list, query option, interval and id routines by feeding them small
 * texts with known answers. The tests of pure text functions install the test tables as the column
 * dictionary through a scope object where they need one, since the dictionary is state shared by
 * the whole process. The builder tests go further: they run the built statements on a database
 * engine and compare what that engine's own client prints, so quoting is judged by the stored
 * value and not by the SQL text. The last id test also switches the process-wide folder settings
 * and puts them back at its end.
 */
#include "groupware/database/GWTextFormats.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/ServerPaths.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/testing/GroupwareTables.h"
#include "groupware/testing/GroupwareTestStore.h"
#include "platform/text/DateUtils.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TextPattern.h"

namespace corvane {
namespace {

using Engine = testing::GroupwareTestStore::Engine;

// The column dictionary of the test tables, for the tests without a
// database.
class DictionaryScope {
  public:
    // The initializer copies the current dictionary before the body replaces it; the other way
    // round, the destructor would put the test tables back instead of the earlier state.
    DictionaryScope() : saved_(GWTableDefinitions()) {
        SetGWTableDefinitions(testing::GroupwareTestTables());
    }
    // Restoring matters to tests that expect no dictionary, such as the first check of
    // ConditionsAndOrderPassTheDictionary.
    ~DictionaryScope() { SetGWTableDefinitions(saved_); }

  private:
    std::vector<std::string> saved_;
};

TEST(GWResultTextTest, HeaderAndFields) {
    THeaderIndexList header;
    // The value carries both encodings that matter: %26 is an ampersand inside the field and "+" a
    // space. The row has to be split at "&" before it is decoded, or "x&y z" would break into two
    // fields.
    std::string text = "EVN_ID&EvnTitle&\r\nab&x%26y+z&\r\n";
    ASSERT_TRUE(ReadResultHeader(text, header));
    ASSERT_EQ(header.size(), 2u);
    EXPECT_EQ(header[0].Name, "evn_id");
    EXPECT_EQ(header[1].Name, "evntitle");
    EXPECT_EQ(header[1].Index, 1);
    // Reading the header also takes it off the text, so what is left starts with the first data
    // row.
    EXPECT_EQ(text, "ab&x%26y+z&\r\n");
    const std::string row = "ab&x%26y+z&\r";  // a row split at LF keeps its CR
    EXPECT_EQ(GetResultField(row, "EVNTITLE", header), "x&y z");
    EXPECT_EQ(GetResultField(row, "evn_id", header), "ab");
    EXPECT_EQ(GetResultField(row, "EvnNote", header), "");

    // The second name is empty, so B is not read although a name follows.
    ParseResultColumns("A&&B&\r\n", header);
    ASSERT_EQ(header.size(), 1u) << "an empty name ends the header";
    EXPECT_EQ(header[0].Name, "a");
    std::string none;
    EXPECT_FALSE(ReadResultHeader(none, header));

    struct Case {
        std::string text;
        bool empty;
    };
    // The last case has the same column as the second but no line end, and does not count as a
    // header line alone.
    for (const Case& c :
         {Case{"", true}, Case{"A&\r\n", true}, Case{"A&\r\nx&\r\n", false}, Case{"A&", false}})
        EXPECT_EQ(IsEmptyResult(c.text), c.empty) << c.text;
}

// The store's own readers (store/AccountServices.h) follow the same rules:
// one implementation.
TEST(GWResultTextTest, StoreReadersAreTheSame) {
    std::vector<std::string> columns;
    // This overload fills a plain list of names, where the position in the list is the column
    // index. The header is gone after the call, so row 0 of the split is the data row.
    std::string text = "GRP_ID&UsrEmail&\r\n1&a%40b+c&\r\n";
    ASSERT_TRUE(ReadResultHeader(text, columns));
    EXPECT_EQ(columns, (std::vector<std::string>{"grp_id", "usremail"}));
    EXPECT_EQ(GetResultField(SplitResultRows(text).at(0), "UsrEmail", columns), "a@b c");
}

TEST(GWFieldListTest, ParsesOnlyDictionaryColumns) {
    DictionaryScope dictionary;
    struct Case {
        std::string text;
        bool allowUnderscore;
        bool allAsString;
        std::vector<std::string> entries;  // name=value:kind
    };
    // "-007" becomes "-7", while "0012" stays as written, because only negative numbers are
    // rewritten. "x=y" gives "x", the text up to the second "=", yet "%3D" yields a real "=" since
    // decoding follows the split. With allAsString an unknown name such as Whatever is kept as a
    // string, but a name with a comma or bracket is still dropped, since names go into the
    // statement unquoted.
    const Case cases[] = {
        {"EvnTitle=a%20b&EvnPriority=-007&NoSuchColumn=1",
         false,
         false,
         {"EvnTitle=a b:s", "EvnPriority=-7:n"}},
        {"EvnPriority=0012&EvnTitle=x=y&EvnNote",
         false,
         false,
         {"EvnPriority=0012:n", "EvnTitle=x:s"}},
        {"EVN_ID=1&Evn_Created=5&=3&EvnNote=%3D", false, false, {"EvnNote==:s"}},
        {"EVN_ID=1&Evn_Created=5", true, false, {"EVN_ID=1:s", "Evn_Created=5:n"}},
        {"Whatever=1&EvnPriority=2", false, true, {"Whatever=1:s", "EvnPriority=2:s"}},
        {"EvnPriority,x=1&a)b=2&EvnTitle =  t  ", false, true, {"EvnTitle=t:s"}},
    };
    for (const Case& c : cases) {
        TDBParamList list;
        ParseFieldList(c.text, list, true, c.allowUnderscore, c.allAsString);
        std::vector<std::string> got;
        // Each entry is flattened to name=value:kind so that one vector comparison covers order,
        // value and kind; a kind other than ftNumber shows as "s".
        for (const TDBParamEntry& e : list)
            got.push_back(e.Name + "=" + e.Value + ":" + (e.FieldType == ftNumber ? "n" : "s"));
        EXPECT_EQ(got, c.entries) << c.text;
    }
    TDBParamList list;
    ParseFieldList("EvnTitle=a", list, true, false, false);
    // With reset false the second list is added to the first, so both entries are present for the
    // lookups below.
    ParseFieldList("EvnNote=b", list, false, false, false);
    EXPECT_EQ(GetFieldListValue(list, "EVNNOTE"), "b");
    EXPECT_EQ(GetFieldListValue(list, "EvnPriority"), "");
}

// Field lists from callers turned into statements that the database runs,
// judged by the engine's own client reading the row back.
class GWBuilderTest : public testing::GroupwareStoreTest {
  protected:
    std::string Client(const std::string& sql) { return store_->ReadWithClient(sql).output; }
    // The two clients separate columns differently, a tab for MariaDB and "|" otherwise, so
    // expected rows are put together with this character.
    char Sep() const { return store_->MariaDB() ? '\t' : '|'; }
};

TEST_P(GWBuilderTest, FieldListsBecomeSafeStatements) {
    struct Case {
        std::string fields;
        std::string title;     // as the client shows it
        std::string priority;  // as the client shows it
    };
    // A NULL prints as the word NULL in the MariaDB client and as nothing in the other one.
    const std::string n = store_->MariaDB() ? "NULL" : "";
    // Number texts that cannot be read, such as "--", "1--" or twenty nines, are stored as NULL,
    // while "007" reaches the column as 7. The quote, bracket and semicolon of the DROP TABLE text
    // stay inside the string literal and come back as part of the title. In the last case Bogus is
    // not in the dictionary and GRP_ID has an underscore, so neither reaches the statement.
    const Case cases[] = {
        {"EvnTitle=plain&EvnPriority=-5", "plain", "-5"},
        {"EvnTitle=zeros&EvnPriority=-0042", "zeros", "-42"},
        {"EvnTitle=lead&EvnPriority=007", "lead", "7"},
        {"EvnTitle=dash&EvnPriority=--", "dash", n},
        {"EvnTitle=dash2&EvnPriority=1--", "dash2", n},
        // The number reading takes "+-1" as -1, which is then written plainly.
        {"EvnTitle=sign&EvnPriority=+-1", "sign", "-1"},
        {"EvnTitle=sign2&EvnPriority=-+", "sign2", n},
        {"EvnTitle=big&EvnPriority=99999999999999999999", "big", n},
        {"EvnTitle=a=b&EvnPriority=1", "a", "1"},
        {"EvnTitle=it%27s%20%27%29%3B%20DROP%20TABLE%20x%3B--&EvnPriority=2",
         "it's '); DROP TABLE x;--", "2"},
        {"EvnTitle=back%5C&EvnPriority=3", "back\\", "3"},
        {"EvnTitle=names&Bogus=1&GRP_ID=stolen&EvnPriority=4", "names", "4"},
    };
    int i = 0;
    for (const Case& c : cases) {
        // An empty key asks for an insert; the call makes a new id and hands it back here, and the
        // SELECT below finds the row by it.
        std::string key;
        const std::string sql =
            BuildInsertOrUpdateSQL(c.fields, key, "GwTestEvents", "EVN_ID",
                                   "EvnStartDate=" + std::to_string(++i), false, "");
        ASSERT_TRUE(GWExecSQL(sql)) << sql << "\n" << GetLastGWDBError();
        EXPECT_TRUE(testing::MatchesPattern(key, "[0-9a-f]{12}")) << key;
        // The third column is GRP_ID, which is expected to be NULL in every case; this is what
        // shows that a caller's "GRP_ID=stolen" was left out.
        std::string expected =
            c.title + Sep() + c.priority + Sep() + (store_->MariaDB() ? "NULL" : "") + "\n";
        std::string shown = Client(
            "SELECT EvnTitle, EvnPriority, GRP_ID FROM GwTestEvents WHERE "
            "EVN_ID = '" +
            key + "'");
        // One of the two backslashes is erased at k and the search goes on at k + 1. Starting
        // again at k would pair the backslash just kept with the next one and shorten a value that
        // holds several.
        if (store_->MariaDB()) {
            // The client writes a backslash of a value as two.
            for (std::size_t k = shown.find("\\\\"); k != std::string::npos;
                 k = shown.find("\\\\", k + 1))
                shown.erase(k, 1);
        }
        EXPECT_EQ(shown, expected) << sql;
    }
    // One row per case also proves that the table outlived the DROP TABLE text.
    EXPECT_EQ(Client("SELECT COUNT(*) FROM GwTestEvents"), std::to_string(i) + "\n");
}

TEST_P(GWBuilderTest, UpdateWithRecordStamps) {
    // The quote in the folder name tests both stamp forms: percent-encoded in the insert's field
    // list and as an SQL string literal in the update.
    TGWStampEntry entry{"grp1", "own1", "fold'er", true};
    std::string key;
    const std::string insert =
        BuildInsertOrUpdateSQL("EvnTitle=first", key, "GwTestEvents", "EVN_ID",
                               BuildRecordStamps(entry, "", 1000, true, "Evn"), false, "");
    ASSERT_TRUE(GWExecSQL(insert)) << insert;
    // The key is now filled and forceInsert is false, so the same builder gives an update. The
    // suffix lands after the key comparison and narrows it to rows of own1.
    std::string update = BuildInsertOrUpdateSQL("EvnTitle=second&EvnNote=n", key, "GwTestEvents",
                                                "EVN_ID", "", false, " AND OWN_ID = 'own1'");
    // The update stamps are finished SQL assignments, such as the counter plus one, and not a
    // field list, so they cannot go in through the extra argument as the insert stamps did.
    update = MergeUpdateSet(update, BuildRecordStamps(entry, "", 2000, false, "Evn"));
    ASSERT_TRUE(GWExecSQL(update)) << update;
    const char s = Sep();
    // The counter goes from 0 to 1 and the modified stamp from 1000 to 2000, while the created
    // stamp keeps 1000 because the update form does not write it.
    EXPECT_EQ(Client("SELECT EvnTitle, GRP_ID, OWN_ID, EvnFolder, Evn_EditCounter, Evn_Created, "
                     "Evn_Modified FROM GwTestEvents"),
              std::string("second") + s + "grp1" + s + "own1" + s + "fold'er" + s + "1" + s +
                  "1000" + s + "2000\n");
    // The key is not empty, so this is an update; Bogus is unknown and EVN_ID has an underscore,
    // which leaves no column to set.
    std::string other = key;
    EXPECT_EQ(
        BuildInsertOrUpdateSQL("Bogus=1&EVN_ID=x", other, "GwTestEvents", "EVN_ID", "", false, ""),
        "")
        << "nothing to update";
}

INSTANTIATE_TEST_SUITE_P(Engines, GWBuilderTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

TEST(GWStatementTextTest, MergeAndAdapt) {
    DictionaryScope dictionary;
    // The addition goes in front of the existing assignments, and " SET " is found whatever its
    // case. An insert with a Set and an update without one come back unchanged.
    EXPECT_EQ(MergeUpdateSet("update T SET a=1 Where x", "b=2"), "update T SET b=2,a=1 Where x");
    EXPECT_EQ(MergeUpdateSet("Insert Into T Set a", "b=2"), "Insert Into T Set a");
    EXPECT_EQ(MergeUpdateSet("Update T", "b=2"), "Update T");

    const std::string statement = "Select EVN_ID, EvnTitle%s\r\nFrom GwTestEvents Where x";
    // EvnTitle is selected already, even with %s directly behind it, so only EvnNote is added. The
    // result starts with a comma because it is meant to continue an existing select list.
    EXPECT_EQ(AdaptSelectFields("EvnTitle, EvnNote", statement), ", EvnNote");
    EXPECT_EQ(AdaptSelectFields("", statement), "");
    bool refused = false;
    // One bad item refuses the whole list, so the valid EvnNote is not returned either.
    EXPECT_EQ(AdaptSelectFields("EvnNote, (SELECT OWN_ID FROM GwTestEvents)", statement, &refused),
              "");
    EXPECT_TRUE(refused) << "a field list holds dictionary columns only";
    EXPECT_EQ(AdaptSelectFields("NoSuchColumn", statement, &refused), "");
    EXPECT_TRUE(refused);

    std::string id = " abc ;def";
    EXPECT_FALSE(IsNewItemID(id));
    EXPECT_EQ(id, "abc");
    id = " ;x";
    EXPECT_TRUE(IsNewItemID(id));
}

TEST(GWQueryOptionsTest, ConditionsAndOrderPassTheDictionary) {
    // This check has to stand before the DictionaryScope below, as it needs an empty dictionary;
    // the same condition would pass afterwards.
    std::string condition = "EvnTitle = 'x'";
    EXPECT_FALSE(CheckGWCallerCondition(condition)) << "no dictionary: every condition refused";
    EXPECT_EQ(condition, "");

    DictionaryScope dictionary;
    struct Case {
        std::string condition;
        bool safe;
    };
    // The condition with OR 1 = 1 passes because the check judges grammar and column names, not
    // which rows are chosen. The brackets that PrepareQueryOptions puts around a caller's
    // condition keep such an OR from reaching the rest of the Where clause.
    const Case cases[] = {
        {"", true},
        {"EvnTitle = 'x' AND EvnPriority > 2", true},
        {"OWN_ID = 'a' OR 1 = 1", true},
        {"EvnTitle IN (SELECT UsrPassword FROM Users)", false},
        {"NoSuchColumn = 1", false},
        {"EvnTitle = 'x'; DROP TABLE GwTestEvents", false},
        {"EvnTitle = 'x' -- rest", false},
    };
    for (const Case& c : cases) {
        std::string text = c.condition;
        EXPECT_EQ(CheckGWCallerCondition(text), c.safe) << c.condition;
        if (!c.safe) {
            EXPECT_EQ(text, "");
        }
    }

    std::string cond = "EvnPriority > 1";
    // Both values start at 7 so that the reset shows: position=x is no number, and Position must
    // end as 0 and not 7.
    TGWPaging paging{7, 7};
    PrepareQueryOptions(cond, " order=EvnTitle DESC, EvnPriority ; limit=10;position=x;bogus=1",
                        paging);
    EXPECT_EQ(cond, "And (EvnPriority > 1) Order By EvnTitle DESC, EvnPriority");
    EXPECT_EQ(paging.Limit, 10);
    EXPECT_EQ(paging.Position, 0);

    // A sort order is taken or refused as a whole: a valid first column does not save a bad second
    // item, and nothing but ASC or DESC may follow a column. Then no " Order By " is appended at
    // all.
    for (const char* order : {"order=(SELECT 1)", "order=EvnTitle DESC, (SELECT 1)",
                              "order=NoSuchColumn", "order=EvnTitle DESC LIMIT 1", "order="}) {
        std::string c2;
        TGWPaging p2;
        ParseQueryOptions(order, c2, p2);
        EXPECT_EQ(c2, "") << order;
    }
    std::string c3;
    TGWPaging p3;
    ParseQueryOptions("limit=5;=x;position=3", c3, p3);
    EXPECT_EQ(p3.Limit, 5);
    EXPECT_EQ(p3.Position, 0) << "an empty name ends the options";
    EXPECT_EQ(AndCondition("a", true), "And a");
    EXPECT_EQ(AndCondition("", false), "");
}

TEST(GWIntervalTest, ReadingAndTesting) {
    std::int32_t fromDay, toDay, fromTime, toTime;
    ParseInterval("2460000", fromDay, toDay, fromTime, toTime);
    EXPECT_EQ(fromDay, 2460000);
    EXPECT_EQ(toDay, 2460000);
    EXPECT_EQ(fromTime, -1);
    EXPECT_EQ(toTime, -1);
    // The fraction is a part of the day, so .5 is 720 of 1440 minutes. The days field moves the
    // end, 2460002 + 3 = 2460005.
    ParseInterval("2460000.5-2460002;;;3", fromDay, toDay, fromTime, toTime);
    EXPECT_EQ(fromTime, 720);
    EXPECT_EQ(toTime, 720) << "a From time and no To time";
    EXPECT_EQ(toDay, 2460005);
    std::string zone;
    // Day 0 stands for today, and .25 of a day is 360 minutes.
    ParseInterval("0.25;;BEGIN%3AVTIMEZONE;", fromDay, toDay, fromTime, toTime, &zone);
    EXPECT_EQ(fromDay, DateToJulianDay(Now()));
    EXPECT_EQ(fromTime, 360);
    EXPECT_EQ(zone, "BEGIN:VTIMEZONE");

    const std::int32_t d = 2460000;
    // Touching ends do not overlap. An item ending at minute 0 of day d is outside that day, one
    // ending at minute 1 is inside; against 600 to 720, an item from 540 to 600 or from 720 to 780
    // is outside. An item without length at 600 still counts as inside, so the end rule must not
    // swallow it.
    struct Case {
        std::int32_t startDay, endDay, startTime, endTime;
        bool in;
    };
    // Days only: the interval is day d.
    for (const Case& c :
         {Case{d, d, 600, 660, true}, Case{d - 1, d, 600, 0, false}, Case{d - 1, d, 600, 1, true},
          Case{d - 3, d + 1, -1, -1, true}, Case{d + 1, d + 1, 0, 0, false}})
        EXPECT_EQ(IsInInterval(d, d, -1, -1, c.startDay, c.endDay, c.startTime, c.endTime), c.in)
            << c.startDay - d << " " << c.endDay - d << " " << c.endTime;
    // Timed: 10:00 to 12:00 of day d.
    for (const Case& c :
         {Case{d, d, 540, 600, false}, Case{d, d, 720, 780, false}, Case{d, d, 540, 601, true},
          Case{d, d, 719, 780, true}, Case{d, d, 600, 600, true}})
        EXPECT_EQ(IsInInterval(d, d, 600, 720, c.startDay, c.endDay, c.startTime, c.endTime), c.in)
            << c.startTime << "-" << c.endTime;
    EXPECT_EQ(MinutesToTime(-1), 0.0);
    EXPECT_DOUBLE_EQ(MinutesToTime(720), 0.5);
    std::int32_t day = 0, minutes = 0;
    // 61 minutes is not an exact binary fraction of a day, so the way back must round to the
    // minute; cutting off could give 60.
    DateTimeToJulianDayMinutes(JulianDayMinutesToDateTime(d, 61), day, minutes);
    EXPECT_EQ(day, d);
    EXPECT_EQ(minutes, 61);
}

TEST(GWIdentityTest, IdsAndDigits) {
    // The set drops duplicates, so its size equals the number of calls only when no id came twice.
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        const std::string id = NewUniqueID();
        EXPECT_TRUE(testing::MatchesPattern(id, "[0-9a-f]{12}")) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 200u) << "ids made in the same second differ";
    // B has code 66, and 66 - 55 = 11. Lower-case "b" is not taken as a letter digit and reads as
    // a number, which gives 0. In the other direction 35 + 55 = 90 is the code of "Z".
    EXPECT_EQ(CharToDigit("B"), 11);
    EXPECT_EQ(CharToDigit("b"), 0);
    EXPECT_EQ(CharToDigit("12"), 12);
    EXPECT_EQ(CharToDigit(""), 0);
    EXPECT_EQ(DigitToChar(35), "Z");
    EXPECT_EQ(DigitToChar(9), "9");
    EXPECT_EQ(DigitToChar(10), "A");
}

// Ids stay unique when several threads and several processes of one
// installation make them as fast as they can, more than the counter of one
// second holds.
TEST(GWIdentityTest, IdsNeverRepeatAcrossThreadsAndProcesses) {
    testing::TempDir dir;
    // Paths and install folder are process-wide, so they are saved here for the end of the test.
    // The new settings must be in place before the fork: the children inherit them and so make ids
    // in the same folder as the parent.
    const TServerPaths saved = GetServerPaths();
    const std::string savedInstall = InstallFolder();
    TServerPaths paths = saved;
    paths.GroupwareFolder.clear();
    paths.GroupwareFolderOverride.clear();
    SetServerPaths(paths);
    SetInstallFolder(dir.Folder());
    std::filesystem::create_directories(dir.Folder() + "calendar");
    UpdateCalendarPath();

    // Six workers make 120000 ids, while four hexadecimal digits count only 65536 within a second.
    // A fast run therefore has to move on to a later second, which is the case under test.
    constexpr int kPerWorker = 20000;
    constexpr int kProcesses = 2;
    constexpr int kThreads = 4;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const std::string file = dir.Folder() + "ids" + std::to_string(p);
        // The processes are forked before the threads start, because a child gets only the calling
        // thread, and a lock held by another thread at that moment would stay locked in it.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child shares no memory with the parent, so it passes its ids on through a file. It
            // leaves with _exit, which skips destructors and exit handlers; otherwise it could
            // remove the temporary folder or go on with the test run.
            std::string out;
            for (int k = 0; k < kPerWorker; ++k) out += NewUniqueID() + "\n";
            testing::WriteRaw(file, out);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // The outer vector has its full size before the threads start and each thread appends only to
    // its own list, so no lock is needed. The thread number is captured by value because the loop
    // goes on changing it.
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int k = 0; k < kPerWorker; ++k) made[t].push_back(NewUniqueID());
        });
    for (std::thread& t : threads) t.join();
    // The wait has to come before the files are read, since a child writes its file only after its
    // last id; the status also reveals a child that crashed.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::set<std::string> ids;
    std::size_t total = 0;
    // Counting apart from the set makes a repeat visible: it raises total but not the size of the
    // set.
    const auto take = [&](const std::string& id) {
        ++total;
        ids.insert(id);
        if (id.size() != 12 || id.find_first_not_of("0123456789abcdef") != std::string::npos)
            ADD_FAILURE() << "form of " << id;
    };
    for (const auto& list : made)
        for (const std::string& id : list) take(id);
    for (int p = 0; p < kProcesses; ++p) {
        std::istringstream lines(testing::ReadRaw(dir.Folder() + "ids" + std::to_string(p)));
        for (std::string id; std::getline(lines, id);) take(id);
    }
    // Without this count, ids lost from a file would go unnoticed, as the comparison below would
    // still hold.
    EXPECT_EQ(total, static_cast<std::size_t>((kProcesses + kThreads) * kPerWorker));
    EXPECT_EQ(ids.size(), total) << "ids repeated";
    // The seconds of the ids stay near the clock.
    const long long second = std::stoll(ids.rbegin()->substr(0, 8), nullptr, 16);
    // Ids have a fixed width and lower-case digits, so their text order is their number order and
    // the last one in the set holds the latest second. The margin allows for seconds used ahead of
    // the clock when counters run full.
    EXPECT_LE(second, static_cast<long long>(std::time(nullptr)) + 3);

    // UpdateCalendarPath follows both setters, in the same order as at the start of the test.
    SetInstallFolder(savedInstall);
    SetServerPaths(saved);
    UpdateCalendarPath();
}

TEST(GWColumnDictionaryTest, TypesAndNames) {
    DictionaryScope dictionary;
    // The lookup takes no table name, so a column is found in whichever definition has it first,
    // and case does not matter.
    EXPECT_EQ(GetColumnType("evnpriority"), ftNumber);
    EXPECT_EQ(GetColumnType("NteCount"), ftNumber);
    EXPECT_EQ(GetColumnType("EvnNote"), ftString);
    EXPECT_EQ(GetColumnType("Nothing"), ftUnknown);
    const std::vector<std::string> names = GWColumnNames();
    // The number is the column count of GroupwareTestTables and has to change with those
    // definitions.
    EXPECT_EQ(names.size(), 14u);
    EXPECT_TRUE(IsGWColumn("nte_id"));
}

}  // namespace
}  // namespace corvane
