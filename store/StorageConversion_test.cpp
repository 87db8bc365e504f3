// Conversion of an installation between files and SQL tables, and the
// migration of the account tables from one SQLite database to another.
#include "store/StorageConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "db/DBMigration.h"
#include "db/DBPool.h"
#include "db/SQLSchema.h"
#include "store/AccountRows.h"
#include "store/DBRoutineTable.h"
#include "store/DomainRows.h"
#include "store/SQLAccountTables.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/SQLStoreTestSupport.h"
#include "testsupport/DBBackendCases.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::MakeAccount;
using testing::MakeDomainConfig;
using testing::MakeUser;

// Sets up an empty SQL store beside a file installation that a test fills with
// MakeFileInstallation. The tests then run the conversion and look at both sides from outside: the
// tables through Shell, the files through Raw.
class StorageConversionTest : public testing::SQLStoreTest {
  protected:
    void SetUp() override {
        SQLStoreTest::SetUp();
        // Password encryption and welcome messages are on, so the copy is tested where it could go
        // wrong: passwords have to survive both directions, and going through account creation
        // would have effects to show.
        MailServer().C_Accounts_Policies_Pass_Encrypt = 1;
        MailServer().Config.C_Accounts_Global_Domains_WelcomeMsgs = 1;
        RearmAliasesTableProbe();
        ASSERT_TRUE(DBCreateAccountTables());
    }
    void TearDown() override {
        RearmAliasesTableProbe();
        ResetDomainListLoadedFromDB();
        SQLStoreTest::TearDown();
    }

    // An installation in files: three domains in domains.cfg, one bound,
    // with settings and accounts of several kinds.
    void MakeFileInstallation() {
        inst_.AddDomains({"example.com", "example.org", "empty.test"});
        TDomainConfig com = MakeDomainConfig();
        com.D_Description = "Primary";
        com.D_DiskQuota = 5000;
        com.D_PostMaster = "postmaster";
        com.D_AdminEmail = "admin@example.com";
        com.D_Hostname = "mail.example.com";
        com.D_ExpiresOn = 46000.0;
        com.D_Expires = 1;
        // The second argument is the domain's position in the list given to AddDomains: 0 is
        // example.com, 1 is example.org. empty.test gets no settings, so its missing domain.cfg is
        // part of the test.
        ASSERT_TRUE(SaveDomainConfig(com, 0, true, ""));
        ASSERT_TRUE(SaveDomainConfig(MakeDomainConfig(dtAlias), 1, true, ""));
        testing::WriteRaw(inst_.Config("example.org/bind.dat"), "192.0.2.4\r\n");
        // The conversion takes its domain names from domains.cfg itself, so the current table is
        // written out as that file.
        std::string table;
        ASSERT_TRUE(GetDomainTableBytes(table));
        testing::WriteRaw(inst_.Config("domains.cfg"), table);

        // One record with two aliases, a comment containing a semicolon and several options set,
        // so that a field lost or split on the way shows in the comparison of bytes.
        TUserSetting john = MakeUser("john;j.smith", "john", "secret");
        john.NameComment = "John Smith;Sales";
        john.AccessFlags = 3;
        john.AntiSpamIndex = 7;
        john.Variant.User.MailboxPath = "example.com/john/";
        // Four records of three kinds. Their order matters: it decides the U_ID values 1 to 4 that
        // the test expects.
        ASSERT_TRUE(WriteAccountFile(
            "example.com", {john, MakeUser("mary", "mary", "pw"),
                            MakeAccount(aaMailingList, "sales"), MakeAccount(aaGroup, "team")}));
        ASSERT_TRUE(WriteAccountFile("example.org", {MakeUser("info", "info", "x")}));
    }
    std::string Raw(const std::string& relative) const {
        return testing::ReadRaw(inst_.Config(relative));
    }
};

