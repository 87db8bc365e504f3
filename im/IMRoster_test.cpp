#include "im/IMRoster.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AccessGate.h"
#include "im/IMConnection.h"
#include "im/IMDelivery.h"
#include "im/IMDispatch.h"
#include "im/IMPresence.h"
#include "im/IMPrivacy.h"
#include "im/IMServerLinks.h"
#include "platform/os/WholeFile.h"
#include "store/testing/AccountTestFixtures.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A domain im.test with the users ann, bob and cy (each with a full name
// and a mailbox folder), a group "staff" of ann, bob and cy and a list.
class IMRosterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateGlobalLocks(true);
        inst_.AddDomains({"im.test"});
        std::vector<TUserSetting> accounts;
        for (const char* name : {"ann", "bob", "cy"}) {
            TUserSetting u = testing::MakeUser(name, name, "x");
            u.Variant.User.MailboxPath = std::string("im.test/") + name + "/";
            u.NameComment = std::string("Full ") + name + ";comment";
            accounts.push_back(u);
        }
        TUserSetting staff = testing::MakeAccount(aaGroup, "staff");
        staff.Variant.List.ListFile = "lists/staff.txt";
        accounts.push_back(staff);
        testing::WriteAccounts("im.test", accounts);
        ForceDirectories(inst_.Root() + "lists");
        ASSERT_TRUE(SaveStringToFile("Ann <ann@im.test>\r\nbob@im.test\r\ncy@im.test;x\r\n",
                                     inst_.Root() + "lists/staff.txt"));
    }
    void TearDown() override {
        TGlobalLockGuard lock(tlStandard);
        for (auto& c : connections_) Sessions().RemoveSession(&c->Session);
    }
    std::string Folder(const std::string& user) const {
        return inst_.Mail("im.test/" + user + "/~im/");
    }
    std::string Roster(const std::string& user) const {
        return LoadFileToString(Folder(user) + "roster.dat");
    }
    void WriteRoster(const std::string& user, const std::string& text) const {
        ForceDirectories(Folder(user));
        ASSERT_TRUE(SaveStringToFile(text, Folder(user) + "roster.dat"));
    }
    std::string Pending(const std::string& user) const {
        return LoadFileToString(Folder(user) + "pending.dat");
    }
    // A signed-in session of JID, with an available presence when Show is
    // given.
    TIMConnection& SignIn(const std::string& jid, const char* show = nullptr) {
        auto& c = connections_.emplace_back(std::make_unique<TIMConnection>());
        c->Session.Connection = c.get();
        c->JID = jid;
        c->Bound = c->SASLDone = true;
        c->UserFolder = Folder(jid.substr(0, jid.find('@')));
        c->Session.Data.JID = jid;
        if (show != nullptr) {
            c->Session.Data.Presence.Available = true;
            c->Session.Data.Presence.Content = std::string("<show>") + show + "</show>";
        }
        TGlobalLockGuard lock(tlStandard);
        Sessions().AddSession(&c->Session);
        Sessions().IndexSession(&c->Session);
        return *c;
    }
    static std::string TakeOutput(TIMConnection& c) {
        TGlobalLockGuard lock(tlStandard);
        std::string out;
        out.swap(c.Session.Data.OutputQueue);
        return out;
    }
    static TRosterItem Item(const std::string& jid, std::int32_t bits, const std::string& ask = "",
                            const std::string& groups = "") {
        TRosterItem i;
        i.JID = jid;
        i.Subscription = bits;
        i.Ask = ask;
        i.Groups = groups;
        return i;
    }
    testing::TestInstallation inst_;
    std::vector<std::unique_ptr<TIMConnection>> connections_;
};

