// The table calls on SQLite databases judged by the sqlite3 shell, the
// groupware tables through a test daemon standing in for the groupware
// service, the configuration backup restored into another installation,
// and the user-statistics text.
#include "admin/ServerTables.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/SystemVariables.h"
#include "config/testing/APITestSupport.h"
#include "core/MailServerRecord.h"
#include "db/DBPool.h"
#include "db/SQLSchema.h"
#include "platform/os/FileNames.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/DBRoutineTable.h"
#include "store/UserStatistics.h"
#include "testsupport/ServiceDaemons.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::APITestInstallation;

// Reads the record in memory, so a test has to call ReloadSettings first to see what was really
// saved.
std::string AccountConnection() {
    return MailServer().Config.C_System_Storage_Accounts_ODBCConnString.str();
}

// A started interface on a throw-away installation whose SQLite databases
// lie in its folder.
class ServerTablesTest : public ::testing::Test {
  protected:
    // Every test starts with the interface running, no pooled connections, the install folder set
    // to the throw-away root and an empty default connection. Relative names such as x.db
    // therefore land in that root.
    void SetUp() override {
        ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0);
        MailServer().AccountDBType = dbtDefault;
        MailServer().C_System_SQLLogPath = "";
        MailServer().C_System_SQLLogType = 0;
        DBCloseAllConnections();
        DBSetInstallFolder(inst_.Root());
        LoadDBRoutineTable();
        DBSetDefaultConnection("");
    }
    // Hooks, pool, default connection and install folder are global to the process and would leak
    // into the next test. The hooks must go because some of them capture locals of the test body
    // by reference.
    void TearDown() override {
        AntiSpamSettingsHook().Reset();
        GroupwareSettingsHook().Reset();
        MigrateDatabaseHook().Reset();
        DBCloseAllConnections();
        DBSetDefaultConnection("");
        DBSetInstallFolder("");
    }
    // Asks the sqlite3 shell instead of the code under test, so the result is judged
    // independently. Error output is merged in, so a failing shell command shows up in the
    // comparison.
    std::string Sqlite(const std::string& file, const std::string& sql) const {
        return testing::ToolOutput("sqlite3 " + testing::ShellQuote(inst_.Root() + file) + " " +
                                   testing::ShellQuote(sql) + " 2>&1");
    }
    // The settings as saved, read back into the record.
    void ReloadSettings() const { inst_.LoadSettingsWithoutRefresh(); }

    // Built anew for each test, as the test framework makes a fresh fixture object every time.
    APITestInstallation inst_;
};

TEST_F(ServerTablesTest, AccountTablesAndTheirConnection) {
    ASSERT_TRUE(ServerTables::CreateTables(ServerTables::tkAccounts, "x.db;;;;7;3"));
    // The shell prints the table names sorted and padded into columns, which is where the double
    // blanks come from.
    EXPECT_EQ(Sqlite("x.db", ".tables"), "Aliases  Domains  Users  \n");
    EXPECT_EQ(DBGetDefaultConnection(), "x.db;;;;7;3");
    // Overwrites the record with the saved file; without this the next check would only see the
    // value that CreateTables left in memory.
    ReloadSettings();
    EXPECT_EQ(AccountConnection(), "x.db;;;;7;3") << "saved with the settings";

    // Tables that cannot be made leave the saved connection and the default
    // connection as they were.
    Sqlite("y.db", "CREATE TABLE Users (U_ID INTEGER);");
    // The Users table made by hand just above gets in the way of creating the account tables on
    // y.db.
    EXPECT_FALSE(ServerTables::CreateTables(ServerTables::tkAccounts, "y.db;;;;7;3"));
    EXPECT_EQ(DBGetDefaultConnection(), "x.db;;;;7;3");
    ReloadSettings();
    EXPECT_EQ(AccountConnection(), "x.db;;;;7;3");

    EXPECT_TRUE(ServerTables::CheckDBConnection("x.db;;;;7;3"));
    // x.db is a regular file, so a path that treats it as a folder cannot be opened.
    EXPECT_FALSE(ServerTables::CheckDBConnection(inst_.Root() + "x.db/inner.db;;;;7;3"));

    // A default that differs from the account connection shows two things at once: the drop works
    // on x.db from the settings, and other.db comes back afterwards.
    DBSetDefaultConnection("other.db;;;;7;3");
    EXPECT_TRUE(ServerTables::DropTables(ServerTables::tkAccounts));
    EXPECT_EQ(Sqlite("x.db", ".tables"), "");
    EXPECT_EQ(DBGetDefaultConnection(), "other.db;;;;7;3") << "put back after the drop";
    // A second drop finds no tables and has to report false, not success.
    EXPECT_FALSE(ServerTables::DropTables(ServerTables::tkAccounts)) << "nothing left to drop";
}