// Runs the whole round trip: files into tables, the same again, then tables into files that were
// removed, spoiled or left without rows. The original bytes taken at the start are the measure for
// the end.
TEST_F(StorageConversionTest, FilesToDatabaseAndBackIsExact) {
    MakeFileInstallation();
    const std::string comUsers = Raw("example.com/users.cfg");
    const std::string orgUsers = Raw("example.org/users.cfg");
    const std::string comConfig = Raw("example.com/domain.cfg");

    // A text left from earlier must be cleared by a successful run.
    std::string error = "old";
    ASSERT_TRUE(DBConvertStorage(true, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(MailServer().Config.C_System_Storage_Accounts_StorageMode, dbStandard)
        << "the storage mode is never switched";
    // The D_ID order is that of domains.cfg. empty.test has a row although it has no accounts, and
    // only example.org, which has a bind.dat, has an address.
    EXPECT_EQ(Shell("SELECT D_ID, D_Domain, D_IP FROM Domains ORDER BY D_ID;"),
              "1|example.com|\n2|example.org|192.0.2.4\n3|empty.test|\n");
    // U_ID runs on across domains: example.com takes 1 to 4, so the one account of example.org
    // gets 5. Both aliases of the first account stay together in one row.
    EXPECT_EQ(Shell("SELECT U_ID, U_Domain, U_Alias FROM Users ORDER BY U_ID;"),
              "1|example.com|john;j.smith\n2|example.com|mary\n3|example.com|sales\n"
              "4|example.com|team\n5|example.org|info\n");
    TDomainConfig fromRow = MakeDomainConfig();
    ASSERT_TRUE(DBLoadDomainConfig("example.com", fromRow));
    TDomainConfig fromFile;
    // The file holds the settings scrambled, so its bytes are unscrambled before they are compared
    // with the row. The comparison covers the whole record, not just the fields set above.
    std::memcpy(static_cast<void*>(&fromFile), comConfig.data(), sizeof fromFile);
    ScrambleBuffer(&fromFile, sizeof fromFile, 0);
    EXPECT_EQ(std::memcmp(&fromRow, &fromFile, sizeof fromRow), 0);
    EXPECT_FALSE(fs::exists(inst_.Root() + "mail/example.com/mary")) << "no new-account effects";

    // A second run replaces what the first wrote.
    ASSERT_TRUE(DBConvertStorage(true, error));
    // The counts are 5 and 3 again, not 10 and 6, because the old domains are deleted before the
    // copy starts.
    EXPECT_EQ(Shell("SELECT COUNT(*) FROM Users; SELECT COUNT(*) FROM Domains;"), "5\n3\n");

    // Back into files: users.cfg byte for byte, domain.cfg untouched.
    fs::remove(inst_.Config("example.com/users.cfg"));
    // The domains start the way back in different states: example.com has no users.cfg,
    // example.org has a wrong one, and empty.test has one that no row stands for. The first two
    // must be written anew and the last left alone.
    testing::WriteRaw(inst_.Config("example.org/users.cfg"), "stale");
    fs::create_directories(inst_.Config("empty.test"));
    testing::WriteRaw(inst_.Config("empty.test/users.cfg"), "kept");
    ASSERT_TRUE(DBConvertStorage(false, error));
    EXPECT_EQ(Raw("example.com/users.cfg"), comUsers);
    EXPECT_EQ(Raw("example.org/users.cfg"), orgUsers);
    EXPECT_EQ(Raw("empty.test/users.cfg"), "kept") << "a domain without rows keeps its file";
    EXPECT_EQ(Raw("example.com/domain.cfg"), comConfig);
    // The new users.cfg is written under a temporary name and renamed, so no .tmp file may remain.
    for (const auto& entry : fs::directory_iterator(inst_.Config("example.com")))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// With no Domains table the first DBAddDomain fails and the copy returns before it opens an
// accounts file. That is why Users must still be empty.
TEST_F(StorageConversionTest, AFailedDomainStopsTheCopyIntoTheDatabase) {
    MakeFileInstallation();
    // Domains without a usable table: adding the first one fails.
    ASSERT_EQ(Shell("DROP TABLE Domains;"), "");
    std::string error;
    EXPECT_FALSE(DBConvertStorage(true, error));
    EXPECT_EQ(Shell("SELECT COUNT(*) FROM Users;"), "0\n");
}

// Fills a source database with two domains and three accounts, and gives the tests two views of a
// migration: Target reads the copy, LogLines the progress log.
class MigrationTest : public testing::SQLStoreTest {
  protected:
    void SetUp() override {
        SQLStoreTest::SetUp();
        RearmAliasesTableProbe();
        // The tests call the migration through DBMigrateRoutine, so the routine table has to be
        // installed before them and is removed again in TearDown.
        InstallDBRoutineTable();
        ASSERT_TRUE(DBCreateAccountTables());
        for (const char* d : {"a.test", "b.test"}) ASSERT_TRUE(DBAddDomain(d, ""));
        // A quote, a backslash and a name outside ASCII would break or change if the copy built
        // its statements without proper quoting.
        for (const char* alias : {"x", "it's", "back\\slash"}) {
            TUserSetting s = MakeUser(alias, "", "pw");
            s.NameComment = "Ünïcode name";
            std::int32_t id = -1;
            ASSERT_TRUE(DBSaveAccount("a.test", s, id));
        }
        DBCloseAllConnections();
    }
    void TearDown() override {
        RemoveDBRoutineTable();
        RearmAliasesTableProbe();
        SQLStoreTest::TearDown();
    }
    // Asks the sqlite3 tool instead of the code under test. Its error output is joined to the
    // result, so a failed query shows up as a mismatch.
    std::string Target(const std::string& sql) const {
        return testing::ToolOutput("sqlite3 " + testing::ShellQuote(inst_.Root() + "copy.db") +
                                   " " + testing::ShellQuote(sql) + " 2>&1");
    }
    std::string LogText() const { return testing::ReadRaw(inst_.Root() + "migrate.log"); }
    // The log lines without their times.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> out;
        const std::string text = LogText();
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t end = text.find("\r\n", pos);
            // A last line without its line end is not counted.
            if (end == std::string::npos) break;
            // The statement log's lines of failed statements are left out.
            const std::string line = text.substr(pos + 9, end - pos - 9);
            if (line.rfind("Table ", 0) == 0 || line.rfind("The database", 0) == 0)
                out.push_back(line);
            pos = end + 2;
        }
        return out;
    }
};

// Copies into a new database, checks rows, indexes and log, then tries the same target again,
// first without and then with leave to replace what it holds.
TEST_F(MigrationTest, AccountTablesAreCopiedWithTheirRows) {
    const std::string log = inst_.Root() + "migrate.log";
    // Old content shows whether a run starts its log afresh; see the check for the colon below.
    testing::WriteRaw(log, "old lines\r\n");
    ASSERT_TRUE(DBMigrateRoutine()(Conn(), "copy.db;;;;;3", log, 0));
    // Aliases has 3 rows because each of the three accounts has one alias.
    EXPECT_EQ(Target("SELECT COUNT(*) FROM Users; SELECT COUNT(*) FROM Domains;"
                     "SELECT COUNT(*) FROM Aliases;"),
              "3\n2\n3\n");
    EXPECT_EQ(Target("SELECT U_Alias, U_Name FROM Users ORDER BY U_ID;"),
              "x|Ünïcode name\nit's|Ünïcode name\nback\\slash|Ünïcode name\n");
    // SQLite stores no SQL text for the indexes it makes itself for keys, so this condition counts
    // only those created by a statement.
    EXPECT_EQ(
        Target("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL;"),
        "8\n");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "The database migration process has started",
                              "Table Users is being migrated",
                              "Table Users migrated (3 rows)",
                              "Table Domains is being migrated",
                              "Table Domains migrated (2 rows)",
                              "Table Aliases is being migrated",
                              "Table Aliases migrated (3 rows)",
                              "The database migration process has finished",
                          }));
    // The third character is the colon of a time such as 12:34:56. In the old text it was the d of
    // "old lines", so the old content is gone.
    EXPECT_EQ(LogText().substr(2, 1), ":");

    // The target now holds rows: a second copy refuses to replace them.
    ASSERT_EQ(Shell("DELETE FROM Users WHERE U_ID = 1;"), "");
    // The source now has two users and the target three. The count staying at 3 proves that the
    // refused copy did not touch the table; the forced copy further down brings it to 2.
    EXPECT_FALSE(DBMigrateRoutine()(Conn(), "copy.db;;;;;3", log, 0));
    EXPECT_EQ(Target("SELECT COUNT(*) FROM Users;"), "3\n");
    const std::vector<std::string> refused = LogLines();
    EXPECT_NE(std::find(refused.begin(), refused.end(), "Table Users migration error"),
              refused.end());
    const std::vector<std::string> tables = MigrationTableSet(0).CreateStatements;
    // The last argument, true here, allows tables that hold rows to be replaced.
    EXPECT_TRUE(
        MigrateDatabase(Conn(), "copy.db;;;;;3", tables, {}, log, inst_.Root(), false, true))
        << "unless asked to";
    EXPECT_EQ(Target("SELECT COUNT(*) FROM Users;"), "2\n");
}

