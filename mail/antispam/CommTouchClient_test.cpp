/*
 * Runs the daemon client against a small Python HTTP server instead of a real daemon. Each test
 * message carries the reply it wants in a header field, which the server reads from the message
 * file, so a test scripts the answer by writing a file. The server prints every request as one
 * line, and the tests read these lines back in order to check what was sent. The level parsing is
 * tested without the server; the other tests cover the direct calls first and then the scoring
 * stage, which takes its server from the applied settings.
 */
#include "mail/antispam/CommTouchClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamPipeline.h"
#include "mail/antispam/SpamResultTexts.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antispam/SpamStageHooks.h"
#include "mail/testing/SpamTestSupport.h"
#include "net/http/DownloadURL.h"
#include "net/testing/SocketTestSupport.h"
#include "platform/mime/HeaderFields.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

// A stand-in of the classification daemon on loopback. A classification
// reads the message file it is given and answers with the "X-Test-Reply:"
// line of that message ('|' for a line end); EMPTY gives an empty body,
// DELAY an answer after 5 s, FAIL a 500. A report answers "X-CTCH-Result:
// ok". Every request is printed as its path, a TAB and its body with CR
// and LF written as \r and \n.
const char* kFakeDaemon = R"PY(
import sys, time, http.server, socketserver

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args):
        pass
    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(n).decode('latin-1')
        print(self.path + '\t' + body.replace('\r', '\\r').replace('\n', '\\n'), flush=True)
        reply = 'X-CTCH-Result: ok\r\n'
        if self.path.endswith('ClassifyMessage_File'):
            reply = ''
            name = ''
            for line in body.split('\r\n'):
                if line.startswith('X-CTCH-FileName: '):
                    name = line[len('X-CTCH-FileName: '):]
            for line in open(name, 'rb').read().decode('latin-1').split('\r\n'):
                if line.startswith('X-Test-Reply: '):
                    reply = line[len('X-Test-Reply: '):]
            if reply == 'DELAY':
                time.sleep(5)
                reply = 'X-CTCH-Spam: Confirmed\r\n'
            elif reply == 'EMPTY':
                reply = ''
            elif reply == 'FAIL':
                self.send_response(500)
                self.send_header('Content-Length', '0')
                self.end_headers()
                return
            reply = reply.replace('|', '\r\n')
        data = reply.encode('latin-1')
        self.send_response(200)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

server = Server(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// One server process serves the whole suite, while installation and settings are new for each
// test. Its output is a queue of request lines: a test must read one line for every request it
// causes, or the next check sees a stale one.
class CommTouchClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scriptDir_ = new testing::TempDir();
        const std::string script = testing::WriteTestFile(*scriptDir_, "ctasd.py", kFakeDaemon);
        daemon_ = new testing::PeerProcess({testing::kPython, script});
        std::string line;
        // The script prints the port the system chose as its first line. If that line does not
        // come, server_ stays empty and SetUp fails each test with a clear message.
        if (daemon_->ReadLine(line)) server_ = "127.0.0.1:" + line;
    }
    static void TearDownTestSuite() {
        // The process goes before the directory that holds its script.
        delete daemon_;
        delete scriptDir_;
        daemon_ = nullptr;
        scriptDir_ = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(server_.empty()) << "the fake daemon did not start";
        settings_.CommTouchServer = server_;
        // Below the default, so that a hanging request fails sooner.
        SetCommTouchReadWaitMs(5000);
    }
    // The wait belongs to the process, not to the fixture, so it is put back to the default of 30
    // s for whatever runs next.
    void TearDown() override { SetCommTouchReadWaitMs(30000); }
    // The stage reads the installed settings, so changes to settings_ have no effect on it until
    // they are applied. Tests that call the client directly pass the server themselves and do not
    // need this.
    void Apply() { ASSERT_TRUE(installation_.Apply(settings_)); }
    // A message whose classification the fake answers with Reply.
    std::string Message(const std::string& reply) {
        return installation_.WriteMessage("From: a@b\r\nX-Test-Reply: " + reply +
                                          "\r\nSubject: s\r\n\r\nbody\r\n");
    }
    // The next request the fake saw: its path and body.
    static std::string NextRequest() {
        // An empty result means that no line came, so a missing request shows up as a failed
        // comparison.
        std::string line;
        return daemon_->ReadLine(line, 10000) ? line : std::string();
    }
    // Nobody listens on this port, so the connection is refused and the fake server sees no
    // request.
    static std::string ClosedPort() { return "127.0.0.1:" + std::to_string(testing::UnusedPort()); }

    static testing::TempDir* scriptDir_;
    static testing::PeerProcess* daemon_;
    static std::string server_;
    testing::SpamTestInstallation installation_;
    TSpamSettings settings_;
};
testing::TempDir* CommTouchClientTest::scriptDir_ = nullptr;
testing::PeerProcess* CommTouchClientTest::daemon_ = nullptr;
std::string CommTouchClientTest::server_;

