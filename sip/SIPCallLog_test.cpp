// The call-log lines byte for byte, and where the system and per-user
// lines go.
#include "sip/SIPCallLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/MailServerRecord.h"
#include "platform/rtl/SysDateTime.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

// 2025-12-09 10:00:00.
constexpr TDateTime kStart = 46000.0 + 10.0 / 24.0;
// TDateTime counts days, so a second is this fraction of one, and 75 of them print as 00:01:15.
constexpr TDateTime kSecond = 1.0 / 86400.0;

// The caller is a local user and the callee a number without an account, so the unchanged call
// yields one per-user line, in ann's file.
TSIPCall MakeCall() {
    TSIPCall c;
    c.CallID = "c1@host";
    c.Start = kStart;
    c.End = kStart + 75 * kSecond;
    c.Caller = "ann@d.test";
    c.Callee = "5551234@d.test";
    c.CallType = sctDialOut;
    c.Status = scsAnswered;
    c.CalleeAddress = "5551234@d.test";
    c.SourceIP = "192.0.2.7";
    c.LastCode = 200;
    return c;
}

TEST(SIPCallLogTest, LinesByteForByte) {
    struct TCase {
        const char* Name;
        void (*Change)(TSIPCall&);
        const char* Line;
    };
    // Gateway, caller name and callee name close the line; with all three empty, three blanks
    // stand before CR LF.
    const TCase cases[] = {
        {"answered", [](TSIPCall&) {},
         "2025-12-09 10:00:00 00:01:15 ann@d.test 5551234@d.test 200 ANSWERED OUT 192.0.2.7 "
         "c1@host 5551234@d.test   \r\n"},
        {"cancelled before any answer",
         [](TSIPCall& c) {
             c.LastCode = 0;
             c.Status = scsCancelled;
             c.CallType = sctDialIn;
             c.End = c.Start + 3 * kSecond;
         },
         "2025-12-09 10:00:00 00:00:03 ann@d.test 5551234@d.test 000 CANCELLED IN 192.0.2.7 "
         "c1@host 5551234@d.test   \r\n"},
        {"forked, busy",
         [](TSIPCall& c) {
             c.LastCode = 486;
             c.Status = scsBusy;
             // The forks do not appear in the line, which looks the same for one callee or many.
             c.Targets = {{kStart, 486, "bob@d.test"}, {kStart, 486, "eve@d.test"}};
         },
         "2025-12-09 10:00:00 00:01:15 ann@d.test 5551234@d.test 486 BUSY OUT 192.0.2.7 "
         "c1@host 5551234@d.test   \r\n"},
        {"through a gateway",
         [](TSIPCall& c) {
             c.ViaGateway = true;
             // A filled gateway field leaves just the two name fields empty, hence two blanks
             // before the line end.
             c.GatewayName = "sip:gw@pstn.test";
             c.LastCode = 503;
             c.Status = scsFailed;
         },
         "2025-12-09 10:00:00 00:01:15 ann@d.test 5551234@d.test 503 FAILED OUT 192.0.2.7 "
         "c1@host 5551234@d.test sip:gw@pstn.test  \r\n"},
        {"display names with blanks and bytes",
         [](TSIPCall& c) {
             c.CallerName = "Front Desk";
             // The o with diaeresis is two bytes in UTF-8, each encoded by itself as %C3 and %B6;
             // the ampersand becomes %26.
             c.CalleeName = "J\xc3\xb6rg & Co";
         },
         "2025-12-09 10:00:00 00:01:15 ann@d.test 5551234@d.test 200 ANSWERED OUT 192.0.2.7 "
         "c1@host 5551234@d.test  Front%20Desk J%C3%B6rg%20%26%20Co\r\n"},
        {"a long code is cut, a day wraps",
         [](TSIPCall& c) {
             c.LastCode = 1234;
             // One day and two seconds: the clock format drops the whole day and 00:00:02 remains.
             c.End = c.Start + 1.0 + 2 * kSecond;
         },
         "2025-12-09 10:00:00 00:00:02 ann@d.test 5551234@d.test 123 ANSWERED OUT 192.0.2.7 "
         "c1@host 5551234@d.test   \r\n"},
        {"an end before the start counts as no time",
         [](TSIPCall& c) {
             c.LastCode = 7;
             c.Status = scsError;
             c.End = c.Start - kSecond;
         },
         "2025-12-09 10:00:00 00:00:00 ann@d.test 5551234@d.test 007 ERROR OUT 192.0.2.7 "
         "c1@host 5551234@d.test   \r\n"},
    };
    for (const TCase& c : cases) {
        TSIPCall call = MakeCall();
        c.Change(call);
        EXPECT_EQ(FormatCallLogLine(call), c.Line) << c.Name;
    }
}

