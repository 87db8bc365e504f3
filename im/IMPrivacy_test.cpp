#include "im/IMPrivacy.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/AccessGate.h"
#include "im/IMConnection.h"
#include "im/IMSessions.h"
#include "im/XMPPTree.h"
#include "platform/os/WholeFile.h"
#include "store/testing/AccountTestFixtures.h"

namespace corvane {
namespace {

// The domain im.test with ann and bob; ann's roster holds bob (both, in
// "friends"), carol@other.test (to) and eve@im.test (none).
class IMPrivacyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        inst_.AddDomains({"im.test"});
        std::vector<TUserSetting> accounts;
        for (const char* name : {"ann", "bob"}) {
            TUserSetting u = testing::MakeUser(name, name, "x");
            u.Variant.User.MailboxPath = std::string("im.test/") + name + "/";
            accounts.push_back(u);
        }
        testing::WriteAccounts("im.test", accounts);
        ForceDirectories(Folder());
        ASSERT_TRUE(
            SaveStringToFile("bob%40im.test;Bob;friends%3B%3B;;3;;\r\ncarol%40other.test;;;;1;;\r\n"
                             "eve%40im.test;;;;0;;\r\n",
                             Folder() + "roster.dat"));
    }
    std::string Folder() const { return inst_.Mail("im.test/ann/~im/"); }
    std::string File(const std::string& name = "privacy.dat") const {
        return LoadFileToString(Folder() + name);
    }

    testing::TestInstallation inst_;
};

TEST_F(IMPrivacyTest, KeyedFileKeepsHeaderAndOrderAndEncodesEveryLine) {
    const std::string head = "the default";
    ASSERT_EQ(WriteKeyedValue(Folder(), "k.dat", "a", "1", &head), TKeyedWrite::Written);
    ASSERT_EQ(WriteKeyedValue(Folder(), "k.dat", "b", "two\r\nlines 50%+", nullptr),
              TKeyedWrite::Written);
    ASSERT_EQ(WriteKeyedValue(Folder(), "k.dat", "c", "3", nullptr), TKeyedWrite::Written);
    EXPECT_EQ(File("k.dat"),
              "the%20default\r\na\r\n1\r\nb\r\ntwo%0D%0Alines%2050%25%2B\r\nc\r\n3\r\n");
    // A replaced key moves to the end; an empty value removes it; the
    // header stays unless a new one is given.
    ASSERT_EQ(WriteKeyedValue(Folder(), "k.dat", "a", "one", nullptr), TKeyedWrite::Written);
    ASSERT_EQ(WriteKeyedValue(Folder(), "k.dat", "c", "", nullptr), TKeyedWrite::Written);
    EXPECT_EQ(File("k.dat"), "the%20default\r\nb\r\ntwo%0D%0Alines%2050%25%2B\r\na\r\none\r\n");
    std::string header;
    EXPECT_EQ(ReadKeyedValue(Folder(), "k.dat", "b", &header), "two\r\nlines 50%+");
    EXPECT_EQ(header, "the default");
    EXPECT_EQ(ReadKeyedValue(Folder(), "k.dat", "c", nullptr), "");
    EXPECT_EQ(ReadKeyedValue(Folder(), "missing.dat", "a", &header), "");
    EXPECT_EQ(header, "");
    // A new file starts with an empty header.
    ASSERT_EQ(WriteKeyedValue(Folder(), "n.dat", "x", "y", nullptr), TKeyedWrite::Written);
    EXPECT_EQ(File("n.dat"), "\r\nx\r\ny\r\n");
    // Past the size cap nothing is written.
    EXPECT_EQ(
        WriteKeyedValue(Folder(), "n.dat", "big", std::string(kIMKeyedFileMaxBytes, 'q'), nullptr),
        TKeyedWrite::TooLarge);
    EXPECT_EQ(File("n.dat"), "\r\nx\r\ny\r\n");
}

