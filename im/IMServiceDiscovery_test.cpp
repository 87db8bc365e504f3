/*
 * Checks the answers an XMPP server gives when a client asks which services, rooms and users it
 * offers, and who may use a service. Each test starts from the same services file, one domain, one
 * account and three rooms, loaded through the same routines the service uses. Queries go through a
 * helper that runs the discovery routine and turns the filled node into text, which is compared
 * whole, so attribute order and escaping count. The service list and the rooms are process-wide
 * state, so every test must leave them empty for the next one.
 */
#include "im/IMServiceDiscovery.h"

#include <gtest/gtest.h>

#include <string>

#include "core/AccessGate.h"
#include "core/IMServices.h"
#include "im/IMConnection.h"
#include "im/IMRooms.h"
#include "im/IMStanzaSeams.h"
#include "im/XMPPTree.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::WriteRaw;

// Sections without a category line come back as conference entries. The lobby section carries a
// node before the domain and is public, so loading it also creates the room. The icq section has
// an access list that the fixture writes, while the file named by the hidden section is left
// unwritten on purpose.
constexpr const char* kDiscoveryServices =
    "[conference.im.test]\n"
    "name=Chat & talk\n"
    "ns=http://jabber.org/protocol/muc\n"
    "ns=jabber:iq:conference\n"
    "\n"
    "[lobby@conference.im.test]\n"
    "type=public\n"
    "name=The Lobby\n"
    "\n"
    "[plain.im.test]\n"
    "name=Plain rooms\n"
    "\n"
    "[icq.im.test]\n"
    "category=gateway\n"
    "type=icq\n"
    "name=ICQ\n"
    "ns=jabber:iq:gateway\n"
    "ns=jabber:iq:register\n"
    "access=icq-access.xml\n"
    "\n"
    "[hidden.im.test]\n"
    "category=gateway\n"
    "type=private\n"
    "name=Hidden\n"
    "access=missing-access.xml\n";

// Holds the order the tests depend on: locks, then domain and account, then the access and
// services files, then the load, and only after that the extra rooms and participants.
class IMServiceDiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The guard further down takes one of these global locks, so they have to exist first.
        CreateGlobalLocks(true);
        TDomainConfig config = testing::MakeDomainConfig();
        // The angle brackets make the tests notice if the description is written into the XML
        // without escaping.
        config.D_Description = "IM <Test>";
        testing::AddDomainWithConfig(inst_, "im.test", config);
        TUserSetting john = testing::MakeUser("john;johnny", "john", "x");
        testing::WriteAccounts("im.test", {john});
        // Written before the load, so that the list is on disk when the entry naming it is read.
        // It holds a single deny item and nothing about other senders.
        WriteRaw(inst_.Config("icq-access.xml"),
                 "<list name='icq'><item type='jid' value='bad@im.test' action='deny' "
                 "order='1'/></list>");
        WriteRaw(inst_.Config("imservices.dat"), kDiscoveryServices);
        // The load must succeed before the lobby can be found below, since the public section is
        // what creates that room.
        ASSERT_TRUE(LoadIMServices({}, false));
        TGlobalLockGuard lock(tlStandard);
        TRoomObject* lobby = FindRoom("lobby@conference.im.test");
        ASSERT_NE(lobby, nullptr);
        // Both participants share one JID, but the second has no nick. The room's count therefore
        // becomes 2, while browsing the room lists Jane alone.
        for (const char* nick : {"Jane", ""}) {
            auto p = std::make_unique<TParticipant>();
            p->JID = "jane@im.test/r";
            p->Nick = nick;
            lobby->Data.Participants.push_back(std::move(p));
        }
        // Neither of these rooms has a section of its own, so answers about them have to draw on
        // the entry of their domain. One sits on a service without namespaces, the other on a
        // service that lists two.
        ASSERT_NE(CreateRoom("quiet@plain.im.test", "Quiet"), nullptr);
        ASSERT_NE(CreateRoom("Talk@conference.im.test", "Talk"), nullptr);
    }
    // Rooms and service nodes are not owned by the fixture, so without this clean-up the next test
    // would start with the rooms made here. The lock covers both changes.
    void TearDown() override {
        TGlobalLockGuard lock(tlStandard);
        Rooms().Clear();
        SetIMServiceNodes({});
    }
    // The query Discover fills for To in NS, as text.
    static std::string Query(const std::string& to, std::string_view ns) {
        // The connection stays at its defaults, with no signed-in sender. The node gets its name
        // and namespace before the call, so a query that Discover leaves alone comes back as an
        // empty element with just xmlns.
        TIMConnection c;
        TXMPPNode query;
        query.Name = "query";
        query.SetAttribute("xmlns", ns);
        Discover(c, to, ns, query);
        return query.XML();
    }
    // Builds the expected text. The attributes are appended straight after xmlns, so a caller must
    // start them with a blank. An empty inner text gives the self-closing form, which is how an
    // unanswered query is written.
    static std::string Q(std::string_view ns, const std::string& inner,
                         const std::string& attributes = "") {
        const std::string head = "<query xmlns='" + std::string(ns) + "'" + attributes;
        return inner.empty() ? head + "/>" : head + ">" + inner + "</query>";
    }

    testing::TestInstallation inst_;
};

