#include "im/IMRoomJoin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/AccessGate.h"
#include "core/IMServices.h"
#include "im/IMConnection.h"
#include "im/IMRoomMessages.h"
#include "im/IMServiceDiscovery.h"
#include "im/IMStanzaSeams.h"
#include "platform/rtl/SysDateTime.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

constexpr const char* kServices =
    "[conference.im.test]\r\n"
    "name=Chat rooms\r\n"
    "type=public\r\n";

TParticipant Person(TPRole role, TPAff affiliation, bool notPresent = false) {
    TParticipant p;
    p.Role = role;
    p.Affiliation = affiliation;
    p.NotPresent = notPresent;
    return p;
}

class IMRoomRulesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        testing::WriteRaw(inst_.Config("imservices.dat"), kServices);
        ASSERT_TRUE(LoadIMServices({}, true));
        TGlobalLockGuard lock(tlStandard);
        room_ = CreateRoom("hall@conference.im.test", "");
        ASSERT_NE(room_, nullptr);
    }
    void TearDown() override {
        TGlobalLockGuard lock(tlStandard);
        Rooms().Clear();
        SetIMServiceNodes({});
    }
    TParticipant& Add(const std::string& jid, const std::string& nick, TPRole role, TPAff aff,
                      bool notPresent = false) {
        auto p = std::make_unique<TParticipant>();
        p->JID = jid;
        p->Nick = nick;
        p->Role = role;
        p->Affiliation = aff;
        p->NotPresent = notPresent;
        room_->Data.Participants.push_back(std::move(p));
        return *room_->Data.Participants.back();
    }

    testing::TestInstallation inst_;
    TRoomObject* room_ = nullptr;
};

