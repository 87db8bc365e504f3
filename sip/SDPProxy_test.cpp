// The SDP rewriting of messages on their way out and the release of a
// call's relay entries, against a recording fake of the relay: which
// messages are rewritten (relay mode, content type, forwarded answers
// only), what the lines become, the lengths, and which ends release.
#include "sip/SDPProxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "sip/SIPCalls.h"
#include "sip/SIPMessage.h"
#include "sip/SIPServer.h"

namespace corvane {
namespace {

constexpr const char* kSDP =
    "v=0\r\no=alice 1 1 IN IP4 192.168.1.20\r\ns=-\r\nc=IN IP4 192.168.1.20\r\nt=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\n";

std::string Message(const std::string& startLine, const std::string& body,
                    const std::string& type = "application/sdp", const std::string& extra = "") {
    std::string m = startLine + "\r\n";
    m += "Via: SIP/2.0/UDP 192.168.1.20:5070;branch=z9hG4bK-1\r\n";
    m += "From: <sip:alice@sip.test>;tag=a\r\nTo: <sip:bob@sip.test>\r\n";
    m += "Call-ID: call-1@test\r\nCSeq: 1 INVITE\r\n";
    m += "Contact: <sip:alice@192.168.1.20:5070>\r\n" + extra;
    if (!body.empty()) m += "Content-Type: " + type + "\r\n";
    m += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return m;
}

std::string Body(const std::string& msg) {
    return msg.substr(msg.find("\r\n\r\n") + 4);
}

struct Allocation {
    std::string CallID, Contact, Host, RelayIP;
    int Index;
    std::uint16_t Port;
};

class SDPProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = std::make_unique<TMailServer>(MailServer());
        TMailServer& s = MailServer();
        s.C_System_Services_SIP_LocalNet = "192.168.0.0/16";
        s.C_System_Services_SIP_LocalAccessHost = "10.0.0.1";
        s.C_System_Services_SIP_RemoteAccessHost = "203.0.113.5";
        s.C_System_Services_SIP_SDPRemoteAccessHost = "";
        s.C_System_Services_SIP_Port = 5060;
        s.C_System_Services_SIP_SSLPort = 5061;
        s.C_System_Services_SIP_DNSEnabled = false;
        s.C_System_Services_SIP_RTPProxy = rtpAll;
        relay_.Allocate = [this](std::string_view callID, std::string_view contact, int index,
                                 std::string_view host, std::uint16_t port,
                                 std::string_view relayIP, std::uint16_t& local) {
            allocations_.push_back({std::string(callID), std::string(contact), std::string(host),
                                    std::string(relayIP), index, port});
            local = static_cast<std::uint16_t>(20000 + index);
            return true;
        };
        relay_.Release = [this](std::string_view callID) {
            released_.emplace_back(callID);
            return true;
        };
    }
    void TearDown() override { MailServer() = *saved_; }

    // Sends Msg to Dest; Forwarded tells whether the server relays a
    // response (else it answers the request itself).
    bool Process(std::string& msg, const std::string& dest, bool forwardedResponse = false) {
        TSIPServer server;
        server.Info.IsResponse = forwardedResponse;
        if (forwardedResponse) server.Info.StatusCode = std::stoi(msg.substr(8, 3));
        server.Info.RemoteAddress = "192.168.1.20";
        return ProcessSDPMessage(server, msg, dest, relay_);
    }

    std::unique_ptr<TMailServer> saved_;
    TSDPRelay relay_;
    std::vector<Allocation> allocations_;
    std::vector<std::string> released_;
};

