/*
 * Tests the address helpers, the session registry, the masking of log text and the choice of
 * messages kept for a user who goes offline. The registry test uses a registry of its own and
 * sessions on the stack, so it leaves the process-wide one untouched. The other tests are mostly
 * tables of inputs with their expected results, and the stanza texts are compared whole.
 */
#include "im/IMSessions.h"

#include <gtest/gtest.h>

#include "im/IMServerThread.h"
#include "mail/outgoing/GeneratedMessages.h"

namespace corvane {
namespace {

TEST(IMSessionsTest, BareJIDAndXMPPAddress) {
    // The cut is at the first slash, so the further slashes belong to the resource.
    EXPECT_EQ(BareJID("john@im.test/res/with/slash"), "john@im.test");
    EXPECT_EQ(BareJID("john@im.test"), "john@im.test");
    EXPECT_EQ(BareJID(""), "");
    EXPECT_TRUE(IsXMPPAddress("xmpp:john@im.test"));
    EXPECT_TRUE(IsXMPPAddress("<xmpp:john@im.test>"));
    // The scheme is matched by exact case, and the next line shows that an address without it does
    // not count.
    EXPECT_FALSE(IsXMPPAddress("XMPP:john@im.test"));
    EXPECT_FALSE(IsXMPPAddress("john@im.test"));
}

// The index follows the sessions' full JIDs: a session without one is
// listed only, the last session of a bare JID takes its entry with it.
TEST(IMSessionsTest, IndexesSignedInSessionsByBareJID) {
    TSessions sessions;
    // The third session gets no JID, which stands for a connection that has not signed in.
    TIMSessionObject a, b, anonymous;
    a.Data.JID = "john@im.test/phone";
    b.Data.JID = "john@im.test/desk";
    for (TIMSessionObject* s : {&a, &b, &anonymous}) {
        sessions.AddSession(s);
        // Called for the anonymous session too, where it must do nothing; the empty lookup below
        // confirms that no entry was made under an empty key.
        sessions.IndexSession(s);
    }
    EXPECT_EQ(sessions.All().size(), 3u);
    EXPECT_EQ(sessions.SessionsOf("john@im.test").size(), 2u);
    EXPECT_EQ(sessions.SessionsOf("").size(), 0u);
    // Two sessions share the bare JID and one of them is the phone itself, which leaves 1.
    EXPECT_EQ(sessions.CountOtherSessions("john@im.test/phone"), 1);
    // Removal alone has to clear the index as well, as no separate unindexing is done here.
    sessions.RemoveSession(&a);
    EXPECT_EQ(sessions.CountOtherSessions("john@im.test/desk"), 0);
    sessions.RemoveSession(&b);
    EXPECT_TRUE(sessions.SessionsOf("john@im.test").empty());
    // The anonymous session is the one left in the list.
    EXPECT_EQ(sessions.All().size(), 1u);
}

// The IM log never shows SASL data, passwords or digests.
TEST(IMSessionsTest, LogTextIsMasked) {
    struct TCase {
        const char* In;
        const char* Out;
    };
    // Masking goes by element and by field, not by the word: a message body that says password
    // stays as it is. In the configuration form the room name remains readable and the room
    // secret's value is replaced. Empty elements have nothing to hide and keep their self-closing
    // form.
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
    // Two calls in a row must give different stream IDs, each 32 characters long.
    const std::string id = NewXMPPStreamID();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_NE(id, NewXMPPStreamID());
}

TEST(IMSessionsTest, JIDsAreChecked) {
    // One length at the limit and one just past it: a resource of 1,023 bytes passes and one of
    // 1,024 fails.
    const std::string long1023(1023, 'r'), long1024(1024, 'r');
    struct TCase {
        std::string JID;
        bool Valid;
    };
    // The valid addresses come first, including ones without a local part, with a trailing dot,
    // with non-ASCII letters and with a bracketed IPv6 host. Each invalid one breaks a single
    // part, so a failure points to the check concerned.
    const TCase cases[] = {
        {"john@im.test", true},
        {"john@im.test/home", true},
        {"im.test", true},
        {"im.test/res", true},
        {"john@im.test.", true},
        {"j\xc3\xb6rg@im.test/b\xc3\xbcro", true},
        {"john@[::1]", true},
        {"john@im.test/a/b@c", true},  // a resource may hold '/' and '@'
        {"john@im.test/" + long1023, true},
        {"john@im.test/" + long1024, false},
        {std::string(1024, 'l') + "@im.test", false},
        {"john@im.test/", false},  // an empty resource
        {"@im.test", false},
        {"john@", false},
        {"", false},
        {"/res", false},
        {"jo hn@im.test", false},
        {"jo\"hn@im.test", false},
        {"jo<hn@im.test", false},
        {"a@b@im.test", false},
        {"john@im..test", false},
        {"john@.im.test", false},
        {"john@im test", false},
        {"john@im.test/re\x01s", false},
        {"john@im.test/\xc3", false},  // not UTF-8
        {"j\xff@im.test", false},
    };
    // The address is printed on failure, since the table rows have no names.
    for (const TCase& c : cases) EXPECT_EQ(IsValidJID(c.JID), c.Valid) << c.JID;
}

// What a session that ends leaves for the user's offline queue: messages
// for the user, not those for the session itself, nor presence, iq, room
// messages or errors.
TEST(IMSessionsTest, OfflineRemainderOfAnEndedSession) {
    const std::string own = "john@im.test/old";
    const std::string queued =
        "<message to='john@im.test' id='bare'><body>1</body></message>"
        "<message to='john@im.test/old' id='own'><body>2</body></message>"
        "<message to='John@IM.test/OLD' id='own2'><body>2</body></message>"
        "<message to='john@im.test/gone' id='other'><body>3</body></message>"
        "<message id='none'><body>4</body></message>"
        "<message to='john@im.test/old' type='groupchat' id='room'><body>5</body></message>"
        "<message to='john@im.test' type='error' id='err'/>"
        "<presence to='john@im.test/old' from='room@conference.im.test/x'/>"
        "<iq type='set' id='push'><query xmlns='jabber:iq:roster'/></iq>";
    // Three of the nine stanzas remain, unchanged and in their order. The message for the resource
    // gone is kept because that is not this session, and the one without an address is kept as
    // well.
    EXPECT_EQ(OfflineRemainder(queued, own),
              "<message to='john@im.test' id='bare'><body>1</body></message>"
              "<message to='john@im.test/gone' id='other'><body>3</body></message>"
              "<message id='none'><body>4</body></message>");
    // An empty queue yields an empty remainder.
    EXPECT_EQ(OfflineRemainder("", own), "");
}

}  // namespace
}  // namespace corvane
