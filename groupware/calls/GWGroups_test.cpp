// Group entries, group lists, group users and folder rights through the
// call dispatcher, as clients send them, with real logins (joe, ann, the
// super user, anonymous) against SQLite and the MariaDB test server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "groupware/database/GWConfig.h"
#include "groupware/session/GWSessions.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "mail/testing/GeneratedMessageCapture.h"

namespace corvane {
namespace {

using testing::kGWAnnPass;
using testing::kGWJoePass;
using testing::kGWSuperPass;

// Rights mask the tests grant most often: the high bit plus 0x60. As an unsigned decimal it is
// 2147483744, the form getgroupaccessrights answers with.
constexpr std::uint32_t kRead = 0x80000060u;

// Fixture for the group and folder rights calls. A test sends each call as strings and reads a
// string back. Refused calls answer "" or "0", depending on the call, and LastError(session) then
// gives the number of the reason. The store is also read and changed directly through SQL, so a
// test checks both the answer and the rows left behind.
class GWGroupsTest : public testing::GroupwareCallTest {
  protected:
    // Rights travel to the folder rights calls, and sit in FolderRights, as signed 32-bit
    // decimals. The cast keeps the bits and changes only the reading: 0x80000060 becomes
    // -2147483552. The group access calls answer unsigned decimals instead, so expectations for
    // those use std::to_string on the mask itself.
    static std::string Signed(std::uint32_t value) {
        return std::to_string(static_cast<std::int32_t>(value));
    }
    // The rights rows of Ann's group as "folder|grantee|right" lines.
    std::string AnnRows() const {
        return store_->Rows(
            "SELECT FRTFDR_ID, FrtEmail, FrtRight FROM FolderRights WHERE "
            "FRTGRP_ID = '" +
            annGroup_ + "' ORDER BY FRTFDR_ID, FrtEmail");
    }
};

// Follows one entry of joe's own group from opening to closing, then opens again for an owner
// whose group row has been deleted.
TEST_P(GWGroupsTest, OpeningAllGroupsStartsWithTheOwnGroup) {
    const std::string joe = Login("joe");
    ASSERT_FALSE(joe.empty());
    const std::string all = Call("opengroup", joe, "*");
    // An entry id is the session id, a dash and 32 more characters, hence the 33 in the size
    // check. The prefix ties the entry to its session.
    ASSERT_EQ(all.substr(0, joe.size() + 1), joe + "-");
    EXPECT_EQ(all.size(), joe.size() + 33);
    EXPECT_EQ(Call("getgroupaccessrightslist", joe),
              "GRP_ID&GrpRights&\r\n" + joeGroup_ + "&2147484159&\r\n");
    // 2147484159 is 0x800001FF, the mask an owner holds on the own group without any rights row
    // being added for it.
    EXPECT_EQ(Call("getgroupaccessrights", all), "2147484159");
    // The same group again is the same entry.
    EXPECT_EQ(Call("getgroupaccess", joe, joeGroup_), all);
    EXPECT_EQ(EntryCount(joe), 1u);
    // A second own group does not open with "*".
    Exec(
        "INSERT INTO EventGroup (GRP_ID, GRPOWN_ID, GrpTitle, GrpGlobal) VALUES ('zzzzzzzzzzzz', " +
        Literal(joeOwner_) + ", 'Second', 0)");
    // Opening "*" again does not add to the session's entries but replaces them: the id is new
    // while the count stays at 1. Ids kept from an earlier "*" are dead afterwards.
    EXPECT_NE(Call("opengroup", joe, "*"), all);
    EXPECT_EQ(EntryCount(joe), 1u);
    EXPECT_EQ(Call("closegroup", all.substr(0, all.size() - 1) + "0"), "0");
    // The altered id still starts with joe's session id, so the failure can be read from that
    // session. 6 is the answer for an entry the session does not hold.
    EXPECT_EQ(LastError(joe), 6);
    EXPECT_EQ(Call("closegroup", Call("opengroup", joe, "*")), "1");
    EXPECT_EQ(EntryCount(joe), 0u);
    // The first entry id no longer resolves, and the call answers an empty string rather than a
    // mask of 0.
    EXPECT_EQ(Call("getgroupaccessrights", all), "");

    // An owner without any group gets one, with its folders.
    Exec("DELETE FROM EventGroup WHERE GRPOWN_ID = " + Literal(joeOwner_));
    // Counted after the group row is deleted and before the next open, so that a rise can only
    // come from the folders created along with the new group.
    const long folders = store_->Count("Folders");
    ASSERT_FALSE(Call("opengroup", joe, "*").empty());
    EXPECT_EQ(
        store_->Rows("SELECT COUNT(*) FROM EventGroup WHERE GRPOWN_ID = " + Literal(joeOwner_)),
        "1\n");
    EXPECT_GT(store_->Count("Folders"), folders);
    const TGWSessionRef s = GetGWSessionObject(joe);
    ASSERT_EQ(s->GroupSessions.size(), 1u);
    EXPECT_EQ(s->GroupSessions[0].GroupType, gtAll);
}

// Table of who may open ann's group. A row at the root gives its mask to the entry. A row on a
// sub-folder opens a group that is not global, but with the bare 0x80000000 as the entry's mask,
// since nothing is granted at the root. A global group needs a root row that grants something.
TEST_P(GWGroupsTest, AnotherOwnersGroupOpensOnlyForARowThatNamesTheSession) {
    struct Row {
        std::string Folder, Grantee;
        // Cases that leave the third value out grant kRead; only those testing an empty grant pass
        // kNothing.
        std::uint32_t Right = kRead;
    };
    struct Case {
        const char* Name;
        const char* Who;
        std::vector<Row> Rows;
        bool Global;
        bool Opens;
        // Compared only when Opens is true; the refused cases carry 0 as a filler.
        std::uint32_t Mask;
    };
    // The high bit alone, with no right set beneath it. A row with this value exists but grants
    // nothing, which is different from having no row.
    constexpr std::uint32_t kNothing = 0x80000000u;
    const std::vector<Case> cases = {
        {"no rows", "joe", {}, false, false, 0},
        {"a row of someone else", "joe", {{"", "ann@example.com"}}, false, false, 0},
        {"the own address at the root", "joe", {{"", "joe@example.com"}}, false, true, kRead},
        {"a sub-folder row", "joe", {{"Events", "joe@example.com"}}, false, true, 0x80000000u},
        {"a group it is a member of", "joe", {{"", "[staff@example.com]"}}, false, true, kRead},
        {"anonymous with an anyone row", "anyone", {{"", "anyone"}}, false, true, kRead},
        {"anonymous with a row of joe", "anyone", {{"", "joe@example.com"}}, false, false, 0},
        {"a global group without a user row",
         "joe",
         {{"Events", "joe@example.com"}},
         true,
         false,
         0},
        {"a global group with anyone", "joe", {{"", "anyone"}}, true, true, kRead},
        {"the super user", "super", {}, false, true, 0x800001FFu},
        // A row that grants nothing grants nothing: the closing "anyone"
        // row a folder keeps when its last grantee goes, a root row, or the
        // session's own row above another folder's "anyone".
        {"only a closing anyone row", "joe", {{"Events", "anyone", kNothing}}, false, false, 0},
        {"anonymous and a closing anyone row",
         "anyone",
         {{"Events", "anyone", kNothing}},
         false,
         false,
         0},
        {"a root anyone row of nothing", "joe", {{"", "anyone", kNothing}}, false, false, 0},
        {"a global group with anyone of nothing",
         "joe",
         {{"", "anyone", kNothing}},
         true,
         false,
         0},
        {"the own row of nothing beats anyone",
         "joe",
         {{"Events", "anyone"}, {"Events", "joe@example.com", kNothing}},
         false,
         false,
         0},
        {"one folder of nothing, another that grants",
         "joe",
         {{"Events", "anyone", kNothing}, {"Tasks", "joe@example.com"}},
         false,
         true,
         0x80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Wiping all rights and setting GrpGlobal either way makes each case independent of the
        // one before. The rows are in place before the login and the open that depend on them.
        Exec("DELETE FROM FolderRights");
        Exec(std::string("UPDATE EventGroup SET GrpGlobal = ") + (c.Global ? "1" : "0") +
             " WHERE GRP_ID = " + Literal(annGroup_));
        for (const Row& r : c.Rows) AddRight(annGroup_, r.Folder, r.Grantee, r.Right);
        const std::string id = Login(c.Who);
        ASSERT_FALSE(id.empty());
        const std::string entry = Call("opengroup", id, annGroup_, "Ann");
        EXPECT_EQ(!entry.empty(), c.Opens);
        if (c.Opens) {
            EXPECT_EQ(Call("getgroupaccessrights", entry), std::to_string(c.Mask));
        } else {
            // 4 is the refusal for a group the session has no right to open. It is read before
            // logoutuser ends the session.
            EXPECT_EQ(LastError(id), 4);
        }
        Call("logoutuser", id);
    }
}

// A subscription is an EventGroup row whose GrpLink names another owner's group. The test takes it
// through creation, opening with "*", closing, and the two ways in which opening meets a link it
// cannot use.
TEST_P(GWGroupsTest, SubscriptionsOpenTheLinkedGroupWithAllGroups) {
    const std::string joe = Login("joe");
    EXPECT_EQ(Call("subscribeuser", joe, "ann@example.com"), "") << "ann shares nothing yet";
    // The root "anyone" row is what makes the same subscribeuser call succeed the second time. The
    // answer is then the 12-character id of the new subscription row, not the id of ann's group.
    AddRight(annGroup_, "", "anyone", kRead);
    const std::string link = Call("subscribeuser", joe, "ann@example.com");
    ASSERT_EQ(link.size(), 12u) << link;
    EXPECT_EQ(
        store_->Rows("SELECT GrpLink, GrpTitle FROM EventGroup WHERE GRP_ID = " + Literal(link)),
        annGroup_ + "|~ann@example.com\n");
    ASSERT_FALSE(Call("opengroup", joe, "*").empty());
    {
        const TGWSessionRef s = GetGWSessionObject(joe);
        ASSERT_EQ(s->GroupSessions.size(), 2u);
        EXPECT_EQ(s->GroupSessions[0].GroupID, joeGroup_);
        EXPECT_EQ(s->GroupSessions[1].GroupID, annGroup_);
        EXPECT_TRUE(s->GroupSessions[1].Subscribed);
        EXPECT_EQ(s->GroupSessions[1].VirtualFolderID, "~ann@example.com");
        EXPECT_EQ(s->GroupSessions[1].Rights.Mask, kRead);
    }
    // The list follows the order of the entries: 2147484159 for the own group, then 2147483744 for
    // the linked one.
    EXPECT_EQ(Call("getgroupaccessrightslist", joe), "GRP_ID&GrpRights&\r\n" + joeGroup_ +
                                                         "&2147484159&\r\n" + annGroup_ + "&" +
                                                         std::to_string(kRead) + "&\r\n");
    EXPECT_EQ(Call("subscribeuser", joe, "ann@example.com"), "")
        << "the folder name is taken by the open entry";

    // Closing an entry moves the last one into its place.
    Exec(
        "INSERT INTO EventGroup (GRP_ID, GRPOWN_ID, GrpTitle, GrpGlobal) VALUES ('pubpubpubpub', " +
        Literal(annOwner_) + ", 'Public', 1)");
    AddRight("pubpubpubpub", "", "anyone", kRead);
    const std::string third = Call("opengroup", joe, "pubpubpubpub");
    ASSERT_FALSE(third.empty());
    // Closing by EntrySessionID is needed because positions shift: index 1 is ann's group before
    // this call and the public group after it. Don't keep an index into GroupSessions across
    // closegroup.
    EXPECT_EQ(Call("closegroup", GetGWSessionObject(joe)->GroupSessions[1].EntrySessionID), "1");
    {
        const TGWSessionRef s = GetGWSessionObject(joe);
        ASSERT_EQ(s->GroupSessions.size(), 2u);
        EXPECT_EQ(s->GroupSessions[1].EntrySessionID, third);
        EXPECT_TRUE(s->GroupSessions[1].PublicGroup);
    }
    // Removed so that the public group takes no part in the entry and row counts below.
    Exec("DELETE FROM EventGroup WHERE GRP_ID = 'pubpubpubpub'");

    // A subscription and its linked group both without title: the
    // subscription goes.
    Exec(
        "INSERT INTO EventGroup (GRP_ID, GRPOWN_ID, GrpTitle, GrpGlobal) VALUES ('untitled0000', " +
        Literal(annOwner_) + ", '', 0)");
    Exec(
        "INSERT INTO EventGroup (GRP_ID, GRPOWN_ID, GrpTitle, GrpLink, GrpGlobal) VALUES "
        "('subscribed00', " +
        Literal(joeOwner_) + ", '', 'untitled0000', 0)");
    Call("opengroup", joe, "*");
    // The two entries are joe's own group and the earlier, titled subscription. The untitled pair
    // adds none, and opening "*" has deleted the row 'subscribed00' itself.
    EXPECT_EQ(EntryCount(joe), 2u);
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM EventGroup WHERE GRP_ID = 'subscribed00'"), "0\n");
    Exec("DELETE FROM EventGroup WHERE GRP_ID = 'untitled0000'");

    // The linked group gone: skipped, the subscription stays.
    Exec("DELETE FROM EventGroup WHERE GRP_ID = " + Literal(annGroup_));
    Call("opengroup", joe, "*");
    EXPECT_EQ(EntryCount(joe), 1u);
    // Two rows remain: joe's group and his subscription to the deleted group. Opening therefore
    // tolerates a dangling link and does not clean it up.
    EXPECT_EQ(store_->Count("EventGroup"), 2);
}

// addgroup creates a group when no id is given and changes the group when one is, answering the id
// in both cases. The fields arrive as a percent-encoded "name=value&" list.
TEST_P(GWGroupsTest, AddingAndDeletingGroups) {
    const std::string joe = Login("joe");
    const std::string ann = Login("ann");
    const std::string id = Call("addgroup", joe, "GrpTitle=Team&GrpGlobal=1&");
    ASSERT_EQ(id.size(), 12u) << id;
    EXPECT_EQ(store_->Rows("SELECT GRPOWN_ID, GrpTitle, GrpGlobal FROM EventGroup WHERE GRP_ID = " +
                           Literal(id)),
              joeOwner_ + "|Team|1\n");
    EXPECT_EQ(Call("addgroup", ann, "GrpTitle=Team&GrpGlobal=1&"), "")
        << "a second global group of one title";
    // The check for a duplicate global title has to leave out the group being changed, or saving a
    // group under its unchanged title would fail.
    EXPECT_EQ(Call("addgroup", joe, "GrpTitle=Team&GrpGlobal=1&", id), id)
        << "the group that holds the title keeps it";
    EXPECT_EQ(Call("addgroup", ann, "GrpTitle=Mine&", id), "");
    // 2 is the refusal for changing a group of another owner.
    EXPECT_EQ(LastError(ann), 2);
    EXPECT_EQ(Call("addgroup", joe, "GRPOWN_ID=" + annOwner_ + "&GrpTitle=Renamed&", id), id);
    EXPECT_EQ(
        store_->Rows("SELECT GRPOWN_ID, GrpTitle FROM EventGroup WHERE GRP_ID = " + Literal(id)),
        joeOwner_ + "|Renamed\n")
        << "the owner is the session's, not the caller's field";
    // Field names outside the table's columns are dropped; values are data.
    EXPECT_EQ(Call("addgroup", joe, "GrpTitle=It%27s%20ours&GrpTitle%3D1%27%29--=x&Nope=1&", id),
              id);
    EXPECT_EQ(store_->Rows("SELECT GrpTitle FROM EventGroup WHERE GRP_ID = " + Literal(id)),
              "It's ours\n");

    EXPECT_EQ(Call("getglobalgrouplist", ann).find(id), std::string::npos)
        << "ann is no user of joe's global group";
    // One root row is enough to bring the group into ann's global list. The two changes above sent
    // no GrpGlobal, and the group is still listed as global.
    AddRight(id, "", "anyone", kRead);
    EXPECT_NE(Call("getglobalgrouplist", ann).find(id), std::string::npos);

    const std::string anonymous = Login("anyone");
    EXPECT_EQ(Call("addgroup", anonymous, "GrpTitle=X&"), "");
    EXPECT_EQ(Call("deletegroup", ann, id), "0");
    // Gives the group a folder besides the rights row added above, so the counts after the delete
    // show that both kinds of dependent rows go with the group.
    AddFolder(id, "Events");
    EXPECT_EQ(Call("deletegroup", joe, id), "1");
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM EventGroup WHERE GRP_ID = " + Literal(id)), "0\n");
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM Folders WHERE FDRGRP_ID = " + Literal(id)), "0\n");
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM FolderRights WHERE FRTGRP_ID = " + Literal(id)),
              "0\n");
}

// A group user is a rights row at the group's root: UsrEmail is the grantee and UsrFriend the
// signed mask. Adding ann as a user is therefore enough to let her open the group later in the
// test.
TEST_P(GWGroupsTest, GroupUsersAreTheRootRightsRows) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, "*");
    EXPECT_EQ(Call("getgroupusers", own), "UsrEmail&UsrFriend&\r\n");
    // kRead with the 0x40000000 mark is 0xC0000060, or -1073741728 as sent. The list must return
    // the same number, mark included.
    const std::string value = Signed(kRead | 0x40000000u);
    EXPECT_EQ(Call("addgroupuser", own, "UsrEmail=ann%40example.com&UsrFriend=" + value + "&"),
              "ann@example.com");
    EXPECT_EQ(Call("getgroupusers", own),
              "UsrEmail&UsrFriend&\r\nann%40example.com&" + value + "&\r\n");
    EXPECT_EQ(Call("addgroupuser", own, "UsrEmail=nobody%40example.com&UsrFriend=1&"), "");
    // 7 is the answer for a grantee that is not known; no row is added.
    EXPECT_EQ(LastError(joe), 7);