TEST_F(SDPProxyTest, RewritesConnectionAndMediaLines) {
    std::string msg = Message("INVITE sip:bob@192.168.1.30 SIP/2.0", kSDP);
    ASSERT_TRUE(Process(msg, "192.168.1.30:5060"));
    const std::string body = Body(msg);
    EXPECT_EQ(body,
              "v=0\r\no=alice 1 1 IN IP4 192.168.1.20\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
              "m=audio 20000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\n");
    EXPECT_EQ(GetSIPHeader(msg, "Content-Length: ", true, false), std::to_string(body.size()));
    EXPECT_EQ(msg.find("Content-Length: ", msg.find("Content-Length: ") + 1), std::string::npos);
    ASSERT_EQ(allocations_.size(), 1u);
    EXPECT_EQ(allocations_[0].CallID, "call-1@test");
    EXPECT_EQ(allocations_[0].Contact, "<sip:alice@192.168.1.20:5070>");
    EXPECT_EQ(allocations_[0].Host, "192.168.1.20");
    EXPECT_EQ(allocations_[0].Port, 49170);
    EXPECT_EQ(allocations_[0].RelayIP, "10.0.0.1");

    // Two media lines, a port count, a media-level connection line, an
    // outside destination (the remote access host), bare line feeds.
    std::string two = Message("INVITE sip:bob@198.51.100.9 SIP/2.0",
                              "v=0\nc=IN IP4 192.168.1.20\nm=audio 4000/2 RTP/AVP 0\n"
                              "m=video 4002 RTP/AVP 96\nc=IN IP4 192.168.1.20 extra\n");
    allocations_.clear();
    ASSERT_TRUE(Process(two, "198.51.100.9"));
    EXPECT_EQ(Body(two),
              "v=0\nc=IN IP4 203.0.113.5\nm=audio 20000 RTP/AVP 0\nm=video 20001 RTP/AVP 96\n"
              "c=IN IP4 203.0.113.5 extra\n");
    ASSERT_EQ(allocations_.size(), 2u);
    EXPECT_EQ(allocations_[0].Port, 4000);
    EXPECT_EQ(allocations_[1].Index, 1);
}

TEST_F(SDPProxyTest, WhichMessagesAreRewritten) {
    const struct {
        const char* Name;
        TRTPProxy Mode;
        std::string Msg;
        const char* Dest;
        bool Forwarded;
        bool Rewritten;
    } cases[] = {
        {"local to local, rtpExternal", rtpExternal,
         Message("INVITE sip:b@192.168.1.30 SIP/2.0", kSDP), "192.168.1.30", false, false},
        {"local to outside, rtpExternal", rtpExternal,
         Message("INVITE sip:b@198.51.100.9 SIP/2.0", kSDP), "198.51.100.9", false, true},
        {"rtpNone", rtpNone, Message("INVITE sip:b@198.51.100.9 SIP/2.0", kSDP), "198.51.100.9",
         false, false},
        {"type with parameters", rtpAll,
         Message("INVITE sip:b@1.2.3.4 SIP/2.0", kSDP, "application/sdp;x=y"), "1.2.3.4", false,
         false},
        {"upper-case type", rtpAll,
         Message("INVITE sip:b@1.2.3.4 SIP/2.0", kSDP, "Application/SDP"), "1.2.3.4", false, true},
        {"forwarded 200", rtpAll, Message("SIP/2.0 200 OK", kSDP), "1.2.3.4", true, true},
        {"forwarded 183", rtpAll, Message("SIP/2.0 183 Session Progress", kSDP), "1.2.3.4", true,
         true},
        {"forwarded 180", rtpAll, Message("SIP/2.0 180 Ringing", kSDP), "1.2.3.4", true, false},
        {"forwarded 486", rtpAll, Message("SIP/2.0 486 Busy Here", kSDP), "1.2.3.4", true, false},
        {"own 200", rtpAll, Message("SIP/2.0 200 OK", kSDP), "1.2.3.4", false, false},
    };
    for (const auto& c : cases) {
        MailServer().C_System_Services_SIP_RTPProxy = c.Mode;
        allocations_.clear();
        std::string msg = c.Msg;
        EXPECT_EQ(Process(msg, c.Dest, c.Forwarded), c.Rewritten) << c.Name;
        EXPECT_EQ(msg != c.Msg, c.Rewritten) << c.Name;
        EXPECT_EQ(!allocations_.empty(), c.Rewritten && c.Mode != rtpNone) << c.Name;
    }
}