// Copying a database onto itself could destroy it, so the target is recognised however it is
// spelled: in other letter case, with a leading "./", through a "sub/.." detour or as an absolute
// path.
TEST_F(MigrationTest, TheSourceIsNeverTheTarget) {
    const std::string log = inst_.Root() + "migrate.log";
    for (const char* target :
         {"ACCOUNTS.DB;;;;;3", "./accounts.db;;;;;3", "sub/../accounts.db;;;;;3"}) {
        SCOPED_TRACE(target);
        const std::string absolute = inst_.Root() + "accounts.db;;;;;3";
        EXPECT_FALSE(DBMigrateRoutine()(Conn(), target, log, 0));
        EXPECT_FALSE(DBMigrateRoutine()(Conn(), absolute, log, 0));
        // The log is created when a migration starts, so its absence shows that the refusal came
        // before that.
        EXPECT_FALSE(fs::exists(log)) << "nothing was started";
    }
    EXPECT_EQ(Shell("SELECT COUNT(*) FROM Users;"), "3\n");
    // The name and host decide, without regard to case, together with the last field. User,
    // password and the fifth field differ here and do not count.
    EXPECT_TRUE(SameDatabase("db;u;p;host;1;2", "DB;x;y;HOST;4;2", ""));
    EXPECT_FALSE(SameDatabase("db;u;p;host1;1;2", "db;u;p;host2;1;2", ""));
    // The same name with a different last field is another database.
    EXPECT_FALSE(SameDatabase("a.db;;;;;3", "a.db;;;;;2", ""));
}

