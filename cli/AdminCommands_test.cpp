// The tables, user statistics, backup, storage, search and upgrade
// commands, run through the mailadm program on fixture installations,
// locally and against a remote endpoint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/RpcEndpoint.h"
#include "admin/ServerTriggers.h"
#include "cli/testing/MailAdmCommandFixtures.h"
#include "cli/testing/MailAdmTestSupport.h"
#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/AccountOperations.h"
#include "config/DomainOperations.h"
#include "config/testing/APITestSupport.h"
#include "store/AccountRecord.h"
#include "store/DomainUnit.h"
#include "store/UserStatistics.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::MailAdmInstallation;
using testing::MailAdmRun;
using testing::RunMailAdm;

struct Expected {
    std::vector<std::string> words;
    std::string output;
    int exitCode;
};

// The installation's domain one.test with the accounts john and mary, made
// through the interface of this process (already started on Root when
// Started).
void AddAccounts(const std::string& root, bool started) {
    if (!started) {
        ASSERT_EQ(InitAPIConfiguration(root), 0);
    }
    TDomainConfig domain;
    std::memset(static_cast<void*>(&domain), 0, sizeof domain);
    ASSERT_EQ(APIAddDomain("one.test", domain), 0);
    for (const char* alias : {"john", "mary"}) {
        TUserSetting user;
        user.Kind = aaUser;
        user.Aliases = alias;
        user.Variant.User.Password = "Passw0rd-1";
        ASSERT_GE(APIAddAccount("one.test", user), 0) << alias;
    }
    if (!started) ResetAPIConfiguration();
}

// Four messages of 4,096 bytes received by john on 2025-06-01, in his
// year file.
void AddJohnsStatistics(const std::string& root) {
    const TUserStat day{EncodeDate(2025, 6, 1), 4, 0, 0, 4096, 0, 0};
    fs::create_directories(root + "/mail/one.test/john/~stat");
    testing::WriteRaw(root + "/mail/one.test/john/~stat/2025.dat",
                      std::string(reinterpret_cast<const char*>(&day), sizeof day));
}

// What the sqlite3 shell prints for Sql on the database File of Root.
std::string Sqlite(const std::string& root, const std::string& file, const std::string& sql) {
    return testing::ToolOutput("sqlite3 " + testing::ShellQuote(root + "/" + file) + " " +
                               testing::ShellQuote(sql) + " 2>&1");
}

class AdminCommandsTest : public ::testing::Test {
  protected:
    // mailadm on the fixture installation, behind the options given.
    MailAdmRun Run(std::vector<std::string> words, std::vector<std::string> options = {}) {
        options.insert(options.end(), {"-p", inst_.Path()});
        words.insert(words.begin(), options.begin(), options.end());
        return RunMailAdm(words);
    }
    void Expect(const Expected& c) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const MailAdmRun run = Run(c.words);
        EXPECT_EQ(run.output, c.output) << run.errors;
        EXPECT_EQ(run.exitCode, c.exitCode);
    }
    std::string SystemValue(const std::string& name) {
        return Run({"display", "system", name}, {"-q"}).output;
    }

    MailAdmInstallation inst_{"mail.example.test"};
};

