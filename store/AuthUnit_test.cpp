// The log-in check over fixture accounts: every method with a right and a
// wrong answer computed by independent clients (python3 hashlib/hmac,
// gsasl, the one-time-password words of RFC 2289), the super-user,
// full-address and bound-address modes, the alias-domain and cluster
// retries, the failed-log-in policy, any-password accounts and directory
// accounts.
#include "store/AuthUnit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "crypto/auth/DigestMD5.h"
#include "crypto/auth/NTLM.h"
#include "platform/codec/Base64.h"
#include "store/AccountUnit.h"
#include "store/CacheUnit.h"
#include "store/ClusterUnit.h"
#include "store/DomainSideFiles.h"
#include "store/LoginPolicy.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/LoginTestClock.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

using testing::AddDomainWithConfig;
using testing::MakeDomainConfig;
using testing::MakeUser;
using testing::WriteAccounts;

// Mixed case on purpose: the table of methods tries the same word in lower case and expects a
// refusal.
constexpr const char* kJoePassword = "Secret1";

// MD5 (APOP), CRAM-MD5, SHA1 and the SyncML credential, one per line.
const char* kDigestScript = R"(
import base64, hashlib, hmac, sys
ch, pw, user = sys.argv[1], sys.argv[2], sys.argv[3]
print(hashlib.md5((ch + pw).encode()).hexdigest())
print(hmac.new(pw.encode(), ch.encode(), hashlib.md5).hexdigest())
print(hashlib.sha1((ch + pw).encode()).hexdigest())
b = base64.b64encode(hashlib.md5((user + ':' + pw).encode()).digest()).decode()
print(base64.b64encode(hashlib.md5((b + ':' + ch).encode()).digest()).decode())
)";

// The folder ends in a slash, because file names such as active.dat are appended to it directly.
TUserSetting User(const std::string& aliases, const std::string& mailbox,
                  const std::string& password, const std::string& folder) {
    TUserSetting s = MakeUser(aliases, mailbox, password);
    s.Variant.User.MailboxPath = folder;
    return s;
}

// Each test starts with two real domains, one alias domain and a small set of accounts that differ
// in how they may log in. Tests call Login and then look at setting_ and domain_, or at the sleeps
// collected by clock_.
class AuthenticationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TMailServer& s = MailServer();
        // MailServer() returns state shared by the whole process, so the switches that tests below
        // turn on are put back here.
        s.C_Accounts_Policies_Login_Enable = 0;
        s.C_Accounts_Policies_SuperUser = 0;
        s.C_Accounts_Policies_SuperUserPassword = "";
        s.Config.C_Accounts_Policies_Login_LoginSettings = 0;
        s.Config.C_Accounts_Policies_Login_ConvertChars = 0;
        s.C_Accounts_Policies_Login_DisableDomainIPLogin = 0;
        s.C_Accounts_Global_Accounts_MaintenanceLog = 1;
        s.C_Accounts_Global_Accounts_AccountCache = 100;
        // The order of adding fixes the indexes the tests expect: example.com gets DomainIndex 1
        // and example.org gets 2.
        AddDomainWithConfig(inst_, "example.com", MakeDomainConfig());
        AddDomainWithConfig(inst_, "example.org", MakeDomainConfig());
        // This domain holds no accounts of its own. D_DomainValue names the domain where a log-in
        // to it has to be retried.
        TDomainConfig alias = MakeDomainConfig(dtAlias);
        alias.D_DomainValue = "example.com";
        AddDomainWithConfig(inst_, "alias.test", alias);
        // Given a password although amAny ignores it, so that an accepted log-in with another
        // answer shows that the password was not consulted.
        TUserSetting anyone = User("anyone", "anyone", "Unused9", "example.com/anyone/");
        anyone.Variant.User.AuthMode = amAny;
        // "nopass" and the mailing list are there to be refused: one has no password, the other is
        // not a user record.
        WriteAccounts("example.com", {User("joe;joseph", "joe", kJoePassword, "example.com/joe/"),
                                      anyone, User("nopass", "nopass", "", "example.com/nopass/"),
                                      testing::MakeAccount(aaMailingList, "list")});
        WriteAccounts("example.org", {User("mary", "mary", "Mary2", "example.org/mary/")});
        InitAccountCache();
    }

    // Calls the check as an outside service does, with topLevel true and noDelay false, so
    // failures wait and the alias and cluster retries take part. Tests that need other flags call
    // AuthenticateAccount directly.
    bool Login(TAuthenticationType method, const std::string& login, const std::string& response,
               const std::string& challenge = "", bool requireAddress = false,
               const std::string& local = "", bool* lockedOut = nullptr) {
        // Cleared first, so that an account found by an earlier log-in cannot satisfy a later
        // expectation.
        setting_ = TUserSetting();
        domain_.clear();
        return AuthenticateAccount(method, login, response, challenge, setting_, domain_, local,
                                   false, requireAddress, true, lockedOut, "198.51.100.9");
    }

    testing::TestInstallation inst_;
    // Stands in for the real clock: waits are recorded in sleeps, and a test moves time on by
    // changing now.
    testing::LoginTestClock clock_;
    TUserSetting setting_;
    std::string domain_;
};

