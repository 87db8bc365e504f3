#include "mail/rules/StaticFilters.h"
#include "testsupport/BuildPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "core/testing/CoreTestSupport.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/rules/FilterPlugins.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::CoreInstallation;
using testing::WriteRaw;

const std::string kBoth = CORVANE_TEST_FILTER_BOTH;
const std::string kProc1 = CORVANE_TEST_FILTER_PROC1;

class FilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        message_ = inst_.Mail("msg.tmp");
        WriteRaw(message_, "Subject: hello\r\n\r\nbody\r\n");
        conn_.FileName = message_;
        conn_.Recipients = "<a@x.test>;<b@x.test>;";
        conn_.RecipientCount = 2;
        conn_.Host = "client.test";
        conn_.ClientIP = "192.0.2.7";
        ApplySpamScoreHook().Set([this](TSMTPConnection&, bool judgeMarked, bool markClean) {
            thresholdCalls_.push_back({judgeMarked, markClean});
        });
    }
    void TearDown() override {
        ApplySpamScoreHook().Reset();
        FreeStaticFilters(nullptr);
    }
    void Sender(const std::string& sender) { conn_.MailFrom = sender; }

    // Writes staticfilters.dat and loads the global list from it.
    void LoadFile(const std::string& text) {
        FreeStaticFilters(nullptr);
        WriteRaw(inst_.Config("staticfilters.dat"), text);
        LoadStaticFilters(nullptr, "");
    }

    CoreInstallation inst_;
    std::string message_;
    TSMTPConnection conn_;
    std::vector<std::pair<bool, bool>> thresholdCalls_;
};

TEST_F(FilterTest, RecordAndBlockLayout) {
    Sender("<alice@x.test>");
    const TExternalFilter rec = MakeExternalFilter(conn_);
    const char* bytes = reinterpret_cast<const char*>(&rec);
    EXPECT_STREQ(bytes, "<alice@x.test>");
    EXPECT_STREQ(bytes + 256, "<a@x.test>;<b@x.test>;");
    EXPECT_EQ(std::string(bytes + 512), message_);

    // Long texts are cut to 255 characters and stay NUL-terminated.
    conn_.Recipients = std::string(600, 'r');
    const TExternalFilter cut = MakeExternalFilter(conn_);
    EXPECT_EQ(std::string(cut.Recipients).size(), 255u);

    std::string block;
    AppendFilterParam(block, 2, "ab");
    EXPECT_EQ(block, std::string("\x02\x00\x03\x00"
                                 "ab\0",
                                 7));
    block.clear();
    AppendFilterParam(block, 502, std::string(70000, 'v'));
    EXPECT_EQ(block.size(), 4u + 65535u);
    EXPECT_EQ(static_cast<unsigned char>(block[2]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(block[3]), 0xFF);
}

TEST_F(FilterTest, OutputWalkStaysInsideTheBuffer) {
    std::string out;
    AppendFilterParam(out, 501, "  5.7.1 \t");
    AppendFilterParam(out, 500, "550");
    AppendFilterParam(out, 0, "");
    out.resize(kFilterOutputSize, '\0');
    std::string data;
    EXPECT_EQ(FilterOutputText(out.data(), out.size(), 1024, 501), "5.7.1");
    EXPECT_EQ(FilterOutputText(out.data(), out.size(), 1024, 500), "550");
    EXPECT_FALSE(FindFilterOutputValue(out.data(), out.size(), 1024, 502, data)) << "after the end";
    EXPECT_FALSE(FindFilterOutputValue(out.data(), out.size(), 0, 500, data)) << "size 0";

    // A length that points past the buffer ends the walk.
    std::string bad(kFilterOutputSize, 'x');
    bad[0] = 9, bad[1] = 0, bad[2] = '\xF0', bad[3] = '\x03';  // 4 + 1008 bytes fit
    bad[1012] = static_cast<char>(0xF4), bad[1013] = 0x01, bad[1014] = 0x20, bad[1015] = 0;
    EXPECT_FALSE(FindFilterOutputValue(bad.data(), bad.size(), 1024, 500, data));
    // Even a buffer larger than the plug-in's is walked only for 1,024 bytes.
    std::string big = bad.substr(0, 1012);
    AppendFilterParam(big, 500, std::string(40, 'z'));
    EXPECT_FALSE(FindFilterOutputValue(big.data(), big.size(), 1024, 500, data));
}

TEST_F(FilterTest, SecondEntryInputOrderAndReplies) {
    struct Case {
        const char* sender;
        std::int32_t answer;
        const char* reply;
    };
    const Case cases[] = {
        {"<a0@x.test>", 0, ""},
        {"<a1.r@x.test>", 1, "550 5.7.0 Go away"},
        {"<a1.t@x.test>", 1, "554 5.7.1 Text only"},
        {"<a2@x.test>", 2, ""},
        {"<a1.r.z@x.test>", 1, ""},
        {"<a1.ids@x.test>", 1, "554 5.7.1 7,1,2,6,9,8,10,11,3,0/1"},
        {"<a1.over.r@x.test>", 1, ""},
        {"<am5@x.test>", -5, ""},
        {"<f@x.test>", 1, ""},
    };
    TLibHandle lib = LoadLibrary(kBoth);
    ASSERT_NE(lib, nullptr);
    auto entry = reinterpret_cast<TDolvenFilterProc2>(GetProcAddress(lib, kFilterProc2Name));
    ASSERT_NE(entry, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender);
        Sender(c.sender);
        std::string reply = "old";
        EXPECT_EQ(CallFilterProc2(entry, MakeExternalFilter(conn_), conn_, reply), c.answer);
        EXPECT_EQ(reply, c.reply);
    }
    FreeLibrary(lib);
}