// The line form and the read normalisation, one line at a time.
TEST_F(IMRosterTest, ReadsLinesWithTheirNormalisation) {
    TRosterItem written = Item("bob@im.test", 3, "", "Friends;;");
    written.Name = "Bob B";
    EXPECT_EQ(RosterLine(written), "bob%40im.test;Bob%20B;Friends%3B%3B;;3;;");
    struct TCase {
        const char* Text;
        std::vector<std::string> JIDs;
        std::string FirstAsk;
        std::int32_t FirstBits;
    };
    const TCase cases[] = {
        {"bob%40im.test;;;;0;;\n", {"bob@im.test"}, "subscribe", 0},
        {"bob%40im.test;;;SubScribe;3;;\n", {"bob@im.test"}, "", 3},
        {"bob%40im.test;;;subscribe;1;;\n", {"bob@im.test"}, "subscribe", 1},
        {"bob%40im.test%2Fhome;;;;2;;\r\nbob%40im.test;;;;3;;\r\n", {"bob@im.test"}, "", 2},
        {"%5Bstaff%40im.test%5D;;;;3;;\ncy%40im.test;;;;x;;", {"cy@im.test"}, "subscribe", 0},
        {";;;;3;;\n\n", {}, "", 0},
    };
    for (const TCase& c : cases) {
        WriteRoster("ann", c.Text);
        TRoster r{Item("stale@x", 1)};
        bool error = true;
        EXPECT_EQ(LoadRoster(Folder("ann"), r, "", "", false, false, &error), !c.JIDs.empty());
        EXPECT_FALSE(error);
        std::vector<std::string> jids;
        for (const TRosterItem& i : r) jids.push_back(i.JID);
        EXPECT_EQ(jids, c.JIDs) << c.Text;
        if (r.empty()) continue;
        EXPECT_EQ(r[0].Ask, c.FirstAsk) << c.Text;
        EXPECT_EQ(r[0].Subscription, c.FirstBits) << c.Text;
    }
    // Filters: by JID (or all others) and by group.
    WriteRoster("ann", "bob%40im.test;;a%3B%3B;;3;;\ncy%40im.test;;b%3B%3B;;3;;\n");
    TRoster r;
    LoadRoster(Folder("ann"), r, "Bob@IM.test/res", "", false, false, nullptr);
    ASSERT_EQ(r.size(), 1u);
    LoadRoster(Folder("ann"), r, "bob@im.test", "", false, true, nullptr);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].JID, "cy@im.test");
    LoadRoster(Folder("ann"), r, "", "B", false, false, nullptr);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].JID, "cy@im.test");
    // A missing file is an empty roster; one that cannot be read is an error.
    bool error = false;
    EXPECT_FALSE(LoadRoster(Folder("bob"), r, "", "", false, false, &error));
    EXPECT_FALSE(error);
    fs::remove(Folder("ann") + "roster.dat");
    fs::create_directory(Folder("ann") + "roster.dat");
    EXPECT_FALSE(LoadRoster(Folder("ann"), r, "", "", false, false, &error));
    EXPECT_TRUE(error);
}

TEST(IMRosterNamesTest, SubscriptionNamesAndSharedFolders) {
    struct TCase {
        std::int32_t Bits;
        const char* Name;
    };
    for (const TCase& c : {TCase{0, "none"}, TCase{1, "to"}, TCase{2, "from"}, TCase{3, "both"},
                           TCase{7, "remove"}, TCase{4, "remove"}}) {
        bool from = false, to = false;
        EXPECT_EQ(GetSubscriptionName(c.Bits, from, to), c.Name);
        EXPECT_EQ(from, (c.Bits & 2) != 0);
        EXPECT_EQ(to, (c.Bits & 1) != 0);
    }
    // A domain that would lead out of the config folder names none.
    const std::string folder = GetDomainRosterFolder("ann@IM.test/r");
    EXPECT_EQ(folder.substr(folder.size() - 8), "im.test/");
    for (const char* jid : {"a@..", "a@x\\..\\etc", "a@x\\y", "a@", "a@x\ty", "a@x..y"})
        EXPECT_EQ(GetDomainRosterFolder(jid), "") << jid;
}

