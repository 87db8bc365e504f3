// How a service program meets its operator: corvane-smtpd refuses a folder
// that holds no installation, names itself in its help, and in the
// foreground tells on standard error which listeners it opened and which
// it could not, why TLS is off, and when it stopped. The figures mailadm
// shows for it are those of the running process, and a stopped service is
// reported as not running.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include "testsupport/BuildPaths.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "net/testing/SocketTestSupport.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;
using testing::ToolOutput;

std::string Smtpd() {
    return ShellQuote(CORVANE_SMTPD);
}

// Every entry of Folder, recursively (none when it does not exist).
std::vector<std::string> EntriesOf(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        names.push_back(e.path().string());
    return names;
}

TEST(ServiceProgramTest, AFolderWithoutAnInstallationIsRefusedAndLeftAsItWas) {
    const testing::TempDir dir;
    fs::create_directories(dir.File("empty"));
    fs::create_directories(dir.File("noconfig/config"));
    struct Case {
        const char* name;
        std::string folder;
        std::string options;
    };
    const Case cases[] = {
        {"mistyped folder, foreground", dir.File("typo"), " --nodaemon"},
        {"mistyped folder, daemon", dir.File("typo"), ""},
        {"empty folder", dir.File("empty"), " --nodaemon"},
        {"config folder without settings.cfg", dir.File("noconfig"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = EntriesOf(c.folder);
        int rc = -1;
        const std::string out =
            ToolOutput("timeout 60 " + Smtpd() + " --installdir=" + ShellQuote(c.folder) +
                           c.options + " 2>&1 >/dev/null",
                       &rc);
        EXPECT_EQ(rc, 1) << out;
        EXPECT_NE(out.find("SMTP service not started: " + c.folder + "/config/settings.cfg" +
                           " does not exist"),
                  std::string::npos)
            << out;
        EXPECT_EQ(EntriesOf(c.folder), before) << "nothing is made in the folder";
        EXPECT_FALSE(fs::exists(c.folder + "/var/smtp.pid"));
    }
}

TEST(ServiceProgramTest, HelpNamesTheProgram) {
    int rc = -1;
    const std::string out = ToolOutput("timeout 60 " + Smtpd() + " --help", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("\nUsage: corvane-smtpd [options]\n"), std::string::npos) << out;
}

// A listening socket of the test on a loopback port, so that the service
// cannot open its own there.
class PortHolder {
  public:
    explicit PortHolder(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        held_ =
            ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
    }
    ~PortHolder() { ::close(fd_); }
    bool Held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
};

// The resident size of process Pid in kB (VmRSS of its status file).
long ResidentKB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The one value of a "name: value" line of mailadm.
std::string ValueOf(const std::string& output, const std::string& name) {
    const std::size_t at = output.find(name + ": ");
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + name.size() + 2;
    return output.substr(start, output.find('\n', start) - start);
}

// One service in the foreground on a new installation without a
// certificate: its second plain port is taken by the test.
TEST(ServiceProgramTest, TheForegroundRunTellsWhatItOpensWhyTLSIsOffAndWhenItStops) {
    const testing::MailAdmInstallation inst("mail.fore.test");
    const int port = testing::UnusedPort();
    const int altPort = testing::UnusedPort();
    const int sslPort = testing::UnusedPort();
    const testing::MailAdmRun set = inst.Run(
        {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
         "c_system_services_smtp_port", std::to_string(port), "c_system_services_smtp_altport",
         std::to_string(altPort), "c_system_services_smtp_sslport", std::to_string(sslPort)});
    ASSERT_EQ(set.exitCode, 0) << set.output << set.errors;
    const PortHolder taken(altPort);
    ASSERT_TRUE(taken.Held());

    testing::PeerProcess service({"/bin/bash", "-c", "exec \"$0\" \"$@\" 2>&1", CORVANE_SMTPD,
                                  "--installdir=" + inst.Path(), "--nodaemon"});
    const std::string cert = inst.Path() + "/config/cert.pem";
    const std::vector<std::string> expected = {
        "SMTP: no certificate " + cert + " (TLS off): SMTP over TLS (port " +
            std::to_string(sslPort) + ") stays closed and STARTTLS is not offered",
        "corvane-smtpd: SMTP listening on 127.0.0.1 port " + std::to_string(port) + " (plain)",
        "corvane-smtpd: SMTP cannot listen on 127.0.0.1 port " + std::to_string(altPort) +
            " (plain): Address already in use",
    };
    std::string seen;
    std::vector<bool> found(expected.size(), false);
    const auto allFound = [&] {
        for (bool f : found)
            if (!f) return false;
        return true;
    };
    std::string line;
    while (!allFound() && service.ReadLine(line, 30000)) {
        seen += line + "\n";
        for (std::size_t i = 0; i < expected.size(); ++i)
            // Log lines carry their time and thread in front.
            if (line.size() >= expected[i].size() &&
                line.compare(line.size() - expected[i].size(), std::string::npos, expected[i]) == 0)
                found[i] = true;
    }
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(found[i]) << "missing: " << expected[i] << "\nseen:\n" << seen;
    EXPECT_EQ(seen.find(std::to_string(sslPort) + " (TLS)"), std::string::npos)
        << "no TLS listener:\n"
        << seen;

    const std::string pidText = testing::ReadRaw(inst.File("var/smtp.pid"));
    const int pid = std::atoi(pidText.c_str());
    ASSERT_GT(pid, 1) << seen;
    // The service answers, and without a certificate EHLO offers no
    // STARTTLS.
    int rc = -1;
    const std::string ehlo = testing::RunPython(R"(
import smtplib, sys
with smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=20) as s:
    s.ehlo('client.test')
    print('starttls' if s.has_extn('starttls') else 'no starttls')
)",
                                                {std::to_string(port)}, &rc);
    EXPECT_EQ(rc, 0) << ehlo;
    EXPECT_EQ(ehlo, "no starttls\n");

    // The figures of the running process: the working set is its resident
    // size, and it has been running for a while.
    ASSERT_TRUE(testing::Eventually(
        [&] {
            return inst.Run({"display", "service", "smtp", "st_runningtime"}).exitCode == 0;
        },
        30000));
    const testing::MailAdmRun figures = testing::RunMailAdm(
        {"-p", inst.Path(), "display", "service", "smtp", "st_workingsetsize", "st_runningtime"});
    const long resident = ResidentKB(pid);
    EXPECT_EQ(figures.exitCode, 0) << figures.output << figures.errors;
    const long workingSet = std::atol(ValueOf(figures.output, "st_workingsetsize").c_str()) / 1024;
    EXPECT_GT(workingSet, resident / 2) << figures.output << " VmRSS " << resident;
    EXPECT_LT(workingSet, resident * 2) << figures.output << " VmRSS " << resident;
    EXPECT_GE(std::atol(ValueOf(figures.output, "st_runningtime").c_str()), 0) << figures.output;

    service.Signal(SIGTERM);
    bool stopped = false;
    while (!stopped && service.ReadLine(line, 30000)) {
        seen += line + "\n";
        stopped = line == "corvane-smtpd: SMTP service stopped (SIGTERM)";
    }
    EXPECT_TRUE(stopped) << seen;
    EXPECT_EQ(service.Wait(30000), 0);

    const testing::MailAdmRun after =
        testing::RunMailAdm({"-p", inst.Path(), "display", "service", "smtp", "st_runningtime"});
    EXPECT_EQ(after.exitCode, 3);
    EXPECT_EQ(after.output, "Service smtp is not running.\n");
}

