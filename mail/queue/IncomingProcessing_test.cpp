/*
 * Drives ProcessIncomingMessage and the incoming queue against a temporary installation folder and
 * fake delivery seams, so a test sets what a stage answers and then reads back which stages ran. A
 * test changes the global settings record or a seam, builds a two-recipient message with Record,
 * processes it, and checks the return value, the result, the recipients' marks, the log or the
 * files left behind. Settings and seam hooks are shared with the queue threads, so they must be
 * changed only while no thread is using them. The last two tests fill the real queue folder and
 * empty it through threads or through a claim made by hand.
 */
#include "mail/queue/IncomingProcessing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "core/testing/CoreTestSupport.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/queue/IncomingQueue.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

// 42 bytes long, so the size cases, which set MaxMsgSize to 10, refuse it.
const std::string kMessage = "From: a@example.org\r\nSubject: hi\r\n\r\nbody\r\n";

// The seams that are stages of the processing, in the order they were
// called.
std::vector<std::string> Stages(const testing::FakeDeliverySeams& seams) {
    // Seam calls outside this set are dropped from the result, so the tests don't depend on helper
    // calls. ConvertSenderDomain is in the set although no table case expects it: a call to it
    // makes the comparison fail.
    static const std::set<std::string> kStages = {
        "ScanMessageForViruses", "RunSpamChecks",      "RunStaticFilters", "ApplyContentFilters",
        "ApplyMessageRules",     "ProcessQuarantine",  "LogSpamResult",    "DeliverLocal",
        "BounceMessage",         "ConvertSenderDomain"};
    std::vector<std::string> out;
    for (const std::string& s : seams.Order())
        if (kStages.count(s)) out.push_back(s);
    return out;
}

// Gives a test fresh settings, a folder for its files and the fake seams. Queue threads are waited
// for in TearDown because the members they work with are destroyed right after it.
class IncomingProcessingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
        ApplySettingsDefaults(false);
        MailServer().C_Mail_SMTP_Other_Dedupe = 0;
        // With the queue off, a call with fromQueue false runs the whole processing at once; the
        // queue tests switch it on themselves.
        MailServer().C_Mail_SMTP_Delivery_UseIncomingQueue = 0;
        ResetSpamSettings();
        // Taken last, so the copy holds the defaults together with the changes made above.
        baseline_ = std::make_unique<TMailServer>(MailServer());
    }
    void TearDown() override {
        WaitForIncomingQueueThreads(60000);
        ResetSpamSettings();
    }

    // Writes the message file anew on each call, so a case that deleted it doesn't disturb the
    // next. Calls with the same name share one path; tests that need several messages at once pass
    // different names.
    TSMTPConnection Record(const std::string& name = "message.tmp") {
        const std::string file = installation_.Root() + name;
        WriteRaw(file, kMessage);
        TSMTPConnection conn;
        conn.FileName = file;
        conn.MailFrom = "<a@example.org>";
        conn.ClientIP = "192.0.2.7";
        conn.MessageID = "MIK89007";
        // Jane is recipient 0 and joe recipient 1; the spam and quarantine tests mark them by
        // these positions.
        LoadRecipientList(conn, "<jane@example.com>;<joe@example.net>;");
        conn.MessageSize = static_cast<std::int32_t>(kMessage.size());
        conn.State = TSMTPState::stDataDone;
        return conn;
    }
    // Every line of the log files written so far.
    std::string Logs() const {
        std::string text;
        std::error_code ec;
        // With the error code a missing logs folder gives an empty walk instead of an exception,
        // and the text stays empty.
        for (const auto& e : fs::recursive_directory_iterator(installation_.Root() + "logs", ec))
            if (e.is_regular_file()) text += ReadRaw(e.path());
        return text;
    }

    // Members are destroyed in reverse order, so the installation is still there while the fakes
    // are taken down.
    testing::CoreInstallation installation_;
    testing::FakeDeliverySeams seams_;
    // The settings SetUp made, for tables that start each case from them.
    std::unique_ptr<TMailServer> baseline_;
};