TEST(AuthenticationTypeTest, NamesOfTheMethods) {
    struct Case {
        const char* name;
        TAuthenticationType type;
    };
    // The last two rows mark the limits of the lookup: NTLM is not among the known names, and a
    // trailing blank is not trimmed, so both fall back to gmPASS.
    const Case cases[] = {{"PLAIN", gmPASS},
                          {"plain", gmPASS},
                          {"LOGIN", gmPASS},
                          {"", gmPASS},
                          {"md5", gmMD5},
                          {"Cram-MD5", gmCRAMMD5},
                          {"DIGEST-MD5", gmDIGESTMD5},
                          {"sha1", gmSHA1},
                          {"SYNCML-MD5", gmSYNCMLMD5},
                          {"NTLM", gmPASS},
                          {"CRAM-MD5 ", gmPASS}};
    for (const Case& c : cases) EXPECT_EQ(StrToAuthenticationType(c.name), c.type) << c.name;
}

// Each method with the answer an independent client computed, and with a
// wrong one.
TEST_F(AuthenticationTest, EveryMethodAgainstIndependentClients) {
    const std::string challenge = "<1896.697170952@mail.example.com>";
    const std::vector<std::string> digests = testing::OutputLines(
        testing::RunPython(kDigestScript, {challenge, kJoePassword, "joe@example.com"}));
    // The script prints in a fixed order: 0 is MD5, 1 is CRAM-MD5, 2 is SHA1 and 3 is the SyncML
    // credential. The assertion has to stop the test, since the table below indexes all four.
    ASSERT_EQ(digests.size(), 4u);

    struct Case {
        TAuthenticationType method;
        std::string login;
        std::string response;
        std::string challenge;
        bool requireAddress;
        bool accepted;
    };
    // Wrong answers are kept close to right ones. The bad SHA1 answer drops the first hex digit
    // and appends a "0", so it still has 40 characters, and the bad CRAM-MD5 answer is a valid MD5
    // digest of the same challenge. The SyncML rows ask for a full address, because the user name
    // inside that digest is mailbox@domain.
    std::vector<Case> cases = {
        {gmPASS, "joe", kJoePassword, "", false, true},
        {gmPASS, "JOE", kJoePassword, "", false, true},
        {gmPASS, "joe", "secret1", "", false, false},
        {gmPASS, "joe", "", "", false, false},
        {gmMD5, "joe", digests[0], challenge, false, true},
        {gmMD5, "joe", digests[0], challenge + "x", false, false},
        {gmCRAMMD5, "joe", digests[1], challenge, false, true},
        {gmCRAMMD5, "joe", digests[0], challenge, false, false},
        {gmSHA1, "joe", digests[2], challenge, false, true},
        {gmSHA1, "joe", digests[2].substr(1) + "0", challenge, false, false},
        {gmSYNCMLMD5, "joe@example.com", digests[3], challenge, true, true},
        {gmSYNCMLMD5, "joe@example.com", digests[3], "other", true, false},
        // An account without a password opens to no answer.
        {gmPASS, "nopass", "", "", false, false},
        // Only user records log in.
        {gmPASS, "list", "", "", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Login(c.method, c.login, c.response, c.challenge, c.requireAddress), c.accepted)
            << c.method << " " << c.login << " " << c.response;
        // After a refusal the results carry no promise, so they are looked at only for accepted
        // rows.
        if (c.accepted) {
            EXPECT_EQ(domain_, "example.com");
            EXPECT_EQ(setting_.Variant.User.Password.str(), kJoePassword);
            EXPECT_EQ(std::int32_t{setting_.DomainIndex}, 1);
        }
    }
}