TEST_F(ServerTablesTest, LogTableLeavesTheDefaultConnection) {
    // Set to a name that is neither empty nor the log database, so that a default left behind by
    // the create or the drop would be noticed.
    DBSetDefaultConnection("accounts.db;;;;7;3");
    ASSERT_TRUE(ServerTables::CreateTables(ServerTables::tkLog, "logs.db;;;;7;3"));
    EXPECT_EQ(Sqlite("logs.db", ".tables"), "Logs\n");
    EXPECT_EQ(DBGetDefaultConnection(), "accounts.db;;;;7;3");
    ReloadSettings();
    EXPECT_EQ(MailServer().Config.C_System_Logging_General_ODBCLogConn.str(), "logs.db;;;;7;3");
    EXPECT_TRUE(ServerTables::DropTables(ServerTables::tkLog));
    EXPECT_EQ(Sqlite("logs.db", ".tables"), "");
    EXPECT_EQ(DBGetDefaultConnection(), "accounts.db;;;;7;3");
}

TEST_F(ServerTablesTest, OtherKindsChangeNothing) {
    // The raw bytes of the settings file are compared at the end, which catches a save of any
    // setting, not just of a connection.
    const std::string before = testing::ReadRaw(inst_.SettingsFile());
    // The values just below and just above the valid range 0 to 3, and one far outside it.
    for (std::int32_t kind : {-1, 4, 100}) {
        EXPECT_FALSE(ServerTables::CreateTables(kind, "k.db;;;;7;3")) << kind;
        EXPECT_FALSE(ServerTables::DropTables(kind)) << kind;
    }
    EXPECT_EQ(testing::ReadRaw(inst_.SettingsFile()), before);
    EXPECT_FALSE(fs::exists(inst_.Root() + "k.db"));
}

TEST_F(ServerTablesTest, AntiSpamTablesOnTheConnectionOfSpamDat) {
    // Without the anti-spam settings nothing can be kept, so nothing is made.
    EXPECT_FALSE(ServerTables::CreateTables(ServerTables::tkAntiSpam, "spam.db;;;;7;3"));
    // SQLite creates a missing database file when it first writes to it, so an absent file shows
    // that no table creation got that far.
    EXPECT_FALSE(fs::exists(inst_.Root() + "spam.db"));

    TAntiSpamSettings stored;
    // A marker in a field that CreateTables does not set. It would be lost if the settings were
    // saved without being read first.
    stored.SpamChallengeSeparateUsers = 5;
    // Stands in for the stored settings: save copies into the local variable, read copies out of
    // it. The lambda refers to that local, so it must not be called after the test has ended.
    AntiSpamSettingsHook().Set([&](TAntiSpamSettings& s, bool save) {
        if (save)
            stored = s;
        else
            s = stored;
        return true;
    });
    ASSERT_TRUE(ServerTables::CreateTables(ServerTables::tkAntiSpam, "spam.db;;;;7;3"));
    EXPECT_EQ(stored.SpamChallengeConnection, "spam.db;;;;7;3");
    EXPECT_EQ(stored.SpamChallengeSeparateUsers, 5) << "the other settings are kept";
    EXPECT_EQ(Sqlite("spam.db", ".tables"), "IPs      Senders\n");
    EXPECT_TRUE(ServerTables::DropTables(ServerTables::tkAntiSpam));
    EXPECT_EQ(Sqlite("spam.db", ".tables"), "");
}

