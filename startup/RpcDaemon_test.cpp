// corvane-rpcd run as a child process on an installation with an
// administrator, reached by mailadm, python3's xmlrpc.client, curl and
// openssl.
#include "startup/RpcDaemon.h"
#include "testsupport/BuildPaths.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/HelpTexts.h"
#include "cli/testing/MailAdmTestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::MailAdmInstallation;
using testing::PeerProcess;
using testing::RunMailAdm;
using testing::ShellQuote;

constexpr const char* kPassword = "Remote-2468";

// The words of a command line as an example writes it (no quoting in the
// examples), with the man page's "\-" read as "-".
std::vector<std::string> Words(std::string line) {
    for (std::size_t at = line.find("\\-"); at != std::string::npos; at = line.find("\\-", at))
        line.erase(at, 1);
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The remote examples of a text: its lines that run mailadm with --remote.
std::vector<std::string> RemoteExamples(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> words = Words(line);
        if (!words.empty() && words[0] == "mailadm" && line.find("remote=") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

std::string HelpTopic(std::string_view name) {
    for (const THelpItem& item : HelpTopics())
        if (item.Name == name) return std::string(item.Text);
    return {};
}

// One installation with the domain example.com and its administrator,
// the installation's certificate for localhost, and corvane-rpcd serving
// it on loopback, for the whole suite.
class RpcDaemonTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new MailAdmInstallation("mail.example.com");
        local_ = new MailAdmInstallation("workstation.example.net");
        const auto run = [](std::vector<std::string> words) {
            words.insert(words.begin(), {"-p", inst_->Path()});
            const auto r = RunMailAdm(words);
            EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
        };
        run({"create", "domain", "example.com", "d_description", "Example"});
        run({"create", "account", "admin@example.com", "u_password", kPassword, "u_admin", "1"});
        pki_ = new testing::TestPKI;
        const std::string pem = pki_->Issue("server", "localhost", "DNS:localhost,IP:127.0.0.1");
        std::filesystem::copy_file(pem, inst_->File("config/cert.pem"));
        daemon_ = new PeerProcess({CORVANE_RPCD, "-p", inst_->Path(), "--address", "127.0.0.1",
                                   "--https-port", "0", "--http-port", "0"});
        std::string line;
        for (int i = 0; i < 2 && daemon_->ReadLine(line, 30000); ++i) {
            int port = 0;
            if (std::sscanf(line.c_str(), "corvane-rpcd: serving https://127.0.0.1:%d/rpc/",
                            &port) == 1)
                httpsPort_ = port;
            else if (std::sscanf(line.c_str(), "corvane-rpcd: serving http://127.0.0.1:%d/rpc/",
                                 &port) == 1)
                httpPort_ = port;
        }
    }
    static void TearDownTestSuite() {
        delete daemon_;
        delete pki_;
        delete inst_;
        delete local_;
        local_ = nullptr;
        daemon_ = nullptr;
        pki_ = nullptr;
        inst_ = nullptr;
    }
    void SetUp() override {
        ASSERT_GT(httpsPort_, 0);
        ASSERT_GT(httpPort_, 0);
    }

    // mailadm with Words, started on an installation of its own (whose
    // domains and host name differ from the server's); the test authority
    // stands in for the system's trust store, as a public one would for a
    // server's real certificate.
    static testing::MailAdmRun Remote(const std::vector<std::string>& words,
                                      const std::string& input = "") {
        return RunMailAdm(
            words, input,
            {"INSTALLDIR=" + local_->Path(), "SSL_CERT_FILE=" + pki_->CAFile(), "SSL_CERT_DIR="});
    }

    static MailAdmInstallation* inst_;
    static MailAdmInstallation* local_;
    static testing::TestPKI* pki_;
    static PeerProcess* daemon_;
    static int httpsPort_;
    static int httpPort_;
};
MailAdmInstallation* RpcDaemonTest::inst_ = nullptr;
MailAdmInstallation* RpcDaemonTest::local_ = nullptr;
testing::TestPKI* RpcDaemonTest::pki_ = nullptr;
PeerProcess* RpcDaemonTest::daemon_ = nullptr;
int RpcDaemonTest::httpsPort_ = 0;
int RpcDaemonTest::httpPort_ = 0;

// The remote examples of the manual page, the tutorial and the remote help
// run as written, with only the server's name and port changed to this
// one's (and the password file of the manual page made).
TEST_F(RpcDaemonTest, TheRemoteExamplesOfTheManualPageAndTheHelpWorkAsWritten) {
    const std::string manual =
        testing::ReadRaw(std::string(CORVANE_SOURCE_DIR) + "/startup/programs/mailadm.1");
    std::vector<std::string> examples = RemoteExamples(manual);
    EXPECT_GE(examples.size(), 2u) << "the EXAMPLES and REMOTE ADMINISTRATION sections";
    for (const char* topic : {"tutorial", "remote"}) {
        const auto more = RemoteExamples(HelpTopic(topic));
        EXPECT_EQ(more.size(), 1u) << topic;
        examples.insert(examples.end(), more.begin(), more.end());
    }
    const testing::TempDir dir;
    testing::WriteRaw(dir.File("password"), std::string(kPassword) + "\n");
    for (const std::string& example : examples) {
        SCOPED_TRACE(example);
        std::vector<std::string> words = Words(example);
        words.erase(words.begin());
        bool fromFile = false;
        for (std::string& w : words) {
            const std::size_t host = w.find("mail.example.com:32001");
            if (host != std::string::npos)
                w.replace(host, 22, "localhost:" + std::to_string(httpsPort_));
            if (w.rfind("--password-file=", 0) == 0) {
                w = "--password-file=" + dir.File("password");
                fromFile = true;
            }
        }
        const auto run = Remote(words, std::string(kPassword) + "\n");
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        EXPECT_NE(run.output, "");
        if (example.find(" domain ") != std::string::npos) {
            EXPECT_NE(run.output.find("Example"), std::string::npos) << run.output;
        }
        EXPECT_EQ(run.output.find("Could not"), std::string::npos) << run.output;
        EXPECT_EQ(run.errors, fromFile ? "" : "Password: ");
    }
}

// https serves the installation's own certificate; xmlrpc.client reaches
// the server object over it, curl over the http listener, which stays on
// loopback; a wrong password is refused.
TEST_F(RpcDaemonTest, ServesTheInstallationsCertificateToXmlRpcClients) {
    const std::string create =
        "<methodCall><methodName>0.Create</methodName><params><param><value>"
        "CorvaneServer.TokenObject</value></param></params></methodCall>";
    const auto curl = [&](const std::string& password) {
        return testing::ToolOutput("curl -s --max-time 20 -o /dev/null -w '%{http_code}' -u " +
                                   ShellQuote("admin@example.com:" + password) + " --data " +
                                   ShellQuote(create) +
                                   " http://127.0.0.1:" + std::to_string(httpPort_) + "/rpc/");
    };
    // The refusal comes after the pause that follows a wrong password: the
    // other clients do their part meanwhile.
    std::future<std::string> wrong = std::async(std::launch::async, curl, "wrong");

    const std::string served = testing::ToolOutput(
        "openssl s_client -connect 127.0.0.1:" + std::to_string(httpsPort_) +
        " -servername localhost </dev/null 2>/dev/null | openssl x509 -noout -fingerprint "
        "-sha256");
    const std::string installed =
        testing::ToolOutput("openssl x509 -noout -fingerprint -sha256 -in " +
                            ShellQuote(inst_->File("config/cert.pem")));
    EXPECT_NE(installed, "");
    EXPECT_EQ(served, installed);

    const testing::TempDir dir;
    const std::string script = R"(
import ssl, sys, xmlrpc.client
ctx = ssl.create_default_context(cafile=sys.argv[2])
p = xmlrpc.client.ServerProxy(sys.argv[1], context=ctx)
h = getattr(p, '0.Create')('CorvaneServer.APIObject')
print(getattr(p, h + '.GetProperty')('C_Mail_SMTP_General_HostName'))
print(getattr(p, h + '.Free')())
)";
    EXPECT_EQ(testing::ToolOutput(
                  testing::PythonCommand(dir, script,
                                         {"https://admin%40example.com:" + std::string(kPassword) +
                                              "@localhost:" + std::to_string(httpsPort_) + "/rpc/",
                                          pki_->CAFile()}) +
                  " 2>&1"),
              "mail.example.com\nTrue\n");

    EXPECT_EQ(curl(kPassword), "200");
    EXPECT_EQ(wrong.get(), "401");
}

