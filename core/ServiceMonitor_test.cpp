/*
 * Drives the SMTP traffic monitor with a simulated clock, a temporary folder and hand-raised
 * counters, then checks the daily files, the series read back from them and the alert mails. A
 * test sets the clock, initialises the monitor over live_, raises counters and ticks; growth is
 * booked to the slot that was open before the tick. File contents are read by python's XML parser,
 * so the writer is not judged by its own reader. The fixture replaces process-wide paths, settings
 * and hooks, so its tests cannot run side by side in one process.
 */
#include "core/ServiceMonitor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SystemSender.h"
#include "net/service/ServiceTable.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

TDateTime gNow = 0;

struct Mail {
    std::string to, subject, body;
};

class MonitorTest : public ::testing::Test {
  protected:
    // Paths and settings are process-wide, so both are saved before they are changed and put back
    // by TearDown. A Traffic value of 0 leaves recording on; NoRecordingWithTheSwitchOff uses 1.
    void SetUp() override {
        savedPaths_ = GetServerPaths();
        savedSettings_ = std::make_unique<TMailServer>(MailServer());
        TServerPaths p = savedPaths_;
        p.InstallFolder = dir_.Folder();
        p.ServerID = "";
        SetServerPaths(p);
        TMailServer& s = MailServer();
        s.C_System_Services_SMTP_Traffic = 0;
        s.C_System_Services_SMTP_MonitorData = TServiceMonitor{0, 0};
        s.C_Mail_SMTP_General_HostName = "mail.example.org";
        s.Config.C_Mail_SMTP_Delivery_DaemonAlias = "MAILER-DAEMON";
        s.Config.C_Mail_SMTP_Delivery_DaemonName = "Mail Delivery Subsystem";
        MonitorClockHook().Set([] { return gNow; });
        SendGeneratedMessageHook().Set([this](std::string_view, std::string_view to,
                                              std::string_view subject, std::string_view body) {
            mails_.push_back({std::string(to), std::string(subject), std::string(body)});
            return true;
        });
        live_ = TStatistics{};
    }
    // The monitor is closed first, while the clock hook, live_ and the folder it uses still exist.
    // The hooks must go too: the mail hook holds this, and the pipe hook of
    // DailyFilesAcrossMidnight refers to a local vector that is already gone here.
    void TearDown() override {
        DoneServiceMonitor(m_);
        MonitorClockHook().Reset();
        SendGeneratedMessageHook().Reset();
        ServicePipeCallHook().Reset();
        SetServerPaths(savedPaths_);
        MailServer() = *savedSettings_;
    }
    void At(int day, int h, int n) { gNow = EncodeDateTime(2024, 1, day, h, n, 0, 0); }
    void Tick(int day, int h, int n, bool force = false) {
        At(day, h, n);
        UpdateServiceMonitor(m_, force);
    }
    std::string DayFile(const char* ymd) const {
        return dir_.Folder() + "status/2024/s" + std::string(ymd) + ".xml";
    }
    // The ITEMs of a daily file as python's xml.etree reads them: one line
    // per ITEM, its attributes in order, then the MESSAGES attributes.
    std::string PythonItems(const std::string& file) const {
        const std::string script =
            "import sys, xml.etree.ElementTree as ET\n"
            "root = ET.parse(sys.argv[1]).getroot()\n"
            "assert root.tag == 'TRAFFIC', root.tag\n"
            "for item in root:\n"
            "    assert item.tag == 'ITEM', item.tag\n"
            "    line = ' '.join(k + '=' + v for k, v in item.attrib.items())\n"
            "    for m in item:\n"
            "        assert m.tag == 'MESSAGES'\n"
            "        line += ' |' + ''.join(' ' + k + '=' + v for k, v in m.attrib.items())\n"
            "    print(line)\n";
        testing::WriteRaw(dir_.File("items.py"), script);
        const testing::ToolResult r =
            testing::RunClient("/usr/bin/python3 " + dir_.File("items.py") + " " + file);
        // A missing file or a failed assert makes python exit with an error. This check does not
        // stop the test, so the caller still compares whatever was printed.
        EXPECT_EQ(r.exitCode, 0) << r;
        return r.output;
    }

