// The SMTP service's housekeeping pass and system monitor, on a fake clock
// and injected CPU, disk and memory samples: when each alert comes and how
// often, the report mail as python3's email parser reads it, the step
// lines of the mail-queue log, and the once-a-day start of the daily work
// when passes meet.
#include "smtp/SMTPHousekeeping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "core/SystemSender.h"
#include "mail/testing/GeneratedMessageCapture.h"
#include "platform/rtl/SysDateTime.h"
#include "smtp/SMTPClientStart.h"
#include "smtp/SMTPDeliveryScheduling.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::CapturedMessage;
using testing::GeneratedMessageCapture;
using testing::ParseWithPythonEmail;
using testing::TestInstallation;
using testing::WriteRaw;

// TDateTime counts in days, so a minute is 1/1440 and adding 1 moves the clock by a whole day.
constexpr double kMinute = 1.0 / 1440.0;
// 18 December 2026, 10:00.
const TDateTime kMorning = EncodeDate(2026, 12, 18) + 10.0 / 24.0;

// Every ltMailQueue line handed to the central log while it lives.
using MailQueueLogTap = testing::LogKindTap<ltMailQueue>;

// The fake machine: a clock, a CPU sample, free space per path (absent:
// unreadable), available memory, and a count of daily-thread starts.
class FakeMachine {
  public:
    // The probes keep a pointer to this object, so it must outlive the housekeeping object that
    // receives them.
    TSMTPHousekeepingProbes Probes() {
        TSMTPHousekeepingProbes p;
        p.Now = [this] { return now_.load(); };
        p.CPUUsage = [this] { return cpu_.load(); };
        p.DiskFree = [this](std::string_view path, std::int64_t& bytes) {
            std::lock_guard<std::mutex> g(mutex_);
            const auto it = disks_.find(std::string(path));
            bytes = 0;
            // A path that was not set and a path set to nullopt both count as unreadable. A full
            // disk is a stored 0, which is a successful read; the tests depend on that difference.
            if (it == disks_.end() || !it->second) return false;
            bytes = *it->second;
            return true;
        };
        p.AvailableMemoryKB = [this] { return memory_.load(); };
        p.StartNewDayThread = [this] {
            ++newDayStarts_;
            return true;
        };
        return p;
    }
    void SetNow(TDateTime value) { now_ = value; }
    void SetCPU(double value) { cpu_ = value; }
    void SetMemoryKB(std::uint32_t value) { memory_ = value; }
    // Free megabytes of Path; nullopt makes it unreadable.
    void SetDiskMB(const std::string& path, std::optional<std::int64_t> mb) {
        std::lock_guard<std::mutex> g(mutex_);
        disks_[path] = mb ? std::optional<std::int64_t>(*mb * 1048576) : std::nullopt;
    }
    int NewDayStarts() const { return newDayStarts_.load(); }

  private:
    // Atomic because the last test runs several passes at once, and each of them reads the clock
    // and may count a start.
    std::atomic<TDateTime> now_{kMorning};
    std::atomic<double> cpu_{0};
    std::atomic<std::uint32_t> memory_{0};
    std::atomic<int> newDayStarts_{0};
    std::mutex mutex_;
    std::map<std::string, std::optional<std::int64_t>> disks_;
};

