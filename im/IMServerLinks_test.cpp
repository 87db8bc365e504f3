#include "im/IMServerLinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "im/IMConnection.h"
#include "im/IMDialback.h"
#include "im/IMService.h"
#include "im/IMStanzaSeams.h"
#include "im/XMPPTree.h"
#include "store/testing/AccountTestFixtures.h"

namespace corvane {
namespace {

// The link table without connection threads: what the rewrite queues for
// which link, the queue bound, and the bounces when links stop.
class IMServerLinksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        SetServerLinkThreadsEnabled(false);
        StopServerLinks();
        inst_.AddDomains({"im.test", "other.test"});
        session_.Data.JID = "jane@im.test/home";
        session_.Data.Presence.Available = true;
        TGlobalLockGuard lock(tlStandard);
        Sessions().AddSession(&session_);
        Sessions().IndexSession(&session_);
    }
    void TearDown() override {
        StopServerLinks();
        SetServerLinkThreadsEnabled(true);
        TGlobalLockGuard lock(tlStandard);
        Sessions().RemoveSession(&session_);
    }

    static TXMPPNode Parsed(const std::string& text) {
        TXMPPNode node;
        EXPECT_TRUE(ParseXMPPTree(text, node)) << text;
        return node;
    }

    testing::TestInstallation inst_;
    TIMSessionObject session_;
};

