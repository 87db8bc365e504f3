// The SIP side of the IM and SIP daemon as a process: corvane-imd started
// once on an installation that mailadm made, its SIP listeners on free
// loopback ports. Independent peers judge it: sipp runs OPTIONS and INVITE
// scenarios over UDP and TCP (checking the stamped received/rport and the
// Allow header with its own parser), sipsak probes OPTIONS and the
// Max-Forwards trace, openssl s_client sends a raw OPTIONS over TLS, and
// tshark decodes a capture of the traffic without a malformed packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "net/testing/TLSTestSupport.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;

// OPTIONS for the domain: 200 with the Allow header, the top Via stamped
// with the source sipp sent from.
constexpr const char* kOptionsScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options">
  <send>
    <![CDATA[
      OPTIONS sip:[service] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:probe@[local_ip]:[local_port]>;tag=[call_number]
      To: <sip:[service]>
      Call-ID: [call_id]
      CSeq: 1 OPTIONS
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200">
    <action>
      <ereg regexp="received=127\.0\.0\.1;rport=[0-9]+;transport=(UDP|TCP)" search_in="hdr" header="Via:" check_it="true" assign_to="1"/>
      <ereg regexp="REGISTER, INVITE, ACK, CANCEL, OPTIONS" search_in="hdr" header="Allow:" check_it="true" assign_to="2"/>
      <ereg regexp="tag=" search_in="hdr" header="To:" check_it="true" assign_to="3"/>
    </action>
  </recv>
  <Reference variables="1,2,3"/>
</scenario>
)XML";

// INVITE with SDP for another domain: "100 Trying" first, then the final
// answer, which sipp acknowledges.
constexpr const char* kInviteScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="invite">
  <send>
    <![CDATA[
      INVITE sip:bob@elsewhere.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:alice@[local_ip]:[local_port]>;tag=[call_number]
      To: <sip:bob@elsewhere.test>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:alice@[local_ip]:[local_port];transport=[transport]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=- 1 1 IN IP4 [local_ip]
      s=-
      c=IN IP4 [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0

    ]]>
  </send>
  <recv response="100">
    <action>
      <ereg regexp="^ *0$" search_in="hdr" header="Content-Length:" check_it="true" assign_to="1"/>
    </action>
  </recv>
  <recv response="480"/>
  <send>
    <![CDATA[
      ACK sip:bob@elsewhere.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:alice@[local_ip]:[local_port]>;tag=[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <Reference variables="1"/>
</scenario>
)XML";

class SIPServiceProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.sip.test");
        pki_ = new testing::TestPKI();
        std::vector<int> ports;
        while (ports.size() < 5) {
            const int p = testing::FreeLoopbackPort();
            if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
        }
        sipPort_ = ports[0];
        sipTLSPort_ = ports[1];
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"create", "domain", "sip.test"},
                 {"modify",
                  "system",
                  "c_system_services_bindipaddress",
                  "127.0.0.1",
                  "c_system_services_im_port",
                  std::to_string(ports[2]),
                  "c_system_services_im_sslport",
                  std::to_string(ports[3]),
                  "c_system_services_im_altport",
                  std::to_string(ports[4]),
                  "c_system_services_sip_port",
                  std::to_string(sipPort_),
                  "c_system_services_sip_sslport",
                  std::to_string(sipTLSPort_),
                  "c_system_services_sip_enable",
                  "1",
                  "c_system_log_services_sip",
                  "1",
                  "c_system_services_sip_localaccesshost",
                  "127.0.0.1"},
             }) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        fs::copy_file(pki_->Issue("server", "sip.test", "DNS:sip.test,IP:127.0.0.1"),
                      inst_->File("config/cert.pem"));
        dir_ = new testing::TempDir();
        testing::WriteRaw(dir_->File("options.xml"), kOptionsScenario);
        testing::WriteRaw(dir_->File("invite.xml"), kInviteScenario);
        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_IMD, "var/im.pid");
        int rc = -1;
        const std::string out = daemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(Eventually(
            [] {
                return daemon_->Pid() > 1 && testing::LoopbackPortOpen(sipPort_) &&
                       testing::LoopbackPortOpen(sipTLSPort_);
            },
            30000))
            << out;
    }
    static void TearDownTestSuite() {
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop());
        }
        delete daemon_;
        delete dir_;
        delete pki_;
        delete inst_;
    }

    // Runs sipp with Scenario over Transport ("u1", "t1") for Calls calls;
    // its exit code (0: every call passed) and output.
    static int Sipp(const std::string& scenario, const std::string& transport, int calls,
                    std::string& output) {
        int rc = -1;
        output = testing::ToolOutput(
            "cd " + dir_->Path() + " && timeout 60 sipp 127.0.0.1:" + std::to_string(sipPort_) +
                " -sf " + scenario + " -s sip.test -t " + transport + " -i 127.0.0.1 -p " +
                std::to_string(testing::FreeLoopbackPort()) + " -m " + std::to_string(calls) +
                " -r 50 -nostdin -timeout 30s -recv_timeout 5s -trace_err 2>&1",
            &rc);
        return rc;
    }

    static std::string SIPDebugLogText() {
        std::string log;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inst_->File("logs/sip"), ec))
            log += testing::ReadRaw(e.path());
        return log;
    }

    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static testing::TestPKI* pki_;
    static testing::TempDir* dir_;
    static int sipPort_, sipTLSPort_;
};

