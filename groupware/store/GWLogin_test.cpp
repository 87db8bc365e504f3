// Groupware logins against real accounts of a throw-away installation, on
// the shipped tables of SQLite and of the MariaDB test server; digests are
// computed by python3's hashlib and hmac, rows counted by each engine's
// own client.
#include "groupware/store/GWLogin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/testing/GroupwareLoginSite.h"
#include "platform/os/WholeFile.h"

namespace corvane {
namespace {

constexpr const char* kSuperPass = testing::kGWSuperPass;
constexpr const char* kJoePass = testing::kGWJoePass;
using testing::PythonLoginDigests;

// The fixture drives CheckGroupwareLogin against the installation its base class sets up.
// identity_ is shared by the logins of one test and filled anew by the next accepted one, so a
// test that compares two logins copies what it needs first. After a refusal identity_ is not
// looked at.
class GWLoginTest : public testing::GroupwareLoginTest {
  protected:
    // The defaults make a local password login from this host. remote and peer are separate
    // arguments: remote decides whether missing groupware access refuses the login, peer is the
    // address the account's login policy sees. A test of a remote login therefore sets both.
    bool Login(std::string_view email, std::string_view password,
               TAuthenticationType method = gmPASS, std::string_view challenge = {},
               bool remote = false, std::string_view peer = kGWLocalPeer) {
        return CheckGroupwareLogin(email, password, method, challenge, remote, peer, writer_,
                                   identity_);
    }

