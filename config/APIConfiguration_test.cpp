#include "config/APIConfiguration.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "config/AccountOperations.h"
#include "config/AccountVariables.h"
#include "config/DomainOperations.h"
#include "config/SystemVariables.h"
#include "config/testing/APITestSupport.h"
#include "core/ServerPaths.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

using testing::APITestInstallation;

TEST(APIConfigurationTest, StartsOnAnInstallationAndLoadsItsSettings) {
    APITestInstallation inst;
    MailServer().C_Mail_SMTP_General_HostName = "changed.in.memory";
    EXPECT_FALSE(IsAPIStarted());
    EXPECT_EQ(InitAPIConfiguration(inst.Root()), 0);
    EXPECT_TRUE(IsAPIStarted());
    EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName.view(), "mail.example.test");
    EXPECT_EQ(InstallFolder(), inst.Root());
    EXPECT_EQ(ConfigFolder(), inst.ConfigFolder());

    // The same folder and an unchanged file: nothing is loaded again.
    MailServer().C_Mail_SMTP_General_HostName = "kept";
    EXPECT_EQ(InitAPIConfiguration(inst.Root()), 0);
    EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName.view(), "kept");
    EXPECT_TRUE(EnsureAPISettingsLoaded());
    EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName.view(), "kept");

    // Another process saved the file: the next start loads it again.
    SetFileModTime(inst.SettingsFile(), GetSettingsFileTime() - 100);
    EXPECT_EQ(InitAPIConfiguration(inst.Root()), 0);
    EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName.view(), "mail.example.test");
}

// Settings saved by another process (or a restore) are loaded again from
// the installation the interface was started on, never from the
// program's own folder.
TEST(APIConfigurationTest, AChangedSettingsFileIsLoadedAgainFromTheSameInstallation) {
    APITestInstallation inst;
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    ASSERT_NE(inst.Root(), GetProgramFolder());

    const auto savedByAnother = [&](const char* host) {
        MailServer().C_Mail_SMTP_General_HostName = host;
        ASSERT_TRUE(SaveSettings(true, false, "other"));
        SetFileModTime(inst.SettingsFile(), GetSettingsFileTime() - 100);
        MailServer().C_Mail_SMTP_General_HostName = "stale.in.memory";
    };
    savedByAnother("changed.example.test");
    EXPECT_TRUE(EnsureAPISettingsLoaded());
    EXPECT_EQ(InstallFolder(), inst.Root());
    EXPECT_EQ(ConfigFolder(), inst.ConfigFolder());
    EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName.view(), "changed.example.test");
    EXPECT_TRUE(EnsureAPISettingsLoaded());

    // A restore rewrites the settings file: the next object finds the
    // restored settings of the same installation.
    savedByAnother("restored.example.test");
    ASSERT_EQ(APIBackupConfiguration("backup/reload.zip"), 0);
    savedByAnother("after.backup.test");
    ASSERT_EQ(APIRestoreConfiguration("backup/reload.zip"), 0);
    SetFileModTime(inst.SettingsFile(), GetSettingsFileTime() - 100);
    EXPECT_TRUE(EnsureAPISettingsLoaded());
    EXPECT_EQ(InstallFolder(), inst.Root());
    EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName.view(), "restored.example.test");

    // A file that cannot be loaded now: refused and logged, and the
    // interface stays on its installation.
    std::string refused(kSettingsFileSize, '\0');
    ScrambleBuffer(refused.data(), static_cast<std::uint32_t>(refused.size()), 0);
    testing::WriteRaw(inst.SettingsFile(), refused);
    SetFileModTime(inst.SettingsFile(), GetSettingsFileTime() - 200);
    testing::ErrorLogTap log;
    EXPECT_FALSE(EnsureAPISettingsLoaded());
    EXPECT_EQ(InstallFolder(), inst.Root());
    EXPECT_EQ(log.With("The settings of "),
              std::vector<std::string>{"The settings of " + inst.Root() +
                                       " changed and could not be loaded again (-1)"});
}