TEST_F(SDPProxyTest, ReleasesOnFailuresAndEnds) {
    const struct {
        std::string Msg;
        bool Forwarded;
        bool Released;
    } cases[] = {
        {Message("SIP/2.0 486 Busy Here", ""), true, true},
        {Message("SIP/2.0 503 Service Unavailable", ""), true, true},
        {Message("SIP/2.0 603 Decline", ""), true, false},
        {Message("SIP/2.0 200 OK", ""), true, false},
        {Message("BYE sip:b@1.2.3.4 SIP/2.0", ""), false, true},
        {Message("CANCEL sip:b@1.2.3.4 SIP/2.0", ""), false, true},
        {Message("BYE sip:b@1.2.3.4 SIP/2.0", "", "",
                 "X-Corvane-Call-Status: cancel-multi-call\r\n"),
         false, false},
        {Message("CANCEL sip:b@1.2.3.4 SIP/2.0", "", "",
                 "X-Corvane-Call-Status: cancel-multi-call\r\n"),
         false, false},
    };
    for (const auto& c : cases) {
        released_.clear();
        std::string msg = c.Msg;
        Process(msg, "1.2.3.4", c.Forwarded);
        EXPECT_EQ(released_.size(), c.Released ? 1u : 0u) << c.Msg.substr(0, 30);
        if (c.Released) {
            EXPECT_EQ(released_[0], "call-1@test");
        }
    }
}

// Inside an answered call, a refused re-INVITE or a refused request of
// another kind keeps the call's media; only a failure of the INVITE that
// opened the call (or of a call no longer listed) releases it.
TEST_F(SDPProxyTest, FailuresInsideARunningCallKeepItsMedia) {
    const auto withCSeq = [](std::string msg, const std::string& cseq) {
        const std::string from = "CSeq: 1 INVITE";
        msg.replace(msg.find(from), from.size(), "CSeq: " + cseq);
        return msg;
    };
    TSIPCallsObject& calls = SIPCallList();
    ASSERT_TRUE(calls.TrackSIPMessage(Message("INVITE sip:bob@sip.test SIP/2.0", kSDP), nullptr));
    ASSERT_TRUE(calls.TrackSIPMessage(Message("SIP/2.0 200 OK", kSDP), nullptr));
    const struct {
        std::string Msg;
        bool Released;
    } cases[] = {
        {withCSeq(Message("SIP/2.0 491 Request Pending", ""), "2 INVITE"), false},
        {withCSeq(Message("SIP/2.0 488 Not Acceptable Here", ""), "2 INVITE"), false},
        {withCSeq(Message("SIP/2.0 481 Call Does Not Exist", ""), "3 INFO"), false},
        {Message("SIP/2.0 486 Busy Here", ""), true},
    };
    for (const auto& c : cases) {
        released_.clear();
        std::string msg = c.Msg;
        Process(msg, "1.2.3.4", true);
        EXPECT_EQ(released_.size(), c.Released ? 1u : 0u) << c.Msg.substr(0, 30);
    }
    calls.FinishCall("call-1@test", "", true, 200, scsAnswered);
    released_.clear();
    std::string later = withCSeq(Message("SIP/2.0 491 Request Pending", ""), "2 INVITE");
    Process(later, "1.2.3.4", true);
    EXPECT_EQ(released_.size(), 1u) << "a call no longer listed";
}

TEST_F(SDPProxyTest, OwnErrorAnswersLeaveWithoutTheOffer) {
    // The server refuses an INVITE: its answer is built from the request
    // and would carry the caller's SDP.
    std::string msg = Message("SIP/2.0 486 Busy Here", kSDP);
    EXPECT_FALSE(Process(msg, "192.168.1.20:5070"));
    EXPECT_EQ(released_.size(), 1u);
    EXPECT_TRUE(allocations_.empty());
    EXPECT_EQ(Body(msg), "");
    EXPECT_EQ(GetSIPHeader(msg, "Content-Length: ", true, false), "0");
    EXPECT_EQ(GetSIPHeader(msg, "Content-Type: ", true, false), "");
}

}  // namespace
}  // namespace corvane