TEST_F(AuthenticationTest, OneTimePasswordWordsOfTheStandard) {
    // Replaces the accounts of example.org, so "mary" is gone for this test. The pass phrase and
    // the seed are those of the published examples.
    WriteAccounts("example.org", {User("otp", "otp", "This is a test.", "example.org/otp/")});
    // The same words are accepted for sequence number 0 and refused for 1 further down, which
    // shows that the count takes part in the computation.
    EXPECT_TRUE(Login(gmOTP, "otp", "INCH SEA ANNE LONG AHEM TOUR", "TeSt 0"));
    // Words may come in lower case, and the next line gives the same one-time password as 16 hex
    // digits.
    EXPECT_TRUE(Login(gmOTP, "otp", "bail tuft bits gang chef thy", "TeSt 99"));
    EXPECT_TRUE(Login(gmOTP, "otp", "50FE1962C4965880", "TeSt 99"));
    EXPECT_FALSE(Login(gmOTP, "otp", "INCH SEA ANNE LONG AHEM TOUR", "TeSt 1"));
    // These words belong to seed "TeSt" and number 1; only the seed differs, so this refusal
    // proves that the seed counts.
    EXPECT_FALSE(Login(gmOTP, "otp", "EASE OIL FUM CURE AWRY AVIS", "other 1"));
}

// CRAM-MD5, DIGEST-MD5 and NTLM answers made by the gsasl client.
TEST_F(AuthenticationTest, GsaslClientAnswers) {
    // Both rounds run the full exchange. The wrong password yields a well-formed answer, so a
    // refusal comes from the comparison and not from a parsing error.
    for (const std::string& password : {std::string(kJoePassword), std::string("wrong")}) {
        const bool right = password == kJoePassword;
        {
            testing::PeerProcess gsasl({"gsasl", "--client", "--mechanism=CRAM-MD5",
                                        "--authentication-id=joe", "--password=" + password});
            ASSERT_TRUE(gsasl.Started());
            std::string line;
            ASSERT_TRUE(gsasl.ReadLine(line));
            // The client names its mechanism first; the challenge may be sent only after that line
            // was read.
            ASSERT_EQ(line, "CRAM-MD5");
            const std::string challenge = "<4711.1234@mail.example.com>";
            ASSERT_TRUE(gsasl.WriteLine(Base64Encode(challenge)));
            ASSERT_TRUE(gsasl.ReadLine(line));
            // The client may print an empty line before its answer, so one is skipped.
            if (line.empty()) {
                ASSERT_TRUE(gsasl.ReadLine(line));
            }
            // Closing the input comes before waiting: the client sees the end of its input and can
            // exit.
            gsasl.CloseInput();
            gsasl.Wait();
            const std::string answer = Base64Decode(line);
            // A CRAM-MD5 answer is the user name, a blank and the hex digest. The check takes the
            // digest alone, so the four characters "joe " are cut off.
            ASSERT_EQ(answer.substr(0, 4), "joe ");
            EXPECT_EQ(Login(gmCRAMMD5, "joe", answer.substr(4), challenge), right);
        }
        {
            testing::PeerProcess gsasl({"gsasl", "--client", "--mechanism=DIGEST-MD5",
                                        "--authentication-id=joe", "--password=" + password,
                                        "--service=imap", "--hostname=mail.example.com",
                                        "--realm=example.com", "--quality-of-protection=qop-auth"});
            ASSERT_TRUE(gsasl.Started());
            std::string line;
            // Two lines are read and dropped here before the challenge goes out, where the
            // CRAM-MD5 exchange reads one.
            ASSERT_TRUE(gsasl.ReadLine(line));
            ASSERT_TRUE(gsasl.ReadLine(line));
            const std::string challenge = BuildDigestMD5Challenge("example.com");
            ASSERT_TRUE(gsasl.WriteLine(Base64Encode(challenge)));
            ASSERT_TRUE(gsasl.ReadLine(line));
            gsasl.CloseInput();
            gsasl.Wait();
            // Unlike CRAM-MD5, the decoded answer goes in whole, because CheckDigestMD5Response
            // reads the fields itself.
            EXPECT_EQ(Login(gmDIGESTMD5, "joe", Base64Decode(line), challenge), right);
        }
        {
            testing::PeerProcess gsasl({"gsasl", "--client", "--mechanism=NTLM",
                                        "--authentication-id=joe", "--password=" + password,
                                        "--realm=EXAMPLE"});
            ASSERT_TRUE(gsasl.Started());
            std::string line;
            ASSERT_TRUE(gsasl.ReadLine(line));
            // The second line is the client's opening message and is kept, because the server's
            // challenge is built from it.
            ASSERT_TRUE(gsasl.ReadLine(line));
            // Filled by BuildNTLMChallenge and needed twice afterwards: to parse the client's
            // reply, and as the Challenge of the log-in.
            std::string state;
            const std::string challenge = BuildNTLMChallenge("EXAMPLE", line, state);
            ASSERT_TRUE(gsasl.WriteLine(challenge));
            ASSERT_TRUE(gsasl.ReadLine(line));
            gsasl.CloseInput();
            gsasl.Wait();
            std::string user;
            const std::string response = ParseNTLMResponse(line, state, user);
            // In NTLM the user name arrives inside the reply, so the log-in uses the parsed name
            // instead of a fixed one.
            EXPECT_EQ(user, "joe");
            EXPECT_EQ(Login(gmNTLM, user, response, state), right);
        }
    }
}

