// The outbound gateways: sipgateways.dat read and written back, the
// registration at a provider played by sipp (which checks the digest
// credentials itself), and the routing of calls through a registered
// gateway. One SIP UDP listener on loopback for the whole program.
#include "sip/SIPGateways.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "net/socket/ServerSocket.h"
#include "platform/text/StringUnit.h"
#include "sip/SIPCalls.h"
#include "sip/SIPGatewayRouting.h"
#include "sip/SIPLocation.h"
#include "sip/SIPServer.h"
#include "sip/SIPServices.h"
#include "sip/SIPTransport.h"
#include "sip/testing/SIPTestListener.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/UdpReceiver.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

// Wraps the elements of a single gateway into a complete file; tests that need several gateways
// write out the whole document themselves.
std::string GatewayXML(const std::string& body) {
    return "<GATEWAYS><GATEWAY>" + body + "</GATEWAY></GATEWAYS>";
}

// A sipp <send> of a response to the last request: Status, then Extra
// (header lines, each ending in CR LF and the scenario's indent).
std::string SippReply(const std::string& status, const std::string& extra) {
    // The bracketed names are sipp keywords: the [last_...] ones copy a header from the message
    // just received, which ties the response to its request. The tag added to To makes it a valid
    // final answer, and extra must bring its own line ending because Contact follows directly.
    return "  <send>\n    <![CDATA[\n      SIP/2.0 " + status +
           "\n      [last_Via:]\n      [last_From:]\n      [last_To:];tag=prov\n"
           "      [last_Call-ID:]\n      [last_CSeq:]\n      " +
           extra +
           "Contact: <sip:far@[local_ip]:[local_port]>\n      Content-Length: 0\n\n    ]]>\n"
           "  </send>\n";
}

// sipp running Scenario (written into Dir) as the provider on Port.
std::unique_ptr<testing::PeerProcess> StartSippProvider(const testing::TempDir& dir,
                                                        const std::string& scenario, int port) {
    testing::WriteRaw(dir.File("provider.xml"), scenario);
    // Thanks to exec the shell is replaced, so the process handle stands for the sipp run itself.
    // "-m 1" ends sipp after one call, and its exit code tells whether the scenario passed, which
    // the tests check with Wait. The outer limit of 30 seconds lies beyond sipp's own 25, so sipp
    // normally gets to report a timeout itself.
    return std::make_unique<testing::PeerProcess>(std::vector<std::string>{
        "/bin/sh", "-c",
        "cd " + dir.Path() + " && exec timeout 30 sipp -sf provider.xml -i 127.0.0.1 -p " +
            std::to_string(port) +
            " -m 1 -nostdin -timeout 25s -trace_err -trace_msg -message_file msg.log > sipp.out "
            "2>&1"});
}

// The listener, the installation and the installed seams are shared by all tests of the suite,
// while the gateway list is emptied before each one. A test that changes other process-wide state,
// such as the list's clock, phone registrations or tracked calls, has to undo it itself.
class SIPGatewaysTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        install_ = new testing::TestInstallation();
        install_->AddDomains({"sip.test"});
        port_ = testing::OpenSIPTestListener(udp_);
        ASSERT_TRUE(udp_.GetActive());
        TMailServer& s = MailServer();
        s.C_System_Services_SIP_Enable = true;
        // SendGatewayRegister puts this port into its Via header, so it must be the port the test
        // listener really uses or the provider's answers would go elsewhere.
        s.C_System_Services_SIP_Port = static_cast<std::uint16_t>(port_);
        s.C_System_Services_SIP_SSLPort = 0;
        s.C_System_Services_SIP_LocalAccessHost = "127.0.0.1";
        s.C_System_Services_SIP_RemoteAccessHost = "127.0.0.1";
        s.C_System_Services_SIP_DNSEnabled = false;
        s.C_System_Services_SIP_LocalNet = "";
        SetSIPUDPSocket(&udp_);
        // The reset comes first because InstallSIPGatewaySeams captures whatever OwnResponse
        // handler it finds and passes other answers on to it.
        SIPProxySeams().Reset();
        InstallSIPGatewaySeams();
    }
    static void TearDownTestSuite() {
        // The seams go before the socket is withdrawn and closed, so that nothing is routed
        // through them any more. The gateway list lives as long as the process and is therefore
        // emptied by hand, before the installation it was loaded from is deleted.
        SIPProxySeams().Reset();
        SetSIPUDPSocket(nullptr);
        udp_.Close();
        SIPGateways().Gateways.clear();
        delete install_;
    }
    void SetUp() override {
        SIPGateways().Gateways.clear();
        // Makes the recorded time differ from that of a real file. Otherwise a load without force
        // could take the file for unchanged and leave the list empty.
        SIPGateways().FileTime = -1;
    }

    // The same path the LoadGateways seam builds from the configuration folder, so a file written
    // here is what the seam reads.
    static std::string File() { return install_->Config(std::string(kSIPGatewaysFile)); }

    static testing::TestInstallation* install_;
    static TServerSocket udp_;
    static int port_;
};

testing::TestInstallation* SIPGatewaysTest::install_ = nullptr;
TServerSocket SIPGatewaysTest::udp_;
int SIPGatewaysTest::port_ = 0;

