// The call list on its own: the states a call goes through as its
// messages pass, the limit of simultaneous calls (the server's and a
// gateway's), the expiry of unanswered and answered calls on a test clock,
// the close by CRC-32, the display names, and the session list and
// figures the daemon reads.
#include "sip/SIPCalls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SessionRegistry.h"
#include "net/pipe/PipeUnit.h"
#include "platform/codec/CRC32.h"
#include "sip/SIPServices.h"

namespace corvane {
namespace {

std::string Invite(const std::string& callID, int cseq = 1) {
    return "INVITE sip:bob@sip.test:5070;user=phone SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-" +
           callID +
           "\r\n"
           "From: \"Al \\\"the\\\" Caller\" <sip:alice@client.test>;tag=1\r\n"
           "To: Bob <sip:bob@sip.test>\r\nCall-ID: " +
           callID + "\r\nCSeq: " + std::to_string(cseq) + " INVITE\r\n\r\n";
}

std::string Request(const std::string& method, const std::string& callID) {
    return method + " sip:bob@sip.test SIP/2.0\r\nCall-ID: " + callID + "\r\nCSeq: 1 " + method +
           "\r\n\r\n";
}

std::string Response(int code, const std::string& callID, const std::string& method = "INVITE") {
    return "SIP/2.0 " + std::to_string(code) + " X\r\nCall-ID: " + callID + "\r\nCSeq: 1 " +
           method + "\r\n\r\n";
}

class SIPCallsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SIPProxySeams().LogFinishedCall.Set([this](const TSIPCall& c) { logged_.push_back(c); });
        calls_.Clock = [this] { return now_; };
    }
    void TearDown() override {
        SIPProxySeams().Reset();
        MailServer().C_System_Services_SIP_MaxCalls = 0;
    }
    TSIPCallStatus StatusOf(const std::string& callID) {
        TGlobalLockGuard lock(tlStandard);
        const TSIPCall* call = calls_.FindCall(callID);
        return call == nullptr ? scsNone : call->Status;
    }

    TSIPCallsObject calls_;
    TDateTime now_ = 46000.5;
    std::vector<TSIPCall> logged_;
};

// Each sequence of messages leaves the call in a state or ends it with a
// logged status.
TEST_F(SIPCallsTest, StatesFromMessages) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Messages;  // after the INVITE
        TSIPCallStatus Open;                // the state when still tracked
        TSIPCallStatus Logged;              // scsNone: not ended
        std::int32_t LastCode;
    };
    const std::string id = "c";
    const TCase cases[] = {
        {"ringing", {Response(100, id), Response(180, id)}, scsNoAnswer, scsNone, 0},
        {"answered", {Response(180, id), Response(200, id)}, scsAnswered, scsNone, 200},
        {"the 200 of another request is no answer",
         {Response(200, id, "PRACK")},
         scsNoAnswer,
         scsNone,
         0},
        {"487 is busy", {Response(487, id)}, scsNone, scsBusy, 487},
        {"486 failed", {Response(486, id)}, scsNone, scsFailed, 486},
        {"503 is an error", {Response(503, id)}, scsNone, scsError, 503},
        {"3xx and 6xx leave it", {Response(302, id), Response(603, id)}, scsNoAnswer, scsNone, 0},
        {"cancelled", {Request("CANCEL", id)}, scsNone, scsCancelled, 0},
        {"a CANCEL after the answer does nothing",
         {Response(200, id), Request("CANCEL", id)},
         scsAnswered,
         scsNone,
         200},
        {"a failure after the answer does nothing",
         {Response(200, id), Response(481, id)},
         scsAnswered,
         scsNone,
         200},
        {"BYE ends the answered call",
         {Response(200, id), Request("BYE", id)},
         scsNone,
         scsAnswered,
         200},
        {"a re-INVITE rings again until its answer",
         {Response(200, id), Invite(id, 2)},
         scsNoAnswer,
         scsNone,
         200},
    };
    for (const TCase& c : cases) {
        logged_.clear();
        EXPECT_TRUE(calls_.TrackSIPMessage(Invite(id), nullptr));
        for (const std::string& m : c.Messages) EXPECT_TRUE(calls_.TrackSIPMessage(m, nullptr));
        EXPECT_EQ(StatusOf(id), c.Open) << c.Name;
        if (c.Logged == scsNone) {
            EXPECT_TRUE(logged_.empty()) << c.Name;
            calls_.FinishCall(id, "", true, 0, scsNone);
            continue;
        }
        ASSERT_EQ(logged_.size(), 1u) << c.Name;
        EXPECT_EQ(logged_[0].Status, c.Logged) << c.Name;
        EXPECT_EQ(logged_[0].LastCode, c.LastCode) << c.Name;
    }
    // What the INVITE told about the call.
    logged_.clear();
    calls_.TrackSIPMessage(Invite("fields"), nullptr);
    calls_.TrackSIPMessage(Request("BYE", "fields"), nullptr);
    ASSERT_EQ(logged_.size(), 1u);
    const TSIPCall& call = logged_[0];
    EXPECT_EQ(call.Callee, "bob@sip.test");
    EXPECT_EQ(call.Caller, "alice@client.test");
    EXPECT_EQ(call.CallerName, "Al \"the\" Caller");
    EXPECT_EQ(call.CalleeName, "Bob");
    EXPECT_EQ(call.CalleeAddress, "bob@sip.test");
    EXPECT_EQ(call.Branch, "z9hG4bK-fields");
    EXPECT_EQ(call.End, now_);
    // Without a Call-ID nothing is tracked, and the message passes.
    EXPECT_TRUE(calls_.TrackSIPMessage("INVITE sip:x@y SIP/2.0\r\n\r\n", nullptr));
    EXPECT_EQ(calls_.Count(), 0);
    EXPECT_EQ(calls_.TotalCalls(), static_cast<std::int32_t>(std::size(cases)) + 1);
}

