/*
 * Checks loading, deriving and saving of the groupware settings against real files in a temporary
 * installation folder. The settings, server paths, server record and hooks are process-wide, so
 * the fixture puts them into a known state before each test. Most tests write a calendar.dat, load
 * it and compare what the getters return; the later ones look at the saved bytes, the file mode,
 * failing writes and the hooks.
 */
#include "groupware/database/GWConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "config/SystemVariables.h"
#include "core/ConfigBackup.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "groupware/database/GWDatabase.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

// Writes Data as the whole file Name, making its folder.
void WriteFile(const std::string& name, const std::string& data) {
    // A folder that exists already is no error here, so tests may write the same file repeatedly.
    std::filesystem::create_directories(std::filesystem::path(name).parent_path());
    testing::WriteRaw(name, data);
}

// Gives each test an empty groupware folder below its own installation folder, with the
// compiled-in settings in effect.
class GWConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Kept for TearDown, since the server paths outlive the test.
        saved_ = GetServerPaths();
        TServerPaths p = saved_;
        // With the override empty, the groupware folder comes out as the installation folder plus
        // "calendar/".
        p.GroupwareFolder.clear();
        p.GroupwareFolderOverride.clear();
        SetServerPaths(p);
        SetInstallFolder(dir_.Folder());
        // Type 0 and an empty prefix make the server record neutral: the connection string alone
        // then decides the dialect, and the prefix stays "~".
        MailServer().AccountDBType = 0;
        MailServer().C_GW_SharedAccountPrefix = "";
        ResetGWConfig();
        // The reset has emptied the stored folder; this computes it for the temporary installation
        // and passes it on to the server paths.
        UpdateCalendarPath();
        // Spelled out instead of asked from GWCalendarPath, so the path checks compare against an
        // independent value.
        gw_ = dir_.Folder() + "calendar/";
    }
    void TearDown() override {
        ResetGWConfig();
        SetServerPaths(saved_);
        GroupwareSettingsHook().Reset();
        GroupwareBackupPathsHook().Reset();
    }
    // Loads Text as calendar.dat of the groupware folder.
    void LoadText(const std::string& text) {
        // Keys that Text lacks keep their values from an earlier load in the same test, because a
        // load builds on the settings in effect.
        WriteFile(gw_ + "calendar.dat", text);
        LoadCalendarConfig();
    }

    testing::TempDir dir_;
    TServerPaths saved_;
    std::string gw_;
};

TEST_F(GWConfigTest, WithoutAFileTheDefaultsStayAndTheSQLiteDialectFollows) {
    LoadCalendarConfig();
    // The whole structure can be equal only because the SQLite details that the load writes into
    // MagicQuotes and ODBCCursors match the defaults, false and true.
    EXPECT_EQ(GWConfig(), TGWConfig{});
    EXPECT_EQ(GWDialect(), dbtSQLite);
    EXPECT_FALSE(GWConfigDetails().BackslashEscapes);
    EXPECT_EQ(GWCalendarPath(), gw_);
    // Shows that the folder also reached the server paths, not just this module's own state.
    EXPECT_EQ(GroupwareFolder(), gw_);
    EXPECT_EQ(GWAttachmentsPath(), gw_ + "attachments/");
    EXPECT_EQ(SharedFolderName("Bob"), "~Bob");
    // The database settings are handed over even when there is no file to read.
    const TGWDatabaseSettings db = GWDatabaseSettings();
    EXPECT_EQ(db.ConnectionString, kGWDefaultConnectionString);
    EXPECT_EQ(db.Cache, 64);
    EXPECT_EQ(db.Dialect, dbtSQLite);
}