// The contact default, EXPIRE 600, the element order and trimming of the
// written file, its mode, and reloads that keep the registration state.
TEST_F(SIPGatewaysTest, FileRoundTrip) {
    // The first gateway has spaces around its server, a MAXCALLS that is no number, an upper-case
    // TRUE and neither EXPIRE nor CONTACT. The other two share one contact, to show how lookups
    // and reloads deal with duplicates.
    testing::WriteRaw(File(),
                      "<GATEWAYS><GATEWAY><ACTIVE>0</ACTIVE><SERVER> p.test </SERVER>"
                      "<USER>acct</USER><PASS>pw</PASS><MAXCALLS>x</MAXCALLS>"
                      "<RULES><ITEM><CONDITION>^0(.*)</CONDITION><REWRITE>$1</REWRITE>"
                      "</ITEM></RULES><REPLACETO>TRUE</REPLACETO></GATEWAY>"
                      "<GATEWAY><USER>b</USER><SERVER>q.test</SERVER>"
                      "<CONTACT>same@sip.test</CONTACT></GATEWAY>"
                      "<GATEWAY><USER>c</USER><SERVER>r.test</SERVER>"
                      "<CONTACT>same@sip.test</CONTACT></GATEWAY></GATEWAYS>");
    TSIPGateways& list = SIPGateways();
    ASSERT_TRUE(list.LoadGateways(File(), false));
    ASSERT_EQ(list.Gateways.size(), 3u);
    const TSIPGateway& g = *list.Gateways[0];
    // The default contact is built from the text before any trimming: "acct", ".", " p.test " and
    // "@sip.test".
    EXPECT_EQ(g.Contact, "acct. p.test @sip.test");  // values as written
    EXPECT_EQ(g.Expire, 600);
    EXPECT_EQ(g.MaxCalls, 0);
    EXPECT_TRUE(g.ReplaceTo);
    ASSERT_EQ(g.Rules.size(), 1u);
    EXPECT_EQ(g.Rules[0].Rewrite, "$1");
    // Two gateways carry this contact; the lookup returns the one that comes first in the file.
    EXPECT_EQ(list.FindGateway("same@sip.test", sgfContact), list.Gateways[1].get());
    EXPECT_EQ(list.FindGateway("b@q.test", sgfAccount), list.Gateways[1].get());
    // None of the gateways has sent a REGISTER yet, so all their Call-IDs are empty, and an empty
    // search text must still find nothing.
    EXPECT_EQ(list.FindGateway("", sgfCall), nullptr);

    ASSERT_TRUE(list.SaveGateways());
    struct stat st {};
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    // The file holds passwords, so its mode must be exact: read and write for the owner, nothing
    // for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = testing::ReadRaw(File());
    EXPECT_EQ(text.find("<?xml"), std::string::npos);
    EXPECT_NE(text.find("<SERVER>p.test</SERVER>"), std::string::npos) << text;
    const std::vector<std::string> order = {
        "<ACTIVE>",   "<NOREGISTER>",  "<SERVER>",       "<USER>",       "<PASS>",
        "<CONTACT>",  "<EXPIRE>600",   "<KEEPURI>",      "<MAXCALLS>0",  "<RULES>",
        "<RESTRICT>", "<BYPASSLOCAL>", "<_REGISTERED>0", "<_REMOTEPORT>"};
    std::size_t at = 0;
    // Each search starts where the previous element was found, so an element that appears too
    // early in the file is missed and the test fails. This checks the order, not just the
    // presence.
    for (const std::string& element : order) {
        const std::size_t next = text.find(element, at);
        ASSERT_NE(next, std::string::npos) << element << "\n" << text;
        at = next;
    }
    // The gateway has no title, and empty texts are left out of the file instead of being written
    // as empty elements.
    EXPECT_EQ(text.find("<TITLE>"), std::string::npos);

    // The own write is not read again; Force reads it and keeps objects.
    list.Gateways[1]->Registered = true;
    list.Gateways[1]->RegisterCallID = "kept";
    // False because SaveGateways recorded the time and stamp of its own write.
    EXPECT_FALSE(list.LoadGateways(File(), false));
    ASSERT_TRUE(list.LoadGateways(File(), true));
    EXPECT_EQ(list.Gateways[1]->RegisterCallID, "kept");
    EXPECT_EQ(list.Gateways[2]->RegisterCallID, "");

    // A missing file leaves no gateway.
    EXPECT_FALSE(list.LoadGateways(File() + ".none", true));
    EXPECT_TRUE(list.Gateways.empty());
}

TEST_F(SIPGatewaysTest, DigestAndChallengeRealm) {
    // A gateway outside the list is enough, since storing a challenge and building credentials are
    // free functions that touch neither the list nor a socket.
    TSIPGateway g;
    g.User = "acct";
    g.Password = "pw";
    EXPECT_EQ(BuildDigestAuthorization(g, "sip:p.test", "REGISTER"), "");
    TSIPInfo info;
    info.StatusCode = 407;
    info.Msg =
        "SIP/2.0 407 Proxy Authentication Required\r\nTo: <sip:+4930@sip.test>\r\n"
        "Proxy-Authenticate: Digest realm=\"p.test\", nonce=\"n1\"\r\n\r\n";
    // The To address is at sip.test while the challenge names p.test, so the header is rewritten.
    // The gateway keeps p.test, and the message for the phone asks for sip.test with the rest of
    // the challenge unchanged.
    StoreGatewayChallenge(g, info);
    EXPECT_TRUE(g.ProxyChallenge);
    EXPECT_EQ(g.Realm, "p.test");
    EXPECT_NE(info.Msg.find("realm=\"sip.test\", nonce=\"n1\""), std::string::npos) << info.Msg;
    // RFC 2617 without qop, as python3 hashlib computes it.
    const std::string credentials = BuildDigestAuthorization(g, "sip:x@p.test", "INVITE");
    // The challenge above has no opaque parameter; the credentials still carry an empty one.
    EXPECT_NE(credentials.find("opaque=\"\",algorithm=MD5"), std::string::npos) << credentials;
    EXPECT_NE(credentials.find("response=\"3c951002cd15b697dbf8529cfa3eefc4\""), std::string::npos)
        << credentials;
    // Skips the ten characters of response=" and takes the first eight digits of the digest. They
    // must not appear after that prefix in the masked text, so a digest that is only partly hidden
    // fails as well. The body has a response= of its own that is not a credential.
    EXPECT_EQ(MaskSIPCredentials("INVITE x SIP/2.0\r\nProxy-Authorization: " + credentials +
                                 "\r\n\r\nresponse=\"body\"")
                  .find("response=\"" + credentials.substr(credentials.find("response=") + 10, 8)),
              std::string::npos);
}