// A save by another process within the second of the load keeps the
// file's time in whole seconds: the change is seen all the same.
TEST(APIConfigurationTest, ASaveByAnotherWithinTheSecondOfTheLoadIsSeen) {
    APITestInstallation inst;
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    const std::int32_t loadedSecond = GetSettingsFileTime();
    MailServer().C_Mail_SMTP_General_HostName = "other.example.test";
    ASSERT_TRUE(SaveSettings(true, false, "other"));
    SetFileModTime(inst.SettingsFile(), loadedSecond);
    ASSERT_EQ(GetSettingsFileTime(), loadedSecond);
    MailServer().C_Mail_SMTP_General_HostName = "stale.in.memory";
    EXPECT_TRUE(EnsureAPISettingsLoaded());
    EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName.view(), "other.example.test");
    // Unchanged since: nothing is loaded again.
    MailServer().C_Mail_SMTP_General_HostName = "kept";
    EXPECT_TRUE(EnsureAPISettingsLoaded());
    EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName.view(), "kept");
}

TEST(APIConfigurationTest, NoSettingsFileGivesEPathEveryTime) {
    APITestInstallation inst(false);
    std::filesystem::remove(inst.SettingsFile());
    EXPECT_EQ(InitAPIConfiguration(inst.Root()), E_PATH);
    EXPECT_EQ(InitAPIConfiguration(inst.Root()), E_PATH);
    EXPECT_FALSE(IsAPIStarted());
}

TEST(APIConfigurationTest, RefusedSettingsFileIsAFailure) {
    APITestInstallation inst(false);
    // A file whose first byte unscrambled is 0 is refused by the loader.
    std::string bytes(kSettingsFileSize, '\0');
    ScrambleBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    testing::WriteRaw(inst.SettingsFile(), bytes);
    EXPECT_EQ(InitAPIConfiguration(inst.Root()), E_FAILURE);
    EXPECT_FALSE(IsAPIStarted());
}

TEST(APIConfigurationTest, AnEmptySettingsFileStartsANewInstallationOnTheDefaults) {
    APITestInstallation inst(false);
    testing::WriteRaw(inst.SettingsFile(), "");
    // A new process: the record as the program starts with it.
    std::memset(static_cast<void*>(&MailServer()), 0, sizeof(TMailServer));
    EXPECT_EQ(InitAPIConfiguration(inst.Root()), 0);
    EXPECT_TRUE(IsAPIStarted());
    // The defaults apply.
    EXPECT_EQ(+MailServer().Config.C_System_Services_SMTP_Port, 25);
    // The first save writes the whole file, which then loads as any other.
    MailServer().C_Mail_SMTP_General_HostName = "mail.new.test";
    EXPECT_EQ(SaveAPISettings(false, false), 0);
    EXPECT_EQ(GetFileSizeEx(inst.SettingsFile()), static_cast<std::int64_t>(kSettingsFileSize));
    ResetAPIConfiguration();
    MailServer().C_Mail_SMTP_General_HostName = "other";
    EXPECT_EQ(InitAPIConfiguration(inst.Root()), 0);
    EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName.view(), "mail.new.test");
}