// Covers the choice between a domain's general entry and its node entry. Asking for node LOBBY
// finds the lobby section despite the case, while node other has no section and falls back to
// conference.im.test.
TEST_F(IMServiceDiscoveryTest, FindServiceNodeMatchesDomainCategoryAndNode) {
    struct TCase {
        const char *Domain, *Category, *Node;
        // The section name tells the two conference.im.test entries apart, which the domain alone
        // could not.
        const char* Found;  // section name, '' for none
    } const cases[] = {
        {"conference.im.test", "", "", "conference.im.test"},
        {"CONFERENCE.im.test", "conference", "", "conference.im.test"},
        {"conference.im.test", "conference", "lobby", "lobby@conference.im.test"},
        {"conference.im.test", "conference", "LOBBY", "lobby@conference.im.test"},
        {"conference.im.test", "conference", "other", "conference.im.test"},
        {"conference.im.test", "Conference", "", ""},  // the category is exact
        {"icq.im.test", "conference", "", ""},
        {"icq.im.test", "gateway", "anyone", "icq.im.test"},
        {"", "", "", ""},
        {"nowhere.test", "", "", ""},
    };
    for (const TCase& c : cases) {
        TServiceNode found;
        const bool any = FindServiceNode(c.Domain, c.Category, c.Node, found);
        // When nothing matched, the contents of found are not looked at and the empty string
        // stands for the result.
        EXPECT_EQ(any ? found.SectionName() : "", c.Found) << c.Domain << " " << c.Node;
    }
    // A private type keeps an entry out of the server's listings but not out of the host lookup.
    EXPECT_TRUE(IsServiceDomain("hidden.im.test", ""));
    EXPECT_TRUE(IsServiceDomain("plain.im.test", "conference"));
    EXPECT_FALSE(IsServiceDomain("icq.im.test", "conference"));
    // The server's own domain has no entry in the list, so it does not count as a service host.
    EXPECT_FALSE(IsServiceDomain("im.test", ""));
    // Emptying the list takes effect at once, without another load.
    SetIMServiceNodes({});
    EXPECT_FALSE(IsServiceDomain("conference.im.test", ""));
}