// Gives each test a temporary installation, the fake machine and a capture of generated mail, with
// known settings in the global server record.
class HousekeepingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TMailServer& s = MailServer();
        s.C_Mail_SMTP_General_HostName = "mail.example.com";
        s.Config.C_Mail_SMTP_Delivery_DaemonAlias = "postmaster";
        s.Config.C_Mail_SMTP_Delivery_DaemonName = "Mail Daemon";
        // The monitor is on, but the limits set to 0 below keep all three checks quiet, so each
        // test switches on just the checks it is about.
        s.Config.C_System_Tools_Monitor_Enable = 1;
        s.Config.C_System_Tools_Monitor_ReportAddress = "ops@example.com";
        s.Config.C_System_Tools_Monitor_DiskSize = 0;
        s.C_System_Tools_Monitor_CPUUsagePerc = 0;
        s.C_System_Tools_Monitor_CPUUsagePeriod = 0;
        s.C_System_Tools_Monitor_FreeMem = 0;
        s.C_System_Log_MailQueue = 0;
        s.Config.C_System_Conn_Type = 0;
        s.Config.DialOnDemandRouter = 0;
        s.Config.C_Mail_ETRN_Active = 0;
        s.C_System_Storage_LB_AutoCheckConfig = 0;
        s.C_System_Storage_Dir_TempPath = inst_.Root() + "temp/";
        // CheckDiskSpace asks for this path first. Ample space here means that tests which set a
        // disk limit start from a healthy disk.
        machine_.SetDiskMB("", 10000);
        // Stores the day of kMorning as already seen; without this the first pass of a test would
        // count as a new day and start the daily work.
        housekeeping_.Reset();
    }

    // The one report mail of the capture, parsed.
    std::string OnlyReport() {
        const std::vector<CapturedMessage> mails = capture_.Messages();
        // EXPECT rather than ASSERT, since ASSERT can be used only in functions that return void;
        // the test for an empty list below therefore guards the access to mails[0].
        EXPECT_EQ(mails.size(), 1u);
        if (mails.empty()) return "";
        // X-Evil is among the headers asked for, so that one slipped in through a host name or
        // path would show up in the parsed text.
        return ParseWithPythonEmail(mails[0].Text, {"Subject", "From", "To", "X-Evil"});
    }

    TestInstallation inst_;
    // Declared before housekeeping_, which takes its probes from it: members are built in this
    // order and destroyed in reverse.
    FakeMachine machine_;
    TSMTPHousekeeping housekeeping_{machine_.Probes()};
    GeneratedMessageCapture capture_;
};

TEST_F(HousekeepingTest, HighCPUAlertsOncePerPeriodAfterItsMinutesAndALowSampleRearms) {
    MailServer().C_System_Tools_Monitor_CPUUsagePerc = 80;
    MailServer().C_System_Tools_Monitor_CPUUsagePeriod = 5;
    struct Step {
        double minute, usage;
        bool alert;
        const char* why;
    };
    // With a period of 5, an alert needs 6 minutes of high use. The first run counts from minute 0
    // and alerts at 6; the low sample at 8 clears it; the second run counts from minute 9 and so
    // alerts at 15, not at 14.
    const Step steps[] = {
        {0, 0.90, false, "the first high sample only records the time"},
        {5, 0.90, false, "five minutes are not period + 1"},
        {6, 0.90, true, "period + 1 minutes of high use"},
        {7, 0.95, false, "one alert per period"},
        {8, 0.7999, false, "a sample below the threshold ends the period"},
        {9, 0.80, false, "use at the threshold counts as high: a new period begins"},
        {14, 0.80, false, "five minutes into the new period"},
        {15, 0.85, true, "the new period alerts again"},
    };
    for (const Step& step : steps) {
        machine_.SetNow(kMorning + step.minute * kMinute);
        machine_.SetCPU(step.usage);
        // A new report for each step, so its body holds text only if this very sample alerted.
        TSystemMonitorReport report;
        report.Host = "mx.test";
        housekeeping_.CheckCPU(report);
        EXPECT_EQ(!report.Body.empty(), step.alert) << step.why;
        EXPECT_EQ(report.Kinds, step.alert ? "+cpu" : "") << step.why;
    }
    EXPECT_EQ(housekeeping_.CPUHighSince(), kMorning + 9 * kMinute);
    EXPECT_TRUE(housekeeping_.CPUAlertSent());

    // The text of an alert.
    machine_.SetCPU(0.1);
    TSystemMonitorReport report;
    housekeeping_.CheckCPU(report);
    machine_.SetCPU(0.8525);
    for (double minute : {20.0, 26.0}) {
        machine_.SetNow(kMorning + minute * kMinute);
        report.Host = "mx.test";
        housekeeping_.CheckCPU(report);
    }
    EXPECT_EQ(report.Body,
              "System Monitor has detected a 85.25% CPU utilization on mx.test for the last 5 "
              "minutes\r\n\r\n");
}

