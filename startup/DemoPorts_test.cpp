// The ports of `make demo`: all three SMTP ports and the four POP3 and
// IMAP ports come from the command line, and the demo's mail script brings the service up on each
// of them before it sends its message, so two demos (or a demo beside another mail server) need not
// collide.
#include <gtest/gtest.h>
#include "testsupport/BuildPaths.h"

#include <filesystem>
#include <regex>
#include <string>

#include "cli/testing/MailAdmTestSupport.h"
#include "net/testing/SocketTestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::ShellQuote;
using testing::ToolOutput;

TEST(DemoPortsTest, TheMakefileHandsOnAllThreePorts) {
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
    EXPECT_NE(out.find("3525 3587 3465"), std::string::npos) << "the mail script's ports:\n" << out;
    // Without them, the demo's own ports.
    // The recipe's continued lines joined.
    const auto joined = [](const std::string& out) {
        return std::regex_replace(out, std::regex("[ \t]*\\\\\n[ \t]*"), " ");
    };
    const std::string plain =
        joined(ToolOutput("make -n -C " + ShellQuote(CORVANE_SOURCE_DIR) + " demo"));
    EXPECT_NE(plain.find("2525 2587 2465"), std::string::npos) << plain;
    EXPECT_NE(plain.find("c_system_services_pop3_port 2110 c_system_services_pop3_sslport 2995 "
                         "c_system_services_imap_port 2143 c_system_services_imap_sslport 2993"),
              std::string::npos)
        << plain;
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
    const std::string list =
        std::to_string(ports[0]) + " " + std::to_string(ports[1]) + " " + std::to_string(ports[2]);
    int rc = -1;
    const std::string out =
        ToolOutput("timeout 120 bash " + ShellQuote(std::string(CORVANE_SOURCE_DIR)) +
                       "/scripts/demo-smtp.sh " + ShellQuote(CORVANE_SMTPD) + " " +
                       ShellQuote(inst.Path()) + " john@example.com " + list + " 2>&1",
                   &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("demo: the SMTP service listens on 127.0.0.1 ports " + list + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Subject: Hello from the demo"), std::string::npos) << out;
    EXPECT_NE(out.find("demo: the SMTP service stopped"), std::string::npos) << out;
}

}  // namespace
}  // namespace corvane
