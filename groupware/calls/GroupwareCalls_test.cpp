/*
 * Checks the call dispatcher from outside: request texts go in, and the tests compare the reply,
 * the calls a test routine recorded and the lines the log taps caught. The fixture registers that
 * routine as "testcall" before a test and removes it afterwards. gAnswer steers the routine, so it
 * has to be set before the request is dispatched. The registration, the log level and the
 * groupware switch are process-wide, so a change to one lasts until the fixture or the test itself
 * resets it.
 */
#include "groupware/calls/GroupwareCalls.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/MailServerRecord.h"
#include "core/testing/CoreTestSupport.h"
#include "groupware/testing/GroupwareTestStore.h"
#include "platform/codec/Base64.h"
#include "platform/rtl/Exception.h"
#include "testsupport/ErrorLogTap.h"

namespace corvane {
namespace {

using testing::GroupwareRequest;

// A routine of the dispatcher's own test: it records what it was asked,
// "TestCall(arg|arg|arg|arg)", and answers gAnswer; "raise" raises an
// Exception, "pending" answers as a routine not served yet.
std::mutex gCallsLock;
// Holds the calls in order of arrival. TestCall appends to it; the tests read or clear it once
// Dispatch has returned.
std::vector<std::string> gCalls;
std::string gAnswer;

std::string TestCall(const std::string& a1, const std::string& a2, const std::string& a3,
                     const std::string& a4) {
    // The call is recorded before gAnswer is looked at, so a call that ends in an exception still
    // counts. The pending test depends on this: one recorded call together with "-1" proves that
    // the routine was reached.
    std::lock_guard<std::mutex> g(gCallsLock);
    gCalls.push_back("TestCall(" + a1 + "|" + a2 + "|" + a3 + "|" + a4 + ")");
    if (gAnswer == "raise") throw Exception("the store is gone");
    if (gAnswer == "pending") throw EGWCallPending{};
    return gAnswer;
}

class GroupwareDispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetGroupWareExtraCall("testcall", &TestCall);
        gCalls.clear();
        gAnswer.clear();
        // Set again for each test, because the log test leaves the global level at extended.
        MailServer().C_System_Log_Services_GW = ltSummary;
    }
    void TearDown() override { SetGroupWareExtraCall("testcall", nullptr); }
    std::string Dispatch(const std::string& request, TCalendarConnection* c = nullptr) {
        // The reply starts with a text that no test expects, so an empty reply proves that the
        // dispatcher cleared it.
        std::string reply = "stale";
        DispatchGroupWareCall(request, reply, c);
        return reply;
    }
    testing::CoreInstallation inst_;
};

