/*
 * Follows a groupware constant from its XML element to a filled SQL statement: elements are chosen
 * by dialect, decoded, loaded into a table, and their placeholders filled. The parsing and
 * formatting tests run over inline cases, while the fixture tests load from files. The shipped
 * calendar files are also checked against the names and defaults compiled into the program, so the
 * two have to change together. One test loads the process's own table and puts the paths and
 * constants back at its end; the other loads go into local tables.
 */
#include "groupware/database/GWConstants.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWDatabase.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

// Builds the path from the source folder given at compile time, so the tests read the data files
// of the source tree and not those of an install folder.
std::string DataFile(const std::string& name) {
    return std::string(CORVANE_SOURCE_DIR) + "/groupware/database/data/" + name;
}

TEST(GWDialectListTest, ListsFitByTheirFirstNamingItemElseByTheLastItem) {
    struct Case {
        const char* list;
        bool sqlite;
        bool mysql;
    };
    // Each list is tried for two dialects, because one that names neither is settled by its last
    // item. "!sqlite,sqlite" shows both rules: SQLite is excluded by the first item naming it, and
    // MySQL, named nowhere, fails on the plain last item. "! mysql" must exclude MySQL, so the
    // blank after "!" is skipped; taken as part of the word it would name no dialect, and the
    // negated last item would let MySQL in.
    const Case cases[] = {
        {"", true, true},
        {"  ", true, true},
        {"sqlite", true, false},
        {"!sqlite", false, true},
        {"!mysql", true, false},
        {"mysql,sqlite", true, true},
        {" mysql , sqlite ", true, true},
        {"oracle,mssql", false, false},
        {"!oracle,!mssql", true, true},
        // Mixed lists without the dialect follow their last item.
        {"!oracle,mssql", false, false},
        {"oracle,!mssql", true, true},
        // The first item naming the dialect decides.
        {"!sqlite,sqlite", false, false},
        {"!sqlite,!sqlite", false, true},
        {"sqlite,!sqlite", true, true},
        {"! mysql", true, false},
        // Words are compared exactly.
        {"SQLite", false, false},
        {"!MYSQL", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.list + "'");
        EXPECT_EQ(MatchesDialectList(c.list, dbtSQLite), c.sqlite);
        EXPECT_EQ(MatchesDialectList(c.list, dbtMySQL), c.mysql);
    }
}

TEST(GWConstantTextTest, TheFirstFittingElementGivesTheValue) {
    const std::string xml = R"(<calendar>
  <A DB="!sqlite">not for sqlite</A>
  <A>for the others</A>
  <B DB="mysql">my</B>
  <B>generic</B>
  <C><P DB="mysql">m </P><P DB="oracle">o </P><P>tail &amp; end</P></C>
  <D DB="mysql, sqlite">x &lt; 1</D>
  <E/>
  <F DB="oracle">only oracle</F>
  <AB>not A</AB>
</calendar>)";
    struct Case {
        const char* name;
        TDBType dialect;
        const char* expected;
    };
    // For C, MySQL takes the "m " child and the child without DB, giving "m tail & end"; the blank
    // at the end of "m " survives, so child texts are joined untrimmed. An empty element (E), one
    // whose DB does not fit (F) and a missing name (Z) all give '', so a caller cannot tell them
    // apart.
    const Case cases[] = {
        {"A", dbtSQLite, "for the others"},
        {"A", dbtMySQL, "not for sqlite"},
        {"B", dbtMySQL, "my"},
        {"B", dbtSQLite, "generic"},
        {"B", dbtOracle, "generic"},
        {"C", dbtMySQL, "m tail & end"},
        {"C", dbtOracle, "o tail & end"},
        {"C", dbtSQLite, "tail & end"},
        {"D", dbtSQLite, "x < 1"},
        {"D", dbtFireBird, ""},
        {"E", dbtSQLite, ""},
        {"F", dbtSQLite, ""},
        {"Z", dbtSQLite, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::string(GWDialectName(c.dialect)));
        EXPECT_EQ(GetConstantText(xml, c.name, c.dialect), c.expected);
    }
}

TEST(GWConstantTextTest, StatementListsTakeEveryElementTrimmedAndDecoded) {
    const std::string xml = R"(<calendar>
  <LIST DB="mysql">
     one &gt; two
  </LIST>
  <LIST>   </LIST>
  <LIST DB="!sqlite">three</LIST>
  <LIST/>
</calendar>)";
    // Starts with an entry so that a reader that appended to the list would fail the comparison
    // below.
    std::vector<std::string> list{"stale"};
    ReadStatementList(xml, "LIST", list);
    // The "mysql" and "!sqlite" elements both arrive, since the call takes no dialect. The blank
    // element and the self-closing one leave no empty statement behind.
    EXPECT_EQ(list, (std::vector<std::string>{"one > two", "three"}));
}