    // Ann opens joe's group with read rights: no manage right.
    const std::string ann = Login("ann");
    const std::string shared = Call("opengroup", ann, joeGroup_);
    ASSERT_FALSE(shared.empty());
    // Being a user of the group does not allow listing its users. The empty answer differs from an
    // empty list, which still has its header line.
    EXPECT_EQ(Call("getgroupusers", shared), "");
    EXPECT_EQ(Call("deletegroupusers", shared, ""), "0");
    EXPECT_EQ(LastError(ann), 2);

    EXPECT_EQ(Call("deletegroupusers", own, "ann@example.com"), "1");
    EXPECT_EQ(Call("getgroupusers", own), "UsrEmail&UsrFriend&\r\n");
}

TEST_P(GWGroupsTest, ShareAccountsOfASession) {
    // joe reaches ann's group only through the staff group, and ann reaches joe's only through a
    // sub-folder row. Both kinds must count as sharing.
    AddRight(annGroup_, "", "[staff@example.com]", kRead);
    AddRight(joeGroup_, "Events", "ann@example.com", kRead);
    const std::string joe = Login("joe");
    // Flag 1 marks owners who share something with the session. An argument of "0" yields these
    // rows.
    EXPECT_EQ(Call("getshareaccountlist", joe, "0"), "FrtEmail&Flags&\r\nann%40example.com&1&\r\n");
    // The argument is a set of bits: 6 is 2 + 4, so the answer has the groups joe belongs to (2)
    // and his own address (4), but not ann, who would be flag 1.
    EXPECT_EQ(Call("getshareaccountlist", joe, "6"),
              "FrtEmail&Flags&\r\n[staff%40example.com]&2&\r\n[example.com]&2&\r\n"
              "joe%40example.com&4&\r\n");
    // The name column: the full name of the owner's account.
    TUserSetting named = testing::MakeUser("Joe;joseph", "joe", kGWJoePass);
    named.Variant.User.MailboxPath = "example.com/joe/";
    // Only the part before the semicolon appears as the owner's name: "Joe Doe;a note" is listed
    // as "Joe%20Doe".
    named.NameComment = "Joe Doe;a note";
    TUserSetting ann = testing::MakeUser("ann", "ann", kGWAnnPass);
    ann.Variant.User.MailboxPath = "example.com/ann/";
    testing::WriteAccounts("example.com", {named, ann});
    InitAccountCache();
    // 9 is 8 + 1: the 1 asks for the sharing owners and the 8 adds the OwnerName column, so no row
    // is flagged 9.
    EXPECT_EQ(Call("getshareaccountlist", Login("ann"), "9"),
              "FrtEmail&Flags&OwnerName&\r\njoe%40example.com&1&Joe%20Doe&\r\n");
}

