// The Quick start's steps after `make demo`, run with the README's own
// command lines (read from the README, so they cannot drift from it): one
// corvane-smtpd and one corvane-imapd started by the README's lines on an
// installation made like the demo's (a self-signed certificate naming
// 127.0.0.1, john with the password Secret12), with free loopback ports
// and the test's folders put in for the demo's. swaks sends through the
// SMTP service; python3's imaplib and poplib, fetchmail, curl and mutt read
// over STARTTLS and STLS with the certificate checked. What swaks sent
// comes back byte for byte from IMAP BODY[] and POP3 RETR, after the trace
// header the SMTP service puts in front; a password sent in the clear is
// refused with the texts the README gives.
#include <gtest/gtest.h>
#include <signal.h>
#include "testsupport/BuildPaths.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "net/testing/SocketTestSupport.h"
#include "startup/testing/DemoCertificate.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TextPattern.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::ShellQuote;
using testing::ToolResult;

const char* const kPassword = "Secret12";

std::string Readme() {
    return ReadRaw(std::string(CORVANE_SOURCE_DIR) + "/README.md");
}

// The text of the Quick start's step Step (its line begins with "1. " ..
// "6. "), up to the next paragraph that is not indented: the next step or
// the text after the list.
std::string StepText(const std::string& readme, int step) {
    const std::size_t quick = readme.find("\n## Quick start");
    if (quick == std::string::npos) return {};
    const std::size_t begin = readme.find("\n" + std::to_string(step) + ". ", quick);
    if (begin == std::string::npos) return {};
    // Up to the first paragraph that is not indented.
    const std::string rest = readme.substr(begin + 1);
    for (std::size_t at = rest.find("\n\n"); at != std::string::npos;
         at = rest.find("\n\n", at + 1))
        if (at + 2 < rest.size() && rest[at + 2] != ' ' && rest[at + 2] != '\n')
            return rest.substr(0, at);
    return rest;
}

// The code blocks of a step: the runs of lines indented by eight blanks
// (blank lines inside a run kept), without the indent.
std::vector<std::string> StepBlocks(const std::string& readme, int step) {
    std::vector<std::string> blocks;
    std::string block;
    for (const std::string& line : testing::OutputLines(StepText(readme, step))) {
        if (line.rfind("        ", 0) == 0) {
            block += line.substr(8) + "\n";
        } else if (!block.empty() && !line.empty()) {
            blocks.push_back(block);
            block.clear();
        }
    }
    if (!block.empty()) blocks.push_back(block);
    return blocks;
}

// The block of Step that contains Word; empty (and a failure) when none.
std::string StepBlock(int step, const std::string& word) {
    for (const std::string& b : StepBlocks(Readme(), step))
        if (b.find(word) != std::string::npos) return b;
    ADD_FAILURE() << "step " << step << " of the README's Quick start has no block with " << word;
    return {};
}

class NewcomerInstallationTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.example.com");
        std::vector<int> ports;
        while (ports.size() < 7) {
            const int p = testing::UnusedPort();
            if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
        }
        // The demo's port numbers, and the ones this test's services use.
        const int demo[] = {2525, 2587, 2465, 2110, 2995, 2143, 2993};
        for (std::size_t i = 0; i < ports.size(); ++i) ports_[demo[i]] = ports[i];
        std::vector<std::vector<std::string>> runs = {
            {"create", "domain", "example.com"},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
             "c_system_services_smtp_port", Port(2525), "c_system_services_smtp_altport",
             Port(2587), "c_system_services_smtp_sslport", Port(2465),
             "c_mail_smtp_delivery_usetlsssl", "1"},
            {"modify", "system", "c_system_services_pop3_port", Port(2110),
             "c_system_services_pop3_sslport", Port(2995), "c_system_services_imap_port",
             Port(2143), "c_system_services_imap_sslport", Port(2993)},
        };
        for (const char* account : {"john", "fetch", "curl", "mutt"})
            runs.push_back({"create", "account", std::string(account) + "@example.com",
                            "u_password", kPassword});
        for (const std::vector<std::string>& words : runs) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        const std::string cert = testing::MakeDemoCertificate(inst_->File("config/"));
        ASSERT_TRUE(cert.empty()) << cert;

        // The README's start lines, each run in the foreground.
        const std::string readme = Readme();
        const testing::TextPattern smtpd(
            R"(\n +(build-demo/startup/corvane-smtpd [^\n]*--nodaemon)\n)");
        testing::PatternGroups m;
        ASSERT_TRUE(smtpd.Finds(readme, &m)) << "the README starts no corvane-smtpd";
        smtpd_ = new testing::PeerProcess({"/bin/bash", "-c", "exec " + Adapted(m[1], "john")});
        const std::string imapd = StepBlock(1, "corvane-imapd");
        ASSERT_FALSE(imapd.empty());
        imapd_ = new testing::PeerProcess({"/bin/bash", "-c", "exec " + Adapted(imapd, "john")});
        ASSERT_TRUE(testing::Eventually(
            [] {
                for (const auto& [demo, port] : ports_)
                    if (!testing::CanConnect(port)) return false;
                return true;
            },
            30000))
            << "the services do not listen on all seven ports";
    }
    static void TearDownTestSuite() {
        for (testing::PeerProcess* p : {smtpd_, imapd_}) {
            if (p == nullptr) continue;
            p->Signal(SIGTERM);
            p->Wait(30000);
            delete p;
        }
        smtpd_ = imapd_ = nullptr;
        delete inst_;
        inst_ = nullptr;
    }

    static std::string Port(int demo) { return std::to_string(ports_.at(demo)); }

    // Text with the demo's folders, ports and account replaced by this
    // test's: the installation, the build's programs, the free ports, and
    // Account for john.
    static std::string Adapted(std::string text, const std::string& account) {
        const std::string programs = fs::path(CORVANE_IMAPD).parent_path().string() + "/";
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"$PWD/build-demo/installation", inst_->Path()},
                 {"build-demo/installation", inst_->Path()},
                 {"build-demo/startup/", programs}}) {
            for (std::size_t at = text.find(from); at != std::string::npos;
                 at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        }
        for (const auto& [demo, port] : ports_)
            text = testing::ReplacePattern(text, "\\b" + std::to_string(demo) + "\\b",
                                           std::to_string(port));
        return testing::ReplacePattern(text, "\\bjohn\\b", account);
    }
    // Runs a README block (a shell script) for Account, bounded.
    static ToolResult RunBlock(const std::string& block, const std::string& account) {
        testing::TempDir dir;
        const std::string script =
            testing::WriteTestFile(dir, "step.sh", "set -e\n" + Adapted(block, account));
        return testing::RunTool(
            std::string(testing::kPythonFirstInPath) + "bash " + ShellQuote(script), 60);
    }

    // Sends Account a message with the README's swaks line and returns the
    // message as swaks sent it: its DATA lines un-stuffed, joined by CR LF;
    // the CR LF "." CR LF that ends DATA is no part of it.
    static std::string Send(const std::string& account) {
        const ToolResult r = RunBlock(StepBlock(2, "swaks"), account);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::string sent;
        bool data = false;
        bool first = true;
        for (const std::string& line : testing::OutputLines(r.output)) {
            // swaks shows every line it sent after " -> " (an empty line as
            // " ->" where the trailing blank is dropped).
            if (line != " ->" && line.rfind(" -> ", 0) != 0) continue;
            std::string text = line.size() > 4 ? line.substr(4) : "";
            if (!data) {
                data = text == "DATA";
                continue;
            }
            if (text == ".") return sent;
            if (text.rfind("..", 0) == 0) text.erase(0, 1);
            sent += (first ? "" : "\r\n") + text;
            first = false;
        }
        ADD_FAILURE() << "no message in swaks's transcript:\n" << r.output;
        return sent;
    }
    // Waits until Account's inbox holds Count message files.
    static bool Delivered(const std::string& account, std::size_t count) {
        const std::string inbox = inst_->File("mail/example.com/" + account + "/inbox");
        return testing::Eventually(
            [&] {
                std::error_code ec;
                std::size_t n = 0;
                for (const auto& e : fs::directory_iterator(inbox, ec))
                    n += e.path().extension() == ".imap";
                return n >= count;
            },
            20000);
    }

    static testing::MailAdmInstallation* inst_;
    static testing::PeerProcess* smtpd_;
    static testing::PeerProcess* imapd_;
    static std::map<int, int> ports_;
};

testing::MailAdmInstallation* NewcomerInstallationTest::inst_ = nullptr;
testing::PeerProcess* NewcomerInstallationTest::smtpd_ = nullptr;
testing::PeerProcess* NewcomerInstallationTest::imapd_ = nullptr;
std::map<int, int> NewcomerInstallationTest::ports_;

// What precedes Sent in Delivered must be the trace header the SMTP
// service adds (one Received field with its folded lines).
void ExpectSentAfterTrace(const std::string& delivered, const std::string& sent,
                          const std::string& what) {
    ASSERT_GE(delivered.size(), sent.size()) << what << ":\n" << delivered;
    EXPECT_EQ(delivered.substr(delivered.size() - sent.size()), sent) << what;
    const std::string added = delivered.substr(0, delivered.size() - sent.size());
    EXPECT_TRUE(testing::MatchesPattern(added, "Received: [^\r\n]*\r\n([ \t][^\r\n]*\r\n)*"))
        << what << ", added in front:\n"
        << added;
}