// The limit counts the INVITE being checked: a limit of N lets exactly N
// calls run, for the server as for a gateway.
TEST_F(SIPCallsTest, LimitsAllowExactlyTheNumberSet) {
    std::int32_t gatewayMax = 2;
    SIPProxySeams().FindGateway.Set([&](std::string_view contact, std::int32_t& maxCalls,
                                        std::string& firstUser, void*& gateway) {
        if (contact != "gw@sip.test") return false;
        maxCalls = gatewayMax;
        firstUser = "desk@sip.test;other@sip.test";
        gateway = &gatewayMax;
        return true;
    });
    TSIPInfo info;
    info.FirstWord = "OPTIONS";
    MailServer().C_System_Services_SIP_MaxCalls = 1;
    calls_.TrackSIPMessage(Invite("one"), nullptr);
    calls_.TrackSIPMessage(Invite("two"), nullptr);
    EXPECT_TRUE(calls_.CanPlaceCall(info)) << "only INVITEs are limited";
    info.FirstWord = "INVITE";
    EXPECT_FALSE(calls_.CanPlaceCall(info));
    calls_.FinishCall("two", "", true, 0, scsNone);
    EXPECT_TRUE(calls_.CanPlaceCall(info));
    MailServer().C_System_Services_SIP_MaxCalls = 0;
    // Calls through the gateway: an INVITE to its contact address.
    const auto gatewayInvite = [](const std::string& id) {
        std::string m = Invite(id);
        m.replace(0, m.find(" SIP/2.0"), "INVITE sip:gw@sip.test");
        return m;
    };
    calls_.TrackSIPMessage(gatewayInvite("g1"), nullptr);
    {
        TGlobalLockGuard lock(tlStandard);
        const TSIPCall* g = calls_.FindCall("g1");
        ASSERT_NE(g, nullptr);
        EXPECT_TRUE(g->ViaGateway);
        EXPECT_EQ(g->GatewayName, "gw@sip.test");
        EXPECT_EQ(g->Gateway, &gatewayMax);
        EXPECT_EQ(g->CallType, sctDialIn);
        EXPECT_EQ(g->CalleeAddress, "desk@sip.test");
    }
    info.ToGateway = true;
    info.GatewayName = "gw@sip.test";
    EXPECT_TRUE(calls_.CanPlaceCall(info));
    calls_.TrackSIPMessage(gatewayInvite("g2"), nullptr);
    EXPECT_TRUE(calls_.CanPlaceCall(info));
    calls_.TrackSIPMessage(gatewayInvite("g3"), nullptr);
    EXPECT_FALSE(calls_.CanPlaceCall(info));
    gatewayMax = 0;
    EXPECT_TRUE(calls_.CanPlaceCall(info)) << "0: no gateway limit";
}