testing::MailAdmInstallation* SIPServiceProcessTest::inst_ = nullptr;
testing::ServiceDaemon* SIPServiceProcessTest::daemon_ = nullptr;
testing::TestPKI* SIPServiceProcessTest::pki_ = nullptr;
testing::TempDir* SIPServiceProcessTest::dir_ = nullptr;
int SIPServiceProcessTest::sipPort_ = 0;
int SIPServiceProcessTest::sipTLSPort_ = 0;

// sipp's own parser judges the answers over UDP and TCP; tshark, capturing
// the same traffic, decodes every packet as well-formed SIP.
TEST_F(SIPServiceProcessTest, SippOverUDPAndTCPWithTsharkWatching) {
    const std::string capture = dir_->File("sip.pcap");
    const std::string port = std::to_string(sipPort_);
    testing::PeerProcess tshark(
        {"/bin/sh", "-c", "exec tshark -i lo -f 'port " + port + "' -w " + capture + " 2>&1"});
    std::string line;
    bool capturing = false;
    while (!capturing && tshark.ReadLine(line, 20000))
        capturing = line.find("Capturing on") != std::string::npos;
    // The line comes a moment before the first packet is taken.
    if (capturing) ::usleep(1000000);
    struct TCase {
        const char* Scenario;
        const char* Transport;
        int Calls;
    };
    const TCase cases[] = {
        {"options.xml", "u1", 20},
        {"options.xml", "t1", 20},
        {"invite.xml", "u1", 5},
        {"invite.xml", "t1", 5},
    };
    for (const TCase& c : cases) {
        std::string out;
        EXPECT_EQ(Sipp(c.Scenario, c.Transport, c.Calls, out), 0)
            << c.Scenario << " " << c.Transport << "\n"
            << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    }
    if (!capturing) {
        GTEST_SKIP() << "tshark cannot capture here: " << line;
    }
    ::usleep(500000);
    tshark.Signal(SIGINT);
    tshark.Wait(10000);
    const std::string decode =
        "tshark -r " + capture + " -d udp.port==" + port + ",sip -d tcp.port==" + port + ",sip";
    const std::string malformed = testing::ToolOutput(
        decode + " -Y '_ws.malformed || _ws.expert.severity == error' 2>/dev/null");
    EXPECT_EQ(malformed, "");
    const std::string answers = testing::ToolOutput(
        decode + " -Y 'sip.Status-Code == 200' -T fields -e sip.Status-Line 2>/dev/null");
    // A TCP segment may carry several answers: count the status lines.
    std::size_t oks = 0;
    for (std::size_t at = answers.find("200 OK"); at != std::string::npos;
         at = answers.find("200 OK", at + 1))
        ++oks;
    EXPECT_GE(oks, 40u) << answers;
    // The debug log shows the traffic in both directions.
    const std::string log = SIPDebugLogText();
    EXPECT_NE(log.find("<<< Received from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find(">>> Sent to 127.0.0.1:"), std::string::npos);
}

// sipsak's OPTIONS probe over UDP and TCP, and its Max-Forwards trace,
// which hears 483 at the first hop and then the proxy's final answer (no
// user is registered: 404).
TEST_F(SIPServiceProcessTest, SipsakProbes) {
    // The proxy's own address stands for its domain: sipsak resolves the
    // host of the URI it is given.
    const std::string base =
        "timeout 30 sipsak -s sip:127.0.0.1:" + std::to_string(sipPort_) + " -vv";
    for (const char* transport : {"udp", "tcp"}) {
        int rc = -1;
        const std::string out = testing::ToolOutput(base + " -E " + transport + " 2>&1", &rc);
        EXPECT_EQ(rc, 0) << transport << "\n" << out;
        EXPECT_NE(out.find("SIP/2.0 200 OK"), std::string::npos) << out;
        EXPECT_NE(out.find("Allow: REGISTER, INVITE"), std::string::npos) << out;
    }
    int rc = -1;
    const std::string trace = testing::ToolOutput(
        "timeout 30 sipsak -T -s sip:nobody@127.0.0.1:" + std::to_string(sipPort_) + " -vv 2>&1",
        &rc);
    EXPECT_NE(trace.find("483"), std::string::npos) << trace;
    EXPECT_NE(trace.find("404 Not Found"), std::string::npos) << trace;
}

// A raw OPTIONS over the TLS port: the answer comes back on the same TLS
// connection, its Via stamped with transport TLS.
TEST_F(SIPServiceProcessTest, OptionsOverTLSWithOpenSSL) {
    const std::string request =
        "OPTIONS sip:sip.test SIP/2.0\r\n"
        "Via: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bKtls1\r\n"
        "From: <sip:probe@127.0.0.1>;tag=t1\r\nTo: <sip:sip.test>\r\n"
        "Call-ID: tls-1@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
        "Content-Length: 0\r\n\r\n";
    testing::WriteRaw(dir_->File("tls-request.txt"), request);
    const std::string out =
        testing::ToolOutput("(cat " + dir_->File("tls-request.txt") +
                            "; sleep 2) | timeout 20 openssl s_client -quiet -no_ign_eof "
                            "-connect 127.0.0.1:" +
                            std::to_string(sipTLSPort_) + " -CAfile " + pki_->CAFile() +
                            " -verify_return_error -servername sip.test 2>&1");
    EXPECT_NE(out.find("SIP/2.0 200 OK\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find(";transport=TLS"), std::string::npos) << out;
    EXPECT_NE(out.find("Allow: REGISTER"), std::string::npos) << out;
}

}  // namespace
}  // namespace corvane
