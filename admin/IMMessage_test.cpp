/*
 * Drives the message object by dispatched names, as an outside caller would, against an IM service
 * played by the fixture. SetUp installs both hooks, the sending one keeps a copy of each message
 * in sent_, and the tests compare those copies with what was set. One test covers the interface
 * before its start; the other walks through presence, sending, reset and removed hooks in an order
 * where later counts build on earlier sends.
 */
#include "admin/IMMessage.h"

#include <string>
#include <vector>

#include "config/testing/APITestSupport.h"
#include "gtest/gtest.h"

namespace corvane {
namespace {

// The result is compared as text, so a boolean answer reads "True" or "False".
std::string Call(TAutoObject& object, std::string_view method, std::vector<TVariant> args = {}) {
    TVariant result;
    object.Dispatch(method, args, result);
    return VarToStr(result);
}

// The IM service's part, played by the test: two accounts, one online, and
// every message sent kept.
class IMService : public ::testing::Test {
  protected:
    void SetUp() override {
        IMReadLastValueHook().Set([](std::string_view address, std::string& user,
                                     std::string& folder, std::int32_t& last) {
            if (address != "on@x.test" && address != "off@x.test") return false;
            user = std::string(address);
            folder = "/mail/x.test/" + user.substr(0, user.find('@')) + "/~im/";
            // The offline account exists with the number 0, while an unknown address makes the
            // hook itself answer false. IsOnline must give false on both paths.
            last = address == "on@x.test" ? 1734000000 : 0;
            return true;
        });
        IMSendMessageHook().Set([this](const TIMMessageData& m) {
            // The message is kept before the verdict, so a refused one counts in sent_ as well.
            sent_.push_back(m);
            return m.To != "refused@x.test";
        });
    }
    void TearDown() override {
        // The hooks outlive the fixture, and the sending one captures this; left installed, it
        // would point at a destroyed object.
        IMReadLastValueHook().Reset();
        IMSendMessageHook().Reset();
    }
    std::vector<TIMMessageData> sent_;
};

TEST_F(IMService, NothingWorksBeforeTheInterfaceStarts) {
    testing::APITestInstallation inst;
    std::unique_ptr<TAutoObject> im = CreateObjectByProgID("CorvaneServer.IMMessage");
    ASSERT_NE(im, nullptr);
    // Initialize ends by making sure the settings are loaded, so the configuration is reset only
    // once the object exists.
    ResetAPIConfiguration();
    // Setters do not depend on the interface being started; only the two service operations do.
    EXPECT_EQ(Call(*im, "set_messageto", {"on@x.test"}), "True");
    EXPECT_EQ(Call(*im, "isonline", {"on@x.test"}), "False");
    EXPECT_EQ(Call(*im, "sendmessage"), "False");
    EXPECT_TRUE(sent_.empty());
}

TEST_F(IMService, MessagesAndPresence) {
    testing::APITestInstallation inst;
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    std::unique_ptr<TAutoObject> im = CreateObjectByProgID("corvaneserver.immessage");
    ASSERT_NE(im, nullptr);
    TAutoObject& o = *im;

    EXPECT_EQ(Call(o, "IsOnline", {"on@x.test"}), "True");
    EXPECT_EQ(Call(o, "isonline", {"off@x.test"}), "False");
    EXPECT_EQ(Call(o, "isonline", {"nobody@x.test"}), "False");
    EXPECT_EQ(Call(o, "isonline", {std::string(256, 'a')}), "False");

    for (const char* p : {"messagebody", "messagefrom", "messageto", "messagesubject",
                          "messagetype", "messagetag"}) {
        EXPECT_EQ(Call(o, std::string("set_") + p, {std::string(p) + "!"}), "True");
        // The upper-case GET_ checks that dispatched names ignore letter case.
        EXPECT_EQ(Call(o, std::string("GET_") + p), std::string(p) + "!");
    }
    Call(o, "set_messagefrom", {"Ann <ann@x.test>"});
    Call(o, "set_messageto", {"on@x.test"});
    // Empties the "messagetag!" left by the loop, so that ElementName arrives empty.
    Call(o, "set_messagetag", {""});
    EXPECT_EQ(Call(o, "addattribute", {"id", "1"}), "True");
    EXPECT_EQ(Call(o, "addattribute", {"id", "2"}), "True");
    EXPECT_EQ(Call(o, "addtag", {"<a/>"}), "True");
    EXPECT_EQ(Call(o, "addtag", {"<b/>"}), "True");
    EXPECT_EQ(Call(o, "sendmessage"), "True");
    ASSERT_EQ(sent_.size(), 1u);
    const TIMMessageData& m = sent_[0];
    EXPECT_EQ(m.From, "Ann <ann@x.test>");
    EXPECT_EQ(m.To, "on@x.test");
    EXPECT_EQ(m.Subject, "messagesubject!");
    EXPECT_EQ(m.Body, "messagebody!");
    EXPECT_EQ(m.Type, "messagetype!");
    EXPECT_EQ(m.Tags, "<a/><b/>");
    EXPECT_EQ(m.ElementName, "");
    // Both "id" entries must arrive in the order added; a later one does not replace an earlier
    // one.
    const std::vector<std::pair<std::string, std::string>> attrs = {{"id", "1"}, {"id", "2"}};
    EXPECT_EQ(m.Attributes, attrs);

    // The same message again, then reset clears everything.
    EXPECT_EQ(Call(o, "sendmessage"), "True");
    EXPECT_EQ(sent_.size(), 2u);
    EXPECT_EQ(Call(o, "reset"), "True");
    EXPECT_EQ(Call(o, "get_messagetag"), "");
    EXPECT_EQ(Call(o, "get_messagefrom"), "");
    Call(o, "set_messageto", {"refused@x.test"});
    EXPECT_EQ(Call(o, "sendmessage"), "False");
    ASSERT_EQ(sent_.size(), 3u);
    // Only the recipient was set since the reset, so anything found here would be left from the
    // message before.
    EXPECT_TRUE(sent_[2].Attributes.empty());
    EXPECT_EQ(sent_[2].Tags, "");
    EXPECT_EQ(Call(o, "unknown"), "0");

    // Without the IM service's part installed nothing is sent.
    IMSendMessageHook().Reset();
    // The interface is still started, so the two false answers below come from the unset hooks.
    IMReadLastValueHook().Reset();
    Call(o, "set_messageto", {"on@x.test"});
    EXPECT_EQ(Call(o, "sendmessage"), "False");
    EXPECT_EQ(Call(o, "isonline", {"on@x.test"}), "False");
}

}  // namespace
}  // namespace corvane
