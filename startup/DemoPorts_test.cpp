// The ports of `make demo`: all three SMTP ports and the four POP3 and
// IMAP ports come from the command line, and the demo's mail script brings the service up on each
// of them before it sends its message, so two demos (or a demo beside another mail server) need not
// collide.
#include <gtest/gtest.h>
#include "testsupport/BuildPaths.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "net/testing/SocketTestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "startup/testing/DemoCertificate.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TextPattern.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::ShellQuote;
using testing::ToolOutput;

// Every check here reads what make -n prints: the recipe's commands are listed but not run, so no
// service starts and no port is bound. Three listings are compared: one with the SMTP ports
// overridden, one with nothing overridden, and one with the POP3 and IMAP ports overridden.
TEST(DemoPortsTest, TheMakefileHandsOnEveryPort) {
    int rc = -1;
    const std::string out =
        ToolOutput("make -n -C " + ShellQuote(CORVANE_SOURCE_DIR) +
                       " demo DEMOSMTPPORT=3525 DEMOSMTPALTPORT=3587 DEMOSMTPSSLPORT=3465 2>&1",
                   &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("c_system_services_smtp_port 3525 c_system_services_smtp_altport 3587"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("c_system_services_smtp_sslport 3465"), std::string::npos) << out;
    // The bare numbers in a row match the script's argument list rather than the settings above,
    // where a setting name stands before each number. Their order is plain, alternate, SSL.
    EXPECT_NE(out.find("3525 3587 3465"), std::string::npos) << "the mail script's ports:\n" << out;
    // Without them, the demo's own ports.
    // The recipe's continued lines joined.
    const auto joined = [](const std::string& out) {
        // A backslash at a line end, with the blanks on both sides of it, becomes one space: "2110
        // \", a line break and an indented "c_system" turn into "2110 c_system". Without this, a
        // phrase that runs over several recipe lines would not be found.
        return testing::ReplacePattern(out, "[ \t]*\\\\\n[ \t]*", " ");
    };
    const std::string plain =
        joined(ToolOutput("make -n -C " + ShellQuote(CORVANE_SOURCE_DIR) + " demo"));
    EXPECT_NE(plain.find("2525 2587 2465"), std::string::npos) << plain;
    EXPECT_NE(plain.find("c_system_services_pop3_port 2110 c_system_services_pop3_sslport 2995 "
                         "c_system_services_imap_port 2143 c_system_services_imap_sslport 2993"),
              std::string::npos)
        << plain;
    // The reading script takes user, password, then the POP3, POP3S, IMAP and IMAPS ports. The
    // last test in this file passes its arguments in the same order.
    EXPECT_NE(plain.find("john Secret12 2110 2995 2143 2993"), std::string::npos) << plain;
    const std::string moved =
        joined(ToolOutput("make -n -C " + ShellQuote(CORVANE_SOURCE_DIR) +
                          " demo DEMOPOP3PORT=3110 DEMOPOP3SSLPORT=3995 DEMOIMAPPORT=3143"
                          " DEMOIMAPSSLPORT=3993 2>&1"));
    EXPECT_NE(moved.find("john Secret12 3110 3995 3143 3993"), std::string::npos) << moved;
}

TEST(DemoPortsTest, TheMailScriptWaitsForEveryPortAndDelivers) {
    const testing::MailAdmInstallation inst("mail.example.com");
    const int ports[] = {testing::UnusedPort(), testing::UnusedPort(), testing::UnusedPort()};
    // The domain has to exist before an account in it can be created. On failure words[2] tells
    // which command it was: the domain, the address, or the first setting name for "modify".
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"create", "domain", "example.com"},
             {"create", "account", "john@example.com", "u_name", "John Smith"},
             {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
              "c_system_services_smtp_port", std::to_string(ports[0]),
              "c_system_services_smtp_altport", std::to_string(ports[1]),
              "c_system_services_smtp_sslport", std::to_string(ports[2])},
         }) {
        const testing::MailAdmRun run = inst.Run(words);
        ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
    }
    const testing::TestPKI pki;
    std::filesystem::copy_file(pki.Issue("server", "mail.example.com", "IP:127.0.0.1"),
                               inst.File("config/cert.pem"));
    // One string serves as the script's last three arguments and as part of the expected output,
    // so the ports must keep the order SMTP, alternate, SSL in both places.
    const std::string list =
        std::to_string(ports[0]) + " " + std::to_string(ports[1]) + " " + std::to_string(ports[2]);
    int rc = -1;
    // A script that hangs is ended by timeout after 120 seconds with a nonzero status, so the
    // check of rc fails instead of the suite blocking.
    const std::string out =
        ToolOutput(std::string(testing::kPythonFirstInPath) + "timeout 120 bash " +
                       ShellQuote(std::string(CORVANE_SOURCE_DIR)) + "/scripts/demo-smtp.sh " +
                       ShellQuote(CORVANE_SMTPD) + " " + ShellQuote(inst.Path()) +
                       " john@example.com " + list + " 2>&1",
                   &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("demo: the SMTP service listens on 127.0.0.1 ports " + list + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Subject: Hello from the demo"), std::string::npos) << out;
    EXPECT_NE(out.find("demo: the SMTP service stopped"), std::string::npos) << out;
}

// The reading script after a delivery: john reads the message over IMAP
// and POP3 with the demo's certificate checked, flags it and moves it into
// Archive, and the service stops. With a wrong password the script fails
// at its first log-in and still stops the service.
TEST(DemoPortsTest, TheReadingScriptMovesTheMessageAndFailsWithItsStep) {
    // Each run has an installation and ports of its own, so that the run
    // with the wrong password waits out the pause after its failed log-in
    // while the other one reads.
    struct Demo {
        testing::MailAdmInstallation inst{"mail.example.com"};
        std::vector<std::string> ports;
    };
    // Shared by both calls of make, so the eight ports differ across the two installations and not
    // just within one. A number that comes up again is skipped and another one is drawn.
    std::vector<std::string> taken;
    // An ASSERT inside this lambda only leaves the lambda, which is why its calls are wrapped in
    // ASSERT_NO_FATAL_FAILURE: that ends the test when the setup failed.
    const auto make = [&](Demo& demo) {
        while (demo.ports.size() < 4) {
            const std::string p = std::to_string(testing::UnusedPort());
            if (std::find(taken.begin(), taken.end(), p) != taken.end()) continue;
            taken.push_back(p);
            demo.ports.push_back(p);
        }
        const std::vector<std::string>& ports = demo.ports;
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"create", "domain", "example.com"},
                 {"create", "account", "john@example.com", "u_password", "Secret12"},
                 {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
                  "c_system_services_pop3_port", ports[0], "c_system_services_pop3_sslport",
                  ports[1], "c_system_services_imap_port", ports[2],
                  "c_system_services_imap_sslport", ports[3]},
             }) {
            const testing::MailAdmRun run = demo.inst.Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        // An empty result means success; anything else is shown as the reason for the failure.
        const std::string cert = testing::MakeDemoCertificate(demo.inst.File("config/"));
        ASSERT_TRUE(cert.empty()) << cert;
        std::filesystem::create_directories(demo.inst.File("mail/example.com/john/inbox"));
        // The message is put straight into the inbox as a file, so this test needs no SMTP
        // service. It is the one message that the STAT line below counts.
        testing::WriteRaw(
            demo.inst.File("mail/example.com/john/inbox/202601010000000001.imap"),
            "From: demo@example.org\r\nSubject: Hello from the demo\r\n\r\nIt works.");
    };
    Demo reading, refused;
    ASSERT_NO_FATAL_FAILURE(make(reading));
    ASSERT_NO_FATAL_FAILURE(make(refused));
    // The password goes into the shell command unquoted, so it has to be a plain word such as
    // "Secret12" or "wrong".
    const auto run = [](const Demo& demo, const std::string& password, int* rc) {
        const std::vector<std::string>& ports = demo.ports;
        return ToolOutput(std::string(testing::kPythonFirstInPath) + "timeout 120 bash " +
                              ShellQuote(std::string(CORVANE_SOURCE_DIR)) +
                              "/scripts/demo-imap.sh " + ShellQuote(CORVANE_IMAPD) + " " +
                              ShellQuote(demo.inst.Path()) + " john " + password + " " + ports[0] +
                              " " + ports[1] + " " + ports[2] + " " + ports[3] + " 2>&1",
                          rc);
    };
    int wrongRc = -1;
    // The async policy forces a thread of its own; the default one could put the run off until
    // get() and make the two runs sequential. The lambda holds references to refused and wrongRc,
    // so both are declared before the future, whose destructor waits for the run if the test ends
    // early.
    std::future<std::string> wrong =
        std::async(std::launch::async, [&] { return run(refused, "wrong", &wrongRc); });

    int rc = -1;
    const std::string out = run(reading, "Secret12", &rc);
    EXPECT_EQ(rc, 0) << out;
    const std::vector<std::string>& ports = reading.ports;
    // Each line is looked for on its own, so their order in the output is not checked. The space
    // after "+OK 1" keeps a count such as 10 from matching.
    for (const std::string& line :
         {"demo: the POP3/IMAP service listens on 127.0.0.1: POP3 " + ports[0] + ", POP3S " +
              ports[1] + ", IMAP " + ports[2] + ", IMAPS " + ports[3] + "\n",
          std::string("Subject: Hello from the demo\n"), std::string("STAT: +OK 1 "),
          std::string("its flags there: 1 (FLAGS ("), std::string("\\Flagged"),
          std::string("demo: INBOX now holds 0 message(s)\n"),
          std::string("demo: the POP3/IMAP service stopped\n")})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

    // get() waits for the other script to end; wrongRc may be read only after it, since that
    // thread writes it.
    const std::string failed = wrong.get();
    EXPECT_NE(wrongRc, 0) << failed;
    // The name of the step shows that the script got as far as the log-in, and did not fail
    // earlier, for instance while the service was starting.
    EXPECT_NE(failed.find("IMAP LOGIN after STARTTLS"), std::string::npos) << failed;
    // Index 2 is the IMAP port. The check is repeated until connecting fails or the time is up, so
    // a port that closes slightly after the script's exit still passes.
    EXPECT_TRUE(testing::Eventually(
        [&] { return !testing::CanConnect(std::stoi(refused.ports[2])); }, 5000))
        << "the service was left running";
}

}  // namespace
}  // namespace corvane
