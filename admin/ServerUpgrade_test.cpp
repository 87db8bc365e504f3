// The server object's configuration upgrade, in process and for a remote
// caller, with a test daemon standing in for the groupware service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "admin/APIObject.h"
#include "admin/AutoObject.h"
#include "admin/RpcEndpoint.h"
#include "admin/TokenObject.h"
#include "config/APIConfiguration.h"
#include "config/SystemVariables.h"
#include "config/testing/APITestSupport.h"
#include "core/SettingsUnit.h"
#include "testsupport/ServiceDaemons.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::APITestInstallation;
using testing::FakeServices;

class ServerUpgradeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SaveSettings(false, false, "test"));
        // The settings of the version installed before.
        testing::StampSettingsVersion(inst_.SettingsFile(), "9.0.0 Linux");
        ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0);
        AntiSpamSettingsHook().Set([this](TAntiSpamSettings& s, bool save) {
            if (save)
                spam_ = s;
            else
                s = spam_;
            return true;
        });
    }
    void TearDown() override { AntiSpamSettingsHook().Reset(); }
    void ForgetRecord() const {
        fs::remove(inst_.Config("upgrade.dat"));
        testing::StampSettingsVersion(inst_.SettingsFile(), "9.0.0 Linux");
    }
    static std::vector<std::string> Sorted(std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    APITestInstallation inst_;
    TAntiSpamSettings spam_;
};

// The server object runs the upgrade in process and for a remote caller.
TEST_F(ServerUpgradeTest, ServerObjectRunsTheUpgradeLocallyAndRemotely) {
    FakeServices services(inst_.Root());
    services.Start(stCalendar);
    TRpcEndpointOptions options;
    options.AdministratorPassword = [](std::string_view login) -> std::optional<std::string> {
        if (login == "admin@example.test") return std::string("secret");
        return std::nullopt;
    };
    TRpcEndpoint endpoint(options);
    ASSERT_TRUE(endpoint.Open());
    auto local = CreateObjectByProgID("CorvaneServer.APIObject");
    auto remote = CreateObjectByProgID("CorvaneServer.APIObject");
    auto token = TAutoObject::Create<TTokenObject>();
    token->URL = "http://admin%40example.test:secret@127.0.0.1:" + std::to_string(endpoint.Port());
    static_cast<TAPIObject*>(remote.get())
        ->SetToken(std::unique_ptr<TRemoteToken>(std::move(token)));

    struct Case {
        const char* mode;
        std::unique_ptr<TAutoObject>* object;
        const char* oldVersion;
        bool forget;
        bool result;
        std::vector<std::string> tasks;
    };
    Case cases[] = {
        {"local", &local, "10.0.0 (2009-09-04)", true, true, {"cal 1280 3845 48"}},
        {"local again", &local, "10.0.0 (2009-09-04)", false, true, {}},
        {"remote", &remote, "10.0.0 (2009-09-04)", true, true, {"cal 1280 3845 48"}},
        {"remote again", &remote, "10.0.0 (2009-09-04)", false, true, {}},
        // The SMTP service does not run: reported to the remote caller too.
        {"remote, SMTP down",
         &remote,
         "10.0.0 (2009-08-04)",
         true,
         false,
         {"cal 1280 3845 47", "cal 1280 3845 48"}},
    };
    for (Case& c : cases) {
        if (c.forget) ForgetRecord();
        services.ForgetNoted(stCalendar);
        const TVariant arg(c.oldVersion);
        TVariant result;
        CallMethodByName(*c.object, "ProcessUpgradeTasks", std::span<const TVariant>(&arg, 1),
                         result);
        EXPECT_EQ(result, TVariant(c.result)) << c.mode;
        services.WaitForNoted(stCalendar, c.tasks.size() + 1);
        EXPECT_EQ(services.NotedTasks(stCalendar), Sorted(c.tasks)) << c.mode;
    }
}

}  // namespace
}  // namespace corvane