TEST_F(ServerTablesTest, GroupwareTablesAreMadeByTheGroupwareService) {
    TGroupwareSettings stored;
    // A marker like the one in the anti-spam test, showing that only the connection string is
    // replaced.
    stored.WebDAVURL = "https://dav.example.test/";
    GroupwareSettingsHook().Set([&](TGroupwareSettings& s, bool save) {
        if (save)
            stored = s;
        else
            s = stored;
        return true;
    });
    testing::FakeServices services(inst_.Root());
    // Not running: the connection is kept, the tables are not made.
    EXPECT_FALSE(ServerTables::CreateTables(ServerTables::tkGroupware, "gw.db;;;;7;3"));
    // The settings are saved before the service is asked, so the connection is kept even though
    // the call returned false.
    EXPECT_EQ(stored.ConnectionString, "gw.db;;;;7;3");
    EXPECT_FALSE(ServerTables::DropTables(ServerTables::tkGroupware));

    services.Start(stCalendar);
    EXPECT_TRUE(ServerTables::CreateTables(ServerTables::tkGroupware, "gw2.db;;;;7;3"));
    EXPECT_EQ(stored.ConnectionString, "gw2.db;;;;7;3");
    EXPECT_EQ(stored.WebDAVURL, "https://dav.example.test/");
    EXPECT_TRUE(ServerTables::DropTables(ServerTables::tkGroupware));
    // The create gives the first two notes, the reload and then the request for the tables; the
    // drop gives the third. The calls made before the daemon started left no note.
    EXPECT_EQ(services.WaitForNoted(stCalendar, 3),
              (std::vector<std::string>{"cal 1280 0 0", "cal 1280 3841 0", "cal 1280 3842 0"}));
    // The drop releases the routine table before it asks the service, so it has to be loaded again
    // by the time the call returns.
    EXPECT_TRUE(DBRoutineTableLoaded()) << "loaded again after the drop";
}

TEST_F(ServerTablesTest, MigrationAndConversionGoThroughTheDatabaseLayer) {
    EXPECT_FALSE(ServerTables::MigrateDatabase("a.db;;;;7;3", "b.db;;;;7;3", "m.log", 0))
        << "no migration routine installed";
    // Each call is recorded as source, target, log file and the number of create statements,
    // joined by bars.
    std::vector<std::string> calls;
    MigrateDatabaseHook().Set([&](std::string_view source, std::string_view target,
                                  const std::vector<std::string>& creates,
                                  const std::vector<std::string>&, std::string_view log,
                                  std::string_view, bool) {
        calls.push_back(std::string(source) + "|" + std::string(target) + "|" + std::string(log) +
                        "|" + std::to_string(creates.size()));
        return true;
    });
    EXPECT_TRUE(ServerTables::MigrateDatabase("a.db;;;;7;3", "b.db;;;;7;3", "m.log", 0));
    EXPECT_TRUE(ServerTables::MigrateDatabase("a.db;;;;7;3", "s.db;;;;7;3", "s.log", 1));
    // The same database on both sides is never copied onto itself.
    EXPECT_FALSE(ServerTables::MigrateDatabase("A.db;;;;7;3", "a.DB;;;;7;3", "m.log", 0));
    // Longer than the limit of 255, so the recorded source shows whether it was cut.
    const std::string longText(300, 'x');
    EXPECT_TRUE(ServerTables::MigrateDatabase(longText, "c.db;;;;7;3", "m.log", 0));
    // Five attempts but three calls: the one made before the hook was set and the one with equal
    // names never reached it.
    ASSERT_EQ(calls.size(), 3u);
    // The last figure tells the kinds apart: 3 create statements for accounts (Users, Domains,
    // Aliases), 2 for anti-spam (Senders, IPs).
    EXPECT_EQ(calls[0], "a.db;;;;7;3|b.db;;;;7;3|m.log|3");
    EXPECT_EQ(calls[1], "a.db;;;;7;3|s.db;;;;7;3|s.log|2");
    EXPECT_EQ(calls[2], std::string(255, 'x') + "|c.db;;;;7;3|m.log|3");

    // The conversion uses the account-storage connection.
    MailServer().Config.C_System_Storage_Accounts_ODBCConnString = "conv.db;;;;7;3";
    // The result is not looked at; only the connection that the conversion leaves as the default
    // matters here.
    ServerTables::ConvertStorage(true);
    EXPECT_EQ(DBGetDefaultConnection(), "conv.db;;;;7;3");
}

