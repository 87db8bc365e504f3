// The tables of calendar.xml created and dropped on real servers: SQLite
// (read back with the sqlite3 program) and the MariaDB test server (read
// back from its information schema), each column checked for its kind and
// the 64-bit ones for a time past 2038.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "testsupport/DBBackendCases.h"
#include "testsupport/DBServers.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

// Registered during static initialisation, before the tests run; GoogleTest owns the environment,
// and the variable exists only to trigger the call.
[[maybe_unused]] ::testing::Environment* const gServers =
    ::testing::AddGlobalTestEnvironment(new testing::DBTestServersEnvironment);

struct TColumn {
    std::string Table;
    std::string Name;
    bool Number = false;
    // Seconds since 1970 or file sizes: 64 bits wide.
    bool Stamp = false;
};

// The columns every table must have, with their kinds.
std::vector<TColumn> ExpectedColumns() {
    // Each line holds table, column and kind, split at blanks. Kinds other than number and stamp
    // leave both flags false, which the tests read as text. A file that cannot be opened gives an
    // empty list, which SetUp refuses.
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) +
                     "/groupware/database/testdata/schema-columns.txt");
    std::vector<TColumn> columns;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        TColumn c;
        std::string kind;
        words >> c.Table >> c.Name >> kind;
        c.Stamp = kind == "stamp";
        c.Number = kind == "number" || c.Stamp;
        columns.push_back(c);
    }
    return columns;
}

// Paths, pool, constants, dictionary and groupware settings are process-wide, so the fixture works
// in a temporary folder and puts them back or resets them after each test.
class GWSchemaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = GetServerPaths();
        SetInstallFolder(dir_.Folder());
        MailServer().AccountDBType = 0;
        columns_ = ExpectedColumns();
        ASSERT_FALSE(columns_.empty());
    }
    void TearDown() override {
        // The pool goes first, while dir_ still exists: the fixture's members are destroyed only
        // after TearDown.
        DropGWPool();
        ResetCalendarConstants();
        SetGWTableDefinitions({});
        ResetGWConfig();
        SetServerPaths(saved_);
    }
    // Loads the settings with Connection and the shipped statement tables.
    void Load(const std::string& connection) {
        DropGWPool();
        TGWConfig c;
        c.ConnectionString = connection;
        SetGWConfig(c);
        LoadCalendarConfig(dir_.File("none.dat"));
        const std::string data = std::string(CORVANE_SOURCE_DIR) + "/groupware/database/data/";
        LoadCalendarConstants(data + "calendar.xml", data + "calendar-custom.xml");
    }
    void RunList(std::string_view name) {
        // The first failing statement ends the list; ASSERT returns from this helper only and
        // needs it to return void.
        for (const std::string& sql : GWStatementList(name))
            ASSERT_TRUE(GWExecSQL(ExpandTextVariable(sql))) << sql << ": " << GetLastGWDBError();
    }
    // The dictionary gives every column its kind.
    void CheckDictionary() {
        // Numbers and stamps both come back as ftNumber, so this check does not tell their widths
        // apart; CheckStampsPast2038 covers the width.
        for (const TColumn& c : columns_)
            EXPECT_EQ(GetColumnType(c.Name), c.Number ? ftNumber : ftString)
                << c.Table << "." << c.Name;
    }
    // Every 64-bit column keeps a time past January 2038 (and a file size
    // past 4 GB): each is written into a row of its own and read back.
    void CheckStampsPast2038() {
        // emplace keeps the first entry of a table, so the column file must list the key column
        // first for each table.
        std::map<std::string, std::string> keys;  // the first column of each table
        for (const TColumn& c : columns_) keys.emplace(c.Table, c.Name);
        for (const TColumn& c : columns_) {
            if (!c.Stamp) continue;
            const std::string& key = keys[c.Table];
            // The column name in the id gives each stamp column its own row, so two stamps of one
            // table do not clash on the key.
            const std::string id = "'s-" + c.Name + "'";
            ASSERT_TRUE(GWExecSQL("INSERT INTO " + c.Table + " (" + key + ", " + c.Name +
                                  ") VALUES (" + id + ", 4102444800)"))
                << c.Table << "." << c.Name << ": " << GetLastGWDBError();
            const std::string text = GWSelectToText("SELECT " + c.Name + " FROM " + c.Table +
                                                    " WHERE " + key + " = " + id);
            // The first line of the result is the header; in the row after it the field ends with
            // & and the line with CR LF. 4102444800 exceeds 2147483647, the largest signed 32-bit
            // number, so a signed 32-bit column could not return it.
            EXPECT_EQ(text.substr(text.find('\n') + 1), "4102444800&\r\n")
                << c.Table << "." << c.Name;
        }
    }
    // Owners are unique by address: the second row of one address fails.
    void CheckUniqueOwner() {
        // The ids differ, so only the repeated address can make the second insert fail.
        EXPECT_TRUE(
            GWExecSQL("INSERT INTO EventOwner (OWN_ID, OWN_Email) VALUES ('a1', 'x@example.com')"));
        EXPECT_FALSE(
            GWExecSQL("INSERT INTO EventOwner (OWN_ID, OWN_Email) VALUES ('a2', 'x@example.com')"));
    }

    testing::TempDir dir_;
    TServerPaths saved_;
    std::vector<TColumn> columns_;
};

