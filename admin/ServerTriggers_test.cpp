// The triggers and server calls, seen by test daemons standing in for the
// running services.
#include "admin/ServerTriggers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/testing/APITestSupport.h"
#include "testsupport/ServiceDaemons.h"

namespace corvane {
namespace {

using testing::APITestInstallation;
using testing::FakeServices;

TEST(ServerTriggers, EachTriggerReachesItsService) {
    APITestInstallation inst;
    FakeServices services(inst.Root());
    for (TServiceType t : {stSMTP, stPOP3, stControl}) services.Start(t);
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);

    struct Case {
        const char* name;
        std::function<bool()> call;
        TServiceType service;
        std::string noted;  // message, WParam, LParam
    };
    const Case cases[] = {
        {"ETRNNow", [] { return ServerTriggers::ETRNNow(3); }, stSMTP, "1280 1 3"},
        {"SpamCompactDB", [] { return ServerTriggers::SpamCompactDB(); }, stSMTP, "1440 3 0"},
        {"RemoteAccountNow", [] { return ServerTriggers::RemoteAccountNow(2); }, stPOP3,
         "1280 1 2"},
        {"ConnectNow", [] { return ServerTriggers::ConnectNow(); }, stControl, "1290 0 0"},
        {"AntiSpamUpdate", [] { return ServerTriggers::AntiSpamUpdate(); }, stControl, "1280 6 0"},
        {"AntiVirusUpdate", [] { return ServerTriggers::AntiVirusUpdate(); }, stControl,
         "1280 3 0"},
        {"FTPSyncNow", [] { return ServerTriggers::FTPSyncNow(4); }, stControl, "1280 7 4"},
        {"RemoteServerWatchdogNow", [] { return ServerTriggers::RemoteServerWatchdogNow(); },
         stControl, "1280 4 0"},
        {"TaskEventNow", [] { return ServerTriggers::TaskEventNow(9); }, stControl, "1280 5 9"},
        {"ReloadServices", [] { return ServerTriggers::ReloadServices(); }, stControl, "1299 0 0"},
        // Only the low byte of the service counts: 258 is the Control service.
        {"PostServiceMessage", [] { return ServerTriggers::PostServiceMessage(258, 1500, 7, -8); },
         stControl, "1500 7 -8"},
        {"SpamIndexNow",
         [] {
             std::int32_t code = -99;
             return ServerTriggers::SpamIndexNow("", code) && code == S_OK;
         },
         stSMTP, "1440 0 0"},
    };
    for (const Case& c : cases) {
        for (TServiceType t : {stSMTP, stPOP3, stControl}) services.ForgetNoted(t);
        EXPECT_TRUE(c.call()) << c.name;
        const std::string expected = GetServiceShortName(c.service) + " " + c.noted;
        EXPECT_EQ(services.WaitForNoted(c.service, 1), std::vector<std::string>{expected})
            << c.name;
        for (TServiceType t : {stSMTP, stPOP3, stControl}) {
            if (t == c.service) continue;
            EXPECT_TRUE(services.Noted(t).empty()) << c.name;
        }
    }

