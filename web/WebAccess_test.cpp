/*
 * Checks how Basic credentials are decoded and how a site's ordered access rules turn a request
 * into a pass, a 401 or a 403. The fixture writes accounts into a throw-away installation and
 * creates one web site. The rule tests then put a list into that site with SetRules and ask
 * Decide, which builds a raw request head and hands it to CheckWebAccess. Settings and the log-in
 * clock are reached through global accessors, so TearDown clears the web settings and resets the
 * sleep hook for the next test.
 */
#include "web/WebAccess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/WebSettings.h"
#include "platform/codec/Base64.h"
#include "store/CacheUnit.h"
#include "store/LoginPolicy.h"
#include "store/testing/AccountTestFixtures.h"
#include "web/WebServerSettings.h"

namespace corvane {
namespace {

// An empty userPass leaves the Authorization line out altogether, which differs from sending empty
// credentials. The last CRLF is the blank line that ends the head.
std::string Head(const std::string& userPass) {
    std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
    if (!userPass.empty()) head += "Authorization: Basic " + Base64Encode(userPass) + "\r\n";
    return head + "\r\n";
}

// Sets the mode alone. The tests use such a rule without further conditions as the closing deny
// that catches what the earlier rules let through.
TWebAccess Rule(TWebAccessMode mode) {
    TWebAccess r;
    r.MODE = mode;
    return r;
}

TEST(WebBasicCredentials, Decoding) {
    struct Case {
        std::string header;
        bool basic;
        const char* user;
        const char* password;
    };
    // The first colon splits user from password, so "pa:ss:word" keeps its own colons. Both parts
    // lose their outer spaces, but only the user is lower-cased. A bare "Basic" still counts as
    // the scheme, with both parts empty.
    const Case cases[] = {
        {"Basic " + Base64Encode(" John@Example.COM : pa:ss:word "), true, "john@example.com",
         "pa:ss:word"},
        {"bAsIc   " + Base64Encode("ann:"), true, "ann", ""},
        {"Basic " + Base64Encode("nocolon"), true, "nocolon", ""},
        {"Basic", true, "", ""},
        {"Bearer " + Base64Encode("ann:Secret1"), false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        // Starting from "x" shows that both outputs are overwritten in each case, also when the
        // result is false and "" is expected.
        std::string user = "x", password = "x";
        EXPECT_EQ(DecodeBasicCredentials(c.header, user, password), c.basic) << c.header;
        EXPECT_EQ(user, c.user) << c.header;
        EXPECT_EQ(password, c.password) << c.header;
    }
}

// An account of example.com with the password "Secret1".
TUserSetting User(const std::string& alias) {
    TUserSetting s = testing::MakeUser(alias, alias, "Secret1");
    s.Variant.User.MailboxPath = "example.com/" + alias + "/";
    return s;
}

// Site 0 of a throw-away installation with three accounts of example.com:
// john, the domain administrator ada and the administrator root.
class WebAccessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed log-in waits before it answers; here only the wait is
        // counted.
        LoginClock().Sleep.Set([this](std::uint32_t) { ++waits_; });
        TMailServer& s = MailServer();
        s.C_Accounts_Policies_Login_Enable = 0;
        s.C_Accounts_Policies_SuperUser = 0;
        s.Config.C_Accounts_Policies_Login_LoginSettings = 1;  // log-in by full address
        s.Config.C_Accounts_Policies_Login_ConvertChars = 0;
        s.C_Accounts_Policies_Login_DisableDomainIPLogin = 0;
        testing::AddDomainWithConfig(inst_, "example.com", testing::MakeDomainConfig());
        TUserSetting ada = User("ada");
        ada.Variant.User.DomainAdmin = 1;
        TUserSetting root = User("root");
        root.Variant.User.Admin = 1;
        testing::WriteAccounts("example.com", {User("john"), ada, root});
        InitAccountCache();
        // Clearing comes before the new site is added, because SetRules and Decide both address
        // index 0.
        ClearWebSettings(false);
        WebSettings().Sites.emplace_back();
    }
    // The sleep hook captured this fixture, so it has to be reset before the object is destroyed;
    // a later failed log-in would otherwise count into a dead waits_.
    void TearDown() override {
        ClearWebSettings(false);
        LoginClock().Sleep.Reset();
    }

    // Replaces the whole list with a copy, so changing a rule object afterwards has no effect
    // until SetRules is called again.
    void SetRules(const std::vector<TWebAccess>& rules) { WebSettings().Sites[0].ACCESS = rules; }

    // "pass", "401" or "403" for a request.
    static std::string Decide(const std::string& userPass, const std::string& uri = "/",
                              const std::string& from = "127.0.0.1") {
        // AuthRequired is tested before Forbidden, so a result with both flags set would read as
        // "401".
        const TWebAccessResult r = CheckWebAccess(0, Head(userPass), uri, from, "127.0.0.1");
        return r.AuthRequired ? "401" : r.Forbidden ? "403" : "pass";
    }

