#include "web/WebServiceSwitches.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <string>

#include "config/AccountVariables.h"
#include "core/SettingsUnit.h"
#include "core/testing/CoreTestSupport.h"
#include "mail/contentfilter/ParcelLink.h"
#include "testsupport/TestFiles.h"
#include "web/WebHooks.h"
#include "web/testing/Xmllint.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// An installation whose groupware folder is its calendar/ folder, and a
// record cleared before and after each test.
class WebServiceSwitchesTest : public ::testing::Test {
  protected:
    void SetUp() override { WebServices() = TWebServicesStruct{}; }
    void TearDown() override { WebServices() = TWebServicesStruct{}; }

    std::string WebClientFile() const { return inst_.Config("_webmail/server.xml"); }
    std::string GroupwareFile(std::string_view name) const {
        return inst_.Root() + "calendar/" + std::string(name);
    }
    static void Put(const std::string& file, const std::string& text) {
        fs::create_directories(fs::path(file).parent_path());
        testing::WriteRaw(file, text);
    }
    static std::string ServiceFile(const std::string& value) {
        return "<Config><Port>8080</Port><Disabled>" + value + "</Disabled></Config>";
    }

    testing::CoreInstallation inst_;
};

TEST_F(WebServiceSwitchesTest, WebClientSwitchValuesAreReadOnReset) {
    struct Case {
        const char* content;  // nullptr: no file
        bool enabled;
    };
    const Case cases[] = {
        {nullptr, true},
        {"", true},
        {"<global_settings><item><disabled>1</disabled></item></global_settings>", false},
        {"<global_settings><item><disabled>TRUE</disabled></item></global_settings>", false},
        {"<global_settings><item><disabled> true </disabled></item></global_settings>", false},
        {"<global_settings><item><disabled>0</disabled></item></global_settings>", true},
        {"<global_settings><item><disabled>no</disabled></item></global_settings>", true},
        {"<global_settings><item><disabled></disabled></item></global_settings>", true},
        {"<global_settings><item></item></global_settings>", true},
        // The switch sits below another top element: not the service's.
        {"<settings><item><disabled>1</disabled></item></settings>", true},
        // A prefixed element matches by its local part.
        {"<w:global_settings><w:item><w:disabled>1</w:disabled></w:item></w:global_settings>",
         false},
        // Broken XML gives what the lenient parser built: no switch.
        {"<global_settings><item><disab", true},
    };
    for (const Case& c : cases) {
        fs::remove(WebClientFile());
        if (c.content != nullptr) Put(WebClientFile(), c.content);
        WebServices().ServiceEnabled.WebClient = c.enabled ? 0 : 1;
        EXPECT_TRUE(LoadWebServiceSwitches(true));
        EXPECT_EQ(WebServicesSnapshot().ServiceEnabled.WebClient != 0, c.enabled)
            << (c.content ? c.content : "(no file)");
    }
}

TEST_F(WebServiceSwitchesTest, ResetReadsEveryServiceAndClearsTheRequests) {
    Put(GroupwareFile(kSyncMLSwitchFile), ServiceFile("0"));
    Put(GroupwareFile(kActiveSyncSwitchFile), ServiceFile("1"));
    Put(GroupwareFile(kCalDAVSwitchFile), ServiceFile("True"));
    WebServices().ServiceDisable = {1, 1, 1, 1};
    LoadWebServiceSwitches(true);
    const TWebServicesStruct s = WebServicesSnapshot();
    EXPECT_TRUE(s.ServiceEnabled.WebClient);
    EXPECT_TRUE(s.ServiceEnabled.SyncML);
    EXPECT_FALSE(s.ServiceEnabled.ActiveSync);
    EXPECT_FALSE(s.ServiceEnabled.CalDAV);
    EXPECT_FALSE(s.ServiceDisable.WebClient || s.ServiceDisable.SyncML ||
                 s.ServiceDisable.ActiveSync || s.ServiceDisable.CalDAV);
    // A reset only reads: the files are as they were.
    EXPECT_EQ(testing::ReadRaw(GroupwareFile(kSyncMLSwitchFile)), ServiceFile("0"));
}

