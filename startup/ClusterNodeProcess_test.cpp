// A cluster of two corvane-imd daemons on loopback, started once for the
// suite: the primary node on 127.0.0.2 holds the domain and its accounts,
// the secondary node on 127.0.0.1 (the same ports) has path.dat's cluster
// lines naming the primary. Clients talk to the secondary only. Two
// python3-slixmpp clients log in through it (STARTTLS and DIGEST-MD5 end
// to end with the primary, whose certificate they check) and exchange
// messages; sipp's digest client registers through it, and the primary's
// registrar is the one that holds the registration; a call through it
// that claims the registered user is challenged by the primary all the
// same.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "core/SessionRegistry.h"
#include "net/pipe/PipeUnit.h"
#include "net/testing/TLSTestSupport.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/UdpReceiver.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;

constexpr const char* kClusterPassword = "Cluster-Pass1";

// Whether a TCP connection to Address:Port succeeds.
bool ClusterPortOpen(const char* address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address, &a.sin_addr) != 1) {
        ::close(fd);
        return false;
    }
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return open;
}

// A loopback port free for TCP that no UDP socket holds either (SIP takes
// both).
int FreeTCPAndUDPPort() {
    for (;;) {
        const int port = testing::FreeLoopbackPort();
        if (!testing::UDPPortBound(port)) return port;
    }
}

// jane logs in and waits; once she is online john logs in and writes to
// her; she answers him. Each step prints one line; every client talks to
// the node at argv[1]:argv[2].
constexpr const char* kClusterChat = R"PY(
import asyncio, sys, slixmpp
host, port, ca, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
loop = asyncio.get_event_loop()
class Client(slixmpp.ClientXMPP):
    def __init__(s, jid, on_start):
        super().__init__(jid, password)
        s.on_start = on_start
        s.add_event_handler('session_start', s.started)
        s.add_event_handler('failed_auth', s.failed)
        s.add_event_handler('message', s.got)
        s.ca_certs = ca
        s.ssl_context.load_verify_locations(ca)
    def failed(s, e):
        print('failed', s.boundjid.bare, flush=True)
        loop.stop()
    async def started(s, e):
        s.send_presence()
        print('ready', s.boundjid.full, flush=True)
        s.on_start()
    def got(s, msg):
        print(s.boundjid.bare, 'got', msg['body'], 'from', msg['from'].bare, flush=True)
        if msg['body'] == 'hello jane':
            msg.reply('hello john').send()
        else:
            loop.stop()
def john_go():
    john.send_message(mto='jane@cl.test', mbody='hello jane', mtype='chat')
john = Client('john@cl.test/desk', john_go)
jane = Client('jane@cl.test/phone', lambda: john.connect((host, port), force_starttls=True))
jane.connect((host, port), force_starttls=True)
loop.call_later(60, loop.stop)
loop.run_forever()
)PY";