// Every word goes through both parsers, which shows that a word of one scale means nothing on the
// other: "High" is no spam level and "Bulk" no outbreak level. "Unknown" is the one word both
// know. "confirmed" pins the case-sensitive comparison, and "" stands for a missing reply line.
TEST(CommTouchLevelsTest, RepliesAreComparedExactly) {
    const struct {
        const char* Value;
        TCommTouch_SpamLevel Spam;
        TCommTouch_VODLevel VOD;
    } cases[] = {
        {"Confirmed", ctsConfirmed, ctvNonVirus},
        {"Bulk", ctsBulk, ctvNonVirus},
        {"Suspect", ctsSuspect, ctvNonVirus},
        {"Unknown", ctsUnknown, ctvUnknown},
        {"Virus", ctsNonSpam, ctvVirus},
        {"High", ctsNonSpam, ctvHigh},
        {"Medium", ctsNonSpam, ctvMedium},
        {"confirmed", ctsNonSpam, ctvNonVirus},
        {"", ctsNonSpam, ctvNonVirus},
        {"NonSpam", ctsNonSpam, ctvNonVirus},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommTouchSpamLevel(c.Value), c.Spam) << c.Value;
        EXPECT_EQ(CommTouchVODLevel(c.Value), c.VOD) << c.Value;
    }
}

TEST_F(CommTouchClientTest, ClassificationRequestAndHeader) {
    // The second line has a lower-case name and extra blanks: field names match in any case and
    // values are trimmed, so "   High  " must arrive as "High". The unrelated last line must be
    // ignored.
    const std::string file =
        Message("X-CTCH-Spam: Bulk|x-ctch-vod:   High  |X-CTCH-RefID: str=0001.0A0B|Other: 1");
    TCommTouch_Result result;
    std::int32_t error = 0;
    ASSERT_TRUE(
        CommTouchClassifyMessage(server_, "192.0.2.1", "s@x.test", file, result, true, error));
    EXPECT_EQ(result.SpamLevel, ctsBulk);
    EXPECT_EQ(result.VODLevel, ctvHigh);
    EXPECT_EQ(result.RefID.str(), "str=0001.0A0B");
    // The server prints CR and LF as backslash sequences to keep a request on one line, hence the
    // doubled backslashes in the expected text.
    EXPECT_EQ(NextRequest(),
              "/ctasd/ClassifyMessage_File\tX-CTCH-PVer: 0000001\\r\\n"
              "X-CTCH-SenderIP: 192.0.2.1\\r\\nX-CTCH-MailFrom: s@x.test\\r\\n"
              "X-CTCH-FileName: " +
                  file + "\\r\\n");
    EXPECT_EQ(GetFileHeaderField(file, "X-CTCH: "),
              "RefID=\"str=0001.0A0B\"; Spam=\"Bulk\"; VOD=\"High\"");

    // A second classification replaces the field; the body stays.
    ASSERT_TRUE(
        CommTouchClassifyMessage(server_, "192.0.2.1", "s@x.test", file, result, true, error));
    // Read and dropped only to keep the queue in step with the third request below.
    NextRequest();
    const std::string text = testing::ReadRaw(file);
    // The first and the last match being at the same place means there is no second field.
    EXPECT_EQ(text.find("X-CTCH: "), text.rfind("X-CTCH: "));
    // The last 8 characters are the line end of the empty header line, the four letters of the
    // body and its own line end: 2 + 4 + 2.
    EXPECT_EQ(text.substr(text.size() - 8), "\r\nbody\r\n");

    // A value with a line break cannot add a line to the request.
    ASSERT_TRUE(CommTouchClassifyMessage(server_, "192.0.2.1\r\nX-CTCH-Evil: 1", "s@x.test", file,
                                         result, false, error));
    // The line break is removed, not replaced, so the two parts run together as one value of the
    // sender line.
    EXPECT_NE(NextRequest().find("X-CTCH-SenderIP: 192.0.2.1X-CTCH-Evil: 1\\r\\n"),
              std::string::npos);
}