    TGWFolderWriter writer_;
    TGWLoginIdentity identity_;
};

// The login uses an alias in mixed case, yet the owner row must carry the account's primary
// address in lower case. Counts() reads owners/groups/folders, so "1/1/6" is one owner, one group
// and its six default folders.
TEST_P(GWLoginTest, FirstLoginMakesTheOwnerItsGroupAndSixFoldersOnce) {
    ASSERT_TRUE(Login("Joseph@Example.com", kJoePass));
    EXPECT_EQ(identity_.Email, "joe@example.com");
    EXPECT_EQ(identity_.OwnerID.size(), 12u);
    EXPECT_TRUE(identity_.GroupwareAccess);
    EXPECT_FALSE(identity_.SuperUser || identity_.Anonymous);
    EXPECT_EQ(Counts(), "1/1/6");
    EXPECT_EQ(store_->Rows("SELECT OWN_ID, OWN_Email FROM EventOwner"),
              identity_.OwnerID + "|joe@example.com\n");
    // The join ties the folders to the owner through the group. Six rows here mean that the
    // folders counted above belong to this owner and are all marked default.
    EXPECT_EQ(store_->Rows("SELECT COUNT(*) FROM Folders, EventGroup WHERE FDRGRP_ID = GRP_ID "
                           "AND GRPOWN_ID = '" +
                           identity_.OwnerID + "' AND Fdr_Default = 1"),
              "6\n");
    // Copied because the second login writes into the same identity_. The same id and unchanged
    // counts then show that the row was found, not made again.
    const std::string owner = identity_.OwnerID;
    ASSERT_TRUE(Login("joe@example.com", kJoePass));
    EXPECT_EQ(identity_.OwnerID, owner);
    EXPECT_EQ(Counts(), "1/1/6");
    EXPECT_EQ(GetOwnerID("JOE@example.com", false), owner);
    // The owner of an alias is found through the account.
    EXPECT_EQ(GetOwnerID("joseph@example.com", false), "");
    EXPECT_EQ(GetOwnerID("joseph@example.com", true), owner);
    EXPECT_EQ(GetOwnerID("nobody@example.com", true), "");
}

TEST_P(GWLoginTest, AnonymousAndDisabledLogins) {
    for (const std::string_view who : {"", "anyone"}) {
        ASSERT_TRUE(Login(who, "whatever")) << who;
        EXPECT_TRUE(identity_.Anonymous);
        EXPECT_EQ(identity_.Email, "anyone");
        EXPECT_EQ(identity_.OwnerID, "");
    }
    // Only the exact word is anonymous.
    EXPECT_FALSE(Login("Anyone", ""));
    // The switch is checked before the identities, so it also shuts out the anonymous login and
    // the super user, which need no account.
    MailServer().C_GW_General_Disable = 1;
    EXPECT_FALSE(Login("", ""));
    EXPECT_FALSE(Login("gwsuperuser", kSuperPass));
    EXPECT_FALSE(Login("joe@example.com", kJoePass));
    // Neither the anonymous logins nor the refused ones may leave an owner row behind.
    EXPECT_EQ(Counts(), "0/0/0");
}

TEST_P(GWLoginTest, SuperUserByEachMethod) {
    // The digests come in the order MD5, SHA-1, HMAC-MD5, each over the challenge "abc" and the
    // super-user password.
    const std::vector<std::string> d = PythonLoginDigests("abc", kSuperPass);
    ASSERT_EQ(d.size(), 3u);
    std::string upper = d[2];
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The digest must hold at least one letter. One of digits alone would be equal in upper case,
    // and the case below that expects a refusal would then test nothing.
    ASSERT_NE(upper, d[2]);
    struct Case {
        std::string_view method;
        std::string response;
        std::string_view challenge;
        bool accepted;
    };
    // The refused rows change one thing each: the case of the digest, the challenge ("abd" for
    // "abc"), the digest of another method, the case of the password's text, or a method that the
    // super user may not use.
    const Case cases[] = {
        {"", kSuperPass, "", true},         {"PLAIN", kSuperPass, "abc", true},
        {"MD5", d[0], "abc", true},         {"SHA1", d[1], "abc", true},
        {"CRAM-MD5", d[2], "abc", true},    {"CRAM-MD5", upper, "abc", false},
        {"CRAM-MD5", d[2], "abd", false},   {"MD5", d[1], "abc", false},
        {"", "s3cret-super", "", false},    {"DIGEST-MD5", kSuperPass, "abc", false},
        {"DIGEST-MD5", d[2], "abc", false},
    };
    for (const Case& c : cases) {
        TAuthenticationType method;
        std::string challenge;
        // The method goes through the parser of the loginuser call, so the rows also cover the
        // names clients send; the empty name reads as PASS.
        ParseLoginUserMethod(std::string(c.method) + "|" + std::string(c.challenge), method,
                             challenge);
        EXPECT_EQ(Login("gwsuperuser", c.response, method, challenge), c.accepted)
            << c.method << " " << c.response;
        if (!c.accepted) continue;
        EXPECT_TRUE(identity_.SuperUser);
        EXPECT_EQ(identity_.OwnerID, "");
        EXPECT_EQ(identity_.Account.Variant.User.Admin, 1);
        EXPECT_EQ(identity_.Account.Kind, 0);
    }
    // Called directly with the correct password, so that a refusal can come only from the method.
    for (const TAuthenticationType other : {gmNTLM, gmOTP, gmSYNCMLMD5, gmDIGESTMD5})
        EXPECT_FALSE(CheckGWSuperUserResponse(other, kSuperPass, "abc")) << other;
    // The name is compared exactly, and an empty password opens nothing.
    EXPECT_FALSE(Login("GWSuperUser", kSuperPass));
    // With the stored password empty, an empty response would match it in a plain comparison. The
    // login must be refused before that.
    MailServer().C_GW_SuperPass = "";
    EXPECT_FALSE(Login("gwsuperuser", ""));
    EXPECT_EQ(Counts(), "0/0/0");
}

TEST_P(GWLoginTest, AccountChecksAndGroupwareAccess) {
    EXPECT_FALSE(Login("joe@example.com", "wrong"));
    // The password is a valid one of another account, so the refusal is due to the unknown
    // address.
    EXPECT_FALSE(Login("nobody@example.com", kJoePass));
    // The account's CRAM-MD5 response, as a client computes it.
    const std::vector<std::string> d = PythonLoginDigests("<1.2@host>", kJoePass);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_TRUE(Login("joe@example.com", d[2], gmCRAMMD5, "<1.2@host>"));

    // Without groupware access: refused remotely, let in locally with the
    // flag clear. Its owner row is made either way.
    MailServer().C_GW_ProcessingMode = 9;
    // ann has no groupware access in this mode. The same password is refused here and accepted in
    // the next line, where only the remote flag and the peer differ.
    EXPECT_FALSE(Login("ann@example.com", testing::kGWAnnPass, gmPASS, {}, true, "198.51.100.7"));
    ASSERT_TRUE(Login("ann@example.com", testing::kGWAnnPass));
    EXPECT_FALSE(identity_.GroupwareAccess);
    EXPECT_EQ(store_->Rows("SELECT OWN_Email FROM EventOwner ORDER BY OWN_Email"),
              "ann@example.com\njoe@example.com\n");
    // joe logs in remotely from the same address, which shows that ann was refused for her missing
    // access and not for being remote.
    ASSERT_TRUE(Login("joe@example.com", kJoePass, gmPASS, {}, true, "198.51.100.7"));
    EXPECT_TRUE(identity_.GroupwareAccess);
}

TEST_P(GWLoginTest, TheAccountsLoginPolicyLocksOut) {
    TMailServer& s = MailServer();
    s.C_Accounts_Policies_Login_Enable = 1;
    s.C_Accounts_Policies_Login_Attempts = 3;
    s.C_Accounts_Policies_Login_BlockPeriod = 10;
    s.C_Accounts_Policies_Login_Block = 1;
    // The login before the failures proves that the policy settings alone do not shut the account
    // out.
    ASSERT_TRUE(Login("joe@example.com", kJoePass));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Login("joe@example.com", "bad"));
    // Three bad passwords reach the limit of three attempts, so now even the correct one is
    // refused.
    EXPECT_FALSE(Login("joe@example.com", kJoePass));
}

TEST_P(GWLoginTest, TheConnectionsPeerIsTheAddressChecked) {
    MailServer().C_Accounts_Policies_Login_IPRestriction = 1;
    // The entry ties joe's logins to 127.0.0.1. The password is right in both logins below, so the
    // address decides.
    ASSERT_TRUE(
        SaveStringToFile("joe@example.com=127.0.0.1\r\n", inst_.ConfigFolder() + "iplogin.dat"));
    TCalendarConnection remote;
    remote.Name = "198.51.100.7";
    EXPECT_EQ(GWLoginPeerAddress(nullptr), "127.0.0.1");
    EXPECT_EQ(GWLoginPeerAddress(&remote), "198.51.100.7");
    EXPECT_TRUE(Login("joe@example.com", kJoePass, gmPASS, {}, false, GWLoginPeerAddress(nullptr)));
    EXPECT_FALSE(Login("joe@example.com", kJoePass, gmPASS, {}, true, GWLoginPeerAddress(&remote)));

    // Passwords travel only over TLS or within this host.
    EXPECT_FALSE(IsPlainRemoteConnection(nullptr));
    EXPECT_TRUE(IsPlainRemoteConnection(&remote));
    remote.Secure = true;
    EXPECT_FALSE(IsPlainRemoteConnection(&remote));
    // This connection is not null and has no TLS either; its name alone, the address of this host,
    // makes it acceptable.
    TCalendarConnection loopback;
    loopback.Name = "127.0.0.1";
    EXPECT_FALSE(IsPlainRemoteConnection(&loopback));
}

TEST_P(GWLoginTest, SimultaneousFirstLoginsMakeOneOwner) {
    constexpr int kThreads = 16;
    // One slot per thread: each thread writes its own element, so the vector needs no lock.
    std::vector<std::string> owners(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // A starting gate: every thread waits until all 16 have arrived, which makes the first
            // logins overlap as far as possible.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            // A local identity, because the fixture's identity_ would be written by all threads at
            // once.
            TGWLoginIdentity identity;
            if (CheckGroupwareLogin("joe@example.com", kJoePass, gmPASS, {}, false, kGWLocalPeer,
                                    writer_, identity))
                owners[i] = identity.OwnerID;
        });
    for (std::thread& t : threads) t.join();
    const std::set<std::string> distinct(owners.begin(), owners.end());
    // A refused login leaves its slot empty, which would show up as a second value. Were all
    // refused, the single value would be '' and fail the length check that follows.
    ASSERT_EQ(distinct.size(), 1u);
    EXPECT_EQ(distinct.begin()->size(), 12u);
    EXPECT_EQ(Counts(), "1/1/6");
}

