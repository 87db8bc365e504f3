// The in-memory index of users.cfg: lookups stay true through this
// process's creates, in-place changes and removals, and through changes
// another process makes; the removal of several accounts is one rewrite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "store/AccountSave.h"
#include "store/AccountUnit.h"
#include "store/internal/AccountIndex.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::MakeAccount;
using testing::MakeUser;

// Each test gets its own installation with one domain and starts without a users.cfg, so the first
// account a test appends is record 0.
class AccountIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        inst_.AddDomains({"example.com"});
        file_ = inst_.Config("example.com/users.cfg");
    }
    // Writing with a negative record number adds a record; the tests below pass the number of an
    // existing record to replace it instead.
    std::int32_t Append(const TUserSetting& s) {
        std::int32_t n = -1;
        EXPECT_TRUE(WriteAccountRecord("example.com", s, n));
        return n;
    }
    // Tells a change made in place, which keeps the inode, from a file replaced by a new one,
    // which gets another.
    ino_t Inode() const {
        struct stat st {};
        ::stat(file_.c_str(), &st);
        return st.st_ino;
    }

    testing::TestInstallation inst_;
    std::string file_;
};

TEST_F(AccountIndexTest, LookupsFollowCreatesChangesAndRemovals) {
    EXPECT_TRUE(IsAliasFree("example.com", "ann", false)) << "no file yet";
    // Record i holds the aliases "ui;alti", the mailbox "box" + i % 10 and the password "pwi".
    // Five records share each mailbox, so only the password tells them apart.
    for (int i = 0; i < 50; ++i)
        Append(MakeUser("u" + std::to_string(i) + ";alt" + std::to_string(i),
                        "box" + std::to_string(i % 10), "pw" + std::to_string(i)));
    // The cases cover a first and a second alias, another letter case, a name one past the last
    // record, a list in which one known item is enough ("x;ALT3" finds record 3), and an empty
    // alias, which finds nothing and counts as free.
    const struct Case {
        const char* alias;
        std::int32_t recordNo;
    } cases[] = {{"u0", 0}, {"U17", 17}, {"alt49", 49}, {"u50", -1}, {"x;ALT3", 3}, {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias);
        EXPECT_EQ(FindAccountRecordNo("example.com", c.alias), c.recordNo);
        EXPECT_EQ(IsAliasFree("example.com", c.alias, false), c.recordNo < 0);
    }
    // Record 13 holds box3 (13 % 10 = 3) and pw13. The password pw14 belongs to box4, so both
    // values must come from the same record, and an account never clashes with itself.
    EXPECT_TRUE(IsMailboxPasswordInUse("BOX3", "pw13", "nobody", "example.com"));
    EXPECT_FALSE(IsMailboxPasswordInUse("box3", "pw14", "nobody", "example.com"));
    EXPECT_FALSE(IsMailboxPasswordInUse("box3", "pw13", "u13", "example.com")) << "itself";

    // A change of one record goes in place: the file stays the same file.
    const ino_t before = Inode();
    std::int32_t n = 17;
    ASSERT_TRUE(WriteAccountRecord("example.com", MakeUser("renamed", "other", "pw"), n));
    EXPECT_EQ(Inode(), before);
    // The old keys must leave the index along with the new ones coming in: the alias u17 here, and
    // below the pair box7 and pw17 that record 17 held.
    EXPECT_EQ(FindAccountRecordNo("example.com", "u17"), -1);
    EXPECT_EQ(FindAccountRecordNo("example.com", "renamed"), 17);
    EXPECT_FALSE(IsMailboxPasswordInUse("box7", "pw17", "nobody", "example.com"));
    EXPECT_EQ(testing::ReadRaw(file_).size(), 50 * sizeof(TUserSetting));

    // The removal of one record of many fills its place with the last.
    ASSERT_TRUE(RemoveAccountFileRecord("example.com", 5, nullptr, "u5;alt5"));
    // Record 49 was the last, so it now sits at number 5 and the numbers run from 0 to 48. Its
    // aliases and its mailbox and password pair must all lead to the new place, while the other
    // records keep their numbers.
    EXPECT_EQ(Inode(), before) << "removed in place";
    EXPECT_EQ(FindAccountRecordNo("example.com", "u5"), -1);
    EXPECT_EQ(FindAccountRecordNo("example.com", "alt49"), 5);
    EXPECT_EQ(FindAccountRecordNo("example.com", "u6"), 6);
    EXPECT_EQ(FindAccountRecordNo("example.com", "renamed"), 17);
    EXPECT_TRUE(IsMailboxPasswordInUse("box9", "pw49", "nobody", "example.com"));
    // The last argument is the alias list the caller expects at that number. Record 5 now holds
    // "u49;alt49", so a removal by the outdated number is refused instead of taking the wrong
    // account.
    EXPECT_FALSE(RemoveAccountFileRecord("example.com", 5, nullptr, "u5;alt5"))
        << "record 5 is another account now";

    // The alias lists the index keeps for the mask scan follow every change
    // (a list grown past its old length included).
    n = 2;
    // Record 2 goes from the 7 characters of "u2;alt2" to 200, so its list cannot fit where the
    // old one was.
    ASSERT_TRUE(WriteAccountRecord("example.com", MakeUser(std::string(200, 'l'), "b", "pw"), n));
    std::vector<std::string> enumerated;
    TUserInfo info;
    // FindFirstAccount only opens the walk. The first record comes with the first FindNextAccount,
    // which gives true once no record is left.
    ASSERT_TRUE(FindFirstAccount("example.com", info));
    while (!FindNextAccount(info)) enumerated.push_back(info.Setting.Aliases.str());
    FindCloseAccount(info);
    std::vector<std::int32_t> numbers;
    std::vector<std::string> lists;
    // The predicate accepts everything, so the lists must equal the walk above in both content and
    // order.
    ASSERT_TRUE(FindAccountFileMatches(
        "example.com", "", [](std::string_view) { return true; }, numbers, lists));
    EXPECT_EQ(lists, enumerated);
    EXPECT_EQ(lists[2], std::string(200, 'l'));
    EXPECT_EQ(lists[5], "u49;alt49");

    std::int32_t records = 0;
    const std::size_t bytes = AccountIndexBytes("example.com", &records);
    // Fifty created and one removed; the replaced records do not change the count.
    EXPECT_EQ(records, 49);
    EXPECT_GT(bytes, 0u);
    // The bound is 9,800 bytes for 49 accounts, the 200-character list included. Holding the whole
    // records would take 49 x 2,848 = 139,552 bytes.
    EXPECT_LT(bytes, 49u * 200) << "a few dozen bytes per account";
}