// sipp plays the provider: the first REGISTER (CSeq 1, no credentials)
// hears a 401, the second (CSeq 2) carries credentials that sipp checks
// with the account's password and hears 200; the file then records the
// registration and where it went. Switching the gateway off and reloading
// sends Expires 0. A renewal the provider refuses twice clears the
// registration (and the file follows).
TEST_F(SIPGatewaysTest, RegistrationAtSippProvider) {
    const auto send = [](const std::string& status, const std::string& extra) {
        return SippReply(status, extra);
    };
    // Builds one sipp check of a header. With check_it a mismatch fails the call, and sipp wants
    // each result stored in a variable, hence the number; the Reference line at the end of the
    // scenario counts as the use of those variables.
    const auto expect = [](const std::string& header, const std::string& regexp, int var) {
        return "    <ereg regexp=\"" + regexp + "\" search_in=\"hdr\" header=\"" + header +
               "\" check_it=\"true\" assign_to=\"v" + std::to_string(var) + "\"/>\n";
    };
    const std::string challenge =
        "WWW-Authenticate: Digest realm=\"prov.test\", nonce=\"abc\", opaque=\"op\"\r\n      ";
    // The provider's side in order: a REGISTER with CSeq 1 and Expires 600 gets a 401, a REGISTER
    // with CSeq 2 has its credentials verified and gets a 200, and a last REGISTER with Expires 0
    // gets a 200. Apart from the lifetime of 600, which is the default for a file without EXPIRE,
    // the values come from the gateway's own counting.
    const std::string scenario =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"provider\">\n"
        "  <recv request=\"REGISTER\"><action>\n" +
        expect("CSeq:", "^ *1 REGISTER", 1) + expect("Expires:", "^ *600$", 2) +
        "  </action></recv>\n" + send("401 Unauthorized", challenge) +
        // sipp judges the credentials itself (before any other action:
        // a regular expression ahead of it spoils its view of the header).
        "  <recv request=\"REGISTER\"><action>\n"
        "    <verifyauth assign_to=\"ok\" username=\"acct\" password=\"pw\"/>\n" +
        expect("CSeq:", "^ *2 REGISTER", 3) +
        "  </action></recv>\n"
        "  <nop test=\"ok\" next=\"good\"/>\n" +
        send("403 Forbidden", "") + "  <label id=\"good\"/>\n" + send("200 OK", "") +
        "  <recv request=\"REGISTER\"><action>\n" + expect("Expires:", "^ *0$", 4) +
        "  </action></recv>\n" + send("200 OK", "") +
        "  <Reference variables=\"v1,v2,v3,v4\"/>\n</scenario>\n";
    testing::TempDir dir;
    const int provider = testing::FreeLoopbackPort();
    auto sipp = StartSippProvider(dir, scenario, provider);
    // The first REGISTER goes out as soon as the file is loaded, so sipp must already be listening
    // or it could miss it.
    ASSERT_TRUE(testing::Eventually([&] { return testing::UDPPortBound(provider); }, 10000));
    const std::string gateway =
        "<ACTIVE>%A%</ACTIVE><SERVER>127.0.0.1:" + std::to_string(provider) +
        "</SERVER><USER>acct</USER><PASS>pw</PASS>";
    // Replaces the three characters of %A% with "1" or "0". The text names no CONTACT, so both
    // versions lead to the same default contact and the second load finds the object of the first.
    const auto write = [&](const char* active) {
        std::string g = gateway;
        g.replace(g.find("%A%"), 3, active);
        testing::WriteRaw(File(), GatewayXML(g));
    };
    write("1");
    TSIPGateways& list = SIPGateways();
    SIPProxySeams().LoadGateways.CallIfSet(true);
    // Takes the lock because the answers are handled while the test polls, and a reload could
    // replace the list in the middle of the check.
    const auto registered = [&] {
        TGlobalLockGuard lock(tlStandard);
        return !list.Gateways.empty() && list.Gateways[0]->Registered;
    };
    ASSERT_TRUE(testing::Eventually(registered, 10000)) << testing::ReadRaw(dir.File("msg.log"));
    EXPECT_TRUE(testing::Eventually(
        [&] { return testing::ReadRaw(File()).find("<_REGISTERED>1") != std::string::npos; },
        5000));
    const std::string text = testing::ReadRaw(File());
    // Address and port come from the last REGISTER sent, so they show where the message really
    // went, not just what was configured.
    EXPECT_NE(text.find("<_REMOTEADDR>127.0.0.1</_REMOTEADDR>"), std::string::npos) << text;
    EXPECT_NE(text.find("<_REMOTEPORT>" + std::to_string(provider) + "<"), std::string::npos);
    // The server text includes its port, and so does the contact made from it.
    EXPECT_NE(text.find("<CONTACT>acct.127.0.0.1:" + std::to_string(provider) + "@sip.test<"),
              std::string::npos)
        << text;
    {
        TGlobalLockGuard lock(tlStandard);
        // Sent as 1, raised to 2 by the 401 and to 3 by the 200; 3 is the number the next REGISTER
        // will use.
        EXPECT_EQ(list.Gateways[0]->CSeq, 3);
    }
    // Switched off: the registration is withdrawn.
    write("0");
    // No force is needed, since the file just written differs from the one the server saved. The
    // reload finds the gateway registered but now inactive and sends the withdrawal.
    SIPProxySeams().LoadGateways.CallIfSet(false);
    // Registered falls only when the provider's 200 to the withdrawal is handled, hence the wait.
    EXPECT_TRUE(testing::Eventually([&] { return !registered(); }, 10000));
    // Exit code 0 means sipp went through the whole scenario, including the check for Expires 0.
    EXPECT_EQ(sipp->Wait(30000), 0) << testing::ReadRaw(dir.File("sipp.out"));
    EXPECT_NE(testing::ReadRaw(File()).find("<_REGISTERED>0"), std::string::npos);
}