TEST_P(GWGroupsTest, GroupListsOfOwnersAndOthers) {
    const std::string joe = Login("joe");
    const std::string own = Call("getgrouplist", joe);
    EXPECT_NE(own.find(joeGroup_), std::string::npos);
    // Naming another owner is no error, but that owner's groups are left out until a rights row
    // lets the session see them.
    EXPECT_EQ(Call("getgrouplist", joe, "ann@example.com").find(annGroup_), std::string::npos);
    AddRight(annGroup_, "", "joe@example.com", kRead);
    const std::string other = Call("getgrouplist", joe, "ann@example.com");
    EXPECT_NE(other.find(annGroup_), std::string::npos) << other;
    EXPECT_NE(other.find("joe%40example.com"), std::string::npos);

    // The super user lists ann's groups as joe sees them, and is joe from
    // then on.
    const std::string super = Login("super");
    // The argument is the owner to list, a colon, and the user through whose rights to look. The
    // call changes the session for good: SuperUser is cleared and OwnerID becomes joe's, so this
    // session cannot be used for super user calls afterwards.
    const std::string seen = Call("getgrouplist", super, "ann@example.com:joe@example.com");
    EXPECT_NE(seen.find(annGroup_), std::string::npos);
    const TGWSessionRef s = GetGWSessionObject(super);
    EXPECT_FALSE(s->SuperUser);
    EXPECT_EQ(s->OwnerID, joeOwner_);
}