TEST_F(HousekeepingTest, DiskSpaceIsLowAtOrBelowItsLimitAndAFullDiskAlertsButAnUnreadableOneNot) {
    MailServer().Config.C_System_Tools_Monitor_DiskSize = 100;
    struct Case {
        const char* what;
        std::optional<std::int64_t> programMB;
        const char* diskspaceDat;  // nullptr: no file
        std::optional<std::int64_t> dataMB;
        const char* expected;  // the paragraph after the host, '' for no alert
    };
    // The paragraph holds a blank, the path, a blank and the size. For the first disk the path is
    // empty, which leaves the two blanks in "  0 MB". The listed-path cases give the first disk
    // 5000 MB, well above its limit of 100, so that the list is reached at all.
    const Case cases[] = {
        {"a completely full disk", 0, nullptr, std::nullopt, "  0 MB"},
        {"free space at the limit", 100, nullptr, std::nullopt, "  100 MB"},
        {"free space above the limit", 101, nullptr, std::nullopt, ""},
        {"an unreadable program folder", std::nullopt, nullptr, std::nullopt, ""},
        {"a listed path below its own limit", 5000, "# volumes\n/data = 200 // mail\n", 150,
         " /data 150 MB"},
        {"a full listed path", 5000, "/data=200\n", 0, " /data 0 MB"},
        {"a listed path above its limit", 5000, "/data=200\n", 201, ""},
        {"an unreadable listed path", 5000, "/data=200\n", std::nullopt, ""},
        {"a line without a limit", 5000, "/data=none\n/data\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock stands still through all cases, so without this the first alert would use up
        // the day and silence the later ones.
        housekeeping_.Reset();
        machine_.SetDiskMB("", c.programMB);
        machine_.SetDiskMB("/data", c.dataMB);
        // Removes the list left by the case before, so that a nullptr case really runs without a
        // file.
        fs::remove(inst_.Config("diskspace.dat"));
        if (c.diskspaceDat != nullptr) WriteRaw(inst_.Config("diskspace.dat"), c.diskspaceDat);
        TSystemMonitorReport report;
        report.Host = "mx.test";
        housekeeping_.CheckDiskSpace(report);
        // Looks at the first character: an empty string begins with its terminator, which means no
        // alert is expected.
        const std::string expected = *c.expected == 0
                                         ? std::string()
                                         : "System Monitor has detected low free disk space on "
                                           "mx.test" +
                                               std::string(c.expected) + "\r\n\r\n";
        EXPECT_EQ(report.Body, expected);
        EXPECT_EQ(report.Kinds, *c.expected == 0 ? "" : "+disk");
    }
}

TEST_F(HousekeepingTest, DiskAndMemoryAlertAtMostOncePerDay) {
    MailServer().Config.C_System_Tools_Monitor_DiskSize = 100;
    MailServer().C_System_Tools_Monitor_FreeMem = 50000;
    machine_.SetDiskMB("", 10);
    struct Step {
        double day;
        std::uint32_t memoryKB;
        const char* kinds;
    };
    // Starting at 10:00, day 0.4 is 19:36 of the same date, and day 1.5 is 22:00 of the date on
    // which step 1 already alerted, so the disk stays quiet in both although it is still low. Day
    // 2 is a new date, and 1 kB is a known and low amount, so both alert.
    const Step steps[] = {
        {0, 40000, "+disk+memory"},
        {0.4, 40000, ""},     // later the same day
        {1, 50000, "+disk"},  // memory at the limit is not low
        {1.5, 0, ""},         // memory unknown
        {2, 1, "+disk+memory"},
    };
    for (const Step& step : steps) {
        machine_.SetNow(kMorning + step.day);
        machine_.SetMemoryKB(step.memoryKB);
        TSystemMonitorReport report;
        housekeeping_.CheckDiskSpace(report);
        housekeeping_.CheckMemory(report);
        EXPECT_EQ(report.Kinds, step.kinds) << "day " << step.day;
    }
    // The marks hold the date without its time, hence the floor of the starting moment plus two
    // days.
    EXPECT_EQ(housekeeping_.LastDiskAlert(), std::floor(kMorning) + 2);
    EXPECT_EQ(housekeeping_.LastMemoryAlert(), std::floor(kMorning) + 2);
}

TEST_F(HousekeepingTest, OneReportHoldsDiskThenMemoryAndGoesToTheAddressesOfItsKinds) {
    TMailServer& s = MailServer();
    s.Config.C_System_Tools_Monitor_DiskSize = 100;
    s.C_System_Tools_Monitor_FreeMem = 50000;
    s.C_System_Tools_Monitor_CPUUsagePerc = 50;
    s.C_System_Tools_Monitor_CPUUsagePeriod = 1;
    // Mixes the item forms: one plain, one with a bare kind, one with '+' before the kind, and one
    // for a kind that this report lacks. The first three must receive the mail and the cpu item
    // must not.
    s.Config.C_System_Tools_Monitor_ReportAddress =
        "ops@example.com;disk=disk@example.com;+memory=mem@example.com;cpu=cpu@example.com";
    machine_.SetDiskMB("", 0);
    machine_.SetMemoryKB(1234);
    machine_.SetCPU(0.9);  // the first high sample: no CPU alert yet
    EXPECT_TRUE(housekeeping_.CheckSystemMonitor());

    const std::vector<CapturedMessage> mails = capture_.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Recipients, "ops@example.com;disk@example.com;mem@example.com");
    const std::string host = SystemMonitorHost();
    const std::string parsed = OnlyReport();
    EXPECT_NE(parsed.find("Subject: Warning: system report\n"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("From: " + GetSystemSender("")), std::string::npos) << parsed;
    // Skips the five characters of the "BODY" line to reach the text. Carriage returns and
    // trailing line ends are dropped next, so the comparison does not depend on how the mail ends
    // its lines.
    std::string body = parsed.substr(parsed.find("BODY\n") + 5);
    std::erase(body, '\r');
    EXPECT_EQ(body.substr(0, body.find_last_not_of('\n') + 1),
              "Warning: system report\n\n"
              "System Monitor has detected low free disk space on " +
                  host +
                  "  0 MB\n\n"
                  "System Monitor has detected low physical available memory on " +
                  host + " 1234 kB")
        << parsed;

    // Nothing new the same day: no mail; and none without report addresses.
    capture_.Clear();
    // The clock has not moved, so both alerts of the day are used up and the CPU has not been high
    // for its two minutes.
    EXPECT_FALSE(housekeeping_.CheckSystemMonitor());
    // A day later all three alerts would be due again. The empty address must stop the pass before
    // any check, which the unchanged disk mark shows.
    machine_.SetNow(kMorning + 1);
    s.Config.C_System_Tools_Monitor_ReportAddress = "";
    EXPECT_FALSE(housekeeping_.CheckSystemMonitor());
    EXPECT_TRUE(capture_.Messages().empty());
    EXPECT_EQ(housekeeping_.LastDiskAlert(), std::floor(kMorning)) << "no check ran";
}

TEST_F(HousekeepingTest, InsertedHostNamesAndPathsAddNoHeaderLinesToTheReport) {
    // The report's body is a template of the generated-message sender:
    // neither a directive nor a placeholder may pass through a value.
    TMailServer& s = MailServer();
    s.C_Mail_SMTP_General_HostName = "mail.example.com$$setheader X-Evil: 0$$";
    s.Config.C_System_Tools_Monitor_DiskSize = 100;
    const std::string path = "/data$$setheader X-Evil: 1$$%%exec touch " + inst_.Root() + "pwned%%";
    WriteRaw(inst_.Config("diskspace.dat"), path + "=200\n");
    // Uses the path as written in the file: the free space is looked up under the raw name, and
    // only the text put into the report is changed.
    machine_.SetDiskMB(path, 7);
    EXPECT_TRUE(housekeeping_.CheckSystemMonitor());
    const std::string parsed = OnlyReport();
    // Looks only at the part before the body. The words themselves may appear in the body, as
    // plain text with single '$' and '%' signs, which the last three checks confirm.
    EXPECT_EQ(parsed.substr(0, parsed.find("BODY\n")).find("X-Evil:"), std::string::npos) << parsed;
    // The path asks for a command that would create this file, so its absence shows that the
    // command did not run.
    EXPECT_FALSE(fs::exists(inst_.Root() + "pwned"));
    EXPECT_NE(parsed.find("on mail.example.com$setheader X-Evil: 0$"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("/data$setheader X-Evil: 1$%exec touch "), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("pwned% 7 MB"), std::string::npos) << parsed;

    // Line breaks and other control characters become blanks.
    struct Case {
        const char* in;
        const char* out;
    };
    // Each control character becomes one blank, so CR LF gives two. Runs of '%' or '$' shrink to a
    // single sign, while signs that stand alone, as in "50% of $5", are kept.
    const Case cases[] = {
        {"plain host [10.0.0.1]", "plain host [10.0.0.1]"},
        {"a\r\nb\tc\x7f", "a  b c "},
        {"%%exec id%% $$$set", "%exec id% $set"},
        {"50% of $5", "50% of $5"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReportSafeText(c.in), c.out) << c.in;
}

// Must follow the order and spelling of the RunStep calls in Housekeeping; a step added, renamed
// or moved there needs the same change here.
const char* const kStepNames[] = {
    "Checking new day",   "Checking Config", "Checking System Monitor", "QueueProc",
    "CheckOlderDelivery", "CheckEtrn",       "ProceedNewDay",           "UpdateTraffic",
    "Service Watchdog",   "Check Storage",
};

// The Begin and End lines of the ten steps among Lines, in order.
std::vector<std::string> StepLines(const std::vector<std::string>& lines) {
    // Keeps only exact matches and drops whatever else the steps write to the same log. The order
    // of the lines stays as logged, so a step out of place fails the comparison.
    std::vector<std::string> out;
    for (const std::string& line : lines)
        for (const char* name : kStepNames)
            if (line == std::string(name) + " Begin" || line == std::string(name) + " End")
                out.push_back(line);
    return out;
}

TEST_F(HousekeepingTest, EveryStepIsFramedInTheMailQueueLogOnlyWhenThatLogIsOn) {
    std::vector<std::string> expected;
    for (const char* name : kStepNames) {
        expected.push_back(std::string(name) + " Begin");
        expected.push_back(std::string(name) + " End");
    }
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "log on" : "log off");
        MailServer().C_System_Log_MailQueue = on ? 1 : 0;
        // A new tap for each round, so the round with the log off does not see lines from the one
        // before. No targets are set, which shows that steps with nothing to work on are framed
        // too.
        MailQueueLogTap tap;
        housekeeping_.Housekeeping(false);
        EXPECT_EQ(StepLines(tap.Lines()), on ? expected : std::vector<std::string>{});
    }
}

// Records every delivery thread asked for.
class ThreadRecorder {
  public:
    ThreadRecorder() {
        StartSMTPClientThreadHook().Set([this](const TSMTPClientStart&) {
            ++starts_;
            return true;
        });
    }
    // The hook is shared by the whole program and its lambda points to this object, so it must be
    // taken out before the object goes.
    ~ThreadRecorder() { StartSMTPClientThreadHook().Reset(); }
    int Starts() const { return starts_.load(); }

  private:
    std::atomic<int> starts_{0};
};

TEST_F(HousekeepingTest, TheInitialPassRecordsTheDayAndScansNoQueue) {
    // The queue folders of this installation's settings.
    ApplySettingsDefaults(false);
    MailServer().Config.C_System_Services_SMTP_MaxOutConn = 10;
    // Stops the test unless the queue folder lies inside the temporary installation, before
    // anything is written there.
    ASSERT_EQ(OutgoingQueuePath(), inst_.Mail("_outgoing/"));
    fs::create_directories(OutgoingQueuePath());
    WriteRaw(OutgoingQueuePath() + "a.tmp", "x");
    ThreadRecorder recorder;
    TSMTPDeliveryScheduler scheduler;
    scheduler.SetDeliveryConfigured(true);
    TSMTPHousekeepingTargets targets;
    targets.Scheduler = &scheduler;
    housekeeping_.SetTargets(targets);

    housekeeping_.Housekeeping(true);
    // The initial pass runs on the day that Reset stored in SetUp, so the day stays the same and
    // no daily work starts.
    EXPECT_EQ(housekeeping_.LastDay(), std::floor(kMorning));
    EXPECT_EQ(machine_.NewDayStarts(), 0) << "the day of the start is no new day";
    EXPECT_EQ(recorder.Starts(), 0);
    EXPECT_FALSE(scheduler.QueueScanRan());

    // Same clock, same queued file: only the argument differs, so the one thread start comes from
    // the queue step that the initial pass left out.
    housekeeping_.Housekeeping(false);
    EXPECT_EQ(recorder.Starts(), 1) << "a timer pass delivers the queued file";
    EXPECT_TRUE(scheduler.QueueScanRan());
    EXPECT_EQ(machine_.NewDayStarts(), 0);
}

TEST_F(HousekeepingTest, TheDailyWorkStartsOncePerDayEvenWhenPassesMeetAfterMidnight) {
    const TDateTime midnight = std::floor(kMorning) + 1;
    // Two minutes before midnight. Reset then stores the old date, so the pass at 00:01 is the
    // first to see the new one and the pass at 00:02 finds it already stored.
    machine_.SetNow(midnight - 2 * kMinute);
    housekeeping_.Reset();
    housekeeping_.Housekeeping(false);
    EXPECT_EQ(machine_.NewDayStarts(), 0);
    machine_.SetNow(midnight + kMinute);
    housekeeping_.Housekeeping(false);
    EXPECT_EQ(machine_.NewDayStarts(), 1) << "the first pass after midnight";
    machine_.SetNow(midnight + 2 * kMinute);
    housekeeping_.Housekeeping(false);
    EXPECT_EQ(machine_.NewDayStarts(), 1) << "a second pass of the same day";
    EXPECT_EQ(housekeeping_.LastDay(), midnight);

    // The timer's pass and passes of the connection message at once, on
    // several following days.
    constexpr int kDays = 5;
    constexpr int kPasses = 6;
    for (int day = 1; day <= kDays; ++day) {
        machine_.SetNow(midnight + day + kMinute);
        std::atomic<int> ready{0};
        std::vector<std::thread> passes;
        for (int i = 0; i < kPasses; ++i)
            passes.emplace_back([&] {
                // Each thread reports in and then waits for the other five, so that the passes
                // reach the day test as close together as possible. Started one by one, the first
                // might finish before the second began.
                ++ready;
                while (ready.load() < kPasses) std::this_thread::yield();
                housekeeping_.Housekeeping(false);
            });
        // Each pass must have ended before the count is read, or a late second start could go
        // unnoticed.
        for (std::thread& t : passes) t.join();
        // One start came from the single passes above and one is added per day, so day 3 expects
        // 4. If the day test and its update were separate steps, several of the six passes could
        // each start the work.
        EXPECT_EQ(machine_.NewDayStarts(), 1 + day) << "day " << day;
    }
}

}  // namespace
}  // namespace corvane
