// The call dialer through the real SIP UDP listener of the program: sipp
// plays the user's phone (it answers the dialer's INVITE, takes the REFER
// and reports the transfer by NOTIFY), plain UDP sockets play phones whose
// answers the tests steer. The requests' exact texts, the callers that are
// refused, the phone taken from siprefer.dat and the expiry of calls.
#include "sip/SIPDialer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "net/socket/ServerSocket.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"
#include "sip/SIPCalls.h"
#include "sip/SIPLocation.h"
#include "sip/SIPServer.h"
#include "sip/SIPServices.h"
#include "sip/SIPTransport.h"
#include "sip/testing/SIPDialerPhone.h"
#include "sip/testing/SIPTestListener.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/UdpReceiver.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

// The header lines of Msg in order, without the start line.
std::vector<std::string> HeaderLines(const std::string& msg) {
    std::vector<std::string> lines;
    std::size_t start = msg.find("\r\n") + 2;
    const std::size_t end = msg.find("\r\n\r\n");
    while (start < end) {
        const std::size_t next = msg.find("\r\n", start);
        lines.push_back(msg.substr(start, next - start));
        start = next + 2;
    }
    return lines;
}

std::string StartLine(const std::string& msg) {
    return msg.substr(0, msg.find("\r\n"));
}

std::string Header(const std::string& msg, const std::string& name) {
    return Trim(GetSIPHeader(msg, name + ": ", true, false));
}

// The phone's answer Status to Request, its To tagged Tag.
std::string Answer(const std::string& request, const std::string& status, const std::string& tag) {
    std::string m = "SIP/2.0 " + status + "\r\n";
    for (const std::string& line : HeaderLines(request)) {
        const std::string name = line.substr(0, line.find(':'));
        if (name == "Via" || name == "From" || name == "Call-ID" || name == "CSeq")
            m += line + "\r\n";
        else if (name == "To")
            m += line + (line.find(";tag=") == std::string::npos ? ";tag=" + tag : "") + "\r\n";
    }
    return m + "Content-Length: 0\r\n\r\n";
}

class SIPDialerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        install_ = new testing::TestInstallation();
        testing::AddDomainWithConfig(*install_, "sip.test", testing::MakeDomainConfig());
        testing::WriteDialerTestAccounts();
        port_ = testing::OpenDialerTestListener(udp_);
        ASSERT_NE(port_, 0);
        SIPProxySeams().Reset();
        InstallSIPDialerSeams();
    }
    static void TearDownTestSuite() {
        SIPProxySeams().Reset();
        SetSIPUDPSocket(nullptr);
        udp_.Close();
        delete install_;
    }
    void SetUp() override {
        MailServer().C_System_Services_SIP_Enable = true;
        SIPReferCalls().Clock = nullptr;
        ExpireAll();
        std::filesystem::remove_all(install_->MailFolder() + "sip.test/ann/~sip");
    }
    void TearDown() override { ExpireAll(); }

    // Empties the dialer's list (the housekeeping with a clock far ahead).
    static void ExpireAll() {
        SIPReferCalls().Clock = [] { return Now() + 1.0; };
        SIPReferCalls().ExpireReferCalls();
        SIPReferCalls().Clock = nullptr;
    }

    static void RegisterPhone(const std::string& alias, int port) {
        testing::RegisterTestPhone(alias, "sip.test", port);
    }
    static void Unregister(const std::string& alias) {
        testing::UnregisterTestPhone(alias + "@sip.test");
    }

    static testing::TestInstallation* install_;
    static TServerSocket udp_;
    static int port_;
};

testing::TestInstallation* SIPDialerTest::install_ = nullptr;
TServerSocket SIPDialerTest::udp_;
int SIPDialerTest::port_ = 0;

