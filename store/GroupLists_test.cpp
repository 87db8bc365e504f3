// Group lists on a small installation: two domains with users, groups
// (one nesting the other and back) and mailing lists, their member files
// holding every member form.
#include "store/GroupLists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "store/AccountRecord.h"
#include "store/internal/ServicesRecorder.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::MakeAccount;
using testing::MakeUser;
using Strings = std::vector<std::string>;

// Line order matters to the tests: a hit reports the extra text of the first line that matches,
// and collected members come out in file order. The first line has two extra items, so a match
// must report "Ann's rights" while a collected line still carries ";more".
constexpr const char* kTeam =
    "# the team\r\n"
    "Ann Lee <ANN@Example.com>;Ann's rights;more\r\n"
    "\r\n"
    "*@partner.test;partners\r\n"
    "[other.test];whole domain\r\n"
    "[staff@example.com];via staff\r\n"
    "[team@example.com];self\r\n"
    "eve@example.com # at the end\r\n";
// Staff lists the team back: a cycle of two groups.
constexpr const char* kStaff = "bob@example.com;bob info\r\n[team@example.com]\r\n";

// The second item of the list-file field must be ignored, as only the first names the member file.
// An empty file name gives ";allow.txt", whose first item is empty, and so makes an account
// without a member file.
TUserSetting Group(TAliasAttribute kind, const std::string& alias, const std::string& file) {
    TUserSetting g = MakeAccount(kind, alias);
    g.Variant.List.ListFile = file + ";allow.txt";
    return g;
}

// GoogleTest builds a new fixture for each test, so SetUp writes the accounts and member files
// again and a test may rewrite them freely.
class GroupListsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_GW_General_Disable = 1;
        // example.com is added first and so precedes other.test in index order, which the expected
        // lines of the modes that walk every domain depend on.
        testing::AddDomainWithConfig(inst_, "example.com", testing::MakeDomainConfig());
        testing::AddDomainWithConfig(inst_, "other.test", testing::MakeDomainConfig());

        TUserSetting ann = MakeUser("ann;al");
        ann.NameComment = "Ann Lee;first";
        ann.Variant.User.DomainAdmin = 1;
        TUserSetting bob = MakeUser("bob");
        // This list names the same file as "news" and differs in where its members come from. The
        // file does hold ann, so a lookup that ignored SendAllLists would wrongly find her here.
        TUserSetting odbc = Group(aaMailingList, "sqlist", "lists/news.txt");
        odbc.Variant.List.SendAllLists = alODBC;
        testing::WriteAccounts(
            "example.com",
            {ann, bob, Group(aaGroup, "team", "lists/team.txt"),
             Group(aaGroup, "staff", "lists/staff.txt"), Group(aaGroup, "crew", "lists/crew.txt"),
             Group(aaMailingList, "news", "lists/news.txt"), odbc, Group(aaGroup, "nofile", "")});

        TUserSetting zed = MakeUser("zed");
        zed.NameComment = "Zed Zero";
        zed.Variant.User.Admin = 1;
        // carl, dora and the list "info" are each left out of a users-only expansion for a
        // different reason: disabled, refusing list mail, and not being a user. Only zed remains.
        TUserSetting carl = MakeUser("carl");
        carl.Variant.User.State = usDisabledReceive;
        TUserSetting dora = MakeUser("dora");
        dora.Variant.User.NoMailingLists = 1;
        testing::WriteAccounts("other.test", {zed, carl, dora, MakeAccount(aaMailingList, "info")});

        Write("lists/team.txt", kTeam);
        Write("lists/staff.txt", kStaff);
        Write("lists/crew.txt", "ann@example.com\r\n");
        Write("lists/news.txt", "ann@example.com;news\r\n");
    }

    // The name is joined to Root() without a separator, so Root() has to end with one.
    void Write(const std::string& rel, const std::string& text) const {
        fs::create_directories(fs::path(inst_.Root() + rel).parent_path());
        testing::WriteRaw(inst_.Root() + rel, text);
    }
    std::string Read(const std::string& rel) const { return testing::ReadRaw(inst_.Root() + rel); }

    testing::TestInstallation inst_;
};