// The steps build on each other's rows. A folder without rows inherits; the first change gives it
// rows of its own, and from then on these alone decide.
TEST_P(GWGroupsTest, FolderRightsRowsAndInheritance) {
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, "*");
    Exec("DELETE FROM FolderRights");
    // With no rows at all, the list shows a single "anyone" row at the root (empty folder name)
    // that grants nothing: -2147483648 is 0x80000000.
    EXPECT_EQ(Call("getfolderrightlist", own, "Events"),
              "Frt_Folder&FrtEmail&FrtRight&\r\n&anyone&-2147483648&\r\n");
    EXPECT_EQ(Call("addfolderright", own, ".", "ann", Signed(kRead)), "1");
    EXPECT_EQ(Call("getfolderrightlist", own, "Events"),
              "Frt_Folder&FrtEmail&FrtRight&\r\n&ann%40example.com&" + Signed(kRead) + "&\r\n")
        << "a folder without rows shows the rows it inherits";
    EXPECT_EQ(Call("addfolderright", own, "Events", "nobody", "1"), "0");
    EXPECT_EQ(LastError(joe), 7);
    // The address is taken out of the display form and compared without regard to case. The call
    // reports success, yet the row listing below has no entry for joe.
    EXPECT_EQ(Call("addfolderright", own, "Events", "Joe <JOE@example.com>", "1"), "1")
        << "the own address changes nothing";
    EXPECT_EQ(
        Call("addfolderright", own, "Events", "Staff <[staff@example.com]>", Signed(0x80000062u)),
        "1");
    // Adding the staff row ends the inheritance for Events. Without the copy of the root row, ann
    // would lose her access there just because someone else was given some.
    EXPECT_EQ(store_->Rows("SELECT FRTFDR_ID, FrtEmail, FrtRight FROM FolderRights ORDER BY "
                           "FRTFDR_ID, FrtRight"),
              "|ann@example.com|" + Signed(kRead) + "\nEvents|ann@example.com|" + Signed(kRead) +
                  "\nEvents|Staff <[staff@example.com]>|" + Signed(0x80000062u) + "\n")
        << "the inherited row was copied first";
    // Removing the last grantee must not leave the folder without rows, because it would then
    // inherit ann's read right from the root again. An "anyone" row that grants nothing takes
    // their place.
    EXPECT_EQ(Call("deletefolderright", own, "Events", "ann@example.com"), "1");
    EXPECT_EQ(Call("deletefolderright", own, "Events", "Staff <[staff@example.com]>"), "1");
    EXPECT_EQ(store_->Rows("SELECT FrtEmail, FrtRight FROM FolderRights WHERE FRTFDR_ID = "
                           "'Events'"),
              "anyone|" + Signed(0x80000000u) + "\n")
        << "the folder stays closed";
    // "@" as the grantee removes the folder's own rows, the closing one included, so that Events
    // inherits again.
    EXPECT_EQ(Call("addfolderright", own, "Events", "@", "0"), "1");
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM FolderRights WHERE FRTFDR_ID = 'Events'"), "0\n");
    EXPECT_EQ(Call("deletefolderright", own, "", "@"), "0") << "the root always has its rows";

    // A kept mark survives a change of the value.
    Exec("UPDATE FolderRights SET FrtRight = " + Signed(kRead | 0x40000000u));
    // The stored value becomes 0x80000062 | 0x40000000 = 0xC0000062: the caller sends only the
    // rights, and the mark is carried over from the old row.
    EXPECT_EQ(Call("addfolderright", own, "", "ann@example.com", Signed(0x80000062u)), "1");
    EXPECT_EQ(store_->Rows("SELECT FrtRight FROM FolderRights"),
              Signed(0x80000062u | 0x40000000u) + "\n");

    // Ann without the manage right on joe's folders.
    const std::string ann = Login("ann");
    const std::string shared = Call("opengroup", ann, joeGroup_);
    ASSERT_FALSE(shared.empty());
    EXPECT_EQ(Call("getfolderrightlist", shared, ""), "");
    // The folder rights calls report a missing manage right as 3, whereas the group user calls
    // report it as 2.
    EXPECT_EQ(LastError(ann), 3);
    EXPECT_EQ(Call("addfolderright", shared, "", "anyone", Signed(0x800001FEu)), "0");
    EXPECT_EQ(LastError(ann), 3);
    EXPECT_EQ(Call("deletefolderright", shared, "", "ann@example.com"), "0");
}

