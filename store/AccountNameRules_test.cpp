/*
 * Runs the name rules over tables of inputs and expected results, mostly without any installation.
 * The mailbox test sets the separator in the server settings first, and the cluster test writes
 * accounts for two domains and joins them before it asks about new aliases. Several tests fill the
 * output strings beforehand or use them again from one call to the next, which shows whether a
 * function really overwrites them.
 */
#include "store/AccountNameRules.h"

#include <gtest/gtest.h>

#include <string>

#include "core/MailServerRecord.h"
#include "store/AccountRecord.h"
#include "store/ClusterUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::MakeUser;

TEST(AccountNameRules, NameCharacters) {
    // "john;smith" and "[group]" appear with both values of NoAt, as does an address with '@',
    // because the flag swaps which of these characters are refused. "j\xc3\xbcrgen" holds two
    // UTF-8 bytes above 127, and an empty name is valid.
    struct Case {
        const char* Name;
        bool NoAt;
        bool Valid;
    };
    // clang-format off
    const Case cases[] = {
        {"john.smith", false, true},  {"john;smith", false, false}, {"john;smith", true, true},
        {"john@example.com", false, true}, {"john@example.com", true, false},
        {"[group]", false, false},    {"[group]", true, true},      {"", false, true},
        {"j\xc3\xbcrgen", false, false}, {"john smith", true, false}, {"a\"b", true, false},
        {"a(b)", true, false},         {"a,b", true, false},        {"a:b", true, false},
        {"a<b>", true, false},         {"a\\b", true, false},
        {"!#$%&'*+-./=?^_`{|}~", false, true}, {"Z9", true, true},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(HasValidNameChars(c.Name, c.NoAt), c.Valid) << c.Name << " " << c.NoAt;

    EXPECT_TRUE(IsPrintableText(""));
    // A space (32) and '~' (126) are the two ends of the accepted range; 127 below is the first
    // character past it.
    EXPECT_TRUE(IsPrintableText(" ~"));
    EXPECT_FALSE(IsPrintableText("tab\there"));
    EXPECT_FALSE(IsPrintableText("\x7f"));
    EXPECT_FALSE(IsPrintableText("\xe4"));
    EXPECT_TRUE(IsPhoneAlias(""));
    EXPECT_TRUE(IsPhoneAlias("+44-123#*"));
    // A space is not a phone character, so a number written in groups counts as an e-mail alias.
    EXPECT_FALSE(IsPhoneAlias("555 1234"));
}

TEST(AccountNameRules, AliasListsSplitIntoEmailAndPhoneAliases) {
    std::string email, phone;
    EXPECT_TRUE(SplitAliasList("+44123;john;555-1234;info", email, phone));
    // "+44123" looks like a phone number but comes first, so it stays with the e-mail aliases.
    EXPECT_EQ(email, "+44123;john;info");
    EXPECT_EQ(phone, "555-1234");
    // The spaces around the items go, and the closing ';' adds no empty phone alias.
    SplitAliasList(" a ; 1 ; 2 ;", email, phone);
    EXPECT_EQ(email, "a");
    EXPECT_EQ(phone, "1;2");
    // Both strings still hold the results of the call before, so this shows that an empty list
    // clears them.
    SplitAliasList("", email, phone);
    EXPECT_EQ(email, "");
    EXPECT_EQ(phone, "");
}

TEST(AccountNameRules, MailboxExtensionsAndLoginNames) {
    testing::TestInstallation inst;
    // Without a separator every mailbox would be reported as having no extension.
    MailServer().C_Mail_SMTP_Other_MailboxSeparator = '+';
    // After is the mailbox as the call leaves it. The quoted case loses its quotes before the
    // split and is cut at the first '+' only, and "+only" leaves an empty mailbox with an
    // extension.
    struct Case {
        const char* Mailbox;
        bool Keep;
        bool Has;
        const char* After;
        const char* Extension;
    };
    // clang-format off
    const Case cases[] = {
        {"john+news", false, true, "john", "news"},   {"john+news", true, true, "john+news", "news"},
        {"john", false, false, "john", ""},           {"\"john+a+b\"", false, true, "john", "a+b"},
        {"+only", false, true, "", "only"},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string mailbox = c.Mailbox;
        // For "john" the function does not touch the extension, so the expected "" is this
        // starting value.
        std::string extension;
        EXPECT_EQ(SplitMailboxExtension(mailbox, &extension, c.Keep), c.Has) << c.Mailbox;
        EXPECT_EQ(mailbox, c.After) << c.Mailbox;
        EXPECT_EQ(extension, c.Extension) << c.Mailbox;
    }
    std::string mailbox = "x+y";
    // The extension may be null when only the shortened mailbox is wanted.
    EXPECT_TRUE(SplitMailboxExtension(mailbox, nullptr, false));
    EXPECT_EQ(mailbox, "x");

    struct Login {
        const char* In;
        const char* Out;
    };
    // A name that already has an '@' stays as it is, even with a '%' in its domain, and in
    // "a%b&c/d" only the '%' is replaced.
    const Login logins[] = {{"john%example.org", "john@example.org"},
                            {"john&example.org", "john@example.org"},
                            {"john/example.org", "john@example.org"},
                            {"john@x.org%y", "john@x.org%y"},
                            {"a%b&c/d", "a@b&c/d"},
                            {"plain", "plain"}};
    for (const Login& l : logins) {
        std::string address;
        NormalizeLoginAddress(l.In, address);
        EXPECT_EQ(address, l.Out) << l.In;
    }
}

TEST(AccountNameRules, FullNamesSplitIntoFirstAndLastName) {
    // A single word counts as the last name, repeated spaces count as one, and text after the ';'
    // is no part of the name: ";only a comment" falls back on the alias.
    struct Case {
        const char* NameComment;
        const char* Aliases;
        const char* First;
        const char* Last;
    };
    // clang-format off
    const Case cases[] = {
        {"John Smith;comment", "john", "John", "Smith"},
        {"John   van  Smith", "john", "John", "van Smith"},
        {"Madonna", "m", "", "Madonna"},
        {"", "info;sales", "", "info"},
        {";only a comment", "desk", "", "desk"},
    };
    // clang-format on
    for (const Case& c : cases) {
        TUserSetting s = MakeUser(c.Aliases);
        s.NameComment = c.NameComment;
        // The starting "x" makes an output that was never written show up, above all where an
        // empty first name is expected.
        std::string first = "x", last = "x";
        EXPECT_TRUE(SplitAccountName(s, last, first));
        EXPECT_EQ(first, c.First) << c.NameComment;
        EXPECT_EQ(last, c.Last) << c.NameComment;
    }
}

TEST(AccountNameRules, ForwardLoops) {
    // A loop is found whatever the letter case, for a bare alias as well as a full address, and
    // one matching item among several is enough. The same alias in another domain, or another name
    // in the same one, is no loop.
    struct Case {
        const char* Aliases;
        const char* Forward;
        bool NoLoop;
    };
    // clang-format off
    const Case cases[] = {
        {"sales", "", true},
        {"sales", "SALES@Example.COM", false},
        {"sales;info", "boss@example.org;Info", false},
        {"sales", "sales@example.org", true},
        {"sales", "boss@example.com", true},
    };
    // clang-format on
    for (const Case& c : cases) {
        TUserSetting s = MakeUser(c.Aliases);
        s.Variant.User.ForwardTo = c.Forward;
        EXPECT_EQ(CheckForwardLoop(s, "Example.com"), c.NoLoop) << c.Forward;
    }
}

TEST(AccountNameRules, NewAliasesAreCheckedAcrossTheCluster) {
    testing::TestInstallation inst;
    testing::AddDomainWithConfig(inst, "a.example", testing::MakeDomainConfig());
    testing::AddDomainWithConfig(inst, "b.example", testing::MakeDomainConfig());
    testing::WriteAccounts("a.example", {MakeUser("john;j.smith"), MakeUser("sales")});
    testing::WriteAccounts("b.example", {MakeUser("mary")});
    // One line naming both domains makes them a cluster once LoadDomainClusters has read it.
    testing::WriteRaw(inst.Config("clusters.dat"), "a.example;b.example");
    ASSERT_TRUE(LoadDomainClusters());

    EXPECT_TRUE(CheckNewAliasesFree("a.example", "john;j.smith", "john;j.smith")) << "unchanged";
    // " John " matches the account's own alias after trimming and without regard to case, so only
    // jsmith is looked up, and neither domain has it.
    EXPECT_TRUE(CheckNewAliasesFree("a.example", "john;j.smith", " John ; jsmith "));
    EXPECT_FALSE(CheckNewAliasesFree("a.example", "john", "john;sales"));
    EXPECT_FALSE(CheckNewAliasesFree("a.example", "john", "john;mary")) << "mary is in the cluster";
    EXPECT_TRUE(CheckNewAliasesFree("a.example", "", ""));
    ReleaseDomainClusters();
    // The same question as before the release now gives true: with the cluster gone, mary in
    // b.example no longer counts.
    EXPECT_TRUE(CheckNewAliasesFree("a.example", "john", "john;mary"));
}

}  // namespace
}  // namespace corvane