    testing::TempDir dir_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
    TTrafficStruct m_;
    TStatistics live_;
    std::vector<Mail> mails_;
};

// PythonItems output is compared as text, so this has to keep the order in which the monitor
// writes the MESSAGES attributes.
const char* const kZeroMessages =
    " | RECEIVED=0 SENT=0 FAILED=0 RBL=0 VIRUS=0 CF=0 SPAM=0 QUARANTINE=0 REFUSED=0 TARPIT=0 "
    "FILTER=0 GL=0";

// A simulated evening and midnight, one tick a minute.
TEST_F(MonitorTest, DailyFilesAcrossMidnight) {
    At(5, 23, 40);
    live_.Time = gNow - 1;
    InitServiceMonitor(m_, ltSMTP, &live_, false);
    EXPECT_EQ(LiveStatistics(ltSMTP), &live_);
    Tick(5, 23, 40);  // the first update does nothing
    Tick(5, 23, 41);
    // 3000 bytes count as 2 kB because 3000 / 1024 is cut, not rounded. 23:40 is minute 1420, and
    // 1420 / 5 gives slot 284.
    live_.ServerIn += 3000;
    live_.ServerConns += 2;
    live_.MessageIn += 1;
    live_.FailedSpamRefused += 4;
    for (int n = 42; n <= 59; ++n) {
        if (n == 51) live_.ClientOut += 5000;
        if (n == 57) live_.ServerConns += 1;
        Tick(5, 23, n);
    }
    // 23:45 to 23:49 was idle: nothing for slot 285.
    Tick(6, 0, 0);  // slot 287 goes into the previous day's file
    // Midnight closes slot 287 only; the new day's file must wait for the tick at 00:05, which
    // closes slot 0.
    EXPECT_FALSE(std::filesystem::exists(DayFile("20240106")));
    live_.ServerOut += 2048;
    for (int n = 1; n <= 5; ++n) Tick(6, 0, n);

    EXPECT_EQ(PythonItems(DayFile("20240105")),
              "TIME=284 SERVERVOLUME=2 CLIENTVOLUME=0 CONNECTIONS=2 | RECEIVED=1 SENT=0 FAILED=0 "
              "RBL=0 VIRUS=0 CF=0 SPAM=0 QUARANTINE=0 REFUSED=4 TARPIT=0 FILTER=0 GL=0\n"
              "TIME=286 SERVERVOLUME=0 CLIENTVOLUME=4 CONNECTIONS=0" +
                  std::string(kZeroMessages) +
                  "\n"
                  "TIME=287 SERVERVOLUME=0 CLIENTVOLUME=0 CONNECTIONS=1" +
                  kZeroMessages + "\n");
    EXPECT_EQ(
        PythonItems(DayFile("20240106")),
        "TIME=0 SERVERVOLUME=2 CLIENTVOLUME=0 CONNECTIONS=0" + std::string(kZeroMessages) + "\n");

    // Two forced flushes within one period rewrite one ITEM.
    live_.ServerConns += 1;
    // 00:07 and 00:08 both lie in slot 1, so the rewritten item must hold 1 + 2 = 3 connections,
    // not just the 2 since the previous flush.
    Tick(6, 0, 7, true);
    live_.ServerConns += 2;
    Tick(6, 0, 8, true);
    EXPECT_EQ(PythonItems(DayFile("20240106")),
              "TIME=0 SERVERVOLUME=2 CLIENTVOLUME=0 CONNECTIONS=0" + std::string(kZeroMessages) +
                  "\nTIME=1 SERVERVOLUME=0 CLIENTVOLUME=0 CONNECTIONS=3" + kZeroMessages + "\n");

    // After a restart the first flush appends even within the same period.
    InitServiceMonitor(m_, ltSMTP, &live_, false);
    // The live counter now stands at 2 + 1 + 1 + 2 + 5 = 11 connections, all of which go into a
    // second item for slot 1, beside the 3 already there.
    live_.ServerConns += 5;
    Tick(6, 0, 9, true);
    const std::string after = PythonItems(DayFile("20240106"));
    EXPECT_NE(after.find("TIME=1 SERVERVOLUME=0 CLIENTVOLUME=0 CONNECTIONS=3"), std::string::npos);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 3) << after;

    // The series over both days, in hours and in 5-minute steps.
    std::vector<std::tuple<std::int32_t, TServiceType, std::int32_t, std::int32_t>> calls;
    ServicePipeCallHook().Set([&](std::int32_t request, TServiceType s, std::int32_t msg,
                                  std::int32_t w, std::int32_t, std::int32_t&) {
        calls.emplace_back(request, s, msg, w);
        return true;
    });
    const auto hours =
        ReadServiceMonitorSeries(ltSMTP, 2, 60, EncodeDateTime(2024, 1, 5, 23, 10, 0, 0),
                                 EncodeDateTime(2024, 1, 6, 1, 30, 0, 0));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_tuple(kPipeCallPostMessage, stSMTP, 1280, 256));
    // 23:10 to 01:30 is 140 minutes, which hold two whole hours, hence two points. The first is
    // moved back to 23:00 and adds up that hour's slots: 2 + 0 + 1 = 3.
    ASSERT_EQ(hours.size(), 2u);
    EXPECT_DOUBLE_EQ(hours[0].Time, EncodeDateTime(2024, 1, 5, 23, 0, 0, 0));
    EXPECT_EQ(hours[0].Value, 3u);
    EXPECT_NEAR(hours[1].Time, EncodeDateTime(2024, 1, 6, 0, 0, 0, 0), 1e-9);
    // The restarted monitor's first period counts the live figures whole.
    EXPECT_EQ(hours[1].Value, 3u + 11u);
    const auto refused =
        ReadServiceMonitorSeries(ltSMTP, 14, 5, EncodeDateTime(2024, 1, 5, 23, 35, 0, 0),
                                 EncodeDateTime(2024, 1, 5, 23, 50, 0, 0));
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_EQ(refused[0].Value, 0u);
    EXPECT_EQ(refused[1].Value, 4u);
    EXPECT_EQ(refused[2].Value, 0u);
    EXPECT_TRUE(ReadServiceMonitorSeries(ltSMTP, 0, 0, 1, 2).empty());
    EXPECT_TRUE(ReadServiceMonitorSeries(ltSMTP, 0, 5, 2, 1).empty());
    EXPECT_TRUE(ReadServiceMonitorSeries(ltSMTP, 15, 5, 1, 2).empty());
}

