// The group address book through syncgroupuserscontacts: one contact per
// local member account, one distribution list per member account group,
// nothing written by a second run, members that left removed, the
// folder made and flagged; python3-vobject reads the written cards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "groupware/testing/GroupwareCallSite.h"
#include "store/CacheUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

// The one rights value SetUp gives to all three rights rows it adds, so the rows differ only in
// whom they name.
constexpr std::uint32_t kUserRight = 0x80000060u;

// Prints one line per card read from stdin. The split text must match the separator Cards()
// appends after each card. A card with a KIND property counts as a list, others as persons, and a
// list's members are sorted so their order in the card does not matter.
constexpr const char* kReadCards = R"PY(
import re, sys, vobject
# vobject leaves the caret escapes of parameter values (RFC 6868) as they are.
def caret(v):
    return re.sub(r"\^(.)", lambda m: {'n': '\n', "'": '"', '^': '^'}.get(m.group(1), m.group(0)), v)
for text in sys.stdin.read().split('\n=====\n'):
    if not text.strip(): continue
    c = vobject.readOne(text)
    if 'kind' in c.contents:
        members = sorted('%s <%s>' % (caret(m.params.get('CN', [''])[0]), m.value)
                         for m in c.contents.get('member', []))
        print('list', c.fn.value, c.uid.value, members)
    else:
        print('person', c.fn.value, c.n.value.family, '/', c.n.value.given, c.email.value)
)PY";

// Sets up one group of Joe's, shared with three grantees, over the domain example.com with three
// users and the group account staff. The tests run the call through the entry that the super
// user's session opened on that group, and judge it by the rows and cards it leaves.
class GroupAddressBookTest : public testing::GroupwareCallTest {
  protected:
    void SetUp() override {
        GroupwareCallTest::SetUp();
        // A skip or fatal failure in the base SetUp only ends that function, so it has to be
        // checked before its members are used here.
        if (IsSkipped() || HasFatalFailure()) return;
        // Bob's name needs quoting and escaping in the cards.
        TUserSetting joe = testing::MakeUser("Joe;joseph", "joe", testing::kGWJoePass);
        joe.NameComment = "Joe Miller";
        joe.Variant.User.MailboxPath = "example.com/joe/";
        // Ann gets no NameComment, which covers the empty name: her member line in the list
        // carries an empty CN, while her own card still shows "ann".
        TUserSetting ann = testing::MakeUser("ann", "ann", testing::kGWAnnPass);
        ann.Variant.User.MailboxPath = "example.com/ann/";
        TUserSetting bob = testing::MakeUser("bob", "bob", "Secret1");
        bob.NameComment = "Bob \"Fix\" Builder, Jr.";
        TUserSetting staff = testing::MakeAccount(aaGroup, "staff");
        // The display name of a group account is the text after the semicolon with its first
        // letter raised, so this one must come out as "Team of staff".
        staff.NameComment = "staff;team of staff";
        staff.Variant.List.ListFile = "lists/staff.txt";
        testing::WriteAccounts("example.com", {joe, ann, bob, staff});
        testing::WriteRaw(inst_.Root() + "lists/staff.txt",
                          "joe@example.com\r\nann@example.com\r\nbob@example.com\r\n");
        // The accounts were written to disk directly, so the cache is loaded again before a login
        // or lookup relies on them.
        InitAccountCache();
        super_ = Login("super");
        ASSERT_FALSE(super_.empty());
        entry_ = Call("opengroup", super_, joeGroup_);
        ASSERT_FALSE(entry_.empty());
        // Only the bracketed row should lead to contacts: it gives one list and, through
        // staff.txt, three persons. "anyone" is no account, and the guest's domain is not local.
        AddRight(joeGroup_, "", "anyone", kUserRight);
        AddRight(joeGroup_, "", "[staff@example.com]", kUserRight);
        AddRight(joeGroup_, "", "guest@elsewhere.org", kUserRight);
    }
    // With no extra group and no folder id, the call has to find the flagged folder itself or make
    // it.
    std::string Sync() { return Call("syncgroupuserscontacts", entry_, "", ""); }
    std::string Rows(const std::string& sql) { return store_->Rows(sql); }
    // The cards of the address book, in ITM_ID order.
    std::string Cards() {
        const std::string folder = Call("openfolder", entry_, "Contacts");
        std::string cards;
        for (const std::string& id :
             ResultColumn(Call("getcontactlist", folder, "", "", ""), "itm_id"))
            cards += Call("getvcard", folder, id, "") + "\n=====\n";
        Call("closefolder", folder);
        return cards;
    }
    std::string super_, entry_;
};