// A renewal refused twice with the same status clears the registration
// and stops the attempts; the file follows.
TEST_F(SIPGatewaysTest, RefusedRenewalClearsRegistration) {
    testing::WriteRaw(File(), GatewayXML("<ACTIVE>1</ACTIVE><SERVER>p.test</SERVER>"
                                         "<USER>acct</USER><CONTACT>gw@sip.test</CONTACT>"));
    TSIPGateways& list = SIPGateways();
    ASSERT_TRUE(list.LoadGateways(File(), true));
    // The state of a registered gateway is set by hand and the answers are passed in directly, so
    // no provider takes part. The retries sent along the way may go nowhere without affecting the
    // result.
    TSIPGateway& g = *list.Gateways[0];
    g.Registered = true;
    g.RegisterCallID = "reg-1@p.test";
    g.CSeq = 5;
    TSIPInfo answer;
    answer.IsResponse = true;
    answer.StatusCode = 403;
    answer.Msg = "SIP/2.0 403 Forbidden\r\nCSeq: 5 REGISTER\r\nTo: <sip:acct@p.test>\r\n\r\n";
    // The first 403 sets LastFailure to 403 and is answered with another REGISTER; the
    // registration stands for now.
    list.ProcessGatewayMessage(g, answer);  // retried
    EXPECT_TRUE(g.Registered);
    // FailureRepeats becomes 1 here, still below the limit of 2, and one more REGISTER goes out.
    // The next call makes it 2, which ends the attempts, resets LastFailure to 0 and drops the
    // registration.
    list.ProcessGatewayMessage(g, answer);  // the same failure again
    list.ProcessGatewayMessage(g, answer);
    EXPECT_FALSE(g.Registered);
    EXPECT_EQ(g.LastFailure, 0);
    // Dropping a registration saves the list, so the file shows the change without a save from the
    // test.
    EXPECT_NE(testing::ReadRaw(File()).find("<_REGISTERED>0"), std::string::npos);
    // A 2xx of another method only counts.
    answer.StatusCode = 200;
    answer.Msg = "SIP/2.0 200 OK\r\nCSeq: 5 OPTIONS\r\n\r\n";
    // CSeq is raised before the method is looked at, so even an answer to OPTIONS moves it by one,
    // but its 200 must not make the gateway registered.
    const std::int32_t cseq = g.CSeq;
    list.ProcessGatewayMessage(g, answer);
    EXPECT_EQ(g.CSeq, cseq + 1);
    EXPECT_FALSE(g.Registered);
}

// A request from the phone on Port, From Caller.
std::string PhoneRequest(const std::string& method, const std::string& uri,
                         const std::string& caller, const std::string& callID, int port, int cseq,
                         const std::string& extra = "") {
    std::string m = method + " " + uri + " SIP/2.0\r\n";
    // The branch combines Call-ID, CSeq and method, so each request built here counts as a
    // transaction of its own. The z9hG4bK prefix is the one SIP prescribes for branches.
    m += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port) + ";branch=z9hG4bK-" + callID + "-" +
         std::to_string(cseq) + method + "\r\n";
    m += "From: <sip:" + caller + ">;tag=p1\r\nTo: <" + uri + ">\r\n";
    m += "Call-ID: " + callID + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n";
    // Takes the user part of the caller and adds the loopback address with the phone's port, which
    // is where requests to this phone should go.
    m += "Contact: <sip:" + caller.substr(0, caller.find('@')) +
         "@127.0.0.1:" + std::to_string(port) + ">\r\n";
    // Anything in extra must be complete header lines ending in CR LF, as it is placed right
    // before the last header.
    m += extra + "Content-Length: 0\r\n\r\n";
    return m;
}

// Registers Alias@sip.test with a binding from the device on Port.
std::int32_t RegisterPhone(const std::string& alias, int port) {
    TSIPInfo info;
    info.Msg = "REGISTER sip:sip.test SIP/2.0\r\nCall-ID: reg-" + alias +
               "\r\nContact: <sip:" + alias + "@127.0.0.1:" + std::to_string(port) + ">\r\n\r\n";
    info.RemoteAddress = "127.0.0.1";
    info.RemotePort = static_cast<std::uint16_t>(port);
    info.Transport = "UDP";
    info.Scheme = "sip:";
    const std::string address = alias + "@sip.test";
    SIPLocationService().RegisterLocation(info, "reg-" + alias, "sip.test", alias, address);
    return SIPLocationService().FindLocation(address, 0, "")->Id;
}

