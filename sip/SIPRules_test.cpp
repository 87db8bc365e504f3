// The SIP rules file, the rule walk, the dial codes and redial, with the
// proxy's answers caught by a loopback peer.
#include "sip/SIPRules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/ServiceNotices.h"
#include "net/socket/ServerSocket.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "sip/SIPCallLog.h"
#include "sip/SIPLocation.h"
#include "sip/SIPServer.h"
#include "sip/SIPTransport.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/UdpReceiver.h"

namespace corvane {
namespace {

std::string StatusLine(const std::string& msg) {
    return msg.substr(0, msg.find("\r\n"));
}

class SIPRulesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (int attempt = 0; attempt < 20 && !udp_.GetActive(); ++attempt) {
            udp_.SetAddress("127.0.0.1");
            udp_.SocketType = stUDP;
            udp_.Port = static_cast<std::uint16_t>(testing::FreeLoopbackPort());
            udp_.OnGetThread = [](TObject*, TServerClientWinSocket*, TServerClientThread*& thread) {
                thread = nullptr;
            };
            try {
                udp_.Open();
            } catch (const std::exception&) {
                udp_.Close();
            }
        }
        ASSERT_TRUE(udp_.GetActive());
        SetSIPUDPSocket(&udp_);
    }
    static void TearDownTestSuite() {
        SetSIPUDPSocket(nullptr);
        udp_.Close();
    }

    void SetUp() override {
        testing::AddDomainWithConfig(inst_, "d.test", testing::MakeDomainConfig());
        TUserSetting ann = testing::MakeUser("ann;2001");
        ann.Variant.User.MailboxPath = "d.test/ann/";
        testing::WriteAccounts("d.test", {ann, testing::MakeUser("bob")});
        TMailServer& s = MailServer();
        s.C_System_Services_SIP_AwayPrefix = "*21";
        s.C_System_Services_SIP_ResetPrefix = "*22";
        s.C_System_Services_SIP_RedialPrefix = "*66";
        s.C_System_Services_SIP_LocalAccessHost = "sip.d.test";
        s.C_System_Services_SIP_RemoteAccessHost = "sip.d.test";
        ResetSIPRules();
    }
    void TearDown() override {
        ResetSIPRules();
        ControlTextCallHook().Reset();
        if (annId_ != 0) SIPLocationService().UnregisterLocation(annId_);
    }

    // ann@d.test registered from the peer's address and port.
    void RegisterAnn() {
        TSIPInfo info;
        info.Msg =
            "REGISTER sip:d.test SIP/2.0\r\nCall-ID: reg-ann\r\n"
            "Contact: <sip:ann@127.0.0.1>\r\n\r\n";
        info.RemoteAddress = "127.0.0.1";
        info.RemotePort = peer_.Port();
        info.Transport = "UDP";
        SIPLocationService().RegisterLocation(info, "reg-ann", "d.test", "ann;2001", "ann@d.test");
        annId_ = SIPLocationService().FindLocation("ann@d.test", 0, "")->Id;
    }

    // A request for User@d.test from From, as it came from Port (the
    // peer's by default), run through the rules step.
    bool Apply(const std::string& method, const std::string& user,
               const std::string& from = "ann@d.test", int port = 0, const std::string& extra = "",
               const std::string& body = "") {
        const int branch = ++branch_;
        const std::string m =
            method + " sip:" + user +
            " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_.Port()) +
            ";branch=z9hG4bK-r" + std::to_string(branch) + "\r\nFrom: <sip:" + from +
            ">;tag=f1\r\nTo: <sip:" + user + ">\r\nCall-ID: rules-" + std::to_string(branch) +
            "\r\nCSeq: 1 " + method + "\r\n" + extra +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        server_.ParseSIPInfo(m, nullptr);
        server_.Info.RemoteAddress = "127.0.0.1";
        server_.Info.RemotePort = static_cast<std::uint16_t>(port == 0 ? peer_.Port() : port);
        server_.Info.Transport = "UDP";
        return ApplySIPRules(server_);
    }

    void UseRules(const TSIPRules& rules) {
        ASSERT_TRUE(WriteSIPRules(inst_.Config(std::string(kSIPRulesFile)), rules));
        ResetSIPRules();
        ASSERT_TRUE(LoadSIPRules());
    }

    static TServerSocket udp_;
    testing::TestInstallation inst_;
    testing::UdpReceiver peer_;
    TSIPServer server_;
    std::int32_t annId_ = 0;
    int branch_ = 0;
};

TServerSocket SIPRulesTest::udp_;

TSIPRule Rule(const char* number, const char* target, bool stop = false) {
    TSIPRule r;
    r.Number = number;
    r.Target = target;
    r.Stop = stop;
    return r;
}

// The file as written (every element but STOP only when set, STOP
// always), read back whatever the children are named, and reloaded when
// its time changes.
TEST_F(SIPRulesTest, FileRoundTrip) {
    TSIPRule full{"Desk", "ann@d.test", "^1.*", "desk", "INVITE", "gw=2", "486 Busy Here", true};
    const std::string file = inst_.Config(std::string(kSIPRulesFile));
    ASSERT_TRUE(WriteSIPRules(file, {full, Rule("^2", "")}));
    EXPECT_EQ(testing::ReadRaw(file),
              "<RULES>\r\n   <RULE>\r\n      <TITLE>Desk</TITLE>\r\n      <NUMBER>^1.*</NUMBER>\r\n"
              "      <TARGET>desk</TARGET>\r\n      <OWNER>ann@d.test</OWNER>\r\n"
              "      <METHOD>INVITE</METHOD>\r\n      <SMS>gw=2</SMS>\r\n"
              "      <RESPONSE>486 Busy Here</RESPONSE>\r\n      <STOP>1</STOP>\r\n   </RULE>\r\n"
              "   <RULE>\r\n      <NUMBER>^2</NUMBER>\r\n      <STOP>0</STOP>\r\n   </RULE>\r\n"
              "</RULES>\r\n");
    // An independent parser reads it as well-formed XML.
    int rc = -1;
    const std::string lint = testing::ToolOutput("xmllint --noout '" + file + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << lint;
    TSIPRules read;
    ASSERT_TRUE(ReadSIPRules(file, read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].Title, "Desk");
    EXPECT_EQ(read[0].Owner, "ann@d.test");
    EXPECT_EQ(read[0].SMS, "gw=2");
    EXPECT_EQ(read[0].Response, "486 Busy Here");
    EXPECT_TRUE(read[0].Stop);
    EXPECT_FALSE(read[1].Stop);

    testing::WriteRaw(file,
                      "<RULES><ITEM><NUMBER>^9</NUMBER><STOP>TRUE</STOP></ITEM>"
                      "<X><TARGET>a&amp;b</TARGET></X></RULES>");
    ASSERT_TRUE(ReadSIPRules(file, read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0].Stop);
    EXPECT_EQ(read[1].Target, "a&b");
    for (const char* bad : {"", "<OTHER><RULE/></OTHER>", "<RULES></RULES>", "\x01\x02<<"}) {
        testing::WriteRaw(file, bad);
        EXPECT_FALSE(ReadSIPRules(file, read)) << bad;
        EXPECT_TRUE(read.empty());
    }

    ASSERT_TRUE(WriteSIPRules(file, {Rule("^5", "five")}));
    SetFileModTime(file, 1000000);
    EXPECT_TRUE(LoadSIPRules());
    EXPECT_EQ(CurrentSIPRules().size(), 1u);
    EXPECT_FALSE(LoadSIPRules());
    ASSERT_TRUE(WriteSIPRules(file, {Rule("^5", "five"), Rule("^6", "six")}));
    SetFileModTime(file, 1000100);
    EXPECT_TRUE(LoadSIPRules());
    EXPECT_EQ(CurrentSIPRules().size(), 2u);
    RemoveFile(file);
    EXPECT_TRUE(LoadSIPRules());
    EXPECT_TRUE(CurrentSIPRules().empty());
}

// The first match only (a broken pattern matches nothing); a bare target gets the request's domain;
// "%=" rewrites the request-URI and adds nothing; a response with Stop answers and ends the
// request; a method pattern.
TEST_F(SIPRulesTest, RuleWalk) {
    TSIPRule busy = Rule("^busy", "", true);
    busy.Response = "486 Busy Here";
    TSIPRule options = Rule("^opt", "lab");
    options.Method = "^OPTIONS$";
    // A pattern that does not compile matches nothing.
    UseRules({Rule("^1(", "broken"), Rule("^1.*", "desk"), Rule("^1", "lab"),
              Rule("^rw(.*)@.*$", "$1@pbx.d.test%="), busy, options});

    EXPECT_TRUE(Apply("INVITE", "1234@d.test"));
    EXPECT_EQ(server_.Info.Targets, std::vector<std::string>{"sip:desk@d.test"});

    EXPECT_TRUE(Apply("INVITE", "rw42@d.test"));
    EXPECT_TRUE(server_.Info.Targets.empty());
    EXPECT_EQ(server_.Info.RequestUser, "42@pbx.d.test");
    EXPECT_EQ(peer_.Receive(200), "");

    EXPECT_FALSE(Apply("INVITE", "busy@d.test"));
    EXPECT_EQ(StatusLine(peer_.Receive(3000)), "SIP/2.0 486 Busy Here");
    EXPECT_TRUE(server_.Info.Targets.size() <= 1);

    EXPECT_TRUE(Apply("INVITE", "opt@d.test"));
    EXPECT_TRUE(server_.Info.Targets.empty());
    EXPECT_TRUE(Apply("OPTIONS", "opt@d.test"));
    EXPECT_EQ(server_.Info.Targets, std::vector<std::string>{"sip:lab@d.test"});
    EXPECT_TRUE(Apply("INVITE", "nobody@d.test"));
    EXPECT_TRUE(server_.Info.Targets.empty());
}

// An administrator's rule that sends outside the server's domains is
// followed for the caller's own device only; others get 403.
TEST_F(SIPRulesTest, OutsideTargetNeedsAnAuthenticatedCaller) {
    RegisterAnn();
    UseRules({Rule("^out", "x@far.test"), Rule("^in", "bob")});
    EXPECT_FALSE(Apply("INVITE", "out@d.test", "carol@far.test"));
    EXPECT_EQ(StatusLine(peer_.Receive(3000)), "SIP/2.0 403 Forbidden");
    EXPECT_FALSE(Apply("INVITE", "out@d.test", "ann@d.test", peer_.Port() + 1));
    EXPECT_EQ(StatusLine(peer_.Receive(3000)), "SIP/2.0 403 Forbidden");
    EXPECT_TRUE(Apply("INVITE", "out@d.test"));
    EXPECT_EQ(server_.Info.Targets, std::vector<std::string>{"sip:x@far.test"});
    EXPECT_TRUE(Apply("INVITE", "in@d.test", "carol@far.test"));
    EXPECT_EQ(server_.Info.Targets, std::vector<std::string>{"sip:bob@d.test"});
}

// A text MESSAGE becomes an SMS: the body converted to UTF-8, the number
// from the target, the rule's parameters only; a number that is not a
// telephone number sends nothing.
TEST_F(SIPRulesTest, MessageAsSMS) {
    RegisterAnn();
    std::vector<std::string> sent;
    ControlTextCallHook().Set([&](std::string&, std::string_view function, std::string_view arg) {
        EXPECT_EQ(function, "SMSHTTP");
        sent.emplace_back(arg);
        return true;
    });
    TSIPRule sms = Rule("^sms(.*)@", "$1");
    sms.SMS = "gateway=eu";
    sms.Method = "^MESSAGE$";
    UseRules({sms});
    const std::string latin = "Content-Type: text/plain; charset=iso-8859-1\r\n";
    EXPECT_TRUE(
        Apply("MESSAGE", "sms+4412345@d.test", "ann@d.test", 0, latin, "  Gr\xfc\xdf Dich \r\n"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0],
              "data=Gr%C3%BC%C3%9F%20Dich&number=%2B4412345&sender=ann%40d.test&authenticated=1&"
              "maxmsgs=1&gateway=eu&user=ann%40d.test");
    sent.clear();
    for (const char* user :
         {"sms123&user=boss@d.test", "sms12%3Fuser%3Dboss@d.test", "smsabc@d.test"})
        Apply("MESSAGE", user, "ann@d.test", 0, latin, "hi");
    EXPECT_TRUE(sent.empty()) << sent[0];
    Apply("MESSAGE", "sms5@d.test", "ann@d.test", 0, "Content-Type: application/sdp\r\n", "hi");
    EXPECT_TRUE(sent.empty());
}

// The away code from the owner's device sets one forwarding rule (again:
// replaces it), which then forwards calls to the owner's addresses; from
// another source it is refused; without a registration nothing changes;
// the reset code removes the rule and the empty file.
TEST_F(SIPRulesTest, AwayAndResetCodes) {
    const std::string file = inst_.Config(std::string(kSIPRulesFile));
    EXPECT_FALSE(Apply("INVITE", "*21555@d.test"));
    EXPECT_EQ(StatusLine(peer_.Receive(3000)), "SIP/2.0 200 OK");
    EXPECT_TRUE(CurrentSIPRules().empty());

    RegisterAnn();
    EXPECT_FALSE(Apply("INVITE", "*21444@d.test"));
    EXPECT_EQ(StatusLine(peer_.Receive(3000)), "SIP/2.0 200 OK");
    EXPECT_FALSE(Apply("INVITE", "*21555@d.test"));
    EXPECT_EQ(StatusLine(peer_.Receive(3000)), "SIP/2.0 200 OK");
    TSIPRules rules = CurrentSIPRules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].Owner, "ann@d.test");
    EXPECT_EQ(rules[0].Target, "555@d.test");
    EXPECT_FALSE(rules[0].Stop);
    TSIPRules onFile;
    ASSERT_TRUE(ReadSIPRules(file, onFile));
    EXPECT_EQ(onFile.size(), 1u);

    EXPECT_TRUE(Apply("INVITE", "ann@d.test", "carol@far.test"));
    EXPECT_EQ(server_.Info.Targets, std::vector<std::string>{"sip:555@d.test"});
    EXPECT_TRUE(Apply("INVITE", "2001@d.test", "carol@far.test"));
    EXPECT_EQ(server_.Info.Targets, std::vector<std::string>{"sip:555@d.test"});
    EXPECT_TRUE(Apply("INVITE", "bob@d.test", "carol@far.test"));
    EXPECT_TRUE(server_.Info.Targets.empty());

    // A forged From: someone else's source.
    EXPECT_FALSE(Apply("INVITE", "*21999@d.test", "ann@d.test", peer_.Port() + 1));
    EXPECT_EQ(StatusLine(peer_.Receive(3000)), "SIP/2.0 403 Forbidden");
    EXPECT_FALSE(Apply("INVITE", "*22@d.test", "ann@d.test", peer_.Port() + 1));
    EXPECT_EQ(StatusLine(peer_.Receive(3000)), "SIP/2.0 403 Forbidden");
    ASSERT_EQ(CurrentSIPRules().size(), 1u);
    EXPECT_EQ(CurrentSIPRules()[0].Target, "555@d.test");

    EXPECT_FALSE(Apply("INVITE", "*22@d.test"));
    EXPECT_EQ(StatusLine(peer_.Receive(3000)), "SIP/2.0 200 OK");
    EXPECT_TRUE(CurrentSIPRules().empty());
    EXPECT_FALSE(FileExists(file));
}

