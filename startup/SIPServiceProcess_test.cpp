// The SIP side of the IM and SIP daemon as a process: corvane-imd started
// once on an installation that mailadm made, its SIP listeners on free
// loopback ports. Independent peers judge it: sipp runs OPTIONS and INVITE
// scenarios over UDP and TCP (checking the stamped received/rport and the
// Allow header with its own parser), sipsak probes OPTIONS and the
// Max-Forwards trace, openssl s_client sends a raw OPTIONS over TLS, and
// tshark decodes a capture of the traffic without a malformed packet. The
// registrar is judged by sipp's and sipsak's digest clients, and by
// answers computed with python3's hashlib for the replay and forgery
// cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "core/SessionRegistry.h"
#include "net/pipe/PipeUnit.h"
#include "net/testing/TLSTestSupport.h"
#include "platform/codec/Base64.h"
#include "sip/SIPMessage.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/UdpReceiver.h"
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

// INVITE with SDP for a user of the server's domain who is not registered:
// "404 Not Found" at once (no "100 Trying" for the server's own users),
// which sipp acknowledges.
constexpr const char* kInviteScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="invite">
  <send>
    <![CDATA[
      INVITE sip:nobody@sip.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:caller@[local_ip]:[local_port]>;tag=[call_number]
      To: <sip:nobody@sip.test>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:caller@[local_ip]:[local_port];transport=[transport]>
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
  <recv response="404"/>
  <send>
    <![CDATA[
      ACK sip:nobody@sip.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:caller@[local_ip]:[local_port]>;tag=[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
</scenario>
)XML";

// bob's device: the INVITE arrives with the registered contact as its
// request-URI and the proxy's Record-Route; it rings, answers, and takes
// the ACK and the BYE.
constexpr const char* kCalleeScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="callee">
  <recv request="INVITE">
    <action>
      <ereg regexp="^INVITE sip:bob@127\.0\.0\.1:[0-9]+ SIP/2\.0" search_in="msg" check_it="true" assign_to="1"/>
      <ereg regexp="lr" search_in="hdr" header="Record-Route:" check_it="true" assign_to="2"/>
    </action>
  </recv>
  <send>
    <![CDATA[
      SIP/2.0 180 Ringing
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]bob[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Record-Route:]
      Contact: <sip:bob@[local_ip]:[local_port]>
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]bob[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Record-Route:]
      Contact: <sip:bob@[local_ip]:[local_port]>
      Content-Length: 0

    ]]>
  </send>
  <recv request="ACK"/>
  <recv request="BYE"/>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
  <Reference variables="1,2"/>
</scenario>
)XML";

// The head of alice's INVITE (Authorization lines go after it).
#define CORVANE_ALICE_INVITE(cseq)                                             \
    "      INVITE sip:bob@sip.test SIP/2.0\n"                                  \
    "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n" \
    "      From: \"Alice\" <sip:alice@sip.test>;tag=[call_number]\n"           \
    "      To: <sip:bob@sip.test>\n"                                           \
    "      Call-ID: [call_id]\n"                                               \
    "      CSeq: " cseq                                                        \
    " INVITE\n"                                                                \
    "      Contact: <sip:alice@[local_ip]:[local_port]>\n"                     \
    "      Max-Forwards: 70\n"

// The rest of alice's call once bob rings: 180, 200, ACK and BYE along
// the proxy's Record-Route. No "100 Trying" comes for a registered user.
#define CORVANE_ALICE_CALL(cseq)                                                       \
    "  <recv response=\"180\"/>\n"                                                     \
    "  <recv response=\"200\" rrs=\"true\">\n"                                         \
    "    <action>\n"                                                                   \
    "      <ereg regexp=\"sip:bob@sip\\.test\" search_in=\"hdr\" header=\"Contact:\" " \
    "check_it=\"true\" assign_to=\"9\"/>\n"                                            \
    "    </action>\n"                                                                  \
    "  </recv>\n"                                                                      \
    "  <send>\n    <![CDATA[\n"                                                        \
    "      ACK sip:bob@sip.test SIP/2.0\n"                                             \
    "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"         \
    "      [routes]\n"                                                                 \
    "      From: \"Alice\" <sip:alice@sip.test>;tag=[call_number]\n"                   \
    "      [last_To:]\n"                                                               \
    "      Call-ID: [call_id]\n"                                                       \
    "      CSeq: " cseq                                                                \
    " ACK\n"                                                                           \
    "      Max-Forwards: 70\n"                                                         \
    "      Content-Length: 0\n\n"                                                      \
    "    ]]>\n  </send>\n"                                                             \
    "  <pause milliseconds=\"1500\"/>\n"                                               \
    "  <send retrans=\"500\">\n    <![CDATA[\n"                                        \
    "      BYE sip:bob@sip.test SIP/2.0\n"                                             \
    "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"         \
    "      [routes]\n"                                                                 \
    "      From: \"Alice\" <sip:alice@sip.test>;tag=[call_number]\n"                   \
    "      [last_To:]\n"                                                               \
    "      Call-ID: [call_id]\n"                                                       \
    "      CSeq: 9 BYE\n"                                                              \
    "      Max-Forwards: 70\n"                                                         \
    "      Content-Length: 0\n\n"                                                      \
    "    ]]>\n  </send>\n"                                                             \
    "  <recv response=\"200\"/>\n"                                                     \
    "  <Reference variables=\"9\"/>\n"

// alice, registered from the port she calls from: her INVITE needs no
// credentials.
constexpr const char* kRegisteredCallerScenario =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"registered caller\">\n"
    "  <send retrans=\"500\">\n    <![CDATA[\n"
    "      REGISTER sip:sip.test SIP/2.0\n"
    "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "      From: <sip:alice@sip.test>;tag=r[call_number]\n"
    "      To: <sip:alice@sip.test>\n"
    "      Call-ID: [call_id]\n"
    "      CSeq: 1 REGISTER\n"
    "      Contact: <sip:alice@[local_ip]:[local_port]>\n"
    "      Content-Length: 0\n\n"
    "    ]]>\n  </send>\n"
    "  <recv response=\"401\" auth=\"true\"/>\n"
    "  <send retrans=\"500\">\n    <![CDATA[\n"
    "      REGISTER sip:sip.test SIP/2.0\n"
    "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "      From: <sip:alice@sip.test>;tag=r[call_number]\n"
    "      To: <sip:alice@sip.test>\n"
    "      Call-ID: [call_id]\n"
    "      CSeq: 2 REGISTER\n"
    "      Contact: <sip:alice@[local_ip]:[local_port]>\n"
    "      [authentication username=alice password=Alice-Pass1]\n"
    "      Content-Length: 0\n\n"
    "    ]]>\n  </send>\n"
    "  <recv response=\"200\"/>\n"
    "  <send retrans=\"500\">\n    <![CDATA[\n" CORVANE_ALICE_INVITE("3")
    "      Content-Length: 0\n\n"
    "    ]]>\n  </send>\n" CORVANE_ALICE_CALL("3") "</scenario>\n";

// alice calling without a registration: the proxy challenges her claim
// with 407 and her answer, computed by sipp, lets the call through.
constexpr const char* kChallengedCallerScenario =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"challenged caller\">\n"
    "  <send retrans=\"500\">\n    <![CDATA[\n" CORVANE_ALICE_INVITE("1")
    "      Content-Length: 0\n\n"
    "    ]]>\n  </send>\n"
    "  <recv response=\"407\" auth=\"true\">\n"
    "    <action>\n"
    "      <ereg regexp=\"^ *Digest realm=&quot;sip\\.test&quot;,qop=&quot;auth&quot;,nonce=\" search_in=\"hdr\" header=\"Proxy-Authenticate:\" check_it=\"true\" assign_to=\"8\"/>\n"
    "    </action>\n"
    "  </recv>\n"
    "  <send>\n    <![CDATA[\n"
    // The ACK of a failure shares its INVITE's branch (RFC 3261, 17.1.1.3).
    "      ACK sip:bob@sip.test SIP/2.0\n"
    "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-2]\n"
    "      From: \"Alice\" <sip:alice@sip.test>;tag=[call_number]\n"
    "      [last_To:]\n"
    "      Call-ID: [call_id]\n"
    "      CSeq: 1 ACK\n"
    "      Content-Length: 0\n\n"
    "    ]]>\n  </send>\n"
    "  <send retrans=\"500\">\n    <![CDATA[\n" CORVANE_ALICE_INVITE("2")
    "      [authentication username=alice password=Alice-Pass1]\n"
    "      Content-Length: 0\n\n"
    "    ]]>\n  </send>\n" CORVANE_ALICE_CALL("2") "  <Reference variables=\"8\"/>\n</scenario>\n";

// REGISTER, the challenge, the answer sipp computes, the granted lifetime;
// then a refresh without credentials from the same source, and the
// removal, whose answer lists no binding. Each call registers a contact
// of its own.
constexpr const char* kRegisterScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register">
  <send retrans="500">
    <![CDATA[
      REGISTER sip:[service] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:bob@[service]>;tag=[call_number]
      To: <sip:bob@[service]>
      Call-ID: [call_id]
      CSeq: 1 REGISTER
      Contact: <sip:bob-[call_number]@[local_ip]:[local_port]>;expires=3600
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="401" auth="true">
    <action>
      <ereg regexp="^ *Digest realm=&quot;sip\.test&quot;,qop=&quot;auth&quot;,nonce=&quot;[A-Za-z0-9+/=]+&quot;,opaque=&quot;[0-9a-f]{32}&quot;,algorithm=MD5$" search_in="hdr" header="WWW-Authenticate:" check_it="true" assign_to="1"/>
    </action>
  </recv>
  <send retrans="500">
    <![CDATA[
      REGISTER sip:[service] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:bob@[service]>;tag=[call_number]
      To: <sip:bob@[service]>
      Call-ID: [call_id]
      CSeq: 2 REGISTER
      Contact: <sip:bob-[call_number]@[local_ip]:[local_port]>;expires=3600
      [authentication username=bob password=Bob-Pass1]
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200">
    <action>
      <ereg regexp="^ *&lt;sip:bob-[0-9]+@127\.0\.0\.1:[0-9]+&gt;;expires=300$" search_in="hdr" header="Contact:" check_it="true" assign_to="2"/>
    </action>
  </recv>
  <send retrans="500">
    <![CDATA[
      REGISTER sip:[service] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:bob@[service]>;tag=[call_number]
      To: <sip:bob@[service]>
      Call-ID: [call_id]
      CSeq: 3 REGISTER
      Contact: <sip:bob-[call_number]@[local_ip]:[local_port]>;expires=3600
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200">
    <action>
      <ereg regexp="expires=300" search_in="hdr" header="Contact:" check_it="true" assign_to="3"/>
    </action>
  </recv>
  <send retrans="500">
    <![CDATA[
      REGISTER sip:[service] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:bob@[service]>;tag=[call_number]
      To: <sip:bob@[service]>
      Call-ID: [call_id]
      CSeq: 4 REGISTER
      Contact: <sip:bob-[call_number]@[local_ip]:[local_port]>
      Expires: 0
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200">
    <action>
      <ereg regexp="sip:" search_in="hdr" header="Contact:" check_it_inverse="true" assign_to="4"/>
    </action>
  </recv>
  <Reference variables="1,2,3,4"/>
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
                 {"create", "account", "bob@sip.test", "u_name", "Bob", "u_password", "Bob-Pass1"},
                 {"create", "account", "alice@sip.test", "u_name", "Alice", "u_password",
                  "Alice-Pass1"},
                 // sipsak resolves the domain of the address it registers.
                 {"create", "domain", "localhost"},
                 {"create", "account", "carol@localhost", "u_name", "Carol", "u_password",
                  "Carol-Pass1"},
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
                  "127.0.0.1",
                  "c_system_services_sip_contactexpires",
                  "300"},
             }) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        fs::copy_file(pki_->Issue("server", "sip.test", "DNS:sip.test,IP:127.0.0.1"),
                      inst_->File("config/cert.pem"));
        dir_ = new testing::TempDir();
        testing::WriteRaw(dir_->File("options.xml"), kOptionsScenario);
        testing::WriteRaw(dir_->File("invite.xml"), kInviteScenario);
        testing::WriteRaw(dir_->File("register.xml"), kRegisterScenario);
        testing::WriteRaw(dir_->File("callee.xml"), kCalleeScenario);
        testing::WriteRaw(dir_->File("caller-registered.xml"), kRegisteredCallerScenario);
        testing::WriteRaw(dir_->File("caller-challenged.xml"), kChallengedCallerScenario);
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
        // sipp's error trace says which check failed.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_->Path(), ec)) {
            if (e.path().string().ends_with("_errors.log")) {
                output += testing::ReadRaw(e.path());
                fs::remove(e.path(), ec);
            }
        }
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
    const std::string listing = dir_->File("tshark.txt");
    const std::string port = std::to_string(sipPort_);
    // A datagram of the test to itself marks a point in the capture: once
    // tshark lists it, it has taken everything sent before it.
    testing::UdpReceiver probe;
    const std::string probePort = std::to_string(probe.Port());
    testing::PeerProcess tshark({"/bin/sh", "-c",
                                 "exec tshark -l -P -i lo -f 'port " + port + " or udp port " +
                                     probePort + "' -w " + capture + " > " + listing + " 2>&1"});
    const auto listed = [&](const std::string& mark) {
        const std::string lines = testing::ReadRaw(listing);
        const std::string end =
            probePort + " \u2192 " + probePort + " Len=" + std::to_string(mark.size()) + "\n";
        return lines.find(end) != std::string::npos;
    };
    // "Capturing on" comes a moment before the first packet is taken: the
    // first mark is sent until tshark lists one.
    const bool capturing = Eventually(
        [&] {
            probe.Send(probe.Port(), "start");
            return Eventually([&] { return listed("start"); }, 200);
        },
        20000);
    const std::string line = capturing ? "" : testing::ReadRaw(listing);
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
    // Every answer is in the capture once the closing mark is.
    EXPECT_TRUE(probe.Send(probe.Port(), "end-of-the-test"));
    EXPECT_TRUE(Eventually([&] { return listed("end-of-the-test"); }, 20000))
        << testing::ReadRaw(listing);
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
    // The input stays open until the answer's last header (Allow) came.
    const std::string out = testing::ToolOutput(testing::TypedCommand(
        "timeout 20 openssl s_client -quiet -no_ign_eof -connect 127.0.0.1:" +
            std::to_string(sipTLSPort_) + " -CAfile " + pki_->CAFile() +
            " -verify_return_error -servername sip.test",
        {{"", request}, {"REFER, MESSAGE, BYE", ""}}, dir_->File("tls-session.txt"), 20));
    EXPECT_NE(out.find("SIP/2.0 200 OK\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find(";transport=TLS"), std::string::npos) << out;
    EXPECT_NE(out.find("Allow: REGISTER"), std::string::npos) << out;
}

// sipp's digest client: challenge, answer, the granted lifetime, a refresh
// without credentials and the removal, over UDP and TCP.
TEST_F(SIPServiceProcessTest, SippRegistersWithDigest) {
    for (const char* transport : {"u1", "t1"}) {
        std::string out;
        EXPECT_EQ(Sipp("register.xml", transport, 3, out), 0)
            << transport << "\n"
            << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    }
}

// sipsak's usrloc mode as a second digest client: it registers a contact
// with the password it is given and fails on any other answer than 200.
TEST_F(SIPServiceProcessTest, SipsakRegistersWithDigest) {
    int rc = -1;
    const std::string out = testing::ToolOutput(
        "timeout 30 sipsak -U -C sip:carol@127.0.0.1:5099 -x 60 -s sip:carol@localhost -p "
        "127.0.0.1:" +
            std::to_string(sipPort_) + " -a Carol-Pass1 -vv 2>&1",
        &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("All usrloc tests completed successful"), std::string::npos) << out;
    rc = -1;
    const std::string wrong = testing::ToolOutput(
        "timeout 30 sipsak -U -C sip:carol@127.0.0.1:5099 -x 60 -s sip:carol@localhost -p "
        "127.0.0.1:" +
            std::to_string(sipPort_) + " -a wrong -vv 2>&1",
        &rc);
    EXPECT_NE(rc, 0) << wrong;
}

// A REGISTER for bob from Peer: Call-ID, CSeq, Contact and Authorization
// as given.
std::string BobRegister(const testing::UdpReceiver& peer, const std::string& callID, int cseq,
                        const std::string& contact, const std::string& authorization,
                        const std::string& extra = "") {
    const std::string port = std::to_string(peer.Port());
    std::string m = "REGISTER sip:sip.test SIP/2.0\r\n";
    m += "Via: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bK-" + callID + "-" +
         std::to_string(cseq) + "\r\n";
    m += "From: <sip:bob@sip.test>;tag=b1\r\nTo: <sip:bob@sip.test>\r\n";
    m += "Call-ID: " + callID + "\r\nCSeq: " + std::to_string(cseq) + " REGISTER\r\n";
    m += "Contact: " + contact + "\r\n";
    if (!authorization.empty()) m += "Authorization: " + authorization + "\r\n";
    m += extra + "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    return m;
}

// The Authorization value for bob, its response computed by python3's
// hashlib (RFC 2617, qop auth).
std::string BobAuthorization(const std::string& password, const std::string& nonce,
                             const std::string& nc) {
    const std::string response = testing::ToolOutput(
        "/usr/bin/python3 -c \"import hashlib,sys; h=lambda s: "
        "hashlib.md5(s.encode()).hexdigest(); p,n,nc=sys.argv[1:]; "
        "print(h(h('bob:sip.test:'+p)+':'+n+':'+nc+':c0ffee:auth:'+h('REGISTER:sip:sip.test')),"
        "end='')\" '" +
        password + "' '" + nonce + "' '" + nc + "'");
    return "Digest username=\"bob\",realm=\"sip.test\",nonce=\"" + nonce +
           "\",uri=\"sip:sip.test\",response=\"" + response +
           "\",algorithm=MD5,cnonce=\"c0ffee\",qop=auth,nc=" + nc;
}

std::string StatusOf(const std::string& msg) {
    return msg.substr(0, msg.find("\r\n"));
}

// What the digest does not cover stays protected: a captured answer sent
// again with another Contact, a Call-ID used as a password, a nonce made
// up by the client (dated ahead), a wrong password. A retransmission of
// the very request the answer came with is answered again.
TEST_F(SIPServiceProcessTest, RegistrarRefusesReplaysAndForgeries) {
    testing::UdpReceiver peer;
    const auto exchange = [&](const std::string& msg) {
        EXPECT_TRUE(peer.Send(sipPort_, msg));
        return peer.Receive(5000);
    };
    const std::string own = "<sip:bob@127.0.0.1:" + std::to_string(peer.Port()) + ">";
    const std::string evil = "<sip:evil@203.0.113.9:5060>";
    const std::string challenge = exchange(BobRegister(peer, "replay-1", 1, own, ""));
    ASSERT_EQ(StatusOf(challenge), "SIP/2.0 401 Unauthorized") << challenge;
    const std::string line = GetSIPHeader(challenge, "WWW-Authenticate: ", true, false);
    const std::size_t at = line.find("nonce=\"") + 7;
    const std::string nonce = line.substr(at, line.find('"', at) - at);
    ASSERT_FALSE(nonce.empty()) << line;

    const std::string answer = BobAuthorization("Bob-Pass1", nonce, "00000001");
    const std::string ok = exchange(BobRegister(peer, "replay-1", 2, own, answer));
    ASSERT_EQ(StatusOf(ok), "SIP/2.0 200 OK") << ok;
    EXPECT_EQ(GetSIPHeader(ok, "Contact: ", false, false), own + ";expires=300\r\n");
    // The answer never carries the credentials back.
    EXPECT_EQ(ok.find("Authorization"), std::string::npos) << ok;
    EXPECT_EQ(ok.find("response="), std::string::npos) << ok;

    struct TCase {
        const char* Name;
        std::string Request;
        const char* Status;
    };
    const std::string future =
        Base64Encode(std::to_string(std::time(nullptr) + 3600) + ";" + std::string(16, '\x01'));
    const TCase cases[] = {
        {"a retransmission of the registration", BobRegister(peer, "replay-1", 2, own, answer),
         "SIP/2.0 200 OK"},
        {"the answer again with another Contact", BobRegister(peer, "replay-2", 1, evil, answer),
         "SIP/2.0 401 Unauthorized"},
        {"the Call-ID of the registration with another Contact",
         BobRegister(peer, "replay-1", 3, evil, ""), "SIP/2.0 401 Unauthorized"},
        {"a nonce dated ahead",
         BobRegister(peer, "forged-1", 1, evil, BobAuthorization("Bob-Pass1", future, "00000001")),
         "SIP/2.0 401 Unauthorized"},
        {"a wrong password",
         BobRegister(peer, "wrong-1", 1, own, BobAuthorization("bob-pass1", nonce, "00000002")),
         "SIP/2.0 401 Unauthorized"},
        {"the next nonce count",
         BobRegister(peer, "replay-1", 4, own, BobAuthorization("Bob-Pass1", nonce, "00000003")),
         "SIP/2.0 200 OK"},
        {"a refresh from the same source", BobRegister(peer, "replay-1", 5, own, ""),
         "SIP/2.0 200 OK"},
        {"the removal", BobRegister(peer, "replay-1", 6, own, "", "Expires: 0\r\n"),
         "SIP/2.0 200 OK"},
    };
    for (const TCase& c : cases) {
        const std::string response = exchange(c.Request);
        EXPECT_EQ(StatusOf(response), c.Status) << c.Name << "\n" << response;
        if (std::string_view(c.Status).find("401") != std::string_view::npos) {
            // Every refusal is a fresh challenge, never marked stale.
            const std::string fresh = GetSIPHeader(response, "WWW-Authenticate: ", true, false);
            EXPECT_NE(fresh.find("nonce=\""), std::string::npos) << c.Name;
            EXPECT_EQ(fresh.find("stale"), std::string::npos) << c.Name;
        }
    }
    // After the removal the Call-ID refreshes nothing any more.
    EXPECT_EQ(StatusOf(exchange(BobRegister(peer, "replay-1", 7, own, ""))),
              "SIP/2.0 401 Unauthorized");
}

// Two sipp endpoints through the daemon: bob registers (with digest) from
// the port his sipp device then listens on; alice calls him once
// registered herself and once unregistered, answering the proxy's 407.
// Each call rings, is answered, acknowledged and hung up along the
// proxy's Record-Route. The registration is in the session list of the
// SIP registrations, and the figures count the calls.
TEST_F(SIPServiceProcessTest, CallBetweenTwoSippEndpoints) {
    int bobPort = 0;
    {
        testing::UdpReceiver peer;
        bobPort = peer.Port();
        const auto exchange = [&](const std::string& msg) {
            EXPECT_TRUE(peer.Send(sipPort_, msg));
            return peer.Receive(5000);
        };
        const std::string own = "<sip:bob@127.0.0.1:" + std::to_string(bobPort) + ">";
        const std::string challenge = exchange(BobRegister(peer, "bob-device", 1, own, ""));
        const std::string line = GetSIPHeader(challenge, "WWW-Authenticate: ", true, false);
        const std::size_t at = line.find("nonce=\"") + 7;
        const std::string nonce = line.substr(at, line.find('"', at) - at);
        const std::string ok = exchange(BobRegister(
            peer, "bob-device", 2, own, BobAuthorization("Bob-Pass1", nonce, "00000001")));
        ASSERT_EQ(StatusOf(ok), "SIP/2.0 200 OK") << ok;
    }
    testing::PeerProcess callee(
        {"/bin/sh", "-c",
         "cd " + dir_->Path() + " && exec timeout 90 sipp -sf callee.xml -i 127.0.0.1 -p " +
             std::to_string(bobPort) + " -m 2 -nostdin -timeout 80s -trace_err > callee.out 2>&1"});
    ASSERT_TRUE(Eventually([&] { return testing::UDPPortBound(bobPort); }, 10000));
    {
        testing::ServicePipeWiring wiring(*inst_);
        bool listed = false;
        const std::string list = PipeGetSessions(stSIP, 0, 20000);
        for (std::size_t at = 0; at + sizeof(TSession) <= list.size(); at += sizeof(TSession)) {
            TSession record{};
            std::memcpy(&record, list.data() + at, sizeof record);
            if (record.Info.str() == "bob@sip.test" && record.IP.str() == "127.0.0.1" &&
                record.Service == stSIP)
                listed = true;
        }
        EXPECT_TRUE(listed) << list.size();
    }
    for (const char* scenario : {"caller-registered.xml", "caller-challenged.xml"}) {
        // The call runs in the background: while it is up (the caller
        // waits 1.5 s before its BYE) it is in the session list of calls.
        int rc = -1;
        std::string out;
        std::thread caller([&] { rc = Sipp(scenario, "u1", 1, out); });
        TSession found{};
        const bool listed = Eventually(
            [&] {
                testing::ServicePipeWiring wiring(*inst_);
                const std::string list = PipeGetSessions(stSIPCall, 0, 20000);
                for (std::size_t at = 0; at + sizeof(TSession) <= list.size();
                     at += sizeof(TSession)) {
                    std::memcpy(&found, list.data() + at, sizeof found);
                    if (found.Info.str().starts_with("Alice <alice@sip.test>")) return true;
                }
                return false;
            },
            10000);
        caller.join();
        EXPECT_EQ(rc, 0) << scenario << "\n"
                         << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
        ASSERT_TRUE(listed) << scenario;
        EXPECT_EQ(found.Service, stSIPCall);
        EXPECT_EQ(found.Info.str(), "Alice <alice@sip.test> <bob@sip.test>");
        EXPECT_EQ(found.Handle, found.Id);
        EXPECT_FALSE(found.IP.str().empty()) << "the Call-ID";
    }
    EXPECT_EQ(callee.Wait(60000), 0) << testing::ReadRaw(dir_->File("callee.out"));
    testing::ServicePipeWiring wiring(*inst_);
    TStatistics stats{};
    ASSERT_TRUE(PipeGetStatistics(stSIP, stats, true, 20000));
    EXPECT_GE(stats.ServerConns, 1u) << "registrations made";
    EXPECT_GE(stats.FailedStaticFilter, 2u) << "calls made";
    EXPECT_EQ(stats.Client, 0u) << "no call left open";
    EXPECT_EQ(PipeGetSessions(stSIPCall, 0, 20000).size() % sizeof(TSession), 0u);
}

}  // namespace
}  // namespace corvane