// One table for the stage order and for where a verdict cuts it short. The order is compared as a
// whole list, so an extra, missing or swapped stage fails the case.
TEST_F(IncomingProcessingTest, StagesRunInTheirOrderAndVerdictsStopThem) {
    using Stage = std::vector<std::string>;
    // setup is applied on top of the baseline settings and neutral fake answers, so it names only
    // what differs. fileKept is not looked at for a delivered message.
    struct Case {
        const char* name;
        std::function<void(TMailServer&, testing::FakeDeliverySeams&)> setup;
        bool fromQueue;
        bool accepted;
        TDeliveryErr err;
        const char* reply;
        Stage stages;
        bool fileKept;
    };
    // ProcessQuarantine is absent on purpose: a clean message has to reach delivery without it.
    const Stage all = {"ScanMessageForViruses", "RunSpamChecks",     "RunStaticFilters",
                       "ApplyContentFilters",   "ApplyMessageRules", "LogSpamResult",
                       "DeliverLocal"};
    // Switches on the three optional stages. Without it the scan, the spam checks and the content
    // filters disappear from the order, while the static filters and the rules still run.
    auto on = [](TMailServer& s) {
        s.Config.C_AV_General_IntegratedAV = 1;
        s.C_AS_General_Enable = 1;
        s.Config.C_Mail_Filter_Content_Enable = 1;
    };
    const Case cases[] = {
        {"every stage, clean", [&](TMailServer& s, auto&) { on(s); }, true, true, deNone, "", all,
         false},
        {"nothing enabled",
         [](TMailServer&, auto&) {},
         true,
         true,
         deNone,
         "",
         {"RunStaticFilters", "ApplyMessageRules", "LogSpamResult", "DeliverLocal"},
         false},
        {"anti-virus last",
         [&](TMailServer& s, auto&) {
             // The scan moves from first place to just after the rules, still ahead of
             // LogSpamResult and the delivery.
             on(s);
             s.C_AV_Misc_ApplyAsLast = 1;
         },
         true,
         true,
         deNone,
         "",
         {"RunSpamChecks", "RunStaticFilters", "ApplyContentFilters", "ApplyMessageRules",
          "ScanMessageForViruses", "LogSpamResult", "DeliverLocal"},
         false},
        {"virus rejected",
         [&](TMailServer& s, auto& f) {
             // The virus ends the filtering at once, yet the spam result is still logged. The
             // bounce follows because the message comes from the queue.
             on(s);
             f.VirusFound = true;
         },
         true,
         false,
         deVirus,
         "554 5.7.1 Message cannot be accepted, virus found 'EICAR-Test-File'",
         {"ScanMessageForViruses", "LogSpamResult", "BounceMessage"},
         false},
        {"virus deleted",
         [&](TMailServer& s, auto& f) {
             on(s);
             f.VirusFound = true;
             // Deleting counts as acceptance: the call returns true with no error and no reply,
             // but nothing is delivered or bounced and the file is gone.
             s.C_AV_Action_Mode = vtDelete;
         },
         true,
         true,
         deNone,
         "",
         {"ScanMessageForViruses", "LogSpamResult"},
         false},
        {"a scan that could not be done, from the queue: kept for a retry",
         [&](TMailServer& s, auto& f) {
             // A failed scan is no verdict on the message, so neither LogSpamResult nor a bounce
             // follows, and the file stays for the next attempt.
             on(s);
             f.ScanFailed = true;
         },
         true,
         false,
         deError,
         "451 4.3.5 Requested action aborted: local error processing",
         {"ScanMessageForViruses"},
         true},
        {"a scan that could not be done, in a session: a temporary refusal",
         [&](TMailServer& s, auto& f) {
             // Here the file is deleted although the scan failed: the 451 reply is temporary, so
             // the sending client still has the message and can send it again.
             on(s);
             f.ScanFailed = true;
         },
         false,
         false,
         deError,
         "451 4.3.5 Requested action aborted: local error processing",
         {"ScanMessageForViruses"},
         false},
        {"static filter refuses",
         [&](TMailServer& s, auto& f) {
             // The reply has the same words as a rules rejection; only Err tells the two apart.
             on(s);
             f.StaticFilterAnswer = 1;
         },
         true,
         false,
         deStaticFilter,
         "554 5.7.1 Message cannot be accepted, rules rejection",
         {"ScanMessageForViruses", "RunSpamChecks", "RunStaticFilters", "LogSpamResult",
          "BounceMessage"},
         false},
        {"content filter rejects, no bounce from a session",
         [&](TMailServer& s, auto& f) {
             // With fromQueue and bounceOnReject both false the client learns of the refusal from
             // the 554 reply, so BounceMessage must not appear.
             on(s);
             f.ContentFilterAnswer = fltReject;
         },
         false,
         false,
         deContentFilter,
         "554 5.7.1 Message cannot be accepted, content filter rejection",
         {"ScanMessageForViruses", "RunSpamChecks", "RunStaticFilters", "ApplyContentFilters",
          "LogSpamResult"},
         false},
        {"rules reject",
         [&](TMailServer& s, auto& f) {
             // Answer 2 rejects the message; answer 1, in the next case, deletes it and counts as
             // accepted.
             on(s);
             f.RulesAnswer = 2;
         },
         true,
         false,
         deBWFilter,
         "554 5.7.1 Message cannot be accepted, rules rejection",
         {"ScanMessageForViruses", "RunSpamChecks", "RunStaticFilters", "ApplyContentFilters",
          "ApplyMessageRules", "LogSpamResult", "BounceMessage"},
         false},
        {"rules delete",
         [](TMailServer&, auto& f) { f.RulesAnswer = 1; },
         true,
         true,
         deNone,
         "",
         {"RunStaticFilters", "ApplyMessageRules", "LogSpamResult"},
         false},
        {"too large",
         [&](TMailServer& s, auto&) {
             // The filters are switched on to show that the size check comes first: none of them
             // appears among the stages.
             on(s);
             s.Config.C_Mail_SMTP_Delivery_LimitMsgSize = 1;
             s.Config.C_Mail_SMTP_Delivery_MaxMsgSize = 10;
         },
         true,
         false,
         deTooData,
         "554 5.3.4 Message size exceeds fixed maximum message size",
         {"LogSpamResult", "BounceMessage"},
         false},
        {"delivery fails from the queue: kept for a retry",
         [](TMailServer&, auto& f) { f.ActionsSucceed = false; },
         true,
         false,
         deError,
         "451 4.3.5 Requested action aborted: local error processing",
         {"RunStaticFilters", "ApplyMessageRules", "LogSpamResult", "DeliverLocal"},
         true},
        {"delivery fails in a session: refused",
         [](TMailServer&, auto& f) { f.ActionsSucceed = false; },
         false,
         false,
         deError,
         "451 4.3.5 Requested action aborted: local error processing",
         {"RunStaticFilters", "ApplyMessageRules", "LogSpamResult", "DeliverLocal"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The next line overwrites the whole settings record, which a running queue thread could
        // be reading.
        ASSERT_TRUE(WaitForIncomingQueueThreads(60000));
        MailServer() = *baseline_;
        ResetSpamSettings();
        // A setup sets only the answers it needs, so the previous ones must go first. Otherwise
        // the VirusFound left by "virus deleted" would stop "static filter refuses" at the scan.
        seams_.VirusFound = false;
        seams_.ScanFailed = false;
        seams_.StaticFilterAnswer = 0;
        seams_.ContentFilterAnswer = fltNone;
        seams_.RulesAnswer = 0;
        seams_.ActionsSucceed = true;
        c.setup(MailServer(), seams_);
        // Cleared after the setup, so only calls made by the processing are compared.
        seams_.ClearCalls();
        TSMTPConnection conn = Record();
        TProcessMessage result;
        // bounceOnReject is false throughout, so a bounce can only come from fromQueue. resetConn
        // is false so that conn still has its file name for the check below.
        EXPECT_EQ(ProcessIncomingMessage(conn, result, c.fromQueue, false, false), c.accepted);
        EXPECT_EQ(result.Err, c.err);
        EXPECT_EQ(result.Reply.str(), c.reply);
        EXPECT_EQ(Stages(seams_), c.stages);
        // The fake delivery does not delete; every other path ends the file.
        const bool delivered = c.accepted && !c.stages.empty() && c.stages.back() == "DeliverLocal";
        // A failed delivery also ends with DeliverLocal, but it isn't accepted, so its file is
        // checked: kept from the queue, deleted in a session.
        if (!delivered) {
            EXPECT_EQ(fs::exists(conn.FileName.str()), c.fileKept);
        }
    }
}

TEST_F(IncomingProcessingTest, SpamRejectionOfEveryRecipientAndResultBits) {
    MailServer().C_AS_General_Enable = 1;
    RunSpamChecksHook().Set([](TSMTPConnection& conn) {
        MarkMessageRejected(conn, srBayes, 0);
        return std::shared_ptr<TContentFilterRecord>();
    });
    TSMTPConnection conn = Record();
    TProcessMessage result;
    EXPECT_FALSE(ProcessIncomingMessage(conn, result, false, false, false));
    EXPECT_EQ(result.Err, deSpam);
    EXPECT_EQ(result.Reply.str(), "554 5.7.1 Message cannot be accepted, spam rejection");
    // Compares the whole flag word: a refused message must carry no other result bit.
    EXPECT_EQ(conn.ResultFlags, rfSpamRefused);
    EXPECT_EQ(seams_.Calls("DeliverLocal"), 0);

    // Spam for one recipient only: delivered, counted as spam.
    RunSpamChecksHook().Set([](TSMTPConnection& conn) {
        // Only joe is marked, so jane still has to get the message and the call must accept it.
        MarkRecipientSpam(conn, 1, srBayes, 0);
        return std::shared_ptr<TContentFilterRecord>();
    });
    TSMTPConnection second = Record();
    TProcessMessage accepted;
    EXPECT_TRUE(ProcessIncomingMessage(second, accepted, false, false, false));
    // The mask ignores unrelated bits; of these two, only rfSpam may be set.
    EXPECT_EQ(second.ResultFlags & (rfSpam | rfSpamRefused), rfSpam);
}

// Recipient 0 is both spam and quarantined, recipient 1 only quarantined. Once the quarantine is
// lifted the first falls back to sacSpam and the second to sacNone, and both carry the bypass
// marks.
TEST_F(IncomingProcessingTest, QuarantineWithoutChallengeAddressGoesBack) {
    MailServer().C_AS_General_Enable = 1;
    seams_.ChallengeRecipient = "";
    RunSpamChecksHook().Set([](TSMTPConnection& conn) {
        MarkRecipientSpam(conn, 0, srBayes, 0);
        MarkRecipientQuarantined(conn, 0, 0, 0);
        MarkRecipientQuarantined(conn, 1, 0, 0);
        return std::shared_ptr<TContentFilterRecord>();
    });
    TSMTPConnection conn = Record();
    TProcessMessage result;
    ASSERT_TRUE(ProcessIncomingMessage(conn, result, true, false, false));
    EXPECT_EQ(GetRecipientAction(conn, 0), sacSpam);
    EXPECT_EQ(GetRecipientAction(conn, 1), sacNone);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(GetRecipientReason(conn, i) & srBypass);
        EXPECT_TRUE(GetRecipientBypass(conn, i) & 0x1000);
    }
}

TEST_F(IncomingProcessingTest, WithTheQueueOnlySizeIsCheckedBeforeQueueing) {
    MailServer().C_Mail_SMTP_Delivery_UseIncomingQueue = 1;
    MailServer().Config.C_AV_General_IntegratedAV = 1;
    MailServer().C_AS_General_Enable = 1;
    MailServer().C_Mail_SMTP_Delivery_IncomingQueueSize = -1;  // no thread takes it
    TSMTPConnection conn = Record();
    TProcessMessage result;
    ASSERT_TRUE(ProcessIncomingMessage(conn, result, false, false, false));
    EXPECT_TRUE(Stages(seams_).empty()) << "no filter runs before queueing";
    std::set<std::string> exts;
    for (const auto& e : fs::directory_iterator(IncomingQueuePath()))
        exts.insert(e.path().extension());
    // A ".tmp" beside the ".dat" is an item still waiting; a claim would have renamed it to
    // ".tm$".
    EXPECT_EQ(exts, (std::set<std::string>{".dat", ".tmp"}));

    MailServer().Config.C_Mail_SMTP_Delivery_LimitMsgSize = 1;
    MailServer().Config.C_Mail_SMTP_Delivery_MaxMsgSize = 10;
    TSMTPConnection big = Record("big.tmp");
    TProcessMessage refused;
    EXPECT_FALSE(ProcessIncomingMessage(big, refused, false, false, false));
    EXPECT_EQ(refused.Reply.str(), "554 5.3.4 Message size exceeds fixed maximum message size");
    // Still the two files of the first item: the refused message never reached the queue folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(IncomingQueuePath()), fs::directory_iterator()),
              2);
    EXPECT_FALSE(fs::exists(big.FileName.str()));
}