TEST_F(MigrationTest, AFailedRowFailsItsTable) {
    // Two domains with one D_ID cannot both enter a table keyed by it.
    ASSERT_EQ(Shell("DROP TABLE Domains; CREATE TABLE Domains (D_ID INTEGER, D_Domain VARCHAR(95));"
                    "INSERT INTO Domains VALUES (1,'a.test'),(1,'b.test');"),
              "");
    const std::string log = inst_.Root() + "migrate.log";
    EXPECT_FALSE(DBMigrateRoutine()(Conn(), "copy.db;;;;;3", log, 0));
    // Users, Domains and Aliases are copied in that order. The Aliases line therefore shows that
    // the failure of Domains did not end the run.
    const std::vector<std::string> lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Table Domains migration error"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Table Aliases migrated (3 rows)"), lines.end())
        << "the other tables still go";
    // Indexes are made after the tables, and only when every table went through, so one failed
    // table leaves none.
    EXPECT_EQ(
        Target("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL;"),
        "0\n")
        << "no indexes after a failed table";
}

// The variable exists only so that its initialiser registers the environment before the tests run.
// GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const gServers =
    ::testing::AddGlobalTestEnvironment(new testing::DBTestServersEnvironment);

TEST_F(MigrationTest, SQLiteToMariaDB) {
    std::string why;
    bool missing = false;
    testing::MariaDBServer* maria = testing::DBTestServers::Get().MariaDB(why, missing);
    // Only a missing server skips the test; one that is there but cannot be used fails it.
    if (missing) GTEST_SKIP() << why;
    ASSERT_NE(maria, nullptr) << why;
    const std::string target = "corvane;" + maria->User() + ";" + maria->Password() +
                               ";127.0.0.1:" + std::to_string(maria->Port()) + ";3;2";
    const std::string log = inst_.Root() + "migrate.log";
    // A copy refuses tables that hold rows, so leftovers of an earlier run must go first. The drop
    // at the end leaves the server as clean for the next user.
    maria->ClientSQL("DROP TABLE IF EXISTS Users, Domains, Aliases");
    ASSERT_TRUE(DBMigrateRoutine()(Conn(), target, log, 0)) << LogText();
    const testing::ToolResult counts = maria->ClientSQL(
        "SELECT COUNT(*) FROM Users; SELECT COUNT(*) FROM Domains; SELECT COUNT(*) FROM Aliases");
    EXPECT_EQ(counts.output, "3\n2\n3\n");
    const testing::ToolResult names = maria->ClientSQL("SELECT U_Alias FROM Users ORDER BY U_ID");
    // The literal stands for two backslashes in the output, which the client prints for the single
    // one stored.
    EXPECT_EQ(names.output, "x\nit's\nback\\\\slash\n") << "the client shows a backslash escaped";
    maria->ClientSQL("DROP TABLE IF EXISTS Users, Domains, Aliases");
}

}  // namespace
}  // namespace corvane