TEST_F(AuthenticationTest, FailedTopLevelLogInWaitsThreeSeconds) {
    EXPECT_FALSE(Login(gmPASS, "joe", "bad"));
    EXPECT_EQ(clock_.sleeps, std::vector<std::uint32_t>({kFailedLoginDelayMs}));
    clock_.sleeps.clear();
    TUserSetting s;
    std::string d;
    // noDelay and topLevel are tried one at a time: either of them alone has to suppress the wait.
    EXPECT_FALSE(AuthenticateAccount(gmPASS, "joe", "bad", "", s, d, "", true, false, true));
    EXPECT_FALSE(AuthenticateAccount(gmPASS, "joe", "bad", "", s, d, "", false, false, false));
    EXPECT_TRUE(clock_.sleeps.empty());
    // A log-in that succeeds must not wait either; the list was cleared above and is still empty.
    EXPECT_TRUE(Login(gmPASS, "joe", kJoePassword));
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(AuthenticationTest, SuperUserLogsInWithTheServerPassword) {
    TMailServer& s = MailServer();
    // While the feature is off the '|' belongs to the name, and no mailbox is called that.
    EXPECT_FALSE(Login(gmPASS, "|joe@example.com", "Master9"));  // off
    s.C_Accounts_Policies_SuperUser = 1;
    EXPECT_FALSE(Login(gmPASS, "|joe@example.com", "Master9"));  // empty password never matches
    // Both sides are empty here. A plain comparison would call them equal, so the empty super-user
    // password has to be refused before it is compared.
    EXPECT_FALSE(Login(gmPASS, "|joe@example.com", ""));
    s.C_Accounts_Policies_SuperUserPassword = "Master9";
    EXPECT_TRUE(Login(gmPASS, "|joe@example.com", "Master9"));
    // The record keeps the account's own password.
    EXPECT_EQ(setting_.Variant.User.Password.str(), kJoePassword);
    // The super-user log-in takes the full address (aliases match too).
    EXPECT_TRUE(Login(gmPASS, "|joseph@example.com", "Master9"));
    // With the '|' in front the account's own password no longer opens it; only the server
    // password counts.
    EXPECT_FALSE(Login(gmPASS, "|joe@example.com", kJoePassword));
    EXPECT_FALSE(Login(gmPASS, "|joe", "Master9"));  // two domains: a bare name fails
}

TEST_F(AuthenticationTest, FullAddressMode) {
    MailServer().Config.C_Accounts_Policies_Login_LoginSettings = 1;
    EXPECT_TRUE(Login(gmPASS, "joseph@example.com", kJoePassword));
    // The account exists in example.com, but full-address mode looks only in the domain that was
    // named.
    EXPECT_FALSE(Login(gmPASS, "joe@example.org", kJoePassword));
    EXPECT_FALSE(Login(gmPASS, "joe", kJoePassword));  // several domains
    // An unknown domain searches nothing and has no alias target, so it ends as an ordinary
    // failure.
    EXPECT_FALSE(Login(gmPASS, "joe@nowhere.test", kJoePassword));
    MailServer().Config.C_Accounts_Policies_Login_LoginSettings = 0;
    // The server setting is off again; requireAddress alone has to bring about the same mode for
    // this one call.
    EXPECT_TRUE(Login(gmPASS, "joe@example.com", kJoePassword, "", true));
    // Without the mode, a name with an at sign is compared with the
    // mailbox name as a whole.
    EXPECT_FALSE(Login(gmPASS, "joe@example.com", kJoePassword));
}

// Kept outside the fixture because the rule depends on there being exactly one domain: a bare name
// can then be completed.
TEST(AuthenticationSingleDomainTest, BareNameTakesThePrimaryDomain) {
    testing::TestInstallation inst;
    testing::LoginTestClock clock;
    AddDomainWithConfig(inst, "solo.test", MakeDomainConfig());
    WriteAccounts("solo.test", {User("kim", "kim", "Kim3", "solo.test/kim/")});
    MailServer().Config.C_Accounts_Policies_Login_LoginSettings = 1;
    TUserSetting s;
    std::string d;
    EXPECT_TRUE(AuthenticateAccount(gmPASS, "kim", "Kim3", "", s, d, "", true, false, true));
    EXPECT_EQ(d, "solo.test");
    MailServer().Config.C_Accounts_Policies_Login_ConvertChars = 1;
    // Both names hold no '@', so the first '%' or '/' that is looked for and found becomes one,
    // and "kim" and "solo.test" are split as usual.
    EXPECT_TRUE(
        AuthenticateAccount(gmPASS, "kim%solo.test", "Kim3", "", s, d, "", true, false, true));
    EXPECT_TRUE(
        AuthenticateAccount(gmPASS, "kim/solo.test", "Kim3", "", s, d, "", true, false, true));
    MailServer().Config.C_Accounts_Policies_Login_ConvertChars = 0;
    // Without the conversion the whole text is one mailbox name in the single domain, and no
    // account has that alias.
    EXPECT_FALSE(
        AuthenticateAccount(gmPASS, "kim%solo.test", "Kim3", "", s, d, "", true, false, true));
}

TEST_F(AuthenticationTest, BoundDomainsSelectTheSearchAndRefuseOtherAddresses) {
    SetDomainBindIP(FindDomainIndex("example.org", true), "192.0.2.7", false);
    EXPECT_TRUE(Login(gmPASS, "mary", "Mary2", "", false, "192.0.2.7"));
    // The second pass reads every domain: an unbound domain takes any
    // address.
    EXPECT_TRUE(Login(gmPASS, "joe", kJoePassword, "", false, "192.0.2.7"));
    // A bound domain takes only its own addresses.
    EXPECT_FALSE(Login(gmPASS, "mary", "Mary2", "", false, "192.0.2.8"));
    SetDomainBindIP(FindDomainIndex("example.com", true), "192.0.2.1;192.0.2.2", false);
    EXPECT_FALSE(Login(gmPASS, "joe", kJoePassword, "", false, "192.0.2.7"));
    EXPECT_TRUE(Login(gmPASS, "joe", kJoePassword, "", false, "192.0.2.2"));
    // An unknown local address cannot be compared with the list, so the binding is not applied.
    EXPECT_TRUE(Login(gmPASS, "joe", kJoePassword, "", false, ""));
    // The switch turns off both the choice of domain and the refusal; the same call was refused a
    // few steps above.
    MailServer().C_Accounts_Policies_Login_DisableDomainIPLogin = 1;
    EXPECT_TRUE(Login(gmPASS, "joe", kJoePassword, "", false, "192.0.2.7"));
}

TEST_F(AuthenticationTest, AliasDomainAndClusterRetries) {
    EXPECT_TRUE(Login(gmPASS, "joe@alias.test", kJoePassword, "", true));
    EXPECT_EQ(domain_, "example.com");
    // The same log-in has to fail before the cluster exists, or its success below would prove
    // nothing.
    EXPECT_FALSE(Login(gmPASS, "mary@example.com", "Mary2", "", true));

    // The first name in the list acts as the master: the checks below log in through example.com
    // and are refused through example.org.
    ASSERT_TRUE(CreateDomainCluster("example.com;example.org", ""));
    EXPECT_TRUE(Login(gmPASS, "mary@example.com", "Mary2", "", true));
    EXPECT_EQ(domain_, "example.org");
    // The index is that of the domain where the account really lives, not of the master that was
    // named.
    EXPECT_EQ(std::int32_t{setting_.DomainIndex}, 2);
    // A member that is not the master takes no log-ins of its own.
    EXPECT_FALSE(Login(gmPASS, "mary@example.org", "Mary2", "", true));
    // Every member is tried with the wrong answer as well, and none may accept it.
    EXPECT_FALSE(Login(gmPASS, "mary@example.com", "wrong", "", true));
}

TEST_F(AuthenticationTest, AnyPasswordAccountIsLoggedWithServiceAndPeer) {
    testing::LoginLogTap tap;
    // An empty answer, and then a digest method with nonsense, are both accepted for this account.
    // Each must leave its own line, whether the account came from the files or from the cache.
    EXPECT_TRUE(Login(gmPASS, "anyone", ""));
    EXPECT_TRUE(Login(gmCRAMMD5, "anyone", "nonsense", "<1@x>"));
    const std::vector<std::string> lines = tap.Lines(ltMaintenance);
    // Has to be an assertion: the checks below read lines[0].
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("user=anyone@example.com"), std::string::npos) << lines[0];
    // Only the label is checked, since the service name itself depends on the thread that runs the
    // test.
    EXPECT_NE(lines[0].find("service="), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("IP= 198.51.100.9"), std::string::npos) << lines[0];
    // A record of all zeros is a standard account: no password, no log-in.
    TUserSetting fresh;
    EXPECT_EQ(fresh.Variant.User.AuthMode, amStandard);
}

