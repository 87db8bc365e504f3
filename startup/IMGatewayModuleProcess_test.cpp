// A gateway module in corvane-imd, started once for the suite on free
// loopback ports: imservices.dat names the test module (im/testmodule)
// for gw.im.test, and a python3-slixmpp client of john sends chat
// messages to a user of that domain. The module answers the command in
// each body through the server's callback; the client prints every answer
// from the gateway's domain, one line per message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "net/testing/TLSTestSupport.h"
#include "platform/mime/HtmlText.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGatewayPassword = "Jabber-Pass1";

constexpr const char* kGatewayClient = R"PY(
import sys, os, asyncio, slixmpp
port, ca, password = sys.argv[1:4]
commands = sys.argv[4:]

class Client(slixmpp.ClientXMPP):
    def __init__(s):
        super().__init__('john@im.test/gw', password)
        s.answers = asyncio.Queue()
        s.add_event_handler('session_start', s.started)
        s.add_event_handler('message', s.message)
    async def started(s, e):
        s.send_presence()
        for c in commands:
            s.send_message(mto='x@gw.im.test', mbody=c, mtype='chat')
            try:
                print(await asyncio.wait_for(s.answers.get(), 10), flush=True)
            except asyncio.TimeoutError:
                print('silence', flush=True)
        s.disconnect()
    def message(s, m):
        if m['from'].domain == 'gw.im.test':
            s.answers.put_nowait(str(m['from']) + ' ' + m['body'])

c = Client()
c.ca_certs = ca
c.ssl_context.load_verify_locations(ca)
c.connect(('127.0.0.1', int(port)), force_starttls=True)
asyncio.get_event_loop().run_until_complete(asyncio.wait_for(c.disconnected, 60))
print('done', flush=True)
os._exit(0)
)PY";

class IMGatewayModuleProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.im.test");
        pki_ = new testing::TestPKI();
        port_ = testing::FreeLoopbackPort();
        const auto free = [] { return std::to_string(testing::FreeLoopbackPort()); };
        const std::vector<std::vector<std::string>> steps = {
            {"create", "domain", "im.test"},
            {"create", "account", "john@im.test", "u_name", "John Gateway", "u_password",
             kGatewayPassword},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
             "c_system_services_im_port", std::to_string(port_), "c_system_services_im_sslport",
             free(), "c_system_services_im_altport", free(), "c_system_services_sip_port", free(),
             "c_system_services_sip_sslport", free(), "c_system_services_socks_port", "1099",
             "c_system_log_services_im", "1"},
        };
        for (const std::vector<std::string>& words : steps) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        fs::copy_file(pki_->Issue("server", "im.test", "DNS:im.test,IP:127.0.0.1"),
                      inst_->File("config/cert.pem"));
        fs::create_directories(inst_->File("modules"));
        fs::copy_file(CORVANE_TEST_GATEWAY_FULL, inst_->File("modules/gw.so"));
        testing::WriteRaw(inst_->File("config/imservices.dat"),
                          "[gw.im.test]\r\ncategory=gateway\r\ntype=test\r\n"
                          "name=Test & gateway\r\nmodule=modules/gw.so\r\n"
                          "params=network=test&key=k 1\r\n");
        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_IMD, "var/im.pid");
        std::string out;
        ASSERT_TRUE(daemon_->StartListening(port_, out)) << out;
    }
    static void TearDownTestSuite() {
        if (daemon_ != nullptr) {
            EXPECT_TRUE(daemon_->Stop());
            // The service's stop unloads the module.
            EXPECT_TRUE(testing::Eventually(
                [] { return IMLog().find("gw.im.test::module done") != std::string::npos; }, 10000))
                << IMLog();
        }
        delete daemon_;
        delete pki_;
        delete inst_;
    }

    static std::string IMLog() {
        std::string log;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inst_->File("logs"), ec))
            if (e.path().filename().string().starts_with("i")) log += testing::ReadRaw(e.path());
        return log;
    }

    // The answers to Commands, "done" checked and cut.
    testing::ClientLines Run(const std::vector<std::string>& commands) {
        std::vector<std::string> args = {std::to_string(port_), pki_->CAFile(), kGatewayPassword};
        args.insert(args.end(), commands.begin(), commands.end());
        testing::ClientLines lines = testing::RunPythonLines(dir_, kGatewayClient, args);
        if (!lines.empty() && lines.back() == "done")
            lines.pop_back();
        else
            ADD_FAILURE() << "the client did not finish: " << ::testing::PrintToString(lines);
        return lines;
    }

    testing::TempDir dir_;
    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static testing::TestPKI* pki_;
    static int port_;
};

testing::MailAdmInstallation* IMGatewayModuleProcessTest::inst_ = nullptr;
testing::ServiceDaemon* IMGatewayModuleProcessTest::daemon_ = nullptr;
testing::TestPKI* IMGatewayModuleProcessTest::pki_ = nullptr;
int IMGatewayModuleProcessTest::port_ = 0;

TEST_F(IMGatewayModuleProcessTest, TheModuleAnswersAClientThroughTheServer) {
    const std::string root = URLEncode(inst_->File(""));
    const std::vector<std::string> expected = {
        "x@gw.im.test hello & <more>",
        "x@gw.im.test params desc=Test%20%26%20gateway&logging=1&installpath=" + root +
            "&configpath=" + root + "config/&modulepath=" + root +
            "modules/&socksport=1099&socksserver=1099&socksserverip=&network=test&key=k 1",
        "x@gw.im.test data username John Gateway",
        "x@gw.im.test last 0",
        "x@gw.im.test thread from the module's thread",
    };
    EXPECT_EQ(Run({"echo hello & <more>", "params", "data username", "last",
                   "thread from the module's thread"}),
              expected);
}

}  // namespace
}  // namespace corvane