class SIPUserCallLogTest : public ::testing::Test {
  protected:
    // The group sales stands for an account that exists but is not a user. Both logs start
    // switched off, since the server record is global and may carry settings from an earlier test.
    void SetUp() override {
        testing::AddDomainWithConfig(inst_, "d.test", testing::MakeDomainConfig());
        TUserSetting ann = testing::MakeUser("ann");
        ann.Variant.User.MailboxPath = "d.test/ann/";
        TUserSetting bob = testing::MakeUser("bob");
        bob.Variant.User.MailboxPath = "d.test/bob/";
        TUserSetting eve = testing::MakeUser("eve");
        eve.Variant.User.MailboxPath = "d.test/eve/";
        testing::WriteAccounts("d.test", {ann, bob, eve, testing::MakeAccount(aaGroup, "sales")});
        MailServer().C_System_Services_SIP_Calls = false;
        MailServer().C_System_Services_SIP_UserCalls = false;
    }

    // A missing file reads as an empty string, so a test can compare with "" to show that no line
    // was written.
    std::string UserLog(const std::string& user, const char* month = "202512") const {
        const std::string file =
            inst_.MailFolder() + "d.test/" + user + "/~sip/calls/" + month + ".log";
        return std::filesystem::exists(file) ? testing::ReadRaw(file) : std::string();
    }

    testing::TestInstallation inst_;
};

// A local user calling another: OUT in the caller's file, IN in the
// callee's, both in the month given; addresses of no user account (an
// outside number, a group) get nothing.
TEST_F(SIPUserCallLogTest, OutForTheCallerInForTheCallee) {
    TSIPCall call = MakeCall();
    call.Callee = call.CalleeAddress = "bob@d.test";
    // Forty days after 9 December 2025 is 18 January 2026, so the file name must follow this
    // argument and not the start held in the call.
    WriteUserCallLogs(call, kStart + 40.0);
    const std::string ann = UserLog("ann", "202601");
    const std::string bob = UserLog("bob", "202601");
    EXPECT_NE(ann.find(" ANSWERED OUT "), std::string::npos) << ann;
    EXPECT_NE(bob.find(" ANSWERED IN "), std::string::npos) << bob;
    // One newline means one line: the caller's file gets no IN line besides its OUT, and the
    // callee's no OUT besides its IN.
    EXPECT_EQ(std::count(ann.begin(), ann.end(), '\n'), 1);
    EXPECT_EQ(std::count(bob.begin(), bob.end(), '\n'), 1);

    TSIPCall outside = MakeCall();
    // The account sales is a group, and the callee is a number no account has, so neither side has
    // a file.
    outside.Caller = "sales@d.test";
    WriteUserCallLogs(outside, kStart);
    EXPECT_FALSE(std::filesystem::exists(inst_.MailFolder() + "d.test/sales"));
    // The first call went to the 202601 file, so ann has no December file yet.
    EXPECT_EQ(UserLog("ann"), "");
}

// One IN line per fork; once a fork answered, only that one.
TEST_F(SIPUserCallLogTest, ForksGetOneLineEach) {
    TSIPCall call = MakeCall();
    call.Caller = "carol@far.test";
    call.CallType = sctDialIn;
    call.Status = scsNoAnswer;
    call.CalleeAddress = "bob@d.test";
    // One address carries the sip: scheme and the other is bare; both must lead to an account.
    call.Targets = {{kStart, 0, "sip:bob@d.test"}, {kStart, 0, "eve@d.test"}};
    WriteUserCallLogs(call, kStart);
    // This is the state after an answer: the call list keeps just the answering fork, here bob, so
    // eve must gain no ANSWERED line.
    call.Targets.resize(1);
    call.Status = scsAnswered;
    WriteUserCallLogs(call, kStart);
    const std::string bob = UserLog("bob");
    EXPECT_NE(bob.find(" NOANSWER IN "), std::string::npos) << bob;
    EXPECT_NE(bob.find(" ANSWERED IN "), std::string::npos) << bob;
    EXPECT_EQ(UserLog("eve").find(" ANSWERED "), std::string::npos);
    EXPECT_NE(UserLog("eve").find(" NOANSWER IN "), std::string::npos);
}