// The shared roster: a group line becomes one item per user account, named
// by its full name, with the group line's groups, kind and extra; every
// item reads as both.
TEST_F(IMRosterTest, SharedRosterExpandsGroupAccounts) {
    const std::string shared = GetDomainRosterFolder("ann@im.test");
    ForceDirectories(shared);
    ASSERT_TRUE(SaveStringToFile(
        "%5Bstaff%40im.test%5D;ignored;Team%3B%3B;;0;;\nboss%40im.test;Boss;;;0;;\n",
        shared + "roster.dat"));
    WriteRoster("ann", "bob%40im.test;My%20Bob;;;1;;\n");
    TRoster r;
    LoadRoster(Folder("ann"), r, "", "", false, false, nullptr);
    LoadRoster(shared, r, "", "", true, false, nullptr);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].Name, "My Bob");  // the own item comes first and wins
    EXPECT_EQ(r[0].Subscription, 1);
    EXPECT_EQ(r[1].JID, "ann@im.test");
    EXPECT_EQ(r[1].Name, "Full ann");
    EXPECT_EQ(r[1].Groups, "Team;;");
    EXPECT_EQ(r[2].JID, "cy@im.test");
    EXPECT_EQ(r[3].JID, "boss@im.test");
    for (std::size_t i = 1; i < r.size(); ++i) {
        EXPECT_EQ(r[i].Subscription, 3);
        EXPECT_EQ(r[i].Ask, "");
    }
    // Contacts by mask: the own roster by its bits, the shared one by its
    // own field for plain lines and always for group members; not merged.
    std::vector<std::string> list;
    EXPECT_TRUE(GetRosterContacts(Folder("ann"), list, 1, "ann@im.test/r"));
    EXPECT_EQ(list, (std::vector<std::string>{"bob@im.test", "ann@im.test", "bob@im.test",
                                              "cy@im.test"}));
    EXPECT_TRUE(GetRosterContacts(Folder("ann"), list, 2, ""));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(GetRosterContacts(Folder("cy"), list, 3, ""));
}

// The flag matrix of an update, with what is stored and what is pushed.
TEST_F(IMRosterTest, UpdateFlagsMergeAndPush) {
    TIMConnection& ann = SignIn("ann@im.test/pc");
    WriteRoster("ann",
                "bob%40im.test;Bob;Old%3B%3B;subscribe;1;;%3Cx%2F%3E\n"
                "%5Bstaff%5D;;;;3;;\n");
    struct TCase {
        const char* Label;
        bool Merge, KeepAsk, KeepOwn;
        std::int32_t Bits;
        std::string Ask;
        std::int32_t StoredBits;
        std::string StoredAsk, StoredName, StoredGroups;
    };
    const TCase cases[] = {
        // A client's roster set: its bits never count, its ask neither.
        {"set", false, true, false, 3, "", 1, "subscribe", "", ""},
        {"merge", true, false, false, 2, "", 3, "", "Bob", "Old;;"},
        {"own", false, false, true, 2, "", 2, "", "", ""},
    };
    for (const TCase& c : cases) {
        WriteRoster("ann", "bob%40im.test;Bob;Old%3B%3B;subscribe;1;;\n%5Bstaff%5D;;;;3;;\n");
        TRoster changes{Item("Bob@im.test", c.Bits, c.Ask)};
        ASSERT_TRUE(
            UpdateRoster("ann@im.test", Folder("ann"), changes, c.Merge, c.KeepAsk, "", c.KeepOwn))
            << c.Label;
        TRoster r;
        LoadRoster(Folder("ann"), r, "", "", false, false, nullptr);
        ASSERT_EQ(r.size(), 1u) << c.Label;  // the bracketed line is gone
        EXPECT_EQ(r[0].Subscription, c.StoredBits) << c.Label;
        EXPECT_EQ(r[0].Ask, c.StoredAsk) << c.Label;
        EXPECT_EQ(r[0].Name, c.StoredName) << c.Label;
        EXPECT_EQ(r[0].Groups, c.StoredGroups) << c.Label;
        EXPECT_EQ(TakeOutput(ann).find("<iq type='set'><query xmlns='jabber:iq:roster'><item "
                                       "jid='Bob@im.test'"),
                  0u)
            << c.Label;
    }
    // A conference item and two groups, pushed as such.
    TRosterItem room = Item("room@conf.test", 0, "", "a;;b;;");
    room.Kind = "conference";
    room.Name = "Room";
    TRoster changes{room};
    ASSERT_TRUE(UpdateRoster("ann@im.test", Folder("ann"), changes, false, false, "", true));
    EXPECT_EQ(TakeOutput(ann),
              "<iq type='set'><query xmlns='jabber:iq:roster'><conference jid='room@conf.test' "
              "name='Room' type='conference' subscription='none'><group>a</group><group>b</group>"
              "</conference></query></iq>");
}