// Runs one table of addresses against team.txt, then tries other spellings of the group name and
// accounts that have no member file.
TEST_F(GroupListsTest, MembershipOfEveryMemberForm) {
    struct Case {
        const char* address;
        bool nesting;
        bool member;
        const char* info;
    };
    // A hit inside a nested group reports the text of the outer reference: bob is found in
    // staff.txt as "bob info", yet the answer is team's "via staff". A mask is compared with the
    // items of the scanned file only, so "staff@*" hits the reference itself while "bob@*" misses,
    // although bob is a member of staff.
    const Case cases[] = {
        {"ann@example.com", true, true, "Ann's rights"},  // display name, capitals
        {"Someone <Ann@Example.COM>", true, true, "Ann's rights"},
        {"x@partner.test", true, true, "partners"},      // member with wildcards
        {"zed@other.test", true, true, "whole domain"},  // domain reference
        {"bob@example.com", true, true, "via staff"},    // nested group
        {"bob@example.com", false, false, ""},
        {"staff@example.com", false, true, "via staff"},  // the reference itself
        {"eve@example.com", true, true, ""},              // comment stripped
        {"nobody@example.com", true, false, ""},          // the cycle ends
        {"*@example.com", true, true, "Ann's rights"},    // a mask
        {"staff@*", true, true, "via staff"},             // matched, not expanded
        {"bob@*", true, false, ""},
    };
    for (const Case& c : cases) {
        // The preset value exposes a hit that leaves the info unwritten: eve's line has no extra
        // text and must turn "unset" into an empty string.
        std::string info = "unset";
        EXPECT_EQ(IsGroupMember(c.address, "team@example.com", c.nesting, &info), c.member)
            << c.address << " nesting " << c.nesting;
        if (c.member) {
            EXPECT_EQ(info, c.info) << c.address;
        }
    }
    // The group may be given in brackets and in other letter case.
    EXPECT_TRUE(IsGroupMember("ann@example.com", "[Team@Example.com]", false));
    // Not a member file: a list fed from SQL, a group without a file, a
    // user, an unknown name.
    for (const char* group :
         {"sqlist@example.com", "nofile@example.com", "ann@example.com", "ghost@example.com"})
        EXPECT_FALSE(IsGroupMember("ann@example.com", group, true)) << group;
    // A name that is no account is a domain reference.
    EXPECT_TRUE(IsGroupMember("carl@other.test", "[other.test]", true));
}

TEST_F(GroupListsTest, CollectingExpandsDomainsAndNestedGroups) {
    Strings members;
    // An empty address selects collect mode. bob's line takes "via staff" from the reference in
    // place of his own "bob info", whereas the accounts of [other.test] come without "whole
    // domain". The references back to team add no line.
    ScanGroupMembers("team@example.com", &members, "", false, true, nullptr, 0, "", false);
    EXPECT_EQ(members,
              (Strings{"Ann Lee <ANN@Example.com>;Ann's rights;more", "*@partner.test;partners",
                       "Zed Zero <zed@other.test>", "carl@other.test", "dora@other.test",
                       "info@other.test", "bob@example.com;via staff", "eve@example.com"}));

    // Users only, items alone with a suffix.
    members.clear();
    // With gsoItemsOnly the lines' own extra texts are dropped and the suffix "s" is put on every
    // member. Users only removes carl, dora and info, so eight lines become five.
    ScanGroupMembers("team@example.com", &members, "", false, true, nullptr, gsoItemsOnly, "s",
                     true);
    EXPECT_EQ(members,
              (Strings{"Ann Lee <ANN@Example.com>;s", "*@partner.test;s",
                       "Zed Zero <zed@other.test>;s", "bob@example.com;s", "eve@example.com;s"}));

    // A member file named directly.
    members.clear();
    ScanGroupMembers(inst_.Root() + "lists/staff.txt", &members, "", true, false, nullptr, 0, "",
                     false);
    EXPECT_EQ(members, (Strings{"bob@example.com;bob info"}));
}