// Thirty ticks cross five slot borders and the flush forces one more update, yet not even the year
// folder may appear. The flush also closes the monitor, so DoneServiceMonitor has to bear the
// second call from TearDown.
TEST_F(MonitorTest, IdleServiceWritesNothing) {
    At(5, 10, 0);
    live_.Time = gNow - 1;
    InitServiceMonitor(m_, ltSMTP, &live_, false);
    for (int n = 0; n < 30; ++n) Tick(5, 10, n);
    FlushServiceMonitor(m_, true);
    EXPECT_FALSE(std::filesystem::exists(dir_.Folder() + "status/2024"));
}

// The ticks cross 10:05 and 10:10 with nine connections waiting, so a recording monitor would have
// left a file. The name is set for SMTP even with recording off.
TEST_F(MonitorTest, NoRecordingWithTheSwitchOff) {
    MailServer().C_System_Services_SMTP_Traffic = 1;
    At(5, 10, 0);
    InitServiceMonitor(m_, ltSMTP, &live_, false);
    EXPECT_FALSE(m_.Recording);
    EXPECT_EQ(m_.Name, "SMTP");
    live_.ServerConns = 9;
    for (int n = 0; n < 12; ++n) Tick(5, 10, n);
    EXPECT_FALSE(std::filesystem::exists(DayFile("20240105")));
    TTrafficStruct other;
    InitServiceMonitor(other, ltAV, &live_, false);
    EXPECT_TRUE(other.Name.empty());
    EXPECT_FALSE(other.Recording);
}