// Steps 2 to 5 in order for john: swaks sends, the README's poplib and
// imaplib snippets read, flag and move; BODY[] and RETR give back the
// bytes swaks sent.
TEST_F(NewcomerInstallationTest, TheQuickStartStepsServeWhatSwaksSent) {
    const std::string sent = Send("john");
    ASSERT_NE(sent.find("\r\nSubject: Hello\r\n"), std::string::npos) << sent;
    ASSERT_TRUE(Delivered("john", 1));

    // Step 4: POP3 after STLS, the message left on the server.
    ToolResult r = RunBlock(StepBlock(4, "poplib"), "john");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(testing::FindsPattern(r.output, R"((^|\n)\(1, \d+\)\n)")) << r.output;
    EXPECT_NE(r.output.find("Subject: Hello\n"), std::string::npos) << r.output;

    // Step 3: IMAP after STARTTLS.
    r = RunBlock(StepBlock(3, "imaplib"), "john");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("('OK', [(b'1 ("), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Subject: Hello"), std::string::npos) << r.output;

    // The bytes out of both protocols, read by the README's log-ins.
    testing::TempDir dir;
    const std::string script = R"PY(
import imaplib, poplib, ssl, sys
ctx = ssl.create_default_context(cafile=sys.argv[1])
p = poplib.POP3("127.0.0.1", int(sys.argv[3]), timeout=30)
p.stls(ctx)
p.user("john")
p.pass_("Secret12")
open(sys.argv[4] + "/pop3", "wb").write(b"\r\n".join(p.retr(1)[1]))
p.quit()
m = imaplib.IMAP4("127.0.0.1", int(sys.argv[2]), timeout=30)
m.starttls(ctx)
m.login("john", "Secret12")
m.select("INBOX")
typ, data = m.fetch("1", "(BODY.PEEK[])")
open(sys.argv[4] + "/imap", "wb").write(data[0][1])
m.logout()
)PY";
    int rc = -1;
    const std::string out = testing::RunPython(
        dir, script, {inst_->File("config/cert.pem"), Port(2143), Port(2110), dir.Path()}, &rc);
    ExpectSentAfterTrace(ReadRaw(dir.File("pop3")), sent, "POP3 RETR 1");
    ASSERT_EQ(rc, 0) << out;
    // IMAP gives the whole message: the last line end, which DATA's
    // terminator carries and poplib's lines leave out, included.
    ExpectSentAfterTrace(ReadRaw(dir.File("imap")), sent + "\r\n", "IMAP BODY[]");

    // Step 5: flagged and moved into Archive; INBOX is empty.
    r = RunBlock(StepBlock(5, "Archive"), "john");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(testing::FindsPattern(r.output, R"(\('OK', \[b'1 \(FLAGS \([^)]*\\Flagged)"))
        << r.output;
    EXPECT_NE(r.output.find("('OK', [b'0'])"), std::string::npos) << r.output;
}

// Step 6: USER/PASS and LOGIN sent in the clear are refused with the texts
// the README gives, on the plain ports of both protocols.
TEST_F(NewcomerInstallationTest, PlainTextLogInsAreRefusedWithTheReadmeTexts) {
    const std::string step = testing::ReplacePattern(StepText(Readme(), 6), "\\s+", " ");
    std::vector<std::string> texts;
    for (const testing::PatternGroups& quoted : testing::TextPattern("\"([^\"]+)\"").FindAll(step))
        texts.push_back(quoted[1]);
    ASSERT_EQ(texts.size(), 2u) << step;
    testing::TempDir dir;
    const std::string script = R"PY(
import socket, sys
def talk(port, lines):
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=30)
    f = s.makefile("rb")
    f.readline()
    for line in lines:
        s.sendall(line.encode() + b"\r\n")
        print(f.readline().decode().rstrip("\r\n"))
    s.close()
talk(sys.argv[1], ["USER john"])
talk(sys.argv[2], ["a1 LOGIN john Secret12"])
)PY";
    int rc = -1;
    const testing::ClientLines lines =
        testing::RunPythonLines(dir, script, {Port(2110), Port(2143)}, &rc);
    ASSERT_EQ(rc, 0) << ::testing::PrintToString(lines);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], texts[0]);
    EXPECT_EQ(lines[1].rfind("a1 " + texts[1] + " ", 0), 0u) << lines[1];
}

