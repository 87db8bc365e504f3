#include "im/IMRouting.h"

#include <gtest/gtest.h>

#include <string>

#include "im/IMConnection.h"
#include "im/IMServerLinks.h"
#include "platform/os/WholeFile.h"
#include "store/testing/AccountTestFixtures.h"

namespace corvane {
namespace {

class IMRoutingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        inst_.AddDomains({"im.test", "other.test"});
    }
    void Hosts(const std::string& text) const {
        ASSERT_TRUE(SaveStringToFile(text, inst_.Config("imhosts.dat")));
    }
    testing::TestInstallation inst_;
};

TEST_F(IMRoutingTest, LookupIMHostReadsTheRules) {
    Hosts("\r\na.test;B.test = xmpp.example.net;SSL\r\nc.test=\r\nd.test=relay.net;tls=x\r\n");
    struct TCase {
        const char* Domain;
        bool Open;
        bool Found;
        const char* Host;
        bool SSL;
    };
    const TCase cases[] = {
        {"a.test", false, true, "xmpp.example.net", true},
        {"b.test", false, true, "xmpp.example.net", true},
        {"c.test", false, true, "c.test", false},
        {"d.test", false, true, "relay.net", false},
        {"a", false, false, "", false},  // whole items only
        {"e.test", false, false, "", false},
        {"e.test", true, true, "e.test", false},  // open to every domain
    };
    for (const TCase& c : cases) {
        MailServer().C_IM_General_Anonymous = c.Open;
        std::string host = "x";
        bool ssl = true;
        EXPECT_EQ(LookupIMHost(c.Domain, host, ssl), c.Found) << c.Domain;
        EXPECT_EQ(host, c.Host) << c.Domain;
        EXPECT_EQ(ssl, c.SSL) << c.Domain;
    }
    MailServer().C_IM_General_Anonymous = false;
    std::filesystem::remove(inst_.Config("imhosts.dat"));
    std::string host;
    bool ssl = false;
    EXPECT_FALSE(LookupIMHost("a.test", host, ssl));
}

// Where a stanza goes, on client streams and on (not yet verified) server
// streams, and what the sender is told. The server links run without their
// threads: a stanza for a reachable remote domain stays in its queue.
TEST_F(IMRoutingTest, CheckStanzaRouteDecidesAndAnswers) {
    Hosts("remote.test=\n");
    SetServerLinkThreadsEnabled(false);
    StopServerLinks();
    struct TCase {
        const char* Name;
        bool Server;
        const char* Element;
        const char* To;
        const char* From;
        bool Handled;
        const char* Reply;  // the condition answered ('' none)
    };
    const TCase cases[] = {
        {"no to", false, "message", "", "", true, ""},
        {"local", false, "message", "jane@IM.test/x", "", true, ""},
        {"second local domain", false, "iq", "other.test", "", true, ""},
        {"remote message", false, "message", "bob@remote.test", "", false, ""},
        {"remote presence", false, "presence", "bob@remote.test", "", true, ""},
        {"unlisted remote", false, "message", "bob@nowhere.test", "", false, ""},
        {"server to us", true, "message", "jane@im.test", "bob@peer.test/r", true, ""},
        {"server in another's name", true, "message", "jane@im.test", "bob@forged.test", false, ""},
        {"server relaying", true, "message", "bob@remote.test", "x@peer.test", false,
         "not-allowed"},
    };
    for (const TCase& c : cases) {
        TIMConnection conn;
        conn.StreamXmlns = c.Server ? "jabber:server" : "jabber:client";
        conn.ServerStream = c.Server;
        conn.StreamFrom = c.Server ? "Peer.test" : "";
        conn.JID = c.Server ? "" : "john@im.test/a";
        conn.ElementName = c.Element;
        conn.StanzaTo = c.To;
        conn.StanzaFrom = c.From;
        conn.StanzaID = "i1";
        conn.ElementText = std::string("<") + c.Element + " to='" + c.To + "' id='i1'/>";
        EXPECT_EQ(CheckStanzaRoute(conn), c.Handled) << c.Name;
        if (*c.Reply == '\0') {
            EXPECT_EQ(conn.Reply, "") << c.Name;
        } else {
            EXPECT_NE(conn.Reply.find(std::string("<") + c.Reply + " "), std::string::npos)
                << c.Name << ": " << conn.Reply;
            EXPECT_EQ(conn.Reply.rfind(std::string("<") + c.Element + " id='i1'", 0), 0u)
                << c.Name << ": " << conn.Reply;
        }
    }
    const auto queued = QueuedForRemoteServer("remote.test", "im.test");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_NE(queued[0].find("from='john@im.test/a'"), std::string::npos) << queued[0];
    StopServerLinks();
    SetServerLinkThreadsEnabled(true);
    TIMConnection before;  // no stream accepted yet
    EXPECT_FALSE(CheckStanzaRoute(before));
    TIMConnection c;
    c.StreamXmlns = "jabber:client";
    c.JID = "john@im.test/a";
    EXPECT_EQ(GetStanzaSender(c), "john@im.test/a");
    c.ServerStream = true;
    c.StanzaFrom = "bob@peer.test";
    EXPECT_EQ(GetStanzaSender(c), "bob@peer.test");
}

}  // namespace
}  // namespace corvane
