// The IM and SIP service as the README and `make demo` run it: the
// README's hand-run commands as they stand, on an installation made the
// way the demo makes it (ports moved to free ones): corvane-imd in the
// foreground, the XMPP message between two accounts, the registered call
// through the proxy, and the call's line in the system call log; Ctrl-C
// stops the service.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "startup/testing/ReadmeBlocks.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TextPattern.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;
using testing::ToolOutput;

// Both accounts get this password. moved() rewrites only ports, so a password that a README
// command carries must already equal this one for its login to succeed.
constexpr const char* kDemoPassword = "Secret12";

// The README is parsed before anything is set up, and its text drives the rest: one command starts
// the service, four act as clients. What they leave behind is then checked in the accounts' call
// logs while the service still runs, and the service is stopped last.
TEST(IMReadmeTest, TheHandRunCommandsSendAMessageAndPlaceACall) {
    const std::string readme = testing::ReadRaw(std::string(CORVANE_SOURCE_DIR) + "/README.md");
    const std::vector<testing::ReadmeCommand> start =
        testing::BlockStartingWith(readme, "build-demo/startup/corvane-imd ", 8);
    const std::vector<testing::ReadmeCommand> clients =
        testing::BlockStartingWith(readme, "(umask 077 && echo ", 8);
    // The exact counts guard the indexing of start[0] below, and make a command added to or
    // dropped from either README block fail here.
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(clients.size(), 4u);

    std::vector<int> ports;
    // Nothing binds a port between two calls, so FreeLoopbackPort may give the same number twice;
    // repeats are dropped. Answers of 40001, 40001, 40002 leave two ports and the loop goes on
    // until it has five.
    while (ports.size() < 5) {
        const int p = testing::FreeLoopbackPort();
        if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
    }
    const std::string xmpp = std::to_string(ports[0]);
    const std::string sip = std::to_string(ports[3]);
    const testing::MailAdmInstallation inst("mail.example.com");
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"create", "domain", "example.com"},
             {"create", "account", "john@example.com", "u_name", "John Smith"},
             {"create", "account", "jane@example.com", "u_name", "Jane Doe"},
             {"modify", "account", "john@example.com", "u_password", kDemoPassword},
             {"modify", "account", "jane@example.com", "u_password", kDemoPassword},
             {"modify",
              "system",
              "c_system_services_bindipaddress",
              "127.0.0.1",
              "c_system_services_im_port",
              xmpp,
              "c_system_services_im_sslport",
              std::to_string(ports[1]),
              "c_system_services_im_altport",
              std::to_string(ports[2]),
              "c_system_services_sip_enable",
              "1",
              "c_system_services_sip_port",
              sip,
              "c_system_services_sip_sslport",
              std::to_string(ports[4]),
              "c_system_services_sip_localaccesshost",
              "127.0.0.1",
              "c_system_services_sip_calls",
              "1",
              "c_system_services_sip_callsfile",
              "logs/sip/calls.log",
              "c_system_services_sip_usercalls",
              "1"},
         }) {
        const testing::MailAdmRun run = inst.Run(words);
        ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
    }
    // The demo's self-signed certificate.
    int rc = -1;
    // The key stays unencrypted (-nodes), so no passphrase is asked for. cert.pem holds the key
    // followed by the certificate, and is written only when openssl succeeded. The names cover
    // both the host name and 127.0.0.1.
    const std::string made = ToolOutput(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=mail.example.com "
        "-addext subjectAltName=DNS:mail.example.com,IP:127.0.0.1 -keyout " +
            ShellQuote(inst.File("config/key.pem")) + " -out " +
            ShellQuote(inst.File("config/crt.pem")) + " 2>&1 && cat " +
            ShellQuote(inst.File("config/key.pem")) + " " +
            ShellQuote(inst.File("config/crt.pem")) + " > " +
            ShellQuote(inst.File("config/cert.pem")),
        &rc);
    ASSERT_EQ(rc, 0) << made;

    // A scratch directory with links laid out like the source tree, so that the README's relative
    // paths resolve after a cd into it.
    const testing::TempDir work;
    fs::create_directories(work.File("build-demo/startup"));
    fs::create_symlink(CORVANE_IMD, work.File("build-demo/startup/corvane-imd"));
    fs::create_symlink(inst.Path(), work.File("build-demo/installation"));
    fs::create_symlink(std::string(CORVANE_SOURCE_DIR) + "/scripts", work.File("scripts"));
    // Applied to commands and to expected output alike, so both name the same ports. The word
    // boundaries keep longer numbers whole: ":2222" changes, "12222" does not.
    const auto moved = [&](std::string line) {
        line = testing::ReplacePattern(line, "\\b2222\\b", xmpp);
        return testing::ReplacePattern(line, "\\b2060\\b", sip);
    };

    // With exec the service takes the shell's place, so the SIGINT sent later reaches it directly
    // and Wait returns its own exit code. Its stderr joins the output that ReadLine reads.
    testing::PeerProcess service(
        {"/bin/bash", "-c",
         "cd " + ShellQuote(work.Path()) + " && exec " + moved(start[0].line) + " 2>&1"});
    ASSERT_TRUE(service.Started());
    ASSERT_EQ(start[0].expected.size(), 1u);
    const std::string listening = moved(testing::RightTrimmed(start[0].expected[0]));
    std::string line, said;
    // Ends at the expected line, at the end of output or after 30 seconds without a line; the
    // assertion below tells these apart and prints all that was said.
    while (service.ReadLine(line, 30000)) {
        said += line + "\n";
        if (line.find(listening) != std::string::npos) break;
    }
    ASSERT_NE(said.find(listening), std::string::npos) << said;
    ASSERT_TRUE(testing::Eventually([&] { return testing::LoopbackPortOpen(ports[3]); }, 30000));

    // The commands run in README order in one directory, so a file left by one is there for the
    // next. Each gets 120 seconds, after which timeout makes the exit code nonzero, and an empty
    // stdin so that none waits for input.
    for (const testing::ReadmeCommand& c : clients) {
        const std::string command = moved(c.line);
        SCOPED_TRACE(command);
        const std::string out =
            ToolOutput("cd " + ShellQuote(work.Path()) + " && timeout 120 bash -c " +
                           ShellQuote(command) + " 2>&1 </dev/null",
                       &rc);
        ASSERT_EQ(rc, 0) << out;
        // The newline put before both texts ties a match to the start of a line, while its end
        // stays open: "done" matches "done in 2s" but not "all done".
        for (const std::string& shown : c.expected)
            EXPECT_NE(("\n" + out).find("\n" + moved(testing::RightTrimmed(shown))),
                      std::string::npos)
                << "the README shows: " << shown << "\nthe command printed:\n"
                << out;
        EXPECT_EQ(out.find(kDemoPassword), std::string::npos) << out;
    }
    // Both accounts' monthly logs have the call.
    for (const char* user : {"john", "jane"}) {
        std::string log;
        // Joins every file in the directory, so the test needs no knowledge of how a month's log
        // is named.
        for (const auto& entry : fs::directory_iterator(
                 inst.File(std::string("mail/example.com/") + user + "/~sip/calls")))
            log += testing::ReadRaw(entry.path().string());
        EXPECT_NE(log.find(" john@example.com jane@example.com 200 ANSWERED "), std::string::npos)
            << user << ": " << log;
    }

    // The pid file is looked for only after Wait, since until the process has ended it may still
    // be there.
    service.Signal(SIGINT);
    EXPECT_EQ(service.Wait(30000), 0);
    EXPECT_FALSE(fs::exists(inst.File("var/im.pid")));
}