std::string StatusLine(const std::string& msg) {
    // Text without a line end is returned whole. After a receive that timed out this gives an
    // empty line, which fails the comparison instead of crashing.
    return msg.substr(0, msg.find("\r\n"));
}

// A registered phone calls "+49..." at the server's domain: the call
// leaves through the gateway as "0049..." at the provider (played by
// sipp), the provider's 407 reaches the phone, and the phone's answer goes on with the gateway
// account's credentials, which sipp checks. Callers the proxy has not authenticated never reach the
// provider.
TEST_F(SIPGatewaysTest, CallsOutThroughSippProvider) {
    const int provider = testing::FreeLoopbackPort();
    const std::string providerHost = "127.0.0.1:" + std::to_string(provider);
    // NOREGISTER makes the gateway usable at once, so the first message sipp sees is the INVITE
    // its scenario expects. The rule matches a leading '+' and has no REWRITE; the change from
    // "+49" to "0049" comes from the gateway's plus handling.
    testing::WriteRaw(
        File(), GatewayXML("<ACTIVE>1</ACTIVE><NOREGISTER>1</NOREGISTER><SERVER>" + providerHost +
                           "</SERVER><USER>acct</USER><PASS>pw</PASS>"
                           "<CONTACT>gw@sip.test</CONTACT><REPLACEFROM>1</REPLACEFROM>"
                           "<REPLACETO>1</REPLACETO><RULES><ITEM><CONDITION>^\\+"
                           "</CONDITION></ITEM></RULES>"));
    SIPProxySeams().LoadGateways.CallIfSet(true);
    const auto send = [](const std::string& status, const std::string& extra) {
        return SippReply(status, extra);
    };
    // sipp checks only "Authorization:" answers itself: the answer to its
    // 407 is compared with the digest python3 computes.
    const std::string expected = Trim(testing::ToolOutput(
        "/usr/bin/python3 -c 'import hashlib; m=lambda s: hashlib.md5(s.encode()).hexdigest(); "
        "print(m(m(\"acct:prov.test:pw\")+\":pn:\"+m(\"INVITE:sip:0049301234@" +
        providerHost + "\")))'"));
    // Anything but 32 digits means the python call itself failed, which would otherwise show up
    // much later as a refused call.
    ASSERT_EQ(expected.size(), 32u) << expected;
    // The provider answers the first INVITE with a 407, waits for the ACK, then looks at the
    // second INVITE. The digest check there has no check_it, so a wrong value does not abort the
    // call but leads to the 403 branch, and the phone's final status line shows what happened.
    const std::string scenario =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"provider\">\n"
        "  <recv request=\"INVITE\"><action>\n"
        "    <ereg regexp=\"^INVITE sip:0049301234@" +
        providerHost +
        " SIP/2.0\" search_in=\"msg\" check_it=\"true\" assign_to=\"v1\"/>\n"
        "    <ereg regexp=\"0049301234@\" search_in=\"hdr\" header=\"To:\" check_it=\"true\" "
        "assign_to=\"v2\"/>\n"
        "    <ereg regexp=\"acct@\" search_in=\"hdr\" header=\"From:\" check_it=\"true\" "
        "assign_to=\"v3\"/>\n"
        "  </action></recv>\n" +
        send("407 Proxy Authentication Required",
             "Proxy-Authenticate: Digest realm=\"prov.test\", nonce=\"pn\"\r\n      ") +
        "  <recv request=\"ACK\"/>\n"
        "  <recv request=\"INVITE\"><action>\n"
        "    <ereg regexp=\"response=.?" +
        expected +
        "\" search_in=\"hdr\" header=\"Proxy-Authorization:\" assign_to=\"ok\"/>\n"
        "  </action></recv>\n"
        "  <nop test=\"ok\" next=\"good\"/>\n" +
        send("403 Forbidden", "") + "  <nop next=\"end\"/>\n  <label id=\"good\"/>\n" +
        send("200 OK", "") + "  <label id=\"end\"/>\n  <Reference variables=\"v1,v2,v3\"/>\n" +
        "</scenario>\n";
    testing::TempDir dir;
    auto sipp = StartSippProvider(dir, scenario, provider);
    ASSERT_TRUE(testing::Eventually([&] { return testing::UDPPortBound(provider); }, 10000));

    // Outsiders first: the provider must not hear from them.
    {
        // This socket's port belongs to no registered phone, so nothing sent from it counts as
        // coming from a known device.
        testing::UdpReceiver outsider;
        const struct {
            const char* Caller;
            const char* Heard;
        } cases[] = {
            {"mallory@evil.test", "SIP/2.0 404 Not Found"},
            {"alice@sip.test", "SIP/2.0 407 Proxy Authentication Required"},
        };
        int n = 0;
        // A caller from a foreign domain is told that the number does not exist, while one who
        // claims a local address is asked for credentials. That 407 must name sip.test, which
        // shows that the server itself issued it and not the provider. Each case has its own
        // Call-ID so that the two calls stay apart.
        for (const auto& c : cases) {
            const std::string id = "outsider-" + std::to_string(++n);
            ASSERT_TRUE(outsider.Send(port_, PhoneRequest("INVITE", "sip:+49301234@sip.test",
                                                          c.Caller, id, outsider.Port(), 1)));
            const std::string answer = outsider.Receive(3000);
            EXPECT_EQ(StatusLine(answer), c.Heard) << c.Caller;
            if (StatusLine(answer).find("407") != std::string::npos) {
                EXPECT_NE(answer.find("realm=\"sip.test\""), std::string::npos) << answer;
            }
            outsider.Send(port_, PhoneRequest("ACK", "sip:+49301234@sip.test", c.Caller, id,
                                              outsider.Port(), 1));
        }
    }

    testing::UdpReceiver phone;
    // Registering alice on this very port is what sets her call apart from the outsider's INVITE
    // under the same name.
    const std::int32_t id = RegisterPhone("alice", phone.Port());
    const std::string uri = "sip:+49301234@sip.test";
    ASSERT_TRUE(phone.Send(
        port_, PhoneRequest("INVITE", uri, "alice@sip.test", "gw-call-1", phone.Port(), 1)));
    std::string challenge;
    // Provisional answers may arrive before the 407, so up to four messages are read; an empty one
    // means the wait ran out.
    for (int i = 0; i < 4 && challenge.empty(); ++i) {
        const std::string msg = phone.Receive(5000);
        if (msg.empty()) break;
        if (StatusLine(msg).find(" 407 ") != std::string::npos) challenge = msg;
    }
    ASSERT_FALSE(challenge.empty()) << testing::ReadRaw(dir.File("msg.log"));
    {
        // The entry is looked at under the lock. The refused call may already have left the list,
        // so the gateway's name is checked only when it is still there.
        TGlobalLockGuard lock(tlStandard);
        const TSIPCall* call = SIPCallList().FindCall("gw-call-1");
        if (call != nullptr) {
            EXPECT_EQ(call->GatewayName, "gw@sip.test");
        }
    }
    // A refused INVITE must be acknowledged, and the provider's scenario waits for this ACK before
    // it takes the second INVITE.
    ASSERT_TRUE(phone.Send(
        port_, PhoneRequest("ACK", uri, "alice@sip.test", "gw-call-1", phone.Port(), 1)));
    // The phone answers for its own domain; the gateway account's
    // credentials replace its answer.
    ASSERT_TRUE(phone.Send(
        port_, PhoneRequest("INVITE", uri, "alice@sip.test", "gw-call-1", phone.Port(), 2,
                            "Proxy-Authorization: Digest username=\"alice\",realm=\"sip.test\","
                            "nonce=\"pn\",uri=\"" +
                                uri + "\",response=\"00000000000000000000000000000000\"\r\n")));
    std::string final;
    for (int i = 0; i < 4 && final.empty(); ++i) {
        const std::string msg = phone.Receive(5000);
        if (msg.empty()) break;
        // Looks for " 1" in the status line, so "SIP/2.0 100 Trying" or a 180 is passed over and
        // the first other answer counts as final.
        if (StatusLine(msg).find(" 1") == std::string::npos) final = msg;
    }
    EXPECT_EQ(StatusLine(final), "SIP/2.0 200 OK") << testing::ReadRaw(dir.File("msg.log"));
    EXPECT_EQ(sipp->Wait(30000), 0) << testing::ReadRaw(dir.File("sipp.out"));
    SIPLocationService().UnregisterLocation(id);
}