// REGISTER, the challenge of the primary's registrar, the answer sipp
// computes and the granted registration.
constexpr const char* kClusterRegister = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register">
  <send retrans="500">
    <![CDATA[
      REGISTER sip:cl.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:bob@cl.test>;tag=[call_number]
      To: <sip:bob@cl.test>
      Call-ID: [call_id]
      CSeq: 1 REGISTER
      Contact: <sip:bob@[local_ip]:[local_port]>;expires=3600
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="401" auth="true">
    <action>
      <ereg regexp="realm=&quot;cl\.test&quot;" search_in="hdr" header="WWW-Authenticate:" check_it="true" assign_to="1"/>
    </action>
  </recv>
  <send retrans="500">
    <![CDATA[
      REGISTER sip:cl.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:bob@cl.test>;tag=[call_number]
      To: <sip:bob@cl.test>
      Call-ID: [call_id]
      CSeq: 2 REGISTER
      Contact: <sip:bob@[local_ip]:[local_port]>;expires=3600
      [authentication username=bob password=Cluster-Pass1]
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200">
    <action>
      <ereg regexp="sip:bob@127\.0\.0\.1" search_in="hdr" header="Contact:" check_it="true" assign_to="2"/>
    </action>
  </recv>
  <Reference variables="1,2"/>
</scenario>
)XML";

class ClusterNodeProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pki_ = new testing::TestPKI();
        std::vector<int> ports;
        while (ports.size() < 5) {
            const int p = FreeTCPAndUDPPort();
            if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
        }
        imPort_ = ports[0];
        sipPort_ = ports[3];
        // Both nodes use the same ports, each on its own address.
        const auto settings = [&ports](const char* address) {
            return std::vector<std::string>{"modify",
                                            "system",
                                            "c_system_services_bindipaddress",
                                            address,
                                            "c_system_services_im_port",
                                            std::to_string(ports[0]),
                                            "c_system_services_im_sslport",
                                            std::to_string(ports[1]),
                                            "c_system_services_im_altport",
                                            std::to_string(ports[2]),
                                            "c_system_services_sip_port",
                                            std::to_string(ports[3]),
                                            "c_system_services_sip_sslport",
                                            std::to_string(ports[4]),
                                            "c_system_services_sip_enable",
                                            "1",
                                            "c_system_services_sip_localaccesshost",
                                            address};
        };
        primary_ = new testing::MailAdmInstallation("mail.cl.test");
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"create", "domain", "cl.test"},
                 {"create", "account", "john@cl.test", "u_password", kClusterPassword},
                 {"create", "account", "jane@cl.test", "u_password", kClusterPassword},
                 {"create", "account", "bob@cl.test", "u_password", kClusterPassword},
                 settings("127.0.0.2"),
             }) {
            const testing::MailAdmRun run = primary_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        fs::copy_file(pki_->Issue("server", "cl.test", "DNS:cl.test,IP:127.0.0.1,IP:127.0.0.2"),
                      primary_->File("config/cert.pem"));
        secondary_ = new testing::MailAdmInstallation("node2.cl.test");
        {
            const testing::MailAdmRun run = secondary_->Run(settings("127.0.0.1"));
            ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
        }
        // The server ID (line 3) and the cluster lines (13 and 14).
        testing::WriteRaw(secondary_->File("path.dat"),
                          "\n\n\nnode2\n\n\n\n\n\n\n\n\n\n1\n127.0.0.2\n");

        int rc = -1;
        primaryDaemon_ = new testing::ServiceDaemon(*primary_, CORVANE_IMD, "var/im.pid");
        std::string out = primaryDaemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(Eventually(
            [] { return primaryDaemon_->Pid() > 1 && ClusterPortOpen("127.0.0.2", imPort_); },
            30000))
            << out;
        secondaryDaemon_ = new testing::ServiceDaemon(*secondary_, CORVANE_IMD, "var/im.pid");
        out = secondaryDaemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(Eventually(
            [] { return secondaryDaemon_->Pid() > 1 && ClusterPortOpen("127.0.0.1", imPort_); },
            30000))
            << out;
    }
    static void TearDownTestSuite() {
        for (testing::ServiceDaemon* d : {secondaryDaemon_, primaryDaemon_}) {
            if (d) {
                EXPECT_TRUE(d->Stop());
            }
        }
        delete std::exchange(secondaryDaemon_, nullptr);
        delete std::exchange(primaryDaemon_, nullptr);
        delete std::exchange(secondary_, nullptr);
        delete std::exchange(primary_, nullptr);
        delete std::exchange(pki_, nullptr);
    }
    void SetUp() override { ASSERT_NE(secondaryDaemon_, nullptr); }

    // The stSIP session list of Node.
    static std::vector<std::string> Registrations(const testing::MailAdmInstallation& node) {
        testing::ServicePipeWiring wiring(node);
        const std::string list = PipeGetSessions(stSIP, 0, 20000);
        std::vector<std::string> keys;
        for (std::size_t at = 0; at + sizeof(TSession) <= list.size(); at += sizeof(TSession)) {
            TSession record{};
            std::memcpy(&record, list.data() + at, sizeof record);
            keys.push_back(record.Info.str());
        }
        return keys;
    }

    static testing::MailAdmInstallation* primary_;
    static testing::MailAdmInstallation* secondary_;
    static testing::ServiceDaemon* primaryDaemon_;
    static testing::ServiceDaemon* secondaryDaemon_;
    static testing::TestPKI* pki_;
    static int imPort_, sipPort_;
};

testing::MailAdmInstallation* ClusterNodeProcessTest::primary_ = nullptr;
testing::MailAdmInstallation* ClusterNodeProcessTest::secondary_ = nullptr;
testing::ServiceDaemon* ClusterNodeProcessTest::primaryDaemon_ = nullptr;
testing::ServiceDaemon* ClusterNodeProcessTest::secondaryDaemon_ = nullptr;
testing::TestPKI* ClusterNodeProcessTest::pki_ = nullptr;
int ClusterNodeProcessTest::imPort_ = 0;
int ClusterNodeProcessTest::sipPort_ = 0;