TEST_F(FilterTest, ScoreRecordChangesTheScoreWhateverTheAnswer) {
    struct Case {
        const char* sender;
        std::int32_t delta;
        bool thresholds;
        bool markClean;
    };
    const Case cases[] = {
        {"<a0.s250@x.test>", 250, true, false},
        {"<a1.sm300@x.test>", -300, true, true},
        {"<a0.short@x.test>", 0, false, false},   // fewer than four bytes: ignored
        {"<a0.s250.z@x.test>", 0, false, false},  // no output read at all
    };
    TLibHandle lib = LoadLibrary(kBoth);
    ASSERT_NE(lib, nullptr);
    auto entry = reinterpret_cast<TDolvenFilterProc2>(GetProcAddress(lib, kFilterProc2Name));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender);
        Sender(c.sender);
        conn_.SpamScore = 100;
        conn_.OtherScore = 10;
        conn_.MsgReason = 0;
        thresholdCalls_.clear();
        std::string reply;
        CallFilterProc2(entry, MakeExternalFilter(conn_), conn_, reply);
        EXPECT_EQ(conn_.SpamScore, 100 + c.delta);
        EXPECT_EQ(conn_.OtherScore, 10 + c.delta);
        EXPECT_EQ((conn_.MsgReason & srStaticFilter) != 0, c.thresholds);
        ASSERT_EQ(thresholdCalls_.size(), c.thresholds ? 1u : 0u);
        if (c.thresholds) {
            EXPECT_TRUE(thresholdCalls_[0].first);
            EXPECT_EQ(thresholdCalls_[0].second, c.markClean);
        }
    }
    FreeLibrary(lib);
}

TEST_F(FilterTest, SinglePluginCall) {
    struct Case {
        std::string library;
        const char* sender;
        bool cCall;
        bool result;
        bool answer;
    };
    const Case cases[] = {
        {kProc1, "<a3@x.test>", true, true, true},
        {kProc1, "<a3@x.test>", false, true, true},
        {kProc1, "<a0@x.test>", true, true, false},
        {kProc1, "<f@x.test>", true, true, true},  // the record's offsets
        {kBoth, "<a4@x.test>", false, true, true},
        {kBoth, "<f@x.test>", false, true, true},  // the input block
        {"", "<a1@x.test>", true, false, false},
        {"/nonexistent/filter.so", "<a1@x.test>", true, false, false},
        {"libz.so.1", "<a1@x.test>", true, false, false},  // no entry point
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library + " " + c.sender);
        Sender(c.sender);
        bool answer = !c.answer;
        EXPECT_EQ(CallFilterPlugin(conn_, c.library, c.cCall, answer), c.result);
        EXPECT_EQ(answer, c.answer);
    }
}