TEST_F(AdminCommandsTest, TablesAreCreatedAndDroppedOnSQLite) {
    const std::string updated = "Settings updated.\n";
    const std::string problem = "Settings save problem.\n";
    const Expected steps[] = {
        {{"create", "tables", "0", "accounts.db;;;;7;3"}, updated, 0},
        // A database that cannot be opened: the file is no folder.
        {{"create", "tables", "0", "accounts.db/inner.db;;;;7;3"}, problem, 3},
        {{"create", "tables", "1", "logs.db;;;;7;3"}, updated, 0},
        // The anti-spam tables in the default file of a new installation,
        // whose anti-spam folder does not exist yet.
        {{"create", "tables", "3", "spam/antispam.db;;;;7;3"}, updated, 0},
        // The id word must be a whole number; an absent word is none.
        {{"create", "tables", "x", "k.db;;;;7;3"}, "Parameters error.\n", 2},
        {{"delete", "tables"}, "Parameters error.\n", 2},
        {{"create", "tables", "4", "k.db;;;;7;3"}, problem, 3},
        // Other verbs do nothing, whatever the id.
        {{"display", "tables", "0"}, "", 0},
        {{"modify", "tables", "x"}, "", 0},
        {{"export", "tables", "0"}, "", 0},
    };
    for (const Expected& c : steps) Expect(c);
    EXPECT_EQ(Sqlite(inst_.Path(), "accounts.db", ".tables"), "Aliases  Domains  Users  \n");
    EXPECT_THAT(Sqlite(inst_.Path(), "logs.db", ".tables"), ::testing::HasSubstr("Logs"));
    const std::string spamTables = Sqlite(inst_.Path(), "spam/antispam.db", ".tables");
    EXPECT_THAT(spamTables, ::testing::HasSubstr("IPs"));
    EXPECT_THAT(spamTables, ::testing::HasSubstr("Senders"));
    EXPECT_FALSE(fs::exists(inst_.File("k.db")));
    EXPECT_EQ(SystemValue("C_System_Storage_Accounts_ODBCConnString"),
              "C_System_Storage_Accounts_ODBCConnString: accounts.db;;;;7;3\n");

    Expect({{"delete", "tables", "0"}, updated, 0});
    EXPECT_EQ(Sqlite(inst_.Path(), "accounts.db", ".tables"), "");
    Expect({{"delete", "tables", "0"}, problem, 3});

    // Quiet keeps the exit codes and drops the messages.
    const MailAdmRun quiet = Run({"create", "tables", "x"}, {"-q"});
    EXPECT_EQ(quiet.output, "");
    EXPECT_EQ(quiet.exitCode, 2);
    const MailAdmRun failed = Run({"delete", "tables", "0"}, {"-q"});
    EXPECT_EQ(failed.output, "");
    EXPECT_EQ(failed.exitCode, 3);
}