// The limits are factor 2 for traffic and factor 3 for connections. Peaks are learned during the
// first 10 minutes as well, although no alert may go out yet.
TEST_F(MonitorTest, AlertsAfterTenMinutesAndAPeak) {
    TMailServer& s = MailServer();
    s.C_System_Services_SMTP_MonitorData = TServiceMonitor{2, 3};
    // A plain entry receives both kinds of alert, a +data= entry only the traffic one and a +conn=
    // entry only the connection one.
    s.Config.C_System_Tools_Monitor_ReportAddress = "admin@x.org;+data=ops@x.org;+conn=net@x.org";
    At(5, 10, 0);
    live_.Time = gNow;  // counting starts now
    InitServiceMonitor(m_, ltSMTP, &live_, false);
    ASSERT_TRUE(m_.AlertsOn);
    Tick(5, 10, 0);
    // 10:00-10:04: 10 kB and 4 connections, inside the first 10 minutes.
    live_.ServerIn += 10 * 1024;
    live_.ServerConns += 4;
    Tick(5, 10, 5);
    EXPECT_TRUE(mails_.empty());
    EXPECT_EQ(m_.PeakVolume, 10u);
    // 10:05-10:09: 25 kB (server and client) >= 2 x 10; 20 connections >= 3 x 4.
    live_.ServerIn += 20 * 1024;
    live_.ClientIn += 5 * 1024;
    live_.ServerConns += 20;
    Tick(5, 10, 10);
    EXPECT_TRUE(mails_.empty());  // not counting for more than 10 minutes yet
    live_.ServerIn += 60 * 1024;
    live_.ServerConns += 20;
    Tick(5, 10, 15);
    // The 25 kB period raised the peak without sending a mail, so the factor reported here is 60 /
    // 25 = 2.40.
    ASSERT_EQ(mails_.size(), 1u) << "traffic 60 >= 2 x 25; connections 20 < 3 x 20";
    EXPECT_EQ(mails_[0].to, "admin@x.org;ops@x.org");
    EXPECT_EQ(mails_[0].subject, "Warning: system report");
    EXPECT_EQ(mails_[0].body,
              "Warning: system report\r\n\r\nService Monitor has detected that traffic on "
              "mail.example.org SMTP exceeded the 5 min. average of 60 kB by 2.40x");
    live_.ServerConns += 61;
    Tick(5, 10, 20);
    // 61 connections reach 3 x 20 = 60, and 61 / 20 gives 3.05. No bytes were added, so just one
    // mail is new.
    ASSERT_EQ(mails_.size(), 2u);
    EXPECT_EQ(mails_[1].to, "admin@x.org;net@x.org");
    EXPECT_NE(mails_[1].body.find("average of 61 connections by 3.05x"), std::string::npos);
}

// factor x peak above 32 bits must not wrap to a small threshold.
TEST_F(MonitorTest, AlertThresholdDoesNotWrap) {
    MailServer().C_System_Services_SMTP_MonitorData = TServiceMonitor{0x80000000u, 0};
    MailServer().Config.C_System_Tools_Monitor_ReportAddress = "admin@x.org";
    At(5, 10, 0);
    // Counting began a day ago, so the 10-minute wait cannot be what keeps the mails away.
    live_.Time = gNow - 1;
    InitServiceMonitor(m_, ltSMTP, &live_, false);
    Tick(5, 10, 0);
    live_.ServerIn += 2 * 1024;
    Tick(5, 10, 5);
    // The peak is 2 kB by now. 0x80000000 x 2 is 4294967296, which cut to 32 bits is 0, and 5 kB
    // would then raise an alert.
    live_.ServerIn += 5 * 1024;
    Tick(5, 10, 10);
    EXPECT_TRUE(mails_.empty());
}

}  // namespace
}  // namespace corvane