TEST_P(GroupAddressBookTest, MembersAndListsAreWrittenOnce) {
    // Read before the run because the call changes the session's owner id for each person it
    // writes.
    const std::string owner = GetGWSessionObject(super_)->OwnerID;
    ASSERT_EQ(Sync(), "1");
    // The contacts belong to their members; the session keeps its own id.
    EXPECT_EQ(GetGWSessionObject(super_)->OwnerID, owner);
    // The join goes through the owner of each contact, so contacts written under the session's own
    // owner id would not be counted.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM ContactItem, EventOwner WHERE ITMOWN_ID=OWN_ID AND "
                   "ItmClass='C' AND OWN_Email IN ('joe@example.com', 'ann@example.com', "
                   "'bob@example.com')"),
              "3\n");
    EXPECT_EQ(Rows("SELECT FdrGAL FROM Folders WHERE FDRGRP_ID='" + joeGroup_ +
                   "' AND FDR_ID='Contacts'"),
              "1\n");
    EXPECT_EQ(
        Rows("SELECT ItmClass, COUNT(*) FROM ContactItem GROUP BY ItmClass ORDER BY ItmClass"),
        "C|3\nL|1\n");
    const testing::TempDir dir;
    const std::string file = testing::WriteTestFile(dir, "cards.vcf", Cards());
    const std::string read = testing::ToolOutput(
        "/usr/bin/python3 -c " + testing::ShellQuote(kReadCards) + " < " + file, nullptr);
    std::vector<std::string> lines = testing::OutputLines(read);
    // Sorting frees the comparison from the order in which the contacts were written. It goes by
    // bytes, so "person ann" comes after "person Joe".
    std::sort(lines.begin(), lines.end());
    // The names are escaped in the cards; the list's CN writes its double
    // quotes as caret escapes.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "list Team of staff staff@example.com [' <mailto:ann@example.com>', 'Bob "
                         "\"Fix\" Builder, Jr. <mailto:bob@example.com>', 'Joe Miller "
                         "<mailto:joe@example.com>']",
                         "person Bob \"Fix\" Builder, Jr. \"Fix\" Builder, Jr. / Bob "
                         "bob@example.com",
                         "person Joe Miller Miller / Joe joe@example.com",
                         "person ann ann /  ann@example.com",
                     }))
        << read;

    // A second run writes nothing.
    const std::string items = Rows("SELECT ITM_ID FROM ContactItem ORDER BY ITM_ID");
    // Ids are compared rather than counts, so rows deleted and written again under new ids would
    // show as well.
    const std::string locations = Rows("SELECT LCT_ID FROM ContactLocation ORDER BY LCT_ID");
    ASSERT_EQ(Sync(), "1");
    EXPECT_EQ(Rows("SELECT ITM_ID FROM ContactItem ORDER BY ITM_ID"), items);
    EXPECT_EQ(Rows("SELECT LCT_ID FROM ContactLocation ORDER BY LCT_ID"), locations);
}

// The steps build on each other: a member leaves the list file, then the group loses its rights
// row, then it returns as the extra group.
TEST_P(GroupAddressBookTest, MembersThatLeaveAreRemoved) {
    ASSERT_EQ(Sync(), "1");
    const std::string folder = Call("openfolder", entry_, "Contacts");
    // A contact somebody added by hand with an address outside the local domains, which the
    // clean-up has to pass over.
    ASSERT_FALSE(Call("addvcard", folder,
                      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ext\r\nN:Ext;;;;\r\n"
                      "EMAIL:ext@elsewhere.org\r\nEND:VCARD\r\n",
                      "", "")
                     .empty());
    Call("closefolder", folder);
    // Bob leaves the group account; the list follows, his contact goes,
    // the external contact stays.
    testing::WriteRaw(inst_.Root() + "lists/staff.txt", "joe@example.com\r\nann@example.com\r\n");
    InitAccountCache();
    ASSERT_EQ(Sync(), "1");
    EXPECT_EQ(Rows("SELECT DISTINCT LctEmail1 FROM ContactLocation, ContactItem WHERE "
                   "LCTITM_ID=ITM_ID AND ItmClass='C' ORDER BY LctEmail1"),
              "ann@example.com\next@elsewhere.org\njoe@example.com\n");
    // The group account itself leaves: its list goes too.
    Exec("DELETE FROM FolderRights WHERE FrtEmail='[staff@example.com]'");
    // The rows left name "anyone" and an outside guest, so there are no members any more. Ann, Joe
    // and the list go, and the one contact remaining is the external one.
    ASSERT_EQ(Sync(), "1");
    EXPECT_EQ(
        Rows("SELECT ItmClass, COUNT(*) FROM ContactItem GROUP BY ItmClass ORDER BY ItmClass"),
        "C|1\n");
    // Named as the extra group, the group account's list comes back.
    ASSERT_EQ(Call("syncgroupuserscontacts", entry_, "Staff@example.com", ""), "1");
    // The argument was written with a capital S. The UID is in lower case because the call
    // lower-cases the extra group before using it as a member.
    EXPECT_EQ(Rows("SELECT ItmClass, ItmUID FROM ContactItem WHERE ItmClass='L'"),
              "L|staff@example.com\n");
    // Nothing for unknown or read-only sessions.
    EXPECT_EQ(Call("syncgroupuserscontacts", "nosession", "", ""), "0");
    // The login may yield no session, so the refusal is checked only when there is one.
    const std::string anonymous = Login("anyone");
    if (!anonymous.empty()) {
        EXPECT_EQ(Call("syncgroupuserscontacts", anonymous, "", ""), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, GroupAddressBookTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