// Asks the server's own domain in each of the four dialects, then its users, a foreign domain and
// an unknown namespace. The mixed-case domain with a resource shows that neither affects the
// match.
TEST_F(IMServiceDiscoveryTest, TheServerAnswersForItsDomainsAndUsers) {
    EXPECT_EQ(Query("im.test", kDiscoInfoNS),
              Q(kDiscoInfoNS,
                "<identity category='server' name='IM &lt;Test&gt;' type='im'/>"
                "<feature var='jabber:iq:browse'/><feature var='jabber:iq:agents'/>"
                "<feature var='jabber:iq:register'/><feature var='jabber:iq:time'/>"
                "<feature var='jabber:iq:last'/><feature var='jabber:iq:version'/>"
                "<feature var='jabber:iq:roster'/><feature var='jabber:iq:private'/>"));
    // Every entry but the private one, whatever its domain.
    EXPECT_EQ(Query("IM.test/res", kDiscoItemsNS),
              Q(kDiscoItemsNS,
                "<item jid='conference.im.test' category='conference' name='Chat &amp; talk'/>"
                "<item jid='lobby@conference.im.test' category='conference' type='public' "
                "name='The Lobby'/>"
                "<item jid='plain.im.test' category='conference' name='Plain rooms'/>"
                "<item jid='icq.im.test' category='gateway' type='icq' name='ICQ'/>"));
    // Browse nests each entry's namespaces as ns children, whereas disco#items leaves them out.
    // The query element itself describes the domain in its attributes.
    EXPECT_EQ(Query("im.test", kBrowseNS),
              Q(kBrowseNS,
                "<item jid='conference.im.test' category='conference' name='Chat &amp; talk'>"
                "<ns>http://jabber.org/protocol/muc</ns><ns>jabber:iq:conference</ns></item>"
                "<item jid='lobby@conference.im.test' category='conference' type='public' "
                "name='The Lobby'/>"
                "<item jid='plain.im.test' category='conference' name='Plain rooms'/>"
                "<item jid='icq.im.test' category='gateway' type='icq' name='ICQ'>"
                "<ns>jabber:iq:gateway</ns><ns>jabber:iq:register</ns></item>",
                " name='IM &lt;Test&gt;' jid='im.test' type='jabber'"));
    // Here name holds the section name, not the name line of the file, and service holds the type,
    // which stays as an empty element when the entry has none.
    EXPECT_EQ(Query("im.test", kAgentsNS),
              Q(kAgentsNS,
                "<agent jid='conference.im.test'><name>conference.im.test</name><service/>"
                "</agent>"
                "<agent jid='lobby@conference.im.test'><name>lobby@conference.im.test</name>"
                "<service>public</service><groupchat/></agent>"
                "<agent jid='plain.im.test'><name>plain.im.test</name><service/><groupchat/>"
                "</agent>"
                "<agent jid='icq.im.test'><name>icq.im.test</name><service>icq</service>"
                "<transport/><register/></agent>"));
    // A user: browse says who it is, the other dialects nothing.
    EXPECT_EQ(Query("john@im.test/pc", kBrowseNS),
              Q(kBrowseNS, "", " jid='john@im.test/pc' category='user' name='john'"));
    // An address without an account still gets the user category; just the name is missing, so the
    // answer does differ between existing and unknown users.
    EXPECT_EQ(Query("nobody@im.test", kBrowseNS),
              Q(kBrowseNS, "", " jid='nobody@im.test' category='user'"));
    EXPECT_EQ(Query("john@im.test", kDiscoInfoNS), Q(kDiscoInfoNS, ""));
    // Not ours, or not a dialect.
    EXPECT_EQ(Query("elsewhere.test", kDiscoInfoNS), Q(kDiscoInfoNS, ""));
    // The namespace is echoed because the helper set it, not because Discover recognised it.
    EXPECT_EQ(Query("im.test", "jabber:iq:unknown"), Q("jabber:iq:unknown", ""));
}

