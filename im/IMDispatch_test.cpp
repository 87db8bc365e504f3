#include "im/IMDispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/AccessGate.h"
#include "im/IMConnection.h"
#include "im/IMDelivery.h"
#include "im/IMRooms.h"
#include "im/IMServiceDiscovery.h"
#include "platform/os/WholeFile.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

// The message handler on its own, with connections built here: a client
// stream of jane's, and a server stream from peer.test (which the
// dispatcher does not let through before server links are verified, but
// whose stanzas the handler already routes as a verified link would).
class IMDispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        inst_.AddDomains({"im.test"});
        TUserSetting john = testing::MakeUser("john", "john", "x");
        john.Variant.User.MailboxPath = "im.test/john/";
        testing::WriteAccounts("im.test", {john});
        session_.Data.JID = "john@im.test/a";
        session_.Data.Presence.Available = true;
        TGlobalLockGuard lock(tlStandard);
        Sessions().AddSession(&session_);
        Sessions().IndexSession(&session_);
    }
    void TearDown() override {
        TGlobalLockGuard lock(tlStandard);
        Sessions().RemoveSession(&session_);
    }

    static void Stanza(TIMConnection& c, const std::string& to, const std::string& from,
                       const std::string& type, const std::string& body) {
        c.ElementName = "message";
        c.StanzaTo = to;
        c.StanzaFrom = from;
        c.StanzaType = type;
        c.StanzaID = "m1";
        c.ElementText = "<message to='" + to + "' id='m1'" +
                        (type.empty() ? "" : " type='" + type + "'") + "><body>" + body +
                        "</body></message>";
        c.Reply.clear();
    }
    static void Server(TIMConnection& c) {
        c.StreamXmlns = "jabber:server";
        c.ServerStream = true;
        c.StreamFrom = "peer.test";
    }

    testing::TestInstallation inst_;
    TIMSessionObject session_;
};

TEST_F(IMDispatchTest, ServerStreamMessagesForOurUsersOnly) {
    TIMConnection c;
    Server(c);
    // groupchat is refused only on client streams.
    Stanza(c, "john@im.test/a", "bob@peer.test/r", "groupchat", "hi");
    HandleMessage(c);
    EXPECT_EQ(c.Reply, "");
    EXPECT_EQ(session_.Data.OutputQueue,
              "<message id='m1' to='john@im.test/a' from='bob@peer.test/r' type='groupchat'>"
              "<body>hi</body></message>");
    session_.Data.OutputQueue.clear();
    Stanza(c, "john@im.test", "bob@forged.test", "chat", "forged");
    HandleMessage(c);
    EXPECT_EQ(c.Reply, "");
    Stanza(c, "carl@third.test", "bob@peer.test", "chat", "relay me");
    HandleMessage(c);
    EXPECT_NE(c.Reply.find("<not-allowed "), std::string::npos) << c.Reply;
    EXPECT_EQ(session_.Data.OutputQueue, "");
}

// Messages to a conference room: a sender the room refuses hears the
// room's "forbidden", a room that does not exist "item-not-found".
TEST_F(IMDispatchTest, ARoomsRefusalIsWhatTheSenderHears) {
    testing::WriteRaw(inst_.Config("imservices.dat"), "[conference.im.test]\r\nname=Rooms\r\n");
    ASSERT_TRUE(LoadIMServices({}, true));
    // The rooms and the service go with the test, however it ends.
    struct Cleanup {
        ~Cleanup() {
            TGlobalLockGuard lock(tlStandard);
            Rooms().Clear();
            SetIMServiceNodes({});
        }
    } cleanup;
    {
        TGlobalLockGuard lock(tlStandard);
        TRoomObject* room = CreateRoom("hall@conference.im.test", "");
        ASSERT_NE(room, nullptr);
        const struct {
            const char* JID;
            const char* Nick;
            TPRole Role;
        } occupants[] = {{"john@im.test/a", "Alpha", prParticipant},
                         {"jane@im.test/w", "Beta", prVisitor}};
        for (const auto& o : occupants) {
            auto p = std::make_unique<TParticipant>();
            p->JID = o.JID;
            p->Nick = o.Nick;
            p->Role = o.Role;
            room->Data.Participants.push_back(std::move(p));
        }
    }
    const struct {
        const char* From;
        const char* To;
        const char* Type;
        const char* Condition;  // '' when the room took it
    } cases[] = {
        {"john@im.test/a", "hall@conference.im.test", "groupchat", ""},
        // A visitor may speak to one occupant, not to the room.
        {"jane@im.test/w", "hall@conference.im.test/Alpha", "chat", ""},
        {"jane@im.test/w", "hall@conference.im.test", "groupchat", "forbidden"},
        {"bob@im.test/x", "hall@conference.im.test", "groupchat", "forbidden"},
        {"bob@im.test/x", "hall@conference.im.test/Alpha", "chat", "forbidden"},
        {"jane@im.test/w", "nowhere@conference.im.test", "groupchat", "item-not-found"},
        // No error answers an error.
        {"jane@im.test/w", "hall@conference.im.test", "error", ""},
    };
    for (const auto& k : cases) {
        TIMConnection c;
        c.StreamXmlns = "jabber:client";
        c.JID = k.From;
        Stanza(c, k.To, "", k.Type, "hi");
        HandleMessage(c);
        const std::string condition = k.Condition;
        if (condition.empty()) {
            EXPECT_EQ(c.Reply, "") << k.From << " to " << k.To;
        } else {
            EXPECT_EQ(c.Reply, std::string("<message id='m1' from='") + k.To + "' to='" + k.From +
                                   "' type='error'><body>hi</body><error type='cancel'><" +
                                   condition +
                                   " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"
                                   "</message>")
                << k.From << " to " << k.To;
        }
    }
}

