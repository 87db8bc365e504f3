/*
 * Tests the room list and rooms.xml against a temporary installation whose services file defines
 * which rooms may exist. The tests create rooms through CreateRoom, change their Data directly,
 * save, and then compare either the raw file or the list after a fresh load. Other tests start
 * from a hand-written rooms.xml to pin down what the reader accepts, corrects or drops. Room list
 * and service entries are global to the process, so the fixture empties both after each test.
 */
#include "im/IMRooms.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "core/IMServices.h"
#include "im/IMServiceDiscovery.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

// Services for the rooms: a conference service with room log rules, a
// section of one public room, and a gateway (no rooms).
constexpr const char* kServices =
    "[lobby@fixed.im.test]\r\n"
    "type=public\r\n"
    "name=The Lobby\r\n"
    "\r\n"
    "[conference.im.test]\r\n"
    "name=Chat rooms\r\n"
    "ns=http://jabber.org/protocol/muc\r\n"
    "ns=jabber:iq:conference\r\n"
    "history=*;logs/rooms/all.log;0\r\n"
    "history=Club;logs/rooms/club.log;1\r\n"
    "\r\n"
    "[public.im.test]\r\n"
    "type=public\r\n"
    "\r\n"
    "[gateway.im.test]\r\n"
    "category=gateway\r\n";

// The installation is a member, so its folder exists before SetUp writes into it and outlives
// TearDown.
class IMRoomsTest : public ::testing::Test {
  protected:
    // The services must be loaded before any room is created, because CreateRoom refuses a JID
    // that no conference entry serves.
    void SetUp() override {
        CreateGlobalLocks(true);
        WriteRaw(inst_.Config("imservices.dat"), kServices);
        ASSERT_TRUE(LoadIMServices({}, true));
    }
    void TearDown() override {
        TGlobalLockGuard lock(tlStandard);
        // Without this, rooms of one test would still be found by the next, as Rooms() returns the
        // same object throughout the process.
        Rooms().Clear();
        SetIMServiceNodes({});
    }
    // Supplies the lock that CreateRoom expects its caller to hold.
    static TRoomObject* Create(const std::string& jid, const std::string& name = "") {
        TGlobalLockGuard lock(tlStandard);
        return CreateRoom(jid, name);
    }
    // Changes memory only; a test that wants the participant in the file calls SaveRooms
    // afterwards. The returned reference survives later additions, because the vector holds
    // pointers and the participant itself does not move.
    static TParticipant& Add(TRoomObject& room, const std::string& jid, const std::string& nick,
                             TPRole role, TPAff aff, bool notPresent = false) {
        auto p = std::make_unique<TParticipant>();
        p->JID = jid;
        p->Nick = nick;
        p->Role = role;
        p->Affiliation = aff;
        p->NotPresent = notPresent;
        room.Data.Participants.push_back(std::move(p));
        return *room.Data.Participants.back();
    }
    // The rooms of rooms.xml read into a fresh list.
    static std::vector<std::string> Reloaded() {
        {
            // This lock has its own scope and is released before LoadRooms, which takes the locks
            // it needs itself.
            TGlobalLockGuard lock(tlStandard);
            Rooms().Clear();
        }
        // The result is ignored on purpose of the callers' comparison: a missing file simply
        // yields an empty list.
        LoadRooms();
        std::vector<std::string> jids;
        TGlobalLockGuard lock(tlStandard);
        for (const auto& room : Rooms().All()) jids.push_back(room->Data.JID);
        return jids;
    }

    testing::TestInstallation inst_;
};

