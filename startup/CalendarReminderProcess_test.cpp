// The groupware service mails reminders on its own: corvane-calendard on an
// installation that mailadm made, its work loop every second. A
// reminder whose due time has passed is mailed by the first pass after a
// start (the day's full rebuild), not by the passes after it, and not
// again after a restart; one that falls due while the service runs is
// mailed by the pass after its time; the first pass after a start also
// mails the day's events. The mails in the account's mailbox are read back with
// python3's email parser.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "mail/testing/GeneratedMessageCapture.h"
#include "net/pipe/PipeObjs.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/testing/SocketTestSupport.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::CanConnect;
using testing::Eventually;
using testing::ToolOutput;

constexpr const char* kAnn = "ann@remind.test";
constexpr const char* kAnnPass = "Ann-Pass1";
constexpr const char* kStore = "calendar/groupware.db;;;;7;3";

class CalendarReminderProcessTest : public ::testing::Test {
  protected:
    // Long enough for the work loop of one-second passes to make two
    // passes or more: the passes leave nothing to wait for.
    static void WaitForPasses() { std::this_thread::sleep_for(std::chrono::seconds(3)); }

    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.remind.test");
        port_ = testing::UnusedPort();
        daemon_ = new testing::ServiceDaemon(*inst_,
                                             std::string(CORVANE_CALENDARD) + " --beepport=" +
                                                 std::to_string(port_) + " --workinterval=1",
                                             "var/cal.pid");
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"create", "domain", "remind.test"},
                 {"create", "account", kAnn, "u_password", kAnnPass},
                 {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1"},
             }) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        StartService();
        const testing::MailAdmRun run = inst_->Run({"create", "tables", "2", kStore});
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    }
    static void TearDownTestSuite() {
        if (daemon_ != nullptr) daemon_->Stop();
        delete std::exchange(daemon_, nullptr);
        delete std::exchange(inst_, nullptr);
    }
    static void StartService() {
        int rc = -1;
        const std::string out = daemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(Eventually([] { return daemon_->Pid() > 1 && CanConnect(port_); }, 30000))
            << out;
        testing::ServicePipeWiring wiring(*inst_);
        ASSERT_TRUE(Eventually([] { return PipeAliveCheck(stCalendar, 2000); }, 30000)) << out;
    }
    static std::string Pipe(const std::string& name, const std::string& a1 = {},
                            const std::string& a2 = {}, const std::string& a3 = {}) {
        testing::ServicePipeWiring wiring(*inst_);
        std::string reply;
        if (!PipeCallCalendar(reply, name, a1, a2, a3, "")) return "<no answer>";
        return reply;
    }
    static std::string Sql(const std::string& sql) {
        return Trim(ToolOutput("sqlite3 " + inst_->File("calendar/groupware.db") + " \"" + sql +
                               "\" 2>&1"));
    }
    // Today in Ann's calendar: the day, the minute of the day, and the
    // group and owner her first login makes.
    struct TCalendar {
        std::int32_t Today = 0;
        std::int32_t Minute = 0;
        std::string Group;
        std::string Owner;
    };
    // True when the day ends before an event could start and end in it.
    static bool NearMidnight(TCalendar& calendar) {
        const TDateTime now = Now();
        calendar.Today = DateToJulianDay(now);
        calendar.Minute = static_cast<std::int32_t>((now - static_cast<std::int64_t>(now)) * 1440);
        return calendar.Minute < 20 || calendar.Minute > 23 * 60 + 30;
    }
    static void LogIn(TCalendar& calendar) {
        const std::string sid = Pipe("loginuser", kAnn, kAnnPass, "reminder test");
        ASSERT_EQ(sid.size(), 32u) << sid;
        calendar.Group = Sql("select GRP_ID from EventGroup");
        calendar.Owner = Sql("select OWN_ID from EventOwner");
        ASSERT_FALSE(calendar.Group.empty());
    }
    // Adds event Id of today to Ann's calendar, from From to To minutes
    // from now; what sqlite3 printed (nothing when it went in).
    static std::string AddEvent(const TCalendar& calendar, const std::string& id,
                                const std::string& title, const std::string& location,
                                std::int32_t from, std::int32_t to) {
        const std::string day = std::to_string(calendar.Today);
        return Sql(
            "insert into Event (EVN_ID, EVNGRP_ID, EVNOWN_ID, EvnFolder, EvnShareType, EvnClass, "
            "EvnTitle, EvnLocation, EvnStartDate, EvnEndDate, EvnStartTime, EvnEndTime) values ('" +
            id + "', '" + calendar.Group + "', '" + calendar.Owner + "', 'Events', 'U', 'E', '" +
            title + "', '" + location + "', " + day + ", " + day + ", " +
            std::to_string(calendar.Minute + from) + ", " + std::to_string(calendar.Minute + to) +
            ")");
    }
    static std::vector<std::string> ReminderMails() { return MailsWith("Subject: Reminder: "); }
    // The mails in the account's mail folder that hold Text.
    static std::vector<std::string> MailsWith(const std::string& marker) {
        std::vector<std::string> out;
        const std::string box = inst_->File("mail/remind.test/ann");
        if (!fs::exists(box)) return out;
        for (const auto& e : fs::recursive_directory_iterator(box)) {
            if (!e.is_regular_file()) continue;
            const std::string text = testing::ReadRaw(e.path().string());
            if (text.find(marker) != std::string::npos) out.push_back(text);
        }
        return out;
    }

    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static int port_;
};