// fetchmail --keep with the README's .fetchmailrc line: over STLS with the
// certificate checked by its common name, into a file by its MDA; the
// message stays on the server.
TEST_F(NewcomerInstallationTest, FetchmailKeepsTheMessageOverSTLS) {
    const std::string sent = Send("fetch");
    ASSERT_TRUE(Delivered("fetch", 1));
    testing::TempDir home;
    const std::string rcFile = home.File("fetchmailrc");
    const std::string mbox = home.File("fetched");
    const std::string line = StepBlock(4, "sslcommonname");
    ASSERT_NE(line.find("fetched.mbox"), std::string::npos) << line;
    testing::WriteRaw(rcFile,
                      testing::ReplacePattern(Adapted(line, "fetch"), "fetched\\.mbox", mbox));
    fs::permissions(rcFile, fs::perms::owner_read | fs::perms::owner_write);
    const ToolResult r =
        testing::RunTool("env HOME=" + home.Path() + " FETCHMAILHOME=" + home.Path() +
                             " fetchmail --nodetach --nosyslog -v --keep"
                             " --pidfile " +
                             home.File("pid") + " -f " + rcFile,
                         60);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("STLS"), std::string::npos) << r.output;
    const std::string fetched = ReadRaw(mbox);
    EXPECT_NE(fetched.find("Subject: Hello\n"), std::string::npos) << fetched;
    // fetchmail hands the MDA the message with LF line ends.
    const std::string body = sent.substr(sent.find("\r\n\r\n") + 4);
    EXPECT_NE(fetched.find(testing::ReplacePattern(body, "\r\n", "\n")), std::string::npos)
        << fetched;
    EXPECT_TRUE(Delivered("fetch", 1)) << "--keep left it on the server";
}

// The README's curl lines over IMAP and POP3, with --ssl-reqd.
TEST_F(NewcomerInstallationTest, CurlReadsOverIMAPAndPOP3) {
    Send("curl");
    ASSERT_TRUE(Delivered("curl", 1));
    for (const auto& [step, scheme] : {std::pair{3, "imap://"}, std::pair{4, "pop3://"}}) {
        const std::string block = StepBlock(step, "curl ");
        EXPECT_NE(block.find("--ssl-reqd"), std::string::npos) << block;
        const ToolResult r = RunBlock(block, "curl");
        EXPECT_EQ(r.exitCode, 0) << scheme << "\n" << r.output;
        EXPECT_NE(r.output.find("Subject: Hello"), std::string::npos) << scheme << "\n" << r.output;
    }
}

// mutt, under script(1), opens the message that step 5 moved into Archive
// and pipes it out, from keys its start-up file pushes (screens behind
// pushed keys are not drawn, so the file shows what it read); its index
// shows the message flagged.
TEST_F(NewcomerInstallationTest, MuttOpensTheMovedMessage) {
    const std::string sent = Send("mutt");
    ASSERT_TRUE(Delivered("mutt", 1));
    const ToolResult moved = RunBlock(StepBlock(5, "Archive"), "mutt");
    ASSERT_EQ(moved.exitCode, 0) << moved.output;
    testing::TempDir dir;
    const std::string url = "imap://127.0.0.1:" + Port(2143) + "/";
    const std::string rc = testing::WriteTestFile(
        dir, "muttrc",
        "set ssl_starttls=yes\nset ssl_force_tls=yes\nset ssl_ca_certificates_file=\"" +
            inst_->File("config/cert.pem") + "\"\nset imap_user=\"mutt\"\nset imap_pass=\"" +
            kPassword +
            "\"\nset header_cache=\"\"\nset quit=yes\nset move=no\nset wait_key=no\n"
            // No pause of its own after its informational messages.
            "set sleep_time=0\n"
            "set folder=\"" +
            url + "\"\npush \"<display-message><pipe-message>cat > " + dir.File("opened") +
            "<enter><exit><quit>\"\n");
    const ToolResult r = testing::RunTool(
        "env HOME=" + dir.Path() + " TERM=xterm script -qec " +
            ShellQuote("mutt -n -F " + rc + " -f " + url + "Archive") + " /dev/null </dev/null",
        60);
    for (const char* step : {"SSL/TLS connection using TLS", "Mutt: =Archive [Msgs:1 Flag:1"})
        EXPECT_NE(r.output.find(step), std::string::npos) << step << "\n" << r.output;
    const std::string opened = ReadRaw(dir.File("opened"));
    EXPECT_NE(opened.find("\nSubject: Hello\n"), std::string::npos) << opened;
    const std::string body = sent.substr(sent.find("\r\n\r\n") + 4);
    EXPECT_NE(opened.find(testing::ReplacePattern(body, "\r\n", "\n")), std::string::npos)
        << opened;
}

}  // namespace
}  // namespace corvane