// Log-ins the account cache answers leave it as it is: a password changed
// in users.cfg, or an account removed from it, counts at the next log-in
// (even within the second the cache was filled in).
TEST_F(AuthenticationTest, ChangedAccountsCountAfterCachedLogIns) {
    // The first log-in reads the files; the later ones may be answered from the cache, which is
    // the state this test needs.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Login(gmPASS, "joe", kJoePassword)) << i;
    // The same records, of the same size, joe's password changed.
    TUserSetting anyone = User("anyone", "anyone", "Unused9", "example.com/anyone/");
    anyone.Variant.User.AuthMode = amAny;
    WriteAccounts("example.com", {User("joe;joseph", "joe", "Changed2", "example.com/joe/"), anyone,
                                  User("nopass", "nopass", "", "example.com/nopass/"),
                                  testing::MakeAccount(aaMailingList, "list")});
    // If the cached copy were trusted here, the old password would still open the account.
    EXPECT_FALSE(Login(gmPASS, "joe", kJoePassword));
    // Done twice on purpose: the first log-in enters the changed record into the cache, the second
    // may be answered from there.
    EXPECT_TRUE(Login(gmPASS, "joe", "Changed2"));
    EXPECT_TRUE(Login(gmPASS, "joe", "Changed2"));
    // The new account has the password joe had, so the refusal below depends on the name alone.
    WriteAccounts("example.com", {User("jim", "jim", "Changed2", "example.com/jim/")});
    EXPECT_FALSE(Login(gmPASS, "joe", "Changed2"));
}