TEST_F(IMRoomsTest, CreateRoomNeedsItsConferenceServiceAndASafeName) {
    struct TCase {
        const char* JID;
        bool Made;
    } const cases[] = {
        {"Club@Conference.IM.test/nick", true},  // bare, letter case kept
        {"lobby@fixed.im.test", true},           // the section of this very room
        {"other@fixed.im.test", false},          // that section names another room
        {"room@gateway.im.test", false},         // not a conference service
        {"room@nowhere.test", false},
        {"conference.im.test", false},  // no room node
        {"..@conference.im.test", false},
        {"a..b@conference.im.test", false},
        {"back\\slash@conference.im.test", false},
        {"tab\tname@conference.im.test", false},
    };
    // The rooms made here stay in the list; the checks below use the first two, Club and lobby.
    for (const TCase& c : cases) EXPECT_EQ(Create(c.JID) != nullptr, c.Made) << c.JID;

    // The JID differs from the created one in letter case and carries a nick; neither matters to
    // the search.
    TRoomObject* club = FindRoom("club@conference.im.test/someone");
    ASSERT_NE(club, nullptr);
    const TRoomData& d = club->Data;
    EXPECT_EQ(d.JID, "Club@Conference.IM.test");
    EXPECT_EQ(d.Name, d.JID) << "a room made without a name is named by its JID";
    EXPECT_EQ(d.ServiceNode.Name, "Chat rooms");
    // The last matching history rule wins; the room node compares without
    // letter case.
    EXPECT_EQ(d.History, "logs/rooms/club.log");
    // Comes from the "1" at the end of the Club rule; the "*" rule before it has "0".
    EXPECT_TRUE(d.SendJoin);
    // Persistence follows from type=public, which the conference section does not have.
    EXPECT_FALSE(d.RoomAttrib.Persistent);
    EXPECT_TRUE(FindRoom("lobby@FIXED.im.test")->Data.RoomAttrib.Persistent);
    ASSERT_NE(Create("x@public.im.test", "X"), nullptr);
    EXPECT_TRUE(FindRoom("x@public.im.test")->Data.RoomAttrib.Persistent);
    // Its section has no history rule, so the path template stays empty and the room has no log.
    EXPECT_EQ(FindRoom("x@public.im.test")->Data.History, "");
    EXPECT_EQ(FindRoom("nothing@conference.im.test"), nullptr);
    // "@conference.im.test" is 19 bytes long: 240 + 19 = 259 exceeds the limit of 255, while 230 +
    // 19 = 249 below fits. The node alone would pass in both cases.
    EXPECT_EQ(Create(std::string(240, 'r') + "@conference.im.test"), nullptr)
        << "too long to keep whole";
    EXPECT_NE(Create(std::string(230, 'r') + "@conference.im.test"), nullptr);
    // One byte over the limit for a node.
    EXPECT_FALSE(IsSafeRoomNode(std::string(256, 'a')));
    // The explicit length 5 keeps the NUL and the x after it; without it the string would end at
    // "nul", which is an acceptable name.
    EXPECT_FALSE(IsSafeRoomNode(std::string("nul\0x", 5)));
}

// The file as written: persistent rooms only, values as attributes in
// their order, empty strings left out, Booleans 1/0, ordinals, three blanks
// per level, no declaration; mode 0600; an independent parser reads it.
TEST_F(IMRoomsTest, RoomsFileHoldsThePersistentRoomsOnly) {
    TRoomObject* lobby = Create("lobby@fixed.im.test");
    ASSERT_NE(lobby, nullptr);
    TRoomObject* club = Create("club@conference.im.test", "Club <&> \"night\"");
    ASSERT_NE(club, nullptr);
    // Even a present owner does not bring this room into the file, since only the Persistent
    // attribute decides.
    Add(*club, "john@im.test/pc", "johnny", prModerator, paOwner);
    {
        TGlobalLockGuard lock(tlStandard);
        TRoomData& d = lobby->Data;
        d.Desc = "";
        d.Subject = "Welcome & <hello>";
        // Carries a password and must not show up in the file; the comparison of the whole text
        // below proves that.
        d.X = "<x xmlns='http://jabber.org/protocol/muc'><password>pw</password></x>";
        d.RoomAttrib.PasswordProtected = true;
        // The apostrophe checks escaping: it has to appear as &apos; in the file and as itself in
        // the parser's answer.
        d.RoomAttrib.Pasword = "s3cret'";
        Add(*lobby, "jane@im.test/home", "Jane", prParticipant, paMember);
        // A stored outcast without a nick: the Nick attribute is missing from the expected text,
        // while the role 0 is still written.
        Add(*lobby, "out@im.test", "", prNone, paOutcast, true);
        // True because this block already holds tlStandard.
        ASSERT_TRUE(SaveRooms(true));
    }
    const std::string file = RoomsFile();
    const std::string text = ReadRaw(file);
    // Compares the full text, so a change in attribute order, indentation or line ends fails here
    // too.
    EXPECT_EQ(text,
              "<Rooms>\r\n"
              "   <RoomObject JID=\"lobby@fixed.im.test\" Name=\"lobby@fixed.im.test\" "
              "ServiceNodeName=\"fixed.im.test\" ServiceNodeFType=\"public\" SendJoin=\"0\" "
              "Subject=\"Welcome &amp; &lt;hello&gt;\">\r\n"
              "      <Participants>\r\n"
              "         <Participant JID=\"jane@im.test/home\" Nick=\"Jane\" NotPresent=\"0\" "
              "Role=\"2\" Affiliation=\"2\"/>\r\n"
              "         <Participant JID=\"out@im.test\" NotPresent=\"1\" Role=\"0\" "
              "Affiliation=\"1\"/>\r\n"
              "      </Participants>\r\n"
              "      <RoomAttrib Persistent=\"1\" PasswordProtected=\"1\" "
              "Pasword=\"s3cret&apos;\" Moderated=\"0\" MembersOnly=\"0\" Anonymous=\"0\" "
              "SemiAnonymous=\"0\" NonAnonymous=\"0\"/>\r\n"
              "   </RoomObject>\r\n"
              "</Rooms>\r\n")
        << "the club is not persistent; the join element stays in memory";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Starts as a failure, so success has to be reported by the tool run. Error output is merged
    // into the text and shown if the check fails.
    int code = -1;
    const std::string out =
        testing::ToolOutput("xmllint --xpath 'string(/Rooms/RoomObject/RoomAttrib/@Pasword)' " +
                                testing::ShellQuote(file) + " 2>&1",
                            &code);
    EXPECT_EQ(code, 0) << out;
    // The line feed is added by xmllint and is not part of the password.
    EXPECT_EQ(out, "s3cret'\n");
}