// Rights of another owner's folders as the session names them: below the
// entry's virtual folder, with the manage right.
TEST_P(GWGroupsTest, RightsOfASharedFolderUseTheSessionsFolderNames) {
    // 0x800001FE includes the manage right, which the list and add calls below need. Events gets a
    // row of its own, so adding a grantee there copies nothing from the root.
    AddRight(annGroup_, "", "joe@example.com", 0x800001FEu);
    AddRight(annGroup_, "Events", "joe@example.com", 0x800001FEu);
    const std::string joe = Login("joe");
    const std::string all = Call("opengroup", joe, "*");
    ASSERT_FALSE(Call("opengroup", joe, annGroup_).empty());
    // The calls go through joe's own entry, yet the first part of the path leads to ann's group,
    // open in the same session. The answer keeps the session's name for the folder,
    // percent-encoded (%40 for @, %5C for the backslash), while the stored row has plain "Events".
    EXPECT_EQ(Call("getfolderrightlist", all, "ann@example.com\\Events"),
              "Frt_Folder&FrtEmail&FrtRight&\r\nann%40example.com%5CEvents&joe%40example.com&" +
                  Signed(0x800001FEu) + "&\r\n");
    EXPECT_EQ(Call("addfolderright", all, "ann@example.com\\Events", "[staff@example.com]",
                   Signed(kRead)),
              "1");
    EXPECT_EQ(store_->Rows("SELECT FrtEmail FROM FolderRights WHERE FRTFDR_ID = 'Events' ORDER BY "
                           "FrtRight"),
              "[staff@example.com]\njoe@example.com\n");
}