TEST(RpcDaemonOptionsTest, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string path, address, httpAddress;
        std::int32_t httpsPort, httpPort, maxConnections;
    };
    const Case cases[] = {
        {{}, true, "", "", "127.0.0.1", kRpcPortFromSettings, kRpcPortFromSettings, 32},
        {{"-p", "/srv/c", "--address=192.0.2.7", "--https-port", "443", "--http-port=off",
          "--max-connections", "8"},
         true,
         "/srv/c",
         "192.0.2.7",
         "127.0.0.1",
         443,
         kRpcPortOff,
         8},
        {{"--path=/x", "--http-address", "::1", "--http-port", "0"},
         true,
         "/x",
         "",
         "::1",
         kRpcPortFromSettings,
         0,
         32},
        {{"--https-port", "70000"}, false, "", "", "", 0, 0, 0},
        {{"--http-port=12x"}, false, "", "", "", 0, 0, 0},
        {{"--max-connections=0"}, false, "", "", "", 0, 0, 0},
        {{"--address"}, false, "", "", "", 0, 0, 0},
        {{"--verbose"}, false, "", "", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        TRpcDaemonOptions o;
        std::string error;
        ASSERT_EQ(ParseRpcDaemonArgs(c.args, o, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error, "");
            continue;
        }
        EXPECT_EQ(o.InstallFolder, c.path);
        EXPECT_EQ(o.Address, c.address);
        EXPECT_EQ(o.HTTPAddress, c.httpAddress);
        EXPECT_EQ(o.HTTPSPort, c.httpsPort);
        EXPECT_EQ(o.HTTPPort, c.httpPort);
        EXPECT_EQ(o.MaxConnections, c.maxConnections);
    }
}

