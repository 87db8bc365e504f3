/*
 * Runs the schema code against a real SQLite file in a temporary folder. The tests prepare tables
 * with the sqlite3 command line, run a step through the library, and read the result back with the
 * command line again, so the check does not depend on the code under test. That needs sqlite3 on
 * the path, and it sees only what the library has committed. The fixture points the default
 * connection at the file before a test and clears it afterwards, because connections, settings and
 * the migration hook are shared by the whole process.
 */
#include "db/SQLSchema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "db/DBInterface.h"
#include "db/DBPool.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::ShellQuote;
using testing::TempDir;
using testing::ToolOutput;

// Runs SQL through the sqlite3 shell on File and returns what it printed.
std::string Shell(const std::string& file, const std::string& sql) {
    // Error output is merged in, so a failing statement shows up in the compared text instead of
    // passing as an empty result.
    return ToolOutput("sqlite3 " + ShellQuote(file) + " " + ShellQuote(sql) + " 2>&1");
}

class SQLSchemaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        TMailServer& s = MailServer();
        s.AccountDBType = dbtDefault;
        s.C_System_SQLLogPath = "";
        s.C_System_SQLLogType = 0;
        std::filesystem::create_directories(dir_.File("config"));
        // The connection string holds a bare file name, which is looked up in the install folder;
        // with the folder set to the temporary one, the library and File() mean the same database.
        DBSetInstallFolder(dir_.Folder());
        DBSetDefaultConnection(Conn());
    }
    void TearDown() override {
        // The connections go before dir_ is destroyed, so no handle is left open on a file in that
        // folder.
        DBCloseAllConnections();
        DBSetDefaultConnection("");
    }
    // File() must name the same file, as the tests write through one and read through the other.
    std::string Conn() const { return "upgrade.db;;;;;3"; }
    std::string File() const { return dir_.File("upgrade.db"); }

    TempDir dir_;
};