TEST_F(GroupListsTest, MemberTexts) {
    const std::string text = " Ann@Example.com ; ;[other.test];team";
    struct Case {
        const char* address;
        bool member;
    };
    // An empty address must answer false here; it must not fall into the collect mode that
    // ScanMemberText enters for one.
    const Case cases[] = {
        {"ann@example.com", true},    {"ANN@example.com", true},
        {"zed@other.test", true},     {"bob@example.com", true},
        {"eve@example.com", true},    {"nobody@example.com", false},
        {"Z <zed@other.test>", true}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsInMemberText(c.address, text), c.member) << c.address;

    Strings members;
    ScanMemberText("x@y.test;[other.test]", &members, "", true);
    EXPECT_EQ(members, (Strings{"x@y.test", "Zed Zero <zed@other.test>"}))
        << "disabled users, users refusing lists and other accounts are left out";
}

TEST_F(GroupListsTest, DomainUserListsByMode) {
    struct Case {
        TDomainListUsers mode;
        Strings expected;
    };
    // The domain argument counts for dlDomain alone: the other two modes are also given
    // "other.test", yet the domain administrator found is Ann of example.com. The two rights are
    // separate, so Zed is missing from the one list and Ann from the other.
    const Case cases[] = {
        {dlDomain,
         {"Zed Zero <zed@other.test>;x", "carl@other.test;x", "dora@other.test;x",
          "info@other.test;x"}},
        {dlDomainAdmins, {"Ann Lee <ann@example.com>;x"}},
        {dlAdmins, {"Zed Zero <zed@other.test>;x"}},
    };
    for (const Case& c : cases) {
        Strings members;
        EXPECT_TRUE(ListDomainUsers("other.test", members, c.mode, "x", false));
        // The mode's underlying type is one byte wide, so the cast makes a failure print a number.
        EXPECT_EQ(members, c.expected) << static_cast<int>(c.mode);
    }
    Strings all;
    // Users only also drops the groups and lists of example.com, and without a suffix no ';'
    // follows the address.
    ListDomainUsers("", all, dlAll, "", true);
    EXPECT_EQ(all, (Strings{"Ann Lee <ann@example.com>", "bob@example.com",
                            "Zed Zero <zed@other.test>"}));
}

TEST_F(GroupListsTest, GroupsOfAnAddress) {
    // Groups come in account order, and the ';' is written even when the member line has no extra
    // text, as for crew.
    EXPECT_EQ(GetAccountGroups("ann@example.com", false),
              "team@example.com;Ann's rights\ncrew@example.com;\n");
    // With lists set, mailing lists are answered instead of user groups, so team and crew are
    // absent.
    EXPECT_EQ(GetAccountGroups("Ann@Example.com", true), "news@example.com;news\n")
        << "the list fed from SQL is not asked";
    EXPECT_EQ(GetAccountGroups("bob@example.com", false), "staff@example.com;bob info\n")
        << "nested groups are not followed";
    EXPECT_EQ(GetAccountGroups("nobody@example.com", false), "");
}