TEST(GWConstantTextTest, ExpandTextVariable) {
    struct Case {
        const char* sql;
        const char* bigint;
        const char* expected;
    };
    // A placeholder counts when it has its exact case and both pairs of percent signs, so
    // "%%TEXT%%" and the unclosed "%%text" stay as they are.
    const Case cases[] = {
        {"CREATE TABLE T (A INTEGER)", "BIGINT", "CREATE TABLE T (A INTEGER)"},
        {"CREATE TABLE T (A %%text%%, B %%text%%)", "BIGINT",
         "CREATE TABLE T (A LONGTEXT, B LONGTEXT)"},
        {"CREATE TABLE T (A %%TEXT%%)", "BIGINT", "CREATE TABLE T (A %%TEXT%%)"},
        {"100%% %%text", "BIGINT", "100%% %%text"},
        {"CREATE TABLE T (A %%bigint%%, B %%text%%, C %%bigint%%)", "BIGINT",
         "CREATE TABLE T (A BIGINT, B LONGTEXT, C BIGINT)"},
        // A table without the constant still gives a statement that runs.
        {"CREATE TABLE T (A %%bigint%%)", "", "CREATE TABLE T (A INTEGER)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandTextVariable(c.sql, "LONGTEXT", c.bigint), c.expected);
}

TEST(GWConstantTextTest, ConstantPairs) {
    // The pairs are expected in document order with their entities decoded, so "&amp;2" becomes
    // "&2".
    const std::string xml = "<x><MAP><a>1</a><b>&amp;2</b></MAP></x>";
    std::vector<std::pair<std::string, std::string>> pairs;
    EXPECT_TRUE(ReadConstantPairs(xml, "MAP", dbtSQLite, pairs));
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "&2"}}));
}

// GoogleTest builds a new fixture object for each test, so each has its own dir_ to write its XML
// files into.
class GWConstantLoadTest : public ::testing::Test {
  protected:
    void Write(const std::string& name, const std::string& text) {
        testing::WriteRaw(dir_.File(name), text);
    }
    testing::TempDir dir_;
};

TEST_F(GWConstantLoadTest, TheMainFileSetsCodesAndStatementsTheCustomFileOnlyTexts) {
    Write("main.xml", R"(<calendar>
  <EVENTPUBLIC>X</EVENTPUBLIC>
  <EVENTLIST>SELECT 1</EVENTLIST>
  <DEFAULT_EVENTS>Termine</DEFAULT_EVENTS>
  <DEFAULT_TASKS>Aufgaben</DEFAULT_TASKS>
  <CREATETABLE>CREATE TABLE A (X INTEGER)</CREATETABLE>
</calendar>)");
    // EVENTLIST and EVENTPUBLIC are a statement and a code, not texts, so the values given here
    // must be ignored: the custom file can reword mails and folder names but cannot change SQL or
    // stored letters.
    Write("custom.xml", R"(<calendar>
  <DEFAULT_EVENTS>Kalender</DEFAULT_EVENTS>
  <DEFAULT_TASKS></DEFAULT_TASKS>
  <EVENTLIST>DELETE FROM Event</EVENTLIST>
  <EVENTPUBLIC>Y</EVENTPUBLIC>
</calendar>)");
    TGWConstantTable table;
    // The main file has no CREATEINDEX element, so this entry must vanish: a load replaces the
    // lists even when it finds nothing for them.
    table.CreateIndex = {"from before"};
    EXPECT_TRUE(
        LoadConstantTable(table, dbtSQLite, dir_.File("main.xml"), dir_.File("custom.xml")));
    EXPECT_EQ(table.Get("EVENTPRIVATE"), "") << "a code the file lacks becomes empty";
    EXPECT_EQ(table.Get("EVENTPUBLIC"), "X");
    EXPECT_EQ(table.Get("EVENTLIST"), "SELECT 1");
    EXPECT_EQ(table.Get("DEFAULT_EVENTS"), "Kalender");
    EXPECT_EQ(table.Get("DEFAULT_TASKS"), "Aufgaben") << "an empty custom text keeps the main one";
    EXPECT_EQ(table.Get("DEFAULT_NOTES"), "Notes") << "a text neither file has keeps its value";
    EXPECT_EQ(table.CreateTable, std::vector<std::string>{"CREATE TABLE A (X INTEGER)"});
    EXPECT_TRUE(table.CreateIndex.empty());

    // Without a main file nothing but the custom texts change.
    TGWConstantTable defaults;
    // False reports that the main file was not read, yet the table stays usable for codes and
    // texts, whose defaults come from its constructor. Statements have no compiled-in default, so
    // EVENTLIST is empty.
    EXPECT_FALSE(LoadConstantTable(defaults, dbtSQLite, dir_.File("none.xml"), ""));
    EXPECT_EQ(defaults.Get("EVENTPRIVATE"), "P");
    EXPECT_EQ(defaults.Get("EVENTSTATUSCCEPTED"), "A");
    EXPECT_EQ(defaults.Get("ROLERRESOURCE"), "S");
    EXPECT_EQ(defaults.Get("EVENTLIST"), "");
}