// make demo builds the IM and SIP service and hands its step the ports;
// the password goes to the scripts in a file.
TEST(IMReadmeTest, TheDemoRunsTheIMStepOnItsPorts) {
    // With -n make prints the recipe instead of running it, so this test checks the commands' text
    // only.
    int rc = -1;
    const std::string out = ToolOutput("make -n -C " + ShellQuote(CORVANE_SOURCE_DIR) +
                                           " demo DEMOXMPPPORT=3222 DEMOSIPPORT=3060 2>&1",
                                       &rc);
    ASSERT_EQ(rc, 0) << out;
    // Joins lines continued with a backslash, so that a pattern limited to one line sees a whole
    // command: "--target a \" followed by "  b" becomes "--target a b".
    const std::string joined = testing::ReplacePattern(out, "[ \t]*\\\\\n[ \t]*", " ");
    EXPECT_TRUE(testing::FindsPattern(joined, "--target [^\n]*corvane-imd")) << joined;
    EXPECT_NE(joined.find("c_system_services_im_port 3222"), std::string::npos) << joined;
    EXPECT_NE(joined.find("c_system_services_sip_port 3060"), std::string::npos) << joined;
    testing::PatternGroups m;
    ASSERT_TRUE(testing::TextPattern("\nbash scripts/demo-im.sh [^\n]*").Finds(joined, &m))
        << joined;
    const std::string& step = m[0];
    // The order matters: password file, then XMPP port, then SIP port.
    EXPECT_NE(step.find("demo-password 3222 3060"), std::string::npos) << step;
    EXPECT_EQ(step.find(kDemoPassword), std::string::npos) << step;
}

}  // namespace
}  // namespace corvane