TEST_F(WebServiceSwitchesTest, DisableRequestRewritesOnlyTheRequestedFile) {
    Put(GroupwareFile(kSyncMLSwitchFile), "<Config><Port>8080</Port></Config>");
    Put(GroupwareFile(kCalDAVSwitchFile), ServiceFile("1"));
    Put(WebClientFile(), "<global_settings><item><disabled>0</disabled></item></global_settings>");
    // The state before the request: CalDAV marked enabled although its file
    // says otherwise, to show that its file is not read again.
    WebServices().ServiceEnabled = {1, 1, 1, 1};
    WebServices().ServiceDisable.SyncML = 1;
    LoadWebServiceSwitches(false);

    const TWebServicesStruct s = WebServicesSnapshot();
    EXPECT_TRUE(s.ServiceEnabled.SyncML);  // read before the switch was written
    EXPECT_TRUE(s.ServiceEnabled.CalDAV);
    EXPECT_TRUE(s.ServiceEnabled.WebClient);
    EXPECT_TRUE(s.ServiceEnabled.ActiveSync);
    const std::string syncml = GroupwareFile(kSyncMLSwitchFile);
    testing::ExpectXmllintWellFormed(syncml);
    EXPECT_EQ(testing::XmllintXPath(syncml, "string(/Config/Disabled)"), "1");
    EXPECT_EQ(testing::XmllintXPath(syncml, "string(/Config/Port)"), "8080");
    EXPECT_EQ(testing::ReadRaw(syncml).find("<?xml"), std::string::npos);
    EXPECT_EQ(testing::ReadRaw(GroupwareFile(kCalDAVSwitchFile)), ServiceFile("1"));
    EXPECT_FALSE(fs::exists(GroupwareFile(kActiveSyncSwitchFile)));

    // The next load with reset sees the switch written.
    LoadWebServiceSwitches(true);
    EXPECT_FALSE(WebServicesSnapshot().ServiceEnabled.SyncML);
    EXPECT_FALSE(WebServicesSnapshot().ServiceEnabled.CalDAV);
}

TEST_F(WebServiceSwitchesTest, DisableRequestForAMissingFileWritesNothing) {
    WebServices().ServiceDisable.ActiveSync = 1;
    LoadWebServiceSwitches(false);
    EXPECT_TRUE(WebServicesSnapshot().ServiceEnabled.ActiveSync);
    EXPECT_FALSE(fs::exists(GroupwareFile(kActiveSyncSwitchFile)));
}

TEST_F(WebServiceSwitchesTest, HooksAnswerFromTheSwitchesTheSettingsLoadRead) {
    InstallWebHooks();
    InstallWebHooks();
    Put(GroupwareFile(kCalDAVSwitchFile), ServiceFile("1"));
    Put(GroupwareFile(kActiveSyncSwitchFile), ServiceFile("0"));
    SettingsHooks(TSettingsHookPoint::ComponentsRefresh).CallAll(TSettingsHookInfo{});
    EXPECT_FALSE(WebServiceEnabledHook().CallOr(true, wskWebDAV));
    EXPECT_TRUE(WebServiceEnabledHook().CallOr(false, wskActiveSync));
    EXPECT_TRUE(WebServiceEnabledHook().CallOr(false, wskSyncML));
    EXPECT_FALSE(IsCalDAVEnabledHook().CallOr(true));

    Put(GroupwareFile(kCalDAVSwitchFile), ServiceFile("0"));
    SettingsHooks(TSettingsHookPoint::ComponentsRefresh).CallAll(TSettingsHookInfo{});
    EXPECT_TRUE(WebServiceEnabledHook().CallOr(false, wskWebDAV));
    EXPECT_TRUE(IsCalDAVEnabledHook().CallOr(false));
}

}  // namespace
}  // namespace corvane