TEST_F(IMServerLinksTest, RewritesSenderByKindOfConnection) {
    struct Case {
        const char* Name;
        bool Client;  // a client stream signed in as jane@im.test/home
        bool Server;  // a server stream (or a record made for a room)
        bool Bare;
        const char* Type;
        const char* StanzaFrom;
        const char* WantFrom;
        const char* WantLocal;
        const char* WantType;
    };
    const Case cases[] = {
        {"forged from replaced", true, false, false, "", "boss@other.test/x", "jane@im.test/home",
         "im.test", "chat"},
        {"bare sender", true, false, true, "", "", "jane@im.test", "im.test", "chat"},
        {"server stream keeps from", false, true, false, "", "room@conf.other.test/nick",
         "room@conf.other.test/nick", "conf.other.test", "chat"},
        {"no connection keeps from", false, false, false, "", "other.test", "other.test",
         "other.test", "chat"},
        {"type replaced", true, false, false, "error", "", "jane@im.test/home", "im.test", "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StopServerLinks();
        TIMConnection conn;
        conn.JID = "jane@im.test/home";
        conn.ServerStream = c.Server;
        std::string stanza = "<message to='bob@remote.test/r' type='chat' id='x1'";
        if (*c.StanzaFrom) stanza += std::string(" from='") + c.StanzaFrom + "'";
        stanza += "><body>a &lt; b</body></message>";
        ASSERT_TRUE(SendToRemoteServer(c.Client || c.Server ? &conn : nullptr, stanza,
                                       "Remote.Test", c.Type, c.Bare));
        const auto queued = QueuedForRemoteServer("remote.test", c.WantLocal);
        ASSERT_EQ(queued.size(), 1u);
        const TXMPPNode sent = Parsed(queued[0]);
        EXPECT_EQ(sent.Attribute("from"), c.WantFrom);
        EXPECT_EQ(sent.Attribute("to"), "bob@remote.test/r");
        EXPECT_EQ(sent.Attribute("type"), c.WantType);
        EXPECT_EQ(sent.Child("body")->InnerText(), "a < b");
    }
}

TEST_F(IMServerLinksTest, OneLinkPerDomainPairAndEachElementQueued) {
    TIMConnection jane, other;
    jane.JID = "jane@im.test/home";
    other.JID = "ann@other.test/w";
    ASSERT_TRUE(
        SendToRemoteServer(&jane, "<message to='bob@remote.test'/><presence to='bob@remote.test'/>",
                           "remote.test", "", false));
    ASSERT_TRUE(
        SendToRemoteServer(&other, "<message to='bob@remote.test'/>", "REMOTE.test", "", false));
    EXPECT_EQ(ServerLinkCount(), 2u);
    EXPECT_EQ(QueuedForRemoteServer("remote.test", "im.test").size(), 2u);
    EXPECT_EQ(QueuedForRemoteServer("remote.test", "other.test").size(), 1u);
    // Nothing that is not an element, and no empty remote domain.
    EXPECT_FALSE(SendToRemoteServer(&jane, "just text <", "remote.test", "", false));
    EXPECT_FALSE(SendToRemoteServer(&jane, "", "remote.test", "", false));
    EXPECT_FALSE(SendToRemoteServer(&jane, "<message to='x@y'/>", "", "", false));
    EXPECT_EQ(ServerLinkCount(), 2u);
    // After a stop the table is empty and the next stanza makes a new link.
    StopServerLinks();
    EXPECT_EQ(ServerLinkCount(), 0u);
    ASSERT_TRUE(
        SendToRemoteServer(&jane, "<message to='bob@remote.test'/>", "remote.test", "", false));
    EXPECT_EQ(ServerLinkCount(), 1u);
}

TEST_F(IMServerLinksTest, QueueIsBoundedAndStoppedLinksBounceToSenders) {
    const std::string one = "<message from='jane@im.test/home' to='bob@remote.test' id='q'/>";
    std::size_t accepted = 0;
    while (QueueForRemoteServer(one, "remote.test", "im.test")) ++accepted;
    EXPECT_EQ(accepted, kServerLinkMaxStanzas);
    // A big stanza does not fit the byte bound of a fresh link either.
    EXPECT_FALSE(
        QueueForRemoteServer(std::string(kServerLinkMaxBytes + 1, 'x'), "far.test", "im.test"));
    // Errors and results never bounce; messages come back as errors from
    // the recipient.
    StopServerLinks();
    QueueForRemoteServer(
        "<message from='jane@im.test/home' to='bob@remote.test' id='m7'>"
        "<body>hi</body></message>"
        "",
        "remote.test", "im.test");
    QueueForRemoteServer("<iq from='jane@im.test/home' to='remote.test' type='result' id='r'/>",
                         "remote.test", "im.test");
    {
        TGlobalLockGuard lock(tlStandard);
        session_.Data.OutputQueue.clear();
    }
    StopServerLinks();
    std::string out;
    {
        TGlobalLockGuard lock(tlStandard);
        out = session_.Data.OutputQueue;
    }
    const std::size_t count = [&] {
        std::size_t n = 0;
        for (std::size_t at = out.find("type='error'"); at != std::string::npos;
             at = out.find("type='error'", at + 1))
            ++n;
        return n;
    }();
    EXPECT_EQ(count, 1u) << out;
    EXPECT_NE(out.find("id='m7'"), std::string::npos) << out;
    EXPECT_NE(out.find("from='bob@remote.test'"), std::string::npos) << out;
    EXPECT_NE(out.find("remote-server-timeout"), std::string::npos) << out;
}

// Each link thread counts in the IM statistics while it runs: the
// threads alive, their peak and one connection more each. (Nothing is
// queued, so the threads stay idle.)
TEST_F(IMServerLinksTest, LinkThreadsCountInTheStatistics) {
    SetServerLinkThreadsEnabled(true);
    TStatistics& stats = IMStatistics();
    stats = TStatistics{};
    AddServerLink("a.remote.test", "im.test");
    AddServerLink("b.remote.test", "im.test");
    AddServerLink("b.remote.test", "other.test");
    EXPECT_EQ(stats.Client, 3u);
    EXPECT_EQ(stats.ClientPeak, 3u);
    EXPECT_EQ(stats.ServerConns, 3u);
    StopServerLinks();
    EXPECT_EQ(stats.Client, 0u);
    EXPECT_EQ(stats.ClientPeak, 3u);
    EXPECT_EQ(ServerLinkThreadCount(), 0u);
    AddServerLink("a.remote.test", "im.test");
    EXPECT_EQ(stats.Client, 1u);
    EXPECT_EQ(stats.ServerConns, 4u);
}

TEST(IMDialbackKey, MatchesHMACOverTheThreeNames) {
    // hmac(hex(sha256(secret)), "receiving originating id") with the empty
    // secret of a process whose service has not started, computed by
    // Python's hmac module.
    EXPECT_EQ(DialbackKey("remote.test", "local.test", "0123abcd"),
              "fa2fc1c09f716679d33851f6d69920d3e9a8462e7e83390876ce0b64020c95e6");
    EXPECT_NE(DialbackKey("local.test", "remote.test", "0123abcd"),
              DialbackKey("remote.test", "local.test", "0123abcd"));
}

}  // namespace
}  // namespace corvane