// The request of each step: the exact start line and header order, the
// hold SDP, the To tag once the phone gave one, Refer-To on the REFER, and
// the branches (the ACK of a failed INVITE shares the INVITE's, every
// other request has its own).
TEST(SIPDialerSteps, RequestsOfEachStep) {
    TMailServer& s = MailServer();
    const std::uint16_t savedPort = s.C_System_Services_SIP_Port;
    s.C_System_Services_SIP_Port = 5070;
    s.C_System_Services_SIP_CallerName = "";
    TSIPReferItem call;
    call.CallID = "20261220070000@pbx.test";
    call.RequestURI = "sip:ann@192.0.2.7:5062";
    call.Callee = "123@pbx.test";
    call.Target = "192.0.2.7:5062";
    call.Domain = "pbx.test";
    call.FromAddress = "calldialer@pbx.test";
    call.FromName = SIPDialerName() + " ";
    call.Created = UnixTimeToDateTime(1700000000);

    const std::string invite = BuildReferStep(call, "192.0.2.1");
    EXPECT_EQ(call.State, srsInviteResp);
    EXPECT_EQ(StartLine(invite), "INVITE sip:ann@192.0.2.7:5062 SIP/2.0");
    const std::string tag = call.FromTag;
    EXPECT_FALSE(tag.empty());
    const std::string from = "From: \"Call Dialer\" <sip:calldialer@pbx.test>;tag=" + tag;
    const std::vector<std::string> inviteLines = HeaderLines(invite);
    ASSERT_EQ(inviteLines.size(), 11u) << invite;
    const std::string inviteBranch = GetSIPParam(inviteLines[0], "branch");
    EXPECT_TRUE(inviteBranch.starts_with("z9hG4bK")) << inviteLines[0];
    const std::string sdp =
        "v=0\r\no=- 1700000000 1700000008 IN IP4 0.0.0.0\r\ns=Corvane SIP 10.0.3 RHEL5.4\r\n"
        "c=IN IP4 0.0.0.0\r\nt=0 0\r\nm=audio 8000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\n"
        "a=rtpmap:8 PCMA/8000\r\na=sendrecv\r\n";
    EXPECT_EQ(inviteLines, (std::vector<std::string>{
                               "Via: SIP/2.0/UDP 192.0.2.1:5070;rport;branch=" + inviteBranch,
                               "Record-Route: <sip:192.0.2.1:5070;lr>",
                               from,
                               "To: <sip:ann@192.0.2.7:5062>",
                               "Contact: <sip:calldialer@pbx.test>",
                               "Call-ID: 20261220070000@pbx.test",
                               "CSeq: 1 INVITE",
                               "Content-Length: " + std::to_string(sdp.size()),
                               "Content-Type: application/sdp",
                               "User-Agent: Corvane SIP 10.0.3 RHEL5.4",
                               "Max-Forwards: 20",
                           }));
    EXPECT_EQ(invite.substr(invite.find("\r\n\r\n") + 4), sdp);

    // The phone answered: ACK and REFER in the dialog, each a transaction
    // of its own.
    call.ToTag = "ph1";
    call.LegUp = true;
    call.State = srsAckReq;
    const std::string ack = BuildReferStep(call, "192.0.2.1");
    EXPECT_EQ(call.State, srsReferReq);
    const std::string refer = BuildReferStep(call, "192.0.2.1");
    EXPECT_EQ(call.State, srsReferResp);
    call.State = srsByeReq;
    const std::string bye = BuildReferStep(call, "192.0.2.1");
    EXPECT_EQ(call.State, srsDone);
    EXPECT_FALSE(call.LegUp);
    EXPECT_EQ(BuildReferStep(call, "192.0.2.1"), "");

    struct TCase {
        const std::string* msg;
        std::string method;
        std::vector<std::string> extra;  // after Contact
    };
    const TCase cases[] = {
        {&ack, "ACK", {}},
        {&refer, "REFER", {"Refer-To: <sip:123@pbx.test>"}},
        {&bye, "BYE", {}},
    };
    std::vector<std::string> branches{inviteBranch};
    for (const TCase& c : cases) {
        EXPECT_EQ(StartLine(*c.msg), c.method + " sip:ann@192.0.2.7:5062 SIP/2.0");
        std::vector<std::string> lines = HeaderLines(*c.msg);
        ASSERT_FALSE(lines.empty()) << c.method;
        const std::string branch = GetSIPParam(lines[0], "branch");
        for (const std::string& other : branches) EXPECT_NE(branch, other) << c.method;
        branches.push_back(branch);
        std::vector<std::string> expected = {
            "Via: SIP/2.0/UDP 192.0.2.1:5070;rport;branch=" + branch, from,
            "To: <sip:ann@192.0.2.7:5062>;tag=ph1", "Contact: <sip:calldialer@pbx.test>"};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        for (const std::string& line : {std::string("Call-ID: 20261220070000@pbx.test"),
                                        "CSeq: 1 " + c.method, std::string("Content-Length: 0"),
                                        std::string("User-Agent: Corvane SIP 10.0.3 RHEL5.4"),
                                        std::string("Max-Forwards: 20")})
            expected.push_back(line);
        EXPECT_EQ(lines, expected) << c.method;
        EXPECT_EQ(c.msg->substr(c.msg->find("\r\n\r\n") + 4), "") << c.method;
    }

    // A failed INVITE: its ACK belongs to the INVITE's transaction.
    TSIPReferItem failed = call;
    failed.State = srsInviteReq;
    failed.LegUp = false;
    const std::string second = BuildReferStep(failed, "192.0.2.1");
    failed.ToTag = "busy";
    failed.State = srsAckReq;
    const std::string failedAck = BuildReferStep(failed, "192.0.2.1");
    EXPECT_EQ(GetSIPParam(Header(failedAck, "Via"), "branch"),
              GetSIPParam(Header(second, "Via"), "branch"));
    EXPECT_EQ(Header(failedAck, "To"), "<sip:ann@192.0.2.7:5062>;tag=busy");
    s.C_System_Services_SIP_Port = savedPort;
}