// The IM and SIP daemon on an installation without a certificate: the log
// says that SIP over TLS stays closed and why, and no TLS listener opens
// (a handshake there could only fail).
TEST(ServiceProgramTest, TheIMDaemonWithoutACertificateKeepsSIPOverTLSClosed) {
    const testing::MailAdmInstallation inst("mail.fore.test");
    std::vector<int> ports;
    while (ports.size() < 5) {
        const int p = testing::UnusedPort();
        if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
    }
    const int sipPort = ports[3];
    const int sipTLSPort = ports[4];
    const testing::MailAdmRun set = inst.Run(
        {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
         "c_system_services_im_port", std::to_string(ports[0]), "c_system_services_im_sslport",
         std::to_string(ports[1]), "c_system_services_im_altport", std::to_string(ports[2]),
         "c_system_services_sip_enable", "1", "c_system_services_sip_port", std::to_string(sipPort),
         "c_system_services_sip_sslport", std::to_string(sipTLSPort)});
    ASSERT_EQ(set.exitCode, 0) << set.output << set.errors;
    testing::PeerProcess service({"/bin/bash", "-c", "exec \"$0\" \"$@\" 2>&1", CORVANE_IMD,
                                  "--installdir=" + inst.Path(), "--nodaemon"});
    const std::string cert = inst.Path() + "/config/cert.pem";
    const std::string off = "SIP: no usable TLS certificate in " + cert + ": SIP over TLS (port " +
                            std::to_string(sipTLSPort) + ") stays closed";
    const std::string plain =
        "SIP listening on 127.0.0.1 port " + std::to_string(sipPort) + " (plain)";
    std::string seen;
    std::string line;
    bool toldOff = false;
    bool listening = false;
    while (!(toldOff && listening) && service.ReadLine(line, 30000)) {
        seen += line + "\n";
        toldOff = toldOff || line.ends_with(off);
        listening = listening || line.ends_with(plain);
    }
    EXPECT_TRUE(toldOff) << "missing: " << off << "\nseen:\n" << seen;
    EXPECT_TRUE(listening) << seen;
    EXPECT_EQ(seen.find(std::to_string(sipTLSPort) + " (TLS)"), std::string::npos) << seen;
    EXPECT_FALSE(testing::LoopbackPortOpen(sipTLSPort));
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(30000), 0);
}

}  // namespace
}  // namespace corvane
