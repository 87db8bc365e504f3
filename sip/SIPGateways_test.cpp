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
#include "sip/SIPCalls.h"
#include "sip/SIPGatewayRouting.h"
#include "sip/SIPLocation.h"
#include "sip/SIPServer.h"
#include "sip/SIPServices.h"
#include "sip/SIPTransport.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

std::string GatewayXML(const std::string& body) {
    return "<GATEWAYS><GATEWAY>" + body + "</GATEWAY></GATEWAYS>";
}

class SIPGatewaysTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        install_ = new testing::TestInstallation();
        install_->AddDomains({"sip.test"});
        for (int attempt = 0; attempt < 20 && !udp_.GetActive(); ++attempt) {
            port_ = testing::FreeLoopbackPort();
            udp_.SetAddress("127.0.0.1");
            udp_.SocketType = stUDP;
            udp_.Port = static_cast<std::uint16_t>(port_);
            udp_.OnGetThread = [](TObject*, TServerClientWinSocket* client,
                                  TServerClientThread*& thread) {
                thread = nullptr;
                HandleSIPDatagram(client);
            };
            try {
                udp_.Open();
            } catch (const std::exception&) {
                udp_.Close();
            }
        }
        ASSERT_TRUE(udp_.GetActive());
        TMailServer& s = MailServer();
        s.C_System_Services_SIP_Enable = true;
        s.C_System_Services_SIP_Port = static_cast<std::uint16_t>(port_);
        s.C_System_Services_SIP_SSLPort = 0;
        s.C_System_Services_SIP_LocalAccessHost = "127.0.0.1";
        s.C_System_Services_SIP_RemoteAccessHost = "127.0.0.1";
        s.C_System_Services_SIP_DNSEnabled = false;
        s.C_System_Services_SIP_LocalNet = "";
        SetSIPUDPSocket(&udp_);
        SIPProxySeams().Reset();
        InstallSIPGatewaySeams();
    }
    static void TearDownTestSuite() {
        SIPProxySeams().Reset();
        SetSIPUDPSocket(nullptr);
        udp_.Close();
        SIPGateways().Gateways.clear();
        delete install_;
    }
    void SetUp() override {
        SIPGateways().Gateways.clear();
        SIPGateways().FileTime = -1;
    }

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
    EXPECT_EQ(g.Contact, "acct. p.test @sip.test");  // values as written
    EXPECT_EQ(g.Expire, 600);
    EXPECT_EQ(g.MaxCalls, 0);
    EXPECT_TRUE(g.ReplaceTo);
    ASSERT_EQ(g.Rules.size(), 1u);
    EXPECT_EQ(g.Rules[0].Rewrite, "$1");
    EXPECT_EQ(list.FindGateway("same@sip.test", sgfContact), list.Gateways[1].get());
    EXPECT_EQ(list.FindGateway("b@q.test", sgfAccount), list.Gateways[1].get());
    EXPECT_EQ(list.FindGateway("", sgfCall), nullptr);

    ASSERT_TRUE(list.SaveGateways());
    struct stat st {};
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = testing::ReadRaw(File());
    EXPECT_EQ(text.find("<?xml"), std::string::npos);
    EXPECT_NE(text.find("<SERVER>p.test</SERVER>"), std::string::npos) << text;
    const std::vector<std::string> order = {
        "<ACTIVE>",   "<NOREGISTER>",  "<SERVER>",       "<USER>",       "<PASS>",
        "<CONTACT>",  "<EXPIRE>600",   "<KEEPURI>",      "<MAXCALLS>0",  "<RULES>",
        "<RESTRICT>", "<BYPASSLOCAL>", "<_REGISTERED>0", "<_REMOTEPORT>"};
    std::size_t at = 0;
    for (const std::string& element : order) {
        const std::size_t next = text.find(element, at);
        ASSERT_NE(next, std::string::npos) << element << "\n" << text;
        at = next;
    }
    EXPECT_EQ(text.find("<TITLE>"), std::string::npos);

    // The own write is not read again; Force reads it and keeps objects.
    list.Gateways[1]->Registered = true;
    list.Gateways[1]->RegisterCallID = "kept";
    EXPECT_FALSE(list.LoadGateways(File(), false));
    ASSERT_TRUE(list.LoadGateways(File(), true));
    EXPECT_EQ(list.Gateways[1]->RegisterCallID, "kept");
    EXPECT_EQ(list.Gateways[2]->RegisterCallID, "");

    // A missing file leaves no gateway.
    EXPECT_FALSE(list.LoadGateways(File() + ".none", true));
    EXPECT_TRUE(list.Gateways.empty());
}

TEST_F(SIPGatewaysTest, DigestAndChallengeRealm) {
    TSIPGateway g;
    g.User = "acct";
    g.Password = "pw";
    EXPECT_EQ(BuildDigestAuthorization(g, "sip:p.test", "REGISTER"), "");
    TSIPInfo info;
    info.StatusCode = 407;
    info.Msg =
        "SIP/2.0 407 Proxy Authentication Required\r\nTo: <sip:+4930@sip.test>\r\n"
        "Proxy-Authenticate: Digest realm=\"p.test\", nonce=\"n1\"\r\n\r\n";
    StoreGatewayChallenge(g, info);
    EXPECT_TRUE(g.ProxyChallenge);
    EXPECT_EQ(g.Realm, "p.test");
    EXPECT_NE(info.Msg.find("realm=\"sip.test\", nonce=\"n1\""), std::string::npos) << info.Msg;
    // RFC 2617 without qop, as python3 hashlib computes it.
    const std::string credentials = BuildDigestAuthorization(g, "sip:x@p.test", "INVITE");
    EXPECT_NE(credentials.find("opaque=\"\",algorithm=MD5"), std::string::npos) << credentials;
    EXPECT_NE(credentials.find("response=\"3c951002cd15b697dbf8529cfa3eefc4\""), std::string::npos)
        << credentials;
    EXPECT_EQ(MaskSIPCredentials("INVITE x SIP/2.0\r\nProxy-Authorization: " + credentials +
                                 "\r\n\r\nresponse=\"body\"")
                  .find("response=\"" + credentials.substr(credentials.find("response=") + 10, 8)),
              std::string::npos);
}

}  // namespace
}  // namespace corvane