// sipp plays the user's registered phone: the INVITE carries the hold SDP
// and the dialer's identity; the phone rings, answers and hears the ACK,
// then the REFER to the callee (a tel: number becomes a user of the
// caller's domain); a NOTIFY of "100 Trying" is answered and changes
// nothing, the NOTIFY of "200 OK" is answered and brings the BYE.
TEST_F(SIPDialerTest, RegisteredPhoneIsReferredToTheCallee) {
    testing::TempDir dir;
    const int phone = testing::FreeLoopbackPort();
    auto sipp = testing::StartSippPhone(dir, testing::kSippReferredPhone, phone);
    ASSERT_TRUE(testing::Eventually([&] { return testing::UDPPortBound(phone); }, 10000));
    RegisterPhone("ann", phone);
    EXPECT_TRUE(SIPReferCalls().StartReferCall("Ann <sip:ann@sip.test>", "tel:123", ""));
    EXPECT_EQ(sipp->Wait(30000), 0)
        << testing::ReadRaw(dir.File("sipp.out")) << testing::ReadRaw(dir.File("msg.log"));
    EXPECT_EQ(SIPReferCalls().Count(), 1u);
    Unregister("ann");
}

// A phone that refuses the call gets the ACK of its answer and nothing
// more: no REFER follows (sipp fails on any other request before the
// answer to its NOTIFY).
TEST_F(SIPDialerTest, RefusedCallIsOnlyAcknowledged) {
    const std::string scenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="busy phone">
  <recv request="INVITE"/>
  <send>
    <![CDATA[
      SIP/2.0 486 Busy Here
      [last_Via:]
      [last_From:]
      [last_To:];tag=busy
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
  <recv request="ACK">
    <action>
      <ereg regexp="^ *1 ACK" search_in="hdr" header="CSeq:" check_it="true" assign_to="c1"/>
      <ereg regexp="tag=busy" search_in="hdr" header="To:" check_it="true" assign_to="t1"/>
      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="from"/>
      <ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/>
    </action>
  </recv>
  <!-- A NOTIFY of the call: its answer comes after whatever the 486 made
       the dialer send. -->
  <send>
    <![CDATA[
      NOTIFY sip:calldialer@sip.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: [$to]
      To: [$from]
      [last_Call-ID:]
      CSeq: 1 NOTIFY
      Contact: <sip:ann@[local_ip]:[local_port]>
      Event: refer
      Subscription-State: active;expires=60
      Content-Type: message/sipfrag
      Content-Length: [len]

      SIP/2.0 100 Trying
    ]]>
  </send>
  <recv response="200"/>
  <Reference variables="c1,t1,from,to"/>
</scenario>
)XML";
    testing::TempDir dir;
    const int phone = testing::FreeLoopbackPort();
    auto sipp = testing::StartSippPhone(dir, scenario, phone);
    ASSERT_TRUE(testing::Eventually([&] { return testing::UDPPortBound(phone); }, 10000));
    RegisterPhone("ann", phone);
    EXPECT_TRUE(SIPReferCalls().StartReferCall("ann@sip.test", "bob", ""));
    EXPECT_EQ(sipp->Wait(30000), 0)
        << testing::ReadRaw(dir.File("sipp.out")) << testing::ReadRaw(dir.File("msg.log"));
    Unregister("ann");
}

// The dialer rings phones only for a local user account that holds a
// registration, whichever phone is named, and only while SIP is on.
TEST_F(SIPDialerTest, CallersThatAreRefused) {
    testing::UdpReceiver phone;
    RegisterPhone("ann", phone.Port());
    const std::string given = "desk@127.0.0.1:" + std::to_string(phone.Port());
    struct TCase {
        const char* name;
        std::string caller;
        std::string callee;
        std::string phone;
        bool sipOn;
    };
    const TCase cases[] = {
        {"SIP switched off", "ann@sip.test", "bob", "", false},
        {"no account", "nobody@sip.test", "bob", given, true},
        {"another domain", "ann@elsewhere.test", "bob", given, true},
        {"a group, not a user", "sales@sip.test", "bob", given, true},
        {"a user without registration", "bob@sip.test", "ann", given, true},
        {"no address", "ann", "bob", given, true},
        {"no callee", "ann@sip.test", "", "", true},
        {"a callee of only a scheme", "ann@sip.test", "sip:", "", true},
        {"a callee that adds a line", "ann@sip.test", "sip:bob\r\nX@sip.test", given, true},
        {"a callee with a blank", "ann@sip.test", "<sip:bob x@sip.test>", given, true},
        {"a phone that adds a header", "ann@sip.test", "bob", given + ">\r\nX-Evil: 1", true},
    };
    for (const TCase& c : cases) {
        MailServer().C_System_Services_SIP_Enable = c.sipOn;
        EXPECT_FALSE(SIPReferCalls().StartReferCall(c.caller, c.callee, c.phone)) << c.name;
        EXPECT_EQ(SIPReferCalls().Count(), 0u) << c.name;
        EXPECT_EQ(testing::BeforeProbe(phone, port_), "") << c.name;
    }
    MailServer().C_System_Services_SIP_Enable = true;
    // The same user with the same phone is rung, and nothing came before.
    EXPECT_TRUE(SIPReferCalls().StartReferCall("ann@sip.test", "bob", given));
    EXPECT_EQ(StartLine(phone.Receive(3000)),
              "INVITE sip:desk@127.0.0.1:" + std::to_string(phone.Port()) + " SIP/2.0");
    Unregister("ann");
}

// The phone of the caller's siprefer.dat: the first line whose expression
// matches the callee, its groups put into the address; a callee no line
// matches rings the registered phone. The callee keeps its own form.
TEST_F(SIPDialerTest, PhoneFromTheUsersReferFile) {
    testing::UdpReceiver registered;
    testing::UdpReceiver mobile;
    RegisterPhone("ann", registered.Port());
    const std::string folder = install_->MailFolder() + "sip.test/ann/~sip/";
    std::filesystem::create_directories(folder);
    testing::WriteRaw(folder + "siprefer.dat",
                      "\n  ^0([0-9]+)$ m$1@127.0.0.1:" + std::to_string(mobile.Port()) +
                          "  \n^9 never@127.0.0.1:1\n");
    struct TCase {
        std::string callee;
        testing::UdpReceiver* rung;
        std::string uri;
    };
    const TCase cases[] = {
        {"0301234", &mobile, "sip:m301234@127.0.0.1:" + std::to_string(mobile.Port())},
        {"4711", &registered, "sip:ann@127.0.0.1:" + std::to_string(registered.Port())},
    };
    for (const TCase& c : cases) {
        ASSERT_TRUE(SIPReferCalls().StartReferCall("ann@sip.test", c.callee, "")) << c.callee;
        const std::string invite = c.rung->Receive(3000);
        EXPECT_EQ(StartLine(invite), "INVITE " + c.uri + " SIP/2.0") << c.callee;
        // The phone answers: the REFER names the callee at the caller's
        // domain for a registered phone, at the phone's for a named one.
        ASSERT_TRUE(c.rung->Send(port_, Answer(invite, "200 OK", "m")));
        const std::string ack = c.rung->Receive(3000);
        EXPECT_EQ(StartLine(ack).substr(0, 4), "ACK ") << ack;
        const std::string refer = c.rung->Receive(3000);
        const std::string domain =
            c.rung == &mobile ? "127.0.0.1:" + std::to_string(mobile.Port()) : "sip.test";
        EXPECT_EQ(Header(refer, "Refer-To"), "<sip:" + c.callee + "@" + domain + ">") << refer;
    }
    EXPECT_EQ(testing::BeforeProbe(registered, port_), "");
    EXPECT_EQ(testing::BeforeProbe(mobile, port_), "");
    Unregister("ann");
}

// The phone's NOTIFY of the transfer: a NOTIFY of the dialer's call
// (its media type with or without parameters) is answered "200 OK" with
// the subscription lines gone, the dialer as Contact and no body; the
// transfer's final status (2xx, 4xx, 5xx) brings the BYE, a provisional
// one nothing, and a NOTIFY before the REFER's 2xx nothing either.
TEST_F(SIPDialerTest, TransferProgressByNotify) {
    testing::UdpReceiver phone;
    RegisterPhone("ann", phone.Port());
    struct TCase {
        std::string status;
        bool beforeAccept;
        std::string type;
        bool bye;
    };
    const TCase cases[] = {
        {"100 Trying", false, "message/sipfrag", false},
        {"180 Ringing", false, "message/sipfrag;version=2.0", false},
        {"200 OK", true, "message/sipfrag", false},
        {"200 OK", false, "message/sipfrag", true},
        {"486 Busy Here", false, "Message/Sipfrag;version=2.0", true},
        {"503 Service Unavailable", false, "message/sipfrag", true},
    };
    int cseq = 1;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.status + (c.beforeAccept ? " before the 202" : ""));
        ASSERT_TRUE(SIPReferCalls().StartReferCall("ann@sip.test", "bob", ""));
        const std::string invite = phone.Receive(3000);
        ASSERT_TRUE(phone.Send(port_, Answer(invite, "200 OK", "ph")));
        phone.Receive(3000);  // ACK
        const std::string refer = phone.Receive(3000);
        ASSERT_EQ(StartLine(refer).substr(0, 6), "REFER ");
        if (!c.beforeAccept) {
            ASSERT_TRUE(phone.Send(port_, Answer(refer, "202 Accepted", "ph")));
        }
        ++cseq;
        const std::string frag = "SIP/2.0 " + c.status + "\r\n";
        const std::string notify =
            "NOTIFY sip:calldialer@sip.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
            std::to_string(phone.Port()) + ";branch=z9hG4bK-n" + std::to_string(cseq) +
            "\r\nFrom: " + Header(refer, "To") + "\r\nTo: " + Header(refer, "From") +
            "\r\nCall-ID: " + Header(refer, "Call-ID") + "\r\nCSeq: " + std::to_string(cseq) +
            " NOTIFY\r\nContact: <sip:ann@127.0.0.1:" + std::to_string(phone.Port()) +
            ">\r\nEvent: refer\r\nSubscription-State: active;expires=60\r\nContent-Type: " +
            c.type + "\r\nContent-Length: " + std::to_string(frag.size()) + "\r\n\r\n" + frag;
        ASSERT_TRUE(phone.Send(port_, notify));
        const std::string answer = phone.Receive(3000);
        EXPECT_EQ(StartLine(answer), "SIP/2.0 200 OK") << answer;
        EXPECT_EQ(Header(answer, "Event"), "");
        EXPECT_EQ(Header(answer, "Subscription-State"), "");
        EXPECT_EQ(Header(answer, "Contact"), "<sip:calldialer@sip.test>");
        EXPECT_EQ(Header(answer, "Content-Length"), "0");
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "");
        if (c.bye) {
            const std::string next = phone.Receive(3000);
            EXPECT_EQ(StartLine(next).substr(0, 4), "BYE ") << next;
            EXPECT_EQ(Header(next, "Call-ID"), Header(invite, "Call-ID"));
        } else {
            EXPECT_EQ(testing::BeforeProbe(phone, port_), "");
        }
    }
    Unregister("ann");
}