TEST_F(GroupwareDispatchTest, RequestTextsReachTheirRoutines) {
    struct Case {
        std::string request;
        std::string answer;  // what the routine returns, as text
        std::string call;    // the routine and its arguments, '' for none
        std::string reply;
    };
    const std::string b = Base64Encode("testcall");
    // The rows vary the case of the name, the spaces around its field, trailing empty fields and
    // surplus ones. For getserverversion the answer "9.0" is set but must not come back, since
    // that reply belongs to another routine.
    const Case cases[] = {
        {b, "0123456789abcdef0123456789abcdef", "TestCall(|||)",
         "0123456789abcdef0123456789abcdef"},
        {Base64Encode("TestCall") + ";" + Base64Encode("u"), "s", "TestCall(u|||)", "s"},
        {" " + Base64Encode("TESTCALL") + " ;" + Base64Encode("u") + ";;;", "s", "TestCall(u|||)",
         "s"},
        {GroupwareRequest("testcall", "s1", "x", "y", "z"), "1", "TestCall(s1|x|y|z)", "1"},
        {GroupwareRequest("getserverversion", "ignored"), "9.0", "", "10.0.3 RHEL5.4"},
        // Arguments past the fourth are ignored, a missing field is empty.
        {GroupwareRequest("testcall", "g") + ";" + Base64Encode("extra"), "x", "TestCall(g|||)",
         "x"},
        {GroupwareRequest("nosuchcall", "a"), "", "", "-1"},
        {GroupwareRequest(""), "", "", ""},
        {";" + Base64Encode("loginuser"), "", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        gCalls.clear();
        gAnswer = c.answer;
        EXPECT_EQ(Dispatch(c.request), c.reply) << c.request;
        const std::vector<std::string> expected =
            c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call};
        EXPECT_EQ(gCalls, expected) << c.request;
    }
    // The caller's connection reaches the routine: a challenge issued to
    // it stays with it.
    TCalendarConnection peer{"challenge", "192.0.2.7"};
    gCalls.clear();
    const std::string issued = Dispatch(GroupwareRequest("authenticatechallenge"), &peer);
    EXPECT_EQ(issued.size(), 32u);
    EXPECT_EQ(peer.Challenge, issued);
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(GroupwareDispatchTest, PendingRoutinesAnswerAsUnknownCalls) {
    testing::ErrorLogTap errors;
    gAnswer = "pending";
    EXPECT_EQ(Dispatch(GroupwareRequest("testcall", "s", "")), "-1");
    EXPECT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(errors.Lines().size(), 0u);
    // A name removed from the extra calls is unknown again.
    SetGroupWareExtraCall("testcall", nullptr);
    // gAnswer is still "pending", so "-1" alone would prove nothing here; the count staying at one
    // shows that the routine was not called.
    EXPECT_EQ(Dispatch(GroupwareRequest("testcall", "s")), "-1");
    EXPECT_EQ(gCalls.size(), 1u);
}

TEST_F(GroupwareDispatchTest, ExceptionBecomesAnErrorLine) {
    testing::ErrorLogTap errors;
    gAnswer = "raise";
    EXPECT_EQ(Dispatch(GroupwareRequest("testcall", "s")), "");
    EXPECT_EQ(errors.Lines(), std::vector<std::string>{"GroupWare Server the store is gone"});
}

TEST_F(GroupwareDispatchTest, CallLogAtEachLevelMasksSecrets) {
    using CalendarTap = testing::LogKindTap<ltCalendar>;
    const std::string settings =
        "<settings><NewPassword>s3cret!</NewPassword><oldpassword>old1</oldpassword>"
        "<name>Ann</name></settings>";
    const std::string session = "0123456789abcdef0123456789abcdef";
    for (const TLoggingType level : {ltSummary, ltExtended}) {
        SCOPED_TRACE(level == ltSummary ? "summary" : "extended");
        MailServer().C_System_Log_Services_GW = level;
        // A new tap for each level lets positions start at 0. Six calls give 12 lines, a request
        // followed by its reply: the login is at 0 and 1, the settings request at 2, the migration
        // request at 4 and the test call at 10 and 11.
        CalendarTap log;
        // A login refused at once (the groupware is off): its password
        // still reaches the log masked.
        MailServer().C_GW_General_Disable = 1;
        Dispatch(GroupwareRequest("LoginUser", "ann@x", "hunter2\nxyz", "client", ""));
        MailServer().C_GW_General_Disable = 0;
        gAnswer = "1";
        Dispatch(GroupwareRequest("setusersettings", session, settings));
        Dispatch(GroupwareRequest("migratedata", session, "a.db;u;dbpw;;7;3",
                                  "db;root;rootpw;h;3;2|b;x;backpw;h;3;2"));
        // The ticket calls of a session that is gone: the ticket argument
        // is masked all the same (a real ticket reply: GWTickets_test).
        Dispatch(GroupwareRequest("createticket", session, "f"));
        Dispatch(GroupwareRequest("openticket", session, "ticket-abcdef"));
        gAnswer = "EVN_ID&EvnTitle&\r\n1&a&\r\n2&b&\r\n";
        Dispatch(GroupwareRequest("testcall", session, "line1\nline2"));
        const std::string text = log.Text();
        for (const char* secret : {"hunter2", "xyz", "s3cret", "old1", "dbpw", "rootpw", "backpw",
                                   "ticket-abcdef", "456789abcdef"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
        if (HasFailure()) break;
        const std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), 12u) << text;
        // Eleven stars match the 11 characters of "hunter2\nxyz", line break included. The summary
        // form cuts a plain argument at its line break, as "line1" shows below, yet the mask still
        // covers the whole password.
        EXPECT_EQ(lines[0], "<<< loginuser \"ann@x\" \"***********\" \"client\" \"\"");
        EXPECT_NE(lines[2].find("<NewPassword>*******</NewPassword><oldpassword>****"),
                  std::string::npos)
            << lines[2];
        EXPECT_NE(lines[4].find("\"a.db;u;****;;7;3\" \"db;root;******;h;3;2|b;x;******;h;3;2\""),
                  std::string::npos)
            << lines[4];
        if (level == ltSummary) {
            EXPECT_EQ(lines[1], ">>> loginuser = \"\" (0) [0]");
            EXPECT_EQ(lines[10], "<<< testcall \"01234567...\" \"line1\" \"\" \"\"");
            // (30) is the reply's length: 18 for the header line with its line break and 6 for
            // each of the two rows. [2] counts the rows without the header.
            EXPECT_EQ(lines[11], ">>> testcall = \"EVN_ID&EvnTitle&\" (30) [2]");
        } else {
            EXPECT_EQ(lines[1], ">>> loginuser = \"\"");
            EXPECT_EQ(lines[10], "<<< testcall \"01234567...\" \"line1\nline2\" \"\" \"\"");
            EXPECT_EQ(lines[11], ">>> testcall = \"EVN_ID&EvnTitle&\r\n1&a&\r\n2&b&\r\n\"");
        }
    }
    MailServer().C_System_Log_Services_GW = ltNo;
    CalendarTap silent;
    Dispatch(GroupwareRequest("testcall", session));
    EXPECT_EQ(silent.Lines().size(), 0u) << "no groupware log";
    MailServer().C_System_Log_Services_GW = ltExtended;
    Dispatch(GroupwareRequest(""));
    EXPECT_EQ(silent.Lines().size(), 0u) << "an empty name is not logged";
    Dispatch(GroupwareRequest("nosuchcall"));
    EXPECT_EQ(silent.Lines(), (std::vector<std::string>{"<<< nosuchcall \"\" \"\" \"\" \"\"",
                                                        ">>> nosuchcall = \"-1\""}));
}

}  // namespace
}  // namespace corvane