TEST_F(GWSchemaTest, SQLiteCreatesExactlyTheDefinitionsAndDropsThem) {
    Load("calendar/groupware.db;;;;7;3");
    ASSERT_EQ(GWDialect(), dbtSQLite);
    // SQLite creates a missing database file but not its folder, so the folder has to be there
    // before the first statement.
    ForceDirectories(dir_.Folder() + "calendar/");
    RunList(kGWCreateTable);
    RunList(kGWCreateIndex);

    // The .schema command prints each stored statement followed by a semicolon, in the order they
    // were made, so the text can be compared whole. Index statements are compared as they stand,
    // without expansion.
    std::string expected;
    for (const std::string& sql : GWStatementList(kGWCreateTable))
        expected += ExpandTextVariable(sql) + ";\n";
    for (const std::string& sql : GWStatementList(kGWCreateIndex)) expected += sql + ";\n";
    const std::string db = dir_.File("calendar/groupware.db");
    const testing::ToolResult schema = testing::RunTool("sqlite3 " + db + " .schema", 60);
    ASSERT_EQ(schema.exitCode, 0) << schema.output;
    // The statements reach the database with CR LF line ends.
    std::string stored = schema.output;
    std::erase(stored, '\r');
    EXPECT_EQ(stored, expected);

    std::map<std::string, std::string> types;
    for (const TColumn& c : columns_) {
        if (types.count(c.Table + "." + c.Name)) continue;
        const testing::ToolResult info = testing::RunTool(
            "sqlite3 -separator ' ' " + db + " \"PRAGMA table_info(" + c.Table + ")\"", 60);
        std::istringstream rows(info.output);
        std::string row;
        while (std::getline(rows, row)) {
            std::istringstream f(row);
            std::string cid, name, type;
            f >> cid >> name >> type;
            types[c.Table + "." + name] = type;
        }
    }
    for (const TColumn& c : columns_) {
        const std::string type = types[c.Table + "." + c.Name];
        EXPECT_EQ(type == "INTEGER", c.Number) << c.Table << "." << c.Name << " " << type;
    }
    CheckDictionary();
    CheckUniqueOwner();
    CheckStampsPast2038();

    RunList(kGWDropTable);
    const testing::ToolResult after = testing::RunTool("sqlite3 " + db + " .schema", 60);
    EXPECT_EQ(after.output, "");
}

TEST_F(GWSchemaTest, MariaDBCreatesEveryColumnWithItsKindAndDropsThem) {
    std::string why;
    bool missing = false;
    testing::MariaDBServer* maria = testing::DBTestServers::Get().MariaDB(why, missing);
    // A missing server skips the test, while a null server without that flag is a failure, with
    // the reason in why.
    if (missing) GTEST_SKIP() << why;
    ASSERT_NE(maria, nullptr) << why;
    // The first field is the database name, the same one the information_schema queries below
    // filter on.
    Load("corvane;" + maria->User() + ";" + maria->Password() +
         ";127.0.0.1:" + std::to_string(maria->Port()) + ";3;2");
    ASSERT_EQ(GWDialect(), dbtMySQL);
    RunList(kGWCreateTable);
    RunList(kGWCreateIndex);

    const testing::ToolResult info = maria->ClientSQL(
        "SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS "
        "WHERE TABLE_SCHEMA = 'corvane'");
    ASSERT_EQ(info.exitCode, 0) << info.output;
    std::map<std::string, std::string> types;
    std::istringstream rows(info.output);
    std::string table, name, type;
    while (rows >> table >> name >> type) types[table + "." + name] = type;
    // Equal counts catch columns that the list does not know; the loop below catches listed
    // columns that the database lacks.
    EXPECT_EQ(types.size(), columns_.size());
    for (const TColumn& c : columns_) {
        const auto it = types.find(c.Table + "." + c.Name);
        ASSERT_NE(it, types.end()) << c.Table << "." << c.Name;
        // Stamp is asked first because a stamp has Number set too. Text columns have no single
        // wanted type and must only differ from the two integer ones.
        const char* want = c.Stamp ? "bigint" : c.Number ? "int" : nullptr;
        if (want)
            EXPECT_EQ(it->second, want) << c.Table << "." << c.Name;
        else
            EXPECT_TRUE(it->second != "int" && it->second != "bigint")
                << c.Table << "." << c.Name << " " << it->second;
    }
    // MariaDB's TEXT ends at 65,535 bytes, so the note column is checked to have the larger type.
    EXPECT_EQ(types["Event.EvnNote"], "longtext");
    CheckDictionary();
    CheckUniqueOwner();
    CheckStampsPast2038();

    RunList(kGWDropTable);
    const testing::ToolResult after = maria->ClientSQL(
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'corvane'");
    EXPECT_EQ(after.output, "0\n");
}

}  // namespace
}  // namespace corvane