TEST_P(GWGroupsTest, AGrantMailsTheGrantee) {
    TGWConfig config = GWConfig();
    // Switched on before any right is granted, since the grants below are what trigger the mail.
    config.CalendarACLNotifications = true;
    SetGWConfig(config);
    testing::GeneratedMessageCapture capture;
    const std::string joe = Login("joe");
    const std::string own = Call("opengroup", joe, "*");
    ASSERT_EQ(Call("addfolderright", own, "Events\\Work", "ann", Signed(0x8000005Eu)), "1");
    // The same grant a second time must succeed without sending another message.
    ASSERT_EQ(Call("addfolderright", own, "Events\\Work", "ann", Signed(0x8000005Eu)), "1");
    ASSERT_EQ(Call("addfolderright", own, "Events", "anyone", Signed(kRead)), "1");
    const auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 1u) << "an unchanged value and anyone send nothing";
    EXPECT_EQ(messages[0].Recipients, "ann@example.com;");
    // The empty sender keeps delivery failures from being answered with another mail. The grantee
    // appears only in the envelope, as the To header names nobody.
    EXPECT_EQ(messages[0].MailFrom, "<>");
    const std::string parsed =
        testing::ParseWithPythonEmail(messages[0].Text, {"To", "Subject", "Content-Type"});
    // Checked in the raw text because of the quotes, which the parsed form no longer shows.
    EXPECT_NE(messages[0].Text.find("\r\nTo: \"Undisclosed Recipients\" <>\r\n"),
              std::string::npos);
    EXPECT_NE(parsed.find("To: Undisclosed Recipients <>"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("charset=\"utf-8\""), std::string::npos) << parsed;
    // 0x8000005E is spelled out as the five rights named here, and the folder separator is written
    // as a slash instead of a backslash.
    EXPECT_NE(parsed.find("Subject: Folder rights changed: read, write, modify, delete, "
                          "administer on Events/Work"),
              std::string::npos)
        << parsed;
    EXPECT_NE(parsed.find("by joe@example.com"), std::string::npos) << parsed;
}

// Runs every test above once per database engine, so the SQL written in the tests has to be valid,
// and sort alike, on each of them.
INSTANTIATE_TEST_SUITE_P(Engines, GWGroupsTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