TEST_F(ServerTablesTest, UserStatisticsAsText) {
    inst_.AddDomains({"one.test"});
    fs::create_directories(inst_.Config("one.test"));
    TUserSetting john;
    john.Aliases = "john";
    john.Variant.User.MailboxPath = "one.test/john";
    ASSERT_TRUE(WriteAccountFile("one.test", {john}));
    // One day's record, written below as raw bytes, so the file has the layout of the struct in
    // memory.
    const TUserStat day{EncodeDate(2025, 6, 1), 4, 0, 0, 4096, 0, 0};
    fs::create_directories(inst_.Mail("one.test/john/~stat"));
    testing::WriteRaw(inst_.Mail("one.test/john/~stat/2025.dat"),
                      std::string(reinterpret_cast<const char*>(&day), sizeof day));

    // The range opens one day before the record, so the per-day report below has an empty day to
    // show as well.
    const std::string period = ServerTables::GetUserStatistics("2025/05/31", "2025/06/30", "*");
    EXPECT_EQ(period.substr(0, kUserStatHeader.size()), kUserStatHeader);
    EXPECT_NE(period.find("\r\none.test,john,4,4,0,0,0,0,"), std::string::npos) << period;
    const std::string days =
        ServerTables::GetUserStatisticsDays("2025/05/31", "2025/06/30", "one.test");
    // One value per day, each closed by a semicolon: 0 for 31 May, which has no record, and 4 for
    // 1 June. The column ends there although the range runs to 30 June.
    EXPECT_NE(days.find("\r\none.test,john,0;4;,0;4;,"), std::string::npos) << days;

    // The report went through a private folder and left nothing there.
    const std::string folder = GetServiceTempFolder();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // No permission bit may be set for the group or for others.
    EXPECT_EQ(st.st_mode & 0077, 0u) << folder;
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// A backup made in one installation, restored into a fresh one with the
// password given to the restore, gives the same configuration files.
TEST(ServerBackup, RestoredIntoAnotherInstallation) {
    // Declared outside the inner block, so the archive outlives the source installation that is
    // destroyed at its end.
    testing::TempDir keep;
    const std::string archive = keep.File("backup.zip");
    std::map<std::string, std::string> files;
    {
        APITestInstallation source;
        MailServer().C_System_Tools_AutoBackup_Password = "s3cret";
        MailServer().C_System_Tools_IncludeMailDir = 0;
        MailServer().C_System_Tools_Backup_Logs = 0;
        ASSERT_EQ(SaveAPISettings(false, false), 0);
        // Starts at a value that neither outcome below gives, so the checks prove that the call
        // wrote the code.
        std::int32_t code = 1;
        EXPECT_FALSE(ServerTables::BackupConfig(archive, code));
        EXPECT_EQ(code, E_CONFIG) << "the interface is not started";
        ASSERT_EQ(InitAPIConfiguration(source.Root()), 0);
        fs::create_directories(source.Config("one.test"));
        testing::WriteRaw(source.Config("one.test/domain.cfg"), std::string(1179, '\x01'));
        testing::WriteRaw(source.Config("aliases.dat"), "a=b\r\n");
        ASSERT_TRUE(ServerTables::BackupConfig(archive, code));
        EXPECT_EQ(code, S_OK);
        // Remembers each file under its path relative to the configuration folder, so the same
        // name can be looked up in the target, which has another root.
        for (const auto& e : fs::recursive_directory_iterator(source.ConfigFolder()))
            if (e.is_regular_file())
                files[fs::relative(e.path(), source.ConfigFolder()).string()] =
                    testing::ReadRaw(e.path().string());
    }
    // Guards the comparison loop at the end, which would pass without checking anything if the map
    // were empty.
    ASSERT_GE(files.size(), 3u);

    APITestInstallation target;
    ASSERT_EQ(InitAPIConfiguration(target.Root()), 0);
    std::int32_t code = 1;
    EXPECT_FALSE(ServerTables::RestoreConfig(target.Root() + "none.zip", "s3cret", code));
    EXPECT_EQ(code, E_FAILURE);
    // The target's settings have no backup password: the archive opens only
    // with the password given to the restore.
    EXPECT_FALSE(ServerTables::RestoreConfig(archive, "", code));
    // A wrong password must fail just as the empty one does, before the right one is tried on the
    // same target.
    EXPECT_FALSE(ServerTables::RestoreConfig(archive, "wrong", code));
    EXPECT_EQ(code, E_FAILURE);
    ASSERT_TRUE(ServerTables::RestoreConfig(archive, "s3cret", code));
    EXPECT_EQ(code, S_OK);
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(testing::ReadRaw(target.Config(name)), bytes) << name;
    // Looks at the record in memory: the target began without this password, so it can only have
    // come from the archive.
    EXPECT_EQ(MailServer().C_System_Tools_AutoBackup_Password.str(), "s3cret")
        << "the restored settings are loaded";
}

}  // namespace
}  // namespace corvane