// A "~sip" that is a link out of the mailbox folder takes no line.
TEST_F(SIPUserCallLogTest, LinkedFolderRefused) {
    const std::string outside = inst_.Root() + "elsewhere";
    std::filesystem::create_directories(outside);
    // The mailbox folder has to exist, because the link check is skipped for a folder not made
    // yet.
    std::filesystem::create_directories(inst_.MailFolder() + "d.test/ann");
    std::filesystem::create_directory_symlink(outside, inst_.MailFolder() + "d.test/ann/~sip");
    EXPECT_EQ(SIPUserCallLogFile("ann@d.test", kStart), "");
    WriteUserCallLogs(MakeCall(), kStart);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    // The refusal concerns ann's folder alone: bob's file is still found, from an address with
    // scheme and parameter.
    EXPECT_EQ(SIPUserCallLogFile("sip:bob@d.test;transport=udp", kStart),
              inst_.MailFolder() + "d.test/bob/~sip/calls/202512.log");
}

// The system log's name takes date formats in double quotes and is
// relative to the installation folder; an empty name writes nothing.
TEST_F(SIPUserCallLogTest, SystemLogByTheSettings) {
    TMailServer& s = MailServer();
    s.C_System_Services_SIP_Calls = true;
    // Just the quoted part is read as a date format; the letters outside the quotes stay as they
    // are.
    s.C_System_Services_SIP_CallsFile = "calllogs/calls\"yyyy\".log";
    LogFinishedCall(MakeCall());
    // The second call shows that the line is appended and the file not rewritten.
    LogFinishedCall(MakeCall());
    const std::string file =
        inst_.Root() + "calllogs/calls" + FormatDateTime("yyyy", Now()) + ".log";
    const std::string line = FormatCallLogLine(MakeCall());
    EXPECT_EQ(testing::ReadRaw(file), line + line);
    EXPECT_EQ(UserLog("ann"), "");

    // An empty name silences the system log though its switch is still on, while the user logs
    // work independently of it.
    s.C_System_Services_SIP_CallsFile = "";
    s.C_System_Services_SIP_UserCalls = true;
    LogFinishedCall(MakeCall());
    EXPECT_EQ(testing::ReadRaw(file), line + line);
    const std::string annFile = SIPUserCallLogFile("ann@d.test", Now());
    EXPECT_EQ(testing::ReadRaw(annFile), line);
}

// A call refused before its caller was verified goes to the system log
// alone: the accounts it names get no line.
TEST_F(SIPUserCallLogTest, UnverifiedCallOnlyInTheSystemLog) {
    TMailServer& s = MailServer();
    s.C_System_Services_SIP_Calls = true;
    s.C_System_Services_SIP_UserCalls = true;
    s.C_System_Services_SIP_CallsFile = "calls.log";
    TSIPCall call = MakeCall();
    call.Callee = call.CalleeAddress = "bob@d.test";
    call.Unverified = true;
    LogFinishedCall(call);
    EXPECT_EQ(testing::ReadRaw(inst_.Root() + "calls.log"), FormatCallLogLine(call));
    EXPECT_EQ(testing::ReadRaw(SIPUserCallLogFile("ann@d.test", Now())), "");
    EXPECT_EQ(testing::ReadRaw(SIPUserCallLogFile("bob@d.test", Now())), "");
    // The same call, now verified, gets its user lines, so the flag alone makes the difference.
    call.Unverified = false;
    LogFinishedCall(call);
    EXPECT_NE(testing::ReadRaw(SIPUserCallLogFile("bob@d.test", Now())).find(" ANSWERED IN "),
              std::string::npos);
    // The record is global and outlives the fixture.
    s.C_System_Services_SIP_Calls = false;
    s.C_System_Services_SIP_UserCalls = false;
}

}  // namespace
}  // namespace corvane