// The provider's call for the gateway's contact goes to the target users;
// an unregistered or inactive gateway takes nothing.
TEST_F(SIPGatewaysTest, IncomingCallsGoToTargetUsers) {
    testing::WriteRaw(File(),
                      "<GATEWAYS><GATEWAY><ACTIVE>1</ACTIVE><NOREGISTER>1</NOREGISTER>"
                      "<SERVER>p.test</SERVER><USER>acct</USER>"
                      "<TARGETUSERS>bob@sip.test;carol@sip.test</TARGETUSERS>"
                      "</GATEWAY><GATEWAY><ACTIVE>1</ACTIVE><SERVER>q.test</SERVER>"
                      "<USER>idle</USER><TARGETUSERS>dave@sip.test</TARGETUSERS>"
                      "</GATEWAY></GATEWAYS>");
    TSIPGateways& list = SIPGateways();
    ASSERT_TRUE(list.LoadGateways(File(), true));
    // The first gateway is usable right away. The second sends a REGISTER that no provider answers
    // here, so it stays unregistered and serves as the counterexample below.
    list.RefreshGatewayRegistrations(false);  // NOREGISTER: registered at once
    const struct {
        const char* URI;
        std::vector<std::string> Targets;
    } cases[] = {
        {"sip:acct.p.test@sip.test", {"sip:bob@sip.test", "sip:carol@sip.test"}},
        {"sip:idle.q.test@sip.test", {}},
    };
    for (const auto& c : cases) {
        TSIPServer server;
        server.ParseSIPInfo(
            PhoneRequest("INVITE", c.URI, "someone@p.test", std::string("in-") + c.URI, 5999, 1),
            nullptr);
        EXPECT_TRUE(RouteRequestToGateway(list, server)) << c.URI;
        EXPECT_EQ(server.Info.Targets, c.Targets) << c.URI;
        EXPECT_FALSE(server.Info.ToGateway) << c.URI;
    }
    // A transfer the provider asks for within its own domain lands at the
    // local domain.
    TSIPServer server;
    server.ParseSIPInfo(PhoneRequest("REFER", "sip:acct.p.test@sip.test", "someone@p.test",
                                     "refer-1", 5999, 1, "Refer-To: <sip:other@p.test>\r\n"),
                        nullptr);
    // Only the header matters here: the user "other" is kept and the provider's domain p.test is
    // replaced by sip.test, where the transfer target can be found.
    RouteRequestToGateway(list, server);
    EXPECT_EQ(GetSIPHeader(server.Info.Msg, "Refer-To: ", true, false), "<sip:other@sip.test>");
}

