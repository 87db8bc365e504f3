#include "startup/ServerStartup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/SystemVariables.h"
#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsFieldTable.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamSettings.h"
#include "net/dns/DNSQueryCache.h"
#include "net/service/ServiceTable.h"
#include "platform/os/IPAddressText.h"
#include "platform/os/LoggingHook.h"
#include "startup/HookTable.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

// An installation in a folder of its own for the start-up: the paths point
// into it, the record starts from its compiled-in state, and the
// process-wide values the start-up touches are put back afterwards.
class ServerStartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        savedPaths_ = GetServerPaths();
        savedSettings_ = std::make_unique<TMailServer>(MailServer());
        savedLoggingProc_ = GetLoggingProc();
        savedDNS_ = DNSServerList();
        ReleaseLogState();

        SetServerPaths(TServerPaths{});
        SetInstallFolder(dir_.Folder());
        ResetRecord();
        InitServerPaths();
        std::filesystem::create_directories(Config());
    }

    void TearDown() override {
        ReleaseLogState();
        SetLoggingProc(savedLoggingProc_);
        SetDNSServerList(savedDNS_);
        SetServerPaths(savedPaths_);
        MailServer() = *savedSettings_;
    }

    // The record in its compiled-in state, its data folders in the test's
    // installation.
    void ResetRecord() {
        auto rec = std::make_unique<TMailServer>();
        ApplySettingsTableDefaults(*rec, false);
        MailServer() = *rec;
        SetDefaultDataPaths();
    }

    std::string Install() const { return dir_.Folder(); }
    std::string Config() const { return dir_.Folder() + "config/"; }

    testing::TempDir dir_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
    TLoggingProc savedLoggingProc_ = nullptr;
    std::string savedDNS_;
};

TEST_F(ServerStartupTest, StartUpLoadsTheInstallationSettings) {
    MailServer().C_Mail_SMTP_General_HostName = "start.example";
    MailServer().Config.C_System_Services_SMTP_Port = 2525;
    MailServer().Config.C_Mail_SMTP_General_DNSServer = "127.0.0.1;127.0.0.2";
    SaveSettings(true, false, "");
    ResetRecord();
    SetServerPaths(TServerPaths{});
    SetLoggingProc(nullptr);

    EXPECT_TRUE(InitServerProcess(dir_.Path(), true));
    EXPECT_EQ(InstallFolder(), Install());
    EXPECT_EQ(ConfigFolder(), Config());
    EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName, "start.example");
    EXPECT_EQ(+MailServer().Config.C_System_Services_SMTP_Port, 2525);
    EXPECT_EQ(GetLoggingProc(), &LogPlatformMessage);
    EXPECT_NE(GlobalLockOf(tlStandard), nullptr);
    // The DNS unit takes its servers from the load.
    ASSERT_NE(DnsQueryProperties(), nullptr);
    EXPECT_EQ(DnsQueryProperties()->ServerCount, 2);
    EXPECT_EQ(DnsQueryProperties()->Servers[1], "127.0.0.2");

    // A new installation without settings: only a caller that needs them fails.
    testing::TempDir fresh;
    SetServerPaths(TServerPaths{});
    EXPECT_FALSE(InitServerProcess(fresh.Path(), true));
    SetServerPaths(TServerPaths{});
    EXPECT_TRUE(InitServerProcess(fresh.Path(), false));
    EXPECT_EQ(MailServer().C_System_Storage_Dir_MailPath, fresh.Folder() + "mail/");
}

// Every settings load of a server process reads spam.dat, and the
// anti-spam variables reach the same settings through the hook the start-up
// installs.
TEST_F(ServerStartupTest, TheSettingsLoadReadsTheAntiSpamSettings) {
    MailServer().C_Mail_SMTP_General_HostName = "spam.example";
    ASSERT_TRUE(SaveSettings(true, false, ""));
    std::filesystem::create_directories(Install() + "spam");
    std::ofstream(Install() + "spam/spam.dat") << "SpamMaxTextBytes=777\nSAScoreValue=4\n";
    ResetSpamSettings();
    SetSpamRulesLoaded(true);
    SetServerPaths(TServerPaths{});
    SetLoggingProc(nullptr);

    ASSERT_TRUE(InitServerProcess(dir_.Path(), true));
    EXPECT_FALSE(SpamRulesLoaded()) << "read by the load itself";
    EXPECT_EQ(SpamSettings()->SpamMaxTextBytes, 777);
    EXPECT_EQ(SpamSettings()->CommTouchScoreLimit, 399);
    ASSERT_TRUE(AntiSpamSettingsHook().IsSet());
    TAntiSpamSettings settings;
    ASSERT_TRUE(AntiSpamSettingsHook().CallOr(false, settings, false));
    EXPECT_EQ(settings.SpamMaxTextBytes, 777);
    ResetSpamSettings();
}

// A restored configuration asks the services of the installation to
// reload, in their order.
TEST_F(ServerStartupTest, ARestoredConfigurationReachesTheServices) {
    ASSERT_TRUE(InitServerProcess(dir_.Path(), false));
    std::vector<std::pair<TServiceType, std::int32_t>> sent;
    const TServicePipeCallHook::Function saved = ServicePipeCallHook().Get();
    ServicePipeCallHook().Set([&](std::int32_t, TServiceType s, std::int32_t msg, std::int32_t,
                                  std::int32_t, std::int32_t& result) {
        sent.emplace_back(s, msg);
        result = 1;
        return true;
    });
    SettingsHooks(TSettingsHookPoint::ConfigurationRestored)
        .CallAll(TSettingsHookInfo{TSettingsHookPoint::ConfigurationRestored});
    ServicePipeCallHook().Set(saved);
    const std::vector<std::pair<TServiceType, std::int32_t>> expected = {
        {stSMTP, 1280}, {stPOP3, 1280}, {stIM, 1280}, {stCalendar, 1280}};
    EXPECT_EQ(sent, expected);
}

// The server wiring sets every hook the hook table lists as installed at
// start-up, whichever layer declares it.
TEST_F(ServerStartupTest, StartUpSetsEveryHookTheTableListsAsInstalled) {
    ASSERT_TRUE(InitServerProcess(dir_.Path(), false));
    std::size_t installed = 0;
    for (const THookEntry& e : HookTable()) {
        if (e.State != THookState::Installed) continue;
        ++installed;
        EXPECT_TRUE(e.IsSet()) << e.Name << "() " << e.Part << " of " << e.Header
                               << ": not set after start-up, although " << e.Owner
                               << " installs it";
    }
    EXPECT_GT(installed, 0u);
}

}  // namespace
}  // namespace corvane