// Asks the service hosts and their rooms directly. A room with a section answers with that
// section's data, and a room without one answers with the data of its domain's entry.
TEST_F(IMServiceDiscoveryTest, ServicesAndRoomsAnswerForThemselves) {
    // An identity writes its type even when empty, unlike the item elements, which drop the
    // attribute.
    EXPECT_EQ(Query("conference.im.test", kDiscoInfoNS),
              Q(kDiscoInfoNS,
                "<identity category='conference' type='' name='Chat &amp; talk'/>"
                "<feature var='http://jabber.org/protocol/muc'/>"
                "<feature var='jabber:iq:conference'/>"));
    EXPECT_EQ(Query("plain.im.test", kDiscoInfoNS),
              Q(kDiscoInfoNS,
                "<identity category='conference' type='' name='Plain rooms'/>"
                "<feature var='http://jabber.org/protocol/muc'/>"))
        << "a service without namespaces offers the room protocol";
    // The rooms, labelled with their participant count.
    EXPECT_EQ(Query("conference.im.test", kDiscoItemsNS),
              Q(kDiscoItemsNS,
                "<item jid='lobby@conference.im.test' name='The Lobby (2)'/>"
                "<item jid='Talk@conference.im.test' name='Talk (0)'/>"));
    // The lobby has its own section, which lists no namespaces, so its item has no children. Talk
    // has no section and shows the two namespaces of the conference.im.test entry.
    EXPECT_EQ(Query("conference.im.test", kBrowseNS),
              Q(kBrowseNS,
                "<item jid='lobby@conference.im.test' category='conference' name='The Lobby (2)'/>"
                "<item jid='Talk@conference.im.test' category='conference' name='Talk (0)'>"
                "<ns>http://jabber.org/protocol/muc</ns><ns>jabber:iq:conference</ns></item>",
                " category='conference' name='Chat &amp; talk' jid='conference.im.test'"));
    // A room: its section's identity, the features and the room protocol;
    // browse lists its participants.
    EXPECT_EQ(Query("lobby@conference.im.test", kDiscoInfoNS),
              Q(kDiscoInfoNS,
                "<identity category='conference' type='public' name='The Lobby'/>"
                "<feature var='http://jabber.org/protocol/muc'/>"));
    // The name is that of the service, not Quiet, because the identity comes from the entry and
    // not from the room.
    EXPECT_EQ(Query("quiet@plain.im.test", kDiscoInfoNS),
              Q(kDiscoInfoNS,
                "<identity category='conference' type='' name='Plain rooms'/>"
                "<feature var='http://jabber.org/protocol/muc'/>"));
    // The jid attribute repeats the address as it was asked, capital included, while the
    // participant's item uses the room's own spelling. One of the two participants appears, since
    // the other has no nick.
    EXPECT_EQ(
        Query("Lobby@conference.im.test", kBrowseNS),
        Q(kBrowseNS, "<item category='user' jid='lobby@conference.im.test/Jane' name='Jane'/>",
          " category='conference' type='public' name='The Lobby' "
          "jid='Lobby@conference.im.test'"));
    // With a resource in the address the room's identity is still given, but the participant list
    // is not.
    EXPECT_EQ(Query("lobby@conference.im.test/Jane", kBrowseNS),
              Q(kBrowseNS, "",
                " category='conference' type='public' name='The Lobby' "
                "jid='lobby@conference.im.test/Jane'"));
    EXPECT_EQ(Query("lobby@conference.im.test", kDiscoItemsNS), Q(kDiscoItemsNS, ""));
    // A private service still answers on its own domain; agents is for
    // the server's domains only.
    EXPECT_EQ(Query("hidden.im.test", kDiscoInfoNS),
              Q(kDiscoInfoNS,
                "<identity category='gateway' type='private' name='Hidden'/>"
                "<feature var='http://jabber.org/protocol/muc'/>"));
    EXPECT_EQ(Query("conference.im.test", kAgentsNS), Q(kAgentsNS, ""));
}

// Runs the icq list, a list whose file is missing and an entry without a list against several
// senders.
TEST_F(IMServiceDiscoveryTest, AccessListsLimitWhoUsesAService) {
    TServiceNode icq, hidden, plain;
    ASSERT_TRUE(FindServiceNode("icq.im.test", "", "", icq));
    ASSERT_TRUE(FindServiceNode("hidden.im.test", "", "", hidden));
    ASSERT_TRUE(FindServiceNode("plain.im.test", "", "", plain));
    struct TCase {
        const char* From;
        const TServiceNode* Node;
        bool Allowed;
    } const cases[] = {
        {"bad@im.test/r", &icq, false},
        {"BAD@im.test", &icq, false},
        {"good@im.test/r", &icq, true},
        {"bad@im.test/r", &hidden, true},  // its access file is missing
        {"bad@im.test/r", &plain, true},   // no access list
    };
    for (const TCase& c : cases) {
        TIMConnection conn;
        conn.JID = c.From;
        conn.StanzaTo = "user@" + c.Node->JID;
        EXPECT_EQ(ServiceAccessAllowed(pcMessage, conn, *c.Node), c.Allowed)
            << c.From << " " << c.Node->JID;
    }
}