TEST_P(GWLoginTest, AnOwnerMadeElsewhereIsTakenOver) {
    // Another process made the owner: the index refuses a second row and
    // the existing one is used.
    ASSERT_TRUE(GWExecSQL(
        "INSERT INTO EventOwner (OWN_ID, OWN_Email) VALUES ('0123456789ab', 'joe@example.com')"));
    std::string owner;
    ASSERT_TRUE(CreateOwner("Joe@Example.com", writer_, owner));
    EXPECT_EQ(owner, "0123456789ab");
    // CreateOwner succeeds with the id of the existing row but adds nothing to it: the owner made
    // by hand still has no group and no folders.
    EXPECT_EQ(Counts(), "1/0/0");
}

INSTANTIATE_TEST_SUITE_P(Engines, GWLoginTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

TEST(GWLoginMethodTest, MethodAndChallengeOfTheCalls) {
    struct Case {
        std::string_view text;
        bool authenticate;
        TAuthenticationType method;
        std::string_view challenge;
    };
    // Some rows to note: in " cram-md5 | abc |x" the second "|" ends the challenge and "x" is
    // dropped, while authenticate keeps " a|b " whole. Its " md5" keeps the leading blank, is
    // therefore no known method, and reads as PASS.
    const Case cases[] = {
        {"", false, gmPASS, ""},          {" cram-md5 | abc |x", false, gmCRAMMD5, "abc"},
        {"MD5", false, gmMD5, ""},        {"LOGIN|abc", false, gmPASS, "abc"},
        {"", true, gmCRAMMD5, ""},        {"md5", true, gmMD5, ""},
        {"|abc", true, gmCRAMMD5, "abc"}, {"SHA1| a|b ", true, gmSHA1, " a|b "},
        {" md5|x", true, gmPASS, "x"},
    };
    for (const Case& c : cases) {
        // Both outputs start with values that no row expects, so a parser that leaves one of them
        // unset fails.
        TAuthenticationType method = gmOTP;
        std::string challenge = "old";
        if (c.authenticate)
            ParseAuthenticateMethod(c.text, method, challenge);
        else
            ParseLoginUserMethod(c.text, method, challenge);
        EXPECT_EQ(method, c.method) << c.text;
        EXPECT_EQ(challenge, c.challenge) << c.text;
    }
    std::string challenge;
    TAuthenticationType method;
    ParseLoginUserMethod("pass|" + std::string(300, 'c'), method, challenge);
    EXPECT_EQ(challenge.size(), 255u);
}

}  // namespace
}  // namespace corvane