// One walk ends every call past its time: unanswered after 5 hours
// without a message, answered after 12 hours without one or 24 hours
// after the answer, each logged once, whatever the order of the list.
TEST_F(SIPCallsTest, ExpiryOfUnansweredAndAnsweredCalls) {
    const TDateTime hour = 1.0 / 24.0;
    const TDateTime start = now_;
    for (int i = 0; i < 50; ++i) {
        const std::string id = "call-" + std::to_string(i);
        calls_.TrackSIPMessage(Invite(id), nullptr);
        if (i % 2 == 1) calls_.TrackSIPMessage(Response(200, id), nullptr);
    }
    now_ = start + 5 * hour - 1.0 / 86400;
    calls_.ExpireCalls();
    EXPECT_TRUE(logged_.empty());
    now_ = start + 5 * hour + 1.0 / 86400;
    calls_.ExpireCalls();
    ASSERT_EQ(logged_.size(), 25u);
    for (const TSIPCall& c : logged_) EXPECT_EQ(c.Status, scsNoAnswer) << c.CallID;
    EXPECT_EQ(calls_.Count(), 25);
    // An answered call that keeps talking lives until its maximum.
    logged_.clear();
    now_ = start + 11 * hour;
    calls_.TrackSIPMessage(Request("INFO", "call-1"), nullptr);
    calls_.TrackSIPMessage(Invite("call-1", 2), nullptr);
    calls_.TrackSIPMessage(Response(200, "call-1"), nullptr);
    now_ = start + 12 * hour + 1.0 / 86400;
    calls_.ExpireCalls();
    EXPECT_EQ(logged_.size(), 24u);
    for (const TSIPCall& c : logged_) EXPECT_EQ(c.Status, scsAnswered) << c.CallID;
    logged_.clear();
    now_ = start + 11 * hour + 24 * hour + 1.0 / 86400;
    calls_.TrackSIPMessage(Request("INFO", "call-1"), nullptr);
    calls_.ExpireCalls();
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].CallID, "call-1");
    EXPECT_EQ(calls_.Count(), 0);
    EXPECT_EQ(calls_.PeakCalls(), 50);
}

TEST_F(SIPCallsTest, CloseByChecksumAndGateway) {
    calls_.TrackSIPMessage(Invite("close-me"), nullptr);
    calls_.TrackSIPMessage(Response(200, "close-me"), nullptr);
    calls_.CloseCallSession(CalcStringCRC32("close-me") + 1);
    EXPECT_EQ(calls_.Count(), 1);
    calls_.SetCallGateway("close-me", "gw@sip.test", nullptr);
    calls_.CloseCallSession(CalcStringCRC32("close-me"));
    EXPECT_EQ(calls_.Count(), 0);
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].Status, scsCancelled);
    EXPECT_TRUE(logged_[0].ViaGateway);
    EXPECT_EQ(logged_[0].GatewayName, "gw@sip.test");
}

TEST(SIPCallNamesTest, DisplayNamesAndForkBranches) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"Alice\" <sip:a@x>;tag=1", "Alice"},
        {"  Bob   Smith <sip:b@x>", "Bob   Smith"},
        {"\"Smith; John\" <sip:j@x>", "Smith; John"},
        {"\"back\\\\slash \\\"q\\\"\" <sip:q@x>", "back\\slash \"q\""},
        {"sip:plain@x;tag=2", "sip:plain@x"},
        {"<sip:a@x>", ""},
        {"", ""},
    };
    for (const auto& [value, name] : cases) EXPECT_EQ(SIPDisplayName(value), name) << value;
    // Distinct per fork and per request, the same for the same fork.
    EXPECT_EQ(SIPForkBranch("z9hG4bK-1", 0), SIPForkBranch("z9hG4bK-1", 0));
    EXPECT_NE(SIPForkBranch("z9hG4bK-1", 0), SIPForkBranch("z9hG4bK-1", 1));
    EXPECT_NE(SIPForkBranch("z9hG4bK-1", 0), SIPForkBranch("z9hG4bK-2", 0));
    EXPECT_TRUE(SIPForkBranch("", 3).starts_with("z9hG4bK"));
}

// The session list of the calls and of the registrations as 122-byte
// records, and the figures of the statistics request.
TEST(SIPSessionListTest, CallsAndRegistrations) {
    MailServer().C_System_Services_SIP_Enable = true;
    TSIPCallsObject& calls = SIPCallList();
    calls.TrackSIPMessage(Invite("list-1"), nullptr);
    std::string text;
    AppendSIPSessionList(stSIPCall, false, text);
    ASSERT_EQ(text.size() % sizeof(TSession), 0u);
    bool found = false;
    for (std::size_t at = 0; at < text.size(); at += sizeof(TSession)) {
        TSession record;
        std::memcpy(&record, text.data() + at, sizeof record);
        if (record.IP.str() != "list-1") continue;
        found = true;
        EXPECT_EQ(record.Service, stSIPCall);
        EXPECT_EQ(record.Id, CalcStringCRC32("list-1"));
        EXPECT_EQ(record.Handle, record.Id);
        EXPECT_TRUE(record.IsServer);
        EXPECT_EQ(record.Info.str(), "Al \"the\" Caller <alice@client.test> Bob <bob@sip.test>");
    }
    EXPECT_TRUE(found);
    std::string history;
    AppendSIPSessionList(stSIPCall, true, history);
    EXPECT_EQ(history, "");
    TStatistics stats{};
    FillSIPStatistics(stats);
    EXPECT_GE(stats.Client, 1u);
    EXPECT_EQ(stats.Client, stats.FailedVirus);
    EXPECT_GE(stats.FailedStaticFilter, 1u);
    CloseSIPItem(stSIPCall, CalcStringCRC32("list-1"));
    TGlobalLockGuard lock(tlStandard);
    EXPECT_EQ(calls.FindCall("list-1"), nullptr);
}