// Without a certificate no https opens (and it says why); without any
// listener the daemon does not run; a stop signal ends it with 0.
TEST(RpcDaemonProgramTest, ListenersStartupFailuresAndStop) {
    const MailAdmInstallation inst("mail.example.com");
    const std::string program = ShellQuote(CORVANE_RPCD) + " -p " + ShellQuote(inst.Path());
    int rc = 0;
    const std::string none =
        testing::ToolOutput(program + " --https-port=off --http-port=off 2>&1", &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(none.find("corvane-rpcd: no listener opened"), std::string::npos) << none;
    const std::string uncertified =
        testing::ToolOutput(program + " --https-port=0 --http-port=off 2>&1", &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(uncertified.find("no https: the certificate " + inst.File("config/cert.pem") +
                               " does not exist"),
              std::string::npos)
        << uncertified;
    // A relative path is the folder it names from where the daemon starts,
    // and the daemon works on that folder's absolute path.
    const std::filesystem::path where = std::filesystem::canonical(inst.Path());
    const std::string relative = testing::ToolOutput(
        "cd " + ShellQuote(where.parent_path().string()) + " && " + ShellQuote(CORVANE_RPCD) +
            " -p " + ShellQuote(where.filename().string()) + " --https-port=0 --http-port=off 2>&1",
        &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(relative.find("no https: the certificate " + where.string() +
                            "/config/cert.pem does not exist"),
              std::string::npos)
        << relative;
    const testing::TempDir empty;
    testing::ToolOutput(ShellQuote(CORVANE_RPCD) + " -p " + ShellQuote(empty.Path()) + " 2>&1",
                        &rc);
    EXPECT_EQ(rc, 1) << "no installation there";

    PeerProcess daemon({CORVANE_RPCD, "-p", inst.Path(), "--https-port=off", "--http-port=0"});
    std::string line;
    ASSERT_TRUE(daemon.ReadLine(line, 30000));
    EXPECT_EQ(line.rfind("corvane-rpcd: serving http://127.0.0.1:", 0), 0u) << line;
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait(20000), 0);
}

}  // namespace
}  // namespace corvane