TEST_F(AuthenticationTest, FailedLogInPolicyThroughTheLogInCheck) {
    TMailServer& s = MailServer();
    s.C_Accounts_Policies_Login_Enable = 1;
    s.C_Accounts_Policies_Login_Attempts = 3;
    s.C_Accounts_Policies_Login_BlockPeriod = 10;
    s.C_Accounts_Policies_Login_Block = 1;
    testing::LoginLogTap tap;
    // A good log-in fills the cache: later failures are counted once each.
    ASSERT_TRUE(Login(gmPASS, "joe", kJoePassword));
    // Starts as true, so the first expectation also proves that a call clears the flag.
    bool locked = true;
    EXPECT_FALSE(Login(gmPASS, "joe", "bad1", "", false, "", &locked));
    EXPECT_FALSE(locked);
    EXPECT_FALSE(Login(gmPASS, "joe", "bad2", "", false, "", &locked));
    EXPECT_FALSE(locked);
    EXPECT_FALSE(Login(gmPASS, "joe", "bad3", "", false, "", &locked));
    // The third failure meets the limit of 3. Were the cached and the stored copy of joe counted
    // separately, Wrong would be 2 and no failure would be charged at all.
    EXPECT_TRUE(locked);
    EXPECT_FALSE(Login(gmPASS, "joe", kJoePassword, "", false, "", &locked));  // blocked
    // A right password during the block is refused but is not a new failure, so the flag stays
    // false.
    EXPECT_FALSE(locked);
    // The clock counts in days of 1440 minutes, so this moves it on 11 minutes, one more than the
    // block period of 10.
    clock_.now += 11.0 / 1440;
    EXPECT_TRUE(Login(gmPASS, "joe", kJoePassword));
    // No password reached a log.
    for (const std::string& line : tap.AllText()) {
        // "bad" is the common start of the three wrong passwords, so one search covers them all.
        EXPECT_EQ(line.find("bad"), std::string::npos) << line;
        EXPECT_EQ(line.find(kJoePassword), std::string::npos) << line;
    }
}

TEST_F(AuthenticationTest, DelayModeWaitsAfterTheLogInAtTheLimit) {
    TMailServer& s = MailServer();
    s.C_Accounts_Policies_Login_Enable = 1;
    s.C_Accounts_Policies_Login_Attempts = 2;
    s.C_Accounts_Policies_Login_BlockPeriod = 10;
    // With blocking off, the account at its limit is slowed down and not refused.
    s.C_Accounts_Policies_Login_Block = 0;
    // Two failures meet the limit of 2. Their own waits are then cleared, so that the list shows
    // just what the good log-in causes.
    Login(gmPASS, "joe", "bad");
    Login(gmPASS, "joe", "bad");
    clock_.sleeps.clear();
    EXPECT_TRUE(Login(gmPASS, "joe", kJoePassword));
    EXPECT_EQ(clock_.sleeps, std::vector<std::uint32_t>({kLoginPolicyDelayMs}));
}