TEST_F(AccountIndexTest, ChangesOfAnotherProcessAreSeen) {
    for (int i = 0; i < 10; ++i) Append(MakeUser("u" + std::to_string(i)));
    // This lookup makes the parent build its index before the fork, so the child's changes leave
    // that index outdated. Without it the lookups below could pass on a first reading of the file.
    ASSERT_EQ(FindAccountRecordNo("example.com", "u9"), 9);
    // The other process appends one, changes one in place and removes one.
    const pid_t child = ::fork();
    // The child reports through its exit status, because a failed expectation in its copy of the
    // test would not reach the parent. It leaves by _exit, which runs neither destructors nor exit
    // handlers of the copied process.
    if (child == 0) {
        std::int32_t n = -1;
        bool ok = WriteAccountRecord("example.com", MakeUser("late"), n);
        n = 3;
        ok = ok && WriteAccountRecord("example.com", MakeUser("three"), n);
        ok = ok && RemoveAccountFileRecord("example.com", 0);
        ::_exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // One record of eleven went in place: the last one took its number.
    EXPECT_EQ(FindAccountRecordNo("example.com", "late"), 0);
    EXPECT_EQ(FindAccountRecordNo("example.com", "three"), 3);
    EXPECT_EQ(FindAccountRecordNo("example.com", "u3"), -1);
    EXPECT_EQ(FindAccountRecordNo("example.com", "u0"), -1);
    // Only record 10 moved, so u9 stays where it was.
    EXPECT_EQ(FindAccountRecordNo("example.com", "u9"), 9);
    TUserSetting moved;
    // The 10 given back agrees with the records left: 10 + 1 appended - 1 removed.
    ASSERT_EQ(LoadAccountRecord("example.com", moved, 0), 10);
    EXPECT_EQ(moved.Aliases.str(), "late");
}

TEST_F(AccountIndexTest, SeveralAccountsGoInOneRewrite) {
    for (int i = 0; i < 8; ++i) Append(MakeUser("u" + std::to_string(i)));
    const ino_t before = Inode();
    std::vector<bool> results;
    std::vector<TUserSetting> removed;
    RemoveAccountRecords("example.com", {"u6", "nobody", "U1", "u3", "u1"}, "admin", results,
                         &removed);
    // The results follow the order of the names asked for. "U1" finds u1 whatever the case, so the
    // later "u1" has nothing left to remove and gives false.
    EXPECT_EQ(results, (std::vector<bool>{true, false, true, true, false}));
    // The removed records are placed by the position of their name, not packed together: packed,
    // entry 2 would be u3.
    EXPECT_EQ(removed[2].Aliases.str(), "u1");
    EXPECT_NE(Inode(), before) << "replaced whole, once";
    std::vector<std::string> left;
    TUserInfo info;
    ASSERT_TRUE(FindFirstAccount("example.com", info));
    while (!FindNextAccount(info)) left.push_back(info.Setting.Aliases.str());
    FindCloseAccount(info);
    // Unlike the removal of a single record, the rewrite keeps the order and closes the gaps, so
    // u2 goes from 2 to 1 and u7 from 7 to 4.
    EXPECT_EQ(left, (std::vector<std::string>{"u0", "u2", "u4", "u5", "u7"}));
    // The index, brought up to date by the removal, finds each at its new
    // place and none of the removed ones.
    for (std::size_t i = 0; i < left.size(); ++i)
        EXPECT_EQ(FindAccountRecordNo("example.com", left[i]), static_cast<std::int32_t>(i))
            << left[i];
    for (const char* gone : {"u1", "u3", "u6"})
        EXPECT_EQ(FindAccountRecordNo("example.com", gone), -1) << gone;
}

TEST_F(AccountIndexTest, GroupsAndListsComeFromTheIndex) {
    // The kind of each record: the index answers the groups and the mailing
    // lists, in record order, through creates, changes and removals.
    const auto names = [](TAliasAttribute kind) {
        std::vector<std::string> out;
        EXPECT_TRUE(ForEachIndexedAccount(
            "example.com", kind, [&](const TUserSetting& s) { out.push_back(s.Aliases.str()); }));
        return out;
    };
    using Names = std::vector<std::string>;
    Append(MakeUser("u0"));
    Append(MakeAccount(aaMailingList, "news"));
    Append(MakeAccount(aaGroup, "staff"));
    Append(MakeAccount(aaMailingList, "sales"));
    Append(MakeUser("u4"));
    EXPECT_EQ(names(aaGroup), Names{"staff"});
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(names(aaMailingList), (Names{"news", "sales"}));
    // False means that the index does not answer for this kind. A kind it does list but that has
    // no accounts gives true and no calls, as at the end of this test.
    EXPECT_FALSE(ForEachIndexedAccount("example.com", aaUser, [](const TUserSetting&) {}))
        << "users are not listed";

    // Both writes change the kind of an existing record: number 4 turns from a user into a list,
    // and number 1 from a list into a group.
    std::int32_t n = 4;
    ASSERT_TRUE(WriteAccountRecord("example.com", MakeAccount(aaMailingList, "late"), n));
    n = 1;
    ASSERT_TRUE(WriteAccountRecord("example.com", MakeAccount(aaGroup, "team"), n));
    // The order is that of the record numbers, not of the changes: team is record 1 and staff
    // record 2, though staff became a group first.
    EXPECT_EQ(names(aaGroup), (Names{"team", "staff"}));
    EXPECT_EQ(names(aaMailingList), (Names{"sales", "late"}));

    // The last record, "late", moves from number 4 into the freed place 3 and must be listed once,
    // under its new number.
    ASSERT_TRUE(RemoveAccountFileRecord("example.com", 3, nullptr, "sales"));
    EXPECT_EQ(names(aaMailingList), Names{"late"});
    std::vector<bool> results;
    RemoveAccountRecords("example.com", {"team", "late"}, "admin", results);
    EXPECT_EQ(names(aaGroup), Names{"staff"});
    EXPECT_EQ(names(aaMailingList), Names{});
}

}  // namespace
}  // namespace corvane
