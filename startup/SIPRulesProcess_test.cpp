// SIP rules and call logs in the IM and SIP daemon: corvane-imd started
// once on an installation whose siprules.dat answers one number busy;
// sipp places the call, gets "486 Busy Here" from the rule and
// acknowledges it, and the system call log then holds the call's line.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using testing::ShellQuote;

constexpr const char* kRules =
    "<RULES>\r\n   <RULE>\r\n      <TITLE>Closed line</TITLE>\r\n"
    "      <NUMBER>^busy@</NUMBER>\r\n      <METHOD>^INVITE$</METHOD>\r\n"
    "      <RESPONSE>486 Busy Here</RESPONSE>\r\n      <STOP>1</STOP>\r\n   </RULE>\r\n"
    "</RULES>\r\n";

constexpr const char* kBusyScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="busy">
  <send>
    <![CDATA[
      INVITE sip:busy@sip.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "Front Desk" <sip:caller@[local_ip]:[local_port]>;tag=[call_number]
      To: <sip:busy@sip.test>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:caller@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="486"/>
  <send>
    <![CDATA[
      ACK sip:busy@sip.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "Front Desk" <sip:caller@[local_ip]:[local_port]>;tag=[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
</scenario>
)XML";

class SIPRulesProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.sip.test");
        std::vector<int> ports;
        while (ports.size() < 5) {
            const int p = testing::FreeLoopbackPort();
            if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
        }
        sipPort_ = ports[0];
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"create", "domain", "sip.test"},
                 {"modify",
                  "system",
                  "c_system_services_bindipaddress",
                  "127.0.0.1",
                  "c_system_services_im_port",
                  std::to_string(ports[1]),
                  "c_system_services_im_sslport",
                  std::to_string(ports[2]),
                  "c_system_services_im_altport",
                  std::to_string(ports[3]),
                  "c_system_services_sip_port",
                  std::to_string(sipPort_),
                  "c_system_services_sip_sslport",
                  std::to_string(ports[4]),
                  "c_system_services_sip_enable",
                  "1",
                  "c_system_services_sip_localaccesshost",
                  "127.0.0.1",
                  "c_system_services_sip_calls",
                  "1",
                  "c_system_services_sip_callsfile",
                  "logs/sip/calls-\"yyyy\".log"},
             }) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        testing::WriteRaw(inst_->File("config/siprules.dat"), kRules);
        dir_ = new testing::TempDir();
        testing::WriteRaw(dir_->File("busy.xml"), kBusyScenario);
        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_IMD, "var/im.pid");
        int rc = -1;
        const std::string out = daemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(Eventually(
            [] { return daemon_->Pid() > 1 && testing::LoopbackPortOpen(sipPort_); }, 30000))
            << out;
    }
    static void TearDownTestSuite() {
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop());
        }
        delete daemon_;
        delete dir_;
        delete inst_;
    }

    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static testing::TempDir* dir_;
    static int sipPort_;
};

testing::MailAdmInstallation* SIPRulesProcessTest::inst_ = nullptr;
testing::ServiceDaemon* SIPRulesProcessTest::daemon_ = nullptr;
testing::TempDir* SIPRulesProcessTest::dir_ = nullptr;
int SIPRulesProcessTest::sipPort_ = 0;

TEST_F(SIPRulesProcessTest, BusyRuleAnswersAndTheCallIsLogged) {
    int rc = -1;
    const std::string out =
        testing::ToolOutput("cd " + ShellQuote(dir_->Path()) +
                                " && timeout 60 sipp 127.0.0.1:" + std::to_string(sipPort_) +
                                " -sf busy.xml -s sip.test -t u1 -i 127.0.0.1 -p " +
                                std::to_string(testing::FreeLoopbackPort()) +
                                " -m 1 -nostdin -timeout 30s -recv_timeout 5s 2>&1",
                            &rc);
    ASSERT_EQ(rc, 0) << out;
    std::string log;
    const std::string file = inst_->File("logs/sip/calls-" +
                                         std::to_string(1900 +
                                                        [] {
                                                            const std::time_t t =
                                                                std::time(nullptr);
                                                            std::tm tm{};
                                                            localtime_r(&t, &tm);
                                                            return tm.tm_year;
                                                        }()) +
                                         ".log");
    ASSERT_TRUE(Eventually(
        [&] {
            log = fs::exists(file) ? testing::ReadRaw(file) : std::string();
            return !log.empty();
        },
        10000))
        << file;
    EXPECT_NE(log.find(" caller@127.0.0.1 busy@sip.test 486 "), std::string::npos) << log;
    EXPECT_NE(log.find(" Front%20Desk \r\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvane
