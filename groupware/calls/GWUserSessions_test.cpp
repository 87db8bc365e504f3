// The login calls through the call dispatcher, as the local pipe and a
// remote connection deliver them, against real accounts and the shipped
// groupware tables of SQLite and of the MariaDB test server.
#include "groupware/calls/GWUserSessions.h"

#include <gtest/gtest.h>

#include <string>

#include "groupware/calls/GroupwareCalls.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWLogin.h"
#include "groupware/testing/GroupwareLoginSite.h"
#include "testsupport/ErrorLogTap.h"

namespace corvane {
namespace {

using testing::kGWJoePass;
using testing::kGWSuperPass;
using testing::PythonLoginDigests;

class GWUserSessionTest : public testing::GroupwareSessionTest {
  protected:
    // One call; Connection nullptr for the local pipe.
    static std::string Call(TCalendarConnection* connection, const std::string& name,
                            const std::string& a1 = {}, const std::string& a2 = {},
                            const std::string& a3 = {}, const std::string& a4 = {}) {
        std::string reply;
        DispatchGroupWareCall(testing::GroupwareRequest(name, a1, a2, a3, a4), reply, connection);
        return reply;
    }
    static std::string Local(const std::string& name, const std::string& a1 = {},
                             const std::string& a2 = {}, const std::string& a3 = {},
                             const std::string& a4 = {}) {
        return Call(nullptr, name, a1, a2, a3, a4);
    }
    static bool IsSessionID(const std::string& id) {
        if (id.size() != 32) return false;
        for (const char c : id)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        return true;
    }
};

TEST_P(GWUserSessionTest, LoginLogoutAndTheRowsOfTheFirstLogin) {
    const std::string id = Local("loginuser", "joe@example.com", kGWJoePass, "client 1.0");
    ASSERT_TRUE(IsSessionID(id)) << id;
    EXPECT_EQ(Counts(), "1/1/6");
    {
        const TGWSessionRef s = GetGWSessionObject(id);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->Email, "joe@example.com");
        EXPECT_EQ(s->OwnerID.size(), 12u);
        EXPECT_EQ(s->ClientInfo, "client 1.0");
        EXPECT_TRUE(s->GroupwareAccess);
        EXPECT_FALSE(s->Anonymous || s->SuperUser || s->DefaultFoldersChecked);
    }
    const std::string second = Local("LoginUser", "Joseph@example.com", kGWJoePass);
    ASSERT_TRUE(IsSessionID(second));
    EXPECT_NE(second, id);
    EXPECT_EQ(Counts(), "1/1/6");

    EXPECT_EQ(Local("userloggedon", id), "1");
    EXPECT_EQ(Local("userloggedon", id + "-0123456789abcdef0123456789abcdef"), "1");
    EXPECT_EQ(Local("logoutuser", id + "-x"), "1");
    for (const std::string& gone : {id, id + "-x"}) {
        EXPECT_EQ(Local("userloggedon", gone), "0");
        EXPECT_EQ(Local("logoutuser", gone), "0");
    }
    EXPECT_EQ(Local("userloggedon", second), "1");
    EXPECT_EQ(Local("loginuser", "joe@example.com", "wrong"), "");
}

TEST_P(GWUserSessionTest, AnonymousSessionsAreReadOnly) {
    for (const char* who : {"", "anyone"}) {
        const std::string id = Local("loginuser", who, "any");
        ASSERT_TRUE(IsSessionID(id)) << who;
        const TGWSessionRef s = GetGWSessionObject(id);
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->Anonymous);
        EXPECT_FALSE(s->Administrator);
        EXPECT_EQ(s->OwnerID, "");
    }
    EXPECT_EQ(Counts(), "0/0/0");
}

TEST_P(GWUserSessionTest, PasswordsCrossTheNetworkOnlyInsideTLS) {
    TCalendarConnection plain;
    plain.Name = "198.51.100.7";
    EXPECT_EQ(Call(&plain, "loginuser", "joe@example.com", kGWJoePass), "");
    TCalendarConnection tls = plain;
    tls.Secure = true;
    EXPECT_TRUE(IsSessionID(Call(&tls, "loginuser", "joe@example.com", kGWJoePass)));
    TCalendarConnection loopback;
    loopback.Name = "127.0.0.1";
    EXPECT_TRUE(IsSessionID(Call(&loopback, "loginuser", "joe@example.com", kGWJoePass)));
    // Remotely an account needs groupware access.
    MailServer().C_GW_ProcessingMode = 9;
    EXPECT_EQ(Call(&tls, "loginuser", "ann@example.com", testing::kGWAnnPass), "");
    const std::string local = Local("loginuser", "ann@example.com", testing::kGWAnnPass);
    ASSERT_TRUE(IsSessionID(local));
    EXPECT_FALSE(GetGWSessionObject(local)->GroupwareAccess);
}

TEST_P(GWUserSessionTest, ChallengesOfTheAuthenticateCall) {
    const std::string challenge = Local("authenticatechallenge");
    EXPECT_TRUE(IsSessionID(challenge)) << challenge;
    EXPECT_NE(Local("authenticatechallenge"), challenge);

    const std::vector<std::string> abc = PythonLoginDigests("abc", kGWJoePass);
    ASSERT_EQ(abc.size(), 3u);
    // No challenge: refused at once.
    EXPECT_EQ(Local("authenticate", "joe@example.com", abc[0], "", "md5"), "");
    EXPECT_TRUE(IsSessionID(Local("authenticate", "joe@example.com", abc[0], "", "md5|abc")));
    // An empty method is CRAM-MD5.
    EXPECT_TRUE(IsSessionID(Local("authenticate", "joe@example.com", abc[2], "", "|abc")));

    // A connection's own challenge wins over the argument's, and answers
    // one login only.
    TCalendarConnection c;
    c.Name = "198.51.100.7";
    const std::string issued = Call(&c, "authenticatechallenge");
    ASSERT_TRUE(IsSessionID(issued));
    EXPECT_EQ(c.Challenge, issued);
    EXPECT_EQ(Call(&c, "authenticate", "joe@example.com", abc[2], "", "|abc"), "");
    Call(&c, "authenticatechallenge");
    const std::vector<std::string> next = PythonLoginDigests(c.Challenge, kGWJoePass);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_TRUE(IsSessionID(Call(&c, "authenticate", "joe@example.com", next[2], "", "|abc")));
    EXPECT_EQ(Call(&c, "authenticate", "joe@example.com", next[2], "", "|abc"), "");
    EXPECT_EQ(c.Challenge, "");

    // The super user's CRAM-MD5: lower-case hex only; DIGEST-MD5 never.
    const std::vector<std::string> super = PythonLoginDigests("abc", kGWSuperPass);
    ASSERT_EQ(super.size(), 3u);
    std::string upper = super[2];
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(IsSessionID(Local("loginuser", "gwsuperuser", super[2], "", "CRAM-MD5|abc")));
    EXPECT_EQ(Local("loginuser", "gwsuperuser", upper, "", "CRAM-MD5|abc"), "");
    EXPECT_EQ(Local("loginuser", "gwsuperuser", kGWSuperPass, "", "DIGEST-MD5|abc"), "");
    MailServer().C_GW_General_Disable = 1;
    EXPECT_EQ(Local("loginuser", "gwsuperuser", kGWSuperPass), "");
    EXPECT_EQ(Local("loginuser", "anyone", ""), "");
}

TEST_P(GWUserSessionTest, TheSuperUserCreatesOwnersAndActsForAccounts) {
    const std::string user = Local("loginuser", "joe@example.com", kGWJoePass);
    ASSERT_TRUE(IsSessionID(user));
    EXPECT_EQ(Local("createuser", user, "new@example.com"), "");
    EXPECT_EQ(GetGWSessionObject(user)->LastError, 2);
    EXPECT_EQ(Local("substituteuser", user, "ann@example.com"), "0");

    const std::string super = Local("loginuser", "gwsuperuser", kGWSuperPass);
    ASSERT_TRUE(IsSessionID(super));
    const std::string made = Local("createuser", super, "New@Example.com");
    EXPECT_EQ(made.size(), 12u);
    EXPECT_EQ(Counts(), "2/2/12");
    EXPECT_EQ(store_->Rows("SELECT OWN_ID FROM EventOwner WHERE OWN_Email = 'new@example.com'"),
              made + "\n");
    // An address with an owner gets it back, and nothing is written.
    EXPECT_EQ(Local("createuser", super, "new@example.com"), made);
    EXPECT_EQ(Counts(), "2/2/12");

    EXPECT_EQ(Local("substituteuser", super, "nobody@example.com"), "0");
    EXPECT_EQ(Local("substituteuser", super, "ann@example.com"), "1");
    const TGWSessionRef s = GetGWSessionObject(super);
    EXPECT_FALSE(s->SuperUser);
    EXPECT_EQ(s->Email, "ann@example.com");
    EXPECT_EQ(s->OwnerID.size(), 12u);
    EXPECT_EQ(Counts(), "3/3/18");
    // Now an account session, it may no longer create owners.
    EXPECT_EQ(Local("createuser", super, "other@example.com"), "");
}

TEST_P(GWUserSessionTest, LockedSessionsWriteAtTheLastUnlock) {
    const std::string super = Local("loginuser", "gwsuperuser", kGWSuperPass);
    ASSERT_TRUE(IsSessionID(super));
    EXPECT_EQ(Local("lock", super), "1");
    EXPECT_EQ(Local("lock", super), "1");
    const std::string made = Local("createuser", super, "queued@example.com");
    EXPECT_EQ(made.size(), 12u);
    EXPECT_EQ(Counts(), "0/0/0");
    EXPECT_EQ(Local("unlock", super), "1");
    EXPECT_EQ(Counts(), "0/0/0");
    EXPECT_EQ(Local("unlock", super), "1");
    EXPECT_EQ(Counts(), "1/1/6");
    EXPECT_EQ(Local("unlock", super), "1");
    EXPECT_EQ(Local("lock", "0123456789abcdef0123456789abcdef"), "0");
}

TEST_P(GWUserSessionTest, TheCallLogShowsNoPasswordResponseOrSessionKey) {
    MailServer().C_System_Log_Services_GW = ltExtended;
    testing::LogKindTap<ltCalendar> log;
    const std::vector<std::string> d = PythonLoginDigests("abc", kGWJoePass);
    ASSERT_EQ(d.size(), 3u);
    const std::string first = Local("loginuser", "joe@example.com", kGWJoePass);
    const std::string second = Local("authenticate", "joe@example.com", d[2], "", "|abc");
    ASSERT_TRUE(IsSessionID(first) && IsSessionID(second));
    Local("logoutuser", second);
    MailServer().C_System_Log_Services_GW = ltNo;
    const std::string text = log.Text();
    for (const std::string& secret :
         {std::string(kGWJoePass), d[2], first.substr(8), second.substr(8)})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    EXPECT_NE(text.find(first.substr(0, 8) + "..."), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Engines, GWUserSessionTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