TEST_F(AuthenticationTest, SharedMailboxNameFailuresAreNotCounted) {
    TMailServer& s = MailServer();
    s.C_Accounts_Policies_Login_Enable = 1;
    s.C_Accounts_Policies_Login_Attempts = 3;
    s.C_Accounts_Policies_Login_BlockPeriod = 10;
    // Now both domains have a mailbox "joe", and a bare "joe" cannot tell which one was meant.
    TUserSetting joe2 = User("joe", "joe", "Other4", "example.org/joe/");
    WriteAccounts("example.org", {User("mary", "mary", "Mary2", "example.org/mary/"), joe2});
    const std::string file = LoginPolicyFileName(joe2);
    const std::string own = inst_.Mail("example.com/joe/login.dat");
    EXPECT_FALSE(Login(gmPASS, "joe", "bad"));
    // The two candidates give Wrong = 2, so the policy is not called and neither account gets a
    // login.dat.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(own));
    // Both passwords work; each opens its own account.
    EXPECT_TRUE(Login(gmPASS, "joe", "Other4"));
    EXPECT_EQ(domain_, "example.org");
    EXPECT_TRUE(Login(gmPASS, "mary@example.org", "Mary2", "", true));
    // A full address leaves a single candidate, so this failure is charged and writes mary's
    // login.dat.
    EXPECT_FALSE(Login(gmPASS, "mary@example.org", "bad", "", true));
    EXPECT_TRUE(std::filesystem::exists(inst_.Mail("example.org/mary/login.dat")));
}

TEST_F(AuthenticationTest, InactivityLimitTouchesTheActivityFile) {
    TUserSetting kim = User("kim", "kim", "Kim3", "example.org/kim/");
    // Puts 30 in the upper 16 bits, where the log-in check looks; with 0 there no active.dat would
    // be written.
    kim.Variant.User.NoticeAndInactivity = 30u << 16;
    WriteAccounts("example.org", {kim});
    EXPECT_TRUE(Login(gmPASS, "kim", "Kim3"));
    EXPECT_TRUE(std::filesystem::exists(inst_.Mail("example.org/kim/active.dat")));
}

// SQL storage: the candidate rows come from the database routines, the
// accepted row is loaded whole and the set is always released.
TEST_F(AuthenticationTest, SQLStorageSearchesTheCandidateRows) {
    ResetDatabaseLayer();
    // Reports the database as loaded; the search gives up before asking for rows when that fails.
    DatabaseLoadHook().Set([] { return true; });
    MailServer().Config.C_System_Storage_Accounts_StorageMode = dbDB;
    struct Row {
        TUserSetting setting;
        std::string domain;
        std::int32_t id;
    };
    // Both rows carry the same mailbox name and the non-matching one comes first, so the search
    // has to go past a wrong password to reach row 12.
    const std::vector<Row> rows = {
        {User("joe", "joe", "Other4", "example.org/joe/"), "example.org", 11},
        {User("joe", "joe", kJoePassword, "example.com/joe/"), "example.com", 12}};
    std::size_t next = 0;
    int releases = 0;
    std::int32_t loadedRow = -1;
    // Only its address is used, as the query handle that the three routines pass around.
    int token = 0;
    TLoginDatabase& db = LoginDatabase();
    db.FindLoginAccount.Set([&](std::string_view login, bool anyDomain) -> void* {
        next = 0;
        return login == "joe" && !anyDomain ? &token : nullptr;
    });
    db.ReadLoginColumns.Set(
        [&](void* set, bool, TUserSetting& setting, std::string& domain, std::int32_t& rowId) {
            if (set != &token || next >= rows.size()) return false;
            setting = rows[next].setting;
            domain = rows[next].domain;
            rowId = rows[next].id;
            ++next;
            return true;
        });
    db.LoadAccountByID.Set(
        [&](void*, bool success, std::int32_t rowId, TUserSetting& setting, std::string&) {
            // Counted before success is looked at, because a search without a match also has to
            // release its set.
            ++releases;
            if (!success) return false;
            loadedRow = rowId;
            setting = rows[1].setting;
            // Missing from the candidate rows, so finding it in the result proves that the record
            // came from the full load.
            setting.NameComment = "Joe Whole Row";
            return true;
        });

    EXPECT_TRUE(Login(gmPASS, "joe", kJoePassword));
    EXPECT_EQ(loadedRow, 12);
    EXPECT_EQ(domain_, "example.com");
    EXPECT_EQ(setting_.NameComment.str(), "Joe Whole Row");
    EXPECT_FALSE(Login(gmPASS, "joe", "bad"));
    EXPECT_FALSE(Login(gmPASS, "nobody", kJoePassword));
    // Three log-ins ran, but the one for "nobody" got no set, which leaves two to release.
    EXPECT_EQ(releases, 2);  // every set found was released

    // The routines capture local variables by reference and the table outlives this test, so they
    // have to be removed before it returns.
    db.FindLoginAccount.Reset();
    db.ReadLoginColumns.Reset();
    db.LoadAccountByID.Reset();
    // The account cache may still hold joe (it stays valid once domain.cfg
    // is a second old); without it nothing is left to search.
    MailServer().C_Accounts_Global_Accounts_DisableCache = 1;
    EXPECT_FALSE(Login(gmPASS, "joe", kJoePassword));
}