TEST_F(SQLSchemaTest, ColumnWidthsComeFromTheCreationTexts) {
    struct Case {
        const char* table;
        const char* column;
        std::int32_t width;
    };
    // Besides plain columns, the cases cover names in another case, an INTEGER column, an unknown
    // column and an unknown table. D_Set and D_VerifyType sit next to commas without a blank in
    // the creation text, where a careless split would lose them.
    const Case cases[] = {
        {"Users", "U_Alias", 255},  {"users", "u_imapmailbox", 63}, {"Users", "U_Type", -1},
        {"Domains", "D_IP", 16},    {"Domains", "D_Set", 1},        {"Domains", "D_VerifyType", 1},
        {"Aliases", "A_Alias", 63}, {"Logs", "L_Value", 255},       {"Senders", "SndFolder", 60},
        {"IPs", "ipEmail", 127},    {"Users", "U_Nothing", -1},     {"Nowhere", "U_Alias", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SQLColumnWidth(c.table, c.column), c.width) << c.table << "." << c.column;
}

TEST_F(SQLSchemaTest, ColumnValueCheckRefusesNulAndOverlongTexts) {
    std::string error;
    // The column is VARCHAR(63), so 63 and 64 characters are the two sides of the limit.
    EXPECT_TRUE(CheckSQLColumnValue("Users", "U_IMAPMailbox", std::string(63, 'x'), error));
    EXPECT_FALSE(CheckSQLColumnValue("Users", "U_IMAPMailbox", std::string(64, 'x'), error));
    EXPECT_NE(error.find("longer than the column (63)"), std::string::npos) << error;
    // Blanks the quoting trims do not count; characters of UTF-8 count once.
    EXPECT_TRUE(
        CheckSQLColumnValue("Users", "U_IMAPMailbox", "  " + std::string(63, 'x') + " ", error));
    std::string umlauts;
    // C3 A4 is one character in two bytes, so the text has 63 characters in 126 bytes: it fits
    // when characters are counted and would not if bytes were.
    for (int i = 0; i < 63; ++i) umlauts += "\xC3\xA4";
    EXPECT_TRUE(CheckSQLColumnValue("Users", "U_IMAPMailbox", umlauts, error));
    // One more character makes 64, which shows that the limit still applies to UTF-8 text.
    EXPECT_FALSE(CheckSQLColumnValue("Users", "U_IMAPMailbox", umlauts + "\xC3\xA4", error));
    // Bytes that are not UTF-8 count one each.
    EXPECT_FALSE(CheckSQLColumnValue("Users", "U_IMAPMailbox",
                                     std::string(40, '\xE4') + std::string(30, 'a'), error));
    // The explicit length 3 keeps the NUL and the "b"; built from the literal alone, the string
    // would end after "a".
    EXPECT_FALSE(CheckSQLColumnValue("Users", "U_Name", std::string("a\0b", 3), error));
    EXPECT_NE(error.find("NUL"), std::string::npos);
}

TEST_F(SQLSchemaTest, LikeLiteralMatchesWildcardsOnlyAsThemselves) {
    // The rows differ only between the semicolons, so a wildcard that got through unescaped would
    // match several of them. The doubled apostrophe in the last row is SQL for a single one.
    Shell(File(),
          "CREATE TABLE t (v VARCHAR(20)); INSERT INTO t VALUES (';a%b;'), (';axb;'), "
          "(';a_b;'), (';a!b;'), (';aab;'), (';a''b;');");
    struct Case {
        const char* value;
        const char* matches;
    };
    // Unescaped, "a_b" would also find ;a%b;, ;axb; and others. The value "ab" checks that nothing
    // matches when no row holds it between semicolons.
    const Case cases[] = {
        {"a%b", ";a%b;"}, {"a_b", ";a_b;"}, {"a!b", ";a!b;"}, {"a'b", ";a'b;"}, {"ab", ""},
    };
    TPooledDBQuery q(AcquireDBQuery(true, Conn(), dbqkAccount));
    ASSERT_TRUE(q);
    for (const Case& c : cases) {
        q->SQL().Clear();
        q->SQL().Add("SELECT v FROM t WHERE v LIKE " +
                     SQLLikeLiteral(q->Connection()->Details(), "%;", c.value, ";%"));
        q->Open();
        std::string found;
        while (!q->GetEOF()) {
            // The matches are joined into one text, so an extra row makes the comparison fail just
            // as a missing one does.
            found += q->FieldByName("v").AsString();
            q->Next();
        }
        // The query is used again for the next case, so its result is closed first.
        q->Close();
        EXPECT_EQ(found, c.matches) << c.value;
    }
    // A dialect with backslash escapes gets the same escape character.
    EXPECT_EQ(SQLLikeLiteral(DBDetailsOf(dbtMySQL), "%;", "a\\_", ";%"),
              "'%;a\\\\!_;%' ESCAPE '!'");
}

TEST_F(SQLSchemaTest, JulianDayExpressionAgreesWithTheDateRoutine) {
    const std::string expression = JulianDayExpression("c", dbtDefault);
    EXPECT_EQ(JulianDayExpression("c", dbtMSAccess), "int(" + expression + ")");
    EXPECT_EQ(expression.find("%0:s"), std::string::npos);
    // Pins the blank before "/12", which is part of the formula text.
    EXPECT_NE(expression.find("*12) /12-3*"), std::string::npos);
    // The database's integer division truncates toward zero, as the
    // formula needs; sqlite3 evaluates it with the date's parts filled in.
    struct Case {
        int year, month, day;
    };
    // January and February make (month-14)/12 equal to -1 and the later months 0, so both branches
    // of the formula are used. The other dates test a leap day, the turn of a year and the century
    // years 1900 and 2100.
    const Case cases[] = {{2000, 1, 1}, {1999, 12, 31}, {2024, 2, 29},
                          {1970, 1, 1}, {2100, 3, 1},   {1900, 2, 28}};
    for (const Case& c : cases) {
        // The shell has no day, month or year functions to call on a column, so the calls
        // themselves are replaced by numbers.
        std::string sql = StrReplace(expression, "day(c)", std::to_string(c.day), ReplaceAll);
        sql = StrReplace(sql, "month(c)", std::to_string(c.month), ReplaceAll);
        sql = StrReplace(sql, "year(c)", std::to_string(c.year), ReplaceAll);
        const std::string out = Shell(":memory:", "SELECT " + sql + ";");
        // If the shell prints an error instead of a number, stoi raises and the test fails.
        EXPECT_EQ(std::stoi(out), DateToJulianDay(EncodeDate(c.year, c.month, c.day)))
            << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST_F(SQLSchemaTest, UpgradeStepTexts) {
    EXPECT_TRUE(SchemaUpgradeStatements(5, dbtDefault).empty());
    // Numbers below, between and above the existing steps; each has to give an empty list and a
    // false result.
    for (int step : {-1, 6, 8, 12, 17, 20, 30, 41, 47, 1000}) {
        EXPECT_TRUE(SchemaUpgradeStatements(step, dbtDefault).empty()) << step;
        EXPECT_FALSE(DBUpgradeSchema(Conn(), step)) << step;
    }
    // SQLite would create the file on connecting, so its absence shows that unknown steps are
    // turned away before a connection is made.
    EXPECT_FALSE(std::filesystem::exists(File())) << "no statement may reach the database";
    EXPECT_EQ(SchemaUpgradeStatements(2, dbtDefault).size(), 21u);
    EXPECT_EQ(SchemaUpgradeStatements(2, dbtDefault)[0].SQL,
              "ALTER TABLE Domains ADD D_Set VARCHAR(1)");
    // Seven ADDs, one UPDATE and seven DROPs.
    EXPECT_EQ(SchemaUpgradeStatements(3, dbtDefault).size(), 15u);
    EXPECT_EQ(SchemaUpgradeStatements(18, dbtDefault).size(), 12u);
    const auto step0 = SchemaUpgradeStatements(0, dbtDefault);
    ASSERT_EQ(step0.size(), 3u);
    EXPECT_FALSE(step0[0].CountsForResult);
    EXPECT_TRUE(step0[1].CountsForResult);
    EXPECT_EQ(step0[2].SQL, "CREATE INDEX iSndOwner ON Senders (SndOwner)");
    // Entry 1 is the first converting UPDATE, built at run time from the dialect, so this is where
    // the wrapping for Access has to appear.
    EXPECT_EQ(
        SchemaUpgradeStatements(18, dbtMSAccess)[1].SQL.rfind("UPDATE Users SET U_Temp = int(", 0),
        0u);
    // Step 1 exists, so the false result comes from the empty connection string alone.
    EXPECT_FALSE(DBUpgradeSchema("", 1));
}

TEST_F(SQLSchemaTest, Step3MovesTheOldColumnsAndASecondRunChangesNothing) {
    // The table has just the seven columns step 3 replaces, plus two it must leave alone.
    Shell(
        File(),
        "CREATE TABLE Users (U_ID INTEGER NOT NULL, U_Alias VARCHAR(255), U_NTPassword VARCHAR(1), "
        "U_IMAP VARCHAR(1), U_DontShowMessages INTEGER, U_NTPasswordValue VARCHAR(63), "
        "U_DomainAdminIndex INTEGER, U_OnlyLocalDomain INTEGER, U_ForceFrom VARCHAR(1), "
        "PRIMARY KEY (U_ID));"
        "INSERT INTO Users VALUES (1, ';john;', '2', '1', 5, 'ad:x', 3, 7, '1');");
    ASSERT_TRUE(DBUpgradeSchema(Conn(), 3));
    // The values come back in the order of the old columns: '2' moved from U_NTPassword to
    // U_AuthMode, 5 from U_DontShowMessages to U_AVScan, 7 from U_OnlyLocalDomain to
    // U_ServicesAccess.
    EXPECT_EQ(Shell(File(),
                    "SELECT U_ID, U_Alias, U_AuthMode, U_AccountType, U_AVScan, "
                    "U_AuthModeValue, U_IASCustom, U_ServicesAccess, U_RespondOnlyIfToMe "
                    "FROM Users;"),
              "1|;john;|2|1|5|ad:x|3|7|1\n");
    const std::string upgraded = Shell(File(), ".schema Users");
    EXPECT_EQ(upgraded.find("U_NTPassword"), std::string::npos) << upgraded;

    // Created after the first run, so it counts the messages of the second run only.
    testing::ErrorLogTap tap;
    // U_AuthMode exists by now, so the first ADD is refused. Going on would reach the UPDATE,
    // whose source columns are gone.
    EXPECT_FALSE(DBUpgradeSchema(Conn(), 3));
    // The first refused ADD ends the step; nothing after it runs.
    EXPECT_EQ(tap.With("DB lib ").size(), 1u);
    EXPECT_EQ(Shell(File(), ".schema Users"), upgraded);
}

TEST_F(SQLSchemaTest, AFailedCopyNeverDropsTheOldColumns) {
    // U_ForceFrom is missing, so the UPDATE of step 3 fails: the old columns
    // and their values must survive, and the columns added before are
    // rolled back with the step.
    Shell(File(),
          "CREATE TABLE Users (U_ID INTEGER NOT NULL, U_NTPassword VARCHAR(1), U_IMAP VARCHAR(1), "
          "U_DontShowMessages INTEGER, U_NTPasswordValue VARCHAR(63), U_DomainAdminIndex INTEGER, "
          "U_OnlyLocalDomain INTEGER, PRIMARY KEY (U_ID));"
          "INSERT INTO Users VALUES (1, '2', '1', 5, 'ad:x', 3, 7);");
    // Taken before the step, so any of the seven added columns that outlived the rollback would
    // show as a difference.
    const std::string before = Shell(File(), ".schema Users");
    EXPECT_FALSE(DBUpgradeSchema(Conn(), 3));
    EXPECT_EQ(Shell(File(), ".schema Users"), before);
    EXPECT_EQ(Shell(File(), "SELECT * FROM Users;"), "1|2|1|5|ad:x|3|7\n");

    // Step 18 on a database without the date functions: the conversion
    // fails at its first UPDATE and every expiry date stays.
    Shell(File(),
          "CREATE TABLE Domains (D_ID INTEGER NOT NULL, D_ExpiresOn DATE);"
          "ALTER TABLE Users ADD U_AccountValidTill DATE;"
          "UPDATE Users SET U_AccountValidTill = '2024-05-01';"
          "INSERT INTO Domains VALUES (1, '2025-01-31');");
    const std::string schema18 = Shell(File(), ".schema");
    // The ADD of U_Temp succeeds before the UPDATE fails, so an unchanged schema proves that the
    // rollback took it out again.
    EXPECT_FALSE(DBUpgradeSchema(Conn(), 18));
    EXPECT_EQ(Shell(File(), ".schema"), schema18);
    EXPECT_EQ(
        Shell(File(), "SELECT U_AccountValidTill FROM Users; SELECT D_ExpiresOn FROM Domains;"),
        "2024-05-01\n2025-01-31\n");
}

TEST_F(SQLSchemaTest, PlainStepsAddTheirColumns) {
    // Each table carries just what its step needs: D_AVScan for step 42, SndGroup for the DROP of
    // step 0, and no IPs table, so that step 9 can create it.
    Shell(File(),
          "CREATE TABLE Domains (D_ID INTEGER NOT NULL, D_Domain VARCHAR(95), D_AVScan INTEGER);"
          "INSERT INTO Domains VALUES (1, 'a.test', 5);"
          "CREATE TABLE Logs (L_Type VARCHAR(16));"
          "CREATE TABLE Senders (SndEmail VARCHAR(127), SndGroup VARCHAR(10));");
    EXPECT_TRUE(DBUpgradeSchema(Conn(), 1));
    EXPECT_TRUE(DBUpgradeSchema(Conn(), 0));
    EXPECT_TRUE(DBUpgradeSchema(Conn(), 42));
    EXPECT_TRUE(DBUpgradeSchema(Conn(), 46));
    EXPECT_TRUE(DBUpgradeSchema(Conn(), 9));
    EXPECT_TRUE(DBUpgradeSchema(Conn(), 22));
    // The 5 has moved from D_AVScan to D_OtherAccess. D_Flags was added without a value, and the
    // shell prints a null as nothing after the last separator.
    EXPECT_EQ(Shell(File(), "SELECT D_ID, D_OtherAccess, D_Flags FROM Domains;"), "1|5|\n");
    const std::string schema = Shell(File(), ".schema");
    EXPECT_NE(schema.find("L_ServerID varchar(2)"), std::string::npos) << schema;
    EXPECT_NE(schema.find("CREATE INDEX iSndOwner ON Senders (SndOwner)"), std::string::npos);
    EXPECT_EQ(schema.find("SndGroup"), std::string::npos);
    EXPECT_EQ(schema.find("D_AVScan"), std::string::npos);
    EXPECT_NE(schema.find(std::string(kIPsTableSQL)), std::string::npos);
    // Step 0 again: the DROP that does not count fails, the ADD fails.
    EXPECT_FALSE(DBUpgradeSchema(Conn(), 0));
}

TEST_F(SQLSchemaTest, Step7FillsTheAliasesTable) {
    // The first list has an apostrophe, an empty entry, an underscore and capitals in alias and
    // domain; the second is a single alias without semicolons.
    Shell(File(),
          "CREATE TABLE Users (U_ID INTEGER NOT NULL, U_Alias VARCHAR(255), U_Domain VARCHAR(95));"
          "INSERT INTO Users VALUES (4, ';John;J''D;;x_y;', 'Example.COM');"
          "INSERT INTO Users VALUES (9, 'solo', 'b.test');");
    ASSERT_TRUE(DBUpgradeSchema(Conn(), 7));
    EXPECT_EQ(Shell(File(),
                    "SELECT A_Alias, A_Domain, A_UserID FROM Aliases ORDER BY A_UserID, A_Alias;"),
              "j'd|example.com|4\njohn|example.com|4\nx_y|example.com|4\nsolo|b.test|9\n");
    const std::string schema = Shell(File(), ".schema Aliases");
    EXPECT_NE(schema.find("CREATE INDEX aalias ON Aliases (A_Alias)"), std::string::npos) << schema;
    EXPECT_NE(schema.find("CREATE INDEX adomain ON Aliases (A_Domain)"), std::string::npos);

    // The second run fails at CREATE TABLE, because the table is there. The count stays at 3 + 1 =
    // 4, so no alias was inserted twice.
    EXPECT_FALSE(DBUpgradeSchema(Conn(), 7));
    EXPECT_EQ(Shell(File(), "SELECT COUNT(*) FROM Aliases;"), "4\n");
}

TEST_F(SQLSchemaTest, Step7WorksOnTheDatabaseItIsGiven) {
    // The default connection points elsewhere: the table is made where the
    // step reads and writes, not in the default database.
    DBSetDefaultConnection("elsewhere.db;;;;;3");
    Shell(File(),
          "CREATE TABLE Users (U_ID INTEGER NOT NULL, U_Alias VARCHAR(255), U_Domain "
          "VARCHAR(95)); INSERT INTO Users VALUES (1, ';a;', 'x.test');");
    ASSERT_TRUE(DBUpgradeSchema(Conn(), 7));
    EXPECT_EQ(Shell(File(), "SELECT A_Alias, A_UserID FROM Aliases;"), "a|1\n");
    // SQLite creates a missing file when it is opened, so this shows that the step never connected
    // to the default database.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("elsewhere.db")));
}

TEST_F(SQLSchemaTest, MigrationTableSets) {
    const TMigrationTableSet accounts = MigrationTableSet(0);
    ASSERT_EQ(accounts.CreateStatements.size(), 3u);
    EXPECT_EQ(accounts.CreateStatements[1], kDomainsTableSQL);
    ASSERT_EQ(accounts.IndexStatements.size(), 8u);
    EXPECT_EQ(accounts.IndexStatements[1],
              "CREATE INDEX umailboxtype ON Users (U_Mailbox, U_Type)");
    const TMigrationTableSet senders = MigrationTableSet(1);
    EXPECT_EQ(senders.CreateStatements,
              (std::vector<std::string>{std::string(kSendersTableSQL), std::string(kIPsTableSQL)}));
    EXPECT_EQ(senders.IndexStatements.back(),
              "CREATE INDEX iipAuthorizedCreationDate ON IPs (ipAuthorized, ipCreationDate)");
    EXPECT_TRUE(MigrationTableSet(2).CreateStatements.empty());
    EXPECT_TRUE(MigrationTableSet(-1).IndexStatements.empty());

    // The hook is shared by the process, so it is emptied first; the test must not depend on what
    // was installed before.
    MigrateDatabaseHook().Reset();
    EXPECT_FALSE(DBMigrateDatabase("a;;;;;3", "b;;;;;3", "m.log", 0));
    // LogDBError is the only trace of the refusal, and its text is read back as the last error.
    EXPECT_NE(DBGetLastError().find("not available"), std::string::npos);

    std::vector<std::string> seen;
    bool seenRecode = false;
    MailServer().Config.C_System_Tools_DBMigration_FixUTF8 = 1;
    // The hook captures locals of this test by reference, so it has to be reset before they go out
    // of scope.
    MigrateDatabaseHook().Set([&](std::string_view, std::string_view target,
                                  const std::vector<std::string>& creates,
                                  const std::vector<std::string>& indexes, std::string_view,
                                  std::string_view installFolder, bool recode) {
        seen = creates;
        // Folds four checks into one flag: the setting arrives as the switch, the install folder
        // is empty, kind 1 brings its seven indexes, and the target is passed through unchanged.
        seenRecode = recode && installFolder.empty() && indexes.size() == 7 && target == "b;;;;;3";
        return true;
    });
    EXPECT_TRUE(DBMigrateDatabase("a;;;;;3", "b;;;;;3", "m.log", 1));
    EXPECT_EQ(seen, senders.CreateStatements);
    EXPECT_TRUE(seenRecode);
    MigrateDatabaseHook().Reset();
    MailServer().Config.C_System_Tools_DBMigration_FixUTF8 = 0;
}

TEST_F(SQLSchemaTest, AliasesProbeIsAskedOncePerDefaultConnection) {
    TPooledDBQuery q(AcquireDBQuery(true, Conn(), dbqkAccount));
    ASSERT_TRUE(q);
    // SetUp has already set this connection, and setting the same string again changes nothing.
    // Going to another string and back re-arms the probe, whatever earlier tests left in it.
    DBSetDefaultConnection("other.db;;;;;3");
    DBSetDefaultConnection(Conn());
    EXPECT_FALSE(UsesAliasesTable(*q));
    // The table is created from outside the library, which therefore has no reason to ask again.
    Shell(File(), std::string(kAliasesTableSQL) + ";");
    EXPECT_FALSE(UsesAliasesTable(*q)) << "the answer is kept until the connection changes";
    DBSetDefaultConnection(Conn());
    EXPECT_FALSE(UsesAliasesTable(*q)) << "the same string is no change";
    DBSetDefaultConnection("other.db;;;;;3");
    DBSetDefaultConnection(Conn());
    // The same query now finds the table: the change of connection string alone made the probe run
    // again.
    EXPECT_TRUE(UsesAliasesTable(*q));
}

}  // namespace
}  // namespace corvane
