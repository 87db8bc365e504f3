#include "im/IMMessages.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "im/IMPipeCalls.h"
#include "im/IMPrivacy.h"
#include "im/XMPPTree.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "platform/os/WholeFile.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/TempDir.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// An installation with the user john of im.test (and a list account), and
// the IM service's pipe with the real 4111 handler served in this process.
class IMMessagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        inst_.AddDomains({"im.test"});
        TUserSetting john = testing::MakeUser("john", "john", "x");
        john.Variant.User.MailboxPath = "im.test/john/";
        testing::WriteAccounts("im.test", {john, testing::MakeAccount(aaMailingList, "list")});
        fs::create_directories(IMFile(""));
        PipeFolderHook().Set([folder = pipes_.Folder()] { return folder; });
        ResetPipePath();
        PipeTextProcedure(kPipeIMCall)->Set(&HandleIMPipeCall);
        ASSERT_TRUE(StartPipeServer(GetServiceName(stIM, false, false)));
        ASSERT_TRUE(testing::Eventually([] { return PipeServerListening(); }));
    }
    void TearDown() override {
        StopPipeServer();
        PipeTextProcedure(kPipeIMCall)->Reset();
        SIPReferCallHook().Reset();
        PipeFolderHook().Reset();
        ResetPipePath();
    }

    std::string IMFile(const std::string& name) const {
        return inst_.Mail("im.test/john/~im/" + name);
    }
    void SetLast(const std::string& text) const { std::ofstream(IMFile("last.dat")) << text; }
    std::string TakeQueue() const {
        const std::string text = LoadFileToString(IMFile("pending.dat"));
        fs::remove(IMFile("pending.dat"));
        return text;
    }

    testing::TestInstallation inst_;
    testing::TempDir pipes_;
};

TEST_F(IMMessagesTest, ReadIMLastValueFindsUserAccountsAndReadsTheirNumber) {
    struct TCase {
        const char* Address;
        const char* Last;  // nullptr: no last.dat
        bool Found;
        std::int32_t Value;
    };
    const TCase cases[] = {
        {"john@im.test", " 12\r\n", true, 12},   {"John@IM.test", "7", true, 7},
        {"john@im.test", nullptr, true, 0},      {"john@im.test", "", true, 0},
        {"john@im.test", "online\r\n", true, 0}, {"list@im.test", "5", false, 0},
        {"nobody@im.test", "5", false, 0},
    };
    for (const TCase& c : cases) {
        fs::remove(IMFile("last.dat"));
        if (c.Last != nullptr) SetLast(c.Last);
        TUserSetting user;
        std::string file = "stale";
        std::int32_t value = -1;
        EXPECT_EQ(ReadIMLastValue(c.Address, user, file, value), c.Found) << c.Address;
        EXPECT_EQ(value, c.Value) << c.Address << " " << (c.Last ? c.Last : "(none)");
        EXPECT_EQ(file, c.Found ? IMFile("last.dat") : "") << c.Address;
    }
}