TEST_F(AdminCommandsTest, BackupThenRestoreRoundTrip) {
    ASSERT_EQ(
        Run({"set", "system", "C_System_Tools_AutoBackup_Password", "s3cret"}, {"-q"}).exitCode, 0);
    // The archive name is relative: both commands find it in the
    // installation, whatever folder mailadm runs in.
    Expect({{"export", "backup", "settings.zip"}, "Backup to settings.zip finished.\n", 0});
    Expect({{"create", "backup", "second.zip"}, "Backup to second.zip finished.\n", 0});
    struct stat st {};
    ASSERT_EQ(::stat(inst_.File("settings.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the archive holds the stored secrets";
    EXPECT_TRUE(fs::exists(inst_.File("second.zip")));

    ASSERT_EQ(Run({"set", "system", "c_system_services_smtp_port", "2626"}, {"-q"}).exitCode, 0);
    const Expected steps[] = {
        {{"import", "backup", "settings.zip", "wrong"}, "Restore problem\n", 3},
        {{"import", "backup", "none.zip", "s3cret"}, "Restore problem\n", 3},
        // A target that cannot be written: the name is a file's subfolder.
        {{"export", "backup", "settings.zip/inner.zip"}, "Backup problem.\n", 3},
        {{"delete", "backup", "settings.zip"}, "", 0},
        {{"display", "backup", "settings.zip"}, "", 0},
    };
    for (const Expected& c : steps) Expect(c);
    EXPECT_EQ(SystemValue("c_system_services_smtp_port"), "c_system_services_smtp_port: 2626\n");

    // The password is the word after the file name, behind the options.
    const MailAdmRun restored = Run({"import", "backup", "settings.zip", "s3cret"}, {"-q"});
    EXPECT_EQ(restored.output, "");
    EXPECT_EQ(restored.exitCode, 0);
    EXPECT_EQ(SystemValue("c_system_services_smtp_port"), "c_system_services_smtp_port: 25\n");
    // Without a password word the settings' own backup password opens it.
    Expect({{"import", "backup", "second.zip"}, "Restore from second.zip finished.\n", 0});
}

TEST_F(AdminCommandsTest, StorageConvertsToTheDatabaseAndBackWithTheAccounts) {
    testing::StartAdministrationProcess();
    AddAccounts(inst_.Path(), false);
    const std::string users = testing::ReadRaw(inst_.File("config/one.test/users.cfg"));
    ASSERT_FALSE(users.empty());

    // Without account tables nothing can be written there.
    Expect({{"set", "storage", "1"}, "Storage conversion problem.\n", 3});
    Expect({{"create", "tables", "0", "accounts.db;;;;7;3"}, "Settings updated.\n", 0});
    Expect({{"set", "storage", "1"}, "Storage conversion finished.\n", 0});
    EXPECT_EQ(
        Sqlite(inst_.Path(), "accounts.db", "SELECT U_Domain, U_Alias FROM Users ORDER BY U_ID;"),
        "one.test|john\none.test|mary\n");
    EXPECT_EQ(Sqlite(inst_.Path(), "accounts.db", "SELECT D_Domain FROM Domains;"), "one.test\n");

    // Back into the files: users.cfg comes back from the rows.
    fs::remove(inst_.File("config/one.test/users.cfg"));
    Expect({{"modify", "storage", "0"}, "Storage conversion finished.\n", 0});
    EXPECT_EQ(testing::ReadRaw(inst_.File("config/one.test/users.cfg")), users);
    // Any value but 1 means the file system; other verbs do nothing.
    fs::remove(inst_.File("config/one.test/users.cfg"));
    Expect({{"set", "storage", "yes"}, "Storage conversion finished.\n", 0});
    EXPECT_EQ(testing::ReadRaw(inst_.File("config/one.test/users.cfg")), users);
    Expect({{"display", "storage", "1"}, "", 0});
    Expect({{"create", "storage", "1"}, "", 0});

    // The rows gone, the conversion back fails and keeps the files.
    Expect({{"delete", "tables", "0"}, "Settings updated.\n", 0});
    Expect({{"set", "storage", "0"}, "Storage conversion problem.\n", 3});
    EXPECT_EQ(testing::ReadRaw(inst_.File("config/one.test/users.cfg")), users);
}

TEST_F(AdminCommandsTest, UserStatisticsAndSearchAreTextsThatQuietHides) {
    testing::StartAdministrationProcess();
    AddAccounts(inst_.Path(), false);
    AddJohnsStatistics(inst_.Path());
    const std::vector<std::string> period = {"userstatistics", "2025/05/31", "2025/06/30", "*"};
    for (const char* verb : {"display", "modify", "file", "nosuchverb"}) {
        std::vector<std::string> words{verb};
        words.insert(words.end(), period.begin(), period.end());
        const MailAdmRun run = Run(words);
        SCOPED_TRACE(verb);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.output.substr(0, kUserStatHeader.size() + 2),
                  std::string(kUserStatHeader) + "\r\n");
        EXPECT_THAT(run.output, ::testing::HasSubstr("\r\none.test,john,4,4,0,0,0,0,"));
        EXPECT_THAT(run.output, ::testing::HasSubstr("\r\none.test,mary,0,0,0,0,0,0,"));
        EXPECT_EQ(run.output.substr(run.output.size() - 3), "\r\n\n") << "one text, one line end";
    }
    const MailAdmRun other =
        Run({"display", "userstatistics", "2025/05/31", "2025/06/30", "two.test"});
    // No account matches: the header and the row of the totals.
    EXPECT_EQ(other.output, std::string(kUserStatHeader) + "\r\n*,*,0,0,0,0,0,0,,,,0,0,,,\r\n\n");

    // The search is the lines of the variable table holding the word in
    // any case; no match is an empty line.
    const Expected searches[] = {
        {{"search", "smtp_general_hostname"},
         FindAPIConstantLines("SMTP_GENERAL_HOSTNAME") + "\n",
         0},
        {{"SEARCH", "NoSuchWordAnywhere"}, "\n", 0},
    };
    for (const Expected& c : searches) Expect(c);
    EXPECT_THAT(Run({"search", "smtp_general_hostname"}).output,
                ::testing::HasSubstr("C_Mail_SMTP_General_HostName = $"));

    for (const auto& words : std::vector<std::vector<std::string>>{
             {"display", "userstatistics", "2025/05/31", "2025/06/30", "*"},
             {"search", "hostname"}}) {
        const MailAdmRun quiet = Run(words, {"-q"});
        EXPECT_EQ(quiet.output, "") << words[0];
        EXPECT_EQ(quiet.exitCode, 0);
    }
}

class AdminCommandsRemoteTest : public testing::MailAdmRemoteFixture {
  protected:
    void Expect(const Expected& c) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const MailAdmRun run = RunRemote(c.words);
        EXPECT_EQ(run.output, c.output) << run.errors;
        EXPECT_EQ(run.exitCode, c.exitCode);
    }
};

TEST_F(AdminCommandsRemoteTest, TheCommandsActOnTheRemoteServer) {
    AddAccounts(Remote().Path(), true);
    AddJohnsStatistics(Remote().Path());
    const std::string users = testing::ReadRaw(Remote().File("config/one.test/users.cfg"));

    const Expected steps[] = {
        {{"create", "tables", "0", "accounts.db;;;;7;3"}, "Settings updated.\n", 0},
        {{"create", "tables", "0", "accounts.db/inner.db;;;;7;3"}, "Settings save problem.\n", 3},
        {{"create", "tables", "x", "k.db;;;;7;3"}, "Parameters error.\n", 2},
        {{"set", "storage", "1"}, "Storage conversion finished.\n", 0},
        {{"export", "backup", "remote.zip"}, "Backup to remote.zip finished.\n", 0},
        {{"import", "backup", "none.zip"}, "Restore problem\n", 3},
        {{"import", "backup", "remote.zip"}, "Restore from remote.zip finished.\n", 0},
        {{"export", "backup", "remote.zip/inner.zip"}, "Backup problem.\n", 3},
        {{"search", "smtp_general_hostname"},
         FindAPIConstantLines("SMTP_GENERAL_HOSTNAME") + "\n",
         0},
    };
    for (const Expected& c : steps) Expect(c);
    // Everything happened in the remote installation.
    EXPECT_EQ(Sqlite(Remote().Path(), "accounts.db", "SELECT U_Alias FROM Users ORDER BY U_ID;"),
              "john\nmary\n");
    EXPECT_TRUE(fs::exists(Remote().File("remote.zip")));
    EXPECT_FALSE(fs::exists(Local().File("remote.zip")));
    EXPECT_FALSE(fs::exists(Local().File("accounts.db")));

    fs::remove(Remote().File("config/one.test/users.cfg"));
    Expect({{"set", "storage", "0"}, "Storage conversion finished.\n", 0});
    EXPECT_EQ(testing::ReadRaw(Remote().File("config/one.test/users.cfg")), users);
    Expect({{"delete", "tables", "0"}, "Settings updated.\n", 0});
    Expect({{"set", "storage", "0"}, "Storage conversion problem.\n", 3});

    const MailAdmRun stats =
        RunRemote({"display", "userstatistics", "2025/05/31", "2025/06/30", "one.test"});
    EXPECT_EQ(stats.exitCode, 0) << stats.errors;
    EXPECT_THAT(stats.output, ::testing::StartsWith(std::string(kUserStatHeader) + "\r\n"));
    EXPECT_THAT(stats.output, ::testing::HasSubstr("\r\none.test,john,4,4,0,0,0,0,"));
    EXPECT_EQ(
        RunRemote({"display", "userstatistics", "2025/05/31", "2025/06/30", "*"}, {"-q"}).output,
        "");
}

// The upgrade runs on the server's installation. A word that is no version
// is refused before anything runs (the command has upper-cased the
// word, as it does with every object word). Settings this version wrote need no
// step; from the settings of an older version the steps after the old
// version run, the last of which asks the groupware service, which does
// not run here: the command fails, and that step is left for the next run.
TEST_F(AdminCommandsRemoteTest, TheUpgradeRunsOnTheServerAndReportsAFailure) {
    Expect({{"upgrade", "banana"}, "Invalid version BANANA.\n", 3});
    Expect({{"upgrade", "10.0.0"}, "", 0});
    Expect({{"upgrade", "10.0.0 (2009-09-04)"}, "", 0});
    EXPECT_FALSE(fs::exists(Remote().File("config/upgrade.dat")));

    testing::StampSettingsVersion(Remote().File("config/settings.cfg"), "9.0.0 Linux");
    Expect({{"upgrade", "10.0.0 (2009-09-04)"}, "Upgrade problem.\n", 3});
    EXPECT_EQ(testing::ReadRaw(Remote().File("config/upgrade.dat")).find("10.0.0 (2009-09-21)\r\n"),
              0u);
    EXPECT_FALSE(fs::exists(Local().File("config/upgrade.dat")));
    const MailAdmRun again = RunRemote({"upgrade", "10.0.0 (2009-09-04)"}, {"-q"});
    EXPECT_EQ(again.output, "");
    EXPECT_EQ(again.exitCode, 3) << again.errors;
    const MailAdmRun quiet = RunRemote({"upgrade", "9.3"}, {"-q"});
    EXPECT_EQ(quiet.output, "");
    const MailAdmRun word = RunRemote({"upgrade", "9.3.x"}, {"-q"});
    EXPECT_EQ(word.output, "");
    EXPECT_EQ(word.exitCode, 3);
}

}  // namespace
}  // namespace corvane