testing::MailAdmInstallation* CalendarReminderProcessTest::inst_ = nullptr;
testing::ServiceDaemon* CalendarReminderProcessTest::daemon_ = nullptr;
int CalendarReminderProcessTest::port_ = 0;

TEST_F(CalendarReminderProcessTest, AReminderIsMailedOnceAcrossPassesAndRestarts) {
    TCalendar calendar;
    if (NearMidnight(calendar)) GTEST_SKIP() << "too near midnight";
    ASSERT_NO_FATAL_FAILURE(LogIn(calendar));
    // An event in ten minutes with a reminder twenty minutes before it:
    // due ten minutes ago, so only the day's full rebuild takes it.
    ASSERT_EQ(AddEvent(calendar, "ev1", "Board meeting", "Room 7", 10, 70) +
                  Sql("insert into EventReminder (RMN_ID, RMNEVN_ID, RmnMinutesBefore) values "
                      "('rm1', 'ev1', 20)"),
              "");
    // The group asks for the daily mail of its events.
    ASSERT_EQ(Sql("update EventGroup set GrpDailyEventsEmail='" + std::string(kAnn) + "'"), "");
    // Passes of the running service leave it out: its time has passed.
    WaitForPasses();
    EXPECT_TRUE(ReminderMails().empty());

    // A restart: the first pass mails it.
    ASSERT_TRUE(daemon_->Stop());
    StartService();
    ASSERT_TRUE(Eventually([] { return !ReminderMails().empty(); }, 30000));
    // Two passes later it is still one mail.
    WaitForPasses();
    ASSERT_EQ(ReminderMails().size(), 1u);
    const std::string parsed = testing::ParseWithPythonEmail(ReminderMails()[0], {"To", "Subject"});
    EXPECT_NE(parsed.find("Subject: Reminder: Board meeting"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("To: " + std::string(kAnn)), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("Where: Room 7"), std::string::npos) << parsed;

    // The first pass of the start was the day's: the daily mail lists the
    // event.
    const std::vector<std::string> daily = MailsWith("Subject: Events of ");
    ASSERT_EQ(daily.size(), 1u);
    const std::string agenda = testing::ParseWithPythonEmail(daily[0], {"To", "Subject"});
    EXPECT_NE(agenda.find("Board meeting\nWhen: "), std::string::npos) << agenda;

    // Another restart recomputes the day but mails nothing again.
    ASSERT_TRUE(daemon_->Stop());
    StartService();
    WaitForPasses();
    EXPECT_EQ(ReminderMails().size(), 1u);
    EXPECT_NE(testing::ReadRaw(inst_->File("calendar/reminders-sent.dat")).find("ev1;rm1;"),
              std::string::npos);
}

// A reminder that falls due while the service runs is mailed by the pass
// after its time, though that pass's rebuild of the list keeps only the
// reminders still to come.
TEST_F(CalendarReminderProcessTest, AReminderDueBetweenPassesIsMailed) {
    TCalendar calendar;
    if (NearMidnight(calendar)) GTEST_SKIP() << "too near midnight";
    ASSERT_NO_FATAL_FAILURE(LogIn(calendar));
    // A reminder at a time of its own, three seconds from now (the stored
    // seconds read as the service reads them): the passes before it keep
    // it in the list, the one after it finds it due.
    const std::int32_t due = DateTimeToUnixTime(Now() + 3.0 / 86400);
    ASSERT_EQ(AddEvent(calendar, "ev2", "Budget review", "Room 9", 15, 45) +
                  Sql("insert into EventReminder (RMN_ID, RMNEVN_ID, RmnMinutesBefore, RmnTime) "
                      "values ('rm2', 'ev2', 0, " +
                      std::to_string(due) + ")"),
              "");
    const auto budgetMails = [] {
        std::size_t n = 0;
        for (const std::string& mail : ReminderMails())
            if (mail.find("Budget review") != std::string::npos) ++n;
        return n;
    };
    ASSERT_TRUE(Eventually([&] { return budgetMails() > 0; }, 30000));
    EXPECT_GE(Now(), UnixTimeToDateTime(due));
    WaitForPasses();
    EXPECT_EQ(budgetMails(), 1u);
}

}  // namespace
}  // namespace corvane