// Removing an item tells the contact and clears the owner's from bit in
// the contact's roster; removing an unknown item only pushes.
TEST_F(IMRosterTest, RemovalUnsubscribesTheContact) {
    TIMConnection& bob = SignIn("bob@im.test/m");
    WriteRoster("ann", "bob%40im.test;;;;3;;\ncy%40im.test;;;;3;;\n");
    WriteRoster("bob", "ann%40im.test;;;;3;;\n");
    TRosterItem gone = Item("bob@im.test", 0);
    gone.Remove = true;
    TRosterItem unknown = Item("nobody@im.test", 0);
    unknown.Remove = true;
    TRoster changes{gone, unknown};
    ASSERT_TRUE(UpdateRoster("ann@im.test", Folder("ann"), changes, false, true, "", false));
    EXPECT_EQ(Roster("ann"), "cy%40im.test;;;;3;;\n");
    EXPECT_EQ(Roster("bob"), "ann%40im.test;;;;1;;\n");
    EXPECT_EQ(Pending("bob"),
              "<presence from='ann@im.test' to='bob@im.test' type='unsubscribe'/>"
              "<presence from='ann@im.test' to='bob@im.test' type='unsubscribed'/>");
    EXPECT_EQ(TakeOutput(bob),
              "<iq type='set'><query xmlns='jabber:iq:roster'><item "
              "jid='ann@im.test' subscription='to'/></query></iq>");
    EXPECT_EQ(Pending("nobody"), "");
}

// A roster that cannot be read is never replaced and nothing is pushed; two
// updates of one roster at once both land.
TEST_F(IMRosterTest, UpdatesNeitherClobberNorLose) {
    TIMConnection& ann = SignIn("ann@im.test/pc");
    ForceDirectories(Folder("ann") + "roster.dat");
    TRoster changes{Item("bob@im.test", 1)};
    EXPECT_FALSE(UpdateRoster("ann@im.test", Folder("ann"), changes, false, false, "", true));
    EXPECT_TRUE(fs::is_directory(Folder("ann") + "roster.dat"));
    EXPECT_EQ(TakeOutput(ann), "");
    fs::remove(Folder("ann") + "roster.dat");

    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                TRoster one{Item("c" + std::to_string(t * kEach + i) + "@im.test", 3)};
                UpdateRoster("ann@im.test", Folder("ann"), one, false, false, "", true);
            }
        });
    for (std::thread& t : threads) t.join();
    TRoster r;
    LoadRoster(Folder("ann"), r, "", "", false, false, nullptr);
    EXPECT_EQ(r.size(), static_cast<std::size_t>(kThreads * kEach));
}