TEST_F(CommTouchClientTest, FailuresLeaveResultAndFile) {
    struct Case {
        const char* Name;
        std::string Reply;
        bool UseClosedPort;
        std::int32_t ReadWaitMs;
        std::int32_t Error;
    };
    // An empty body and a 500 both leave the code at 0, since the exchange itself worked and just
    // gave no text. The delayed case waits 300 ms for an answer that takes 5 s. The server handles
    // each request on its own thread, so the sleeping one does not hold up the next case.
    const Case cases[] = {
        {"empty body", "EMPTY", false, 5000, 0},
        {"server error", "FAIL", false, 5000, 0},
        {"delayed reply", "DELAY", false, 300, heReadTimeout},
        {"no listener", "X-CTCH-Spam: Confirmed", true, 5000, heConnectFailed},
    };
    for (const Case& c : cases) {
        SetCommTouchReadWaitMs(c.ReadWaitMs);
        const std::string file = Message(c.Reply);
        const std::string before = testing::ReadRaw(file);
        TCommTouch_Result result;
        // A marker that any write to the result would replace.
        result.RefID = "kept";
        std::int32_t error = 0;
        EXPECT_FALSE(CommTouchClassifyMessage(c.UseClosedPort ? ClosedPort() : server_, "1.2.3.4",
                                              "a@b", file, result, true, error))
            << c.Name;
        // The server prints a request before it answers or sleeps, so even the delayed case has a
        // line to take off the queue. With the closed port there is none, and reading would wait
        // in vain.
        if (!c.UseClosedPort) NextRequest();
        EXPECT_EQ(error, c.Error) << c.Name;
        EXPECT_EQ(result.RefID.str(), "kept") << c.Name;
        EXPECT_EQ(testing::ReadRaw(file), before) << c.Name;
    }
}

TEST_F(CommTouchClientTest, Reports) {
    const std::string file = Message("X-CTCH-Spam: Confirmed|X-CTCH-RefID: r1");
    // The missing field has to stop the report before anything is sent. A request sent here would
    // shift the queue, and the path checks below would fail.
    EXPECT_FALSE(CommTouchReportMessage(server_, file, ctrFP, ctsAntispam))
        << "a message never classified is not reported";

    TCommTouch_Result result;
    std::int32_t error = 0;
    ASSERT_TRUE(CommTouchClassifyMessage(server_, "1.2.3.4", "a@b", file, result, true, error));
    // Takes the classification off the queue so that the loop sees only reports.
    NextRequest();
    const struct {
        TCommTouchReport Report;
        TCommTouchService Service;
        const char* Path;
        const char* ServiceNo;
    } cases[] = {{ctrFP, ctsAntispam, "/ctasd/ReportFP", "1"},
                 {ctrFN, ctsAntispam, "/ctasd/ReportFN", "1"},
                 {ctrFN, ctsVOD, "/ctasd/ReportFN", "2"}};
    for (const auto& c : cases) {
        EXPECT_TRUE(CommTouchReportMessage(server_, file, c.Report, c.Service));
        // VOD is empty because the scripted reply had no such line, yet the field still names it.
        // The service number follows the service, while the path follows the kind of report alone.
        EXPECT_EQ(NextRequest(),
                  std::string(c.Path) +
                      "\tX-CTCH-PVer: 0000001\\r\\nX-CTCH-Service: " + c.ServiceNo +
                      "\\r\\n\\r\\nX-CTCH: RefID=\"r1\"; Spam=\"Confirmed\"; VOD=\"\"");
    }
    // The field is present this time, so false comes from the failed connection.
    EXPECT_FALSE(CommTouchReportMessage(ClosedPort(), file, ctrFN, ctsAntispam));
}