TEST_F(FilterTest, LoadingTheFilterFile) {
    const std::string text = "Title=First\r\nFILTER= " + kBoth +
                             " \r\nmessage= keep blanks\r\nEnabled=1\r\n\r\n"
                             "Title=No filter line\r\nSMTPMessage=550 carried\r\n\r\n"
                             "filter=" +
                             kProc1 +
                             "\r\n# only a comment\r\nEnabled=0\r\nEnabled=1\r\n\r\n"
                             "Filter=" +
                             kProc1 +
                             "\r\n\r\n"
                             "Filter=relative/missing.so\r\nEnabled=1 // comment\r\n\r\n"
                             "Filter=" +
                             kProc1 + "\r\nEnabled=1";
    WriteRaw(inst_.Config("f.dat"), text);
    TFilterList list;
    LoadStaticFilters(&list, inst_.Config("f.dat"));
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0]->Title, "First");
    EXPECT_EQ(list[0]->Filter, kBoth);
    EXPECT_EQ(list[0]->Message, " keep blanks");
    EXPECT_TRUE(list[0]->Enabled);
    EXPECT_NE(list[0]->Proc2, nullptr);
    EXPECT_NE(list[0]->Proc, nullptr);
    // The block without a Filter= line carried its values into the next.
    EXPECT_EQ(list[1]->Title, "No filter line");
    EXPECT_EQ(list[1]->SMTPMessage, "550 carried");
    EXPECT_FALSE(list[1]->Enabled) << "Enabled=0 earlier in the block wins";
    EXPECT_EQ(list[1]->Handle, nullptr);
    EXPECT_FALSE(list[2]->Enabled) << "no Enabled= line";
    EXPECT_EQ(list[3]->Filter, "relative/missing.so");
    EXPECT_TRUE(list[3]->Enabled);
    EXPECT_EQ(list[3]->Handle, nullptr) << "resolved in the installation folder, not found";
    EXPECT_TRUE(list[4]->Enabled) << "last block without a blank line";
    EXPECT_NE(list[4]->Proc, nullptr);
    EXPECT_EQ(list[4]->Proc2, nullptr);

    // A second load of a list that holds entries changes nothing.
    WriteRaw(inst_.Config("f.dat"), "Filter=x\r\nEnabled=1\r\n");
    LoadStaticFilters(&list, inst_.Config("f.dat"));
    EXPECT_EQ(list.size(), 5u);
    EXPECT_FALSE(FreeStaticFilters(&list));
    EXPECT_TRUE(list.empty());
}

TEST_F(FilterTest, RunsInFileOrderAndSkipsUnusableFilters) {
    EXPECT_FALSE(StaticFiltersLoaded());
    std::string reply = "untouched";
    EXPECT_EQ(RunStaticFilters(conn_, reply), 0);

    const std::string good1 = "Filter=" + kProc1 + "\r\nEnabled=1\r\n";
    struct Case {
        std::string file;
        const char* sender;
        std::int32_t answer;
        const char* reply;
    };
    const Case cases[] = {
        // A disabled and an unloadable filter before a working one.
        {"Filter=" + kBoth + "\r\nEnabled=0\r\n\r\nFilter=/none.so\r\nEnabled=1\r\n\r\n" + good1,
         "<a1@x.test>", 1, "554 5.7.1 Message cannot be accepted, filter rejection"},
        {good1 + "Message=Not here\r\n", "<a2@x.test>", 2, "554 5.7.1 Not here"},
        {good1 + "SMTPMessage=550 5.7.1 Own line\r\n", "<a3@x.test>", 3, "550 5.7.1 Own line"},
        {good1 + "\r\nFilter=" + kBoth + "\r\nEnabled=1\r\n", "<a0@x.test>", 0, "untouched"},
        {"Filter=" + kBoth + "\r\nEnabled=1\r\n\r\n" + good1, "<a4@x.test>", 4, ""},
        {"Filter=" + kBoth + "\r\nEnabled=1\r\nSMTPMessage=451 later\r\n", "<a1@x.test>", 1,
         "451 later"},
        {"Filter=" + kBoth + "\r\nEnabled=1\r\n", "<a1.r@x.test>", 1, "550 5.7.0 Go away"},
        {"Filter=" + kBoth + "\r\nEnabled=1\r\n", "<am2@x.test>", -2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + c.sender);
        LoadFile(c.file);
        ASSERT_TRUE(StaticFiltersLoaded());
        Sender(c.sender);
        reply = "untouched";
        EXPECT_EQ(RunStaticFilters(conn_, reply), c.answer);
        EXPECT_EQ(reply, c.reply);
    }
    EXPECT_TRUE(FreeStaticFilters(nullptr));
    EXPECT_FALSE(StaticFiltersLoaded());
}

TEST_F(FilterTest, ASecondEntryAnsweringZeroStillScores) {
    LoadFile("Filter=" + kBoth + "\r\nEnabled=1\r\n");
    Sender("<a0.s125@x.test>");
    conn_.SpamScore = 0;
    std::string reply = "untouched";
    EXPECT_EQ(RunStaticFilters(conn_, reply), 0);
    EXPECT_EQ(reply, "untouched");
    EXPECT_EQ(conn_.SpamScore, 125);
}