TEST_F(GWConstantLoadTest, AnotherDialectsTableLeavesTheProcesssOwn) {
    // The paths are global to the process, so they are kept here and restored in the last step.
    const TServerPaths saved = GetServerPaths();
    SetInstallFolder(dir_.Folder());
    MailServer().AccountDBType = 0;
    ResetGWConfig();
    LoadCalendarConfig();
    // LoadCalendarConstants picks elements for the groupware dialect, so the configuration is
    // loaded first. With another dialect the "TEXT" expected below would not hold, so the test
    // stops here.
    ASSERT_EQ(GWDialect(), dbtSQLite);
    LoadCalendarConstants(DataFile("calendar.xml"), DataFile("calendar-custom.xml"));
    ASSERT_EQ(GWConstant("TEXTVARIABLE"), "TEXT");

    TGWConstantTable mysql;
    ASSERT_TRUE(LoadConstantTable(mysql, dbtMySQL, DataFile("calendar.xml"), ""));
    EXPECT_EQ(mysql.Get("TEXTVARIABLE"), "LONGTEXT");
    EXPECT_EQ(mysql.Get("BIGINTVARIABLE"), "BIGINT");
    EXPECT_EQ(GWConstant("TEXTVARIABLE"), "TEXT");
    // The form with one argument reads the process's variables, so this also shows that the MySQL
    // load did not reach them.
    EXPECT_EQ(ExpandTextVariable("A %%text%%, B %%bigint%%"), "A TEXT, B INTEGER");

    // TEXTVARIABLE is no code or text with a default, so a reset leaves it empty until the next
    // load, while EVENTPRIVATE returns to "P".
    ResetCalendarConstants();
    EXPECT_EQ(GWConstant("TEXTVARIABLE"), "");
    EXPECT_EQ(GWConstant("EVENTPRIVATE"), "P");
    SetServerPaths(saved);
}

TEST(GWCalendarFileTest, BothFilesAreWellFormed) {
    for (const char* name : {"calendar.xml", "calendar-custom.xml"}) {
        SCOPED_TRACE(name);
        // With --noout xmllint parses the file without printing it and exits with 0 when it is
        // well formed. Its messages are shown when the check fails.
        const testing::ToolResult r = testing::RunTool("xmllint --noout " + DataFile(name), 60);
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
}

TEST(GWCalendarFileTest, TheShippedTablesHoldEveryCodeTheTextsAndTheLists) {
    for (TDBType dialect : {dbtSQLite, dbtMySQL}) {
        SCOPED_TRACE(std::string(GWDialectName(dialect)));
        TGWConstantTable table;
        ASSERT_TRUE(LoadConstantTable(table, dialect, DataFile("calendar.xml"),
                                      DataFile("calendar-custom.xml")));
        // A load sets each code from the file, so one missing there would become empty in place of
        // its default. A changed code therefore has to be changed in both kGWCodes and
        // calendar.xml.
        for (const TGWCodeDefault& c : kGWCodes) EXPECT_EQ(table.Get(c.Name), c.Default) << c.Name;
        for (const char* text :
             {"ACLSUBJECT", "ACLBODY", "ACL_READ", "ACL_WRITE", "ACL_MODIFY", "ACL_DELETE",
              "ACL_ADMIN", "DAILYEVENTSUBJECT", "DAILYEVENTRECORD", "DAILYREMINDERSUBJECT",
              "DAILYREMINDERRECORD", "NOTIFICATIONDATEFORMAT", "IMIPSUBJECT", "DEFAULT_EVENTS"})
            EXPECT_NE(table.Get(text), "") << text;
        EXPECT_NE(table.Get("TEXTVARIABLE"), "");
        EXPECT_NE(table.Get("BIGINTVARIABLE"), "");
        // Position 0 means the record begins with this text, including real CR LF pairs;
        // references left undecoded would not match.
        EXPECT_EQ(table.Get("DAILYEVENTRECORD").find("%s\r\nWhen: %s\r\n"), 0u)
            << "character references are decoded";
        // A new table needs both its CREATETABLE and its DROPTABLE element, and both counts here
        // raised.
        EXPECT_EQ(table.CreateTable.size(), 15u);
        EXPECT_EQ(table.DropTable.size(), 15u);
        EXPECT_FALSE(table.CreateIndex.empty());
    }
}

// The named statements and the issue that brings each: a statement whose
// issue is in must be there for both dialects.
TEST(GWCalendarFileTest, EveryStatementWhoseIssueIsInIsThereForBothDialects) {
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) +
                     "/groupware/database/testdata/statement-issues.txt");
    ASSERT_TRUE(in) << "the statement list is missing";
    // The set allows comparison with the listed names whatever their order in the file.
    const std::set<std::string> known(std::begin(kGWStatementNames), std::end(kGWStatementNames));
    std::set<std::string> listed;
    TGWConstantTable sqlite, mysql;
    ASSERT_TRUE(LoadConstantTable(sqlite, dbtSQLite, DataFile("calendar.xml"), ""));
    ASSERT_TRUE(LoadConstantTable(mysql, dbtMySQL, DataFile("calendar.xml"), ""));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Each line holds a name and a state separated by white space. A line without a state
        // leaves it empty, and the ASSERT below ends the test.
        std::istringstream words(line);
        std::string name, state;
        words >> name >> state;
        SCOPED_TRACE(line);
        EXPECT_TRUE(known.count(name)) << "not a statement name";
        EXPECT_TRUE(listed.insert(name).second) << "listed twice";
        ASSERT_TRUE(state == "in" || state == "later");
        // A name marked "later" has been entered in listed by now, so it counts for the final
        // comparison while its statement may still be empty.
        if (state != "in") continue;
        EXPECT_NE(sqlite.Get(name), "");
        EXPECT_NE(mysql.Get(name), "");
    }
    // Compares both ways: a name added to kGWStatementNames but not to the list fails here, as
    // does a listed name the program does not know.
    EXPECT_EQ(listed, known) << "every statement name is listed";
}