TEST_F(CommTouchClientTest, StagePoints) {
    struct Case {
        const char* Name;
        std::string Reply;
        double LowScore;
        std::int32_t Points;
        std::int32_t Tests;
        std::int32_t Flags;
        const char* Reason;
    };
    // Points are hundredths of the configured scores: 7.00 for the high group is 700 and 10.00 for
    // the highest is 1000. Bulk with High counts its group once and stays at 700, while Confirmed
    // with Medium hits both groups, 1000 + 700 = 1700. The low score of -2.0 gives -200 for
    // Unknown but must not reach Suspect.
    const Case cases[] = {
        {"bulk and high", "X-CTCH-Spam: Bulk|X-CTCH-VOD: High", 0.0, 700, stfCloudBulk, rfCloudBulk,
         "Other=7.00:Quellwave=H"},
        {"no spam but a virus", "X-CTCH-Spam: NonSpam|X-CTCH-VOD: Virus", 0.0, 1000, stfCloudSpam,
         rfCloudSpam, "Other=10.00:Quellwave=Y"},
        {"confirmed and medium", "X-CTCH-Spam: Confirmed|X-CTCH-VOD: Medium", 0.0, 1700,
         stfCloudSpam | stfCloudBulk, rfCloudSpam | rfCloudBulk, "Other=17.00:Quellwave=Y"},
        {"suspect ignores the low score", "X-CTCH-Spam: Suspect", -2.0, 0, 0, 0, "Quellwave=N"},
        {"unknown takes the low score", "X-CTCH-Spam: Unknown", -2.0, -200, 0, 0,
         "Other=-2.00:Quellwave=N"},
        {"case counts", "X-CTCH-Spam: confirmed", 0.0, 0, 0, 0, "Quellwave=N"},
    };
    for (const Case& c : cases) {
        // Set in every round, since settings_ outlives the case and would carry the -2.0 into the
        // next one.
        settings_.CommTouchLowScore = c.LowScore;
        Apply();
        TSMTPConnection conn;
        conn.FileName = Message(c.Reply);
        conn.ClientIP = "192.0.2.5";
        // Written with angle brackets on purpose: the request must carry the bare address.
        conn.MailFrom = "<s@x.test>";
        // A start value other than 0 separates the total from the stage's share: the bulk case
        // must end with a SpamScore of 750 but an OtherScore of 700.
        conn.SpamScore = 50;
        std::uint16_t reasons = 0;
        RunCommTouchCheck(conn, reasons);
        EXPECT_NE(NextRequest().find("X-CTCH-MailFrom: s@x.test\\r\\n"), std::string::npos);
        EXPECT_EQ(conn.SpamScore, 50 + c.Points) << c.Name;
        EXPECT_EQ(conn.OtherScore, c.Points) << c.Name;
        EXPECT_EQ(conn.SpamTests, c.Tests) << c.Name;
        EXPECT_EQ(conn.ResultFlags, c.Flags) << c.Name;
        // Expected even for the cases with 0 points, because the reason records that the daemon
        // answered, not that it found something.
        EXPECT_EQ(reasons, srQuellwave) << c.Name;
        // The letter follows the test flags: Y when the highest group was hit, H for the high
        // group alone, N for neither. The "Other=" part is there only when the stage changed the
        // score.
        EXPECT_EQ(FormatReasonText(reasons, &conn, 0, -1), c.Reason) << c.Name;
    }
}

TEST_F(CommTouchClientTest, StageFailuresWriteOneErrorLine) {
    struct Case {
        const char* Name;
        std::string Reply;
        bool UseClosedPort;
        const char* Line;
    };
    // One case for each message text reachable here; the empty body has no error code of its own
    // and so gets the general line.
    const Case cases[] = {
        {"daemon down", "X-CTCH-Spam: Confirmed", true,
         "Quellwave error: could not connect to the ctasd service."},
        {"delayed reply", "DELAY", false,
         "Quellwave error: timeout of communication with the ctasd service."},
        {"empty body", "EMPTY", false, "Quellwave error"},
    };
    for (const Case& c : cases) {
        settings_.CommTouchServer = c.UseClosedPort ? ClosedPort() : server_;
        Apply();
        // Short enough to run out long before the delayed reply, which comes after 5 s.
        SetCommTouchReadWaitMs(300);
        TSMTPConnection conn;
        conn.FileName = Message(c.Reply);
        conn.SpamScore = 120;
        std::uint16_t reasons = 0;
        // Created just before the check so that it collects the lines of this case alone.
        testing::ErrorLogTap errors;
        RunCommTouchCheck(conn, reasons);
        if (!c.UseClosedPort) NextRequest();
        // Comparing the whole list also proves that there is exactly one line, not just that the
        // expected one is among them.
        EXPECT_EQ(errors.Lines(), std::vector<std::string>{c.Line}) << c.Name;
        // Starting from 120 shows that a failure leaves earlier points alone, and the stage's
        // share comes out as 120 - 120 = 0.
        EXPECT_EQ(conn.SpamScore, 120) << c.Name;
        EXPECT_EQ(conn.OtherScore, 0) << c.Name;
        EXPECT_EQ(reasons, 0) << c.Name;
        // Without the field the message still counts as never classified, so it cannot be reported
        // later.
        EXPECT_EQ(GetFileHeaderField(conn.FileName.str(), "X-CTCH: "), "") << c.Name;
    }
}

}  // namespace
}  // namespace corvane