// A room read back has its attributes, subject and participants, nobody
// present; its service copy is the conference entry that serves it now.
TEST_F(IMRoomsTest, StoredRoomsComeBackWithNobodyPresent) {
    TRoomObject* lobby = Create("lobby@fixed.im.test", "Lobby");
    TRoomObject* empty = Create("x@public.im.test", "Empty");
    ASSERT_NE(lobby, nullptr);
    ASSERT_NE(empty, nullptr);
    {
        TGlobalLockGuard lock(tlStandard);
        // 303 bytes, more than the 255 that cut the other strings, with markup characters at the
        // end where a cut would lose them.
        lobby->Data.Subject = std::string(300, 's') + "<&>";
        lobby->Data.Desc = "Talk";
        lobby->Data.RoomAttrib.Moderated = true;
        lobby->Data.RoomAttrib.NonAnonymous = true;
        // Saved as present (NotPresent is false by default), so the check after the reload shows
        // that the reader overrides the stored value.
        Add(*lobby, "jane@im.test/home", "Jane", prModerator, paAdmin);
        ASSERT_TRUE(SaveRooms(true));
    }
    EXPECT_NE(ReadRaw(RoomsFile()).find("<Participants/>"), std::string::npos)
        << "a room without participants has an empty list";
    // Reloading frees the rooms created above, so lobby and empty must not be used after this; the
    // test looks the rooms up again.
    EXPECT_EQ(Reloaded(), (std::vector<std::string>{"lobby@fixed.im.test", "x@public.im.test"}));
    TRoomObject* back = FindRoom("lobby@fixed.im.test");
    ASSERT_NE(back, nullptr);
    const TRoomData& d = back->Data;
    EXPECT_EQ(d.Name, "Lobby");
    EXPECT_EQ(d.Desc, "Talk");
    EXPECT_EQ(d.Subject, std::string(300, 's') + "<&>") << "a subject has any length";
    EXPECT_TRUE(d.RoomAttrib.Persistent);
    EXPECT_TRUE(d.RoomAttrib.Moderated);
    EXPECT_TRUE(d.RoomAttrib.NonAnonymous);
    EXPECT_FALSE(d.RoomAttrib.Anonymous);
    ASSERT_EQ(d.Participants.size(), 1u);
    EXPECT_TRUE(d.Participants[0]->NotPresent);
    EXPECT_EQ(d.Participants[0]->Role, prModerator);
    EXPECT_EQ(d.Participants[0]->Affiliation, paAdmin);
    // The file holds only the domain and type of the entry, so this name can come only from the
    // loaded services.
    EXPECT_EQ(d.ServiceNode.Name, "The Lobby") << "refreshed from the services file";
    EXPECT_TRUE(FindRoom("x@public.im.test")->Data.Participants.empty());
}