// Every member form that can name an address of another domain, and a
// member file changed between two questions.
TEST_F(GroupListsTest, GroupsOfAnAddressInEveryMemberForm) {
    struct Case {
        const char* address;
        const char* groups;
    };
    // A domain reference counts as direct membership, unlike a nested group, so zed is in team.
    // The mask "*@example.com" yields one line per group with the text of its first matching
    // member: Ann's in team, bob's in staff, none in crew.
    const Case cases[] = {
        {"x@partner.test", "team@example.com;partners\n"},            // wildcard member
        {"zed@other.test", "team@example.com;whole domain\n"},        // domain reference
        {"Zed <ZED@OTHER.test>", "team@example.com;whole domain\n"},  // angle brackets
        {"staff@example.com", "team@example.com;via staff\n"},        // bracketed address
        {"eve@example.com", "team@example.com;\n"},
        {"*@example.com",
         "team@example.com;Ann's rights\nstaff@example.com;bob info\n"
         "crew@example.com;\n"},
        {"nobody@partner.test", "team@example.com;partners\n"},
        {"ann@elsewhere.test", ""},
        {"no-domain", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetAccountGroups(c.address, false), c.groups) << c.address;
    // The loop above has already read crew.txt, when it named example.com alone. Finding carl now
    // requires that the kept entry be renewed, or crew would be skipped for an other.test address.
    Write("lists/crew.txt", "ann@example.com\r\nCarl <carl@other.test>;new\r\n");
    EXPECT_EQ(GetAccountGroups("carl@other.test", false),
              "team@example.com;whole domain\ncrew@example.com;new\n");
    // partner.test is not a domain of this installation, yet a reference to it still matches
    // addresses by their domain.
    Write("lists/crew.txt", "[partner.test];partner domain\r\n");
    EXPECT_EQ(GetAccountGroups("y@partner.test", false),
              "team@example.com;partners\ncrew@example.com;partner domain\n");
    // ann was in crew until the rewrite, so a stale entry or stale text would still list it.
    EXPECT_EQ(GetAccountGroups("ann@example.com", false), "team@example.com;Ann's rights\n");
}

TEST_F(GroupListsTest, ReplacingMembersWalksFromTheLastLine) {
    // The blanks around "extra" show which lines were rewritten: a replaced line comes back as
    // ";extra", an untouched one keeps them.
    const std::string initial =
        "a@old.test;x\r\n[g@old.test];nested\r\nBob <B@Old.Test>; extra \r\nkeep@else.test\r\n"
        "c@old.test\r\n";
    // A null "after" means that the file must still equal the initial text.
    struct Case {
        const char* pattern;
        bool removeOnly;
        const char* newMember;
        bool result;
        const char* after;
    };
    const Case cases[] = {
        {"*@old.test", false, "*@new.test", true,
         "a@new.test;x\r\n[g@new.test];nested\r\nBob <B@new.test>;extra\r\nkeep@else.test\r\n"
         "c@new.test\r\n"},
        {"*@OLD.test", false, "z@new.test", true,
         "a@old.test;x\r\n[g@old.test];nested\r\nBob <B@Old.Test>; extra \r\nkeep@else.test\r\n"
         "z@new.test\r\n"},
        {"b@old.test", false, "bee@new.test", true,
         "a@old.test;x\r\n[g@old.test];nested\r\nBob <bee@new.test>;extra\r\nkeep@else.test\r\n"
         "c@old.test\r\n"},
        {"*@old.test", true, "", false, "keep@else.test\r\n"},
        {"new@x.test", false, "", true,
         "a@old.test;x\r\n[g@old.test];nested\r\nBob <B@Old.Test>; extra \r\nkeep@else.test\r\n"
         "c@old.test\r\nnew@x.test\r\n"},
        {"gone@x.test", false, "other@x.test", false, nullptr},  // nothing to replace
        {"gone@x.test", true, "", false, nullptr},
    };
    for (const Case& c : cases) {
        // Every case starts from the same text, since the previous call may have rewritten the
        // file.
        Write("lists/crew.txt", initial);
        EXPECT_EQ(ReplaceGroupMember(c.pattern, "crew@example.com", c.removeOnly, c.newMember),
                  c.result)
            << c.pattern << " " << c.newMember;
        EXPECT_EQ(Read("lists/crew.txt"), c.after ? c.after : initial) << c.pattern;
    }
    EXPECT_FALSE(ReplaceGroupMember("a@b.test", "nofile@example.com", false, ""));
    EXPECT_FALSE(ReplaceGroupMember("a@b.test", "bob@example.com", false, ""));

    // A member file outside the installation is not written (nor read).
    TUserSetting stray = Group(aaGroup, "stray", "lists/../../stray-members.txt");
    testing::WriteAccounts("other.test", {stray});
    // The same place as the stray group's file name: "lists/.." cancels out and the second ".."
    // leaves the installation folder.
    const std::string outside = inst_.Root() + "../stray-members.txt";
    EXPECT_FALSE(ReplaceGroupMember("new@x.test", "stray@other.test", false, ""));
    EXPECT_FALSE(fs::exists(outside));
    // Keeps a failed expectation from leaving a file outside the test installation; removing a
    // missing file does no harm.
    fs::remove(outside);

    // A group without its file yet gets one for its first member.
    fs::remove(inst_.Root() + "lists/crew.txt");
    EXPECT_TRUE(ReplaceGroupMember("first@x.test", "crew@example.com", false, ""));
    EXPECT_EQ(Read("lists/crew.txt"), "first@x.test\r\n");
    // The member is removed although the result is false, and the emptied file stays in place.
    EXPECT_FALSE(RemoveGroupMember("first@x.test", "crew@example.com"));
    EXPECT_EQ(Read("lists/crew.txt"), "");
}

TEST_F(GroupListsTest, RenameAndRemoveInEveryList) {
    RenameInGroupLists("ann@example.com", "anna@example.com");
    EXPECT_EQ(Read("lists/crew.txt"), "anna@example.com\r\n");
    EXPECT_EQ(Read("lists/news.txt"), "anna@example.com;news\r\n");
    // The line was matched by its bracketed address in spite of the capitals, and the display name
    // and both extra items survive the rename.
    EXPECT_NE(Read("lists/team.txt").find("Ann Lee <anna@example.com>;Ann's rights;more\r\n"),
              std::string::npos);
    EXPECT_EQ(Read("lists/staff.txt"), kStaff);

    RemoveFromGroupLists("*@example.com");
    EXPECT_EQ(Read("lists/crew.txt"), "");
    EXPECT_EQ(Read("lists/staff.txt"), "") << "the nested reference goes too";
    EXPECT_EQ(Read("lists/team.txt"),
              "# the team\r\n\r\n*@partner.test;partners\r\n[other.test];whole domain\r\n")
        << "comments and empty lines stay";
}

TEST_F(GroupListsTest, ChangedSharedGroupIsSynchronised) {
    // Has to exist before the member is added, so that the call made during the rewrite is
    // recorded.
    testing::ServicesRecorder recorder;
    TUserSetting shared = Group(aaGroup, "shared", "lists/shared.txt");
    shared.Variant.List.GroupFlags = mgfGroupwareShared;
    testing::WriteAccounts("other.test", {shared});
    Write("lists/shared.txt", "zed@other.test\r\n");
    EXPECT_TRUE(ReplaceGroupMember("new@other.test", "shared@other.test", false, ""));
    EXPECT_EQ(recorder.CallsWith("UpdateSharedFolder"),
              Strings{"UpdateSharedFolder shared@other.test shared@other.test "
                      "zed@other.test;new@other.test  share"});
}

TEST(GroupListBracketsTest, Brackets) {
    struct Case {
        const char* text;
        const char* stripped;
        bool bracketed;
    };
    // The two functions differ on purpose: "x[a]y" yields "a" without being bracketed, and "[open"
    // yields its rest though no ']' follows. "[]" is bracketed with nothing inside.
    const Case cases[] = {
        {"[a@b]", "a@b", true},   {"a@b", "a@b", false}, {"x[a]y", "a", false},
        {"[open", "open", false}, {"[]", "", true},      {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StripBrackets(c.text), c.stripped) << c.text;
        EXPECT_EQ(IsBracketed(c.text), c.bracketed) << c.text;
    }
    EXPECT_EQ(AddBrackets("a@b"), "[a@b]");
    TUserSetting team = MakeAccount(aaGroup, "Team;t");
    EXPECT_TRUE(IsAccountGroupReference(team, "example.com", "[team@EXAMPLE.com]"));
    EXPECT_FALSE(IsAccountGroupReference(team, "example.com", "team@example.com"));
    EXPECT_FALSE(IsAccountGroupReference(team, "example.com", "[t@example.com]"));
}

}  // namespace
}  // namespace corvane
