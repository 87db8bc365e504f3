#include "im/IMSessions.h"

#include <gtest/gtest.h>

#include "im/IMServerThread.h"
#include "mail/outgoing/GeneratedMessages.h"

namespace corvane {
namespace {

TEST(IMSessionsTest, BareJIDAndXMPPAddress) {
    EXPECT_EQ(BareJID("john@im.test/res/with/slash"), "john@im.test");
    EXPECT_EQ(BareJID("john@im.test"), "john@im.test");
    EXPECT_EQ(BareJID(""), "");
    EXPECT_TRUE(IsXMPPAddress("xmpp:john@im.test"));
    EXPECT_TRUE(IsXMPPAddress("<xmpp:john@im.test>"));
    EXPECT_FALSE(IsXMPPAddress("XMPP:john@im.test"));
    EXPECT_FALSE(IsXMPPAddress("john@im.test"));
}

// The index follows the sessions' full JIDs: a session without one is
// listed only, the last session of a bare JID takes its entry with it.
TEST(IMSessionsTest, IndexesSignedInSessionsByBareJID) {
    TSessions sessions;
    TIMSessionObject a, b, anonymous;
    a.Data.JID = "john@im.test/phone";
    b.Data.JID = "john@im.test/desk";
    for (TIMSessionObject* s : {&a, &b, &anonymous}) {
        sessions.AddSession(s);
        sessions.IndexSession(s);
    }
    EXPECT_EQ(sessions.All().size(), 3u);
    EXPECT_EQ(sessions.SessionsOf("john@im.test").size(), 2u);
    EXPECT_EQ(sessions.SessionsOf("").size(), 0u);
    EXPECT_EQ(sessions.CountOtherSessions("john@im.test/phone"), 1);
    sessions.RemoveSession(&a);
    EXPECT_EQ(sessions.CountOtherSessions("john@im.test/desk"), 0);
    sessions.RemoveSession(&b);
    EXPECT_TRUE(sessions.SessionsOf("john@im.test").empty());
    EXPECT_EQ(sessions.All().size(), 1u);
}

// The IM log never shows SASL data, passwords or digests.
TEST(IMSessionsTest, LogTextIsMasked) {
    struct TCase {
        const char* In;
        const char* Out;
    };
    const TCase cases[] = {
        {"<auth xmlns='s' mechanism='PLAIN'>AGpvaG4Ac2VjcmV0</auth>",
         "<auth xmlns='s' mechanism='PLAIN'>***</auth>"},
        {"<response xmlns='s'>dXNlcm5hbWU9</response>", "<response xmlns='s'>***</response>"},
        {"<response xmlns='s'/>", "<response xmlns='s'/>"},
        {"<iq type='set'><query xmlns='jabber:iq:auth'><username>j</username><password>secret"
         "</password><digest>abc</digest></query></iq>",
         "<iq type='set'><query xmlns='jabber:iq:auth'><username>j</username><password>***"
         "</password><digest>***</digest></query></iq>"},
        {"<message><body>password</body></message>", "<message><body>password</body></message>"},
        // A room password: in the join and in the room configuration form.
        {"<presence to='r@c.test/n'><x xmlns='http://jabber.org/protocol/muc'><password>pw"
         "</password></x></presence>",
         "<presence to='r@c.test/n'><x xmlns='http://jabber.org/protocol/muc'><password>***"
         "</password></x></presence>"},
        {"<x xmlns='jabber:x:data' type='submit'><field var='muc#roomconfig_roomname'><value>"
         "Club</value></field><field var='muc#roomconfig_roomsecret'><value>pw</value></field>"
         "<field var='muc#roomconfig_roomsecret'/></x>",
         "<x xmlns='jabber:x:data' type='submit'><field var='muc#roomconfig_roomname'><value>"
         "Club</value></field><field var='muc#roomconfig_roomsecret'><value>***</value></field>"
         "<field var='muc#roomconfig_roomsecret'/></x>"},
    };
    for (const TCase& c : cases) EXPECT_EQ(MaskXMPPLogText(c.In), c.Out) << c.In;
    const std::string id = NewXMPPStreamID();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_NE(id, NewXMPPStreamID());
}

}  // namespace
}  // namespace corvane
