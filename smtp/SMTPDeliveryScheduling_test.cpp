// The delivery scheduling of the SMTP service: etrn.dat and the older ETRN
// table, the queue pass within the thread limit with the claims of due
// files, and the ETRN runs, with a recorder in place of the delivery
// thread.
#include "smtp/SMTPDeliveryScheduling.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "smtp/SMTPClientStart.h"
#include "smtp/client/IdleRelayConnections.h"
#include "smtp/testing/SMTPTestSite.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::AddDomainWithConfig;
using testing::MakeDomainConfig;
using testing::ReadRaw;
using testing::TestInstallation;
using testing::WriteRaw;

// Records every delivery thread asked for; Accept decides whether it
// "starts".
class ThreadRecorder {
  public:
    ThreadRecorder() {
        StartSMTPClientThreadHook().Set([this](const TSMTPClientStart& s) {
            std::lock_guard<std::mutex> g(mutex_);
            starts_.push_back(s);
            return accept_;
        });
    }
    ~ThreadRecorder() { StartSMTPClientThreadHook().Reset(); }
    std::vector<TSMTPClientStart> Starts() {
        std::lock_guard<std::mutex> g(mutex_);
        return starts_;
    }
    void Accept(bool value) { accept_ = value; }

  private:
    std::mutex mutex_;
    std::vector<TSMTPClientStart> starts_;
    bool accept_ = true;
};

TEST(ETRNDataTest, ParsesTheEntriesOfEtrnDat) {
    const std::vector<TETRNObject> entries = ParseETRNData(
        "mx.example.net;second;example.com%2Cexample.org;0\n"
        "  relay.example.net%3A2366;x;one.test;1  \n"
        "\n"
        "atrn.example.net;;two.test;7\r\n"
        ";;no-host.test;0\n"
        "short.example.net;;three.test\n");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].Host, "mx.example.net");
    EXPECT_EQ(entries[0].Domains, "example.com,example.org");
    EXPECT_FALSE(entries[0].UseATRN);
    EXPECT_EQ(entries[1].Host, "relay.example.net:2366");
    EXPECT_TRUE(entries[1].UseATRN);
    EXPECT_TRUE(entries[2].UseATRN) << "any number but 0 asks with ATRN";
    EXPECT_EQ(entries[2].Domains, "two.test");
    EXPECT_EQ(entries[3].Host, "short.example.net");
    EXPECT_FALSE(entries[3].UseATRN);
}

class SchedulerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = MailServer();
        MailServer().Config.C_System_Services_SMTP_MaxOutConn = 10;
        MailServer().Config.C_System_Conn_Type = 0;
        MailServer().C_Mail_ETRN_Schedule = TSchedule{};
        folder_ = inst_.Mail("_outgoing/");
        fs::create_directories(folder_);
        scheduler_.SetDeliveryConfigured(true);
    }
    void TearDown() override {
        MailServer() = saved_;
        SetConnectionOnline(false);
    }
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TestInstallation inst_;
    TMailServer saved_;
    std::string folder_;
    TSMTPDeliveryScheduler scheduler_;
    ThreadRecorder recorder_;
};

TEST_F(SchedulerTest, AQueuePassClaimsAtMostTheFreeSlotsAndTagsRetryFiles) {
    for (const char* name : {"a.tmp", "b.tmp", "c.tmp", "d.tmp", "e.tmp"})
        WriteRaw(folder_ + name, "x");
    // Seven of ten slots are taken.
    for (int i = 0; i < 7; ++i) DeliveryThreadStarted();
    const std::int32_t started = scheduler_.StartQueueDelivery(folder_, true);
    for (int i = 0; i < 7; ++i) DeliveryThreadEnded();
    EXPECT_EQ(started, 3);
    const std::vector<TSMTPClientStart> starts = recorder_.Starts();
    ASSERT_EQ(starts.size(), 3u);
    for (const TSMTPClientStart& s : starts) {
        EXPECT_EQ(s.Kind, TETRNType::etNone);
        EXPECT_EQ(s.Tag, 1);
        EXPECT_TRUE(s.Host.empty() && s.Address.empty());
        EXPECT_EQ(s.QueueItem.substr(s.QueueItem.size() - 4), ".tm$") << s.QueueItem;
        EXPECT_TRUE(fs::exists(s.QueueItem)) << "the thread receives its claimed file";
    }
    std::size_t claimed = 0;
    for (const std::string& f : Files()) claimed += f.ends_with(".tm$") ? 1 : 0;
    EXPECT_EQ(claimed, 3u);
}