// The presence builder's forms, and the delay stamp of the sender's last
// activity.
TEST_F(IMRosterTest, PresenceStanzasAndLastActivity) {
    TPresence on{true, false, "<show>away</show>", 0}, hidden{true, true, "<show/>", 0};
    EXPECT_EQ(BuildPresenceStanza("7", "a@im.test/r", "b&c@im.test", &on, false, false),
              "<presence from='a@im.test/r' to='b&amp;c@im.test' id='7'><show>away</show>"
              "</presence>");
    EXPECT_EQ(BuildPresenceStanza("", "a", "", &hidden, false, false),
              "<presence from='a' type='unavailable'/>");
    EXPECT_EQ(BuildPresenceStanza("", "a", "", &hidden, false, true),
              "<presence from='a' type='invisible'/>");
    EXPECT_EQ(BuildPresenceStanza("", "", "", nullptr, false, true),
              "<presence type='unavailable'/>");

    EXPECT_EQ(LastActivity("nobody@im.test", "", false, 0), 0);
    EXPECT_GT(LastActivity("ann@im.test", "", false, 0), 1700000000);  // never written
    EXPECT_EQ(LastActivity("ann@im.test/r", "", true, 12), 0);
    EXPECT_EQ(LoadFileToString(Folder("ann") + "last.dat"), "12\r\n");
    const std::time_t then = std::time(nullptr) - 90;
    utimbuf times{then, then};
    ASSERT_EQ(::utime((Folder("ann") + "last.dat").c_str(), &times), 0);
    EXPECT_NEAR(LastActivity("ann@im.test", "", false, 0), 90, 2);
    const std::string stanza = BuildPresenceStanza("", "ann@im.test/r", "b", &on, true, false);
    // The age is counted in whole seconds and the moment computed in
    // fractions of a day: the stamp may fall on the second before or after.
    bool stamped = false;
    for (const std::time_t moment : {then - 1, then, then + 1}) {
        std::tm tm{};
        gmtime_r(&moment, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H:%M:%S", &tm);
        stamped =
            stamped || stanza.find(std::string("<x from='ann@im.test/r' stamp='") + stamp +
                                   "' xmlns='jabber:x:delay'/></presence>") != std::string::npos;
    }
    EXPECT_TRUE(stamped) << stanza;
}

// Send mode reaches the contacts receiving the user's presence and the
// user's other resource (a contact in the shared roster too gets it twice),
// never the sender; probe mode brings the contacts' presences back stamped.
TEST_F(IMRosterTest, BroadcastAndProbe) {
    const std::string shared = GetDomainRosterFolder("ann@im.test");
    ForceDirectories(shared);
    ASSERT_TRUE(SaveStringToFile("bob%40im.test;;;;3;;\n", shared + "roster.dat"));
    WriteRoster("ann", "bob%40im.test;;;;3;;\ncy%40im.test;;;;1;;\n");
    TIMConnection& ann = SignIn("ann@im.test/pc", "chat");
    TIMConnection& phone = SignIn("ann@im.test/phone", "away");
    TIMConnection& bob = SignIn("bob@im.test/m", "dnd");
    TIMConnection& cy = SignIn("cy@im.test/x", "xa");
    BroadcastPresence(ann, false);
    const std::string toBob =
        "<presence from='ann@im.test/pc' to='bob@im.test/m'><show>chat</show></presence>";
    EXPECT_EQ(TakeOutput(bob), toBob + toBob);
    EXPECT_EQ(TakeOutput(cy), "");  // cy's presence goes to ann, not the reverse
    EXPECT_NE(TakeOutput(phone).find("to='ann@im.test/phone'><show>chat"), std::string::npos);
    EXPECT_EQ(TakeOutput(ann), "");

    BroadcastPresence(ann, true);
    const std::string probes = TakeOutput(ann);
    for (const char* from : {"cy@im.test/x'", "bob@im.test/m'", "ann@im.test/phone'"})
        EXPECT_NE(probes.find(std::string("<presence from='") + from), std::string::npos) << probes;
    EXPECT_NE(probes.find("xmlns='jabber:x:delay'"), std::string::npos);
    EXPECT_EQ(TakeOutput(bob), "");

    // The end of a session: unavailable to the contacts, last.dat 0.
    EndSessionPresence(ann);
    EXPECT_EQ(TakeOutput(bob).find("<presence from='ann@im.test/pc' to='bob@im.test/m' "
                                   "type='unavailable'/>"),
              0u);
    EXPECT_EQ(LoadFileToString(Folder("ann") + "last.dat"), "0\r\n");
}

// Presence a client directs at one entity: a bare local JID reaches every
// session of it, a full one that session alone, a remote JID leaves
// through the server link with the client's own full JID as sender;
// "invisible" goes out as "unavailable" without content. Whoever still has
// the client's directed available presence is told "unavailable" when the
// client's broadcast goes unavailable, those told already are not.
TEST_F(IMRosterTest, DirectedPresence) {
    ASSERT_TRUE(SaveStringToFile("remote.test=\n", inst_.Config("imhosts.dat")));
    SetServerLinkThreadsEnabled(false);
    StopServerLinks();
    TIMConnection& ann = SignIn("ann@im.test/pc", "chat");
    ann.StreamXmlns = "jabber:client";
    TIMConnection& bobM = SignIn("bob@im.test/m", "dnd");
    TIMConnection& bobW = SignIn("bob@im.test/w", "dnd");
    TIMConnection& cy = SignIn("cy@im.test/x", "xa");
    const auto send = [&ann](const std::string& to, const std::string& type,
                             const std::string& inner) {
        ann.ElementName = "presence";
        ann.StanzaTo = to;
        ann.StanzaFrom = "forged@elsewhere.test";
        ann.StanzaType = type;
        ann.StanzaID = "";
        ann.ElementText = "<presence from='forged@elsewhere.test'" +
                          (to.empty() ? "" : " to='" + to + "'") +
                          (type.empty() ? "" : " type='" + type + "'") +
                          (inner.empty() ? "/>" : ">" + inner + "</presence>");
        ann.Reply.clear();
        HandlePresence(ann);
        EXPECT_EQ(ann.Reply, "") << to << " " << type;
    };
    struct TCase {
        const char* To;
        const char* Type;
        std::string ToBobM, ToBobW;
        std::string Remote;  // what the link to remote.test gains
    };
    const std::string away = "<show>away</show><status>brb</status>";
    const TCase cases[] = {
        {"bob@im.test", "",
         "<presence from='ann@im.test/pc' to='bob@im.test'>" + away + "</presence>",
         "<presence from='ann@im.test/pc' to='bob@im.test'>" + away + "</presence>", ""},
        {"bob@im.test/w", "", "",
         "<presence from='ann@im.test/pc' to='bob@im.test/w'>" + away + "</presence>", ""},
        {"carl@remote.test/x", "", "", "",
         "<presence from='ann@im.test/pc' to='carl@remote.test/x'>" + away + "</presence>"},
        {"bob@im.test/w", "invisible", "",
         "<presence from='ann@im.test/pc' to='bob@im.test/w' type='unavailable'/>", ""},
        // No other resource stands in for one that is not online.
        {"bob@im.test/gone", "", "", "", ""},
    };
    for (const TCase& k : cases) {
        send(k.To, k.Type, away);
        EXPECT_EQ(TakeOutput(bobM), k.ToBobM) << k.To << " " << k.Type;
        EXPECT_EQ(TakeOutput(bobW), k.ToBobW) << k.To << " " << k.Type;
        const auto queued = QueuedForRemoteServer("remote.test", "im.test");
        EXPECT_EQ(queued.empty() ? "" : queued.back(), k.Remote) << k.To << " " << k.Type;
        StopServerLinks();  // what it held comes back to ann as an error
        TakeOutput(ann);
    }
    EXPECT_EQ(TakeOutput(cy), "");
    // Ann's active list keeps her presence from cy: neither sent nor
    // remembered.
    {
        TGlobalLockGuard lock(tlStandard);
        TPrivacyItem hide;
        hide.ItemType = ptJID;
        hide.Value = "cy@im.test";
        hide.Checks[pcAny] = hide.Checks[pcPresenceOut] = true;
        ann.Session.Data.Privacy.ActiveList = "hide";
        ann.Session.Data.Privacy.Items = {hide};
    }
    send("cy@im.test", "", away);
    EXPECT_EQ(TakeOutput(cy), "");
    send("bob@im.test/m", "", away);
    EXPECT_NE(TakeOutput(bobM), "");
    send("bob@im.test/m", "unavailable", "");
    TakeOutput(bobM);

    // Going offline: bare bob and carl still have ann's directed presence,
    // bob/w was told already.
    send("", "unavailable", "");
    const std::string bare = TakeOutput(bobM);
    EXPECT_NE(bare.find("<presence from='ann@im.test/pc' to='bob@im.test' type='unavailable'/>"),
              std::string::npos)
        << bare;
    EXPECT_EQ(TakeOutput(bobW).find("to='bob@im.test/w'"), std::string::npos);
    EXPECT_EQ(TakeOutput(cy), "");
    const auto queued = QueuedForRemoteServer("remote.test", "im.test");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0],
              "<presence from='ann@im.test/pc' to='carl@remote.test/x' "
              "type='unavailable'/>");
    EXPECT_TRUE(ann.DirectedPresence.empty());
    StopServerLinks();
    SetServerLinkThreadsEnabled(true);
}