    testing::TestInstallation inst_;
    // Raised by the sleep hook, once for each wait that a failed log-in asks for.
    int waits_ = 0;
};

// A grant for any account, then a deny of everything: credentials used by
// the first rule make the deny ask for them.
TEST_F(WebAccessTest, AccountsGrantedTheRestAskedForCredentials) {
    TWebAccess users = Rule(wimGrant);
    users.AUTHUSERS = true;
    TWebAccess all = Rule(wimDeny);
    all.URI = "*";
    SetRules({users, all});
    EXPECT_EQ(Decide("john@example.com:Secret1"), "pass");
    EXPECT_EQ(Decide("JOHN@example.com:Secret1"), "pass");
    EXPECT_EQ(Decide(""), "401");
    EXPECT_EQ(Decide("john@example.com:wrong"), "401");
    EXPECT_EQ(Decide("nobody@example.com:Secret1"), "401");
    // The two waits come from the wrong password and the unknown account. The request without
    // credentials tries no log-in, and the two good ones do not fail.
    EXPECT_EQ(waits_, 2) << "one failed log-in per request";
}

TEST_F(WebAccessTest, AdministratorFlagsOfTheAccount) {
    TWebAccess domainAdmins = Rule(wimGrant);
    domainAdmins.AUTHDOMAINADMIN = true;
    domainAdmins.URI = "/domain/*";
    TWebAccess admins = Rule(wimGrant);
    admins.AUTHADMIN = true;
    TWebAccess all = Rule(wimDeny);
    SetRules({domainAdmins, admins, all});
    // For "/domain/x" the first grant applies to ada. For "/server/x" its URI mask does not fit
    // and she lacks the Admin flag of the second grant, so the deny is reached. It answers 401 and
    // not 403 because the list holds rules that depend on credentials.
    EXPECT_EQ(Decide("ada@example.com:Secret1", "/domain/x"), "pass");
    EXPECT_EQ(Decide("ada@example.com:Secret1", "/server/x"), "401");
    EXPECT_EQ(Decide("root@example.com:Secret1", "/server/x"), "pass");
    EXPECT_EQ(Decide("john@example.com:Secret1", "/domain/x"), "401");
}

TEST_F(WebAccessTest, FixedUserAndBracketedAccount) {
    TWebAccess upper = Rule(wimGrant);
    upper.NAME = "Admin";
    upper.PASS = "pw";
    TWebAccess fixed = Rule(wimGrant);
    fixed.NAME = "guest";
    fixed.PASS = "a:b:c";
    // The brackets name an existing account: no PASS is set here, and john gets in with his
    // account password. A NAME without brackets is checked against the PASS of the rule itself.
    TWebAccess own = Rule(wimGrant);
    own.NAME = "[john@example.com]";
    TWebAccess all = Rule(wimDeny);
    SetRules({upper, fixed, own, all});
    // The user name is lower-cased, so a NAME with capitals never matches.
    EXPECT_EQ(Decide("Admin:pw"), "401");
    // Splitting at the first colon gives the user "guest" and the password "a:b:c", which equals
    // PASS. The next request yields only "a:b" and fails.
    EXPECT_EQ(Decide("Guest:a:b:c"), "pass");
    EXPECT_EQ(Decide("guest:a:b"), "401");
    EXPECT_EQ(Decide("john@example.com:Secret1"), "pass");
    EXPECT_EQ(Decide("ada@example.com:Secret1"), "401");
}

TEST_F(WebAccessTest, AddressRulesForbidWithoutCredentials) {
    TWebAccess ten = Rule(wimDeny);
    ten.IP = "10.*.*.*";
    SetRules({ten});
    EXPECT_EQ(Decide("", "/", "10.1.2.3"), "403");
    EXPECT_EQ(Decide("", "/", "192.168.1.1"), "pass");
    // IPNOT turns the address test round, so the deny now hits addresses outside 10.*.*.* and the
    // two expectations swap. No rule here looks at credentials, which is why a deny gives 403 and
    // not 401.
    ten.IPNOT = true;
    SetRules({ten});
    EXPECT_EQ(Decide("", "/", "10.1.2.3"), "pass");
    EXPECT_EQ(Decide("", "/", "192.168.1.1"), "403");

    TWebAccess secret = Rule(wimDeny);
    secret.URI = "/Secret/*";
    SetRules({secret});
    EXPECT_EQ(Decide("", "/secret/a.txt"), "403") << "URI masks ignore letter case";
    EXPECT_EQ(Decide("", "/public/a.txt"), "pass");
}

// Grant rules alone still protect what they name: a request they looked
// at without matching asks for credentials; other paths stay open.
TEST_F(WebAccessTest, GrantOnlyListsProtectWhatTheyName) {
    TWebAccess users = Rule(wimGrant);
    users.AUTHUSERS = true;
    users.URI = "/private/*";
    SetRules({users});
    EXPECT_EQ(Decide("", "/private/a"), "401");
    EXPECT_EQ(Decide("john@example.com:Secret1", "/private/a"), "pass");
    EXPECT_EQ(Decide("", "/public/a"), "pass");
    // With an empty list the same path is open, so the 401 above came from the grant rule alone.
    SetRules({});
    EXPECT_EQ(Decide("", "/private/a"), "pass");

    // An older file's site switch becomes one grant rule, which protects
    // the whole site.
    ClearWebSettings(false);
    // The settings were just cleared, so the HOST element parsed here becomes the site that Decide
    // asks for as index 0.
    ASSERT_TRUE(ParseWebSettings("<WEB><HOST><AUTHUSERS>1</AUTHUSERS></HOST></WEB>"));
    EXPECT_EQ(Decide("", "/any"), "401");
    EXPECT_EQ(Decide("john@example.com:Secret1", "/any"), "pass");
}

}  // namespace
}  // namespace corvane