// Everything to the relay: a folder gets at most 20 threads, and new ones
// only for the files beyond one for each thread already busy with a
// message of the folder; with DNS delivery every due file gets a thread.
TEST_F(SchedulerTest, RelayDeliveryStartsThreadsOnlyForTheFilesTheBusyOnesLeave) {
    struct Case {
        const char* what;
        bool dns;
        int files;
        int busy;  // threads of the folder busy with a message
        int started;
    };
    const Case cases[] = {
        {"a burst", false, 25, 0, 20},
        {"threads at work", false, 5, 3, 2},
        {"as many files as busy threads", false, 3, 3, 0},
        {"at the limit", false, 5, 20, 0},
        {"DNS delivery", true, 5, 3, 5},
    };
    MailServer().Config.C_System_Services_SMTP_MaxOutConn = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MailServer().Config.C_Mail_SMTP_General_DeliveryMode = c.dns ? 1 : 0;
        for (const std::string& f : Files()) fs::remove(folder_ + f);
        for (int i = 0; i < c.files; ++i) WriteRaw(folder_ + "m" + std::to_string(i) + ".tmp", "x");
        for (int i = 0; i < c.busy; ++i) QueueFolderThreadStarted(folder_);
        const std::size_t before = recorder_.Starts().size();
        EXPECT_EQ(scheduler_.StartQueueDelivery(folder_, false), c.started);
        for (int i = 0; i < c.busy; ++i) QueueFolderThreadEnded(folder_);
        EXPECT_EQ(recorder_.Starts().size() - before, static_cast<std::size_t>(c.started));
        std::size_t waiting = 0;
        for (const std::string& f : Files()) waiting += f.ends_with(".tmp") ? 1 : 0;
        EXPECT_EQ(waiting, static_cast<std::size_t>(c.files - c.started)) << "the rest wait";
    }
}

TEST_F(SchedulerTest, NoSlotOrNoDeliverySettingsStartNothing) {
    WriteRaw(folder_ + "a.tmp", "x");
    struct Case {
        const char* what;
        std::int32_t maximum;
        int running;
        bool configured;
    };
    const Case cases[] = {
        {"all ten slots taken", 10, 10, true},
        {"a maximum of 0", 0, 0, true},
        {"neither relay nor DNS configured", 10, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::SMTPLogTap log;
        MailServer().Config.C_System_Services_SMTP_MaxOutConn = c.maximum;
        scheduler_.SetDeliveryConfigured(c.configured);
        for (int i = 0; i < c.running; ++i) DeliveryThreadStarted();
        EXPECT_EQ(scheduler_.StartQueueDelivery(folder_, false), 0);
        for (int i = 0; i < c.running; ++i) DeliveryThreadEnded();
        EXPECT_TRUE(recorder_.Starts().empty());
        EXPECT_EQ(Files(), std::vector<std::string>{"a.tmp"});
        if (!c.configured) {
            EXPECT_NE(log.Text().find("Relay/DNS Lookup incorrectly configured"),
                      std::string::npos);
        }
    }
}

TEST_F(SchedulerTest, AFileWhoseThreadDoesNotStartIsGivenBack) {
    WriteRaw(folder_ + "a.tmp", "x");
    recorder_.Accept(false);
    EXPECT_EQ(scheduler_.StartQueueDelivery(folder_, false), 0);
    EXPECT_EQ(recorder_.Starts().size(), 1u);
    EXPECT_EQ(Files(), std::vector<std::string>{"a.tmp"});
}

TEST_F(SchedulerTest, ETRNEntriesStartClientThreadsAndATRNUsesTheRelayPort) {
    WriteRaw(inst_.Config("etrn.dat"),
             "mx.example.net;;example.com;0\n"
             "odmr.example.net;;one.test%2Ctwo.test;1\n"
             "odmr2.example.net%3A2366;;three.test;1\n");
    scheduler_.LoadETRNData();
    ASSERT_EQ(scheduler_.ETRNList().size(), 3u);
    EXPECT_EQ(scheduler_.StartETRNDelivery(), 3);
    const std::vector<TSMTPClientStart> s = recorder_.Starts();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].Host, "mx.example.net");
    EXPECT_EQ(s[0].Handoff, 0);
    EXPECT_EQ(s[0].QueueItem, "example.com");
    EXPECT_EQ(s[1].Host, "odmr.example.net:366");
    EXPECT_EQ(s[1].Handoff, -1);
    EXPECT_EQ(s[1].QueueItem, "one.test,two.test");
    EXPECT_EQ(s[2].Host, "odmr2.example.net:2366");
    for (const TSMTPClientStart& start : s) EXPECT_EQ(start.Kind, TETRNType::etClient);
}