TEST(GWStatementFormatTest, FillsPlaceholdersByPositionAndIndex) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> args;
        std::string_view want;  // '' for a refusal
    };
    // In "%1:s %s %0:s" the first placeholder takes argument 1 ("b"), the plain one then moves on
    // to argument 2 ("c"), and the last goes back to argument 0 ("a"). An empty argument is
    // accepted for "%s" but refused for "%d", as is a number of twenty digits, which no 64-bit
    // integer can hold.
    const Case cases[] = {
        {"a='%s' b='%s'", {"1", "2"}, "a='1' b='2'"},
        {"SELECT %1:s FROM t WHERE g='%0:s'", {"g1", ", x"}, "SELECT , x FROM t WHERE g='g1'"},
        // After an indexed one the plain placeholder takes the next value.
        {"%1:s %s %0:s", {"a", "b", "c"}, "b c a"},
        {"LIKE '%%@%s'", {"example.com"}, "LIKE '%@example.com'"},
        {"n=%d m=%d", {"12", "-3"}, "n=12 m=-3"},
        {"unused %0:s", {"a", "b", "c"}, "unused a"},
        {"x=%s", {""}, "x="},
        // Refused: a missing value, a placeholder of another kind, a
        // number that is none.
        {"a=%s b=%s", {"1"}, ""},
        {"a=%3:s", {"1", "2"}, ""},
        {"a=%x", {"1"}, ""},
        {"a=%", {"1"}, ""},
        {"a=%d", {"1--"}, ""},
        {"a=%d", {"1 OR 1=1"}, ""},
        {"a=%d", {"-"}, ""},
        {"a=%d", {""}, ""},
        {"a=%d", {"99999999999999999999"}, ""},
        {"   ", {}, ""},
    };
    for (const Case& c : cases) {
        std::string got;
        // An initializer_list cannot be made from a vector whose size is known at run time, so
        // each count is written out. The default branch passes exactly three arguments; a case
        // with more needs a branch of its own.
        switch (c.args.size()) {
            case 0:
                got = FormatGWStatementText("T", c.text, {});
                break;
            case 1:
                got = FormatGWStatementText("T", c.text, {c.args[0]});
                break;
            case 2:
                got = FormatGWStatementText("T", c.text, {c.args[0], c.args[1]});
                break;
            default:
                got = FormatGWStatementText("T", c.text, {c.args[0], c.args[1], c.args[2]});
        }
        EXPECT_EQ(got, c.want) << c.text;
    }
    // Clears the last database error, so that none from the refused cases is carried into a later
    // test.
    ClearLastGWDBError();
}

}  // namespace
}  // namespace corvane