TEST(DirectoryServerTest, ItemsOverTheDefaults) {
    struct Case {
        const char* item;
        const char* host;
        std::uint16_t port;
        bool tls;
    };
    // A port written in the item wins over the one the scheme brings: 3269 replaces 636 and TLS
    // stays on. The last two rows give IPv6 addresses with and without brackets, and neither is
    // cut at a colon.
    const Case cases[] = {
        {"dc.example.com", "dc.example.com", 389, false},
        {"dc.example.com:3268", "dc.example.com", 3268, false},
        {"ldaps://dc.example.com", "dc.example.com", 636, true},
        {"ldaps://dc.example.com:3269/", "dc.example.com", 3269, true},
        {"ldap://[2001:db8::5]:1389", "2001:db8::5", 1389, false},
        {"[::1]", "::1", 389, false},
        {"2001:db8::5", "2001:db8::5", 389, false},
    };
    for (const Case& c : cases) {
        // Set anew for each row, since ParseDirectoryServer leaves what an item does not mention
        // as it was.
        std::string host = "localhost";
        std::uint16_t port = 389;
        bool tls = false;
        ParseDirectoryServer(c.item, host, port, tls);
        EXPECT_EQ(host, c.host) << c.item;
        EXPECT_EQ(port, c.port) << c.item;
        EXPECT_EQ(tls, c.tls) << c.item;
    }
    EXPECT_TRUE(IsLoopbackHost("LocalHost"));
    EXPECT_TRUE(IsLoopbackHost("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackHost("::1"));
    EXPECT_FALSE(IsLoopbackHost("dc.example.com"));
    // Contains "127." but does not start with it; only the beginning of the address counts.
    EXPECT_FALSE(IsLoopbackHost("10.127.0.1"));
}

TEST_F(AuthenticationTest, DirectoryAccountsBindAndKeepNoPassword) {
    struct Bind {
        std::string host;
        std::uint16_t port;
        bool tls;
        std::string name;
    };
    std::vector<Bind> binds;
    DirectoryBindHook().Set([&](std::string_view host, std::uint16_t port, bool tls,
                                std::string_view name, std::string_view password) {
        binds.push_back({std::string(host), port, tls, std::string(name)});
        // Accepting only port 636 makes the first server, at the default 389, refuse, so that the
        // second item has to be tried.
        return password == "DirPass5" && port == 636;
    });
    TUserSetting ad = User("ada;ada.l", "ada", "Stored6", "example.org/ada/");
    ad.Variant.User.AuthMode = amAD;
    ad.Variant.User.AuthModeValue = "dc.example.com;EXAMPLE\\ada|ldaps://dc2.example.com";
    WriteAccounts("example.org", {ad});

    EXPECT_TRUE(Login(gmPASS, "ada", "DirPass5"));
    // One bind per item, in the order written. The assertion guards the indexing below.
    ASSERT_EQ(binds.size(), 2u);
    EXPECT_EQ(binds[0].host, "dc.example.com");
    EXPECT_EQ(binds[0].port, 389);
    EXPECT_EQ(binds[0].name, "EXAMPLE\\ada");
    EXPECT_EQ(binds[1].host, "dc2.example.com");
    EXPECT_TRUE(binds[1].tls);
    EXPECT_EQ(binds[1].name, "ada@example.org");
    // The directory password stays out of the record, in memory and stored.
    EXPECT_EQ(setting_.Variant.User.Password.str(), "Stored6");
    TUserSetting stored;
    // Reads the record back from the file, to show that the log-in did not write the directory
    // password there.
    LoadAccountRecord("example.org", stored, 0);
    EXPECT_EQ(stored.Variant.User.Password.str(), "Stored6");

    // The stored password is not a second way in for a plain log-in: the directory alone decides,
    // and it refuses this one.
    EXPECT_FALSE(Login(gmPASS, "ada", "Stored6"));
    binds.clear();
    EXPECT_FALSE(Login(gmPASS, "ada", ""));
    EXPECT_TRUE(binds.empty());  // the empty password reached no directory
    // The routine refers to the local list of binds, so it must be gone before the test ends.
    DirectoryBindHook().Reset();

    // NT accounts never log in on this system.
    ad.Variant.User.AuthMode = amNT;
    // Calls the outside check directly with the same record, so the refusal comes from the NT
    // branch and not from the account search.
    EXPECT_FALSE(AuthenticateExternal(ad, "example.org", "DirPass5"));
}

}  // namespace
}  // namespace corvane