// The stanza's form: the recipient's scheme and options, the attribute
// order, the nick, subject and body children, the delay stamp only for a
// non-empty body to an offline user, and the caller's extra content last.
TEST_F(IMMessagesTest, TheStanzaFollowsTheRecipientAndTheCallersFields) {
    struct TCase {
        const char* Label;
        const char* From;
        const char* To;
        const char* Subject;
        const char* Body;
        const char* Type;
        const char* Extra;
        const char* Element;
        TIMMessageAttributes Attributes;
        const char* Last;
        const char* Expected;  // {stamp} for the delay stamp; nullptr: nothing built
    };
    const std::string longName(300, 'a');
    const TCase cases[] = {
        {"offline with a stamp",
         "ann@far.test",
         "xmpp:john@im.test",
         "",
         "hi & <you>",
         "chat",
         "",
         "",
         {},
         "0",
         "<message from='ann@far.test' to='john@im.test' type='chat'><body>hi &amp; &lt;you&gt;"
         "</body><x from='ann@far.test' stamp='{stamp}' xmlns='jabber:x:delay'/></message>"},
        {"online without a stamp",
         "ann@far.test",
         "<xmpp:john@im.test>",
         "",
         "hi",
         "",
         "",
         "",
         {},
         "12",
         "<message from='ann@far.test' to='john@im.test'><body>hi</body></message>"},
        {"online only, offline",
         "ann@far.test",
         "xmpp:john@im.test?online",
         "",
         "hi",
         "",
         "",
         "",
         {},
         "0",
         nullptr},
        {"online only, online",
         "ann@far.test",
         "xmpp:john@im.test?online;x=1",
         "",
         "hi",
         "",
         "",
         "",
         {},
         "3",
         "<message from='ann@far.test' to='john@im.test'><body>hi</body></message>"},
        {"the option in capitals",
         "ann@far.test",
         "xmpp:john@im.test?ONLINE",
         "",
         "hi",
         "",
         "",
         "",
         {},
         "0",
         "<message from='ann@far.test' to='john@im.test'><body>hi</body><x from='ann@far.test' "
         "stamp='{stamp}' xmlns='jabber:x:delay'/></message>"},
        {"empty body, offline",
         "ann@far.test",
         "john@im.test",
         "",
         "",
         "",
         "",
         "",
         {},
         "0",
         "<message from='ann@far.test' to='john@im.test'><body/></message>"},
        {"display name and subject",
         "\"Ann \"Q\" Lee\" <ann@far.test>",
         "john@im.test",
         "S & T",
         "b",
         "",
         "",
         "",
         {},
         "1",
         "<message from='ann@far.test' to='john@im.test'><nick "
         "xmlns='http://jabber.org/protocol/nick'>Ann Q Lee</nick><subject>S &amp; T</subject>"
         "<body>b</body></message>"},
        {"element, attributes and extra",
         "ann@far.test",
         "john@im.test",
         "",
         "b",
         "normal",
         "<x xmlns='urn:e'>1</x><y/>",
         "presence",
         {{"id", "a'b\"<"}, {"from", "forged@x"}, {longName, "v"}, {"id", "again"}},
         "1",
         nullptr /* checked below */},
        {"extra that is not well-formed",
         "ann@far.test",
         "john@im.test",
         "",
         "b",
         "",
         "<x>",
         "",
         {},
         "1",
         nullptr},
        {"an element name that is no name",
         "ann@far.test",
         "john@im.test",
         "",
         "b",
         "",
         "",
         "message id='x'",
         {},
         "1",
         nullptr},
        {"an attribute name that is no name",
         "ann@far.test",
         "john@im.test",
         "",
         "b",
         "",
         "",
         "",
         {{"b='2' c", "1"}},
         "1",
         nullptr},
        {"a list account",
         "ann@far.test",
         "xmpp:list@im.test",
         "",
         "b",
         "",
         "",
         "",
         {},
         "1",
         nullptr},
        {"unknown", "ann@far.test", "xmpp:nobody@im.test", "", "b", "", "", "", {}, "1", nullptr},
    };
    for (const TCase& c : cases) {
        SetLast(c.Last);
        TIMOutgoingMessage m;
        const std::string before = XMPPLegacyStamp(std::time(nullptr));
        const bool built = BuildIMMessage(c.From, c.To, c.Subject, c.Body, c.Type, c.Extra,
                                          c.Element, c.Attributes, m);
        const std::string after = XMPPLegacyStamp(std::time(nullptr));
        if (std::string(c.Label) == "element, attributes and extra") {
            ASSERT_TRUE(built);
            EXPECT_EQ(m.Stanza,
                      "<presence from='ann@far.test' to='john@im.test' type='normal' "
                      "id='a&apos;b&quot;&lt;' " +
                          longName.substr(0, 255) +
                          "='v'><body>b</body><x xmlns='urn:e'>1</x><y/></presence>");
            continue;
        }
        EXPECT_EQ(built, c.Expected != nullptr) << c.Label << ": " << m.Stanza;
        if (c.Expected == nullptr) {
            EXPECT_EQ(m.Stanza, "") << c.Label;
            continue;
        }
        EXPECT_EQ(m.Recipient, "john@im.test") << c.Label;
        EXPECT_EQ(m.Sender, "ann@far.test") << c.Label;
        std::string expected = c.Expected;
        if (const std::size_t at = expected.find("{stamp}"); at != std::string::npos) {
            std::string other = expected;
            expected.replace(at, 7, before);
            other.replace(at, 7, after);
            if (m.Stanza == other) expected = other;
        }
        EXPECT_EQ(m.Stanza, expected) << c.Label;
    }
}