// A call lives 120 seconds: the housekeeping keeps it before, removes it
// after, hanging up a phone leg that is still up; a late answer then
// finds no call. A refused REFER ends the held leg at once.
TEST_F(SIPDialerTest, CallsExpireAndHeldLegsEnd) {
    testing::UdpReceiver phone;
    RegisterPhone("ann", phone.Port());
    TDateTime now = Now();
    SIPReferCalls().Clock = [&] { return now; };

    ASSERT_TRUE(SIPReferCalls().StartReferCall("ann@sip.test", "bob", ""));
    const std::string invite = phone.Receive(3000);
    ASSERT_EQ(StartLine(invite).substr(0, 7), "INVITE ");
    ASSERT_TRUE(phone.Send(port_, Answer(invite, "200 OK", "up")));
    EXPECT_EQ(StartLine(phone.Receive(3000)).substr(0, 4), "ACK ");
    EXPECT_EQ(StartLine(phone.Receive(3000)).substr(0, 6), "REFER ");
    // The phone repeats its 2xx (the ACK went astray): it hears the ACK
    // again, and no second REFER.
    ASSERT_TRUE(phone.Send(port_, Answer(invite, "200 OK", "up")));
    EXPECT_EQ(StartLine(phone.Receive(3000)).substr(0, 4), "ACK ");
    EXPECT_EQ(testing::BeforeProbe(phone, port_), "");

    // A second call that is never answered.
    ASSERT_TRUE(SIPReferCalls().StartReferCall("ann@sip.test", "carl", ""));
    const std::string unanswered = phone.Receive(3000);
    ASSERT_EQ(StartLine(unanswered).substr(0, 7), "INVITE ");

    now += 119.0 / 86400.0;
    SIPProxySeams().DialerHousekeeping.CallIfSet();
    EXPECT_EQ(SIPReferCalls().Count(), 2u);
    EXPECT_EQ(testing::BeforeProbe(phone, port_), "");

    now += 2.0 / 86400.0;
    SIPProxySeams().DialerHousekeeping.CallIfSet();
    EXPECT_EQ(SIPReferCalls().Count(), 0u);
    const std::string bye = phone.Receive(3000);
    EXPECT_EQ(StartLine(bye).substr(0, 4), "BYE ") << bye;
    EXPECT_EQ(Header(bye, "Call-ID"), Header(invite, "Call-ID"));
    EXPECT_EQ(testing::BeforeProbe(phone, port_), "")
        << "the unanswered call ends without a request";

    // The late answer is not the dialer's any more: nothing is sent.
    ASSERT_TRUE(phone.Send(port_, Answer(unanswered, "200 OK", "late")));
    EXPECT_EQ(testing::BeforeProbe(phone, port_), "");

    // A refused transfer: the phone's leg gets its BYE.
    SIPReferCalls().Clock = nullptr;
    ASSERT_TRUE(SIPReferCalls().StartReferCall("ann@sip.test", "dora", ""));
    const std::string third = phone.Receive(3000);
    ASSERT_TRUE(phone.Send(port_, Answer(third, "200 OK", "up3")));
    phone.Receive(3000);  // ACK
    const std::string refer = phone.Receive(3000);
    ASSERT_EQ(StartLine(refer).substr(0, 6), "REFER ");
    ASSERT_TRUE(phone.Send(port_, Answer(refer, "603 Decline", "up3")));
    EXPECT_EQ(StartLine(phone.Receive(3000)).substr(0, 4), "BYE ");
    Unregister("ann");
}

}  // namespace
}  // namespace corvane