// A services file as an administrator writes it, loaded by the service
// (access lists, rooms) and written back by the landed writer: the same
// entries come back, node sections and several history lines included.
TEST_F(IMServiceDiscoveryTest, ServicesFileRoundTripsThroughTheService) {
    // Mixes cases, a trailing comment, repeated history lines and an empty name. No blank line
    // separates the last two headers, so three headers yield two entries.
    WriteRaw(inst_.Config("imservices.dat"),
             "# our services\n"
             "[Rooms@Conference.IM.test]\n"
             "TYPE = Public   // the public room\n"
             "History=*;logs/rooms/{name}.log;1\n"
             "history=rooms;logs/rooms/main.log;0\n"
             "history=other;x.log\n"
             "ns=http://jabber.org/protocol/muc;jabber:iq:register\n"
             "name=\n"
             "\n"
             "[first.im.test]\n"
             "name=Merged away\n"
             "[second.im.test]\n"
             "category=Gateway\n"
             "access=icq-access.xml\n");
    ASSERT_TRUE(LoadIMServices({}, false));
    const TServiceNodes loaded = GetIMServiceNodes();
    // Asserted, not just expected, because the checks below index both entries. A count of 2 also
    // shows that the fixture's four other sections were replaced.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].SectionName(), "Rooms@conference.im.test");
    EXPECT_EQ(loaded[0].Type, "public");
    ASSERT_EQ(loaded[0].History.size(), 3u);
    // The third history line stops after the path, and its flag then reads as false.
    EXPECT_FALSE(loaded[0].History[2].Flag);
    EXPECT_EQ(loaded[1].SectionName(), "second.im.test") << "the second header names both";
    EXPECT_EQ(loaded[1].Name, "Merged away");
    EXPECT_EQ(loaded[1].Category, "gateway");
    EXPECT_NE(FindRoom("rooms@conference.im.test"), nullptr) << "the public room section";
    TIMConnection c;
    c.JID = "bad@im.test/r";
    c.StanzaTo = "x@second.im.test";
    // Uses the icq list the fixture wrote, this time with the check for any stanza kind instead of
    // messages.
    EXPECT_FALSE(ServiceAccessAllowed(pcAny, c, loaded[1]));

    // The save has to come before the second load, which then reads what the writer produced and
    // not the hand-written text.
    ASSERT_TRUE(SaveIMServices());
    ASSERT_TRUE(LoadIMServices({}, true));
    const TServiceNodes back = GetIMServiceNodes();
    // Equal sizes keep loaded[i] in range below; the history sizes are asserted for the same
    // reason.
    ASSERT_EQ(back.size(), loaded.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].SectionName(), loaded[i].SectionName());
        EXPECT_EQ(back[i].Category, loaded[i].Category);
        EXPECT_EQ(back[i].Type, loaded[i].Type);
        EXPECT_EQ(back[i].Name, loaded[i].Name);
        EXPECT_EQ(back[i].Namespaces, loaded[i].Namespaces);
        EXPECT_EQ(back[i].Access, loaded[i].Access);
        ASSERT_EQ(back[i].History.size(), loaded[i].History.size());
        for (std::size_t h = 0; h < back[i].History.size(); ++h) {
            EXPECT_EQ(back[i].History[h].Room, loaded[i].History[h].Room);
            EXPECT_EQ(back[i].History[h].Path, loaded[i].History[h].Path);
            EXPECT_EQ(back[i].History[h].Flag, loaded[i].History[h].Flag);
        }
    }
    // Compares the entries once more as formatted text, which includes whatever the writer puts
    // out beyond the fields compared above.
    EXPECT_EQ(FormatIMServices(back), FormatIMServices(loaded));
}

}  // namespace
}  // namespace corvane