// The subscription exchange between two local users: the stanza X sends,
// what both rosters hold afterwards and what reaches Y.
TEST_F(IMRosterTest, SubscriptionExchange) {
    struct TCase {
        const char* Label;
        std::string AnnRoster, BobRoster;  // before
        const char* Type;
        std::string AnnAfter, BobAfter;
        std::string BobPending;  // what Y's offline queue gains
        bool BobPushed;
        const char* Before = nullptr;  // a stanza X sent first
    };
    const TCase cases[] = {
        {"subscribe", "bob%40im.test;;;;0;;\n", "", "subscribe", "bob%40im.test;;;subscribe;0;;\n",
         "",
         "<presence to='bob@im.test' from='ann@im.test' type='subscribe'><status>hi</status>"
         "</presence>",
         false},
        // The request makes the item, asking.
        {"subscribe without an item", "", "", "subscribe", "bob%40im.test;;;subscribe;0;;\n", "",
         "<presence to='bob@im.test' from='ann@im.test' type='subscribe'><status>hi</status>"
         "</presence>",
         false},
        {"subscribe while subscribed", "bob%40im.test;;;;1;;\n", "", "subscribe",
         "bob%40im.test;;;;1;;\n", "", "", false},
        {"subscribed to a request", "", "ann%40im.test;;;subscribe;0;;\n", "subscribed",
         "bob%40im.test;;;;2;;\n", "ann%40im.test;;;;1;;\n", "", true},
        {"unsolicited subscribed", "", "", "subscribed", "", "", "", false},
        {"subscribed with no request", "", "ann%40im.test;;;;2;;\n", "subscribed", "",
         "ann%40im.test;;;;2;;\n", "", false},
        // An item in state none reads with ask "subscribe", but Y never
        // asked: the grant is ignored.
        {"subscribed to a none item", "", "ann%40im.test;;;;0;;\n", "subscribed", "",
         "ann%40im.test;;;;0;;\n", "", false},
        {"subscribed to a stored ask", "", "ann%40im.test;;;subscribe;2;;\n", "subscribed",
         "bob%40im.test;;;;2;;\n", "ann%40im.test;;;;3;;\n", "", true},
        // A request X turned down is over, also after Y's roster was
        // rewritten (cy's none item stays without an ask in the file); the
        // refusal made no item in X's roster.
        {"subscribed after a refusal", "", "ann%40im.test;;;subscribe;0;;\ncy%40im.test;;;;0;;\n",
         "subscribed", "", "ann%40im.test;;;;0;;\ncy%40im.test;;;;0;;\n", "", false,
         "unsubscribed"},
        {"unsubscribed", "bob%40im.test;;;;3;;\n", "ann%40im.test;;;;3;;\n", "unsubscribed",
         "bob%40im.test;;;;1;;\n", "ann%40im.test;;;;2;;\n", "", true},
        // Y answers at once in its name; Y, still receiving X's presence,
        // gets it.
        {"unsubscribe", "bob%40im.test;;;;3;;\n", "ann%40im.test;;;;3;;\n", "unsubscribe",
         "bob%40im.test;;;;2;;\n", "ann%40im.test;;;;1;;\n",
         "<presence from='ann@im.test/pc' to='bob@im.test'><show>chat</show></presence>", true},
    };
    for (const TCase& c : cases) {
        for (const char* user : {"ann", "bob"}) fs::remove_all(Folder(user));
        if (!c.AnnRoster.empty()) WriteRoster("ann", c.AnnRoster);
        if (!c.BobRoster.empty()) WriteRoster("bob", c.BobRoster);
        TIMConnection& bob = SignIn("bob@im.test/m");
        TIMConnection& ann = SignIn("ann@im.test/pc", "chat");
        const auto send = [&](const std::string& type) {
            ann.StanzaTo = "bob@im.test";
            ann.StanzaType = type;
            const std::string status = type == "subscribe" ? "<status>hi</status>" : "";
            HandlePresenceSubscription(
                ann, "<presence to='bob@im.test' type='" + type + "'>" + status + "</presence>",
                false);
        };
        if (c.Before != nullptr) {
            send(c.Before);
            TakeOutput(bob);
            TakeOutput(ann);
        }
        send(c.Type);
        EXPECT_EQ(Roster("ann"), c.AnnAfter) << c.Label;
        EXPECT_EQ(Roster("bob"), c.BobAfter) << c.Label;
        const std::string pending = Pending("bob");
        if (std::string(c.Type) == "subscribed" && c.BobPushed) {
            // After a grant, the granting resource's presence follows.
            EXPECT_NE(pending.find("<presence from='ann@im.test/pc' to='bob@im.test'><show>chat"),
                      std::string::npos)
                << c.Label << pending;
        } else {
            EXPECT_EQ(pending, c.BobPending) << c.Label;
        }
        const std::string out = TakeOutput(bob);
        EXPECT_EQ(out.find("jabber:iq:roster") != std::string::npos, c.BobPushed) << c.Label << out;
        if (std::string(c.Type) == "unsubscribe") {
            EXPECT_NE(TakeOutput(ann).find("<presence to='ann@im.test' from='bob@im.test' "
                                           "type='unsubscribed'/>"),
                      std::string::npos);
        }
        TGlobalLockGuard lock(tlStandard);
        for (auto& conn : connections_) Sessions().RemoveSession(&conn->Session);
        connections_.clear();
    }
}

}  // namespace
}  // namespace corvane