TEST_F(SchedulerTest, ETRNRunsOnceAfterTheStartAndWaitsForTheConnection) {
    WriteRaw(inst_.Config("etrn.dat"), "mx.example.net;;example.com;0\n");
    scheduler_.LoadETRNData();
    // No queue pass yet, no schedule, online: the entries run.
    EXPECT_TRUE(scheduler_.CheckETRN());
    EXPECT_EQ(recorder_.Starts().size(), 1u);
    // After a queue pass they wait for a schedule or a request.
    scheduler_.ScanQueueFolder(folder_, false);
    EXPECT_TRUE(scheduler_.QueueScanRan());
    EXPECT_FALSE(scheduler_.CheckETRN());
    scheduler_.RequestETRN();
    EXPECT_TRUE(scheduler_.CheckETRN());
    EXPECT_FALSE(scheduler_.ETRNRequested());
    EXPECT_EQ(recorder_.Starts().size(), 2u);
    // Delivery tied to a connection that is down: nothing starts, the
    // request stays.
    MailServer().Config.C_System_Conn_Type = 1;
    scheduler_.ScanQueueFolder(folder_, false);
    EXPECT_FALSE(scheduler_.QueueScanRan());
    scheduler_.RequestETRN();
    EXPECT_FALSE(scheduler_.CheckETRN());
    EXPECT_TRUE(scheduler_.ETRNRequested());
    EXPECT_EQ(recorder_.Starts().size(), 2u);
    SetConnectionOnline(true);
    EXPECT_TRUE(scheduler_.CheckETRN());
    EXPECT_EQ(recorder_.Starts().size(), 3u);
}

TEST_F(SchedulerTest, TheOlderETRNTableMovesToEtrnDatOnce) {
    TMailServer& s = MailServer();
    s.C_Mail_SMTP_General_HostName = "mail.example.test";
    s.Config.OldETRNCount = 2;
    s.Config.OldETRN[0].Host = "mx.example.net,backup";
    s.Config.OldETRN[0].Domains = "a b.test";
    s.Config.OldETRN[0].Flag = 0;
    s.Config.OldETRN[1].Host = "odmr.example.net";
    s.Config.OldETRN[1].Domains = "c.test";
    s.Config.OldETRN[1].Flag = 1;
    scheduler_.LoadETRNData();
    EXPECT_EQ(ReadRaw(inst_.Config("etrn.dat")),
              "mx.example.net;backup;a%20b.test;0\nodmr.example.net;;c.test;1\n");
    EXPECT_EQ(s.Config.OldETRNCount, 0);
    const std::vector<TETRNObject> list = scheduler_.ETRNList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Domains, "a b.test");
    EXPECT_TRUE(list[1].UseATRN);
    // An etrn.dat that exists is never overwritten by the table.
    s.Config.OldETRNCount = 1;
    WriteRaw(inst_.Config("etrn.dat"), "kept.example.net;;k.test;0\n");
    scheduler_.LoadETRNData();
    EXPECT_EQ(ReadRaw(inst_.Config("etrn.dat")), "kept.example.net;;k.test;0\n");
}

TEST_F(SchedulerTest, AHeldDomainGoesToItsHostOrToTheClient) {
    AddDomainWithConfig(inst_, "held.test", MakeDomainConfig(dtETRNQue));
    TDomainConfig routed = MakeDomainConfig(dtETRNQue);
    routed.D_DomainValue = "receiver.example.net";
    AddDomainWithConfig(inst_, "routed.test", routed);
    AddDomainWithConfig(inst_, "plain.test", MakeDomainConfig());
    EXPECT_TRUE(TSMTPDeliveryScheduler::StartETRNQueueForDomain("held.test", "192.0.2.7"));
    EXPECT_TRUE(TSMTPDeliveryScheduler::StartETRNQueueForDomain("routed.test", "192.0.2.7"));
    EXPECT_FALSE(TSMTPDeliveryScheduler::StartETRNQueueForDomain("plain.test", "192.0.2.7"));
    EXPECT_FALSE(TSMTPDeliveryScheduler::StartETRNQueueForDomain("unknown.test", "192.0.2.7"));
    const std::vector<TSMTPClientStart> s = recorder_.Starts();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].Host, "");
    EXPECT_EQ(s[0].Address, "192.0.2.7");
    EXPECT_EQ(s[0].QueueItem, "held.test");
    EXPECT_EQ(s[0].Kind, TETRNType::etServer);
    EXPECT_EQ(s[1].Host, "receiver.example.net");
    EXPECT_EQ(s[1].Address, "");
}

}  // namespace
}  // namespace corvane