// The replies of request 4111 through the pipe client, as other programs
// see them.
TEST_F(IMMessagesTest, ThePipeCallAnswersByFunction) {
    std::vector<std::string> referred;
    const std::string stanza = "<message to=\"john@im.test\"><body>x</body></message>";
    const std::string stored = "<message to='john@im.test'><body>x</body></message>";
    // Ann's messages are refused by John's default privacy list.
    const std::string list = "default";
    ASSERT_EQ(WriteKeyedValue(IMFile(""), "privacy.dat", "default",
                              "<list name='default'><item type='jid' value='ann@far.test' "
                              "action='deny' order='1'/></list>",
                              &list),
              TKeyedWrite::Written);
    struct TCase {
        const char* Label;
        std::vector<std::string> Args;
        bool HookSet;
        const char* Reply;
        const char* Queue;  // what the offline queue then holds
    };
    const TCase cases[] = {
        {"stored",
         {"IMSendMessage", "john@im.test", "", stanza, "bob@far.test"},
         false,
         "1",
         stored.c_str()},
        {"name in any case",
         {"imsendMESSAGE", "John@im.test", "bob@far.test", stanza},
         false,
         "1",
         stored.c_str()},
        {"no such user",
         {"IMSendMessage", "nobody@im.test", "", stanza, "bob@far.test"},
         false,
         "0",
         ""},
        {"no user account",
         {"IMSendMessage", "list@im.test", "", stanza, "bob@far.test"},
         false,
         "0",
         ""},
        {"not one element",
         {"IMSendMessage", "john@im.test", "", "<a/><b/>", "bob@far.test"},
         false,
         "0",
         ""},
        {"not well-formed",
         {"IMSendMessage", "john@im.test", "", "<a>", "bob@far.test"},
         false,
         "0",
         ""},
        {"refused by privacy (fourth field)",
         {"IMSendMessage", "john@im.test", "", stanza, "ann@far.test"},
         false,
         "0",
         ""},
        {"refused by privacy (second field)",
         {"IMSendMessage", "john@im.test", "ann@far.test", stanza, ""},
         false,
         "0",
         ""},
        {"dialer not there",
         {"SIPReferCall", "john@im.test", "bob@far.test", "desk"},
         false,
         "0",
         ""},
        {"dialer", {"sipREFERcall", "john@im.test", "bob@far.test", "desk"}, true, "1", ""},
        {"unknown function", {"Other", "john@im.test"}, false, "-1", ""},
        {"no function", {"", "john@im.test"}, false, "", ""},
    };
    for (const TCase& c : cases) {
        if (c.HookSet)
            SIPReferCallHook().Set(
                [&](std::string_view caller, std::string_view callee, std::string_view phone) {
                    referred.push_back(std::string(caller) + "|" + std::string(callee) + "|" +
                                       std::string(phone));
                    return std::string("1");
                });
        else
            SIPReferCallHook().Reset();
        std::vector<std::string> a = c.Args;
        a.resize(5);
        std::string reply = "stale";
        EXPECT_TRUE(PipeCallIM(reply, a[0], a[1], a[2], a[3], a[4])) << c.Label;
        EXPECT_EQ(reply, c.Reply) << c.Label;
        EXPECT_EQ(TakeQueue(), c.Queue) << c.Label;
    }
    EXPECT_EQ(referred, std::vector<std::string>{"john@im.test|bob@far.test|desk"});
}

// SendIMMessage outside the IM daemon goes through the pipe; its result
// is whether the queue took the message, so a queue that cannot be
// written fails the send (and the pipe call answers "0").
TEST_F(IMMessagesTest, SendIMMessageReportsWhetherTheQueueTookIt) {
    SetLast("0");
    ASSERT_TRUE(SendIMMessage("\"Ann\" <ann@far.test>", "xmpp:john@im.test", "", "hello", "chat",
                              "", "", {}));
    TXMPPNode root;
    ASSERT_TRUE(ParseXMPPTree(TakeQueue(), root));
    EXPECT_EQ(root.Attribute("from"), "ann@far.test");
    EXPECT_EQ(root.Child("nick", kIMNickNamespace)->InnerText(), "Ann");
    ASSERT_NE(root.Child("x", kIMLegacyDelayNamespace), nullptr);
    EXPECT_FALSE(
        SendIMMessage("ann@far.test", "xmpp:john@im.test?online", "", "hello", "", "", "", {}));
    EXPECT_EQ(TakeQueue(), "");

    // A folder in the queue's place.
    fs::create_directories(IMFile("pending.dat"));
    EXPECT_FALSE(SendIMMessage("ann@far.test", "xmpp:john@im.test", "", "hello", "", "", "", {}));
    std::string reply;
    ASSERT_TRUE(PipeCallIM(reply, "IMSendMessage", "john@im.test", "",
                           "<message><body>x</body></message>", "ann@far.test"));
    EXPECT_EQ(reply, "0");
    EXPECT_TRUE(fs::is_directory(IMFile("pending.dat")));
    fs::remove(IMFile("pending.dat"));

    // No IM service: nothing to hand the message to.
    StopPipeServer();
    EXPECT_FALSE(SendIMMessage("ann@far.test", "xmpp:john@im.test", "", "hello", "", "", "", {}));
}

}  // namespace
}  // namespace corvane