TEST_F(IMRoomRulesTest, ActionRightsFollowRoleAndAffiliation) {
    TParticipant owner = Person(prModerator, paOwner);
    TParticipant admin = Person(prModerator, paAdmin);
    TParticipant moderator = Person(prModerator, paNone);
    TParticipant member = Person(prParticipant, paMember);
    TParticipant visitor = Person(prVisitor, paNone);
    TParticipant gone = Person(prNone, paMember);
    struct TCase {
        TMUCAction Action;
        const TParticipant* Actor;
        const TParticipant* Target;
        bool Allowed;
    } const cases[] = {
        {mucSubject, &member, nullptr, true},
        {mucSubject, &visitor, nullptr, false},
        {mucKick, &moderator, &visitor, true},
        {mucKick, &moderator, &admin, false},  // not a moderator's peer
        {mucKick, &moderator, nullptr, false},
        {mucVoice, &member, &visitor, false},
        {mucBan, &admin, &member, true},
        {mucBan, &admin, &owner, false},
        {mucBan, &admin, nullptr, true},  // a list request
        {mucBan, &owner, &admin, true},
        {mucMember, &moderator, &visitor, false},
        {mucAdmin, &admin, &member, false},
        {mucOwner, &owner, nullptr, true},
        {mucDestroy, &admin, nullptr, false},
        {mucInvite, &visitor, nullptr, true},
        {mucInvite, &gone, nullptr, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MUCActionAllowed(c.Action, *c.Actor, c.Target), c.Allowed)
            << int(c.Action) << " actor " << RoleName(c.Actor->Role) << "/"
            << AffiliationName(c.Actor->Affiliation);
}

TEST_F(IMRoomRulesTest, RealJIDsByWhoisAndSendingRights) {
    const TParticipant owner = Person(prModerator, paOwner);
    const TParticipant moderator = Person(prModerator, paNone);
    const TParticipant plain = Person(prParticipant, paMember);
    TRoomAttrib& a = room_->Data.RoomAttrib;
    EXPECT_TRUE(CanSeeRealJID(*room_, owner));
    EXPECT_FALSE(CanSeeRealJID(*room_, moderator));
    a.SemiAnonymous = true;
    EXPECT_TRUE(CanSeeRealJID(*room_, moderator));
    EXPECT_FALSE(CanSeeRealJID(*room_, plain));
    a.SemiAnonymous = false;
    a.Anonymous = true;  // whois "anyone"
    EXPECT_TRUE(CanSeeRealJID(*room_, plain));

    TParticipant visitor = Person(prVisitor, paNone);
    EXPECT_FALSE(CanSendToRoom(*room_, visitor, ""));
    EXPECT_TRUE(CanSendToRoom(*room_, visitor, "Alpha")) << "a private message";
    a.Moderated = true;
    EXPECT_FALSE(CanSendToRoom(*room_, visitor, "Alpha"));
    TParticipant absent = Person(prModerator, paOwner, true);
    EXPECT_FALSE(CanSendToRoom(*room_, absent, ""));
}

TEST_F(IMRoomRulesTest, NicksAndBareJIDsAreTakenOnce) {
    TParticipant& alpha = Add("john@im.test/pc", "Alpha", prModerator, paOwner);
    Add("jane@im.test/pc", "Beta", prParticipant, paNone);
    struct TCase {
        const char* Nick;
        const char* JID;
        bool InUse;
    } const cases[] = {
        {"  ", "bob@im.test/x", true},      // empty after trimming
        {"beta", "bob@im.test/x", true},    // letter case ignored
        {"Gamma", "JANE@im.test/y", true},  // the bare JID is in the room
        {"Gamma", "bob@im.test/x", false},
    };
    for (const TCase& c : cases) {
        TParticipant* other = nullptr;
        EXPECT_EQ(NickInUse(*room_, c.Nick, c.JID, other), c.InUse) << c.Nick << " " << c.JID;
    }
    // The own entry does not count against itself.
    TParticipant* own = &alpha;
    EXPECT_FALSE(NickInUse(*room_, "alpha", "john@im.test/phone", own));
    EXPECT_EQ(RoomJIDNick("hall@conference.im.test/ Big Nick /rest"), "Big Nick");
    EXPECT_EQ(RoomJIDNick("hall@conference.im.test"), "");
}

TEST_F(IMRoomRulesTest, OccupantItemCodes) {
    TParticipant subject = Person(prParticipant, paMember);
    subject.JID = "jane@im.test/pc";
    subject.Nick = "Beta";
    const TParticipant owner = Person(prModerator, paOwner);
    const TParticipant plain = Person(prParticipant, paNone);
    TOccupantExtra extra;
    extra.Nick = "Bee";
    extra.ActorNick = "Alpha";
    extra.Nodes.emplace_back();
    extra.Nodes.back().Name = "reason";
    extra.Nodes.back().AddText("a <b> & c");
    const auto build = [&](const TParticipant& viewer, int code) {
        TXMPPNode x;
        x.Name = "x";
        BuildOccupantItem(&subject, &viewer, *room_, code, extra, x);
        return x.InnerXML();
    };
    EXPECT_EQ(build(plain, 0), "<item affiliation='member' role='participant'/>");
    EXPECT_EQ(build(owner, kMUCNickChanged),
              "<item affiliation='member' role='participant' jid='jane@im.test/pc' nick='Bee'/>"
              "<status code='303'/>");
    EXPECT_EQ(build(plain, kMUCKicked),
              "<item affiliation='member' role='participant'><actor nick='Alpha'/>"
              "<reason>a &lt;b&gt; &amp; c</reason></item><status code='307'/>");
    EXPECT_EQ(
        build(plain, kMUCAppendExtra),
        "<item affiliation='member' role='participant'/><reason>a &lt;b&gt; &amp; c</reason>");
    EXPECT_EQ(build(plain, kMUCWithNick),
              "<item affiliation='member' role='participant' nick='Beta'/>");
}

// A room administration request of Sender as the daemon's iq handler
// gives it.
std::string Admin(const std::string& sender, const std::string& type, const std::string& query) {
    TIMConnection c;
    c.JID = sender;
    c.StanzaID = "q1";
    c.StanzaTo = "hall@conference.im.test";
    c.StanzaType = type;
    c.ElementName = "iq";
    c.ElementText =
        "<iq type='" + type + "' id='q1' to='hall@conference.im.test'>" + query + "</iq>";
    EXPECT_TRUE(RoomAdminRequest(c));
    return c.Reply;
}

TEST_F(IMRoomRulesTest, ARefusedAdminSetCreatesNothingAndWritesNothing) {
    Add("john@im.test/pc", "Alpha", prModerator, paOwner);
    Add("bob@im.test/pc", "Gamma", prVisitor, paNone);
    ASSERT_TRUE(SaveRooms(false));
    const std::string file = RoomsFile();
    const std::string before = testing::ReadRaw(file);
    // A visitor bans a stranger and promotes itself.
    const std::string reply =
        Admin("bob@im.test/pc", "set",
              "<query xmlns='http://jabber.org/protocol/muc#admin'>"
              "<item jid='stranger@im.test' affiliation='outcast'/>"
              "<item nick='Gamma' affiliation='owner'/><item nick='Alpha' role='none'/></query>");
    EXPECT_TRUE(reply.starts_with(
        "<iq id='q1' from='hall@conference.im.test' to='bob@im.test/pc' type='error'>"))
        << reply;
    EXPECT_TRUE(
        reply.ends_with("<error type='cancel'><not-allowed "
                        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"))
        << reply;
    EXPECT_EQ(room_->Data.Participants.size(), 2u);
    EXPECT_EQ(room_->Data.Participants[1]->Affiliation, paNone);
    EXPECT_EQ(testing::ReadRaw(file), before) << "nothing changed, nothing written";
    // The owner's ban of the same stranger makes a stored outcast.
    Admin("john@im.test/pc", "set",
          "<query xmlns='http://jabber.org/protocol/muc#admin'>"
          "<item jid='stranger@im.test' affiliation='outcast'/></query>");
    ASSERT_EQ(room_->Data.Participants.size(), 3u);
    EXPECT_EQ(room_->Data.Participants[2]->Affiliation, paOutcast);
    EXPECT_TRUE(room_->Data.Participants[2]->NotPresent);
    EXPECT_NE(testing::ReadRaw(file), before);
    // Only an admin lists the outcasts, with their nicks.
    EXPECT_NE(Admin("bob@im.test/pc", "get",
                    "<query xmlns='http://jabber.org/protocol/muc#admin'>"
                    "<item affiliation='outcast'/></query>")
                  .find("<query xmlns='http://jabber.org/protocol/muc#admin'/>"),
              std::string::npos);
    EXPECT_NE(Admin("john@im.test/pc", "get",
                    "<query xmlns='http://jabber.org/protocol/muc#admin'>"
                    "<item affiliation='outcast'/></query>")
                  .find("<item affiliation='outcast' role='none' jid='stranger@im.test' nick=''/>"),
              std::string::npos);
}

TEST_F(IMRoomRulesTest, AModeratorKicksOccupantsButNotMembers) {
    Add("mod@im.test/pc", "Mod", prModerator, paNone);
    Add("ann@im.test/pc", "Ann", prParticipant, paNone);
    Add("mem@im.test/pc", "Mem", prParticipant, paMember);
    const auto kick = [](const char* nick) {
        return Admin(
            "mod@im.test/pc", "set",
            std::string("<query xmlns='http://jabber.org/protocol/muc#admin'><item nick='") + nick +
                "' role='none'/></query>");
    };
    kick("Ann");
    kick("Mem");  // the membership is an admin's to take
    ASSERT_EQ(room_->Data.Participants.size(), 2u);
    EXPECT_EQ(room_->Data.Participants[1]->Nick, "Mem");
    EXPECT_EQ(room_->Data.Participants[1]->Role, prParticipant);
    EXPECT_EQ(room_->Data.Participants[1]->Affiliation, paMember);
}

TEST_F(IMRoomRulesTest, WhoisAnyoneShowsRealJIDsAndOwnerListsAreNotDuplicated) {
    Add("john@im.test/pc", "Alpha", prModerator, paOwner);
    const std::string form =
        "<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
        "type='submit'><field var='muc#owner_whois'><value>anyone</value></field>"
        "<field var='muc#owner_roomowners'><value>ann@im.test\nbo@im.test</value></field>"
        "</x></query>";
    Admin("john@im.test/pc", "set", form);
    Admin("john@im.test/pc", "set", form);
    EXPECT_TRUE(room_->Data.RoomAttrib.Anonymous);
    EXPECT_TRUE(CanSeeRealJID(*room_, Person(prVisitor, paNone)));
    ASSERT_EQ(room_->Data.Participants.size(), 3u) << "one entry per JID";
    EXPECT_EQ(room_->Data.Participants[2]->Affiliation, paOwner);
    const std::string shown =
        Admin("john@im.test/pc", "get", "<query xmlns='http://jabber.org/protocol/muc#owner'/>");
    EXPECT_NE(shown.find("<field var='muc#owner_whois' label='Real JIDs shown to' "
                         "type='list-single'><value>anyone</value>"),
              std::string::npos)
        << shown;
}

TEST(IMRoomLogTest, LogPathsAndLines) {
    const TDateTime when = EncodeDate(2026, 3, 7) + (9 * 60 + 5) / 1440.0;
    struct TCase {
        const char* Template;
        const char* Room;
        const char* Path;
    } const cases[] = {
        {"rooms/{name}-\"yyyymmdd\".log", "Club@Conf.test", "rooms/Club-20260307.log"},
        {"{SERVICE}/{Name}.log", "club@Conf.Test", "conf.test/club.log"},
        {"plain.log", "club@conf.test", "plain.log"},
        // A room node that would climb out of the log folder gives no path.
        {"rooms/{name}.log", "..@conf.test", ""},
        {"rooms/{name}.log", "a\\b@conf.test", ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ExpandRoomLogPath(c.Template, c.Room, when), c.Path) << c.Template;
    EXPECT_EQ(RoomLogLine("Beta", "two\nlines &amp; more", when),
              "[09:05] <Beta> two\n lines & more");
    EXPECT_EQ(RoomLogLine("", "Alpha has arrived", when), "[09:05] %% Alpha has arrived");
    EXPECT_EQ(FormatLogBody("<b>bold</b> text"), "bold text");
}

}  // namespace
}  // namespace corvane
