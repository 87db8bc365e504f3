// The README's commands for a new installation and for running the mail
// server on it, run as they stand: the installation folder is a temporary
// one, the documentation addresses are loopback ones, and the ports are
// free loopback ports. The output lines the README shows ("# ..." under a
// command) must be what the command prints, and the service must listen
// where the section says, with TLS and its logs.
#include <gtest/gtest.h>
#include <signal.h>
#include "testsupport/BuildPaths.h"

#include <filesystem>
#include <string>
#include <vector>

#include "net/testing/SocketTestSupport.h"
#include "platform/os/OSLayer.h"
#include "startup/testing/ReadmeBlocks.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TextPattern.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::BlockStartingWith;
using testing::ReadmeCommand;
using testing::RightTrimmed;
using testing::ShellQuote;

bool CanConnect(const std::string& address, int port) {
    return testing::ToolOutput("bash -c 'exec 3<>/dev/tcp/" + address + "/" + std::to_string(port) +
                               "' 2>/dev/null && echo open") == "open\n";
}

TEST(ReadmeServerSectionTest, TheCommandsRunOnANewInstallation) {
    const std::string readme = testing::ReadRaw(std::string(CORVANE_SOURCE_DIR) + "/README.md");
    std::vector<ReadmeCommand> commands = BlockStartingWith(readme, "mkdir -p /srv/mail/config");
    const std::vector<ReadmeCommand> server = BlockStartingWith(
        readme, "mailadm -p /srv/mail display system c_system_services_bindipaddress");
    ASSERT_GE(commands.size(), 5u);
    ASSERT_GE(server.size(), 10u);
    commands.insert(commands.end(), server.begin(), server.end());

    const testing::TempDir dir;
    const std::string inst = dir.File("srv-mail");
    fs::create_directories(dir.File("bin"));
    fs::create_directories(dir.File("work"));
    fs::create_symlink(CORVANE_MAILADM, dir.File("bin/mailadm"));
    fs::create_symlink(CORVANE_SMTPD, dir.File("bin/corvane-smtpd"));
    const int port = testing::UnusedPort(), altPort = testing::UnusedPort(),
              sslPort = testing::UnusedPort();
    const std::pair<testing::TextPattern, std::string> substitutions[] = {
        {testing::TextPattern("/srv/mail"), inst},
        {testing::TextPattern("192\\.0\\.2\\.25"), "127.0.0.2"},
        {testing::TextPattern("192\\.0\\.2\\.5[34]"), "127.0.0.1"},
        {testing::TextPattern("(c_system_services_smtp_port) [0-9]+"),
         "$1 " + std::to_string(port)},
        {testing::TextPattern("(c_system_services_smtp_altport) [0-9]+"),
         "$1 " + std::to_string(altPort)},
        {testing::TextPattern("(c_system_services_smtp_sslport) [0-9]+"),
         "$1 " + std::to_string(sslPort)},
    };
    const std::string environment = "cd " + ShellQuote(dir.File("work")) +
                                    " && PATH=" + ShellQuote(dir.File("bin")) + ":$PATH ";
    const auto pid = [&] { return std::atoi(testing::ReadRaw(inst + "/var/smtp.pid").c_str()); };
    bool started = false;
    for (const ReadmeCommand& c : commands) {
        std::string line = c.line;
        const bool isDisplay = line.find(" display system c_system_services") != std::string::npos;
        // The defaults are shown before anything moved the ports.
        for (const auto& [from, to] : substitutions)
            if (!isDisplay) line = from.ReplaceAll(line, to);
        line = substitutions[0].first.ReplaceAll(line, substitutions[0].second);
        SCOPED_TRACE(line);
        const int before = pid();
        int rc = -1;
        const std::string out = testing::ToolOutput(
            environment + "timeout 120 bash -c " + ShellQuote(line) + " 2>&1", &rc);
        ASSERT_EQ(rc, 0) << out;
        for (const std::string& shown : c.expected)
            EXPECT_NE(("\n" + out).find("\n" + RightTrimmed(shown)), std::string::npos)
                << "the README shows: " << shown << "\nthe command printed:\n"
                << out;
        if (line.rfind("corvane-smtpd ", 0) == 0) {
            ASSERT_TRUE(testing::Eventually(
                [&] { return pid() > 1 && CanConnect("127.0.0.1", port); }, 30000))
                << out;
            started = true;
            // Every address and port of the section, TLS from the first byte
            // with the installation's certificate, and STARTTLS offered.
            for (const char* address : {"127.0.0.1", "127.0.0.2"})
                for (const int p : {port, altPort, sslPort})
                    EXPECT_TRUE(CanConnect(address, p)) << address << ":" << p;
            const std::string tls = testing::RunPython(
                R"(
import smtplib, ssl, sys
context = ssl.create_default_context(cafile=sys.argv[2])
context.check_hostname = False
with smtplib.SMTP_SSL('127.0.0.1', int(sys.argv[1]), timeout=20, context=context) as s:
    s.ehlo('client.test')
    print('tls', s.sock.getpeercert()['subject'])
with smtplib.SMTP('127.0.0.1', int(sys.argv[3]), timeout=20) as s:
    s.ehlo('client.test')
    print('starttls' if s.has_extn('starttls') else 'no starttls')
)",
                {std::to_string(sslPort), dir.File("work/server.pem"), std::to_string(port)}, &rc);
            EXPECT_EQ(rc, 0) << tls;
            EXPECT_NE(tls.find("mail.example.com"), std::string::npos) << tls;
            EXPECT_NE(tls.find("\nstarttls\n"), std::string::npos) << tls;
        }
        if (line.rfind("kill ", 0) == 0) {
            ASSERT_GT(before, 1);
            EXPECT_TRUE(testing::Eventually([&] { return !ProcessIsRunning(before); }, 30000));
        }
    }
    ASSERT_TRUE(started);
    // The SMTP log that the section switched on holds the sessions above;
    // the DKIM settings file is only for the service's user.
    std::vector<std::string> smtpLogs;
    for (const auto& e : fs::directory_iterator(inst + "/logs"))
        if (testing::MatchesPattern(e.path().filename().string(), "s[0-9]{8}\\.log"))
            smtpLogs.push_back(e.path().string());
    ASSERT_EQ(smtpLogs.size(), 1u);
    EXPECT_FALSE(testing::ReadRaw(smtpLogs[0]).empty());
    // The empty settings.cfg the installation began with is no error.
    for (const auto& e : fs::directory_iterator(inst + "/logs")) {
        if (e.path().filename().string().rfind('e', 0) == 0) {
            EXPECT_EQ(testing::ReadRaw(e.path().string()).find("invalid settings"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(
        fs::status(inst + "/mail/example.com/domainkey.dat").permissions() & fs::perms::group_all,
        fs::perms::none);
    if (const int left = pid(); left > 1) ::kill(left, SIGKILL);
}

// The media relay's settings as the README shows them: a new installation
// (made as the Quick start makes one) starts with the values the README
// names, and the example changes them.
TEST(ReadmeServerSectionTest, TheMediaRelaySettingsOfANewInstallation) {
    const std::string readme = testing::ReadRaw(std::string(CORVANE_SOURCE_DIR) + "/README.md");
    const std::vector<ReadmeCommand> commands = BlockStartingWith(
        readme, "mailadm -p /srv/mail display system c_system_services_sip_sdpproxy", 8);
    ASSERT_EQ(commands.size(), 3u);
    ASSERT_EQ(commands[0].expected.size(), 3u);
    const testing::TempDir dir;
    const std::string inst = dir.File("srv-mail");
    fs::create_directories(inst + "/config");
    testing::WriteRaw(inst + "/config/settings.cfg", "");
    const std::string mailadm = ShellQuote(CORVANE_MAILADM) + " -p " + ShellQuote(inst);
    int rc = -1;
    const std::string host = testing::ToolOutput(
        mailadm + " modify system c_mail_smtp_general_hostname mail.example.com 2>&1", &rc);
    ASSERT_EQ(rc, 0) << host;
    for (const ReadmeCommand& c : commands) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(c.line.rfind("mailadm -p /srv/mail ", 0), 0u);
        const std::string out = testing::ToolOutput(mailadm + c.line.substr(20) + " 2>&1", &rc);
        ASSERT_EQ(rc, 0) << out;
        for (const std::string& shown : c.expected)
            EXPECT_NE(("\n" + out).find("\n" + RightTrimmed(shown) + "\n"), std::string::npos)
                << "the README shows: " << shown << "\nthe command printed:\n"
                << out;
    }
}

}  // namespace
}  // namespace corvane