// Several queue threads run the filters at once; each gets its own answer.
TEST_F(FilterTest, ThreadsRunTheFiltersAtOnce) {
    LoadFile("Filter=" + kProc1 + "\r\nEnabled=1\r\n\r\nFilter=" + kBoth + "\r\nEnabled=1\r\n");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                TSMTPConnection conn;
                conn.FileName = message_;
                conn.Recipients = "<a@x.test>;";
                const int code = (t + i) % 4;
                conn.MailFrom = "<a" + std::to_string(code) + ".t@x.test>";
                std::string reply;
                if (RunStaticFilters(conn, reply) != code) ++wrong;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The plug-in's answers through the incoming processing: refused, deleted,
// marked as spam, passed on, and refused and rejected for other codes.
TEST_F(FilterTest, IncomingProcessingAppliesThePluginAnswers) {
    const TMailServer saved = MailServer();
    testing::FakeDeliverySeams seams;
    ApplySpamScoreHook().Reset();
    InstallStaticFilterHooks();
    MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
    ApplySettingsDefaults(false);
    MailServer().C_Mail_SMTP_Other_Dedupe = 0;
    MailServer().C_Mail_SMTP_Delivery_UseIncomingQueue = 0;
    LoadFile("Filter=" + kBoth + "\r\nEnabled=1\r\n");
    struct Case {
        const char* sender;
        bool accepted;
        TDeliveryErr err;
        TSMTPAction action;
        bool spam;
    };
    const Case cases[] = {
        {"<a1.r@x.test>", false, deStaticFilter, sacNone, false},
        {"<a2@x.test>", true, deNone, sacDelete, false},
        {"<a3@x.test>", true, deNone, sacSpam, true},
        {"<a4@x.test>", true, deNone, sacNone, false},
        {"<a0@x.test>", true, deNone, sacNone, false},
        {"<am7@x.test>", false, deStaticFilter, sacReject, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender);
        WriteRaw(message_, "Subject: hello\r\n\r\nbody\r\n");
        TSMTPConnection conn;
        conn.FileName = message_;
        conn.MailFrom = c.sender;
        conn.ClientIP = "192.0.2.7";
        LoadRecipientList(conn, "<jane@example.com>;");
        conn.State = TSMTPState::stDataDone;
        TProcessMessage result;
        EXPECT_EQ(ProcessIncomingMessage(conn, result, false, false, false), c.accepted);
        EXPECT_EQ(result.Err, c.err);
        EXPECT_EQ(GetMessageAction(conn), c.action);
        EXPECT_EQ(IsMessageSpam(conn), c.spam);
        if (!c.accepted) {
            EXPECT_NE(conn.ResultFlags & rfStaticFilter, 0);
        }
    }
    EXPECT_EQ(seams.Calls("RunStaticFilters"), 0) << "the real filters ran, not the fake";
    WaitForIncomingQueueThreads(60000);
    MailServer() = saved;
}

// The URL filter against a python3 http.server on loopback that answers
// every path with 200 except those under /missing, and reports each
// request line it got.
class URLFilterTest : public FilterTest {
  protected:
    static void SetUpTestSuite() {
        static const char* script =
            "import http.server, sys, threading\n"
            "class H(http.server.BaseHTTPRequestHandler):\n"
            "    def do_GET(self):\n"
            "        print('PATH ' + self.path, flush=True)\n"
            "        self.send_response(404 if self.path.startswith('/missing') else 200)\n"
            "        self.send_header('Content-Length', '2')\n"
            "        self.end_headers()\n"
            "        self.wfile.write(b'ok')\n"
            "    def log_message(self, *a):\n"
            "        pass\n"
            "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
            "threading.Thread(target=s.serve_forever, daemon=True).start()\n"
            "print('PORT', s.server_address[1], flush=True)\n"
            "sys.stdin.read()\n";
        peer_ = new testing::PeerProcess({"/usr/bin/python3", "-c", script});
        std::string line;
        if (peer_->ReadLine(line, 20000) && line.rfind("PORT ", 0) == 0) port_ = line.substr(5);
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    static testing::PeerProcess* peer_;
    static std::string port_;
};
testing::PeerProcess* URLFilterTest::peer_ = nullptr;
std::string URLFilterTest::port_;

TEST_F(URLFilterTest, FetchesTheExpandedAddress) {
    ASSERT_FALSE(port_.empty());
    Sender("<o'hara+x y&z@x.test>");
    const std::string base = "http://127.0.0.1:" + port_;
    EXPECT_TRUE(CallURLFilter(conn_, base + "/check?from=%%sender%%&n=1", true));
    std::string line;
    ASSERT_TRUE(peer_->ReadLine(line));
    EXPECT_EQ(line, "PATH /check?from=%3Co%27hara%2Bx%20y%26z%40x.test%3E&n=1");
    EXPECT_FALSE(CallURLFilter(conn_, base + "/missing?x=%%sender%%", true));
    ASSERT_TRUE(peer_->ReadLine(line));
    EXPECT_EQ(line.rfind("PATH /missing?x=", 0), 0u);
    EXPECT_FALSE(CallURLFilter(conn_, "http://127.0.0.1:1/none", true));
}

}  // namespace
}  // namespace corvane