TEST_F(ClusterNodeProcessTest, XMPPClientsLogInAndChatThroughTheSecondaryNode) {
    testing::TempDir dir;
    int rc = -1;
    const testing::ClientLines lines = testing::RunPythonLines(
        dir, kClusterChat, {"127.0.0.1", std::to_string(imPort_), pki_->CAFile(), kClusterPassword},
        &rc);
    EXPECT_EQ(rc, 0) << ::testing::PrintToString(lines);
    const std::vector<std::string> expected = {
        "ready jane@cl.test/phone",
        "ready john@cl.test/desk",
        "jane@cl.test got hello jane from john@cl.test",
        "john@cl.test got hello john from jane@cl.test",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(ClusterNodeProcessTest, SipRegistrationThroughTheSecondaryNodeLandsOnThePrimary) {
    testing::TempDir dir;
    testing::WriteRaw(dir.File("register.xml"), kClusterRegister);
    int rc = -1;
    std::string out = testing::ToolOutput(
        "cd " + dir.Path() + " && timeout 60 sipp 127.0.0.1:" + std::to_string(sipPort_) +
            " -sf register.xml -s cl.test -t u1 -i 127.0.0.1 -p " +
            std::to_string(FreeTCPAndUDPPort()) +
            " -m 1 -nostdin -timeout 30s -recv_timeout 5s -trace_err 2>&1",
        &rc);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.Path(), ec))
        if (e.path().string().ends_with("_errors.log")) out += testing::ReadRaw(e.path());
    EXPECT_EQ(rc, 0) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    const std::vector<std::string> primary = Registrations(*primary_);
    EXPECT_NE(std::find(primary.begin(), primary.end(), "bob@cl.test"), primary.end())
        << ::testing::PrintToString(primary);
    EXPECT_TRUE(Registrations(*secondary_).empty()) << "the secondary node registers nobody";

    // Another phone, claiming to be bob, calls bob's registered device
    // through the secondary node: it says it is trying and hands the
    // INVITE on. At the primary the request comes from the secondary
    // node, as bob's registration did, but that source proves nothing:
    // the primary asks the caller to authenticate, and its challenge
    // comes back the same way.
    testing::UdpReceiver phone;
    const std::string port = std::to_string(phone.Port());
    const std::string invite =
        "INVITE sip:bob@cl.test SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:" +
        port +
        ";branch=z9hG4bK-cluster-1\r\n"
        "From: <sip:bob@cl.test>;tag=b1\r\nTo: <sip:bob@cl.test>\r\n"
        "Call-ID: cluster-call-1\r\nCSeq: 1 INVITE\r\n"
        "Contact: <sip:bob@127.0.0.1:" +
        port + ">\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(phone.Send(sipPort_, invite));
    std::vector<std::string> answers;
    for (std::string m = phone.Receive(5000); !m.empty(); m = phone.Receive(5000)) {
        answers.push_back(m);
        if (!m.starts_with("SIP/2.0 1")) break;  // the final answer
    }
    // Whatever else the INVITE brings comes before the final answer to a
    // second INVITE that takes the same way after it.
    std::string probe = invite;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"cluster-1", "cluster-2"},
                                   {"cluster-call-1", "cluster-probe-1"}})
        probe.replace(probe.find(from), from.size(), to);
    ASSERT_TRUE(phone.Send(sipPort_, probe));
    bool probed = false;
    while (!probed) {
        const std::string m = phone.Receive(5000);
        if (m.empty()) break;
        if (m.find("\r\nCall-ID: cluster-probe-1\r\n") == std::string::npos)
            answers.push_back(m);
        else
            probed = !m.starts_with("SIP/2.0 1");
    }
    ASSERT_TRUE(probed) << ::testing::PrintToString(answers);
    ASSERT_EQ(answers.size(), 2u) << ::testing::PrintToString(answers);
    EXPECT_TRUE(answers[0].starts_with("SIP/2.0 100 Trying\r\n")) << answers[0];
    EXPECT_TRUE(answers[1].starts_with("SIP/2.0 407 ")) << answers[1];
    EXPECT_NE(answers[1].find("Proxy-Authenticate: Digest realm=\"cl.test\""), std::string::npos)
        << answers[1];
    EXPECT_NE(answers[1].find("branch=z9hG4bK-cluster-1"), std::string::npos) << answers[1];
}

}  // namespace
}  // namespace corvane