// What the reader makes of files it did not write.
TEST_F(IMRoomsTest, ReadingForeignFiles) {
    const std::string file = RoomsFile();
    EXPECT_EQ(Reloaded(), std::vector<std::string>{}) << "no file";
    EXPECT_FALSE(LoadRooms());
    WriteRaw(file, "<Other/>");
    EXPECT_FALSE(LoadRooms()) << "no Rooms element";
    // Mixes a wrong element, an overlong name, unknown attributes, ordinals out of range and a JID
    // with a path in it. Single quotes and missing line breaks also differ from what the writer
    // produces.
    WriteRaw(file,
             "<Rooms><Junk JID='a@conference.im.test'/>"
             "<RoomObject JID='Big@conference.im.test' Name='" +
                 std::string(400, 'n') +
                 "' X='&lt;x/&gt;' Unknown='1' ServiceNodeName='gone.im.test' "
                 "ServiceNodeFType='public'>"
                 "<Participants><Participant JID='a@im.test/r' Nick='A' NotPresent='0' "
                 "Role='258' Affiliation='4'/><Other/><Participant JID='b@im.test' Role='9' "
                 "Affiliation='77'/></Participants><RoomAttrib Persistent='5'/></RoomObject>"
                 "<RoomObject JID='../../etc@conference.im.test'/>"
                 "<RoomObject JID='nochild@conference.im.test'/></Rooms>");
    // Junk and the room with the path in its JID are dropped, yet the rooms before and after them
    // are kept.
    EXPECT_EQ(Reloaded(),
              (std::vector<std::string>{"Big@conference.im.test", "nochild@conference.im.test"}));
    const TRoomData& big = FindRoom("big@conference.im.test")->Data;
    // 400 bytes were given, 255 remain.
    EXPECT_EQ(big.Name.size(), kRoomShortString);
    // The attribute X in the file is ignored; the field belongs to the last join and starts empty.
    EXPECT_EQ(big.X, "");
    EXPECT_TRUE(big.RoomAttrib.Persistent);
    // No conference entry serves gone.im.test: the copy keeps what the
    // file said.
    EXPECT_EQ(big.ServiceNode.JID, "gone.im.test");
    // The domain of the JID, conference.im.test, does have an entry, but the stored service name
    // is tried instead of it and not in addition.
    EXPECT_EQ(big.ServiceNode.Type, "public");
    // The conference section lists two namespaces, so an empty list shows that its entry was not
    // copied.
    EXPECT_TRUE(big.ServiceNode.Namespaces.empty());
    // The Other element between the two participants is skipped without ending the list.
    ASSERT_EQ(big.Participants.size(), 2u);
    EXPECT_TRUE(big.Participants[0]->NotPresent);
    // 258 & 0xFF = 2, which is prParticipant.
    EXPECT_EQ(big.Participants[0]->Role, prParticipant) << "the low eight bits";
    EXPECT_EQ(big.Participants[0]->Affiliation, paOwner);
    EXPECT_EQ(big.Participants[1]->Role, prNone) << "no such role";
    // 77 is above paOwner (4) and falls back to the first member.
    EXPECT_EQ(big.Participants[1]->Affiliation, paNone);
    const TRoomData& bare = FindRoom("nochild@conference.im.test")->Data;
    EXPECT_TRUE(bare.Participants.empty());
    EXPECT_FALSE(bare.RoomAttrib.Persistent);
    // This room has no ServiceNodeName, so the entry is found through the domain of its JID.
    EXPECT_EQ(bare.ServiceNode.Name, "Chat rooms");
}

TEST_F(IMRoomsTest, DestroyRoomRewritesTheFile) {
    ASSERT_NE(Create("lobby@fixed.im.test"), nullptr);
    ASSERT_NE(Create("x@public.im.test"), nullptr);
    {
        TGlobalLockGuard lock(tlStandard);
        // The lock covers the search and the removal, so the pointer cannot go stale between them;
        // FindRoom takes the same lock again.
        DestroyRoom(FindRoom("lobby@fixed.im.test"));
    }
    EXPECT_EQ(FindRoom("lobby@fixed.im.test"), nullptr);
    // DestroyRoom saves by itself; the test makes no call of SaveRooms.
    EXPECT_EQ(ReadRaw(RoomsFile()).find("lobby"), std::string::npos);
    EXPECT_EQ(Reloaded(), std::vector<std::string>{"x@public.im.test"});
}

// The service's start: the stored rooms are read before the public room
// sections make theirs, so neither replaces the other, and a reload of
// the services file makes no second room.
TEST_F(IMRoomsTest, PublicRoomsAndStoredRoomsAtStart) {
    // The stored room lies in a domain whose section names no room, so only the file can bring it
    // back.
    WriteRaw(RoomsFile(),
             "<Rooms><RoomObject JID='club@public.im.test' Name='Club'><Participants>"
             "<Participant JID='jane@im.test' Affiliation='4'/></Participants>"
             "<RoomAttrib Persistent='1' Pasword='pw'/></RoomObject></Rooms>");
    ASSERT_TRUE(LoadRooms());
    StartIMServiceEntries();
    // Loads the services a second time; a duplicate lobby would show up in the comparison below.
    ASSERT_TRUE(LoadIMServices({}, false));
    std::vector<std::string> jids;
    {
        TGlobalLockGuard lock(tlStandard);
        for (const auto& room : Rooms().All()) jids.push_back(room->Data.JID);
    }
    EXPECT_EQ(jids, (std::vector<std::string>{"club@public.im.test", "lobby@fixed.im.test"}));
    EXPECT_EQ(FindRoom("lobby@fixed.im.test")->Data.Name, "The Lobby");
    // The new lobby has been written next to the stored club, so both come back from the file in
    // the same order.
    EXPECT_EQ(Reloaded(), jids);
    // The password survives the rewriting of the file that came with the creation of the lobby.
    EXPECT_EQ(FindRoom("club@public.im.test")->Data.RoomAttrib.Pasword, "pw");
}

}  // namespace
}  // namespace corvane