// Renewal 240 seconds before the lifetime ends; a lifetime that passes
// without a renewal clears the registration; NOREGISTER never sends.
TEST_F(SIPGatewaysTest, RenewalTiming) {
    testing::WriteRaw(File(),
                      "<GATEWAYS><GATEWAY><ACTIVE>1</ACTIVE><SERVER>127.0.0.1:9</SERVER>"
                      "<USER>acct</USER></GATEWAY><GATEWAY><ACTIVE>1</ACTIVE>"
                      "<NOREGISTER>1</NOREGISTER><SERVER>q.test</SERVER><USER>n</USER>"
                      "</GATEWAY></GATEWAYS>");
    TSIPGateways& list = SIPGateways();
    ASSERT_TRUE(list.LoadGateways(File(), true));
    TDateTime now = EncodeDateTime(2026, 12, 1, 10, 0, 0, 0);
    // The clock reads the local variable by reference, so the test moves time by assigning to it.
    // It must be taken off the list at the end, because the list outlives this function.
    list.Clock = [&] { return now; };
    TSIPGateway& g = *list.Gateways[0];
    const TSIPGateway& quiet = *list.Gateways[1];
    // The pass runs without force because only then is LastRegister set, and the renewal time is
    // counted from it.
    list.RefreshGatewayRegistrations(false);
    EXPECT_EQ(g.LastRegister, now);
    EXPECT_FALSE(g.RegisterCallID.empty());
    EXPECT_TRUE(quiet.Registered);
    // A NOREGISTER gateway is marked registered before a Call-ID would be made, so the empty
    // Call-ID shows that nothing was sent.
    EXPECT_TRUE(quiet.RegisterCallID.empty());
    TSIPInfo ok;
    ok.IsResponse = true;
    ok.StatusCode = 200;
    ok.Msg = "SIP/2.0 200 OK\r\nCSeq: 1 REGISTER\r\n\r\n";
    // The answer is passed in by hand and starts a lifetime of 600 seconds at the current test
    // time.
    list.ProcessGatewayMessage(g, ok);
    ASSERT_TRUE(g.Registered);
    const TDateTime registeredAt = now;
    const TDateTime second = 1.0 / 86400.0;
    // The renewal is due after 600 - 240 = 360 seconds. At 359 nothing happens; at 361
    // LastRegister moves, which shows that a REGISTER was sent, while the old registration still
    // counts.
    now = registeredAt + 359 * second;
    list.RefreshGatewayRegistrations(false);
    EXPECT_EQ(g.LastRegister, registeredAt);
    now = registeredAt + 361 * second;
    list.RefreshGatewayRegistrations(false);
    EXPECT_EQ(g.LastRegister, now);
    EXPECT_TRUE(g.Registered);
    // No answer to the renewal: once the lifetime of the last accepted
    // registration has passed, the gateway is no longer registered.
    now = registeredAt + 601 * second;
    list.RefreshGatewayRegistrations(false);
    EXPECT_FALSE(g.Registered);
    EXPECT_NE(testing::ReadRaw(File()).find("<_REGISTERED>0"), std::string::npos);
    list.Clock = nullptr;
}