// Redial takes the last number of the caller's log: the callee of an
// outgoing call, the caller of an incoming one, never a dial code; last
// month's log (35 days back) when this month has none.
TEST_F(SIPRulesTest, RedialFromTheMonthlyLog) {
    TSIPCall out;
    out.Start = out.End = Now();
    out.Caller = "ann@d.test";
    out.Callee = out.CalleeAddress = "555@d.test";
    out.CallType = sctDialOut;
    TSIPCall in = out;
    in.Caller = "carol@far.test";
    in.Callee = "ann@d.test";
    in.CallType = sctDialIn;
    TSIPCall code = out;
    code.Callee = "*21555@d.test";
    const std::string earlier = SIPUserCallLogFile("ann@d.test", Now() - kSIPRedialFallbackDays);
    WriteCallLog(in, earlier);
    EXPECT_EQ(SIPLastDialledNumber("ann@d.test", Now()), "carol@far.test");
    const std::string now = SIPUserCallLogFile("ann@d.test", Now());
    WriteCallLog(out, now);
    WriteCallLog(code, now);
    EXPECT_EQ(SIPLastDialledNumber("ann@d.test", Now()), "555@d.test");
    EXPECT_TRUE(Apply("INVITE", "*66@d.test"));
    EXPECT_EQ(server_.Info.Targets, std::vector<std::string>{"sip:555@d.test"});
    EXPECT_EQ(server_.Info.RequestUser, "*66@d.test");
    WriteCallLog(in, now);
    EXPECT_EQ(SIPLastDialledNumber("ann@d.test", Now()), "carol@far.test");
    EXPECT_EQ(SIPLastDialledNumber("bob@d.test", Now()), "");
    EXPECT_EQ(SIPLastDialledNumber("nobody@d.test", Now()), "");
}

}  // namespace
}  // namespace corvane
