#include "startup/ServerStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "admin/ServerTriggers.h"
#include "config/SystemVariables.h"
#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsFieldTable.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/contentfilter/ParcelLink.h"
#include "net/dns/DNSQueryCache.h"
#include "net/service/ServiceTable.h"
#include "platform/os/IPAddressText.h"
#include "platform/os/LoggingHook.h"
#include "startup/HookTable.h"
#include "store/AccountServices.h"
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

// The server object's parcel-link call stores the attachment through the
// groupware and leaves the linked message under the name it was given.
TEST_F(ServerStartupTest, TheParcelLinkCallLinksTheMessageInPlace) {
    ASSERT_TRUE(InitServerProcess(dir_.Path(), false));
    MailServer().C_GW_General_Disable = 0;
    MailServer().C_GW_SuperUser = "gwsuper";
    const auto savedCalDAV = IsCalDAVEnabledHook().Get();
    const auto savedCall = AccountStoreServices().GroupwareCall.Get();
    IsCalDAVEnabledHook().Set([] { return true; });
    std::vector<std::string> calls;
    const std::string stored = Install() + "stored.bin";
    AccountStoreServices().GroupwareCall.Set([&](std::string_view f, std::string_view a1,
                                                 std::string_view a2, std::string_view,
                                                 std::string_view a4) -> std::string {
        calls.push_back(std::string(f) + "(" + std::string(a1) + "," + std::string(a2) + ")");
        if (f == "LoginUser") return "S1";
        if (f == "OpenGroup") return "G1";
        if (f == "OpenFolder") return "F1";
        if (f == "AddEventInfo") return "I1";
        if (f == "AddAttachment") return "A1";
        if (f == "GetAttachmentPath") return a4 == "URL" ? "https://gw.test/f/A1" : stored;
        return "ok";
    });
    const std::string message = Install() + "parcel.eml";
    std::ofstream(message, std::ios::binary)
        << "From: a@remote.test\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
           "--b\r\nContent-Type: application/octet-stream; name=\"report.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\ncmVwb3J0\r\n--b--\r\n";

    const bool linked =
        ServerTriggers::ParcelLink(message, "files@example.com/Files/2009", 0, false, "");
    IsCalDAVEnabledHook().Set(savedCalDAV);
    AccountStoreServices().GroupwareCall.Set(savedCall);
    ASSERT_TRUE(linked);
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "OpenFolder(G1,Files\\2009)") != calls.end())
        << "the folder after the first '/' of the location";
    std::ifstream in(message, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("https://gw.test/f/A1"), std::string::npos) << text;
    EXPECT_EQ(text.find("cmVwb3J0"), std::string::npos) << "the attachment is gone\n" << text;
    std::ifstream file(stored, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "report");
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