TEST_F(IncomingProcessingTest, MailQueueLogLines) {
    MailServer().C_System_Log_MailQueue = 1;
    MailServer().Config.C_AV_General_IntegratedAV = 1;
    seams_.RulesAnswer = 2;
    TSMTPConnection conn = Record();
    TProcessMessage result;
    EXPECT_FALSE(ProcessIncomingMessage(conn, result, false, false, false));
    // The lines are looked for as substrings, so their order isn't checked. The bracketed code is
    // 00 after a stage that lets the message pass and 06 once the rules reject it.
    const std::string logs = Logs();
    for (const char* line :
         {"Message MIK89007 192.0.2.7 message.tmp", "Size filters end [00]", "Antivirus begin",
          "Antivirus end [00]", "Rules begin", "Rules end [06]", "Failure [06]", "Done"})
        EXPECT_NE(logs.find(line), std::string::npos) << line << "\n" << logs;
}

// Queue threads: how many run, and that each item is processed once.
TEST_F(IncomingProcessingTest, QueueThreadsFollowTheSettingAndTakeEachItemOnce) {
    MailServer().C_Mail_SMTP_Delivery_UseIncomingQueue = 1;
    // m guards release and delivered. The two counters are atomic because the threads change them
    // outside the lock.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> busy{0}, peak{0};
    std::vector<std::string> delivered;
    // The hook holds references to this test's locals, so no queue thread may still be running
    // when the test returns.
    DeliverLocalHook().Set(
        [&](TSMTPConnection& conn, bool deleteFile, bool, std::string_view, bool, bool) {
            const int now = ++busy;
            int p = peak.load();
            // Raises peak without losing a higher value: if a thread with now 2 finds that another
            // has already stored 3, the exchange fails, p becomes 3 and the loop ends.
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            {
                std::unique_lock<std::mutex> lock(m);
                // Holds the delivery open so that the threads overlap and peak shows how many run
                // together. Waiting gives up m, so several can wait here at once; the timeout
                // keeps a failed test from hanging.
                cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
                delivered.push_back(conn.Recipients);
            }
            if (deleteFile) fs::remove(conn.FileName.str());
            --busy;
            return true;
        });
    struct Case {
        std::int32_t setting;
        int most;
    } const cases[] = {{-1, 0}, {0, 1}, {3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        {
            std::lock_guard<std::mutex> lock(m);
            release = false;
            delivered.clear();
        }
        peak = 0;
        // No thread may start while the queue is being filled, so the six items are all waiting
        // when the setting under test takes effect.
        MailServer().C_Mail_SMTP_Delivery_IncomingQueueSize = -1;
        for (int i = 0; i < 6; ++i) {
            TSMTPConnection conn = Record("m" + std::to_string(i) + ".tmp");
            // A recipient of its own identifies each item in delivered.
            LoadRecipientList(conn, "<r" + std::to_string(i) + "@example.com>;");
            TProcessMessage result;
            ASSERT_TRUE(ProcessIncomingMessage(conn, result, false, false, false));
        }
        MailServer().C_Mail_SMTP_Delivery_IncomingQueueSize = c.setting;
        // More starts than any setting here allows: with 3, the limit has to turn down the
        // surplus.
        for (int i = 0; i < 6; ++i) StartIncomingQueueThread();
        EXPECT_LE(IncomingQueueThreadCount(), c.most);
        if (c.most > 0) {
            // Gives the threads up to 100 times 20 ms to reach the delivery. Falling short is no
            // failure, since the checks on peak are upper bounds.
            for (int i = 0; i < 100 && busy.load() < c.most; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        {
            std::lock_guard<std::mutex> lock(m);
            // Set under m, so a thread that has just tested release can't fall asleep and miss the
            // notification.
            release = true;
        }
        cv.notify_all();
        // From here on no thread runs, so delivered can be read without the lock.
        ASSERT_TRUE(WaitForIncomingQueueThreads(60000));
        EXPECT_LE(peak.load(), c.most);
        if (c.most == 0) {
            EXPECT_TRUE(delivered.empty());
            // Processed by hand so the next case starts with an empty queue.
            MailServer().C_Mail_SMTP_Delivery_IncomingQueueSize = 0;
            // One thread is enough for the six items, as it claims until none is left; release is
            // already true, so the hook doesn't block.
            StartIncomingQueueThread();
            ASSERT_TRUE(WaitForIncomingQueueThreads(60000));
            continue;
        }
        std::set<std::string> once(delivered.begin(), delivered.end());
        // Six deliveries show that no item was lost, and six different recipients that none was
        // repeated.
        EXPECT_EQ(delivered.size(), 6u);
        EXPECT_EQ(once.size(), 6u) << "no item twice";
        EXPECT_EQ(
            std::distance(fs::directory_iterator(IncomingQueuePath()), fs::directory_iterator()),
            0);
    }
}

TEST_F(IncomingProcessingTest, AFailedDeliveryKeepsTheUnservedRecipientsForARetry) {
    MailServer().C_Mail_SMTP_Delivery_UseIncomingQueue = 1;
    // Stays at -1 to the end, so no thread takes the item before the test claims it by hand.
    MailServer().C_Mail_SMTP_Delivery_IncomingQueueSize = -1;
    TSMTPConnection conn = Record();
    TProcessMessage queued;
    ASSERT_TRUE(ProcessIncomingMessage(conn, queued, false, false, false));
    // The first recipient is served, the second fails.
    DeliverLocalHook().Set([](TSMTPConnection& c, bool, bool, std::string_view, bool, bool) {
        // Cutting the list down to joe is how a delivery reports that jane has been served; this
        // list must end up in the record.
        LoadRecipientList(c, "<joe@example.net>;");
        return false;
    });
    std::string message, record;
    ASSERT_TRUE(ClaimIncomingQueueItem(message, record));
    ProcessIncomingQueueItem(message, record);
    EXPECT_EQ(seams_.Calls("BounceMessage"), 0) << "a local error is no bounce";
    // The claimed name ends in ".tm$", four characters; the same base with ".tmp" shows that the
    // claim was given back.
    const std::string base = message.substr(0, message.size() - 4);
    EXPECT_TRUE(fs::exists(base + ".tmp"));
    TSMTPConnection kept;
    ASSERT_TRUE(ReadWriteQueueItemData(kept, record, true));
    // The reader takes the list from a line of its own and doesn't count it, so list and count are
    // checked separately.
    EXPECT_EQ(kept.Recipients, "<joe@example.net>;");
    EXPECT_EQ(kept.RecipientCount, 1);
    // It waits for the retry interval before it is claimed again.
    EXPECT_FALSE(ClaimIncomingQueueItem(message, record));
}

}  // namespace
}  // namespace corvane