    // The configuration notice goes to every running service.
    for (TServiceType t : {stSMTP, stPOP3, stControl}) services.ForgetNoted(t);
    EXPECT_TRUE(ServerTriggers::UpdateConfiguration());
    for (TServiceType t : {stSMTP, stPOP3, stControl})
        EXPECT_EQ(services.WaitForNoted(t, 1),
                  std::vector<std::string>{GetServiceShortName(t) + " 1280 0 0"});
}

TEST(ServerTriggers, NothingRunsNothingIsDelivered) {
    APITestInstallation inst;
    FakeServices services(inst.Root());
    EXPECT_FALSE(ServerTriggers::ETRNNow(3));
    EXPECT_FALSE(ServerTriggers::RemoteAccountNow(1));
    EXPECT_FALSE(ServerTriggers::ConnectNow());
    EXPECT_FALSE(ServerTriggers::TaskEventNow(0));
    EXPECT_FALSE(ServerTriggers::PostServiceMessage(stControl, 1280, 0, 0));
    // A low byte that names no service.
    EXPECT_FALSE(ServerTriggers::PostServiceMessage(0x1FF, 1280, 0, 0));
    EXPECT_FALSE(ServerTriggers::PostServiceMessage(stNone, 1280, 0, 0));
    EXPECT_FALSE(ServerTriggers::SIPReferCall("a", "b", "c"));
    EXPECT_FALSE(ServerTriggers::SMSHTTP("text", true));
    EXPECT_EQ(ServerTriggers::SOCKSCall("a", "b", "c", "d"), "");
    EXPECT_EQ(ServerTriggers::SyncPush("a", "b", "c", "d"), "");
    // Without a started interface the spam indexer is not asked.
    std::int32_t code = 0;
    EXPECT_FALSE(ServerTriggers::SpamIndexNow("", code));
    EXPECT_EQ(code, E_CONFIG);
}

TEST(ServerTriggers, TextCallsCarryTheirArgumentsAndReadTheReply) {
    APITestInstallation inst;
    FakeServices services(inst.Root());
    services.Start(stControl);
    services.Start(stIM);

    // The reply of the text calls is the reply text itself.
    EXPECT_EQ(ServerTriggers::SOCKSCall("a", "b c", "", "d"), "4112:SOCKSCall|a|b c||d|||");
    EXPECT_EQ(ServerTriggers::SyncPush("1", "2", "3", "4"), "4112:SyncPush|1|2|3|4|||");

    struct Case {
        std::string reply;
        bool result;
    };
    const Case cases[] = {{"1", true}, {"17", true}, {"0", false}, {"", false}, {"yes", false}};
    for (const Case& c : cases) {
        services.SteerReply(c.reply);
        services.ForgetNoted(stControl);
        services.ForgetNoted(stIM);
        EXPECT_EQ(ServerTriggers::SMSHTTP("hello", true), c.result) << c.reply;
        EXPECT_EQ(ServerTriggers::SIPReferCall("x", "y", "z"), c.result) << c.reply;
        EXPECT_EQ(services.WaitForNoted(stControl, 1),
                  std::vector<std::string>{"control text 4112 SMSHTTP|hello|1|||||"});
        EXPECT_EQ(services.WaitForNoted(stIM, 1),
                  std::vector<std::string>{"im text 4111 SIPReferCall|x|y|z||||"});
    }
    services.ClearReply();
    services.ForgetNoted(stControl);
    EXPECT_FALSE(ServerTriggers::SMSHTTP("off", false)) << "a reply that is no number";
    EXPECT_EQ(services.WaitForNoted(stControl, 1),
              std::vector<std::string>{"control text 4112 SMSHTTP|off|0|||||"});
}

TEST(ServerTriggers, MigrationAndParcelLinkGoThroughTheirHooks) {
    EXPECT_FALSE(ServerTriggers::Migration_MigrateMessages(true, "a", "b", "c", ""));
    EXPECT_FALSE(ServerTriggers::Migration_MigrateMessagesAccounts(false, "", "", "x\ny"));
    EXPECT_EQ(ServerTriggers::Migration_Finish(), -1);
    EXPECT_FALSE(ServerTriggers::ParcelLink("msg.tmp", "a@b/c", 1, false, ""));

    std::vector<std::string> calls;
    MigrationQueueHook().Set([&](bool single, std::string_view name, std::string_view password,
                                 std::string_view third, std::string_view list, bool accounts) {
        calls.push_back(std::string(single ? "1" : "0") + "|" + std::string(name) + "|" +
                        std::string(password) + "|" + std::string(third) + "|" + std::string(list) +
                        "|" + (accounts ? "1" : "0"));
        return true;
    });
    MigrationFinishHook().Set([] { return 2; });
    EXPECT_TRUE(ServerTriggers::Migration_MigrateMessages(true, "u@x", "pw", "l@y", "ignored"));
    EXPECT_TRUE(ServerTriggers::Migration_MigrateMessagesAccounts(false, "", "", "a:b\n\nc:d"));
    EXPECT_EQ(ServerTriggers::Migration_Finish(), 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"1|u@x|pw|l@y|ignored|0", "0||||a:b\n\nc:d|1"}));
    MigrationQueueHook().Reset();
    MigrationFinishHook().Reset();

    struct Case {
        std::string location, params;
        std::string account, folder, header, footer, gw;
    };
    const Case cases[] = {
        {"john@one.test/Files/2009", "", "john@one.test", "Files/2009", "", "", ""},
        {" john@one.test / Files ", "headerfile=h.html&footerfile=f%20x.html&gwparams=a%3Db",
         "john@one.test", "Files", "h.html", "f x.html", "a=b"},
        {"john@one.test", "footerfile=only", "john@one.test", "", "", "only", ""},
    };
    for (const Case& c : cases) {
        const TParcelLinkRequest r =
            ServerTriggers::MakeParcelLinkRequest("m.tmp", c.location, 7, true, c.params);
        EXPECT_EQ(r.File, "m.tmp");
        EXPECT_EQ(r.Account, c.account) << c.location;
        EXPECT_EQ(r.Folder, c.folder) << c.location;
        EXPECT_EQ(r.Expiration, 7);
        EXPECT_TRUE(r.Anonymous);
        EXPECT_EQ(r.HeaderFile, c.header) << c.params;
        EXPECT_EQ(r.FooterFile, c.footer) << c.params;
        EXPECT_EQ(r.GroupwareParams, c.gw) << c.params;
    }
    EXPECT_EQ(
        ServerTriggers::MakeParcelLinkRequest(std::string(300, 'f'), "", 0, false, "").File.size(),
        255u);
    TParcelLinkRequest seen;
    ParcelLinkHook().Set([&](const TParcelLinkRequest& r) {
        seen = r;
        return true;
    });
    EXPECT_TRUE(ServerTriggers::ParcelLink("m.eml", "a@b/c/d", 3, false, "gwparams=z"));
    EXPECT_EQ(seen.Folder, "c/d");
    EXPECT_EQ(seen.GroupwareParams, "z");
    ParcelLinkHook().Reset();
}

}  // namespace
}  // namespace corvane