TEST_F(GWConfigTest, FileLinesAreReadByTheirRules) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const TGWConfig&)> check;
    };
    const Case cases[] = {
        {"cache 0", "Cache=0\n", [](const TGWConfig& c) { EXPECT_EQ(c.Cache, 1024); }},
        {"cache 5000", "Cache=5000\n", [](const TGWConfig& c) { EXPECT_EQ(c.Cache, 1024); }},
        {"cache letters", "Cache=lots\n", [](const TGWConfig& c) { EXPECT_EQ(c.Cache, 1024); }},
        {"cache negative", "Cache=-3\n", [](const TGWConfig& c) { EXPECT_EQ(c.Cache, -3); }},
        {"cache 1024", "Cache=1024\r\n", [](const TGWConfig& c) { EXPECT_EQ(c.Cache, 1024); }},
        {"boolean yes is false", "CalendarACLNotifications=yes\n",
         [](const TGWConfig& c) { EXPECT_FALSE(c.CalendarACLNotifications); }},
        {"boolean true is false", "CalendarAttachmentsMailboxPath=true\n",
         [](const TGWConfig& c) { EXPECT_FALSE(c.CalendarAttachmentsMailboxPath); }},
        {"boolean 1", "CalendarLDAPActive= 1 \n",
         [](const TGWConfig& c) { EXPECT_TRUE(c.CalendarLDAPActive); }},
        {"value holding =", "CalendarFrom=\"Cal\" <a=b@example.com>\n",
         [](const TGWConfig& c) { EXPECT_EQ(c.CalendarFrom, "\"Cal\" <a=b@example.com>"); }},
        {"any letter case", "  cAlEnDaRsEnDeR =x@example.com\t\nCALENDARWEBDAVURL=http://h/\n",
         [](const TGWConfig& c) {
             // Blanks around the key and the tab after the value are trimmed, and the key is
             // compared in lower case.
             EXPECT_EQ(c.CalendarSender, "x@example.com");
             EXPECT_EQ(c.CalendarWebDAVURL, "http://h/");
         }},
        {"key without =", "CalendarSender\nCalendarFrom=f\n",
         [](const TGWConfig& c) {
             // The line without "=" is skipped and reading goes on with the next one.
             EXPECT_EQ(c.CalendarSender, "");
             EXPECT_EQ(c.CalendarFrom, "f");
         }},
        {"last of a key wins", "CalendarLDAPHost=a\nCalendarLDAPHost=b\n",
         [](const TGWConfig& c) { EXPECT_EQ(c.CalendarLDAPHost, "b"); }},
        {"unknown key", "Colour=blue\nCache=7\n",
         [](const TGWConfig& c) { EXPECT_EQ(c.Cache, 7); }},
        {"strings are cut",
         "CalendarLDAPPass=" + std::string(300, 'p') + "\nCalendarFrom=" + std::string(300, 'f') +
             "\n",
         [](const TGWConfig& c) {
             // Both values are 300 characters long; each is cut to the limit of its own key.
             EXPECT_EQ(c.CalendarLDAPPass, std::string(127, 'p'));
             EXPECT_EQ(c.CalendarFrom, std::string(255, 'f'));
         }},
        {"backslashes of the connection", "ConnectionString=c:\\gw\\db;;;;7;3\n",
         [](const TGWConfig& c) { EXPECT_EQ(c.ConnectionString, "c:/gw/db;;;;7;3"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed between cases because a load keeps what the text does not mention: the sender set
        // by the letter-case entry would otherwise still be there when the next entry expects an
        // empty one.
        SetGWConfig(TGWConfig{});
        LoadText(c.text);
        c.check(GWConfig());
    }
}

TEST_F(GWConfigTest, TheDialectDecidesTheQuotingWhateverTheFileSays) {
    // The two flags in the text are the opposite of MySQL's details, so the checks fail if the
    // file's values survive the load. The fifth field of the connection, 3, names the dialect.
    LoadText("MagicQuotes=0\nODBCCursors=1\nConnectionString=gw;u;p;127.0.0.1;3;2\nCache=-1\n");
    EXPECT_EQ(GWDialect(), dbtMySQL);
    EXPECT_TRUE(GWConfigDetails().BackslashEscapes);
    EXPECT_TRUE(GWConfig().MagicQuotes);
    EXPECT_FALSE(GWConfig().ODBCCursors);
    const TGWDatabaseSettings db = GWDatabaseSettings();
    EXPECT_EQ(db.Dialect, dbtMySQL);
    EXPECT_TRUE(db.Details.BackslashEscapes);
    // Only 0 and numbers above 1024 are replaced, so -1 reaches the database settings as it is.
    EXPECT_EQ(db.Cache, -1);

    // Without a dialect in the connection the system's default type holds.
    MailServer().AccountDBType = dbtFireBird;
    // The fifth field is empty here, which leaves the choice to the server record set just above.
    LoadText("MagicQuotes=1\nConnectionString=gw;u;p;h;;4\n");
    EXPECT_EQ(GWDialect(), dbtFireBird);
    EXPECT_FALSE(GWConfigDetails().BackslashEscapes);
    EXPECT_FALSE(GWConfig().MagicQuotes);
}

TEST_F(GWConfigTest, AttachmentFolderAndSharedPrefix) {
    LoadText("CalendarAttachments=/srv/att\n");
    EXPECT_EQ(GWAttachmentsPath(), "/srv/att/");
    LoadText("CalendarAttachments=files/att\n");
    EXPECT_EQ(GWAttachmentsPath(), gw_ + "files/att/");

    MailServer().C_GW_SharedAccountPrefix = "Shared/Others/";
    // The file is unchanged; only the server record differs, so this shows that the prefix is read
    // again at each load.
    LoadCalendarConfig();
    EXPECT_EQ(SharedFolderName("Bob"), "Shared\\Others\\Bob");
}

// Settings set in memory before the groupware folder was looked up still
// put a relative attachments folder below it, never below the working
// folder of the process (two processes would share it).
TEST_F(GWConfigTest, ARelativeAttachmentFolderNeverFollowsTheWorkingFolder) {
    // Empties the folder that SetUp stored, so SetGWConfig has to compute the base for the
    // relative setting itself.
    ResetGWConfig();
    TGWConfig config;
    config.CalendarAttachments = "att";
    SetGWConfig(config);
    EXPECT_EQ(GWAttachmentsPath(), gw_ + "att/");
    config.CalendarAttachments = "/srv/other";
    SetGWConfig(config);
    // An absolute setting ignores the groupware folder but still gains its trailing slash.
    EXPECT_EQ(GWAttachmentsPath(), "/srv/other/");
}

TEST_F(GWConfigTest, TheFileFoldersRootIsBelowTheGroupwareFolderUnlessTheFileNamesOne) {
    LoadCalendarConfig();
    EXPECT_EQ(GWFileFoldersPath(), gw_ + "files/");
    LoadText("CalendarFileFolders=/srv/shared\n");
    EXPECT_EQ(GWFileFoldersPath(), "/srv/shared/");
    // Another root is written back; the default is not written at all.
    ASSERT_TRUE(SaveCalendarConfig());
    const std::string saved = testing::ReadRaw(gw_ + "calendar.dat");
    // The leading line break in the searched text pins the key to the start of a line.
    EXPECT_NE(saved.find("\nCalendarFileFolders=/srv/shared\n"), std::string::npos) << saved;
    LoadText("CalendarFileFolders=docs\n");
    EXPECT_EQ(GWFileFoldersPath(), gw_ + "docs/");
}

TEST_F(GWConfigTest, TheGroupwareFolderOfPathDatWins) {
    TServerPaths p = GetServerPaths();
    p.GroupwareFolderOverride = dir_.Folder() + "elsewhere/";
    SetServerPaths(p);
    WriteFile(dir_.File("elsewhere/calendar.dat"), "CalendarSender=s@example.com\n");
    // SetUp has already stored the other folder, so the load must look the folder up again to find
    // this file.
    LoadCalendarConfig();
    EXPECT_EQ(GWCalendarPath(), dir_.Folder() + "elsewhere/");
    EXPECT_EQ(GWConfig().CalendarSender, "s@example.com");
}

TEST_F(GWConfigTest, SaveWritesTheSixteenLinesPrivatelyAndLoadsBack) {
    TGWConfig c;
    c.ConnectionString = "gw;user;secret;127.0.0.1;3;2";
    c.Cache = 12;
    c.CalendarSender = "cal@example.com";
    c.CalendarFrom = "Calendar <cal@example.com>";
    c.CalendarAttachments = "/srv/att";
    c.CalendarAttachmentsMailboxPath = false;
    c.CalendarLDAPActive = true;
    c.CalendarLDAPHost = "ldap.example.com";
    c.CalendarLDAPBase = "ou=contacts,dc=example,dc=com";
    c.CalendarLDAPUser = "cn=admin";
    c.CalendarLDAPPass = "bindsecret";
    c.CalendarWebDAVURL = "https://dav.example.com/";
    c.CalendarFreeBusyURL = "https://fb.example.com/";
    c.CalendarACLNotifications = false;
    c.MagicQuotes = false;  // not MySQL's: the load puts it right
    c.ODBCCursors = true;
    SetGWConfig(c);
    ASSERT_TRUE(SaveCalendarConfig());

    const std::string file = gw_ + "calendar.dat";
    // Comparing the full text fixes the order of the keys and shows that CalendarFileFolders,
    // still at its default, has no line. MagicQuotes is 0 because a save writes the settings as
    // held, without deriving anything.
    EXPECT_EQ(testing::ReadRaw(file),
              "MagicQuotes=0\nODBCCursors=1\nConnectionString=gw;user;secret;127.0.0.1;3;2\n"
              "CalendarSender=cal@example.com\nCalendarFrom=Calendar <cal@example.com>\n"
              "CalendarACLNotifications=0\nCalendarAttachments=/srv/att\n"
              "CalendarAttachmentsMailboxPath=0\nCache=12\nCalendarLDAPActive=1\n"
              "CalendarLDAPHost=ldap.example.com\nCalendarLDAPBase=ou=contacts,dc=example,dc=com\n"
              "CalendarLDAPUser=cn=admin\nCalendarLDAPPass=bindsecret\n"
              "CalendarWebDAVURL=https://dav.example.com/\n"
              "CalendarFreeBusyURL=https://fb.example.com/\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask leaves the permission bits alone: the file holds passwords, so only its owner may
    // read it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Puts the defaults back in memory, so the comparison below can succeed only if the values
    // came from the file.
    SetGWConfig(TGWConfig{});
    LoadCalendarConfig();
    TGWConfig expected = c;
    // The dialect 3 in the connection makes the load replace both flags by MySQL's details.
    expected.MagicQuotes = true;
    expected.ODBCCursors = false;
    EXPECT_EQ(GWConfig(), expected);
}

TEST_F(GWConfigTest, ASaveThatCannotWriteReportsIt) {
    // The target's place is taken by a folder: the rename cannot replace
    // it, and no temporary file stays behind.
    std::filesystem::create_directories(gw_ + "calendar.dat");
    EXPECT_FALSE(SaveCalendarConfig());
    EXPECT_TRUE(std::filesystem::is_directory(gw_ + "calendar.dat"));
    for (const auto& e : std::filesystem::directory_iterator(gw_))
        EXPECT_EQ(e.path().filename().string().find("calendar.dat.tmp"), std::string::npos)
            << e.path();
    // A folder that cannot be made (a file stands in its way).
    WriteFile(dir_.File("plain"), "x");
    // The parent is a regular file, so the save fails while making the folder, before it asks for
    // the lock.
    EXPECT_FALSE(SaveCalendarConfig(dir_.File("plain/calendar.dat")));
}

TEST_F(GWConfigTest, SettingsHookChangesItsTwoKeysAndKeepsTheOthers) {
    InstallGWConfigHooks();
    WriteFile(gw_ + "calendar.dat",
              "CalendarLDAPPass=bindsecret\nCache=5\nConnectionString=old.db;;;;7;3\n");
    TGroupwareSettings s;
    ASSERT_TRUE(GroupwareSettingsHook().CallOr(false, s, false));
    EXPECT_EQ(s.ConnectionString, "old.db;;;;7;3");
    EXPECT_EQ(s.WebDAVURL, "");

    // What the process holds meanwhile must not overwrite the file's keys.
    TGWConfig stale;
    // The file has this key but lacks CalendarFrom, so the checks cover both sides: a key in the
    // file keeps its value there, and a missing one gets the default.
    stale.CalendarLDAPPass = "stale";
    stale.CalendarFrom = "stale@example.com";
    SetGWConfig(stale);
    s.ConnectionString = "gw;u;p;127.0.0.1;3;2";
    s.WebDAVURL = "https://dav.example.com/";
    ASSERT_TRUE(GroupwareSettingsHook().CallOr(false, s, true));
    // Parsing over fresh defaults shows what the file alone says, whatever the process holds.
    TGWConfig onDisk;
    ParseCalendarConfig(testing::ReadRaw(gw_ + "calendar.dat"), onDisk);
    EXPECT_EQ(onDisk.ConnectionString, "gw;u;p;127.0.0.1;3;2");
    EXPECT_EQ(onDisk.CalendarWebDAVURL, "https://dav.example.com/");
    EXPECT_EQ(onDisk.CalendarLDAPPass, "bindsecret");
    EXPECT_EQ(onDisk.Cache, 5);
    EXPECT_EQ(onDisk.CalendarFrom, "");
    EXPECT_TRUE(onDisk.MagicQuotes) << "the details of the new connection's dialect";
    EXPECT_FALSE(onDisk.ODBCCursors);
    // Only a load changes the dialect, so this proves that the hook reloaded after saving.
    EXPECT_EQ(GWDialect(), dbtMySQL);

    // Starts from a value other than the expected one, so the last check shows that the hook
    // really wrote it.
    std::string folder, attachments = "attachments";
    WriteFile(gw_ + "calendar.dat", "CalendarAttachments=files\n");
    GroupwareBackupPathsHook().CallIfSet(folder, attachments);
    EXPECT_EQ(folder, gw_);
    EXPECT_EQ(attachments, "files");
}

}  // namespace
}  // namespace corvane