// The routing decisions for a registered local caller and the gateways'
// rules: the '+' rewrite, a rule's rewrite, RESTRICT, KEEPURI, and
// MAXCALLS (the call placed counts).
TEST_F(SIPGatewaysTest, RoutingTable) {
    // The rules are told apart by the first characters of the called number, so each call below
    // reaches the gateway meant for it. Only ^6 appears twice, to show how a call moves on to the
    // next gateway when BYPASSLOCAL skips the first.
    testing::WriteRaw(
        File(),
        "<GATEWAYS>"
        "<GATEWAY><ACTIVE>1</ACTIVE><NOREGISTER>1</NOREGISTER><SERVER>p.test</SERVER>"
        "<USER>a</USER><PROXY>out.p.test</PROXY><MAXCALLS>1</MAXCALLS>"
        "<RULES><ITEM><CONDITION>^\\+1</CONDITION></ITEM></RULES></GATEWAY>"
        "<GATEWAY><ACTIVE>1</ACTIVE><NOREGISTER>1</NOREGISTER><SERVER>p.test</SERVER>"
        "<USER>b</USER><IGNOREPLUSREWRITE>1</IGNOREPLUSREWRITE>"
        "<RULES><ITEM><CONDITION>^\\+2</CONDITION></ITEM></RULES></GATEWAY>"
        "<GATEWAY><ACTIVE>1</ACTIVE><NOREGISTER>1</NOREGISTER><SERVER>p.test</SERVER>"
        "<USER>c</USER><RULES><ITEM><CONDITION>^0(.*)</CONDITION><REWRITE>$1</REWRITE></ITEM>"
        "</RULES></GATEWAY>"
        "<GATEWAY><ACTIVE>1</ACTIVE><NOREGISTER>1</NOREGISTER><SERVER>p.test</SERVER>"
        "<USER>d</USER><RESTRICT>1</RESTRICT><RESTRICTEDUSERS>bob@sip.test</RESTRICTEDUSERS>"
        "<RULES><ITEM><CONDITION>^7</CONDITION></ITEM></RULES></GATEWAY>"
        "<GATEWAY><ACTIVE>1</ACTIVE><NOREGISTER>1</NOREGISTER><SERVER>p.test</SERVER>"
        "<USER>e</USER><KEEPURI>1</KEEPURI><RULES><ITEM><CONDITION>^8</CONDITION></ITEM>"
        "</RULES></GATEWAY>"
        "<GATEWAY><ACTIVE>1</ACTIVE><NOREGISTER>1</NOREGISTER><SERVER>p.test</SERVER>"
        "<USER>g</USER><BYPASSLOCAL>1</BYPASSLOCAL><RULES><ITEM><CONDITION>^6</CONDITION>"
        "</ITEM></RULES></GATEWAY>"
        "<GATEWAY><ACTIVE>1</ACTIVE><NOREGISTER>1</NOREGISTER><SERVER>q.test</SERVER>"
        "<USER>h</USER><RULES><ITEM><CONDITION>^6</CONDITION></ITEM></RULES></GATEWAY>"
        "<GATEWAY><ACTIVE>0</ACTIVE><SERVER>p.test</SERVER><USER>f</USER>"
        "<RULES><ITEM><CONDITION>^9</CONDITION></ITEM></RULES></GATEWAY>"
        "</GATEWAYS>");
    TSIPGateways& list = SIPGateways();
    ASSERT_TRUE(list.LoadGateways(File(), true));
    list.RefreshGatewayRegistrations(false);
    // Makes 6001 a real account at sip.test, the only difference between the calls to 6000 and
    // 6001.
    testing::WriteAccounts("sip.test", {testing::MakeUser("6001")});
    const int port = 5998;
    const std::int32_t id = RegisterPhone("alice", port);
    // "+1555" gets 00 for its plus, and "+2555" keeps it because of IGNOREPLUSREWRITE. "0123" is
    // rewritten to the part captured after the 0. 7000 is refused as the gateway's restriction
    // names bob and alice is calling, 8000 keeps its original domain through KEEPURI, and 9000
    // matches only an inactive gateway.
    const struct {
        const char* User;
        const char* Target;  // '' : not through a gateway
        const char* Gateway;
    } cases[] = {
        {"+1555", "sip:001555@p.test", "a.p.test@sip.test"},
        {"+2555", "sip:+2555@p.test", "b.p.test@sip.test"},
        {"0123", "sip:123@p.test", "c.p.test@sip.test"},
        {"7000", "", ""},
        {"8000", "sip:8000@sip.test", "e.p.test@sip.test"},
        {"9000", "", ""},
        // 6001 is a local account: the gateway with BYPASSLOCAL leaves it
        // to the next one.
        {"6000", "sip:6000@p.test", "g.p.test@sip.test"},
        {"6001", "sip:6001@q.test", "h.q.test@sip.test"},
    };
    int n = 0;
    for (const auto& c : cases) {
        TSIPServer server;
        server.ParseSIPInfo(PhoneRequest("INVITE", std::string("sip:") + c.User + "@sip.test",
                                         "alice@sip.test", "route-" + std::to_string(++n), port, 1),
                            nullptr);
        // The message was parsed without a connection, so its source is set by hand. It matches
        // the address and port alice is registered with, which marks the call as coming from her
        // phone.
        server.Info.RemoteAddress = "127.0.0.1";
        server.Info.RemotePort = port;
        EXPECT_TRUE(RouteRequestToGateway(list, server)) << c.User;
        const std::vector<std::string> targets =
            *c.Target ? std::vector<std::string>{c.Target} : std::vector<std::string>{};
        EXPECT_EQ(server.Info.Targets, targets) << c.User;
        EXPECT_EQ(server.Info.GatewayName, c.Gateway) << c.User;
        // An empty target text means the call must not be marked for a gateway, so the same table
        // entry supplies both expectations.
        EXPECT_EQ(server.Info.ToGateway, *c.Target != 0) << c.User;
    }
    // The provider's outbound proxy is the first Route; MAXCALLS 1 lets
    // exactly one call through the gateway.
    const auto place = [&](const std::string& callID) {
        TSIPServer server;
        server.ParseSIPInfo(
            PhoneRequest("INVITE", "sip:+1555@sip.test", "alice@sip.test", callID, port, 1),
            nullptr);
        server.Info.RemoteAddress = "127.0.0.1";
        server.Info.RemotePort = port;
        // The call is entered in the call list before it is routed and checked, since MAXCALLS is
        // judged against the calls held there.
        SIPCallList().TrackSIPMessage(server.Info.Msg, &server);
        RouteRequestToGateway(list, server);
        EXPECT_NE(GetSIPHeader(server.Info.Msg, "Route: ", true, false).find("sip:out.p.test;lr"),
                  std::string::npos);
        return SIPCallList().CanPlaceCall(server.Info);
    };
    // The first call fills the single place of the gateway, so the second one is refused although
    // it is routed in the same way.
    EXPECT_TRUE(place("limit-1"));
    EXPECT_FALSE(place("limit-2"));
    // The call list is shared by the whole process, so both calls are ended here and alice's
    // binding removed, leaving nothing behind for other tests.
    SIPCallList().FinishCall("limit-1", "", true, 0, scsCancelled);
    SIPCallList().FinishCall("limit-2", "", true, 0, scsCancelled);
    SIPLocationService().UnregisterLocation(id);
}

}  // namespace
}  // namespace corvane