// Threads storing keys of one file at once lose none of them.
TEST_F(IMPrivacyTest, ConcurrentKeyedWritesLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 15; ++i)
                WriteKeyedValue(Folder(), "private.dat",
                                std::to_string(t) + "/" + std::to_string(i), "v", nullptr);
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(ReadKeyedValue(Folder(), "private.dat",
                                     std::to_string(t) + "/" + std::to_string(i), nullptr),
                      "v")
                << t << "/" << i;
}

// Ann's default list decides for a peer while ann has no session: each
// case stores one list as the default and asks one question.
TEST_F(IMPrivacyTest, DefaultListDecidesInDocumentOrder) {
    struct TCase {
        const char* Items;
        TPrivacyCheck Check;
        const char* Peer;
        bool Blocked;
    };
    const char* messagesOnly = "<item action='deny' order='1'><message/></item>";
    const TCase cases[] = {
        // No type, one message child: messages from everybody, nothing else.
        {messagesOnly, pcMessage, "zed@far.test/x", true},
        {messagesOnly, pcPresenceIn, "zed@far.test/x", false},
        {messagesOnly, pcIQ, "zed@far.test/x", false},
        // A bare domain matches every user and resource of it, in any case.
        {"<item type='jid' value='Other.Test' action='deny'/>", pcIQ, "carol@other.test/r", true},
        {"<item type='jid' value='other.test' action='deny'/>", pcIQ, "CAROL@Other.Test", true},
        {"<item type='jid' value='other.test' action='deny'/>", pcIQ, "carol@another.test", false},
        // User and domain: every resource; with a resource: only that one.
        {"<item type='jid' value='bob@im.test' action='deny'/>", pcMessage, "bob@im.test/x", true},
        {"<item type='jid' value='bob@im.test/home' action='deny'/>", pcMessage, "bob@im.test/x",
         false},
        {"<item type='jid' value='bob@im.test/home' action='deny'/>", pcMessage, "bob@im.test/home",
         true},
        // Subscription none: a peer not in the roster, or one without bits.
        {"<item type='subscription' value='none' action='deny'/>", pcMessage, "zed@far.test", true},
        {"<item type='subscription' value='none' action='deny'/>", pcMessage, "eve@im.test", true},
        {"<item type='subscription' value='none' action='deny'/>", pcMessage, "bob@im.test", false},
        {"<item type='subscription' value='to' action='deny'/>", pcMessage, "carol@other.test",
         true},
        {"<item type='subscription' value='from' action='deny'/>", pcMessage, "carol@other.test",
         false},
        {"<item type='subscription' value='both' action='deny'/>", pcMessage, "bob@im.test/r",
         true},
        // A roster group.
        {"<item type='group' value='friends' action='deny'/>", pcPresenceIn, "bob@im.test", true},
        {"<item type='group' value='friends' action='deny'/>", pcPresenceIn, "carol@other.test",
         false},
        // Order attributes are not read: the first item written decides.
        {"<item type='jid' value='bob@im.test' action='allow' order='2'/>"
         "<item action='deny' order='1'/>",
         pcMessage, "bob@im.test", false},
        {"<item type='jid' value='bob@im.test' action='allow' order='2'/>"
         "<item action='deny' order='1'/>",
         pcMessage, "zed@far.test", true},
        // Only "allow" allows; an unknown type never matches.
        {"<item action='Allow'/>", pcMessage, "zed@far.test", true},
        {"<item type='color' value='x' action='deny'/>", pcMessage, "zed@far.test", false},
        // Two resources of one account never block each other.
        {"<item action='deny'/>", pcMessage, "Ann@im.test/other", false},
    };
    const std::string name = "l";
    for (const TCase& c : cases) {
        const std::string list = std::string("<list name='l'>") + c.Items + "</list>";
        ASSERT_EQ(WriteKeyedValue(Folder(), "privacy.dat", "l", list, &name), TKeyedWrite::Written);
        EXPECT_EQ(IsPrivacyBlocked(c.Check, c.Peer, "ann@im.test/desk"), c.Blocked)
            << c.Items << " " << c.Peer << " " << int(c.Check);
    }
    // No file, or a default that names no stored list: nothing blocks.
    ASSERT_EQ(WriteKeyedValue(Folder(), "privacy.dat", "l", "", nullptr), TKeyedWrite::Written);
    EXPECT_FALSE(IsPrivacyBlocked(pcMessage, "zed@far.test", "ann@im.test"));
    EXPECT_FALSE(IsPrivacyBlocked(pcMessage, "zed@far.test", "nobody@im.test"));
}