// A copy of an installation (cp -a) works on its own folders: the first
// save of a new installation keeps the data folders relative, so that an
// account deleted in the copy leaves the original's mail alone.
TEST(APIConfigurationTest, ACopiedInstallationNeverTouchesTheOriginal) {
    namespace fs = std::filesystem;
    APITestInstallation inst(false);
    testing::WriteRaw(inst.SettingsFile(), "");
    std::memset(static_cast<void*>(&MailServer()), 0, sizeof(TMailServer));
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    MailServer().C_Mail_SMTP_General_HostName = "mail.new.test";
    ASSERT_EQ(SaveAPISettings(false, false), 0);
    TDomainConfig domain;
    std::memset(static_cast<void*>(&domain), 0, sizeof domain);
    ASSERT_EQ(APIAddDomain("one.test", domain), 0);
    TUserSetting user;
    user.Kind = aaUser;
    user.Aliases = "john";
    user.Variant.User.Password = "Passw0rd-1";
    ASSERT_GE(APIAddAccount("one.test", user), 0);
    const std::string message = "mail/one.test/john/1.imap";
    fs::create_directories(fs::path(inst.Root() + message).parent_path());
    testing::WriteRaw(inst.Root() + message, "Subject: kept\r\n\r\n");
    ResetAPIConfiguration();

    const testing::TempDir copies;
    const std::string copy = copies.Folder() + "copy/";
    fs::copy(inst.Root(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::memset(static_cast<void*>(&MailServer()), 0, sizeof(TMailServer));
    ASSERT_EQ(InitAPIConfiguration(copy), 0);
    EXPECT_EQ(MailServer().C_System_Storage_Dir_MailPath.str(), copy + "mail/");
    EXPECT_EQ(MailServer().C_System_Storage_Dir_LogPath.str(), copy + "logs/");
    EXPECT_EQ(MailServer().C_System_Storage_Dir_TempPath.str(), copy + "temp/");
    const std::int32_t recordNo = APIFindAccountRecordNo("one.test", "john");
    ASSERT_GE(recordNo, 0);
    EXPECT_EQ(APIDeleteAccount("one.test", recordNo), 0);
    EXPECT_FALSE(fs::exists(copy + message));
    EXPECT_EQ(testing::ReadRaw(inst.Root() + message), "Subject: kept\r\n\r\n");
}

TEST(APIConfigurationTest, InstallDirFallbackMakesTheProcessANonService) {
    APITestInstallation inst;
    const char* old = std::getenv("INSTALLDIR");
    const std::string saved = old ? old : "";
    ::setenv("INSTALLDIR", inst.Root().c_str(), 1);
    EXPECT_TRUE(EnsureAPISettingsLoaded());
    EXPECT_EQ(InstallFolder(), inst.Root());
    EXPECT_EQ(RunningServiceType(), stDummy);
    // A search that finds no installation leaves the interface not started.
    ResetAPIConfiguration();
    const testing::TempDir empty;
    ::setenv("INSTALLDIR", empty.Folder().c_str(), 1);
    EXPECT_FALSE(EnsureAPISettingsLoaded());
    EXPECT_FALSE(EnsureAPISettingsLoaded());
    EXPECT_FALSE(IsAPIStarted());
    if (old)
        ::setenv("INSTALLDIR", saved.c_str(), 1);
    else
        ::unsetenv("INSTALLDIR");
}

TEST(APIConfigurationTest, ServiceUserFileIsReadByLines) {
    struct Case {
        const char* corvane;  // nullptr: no such file
        const char* dolven;
        const char* user;
        const char* group;
    };
    // clang-format off
    const Case cases[] = {
        {"user=mail\ngroup=mail\n", nullptr, "mail", "mail"},
        {"# service\r\nUSER = x\r\nUser=Mail \r\nGroup=staff\r\n", nullptr, "Mail", "staff"},
        {"group=g\nuser=last", nullptr, "last", "g"},
        {nullptr, "user=old\n", "old", ""},
        {"user=new\n", "user=old\n", "new", ""},
        {"nothing here\n", nullptr, "", ""},
        {nullptr, nullptr, "", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        const testing::TempDir dir;
        if (c.corvane) testing::WriteTestFile(dir, "corvane.conf", c.corvane);
        if (c.dolven) testing::WriteTestFile(dir, "dolven.conf", c.dolven);
        const TServiceUserAndGroup names = ReadServiceUserAndGroup(dir.Folder());
        EXPECT_EQ(names.User, c.user) << (c.corvane ? c.corvane : "-");
        EXPECT_EQ(names.Group, c.group) << (c.corvane ? c.corvane : "-");
    }
}

TEST(APIConfigurationTest, ServiceUserSwitch) {
    APITestInstallation inst;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> switches;
    std::string failure;
    ServiceIdentitySwitchHook().Set([&](std::uint32_t uid, std::uint32_t gid, std::string& error) {
        switches.emplace_back(uid, gid);
        error = failure;
    });
    // Numeric names are their own ids; root switches nothing.
    testing::WriteRaw(inst.Config("corvane.conf"), "user=0\ngroup=5\n");
    EXPECT_EQ(InitAPIConfiguration(inst.Root()), 0);
    EXPECT_TRUE(switches.empty());

    ResetAPIConfiguration();
    testing::WriteRaw(inst.Config("corvane.conf"), "user=4321\ngroup=8765\n");
    EXPECT_EQ(InitAPIConfiguration(inst.Root()), 0);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0], std::make_pair(4321u, 8765u));

    // A user without a group takes the user's own primary group, never root's.
    if (const passwd* pw = ::getpwnam("nobody")) {
        ResetAPIConfiguration();
        switches.clear();
        testing::WriteRaw(inst.Config("corvane.conf"), "user=nobody\n");
        EXPECT_EQ(InitAPIConfiguration(inst.Root()), 0);
        ASSERT_EQ(switches.size(), 1u);
        EXPECT_EQ(switches[0], std::make_pair(static_cast<std::uint32_t>(pw->pw_uid),
                                              static_cast<std::uint32_t>(pw->pw_gid)));
    }

    // A configured switch that fails stops the start.
    ResetAPIConfiguration();
    failure = "setuid: Operation not permitted";
    EXPECT_EQ(InitAPIConfiguration(inst.Root()), E_FAILURE);
    EXPECT_FALSE(IsAPIStarted());
}

TEST(APIConfigurationTest, CallerIdentityIsPerThread) {
    SetAPICaller("admin@example.test");
    EXPECT_EQ(GetAPICaller(), "admin@example.test");
    std::string other;
    std::thread([&] { other = GetAPICaller(); }).join();
    EXPECT_EQ(other, "System/API");
    SetAPICaller("");
    EXPECT_EQ(GetAPICaller(), "System/API");
    EXPECT_EQ(GetAPICallerRaw(), "");
}

// The services as the pipe layer would reach them.
class NoticeListener {
  public:
    NoticeListener() {
        ServicePipeCallHook().Set([this](std::int32_t request, TServiceType service,
                                         std::int32_t msg, std::int32_t wParam, std::int32_t,
                                         std::int32_t& result) {
            std::lock_guard<std::mutex> guard(mutex_);
            calls_.push_back({request, service, msg, wParam});
            result = 1;
            return true;
        });
    }
    struct Call {
        std::int32_t request;
        TServiceType service;
        std::int32_t msg, wParam;
    };
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }

  private:
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// Makes the update thread look at the notice time after the clock moved.
void LetUpdateThreadLook() {
    for (std::uint64_t step = 1; step <= 2; ++step) {
        const std::uint64_t target = ConfigUpdateThreadPasses() + 1;
        WakeConfigUpdateThread();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ConfigUpdateThreadPasses() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ExpectOneNoticeInOrder(const std::vector<NoticeListener::Call>& calls) {
    const TServiceType order[] = {stSMTP, stPOP3, stCalendar, stIM, stControl};
    ASSERT_EQ(calls.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(calls[i].service, order[i]);
        EXPECT_EQ(calls[i].request, kPipeCallPostMessage);
        EXPECT_EQ(calls[i].msg, 1280);
        EXPECT_EQ(calls[i].wParam, 0);
    }
}

TEST(APIConfigurationTest, BurstOfSavesGivesOneNoticeThreeSecondsAfterTheLast) {
    APITestInstallation inst;
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    NoticeListener listener;
    const TDateTime t0 = 46000.5;
    const double second = 1.0 / 86400.0;
    std::atomic<double> now{t0};
    SetConfigUpdateClock([&] { return now.load(); });

    EXPECT_EQ(SaveAndNotifySettings(), 0);
    LetUpdateThreadLook();
    now = t0 + 1 * second;
    EXPECT_EQ(SaveAndNotifySettings(), 0);
    now = t0 + 3.5 * second;  // 3 s after the first save, 2.5 s after the second
    LetUpdateThreadLook();
    EXPECT_TRUE(listener.Calls().empty());

    now = t0 + 4.1 * second;
    LetUpdateThreadLook();
    ExpectOneNoticeInOrder(listener.Calls());
    now = t0 + 10 * second;
    LetUpdateThreadLook();
    EXPECT_EQ(listener.Calls().size(), 5u);
}

TEST(APIConfigurationTest, PendingNoticeIsPostedAtTheEnd) {
    APITestInstallation inst;
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    NoticeListener listener;
    std::atomic<double> now{46000.5};
    SetConfigUpdateClock([&] { return now.load(); });
    SetAPISettingsModified(true);
    APIFlush();
    EXPECT_FALSE(APISettingsModified());
    EXPECT_TRUE(listener.Calls().empty());
    DoneAPIConfiguration();
    ExpectOneNoticeInOrder(listener.Calls());
}

TEST(APIConfigurationTest, SaveWithoutNoticeAndRefusedSave) {
    APITestInstallation inst;
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    NoticeListener listener;
    EXPECT_EQ(SaveAPISettings(false, false), 0);
    // Our own save is not taken for another process's.
    MailServer().C_Mail_SMTP_General_HostName = "kept";
    EXPECT_TRUE(EnsureAPISettingsLoaded());
    EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName.view(), "kept");
    // A record without a host name is not written.
    MailServer().C_Mail_SMTP_General_HostName = "";
    EXPECT_EQ(SaveAPISettings(false, false), E_FAILURE);
    DoneAPIConfiguration();
    EXPECT_TRUE(listener.Calls().empty());
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(APIConfigurationTest, DomainIndexAndRestore) {
    testing::APITestInstallation inst;
    EXPECT_EQ(APIRestoreConfiguration(inst.Root() + "none.zip"), E_CONFIG);
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    inst.AddDomains({"a.example.test", "b.example.test"});
    EXPECT_EQ(APIGetDomainIndex("B.example.test"), 1);
    EXPECT_EQ(APIGetDomainIndex("c.example.test"), -1);
    EXPECT_EQ(APIRestoreConfiguration(inst.Root() + "none.zip"), E_FAILURE);
}

// Spam training reads a spam administrator's folders (genuine mail first)
// and refuses any other account; the backup packs the configuration with
// the settings' password into a private file.
TEST(APIConfigurationTest, SpamIndexAndBackupOfAStartedInterface) {
    APITestInstallation inst;
    EXPECT_EQ(APISpamIndexNow("admin@example.test"), E_CONFIG);
    EXPECT_EQ(APIBackupConfiguration(inst.Root() + "backup.zip"), E_CONFIG);
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    inst.AddDomains({"example.test"});
    TUserSetting admin;
    admin.Kind = aaUser;
    admin.Aliases = "admin";
    admin.Variant.User.MailboxPath = "example.test/admin/";
    admin.Variant.User.SpamAdmin = true;
    TUserSetting plain = admin;
    plain.Aliases = "plain";
    plain.Variant.User.MailboxPath = "example.test/plain/";
    plain.Variant.User.SpamAdmin = false;
    ASSERT_TRUE(WriteAccountFile("example.test", {admin, plain}));

    std::vector<std::pair<std::string, bool>> learnt;
    SpamIndexFolderHook().Set([&](std::string_view folder, bool spam) {
        learnt.emplace_back(std::string(folder), spam);
    });
    EXPECT_EQ(APISpamIndexNow("admin@example.test"), S_OK);
    const std::string folder =
        MailServer().C_System_Storage_Dir_MailPath.str() + "example.test/admin/";
    EXPECT_EQ(learnt, (std::vector<std::pair<std::string, bool>>{{folder, false},
                                                                 {folder + "~spam/", true}}));
    learnt.clear();
    EXPECT_EQ(APISpamIndexNow("plain@example.test"), E_FAILURE);
    EXPECT_EQ(APISpamIndexNow("nobody@example.test"), E_FAILURE);
    EXPECT_EQ(APISpamIndexNow(""), S_OK);
    EXPECT_TRUE(learnt.empty());
    SpamIndexFolderHook().Reset();

    const std::string archive = inst.Root() + "backup.zip";
    EXPECT_EQ(APIBackupConfiguration(archive), S_OK);
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(APIMoveSpamFolderFiles(folder, true)) << "no delivery code installed";
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

std::int32_t VariableId(std::string_view name) {
    return APIVariables()[static_cast<std::size_t>(FindAPIVariable(name))].ID;
}

// Without an installation the variables work on records in memory (the
// mirrors of a remote server's), and nothing reaches a folder: no save, no
// operation on an installation, no variable kept in a file.
TEST(APIConfigurationTest, InMemoryTheVariablesWorkAndNothingIsWritten) {
    APITestInstallation inst(false);
    const std::string before = testing::Tree(inst.Root());
    EXPECT_EQ(StartAPIInMemory(), 0);
    EXPECT_TRUE(IsAPIInMemory());
    EXPECT_TRUE(APIVariablesReady());
    EXPECT_FALSE(IsAPIStarted());
    EXPECT_TRUE(EnsureAPISettingsLoaded());
    EXPECT_EQ(InitAPIConfiguration(""), 0) << "no installation is searched for";
    EXPECT_TRUE(IsAPIInMemory());

    // The settings record by id.
    const std::string host = "mirror.example.test";
    const std::int32_t hostId = VariableId("c_mail_smtp_general_hostname");
    EXPECT_EQ(SetConfigValue(hostId, host.data(), static_cast<std::int32_t>(host.size())), 0);
    char buf[64] = {};
    std::int32_t size = sizeof buf;
    ASSERT_EQ(GetConfigValue(hostId, buf, size), static_cast<std::int32_t>(host.size()));
    EXPECT_EQ(std::string(buf, host.size()), host);
    // A caller's account record by id.
    TUserSetting account{};
    account.Kind = aaUser;
    const std::string name = "Ann";
    ASSERT_EQ(SetAccountValue(account, VariableId("u_name"), name.data(),
                              static_cast<std::int32_t>(name.size()), "one.test"),
              0);
    size = sizeof buf;
    ASSERT_EQ(GetAccountValue(account, VariableId("u_name"), buf, size, "one.test"), 3);
    EXPECT_EQ(std::string(buf, 3), "Ann");

    // What lives in the files of an installation has no value here.
    const std::string rules = "<filter/>";
    EXPECT_EQ(SetConfigValue(VariableId("c_mail_filter_rulescontentxml"), rules.data(),
                             static_cast<std::int32_t>(rules.size())),
              E_FAILURE);
    size = sizeof buf;
    EXPECT_EQ(GetConfigValue(VariableId("c_mail_filter_rulescontentxml"), buf, size), E_FAILURE);
    const std::string text = "away";
    account.Variant.User.MailboxPath = "one.test/ann/";
    EXPECT_EQ(SetAccountValue(account, kNoRespondContentId, text.data(),
                              static_cast<std::int32_t>(text.size()), "one.test"),
              E_FAILURE);
    // Neither a save nor an operation on an installation.
    EXPECT_EQ(SaveAPISettings(true, false), E_FAILURE);
    EXPECT_EQ(APIBackupConfiguration(inst.Root() + "backup.zip"), E_CONFIG);
    EXPECT_EQ(APIGetDomainIndex("one.test"), -1);
    DoneAPIConfiguration();
    EXPECT_EQ(testing::Tree(inst.Root()), before);

    // A start on an installation leaves the memory behind; once started
    // there, a start in memory changes nothing.
    MailServer().C_Mail_SMTP_General_HostName = "mail.example.test";
    ASSERT_TRUE(SaveSettings(true, false, "test"));
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    EXPECT_FALSE(IsAPIInMemory());
    EXPECT_EQ(StartAPIInMemory(), 0);
    EXPECT_FALSE(IsAPIInMemory());
    EXPECT_TRUE(IsAPIStarted());
}

}  // namespace
}  // namespace corvane