// A secondary node sends SIP to the primary node's host on this node's
// SIP port, whatever port the path settings give for the XMPP relay; a
// server that is no secondary node has no primary.
TEST(SIPServicesTest, ClusterPrimaryHostTakesTheNodesSIPPort) {
    const TServerPaths savedPaths = GetServerPaths();
    TMailServer& s = MailServer();
    const std::uint16_t savedPort = s.C_System_Services_SIP_Port;
    s.C_System_Services_SIP_Port = 5070;
    struct Case {
        bool secondary;
        const char* host;
        const char* expected;
    };
    const Case cases[] = {
        {true, "primary.example.org", "primary.example.org:5070"},
        {true, "10.0.0.1:5222", "10.0.0.1:5070"},
        {true, "[2001:db8::1]:5222", "[2001:db8::1]:5070"},
        {false, "primary.example.org", ""},
    };
    for (const Case& c : cases) {
        TServerPaths paths = savedPaths;
        paths.SharedHostSwitch = c.secondary;
        paths.SharedHost = c.host;
        SetServerPaths(paths);
        EXPECT_EQ(SIPClusterPrimaryHost(), c.expected) << c.host;
    }
    SetServerPaths(savedPaths);
    s.C_System_Services_SIP_Port = savedPort;
}

// Every start refreshes through the seams (each reloads only what
// changed): the rules, the gateways unless this is a cluster's secondary
// node, the media relay when it is on; the dump folder gets its default
// once. Nothing happens while SIP is off. The housekeeping runs its steps.
TEST(SIPServicesTest, StartAndHousekeepingSteps) {
    TMailServer& s = MailServer();
    const TMailServer saved = s;
    int rules = 0, gateways = 0, relay = 0, refresh = 0, dialer = 0;
    bool forced = false;
    std::string primary;
    TSIPProxySeams& seams = SIPProxySeams();
    seams.LoadSIPRules.Set([&] { ++rules; });
    seams.LoadGateways.Set([&](bool force) {
        ++gateways;
        forced = force;
    });
    seams.StartRTPRelay.Set([&] { ++relay; });
    seams.RefreshGatewayRegistrations.Set([&] { ++refresh; });
    seams.DialerHousekeeping.Set([&] { ++dialer; });
    seams.PrimaryNodeHost.Set([&] { return primary; });
    s.C_System_Log_Services_SIP = ltNo;
    s.C_System_Services_SIP_RTPDumpPath = "";
    s.C_System_Services_SIP_RTPProxy = rtpAll;
    s.C_System_Services_SIP_Enable = false;
    StartSIPServices(nullptr, true);
    EXPECT_EQ(rules + gateways + relay, 0);
    EXPECT_EQ(s.C_System_Services_SIP_RTPDumpPath.str(), "");
    s.C_System_Services_SIP_Enable = true;
    StartSIPServices(nullptr, true);
    EXPECT_EQ(s.C_System_Services_SIP_RTPDumpPath.str(), "logs/sip/rtpdump/");
    EXPECT_EQ(rules, 1);
    EXPECT_EQ(gateways, 1);
    EXPECT_TRUE(forced);
    EXPECT_EQ(relay, 1);
    s.C_System_Services_SIP_RTPDumpPath = "dumps/";
    s.C_System_Services_SIP_RTPProxy = rtpNone;
    primary = "primary.test";
    StartSIPServices(nullptr, false);
    EXPECT_EQ(s.C_System_Services_SIP_RTPDumpPath.str(), "dumps/");
    EXPECT_EQ(rules, 2);
    EXPECT_EQ(gateways, 1) << "a secondary node loads no gateways";
    EXPECT_EQ(relay, 1);
    RunSIPHousekeeping();
    EXPECT_EQ(refresh, 1);
    EXPECT_EQ(dialer, 1);
    seams.Reset();
    s = saved;
}

}  // namespace
}  // namespace corvane