// A signed-in owner is judged by its session's active list, not the
// default one in the file.
TEST_F(IMPrivacyTest, ASessionsActiveListDecides) {
    const std::string none;
    ASSERT_EQ(WriteKeyedValue(Folder(), "privacy.dat", "open",
                              "<list name='open'><item action='allow'/></list>", &none),
              TKeyedWrite::Written);
    ASSERT_EQ(
        WriteKeyedValue(Folder(), "privacy.dat", "closed",
                        "<list name='closed'><item action='deny'><iq/></item></list>", nullptr),
        TKeyedWrite::Written);
    TIMConnection c;
    c.Session.Connection = &c;
    c.JID = "ann@im.test/desk";
    c.UserFolder = Folder();
    c.Session.Data.JID = c.JID;
    c.Session.Data.Privacy.ActiveList = "closed";
    ASSERT_TRUE(LoadPrivacy(Folder(), c.Session.Data.Privacy, nullptr, "", true, false));
    ASSERT_EQ(c.Session.Data.Privacy.Items.size(), 1u);
    {
        TGlobalLockGuard lock(tlStandard);
        Sessions().AddSession(&c.Session);
        Sessions().IndexSession(&c.Session);
    }
    EXPECT_TRUE(IsPrivacyBlocked(pcIQ, "bob@im.test/x", "ann@im.test"));
    EXPECT_FALSE(IsPrivacyBlocked(pcMessage, "bob@im.test/x", "ann@im.test"));
    // The lists a get sees: the active and default names, then the lists.
    TXMPPNode query;
    query.Name = "query";
    TPrivacy copy = c.Session.Data.Privacy;
    ASSERT_TRUE(LoadPrivacy(Folder(), copy, &query, "", false, false));
    EXPECT_EQ(query.XML(),
              "<query><active name='closed'/><list name='open'><item action='allow'/></list>"
              "<list name='closed'><item action='deny'><iq/></item></list></query>");
    TXMPPNode one;
    one.Name = "query";
    EXPECT_TRUE(LoadPrivacy(Folder(), copy, &one, "open", false, false));
    EXPECT_EQ(one.XML(), "<query><list name='open'><item action='allow'/></list></query>");
    EXPECT_FALSE(LoadPrivacy(Folder(), copy, &one, "gone", false, false));
    // A changed list reaches the session in the push and counts at once.
    ASSERT_EQ(WriteKeyedValue(Folder(), "privacy.dat", "closed",
                              "<list name='closed'><item action='allow'/></list>", nullptr),
              TKeyedWrite::Written);
    PushPrivacyLists("ann@im.test", Folder());
    EXPECT_FALSE(IsPrivacyBlocked(pcIQ, "bob@im.test/x", "ann@im.test"));
    TGlobalLockGuard lock(tlStandard);
    const std::string push = c.Session.Data.OutputQueue;
    EXPECT_NE(push.find("<iq type='set' id='privacy-push-"), std::string::npos) << push;
    EXPECT_NE(push.find("to='ann@im.test/desk'><query xmlns='jabber:iq:privacy'><active "
                        "name='closed'/><list name='open'>"),
              std::string::npos)
        << push;
    Sessions().RemoveSession(&c.Session);
}

}  // namespace
}  // namespace corvane