// Presence from a server stream reaches a bare JID's sessions, or the one
// session of a full JID; a resource that is not online gets nothing.
TEST_F(IMDispatchTest, ServerStreamPresenceReachesTheNamedResourceOnly) {
    const struct {
        const char* To;
        const char* Type;
        const char* Delivered;
    } cases[] = {
        {"john@im.test", "", "<presence to='john@im.test' from='bob@peer.test/r'/>"},
        {"john@im.test/a", "unavailable",
         "<presence to='john@im.test/a' type='unavailable' from='bob@peer.test/r'/>"},
        {"john@im.test/b", "", ""},
        {"john@im.test/b", "unavailable", ""},
    };
    for (const auto& k : cases) {
        TIMConnection c;
        Server(c);
        c.ElementName = "presence";
        c.StanzaTo = k.To;
        c.StanzaFrom = "bob@peer.test/r";
        c.StanzaType = k.Type;
        c.ElementText = std::string("<presence to='") + k.To + "'" +
                        (*k.Type ? std::string(" type='") + k.Type + "'" : "") + "/>";
        HandlePresence(c);
        EXPECT_EQ(c.Reply, "") << k.To;
        TGlobalLockGuard lock(tlStandard);
        EXPECT_EQ(session_.Data.OutputQueue, k.Delivered) << k.To << " " << k.Type;
        session_.Data.OutputQueue.clear();
    }
}

// A probe is answered with the user's presence only for a contact that is
// subscribed to it: the user's own subscription to the contact's presence
// ("to") gives the contact nothing.
TEST_F(IMDispatchTest, AProbeIsAnsweredOnlyForASubscribedContact) {
    std::filesystem::create_directories(inst_.Mail("im.test/john/~im"));
    ASSERT_TRUE(
        SaveStringToFile("ann%40im.test;;;;1;;\nbob%40im.test;;;;2;;\ncy%40im.test;;;;3;;\n",
                         inst_.Mail("im.test/john/~im/roster.dat")));
    const struct {
        const char* From;
        bool Answered;
    } cases[] = {{"ann@im.test/r", false},
                 {"bob@im.test/r", true},
                 {"cy@im.test/r", true},
                 {"dan@im.test/r", false}};
    for (const auto& k : cases) {
        TIMConnection c;
        c.StreamXmlns = "jabber:client";
        c.JID = k.From;
        c.ElementName = "presence";
        c.StanzaTo = "john@im.test";
        c.StanzaType = "probe";
        c.StanzaID = "p1";
        c.ElementText = "<presence to='john@im.test' type='probe' id='p1'/>";
        HandlePresence(c);
        EXPECT_EQ(c.Reply.find("from='john@im.test/a'") != std::string::npos, k.Answered)
            << k.From << ": " << c.Reply;
    }
}

// A full offline queue refuses the message with "service-unavailable"
// and the message's content comes back; the queue keeps what it held.
TEST_F(IMDispatchTest, AFullOfflineQueueAnswersServiceUnavailable) {
    {
        TGlobalLockGuard lock(tlStandard);
        Sessions().RemoveSession(&session_);
    }
    const std::string queue = inst_.Mail("im.test/john/~im/pending.dat");
    std::filesystem::create_directories(inst_.Mail("im.test/john/~im"));
    std::string full;
    for (std::size_t i = 0; i < kIMOfflineMaxStanzas; ++i) full += "<m/>";
    ASSERT_TRUE(SaveStringToFile(full, queue));
    TIMConnection c;
    c.StreamXmlns = "jabber:client";
    c.JID = "jane@im.test/w";
    Stanza(c, "john@im.test", "", "chat", "one too many");
    HandleMessage(c);
    EXPECT_EQ(c.Reply,
              "<message id='m1' from='john@im.test' to='jane@im.test/w' type='error'>"
              "<body>one too many</body><error type='cancel'><service-unavailable "
              "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>");
    EXPECT_EQ(LoadFileToString(queue), full);
    // Room again once it was sent: the message is stored with its stamp.
    std::filesystem::remove(queue);
    Stanza(c, "john@im.test", "", "chat", "stored");
    HandleMessage(c);
    EXPECT_EQ(c.Reply, "");
    const std::string stored = LoadFileToString(queue);
    EXPECT_EQ(stored.rfind("<message id='m1' to='john@im.test' from='jane@im.test/w' "
                           "type='chat'><body>stored</body><x xmlns='jabber:x:delay' "
                           "from='jane@im.test/w' stamp='",
                           0),
              0u)
        << stored;
}

}  // namespace
}  // namespace corvane
