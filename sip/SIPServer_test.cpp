// The processing of SIP messages through the real transport: a UDP and a
// TCP listener on one loopback port, as the daemon opens them, answer
// requests sent from plain sockets. The request pipeline's answers, the
// Via stamping, the relay of responses along their Via headers (and the
// drop of those whose top Via is not the proxy's), the framing of a TCP
// stream, the size cap, the debug log lines and the counters.
#include "sip/SIPServer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "db/StatementLog.h"
#include "net/pipe/PipeUnit.h"
#include "net/socket/ServerSocket.h"
#include "platform/text/StringUnit.h"
#include "sip/SIPCallLog.h"
#include "sip/SIPCalls.h"
#include "sip/SIPLocation.h"
#include "sip/SIPRegistrar.h"
#include "sip/SIPServices.h"
#include "sip/SIPTargets.h"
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

using testing::Eventually;

// The status line of a response ('' for none).
std::string StatusLine(const std::string& msg) {
    return msg.substr(0, msg.find("\r\n"));
}

// A request from a peer on Port (its Via's sent-by).
std::string MakeRequest(const std::string& method, const std::string& uri, int port,
                        const std::string& extra = "", const std::string& body = "",
                        const std::string& transport = "UDP") {
    std::string m = method + " " + uri + " SIP/2.0\r\n";
    m += "Via: SIP/2.0/" + transport + " 127.0.0.1:" + std::to_string(port) + ";branch=z9hG4bK-" +
         method + ";rport\r\n";
    m += "From: <sip:alice@client.test>;tag=a1\r\nTo: <sip:bob@sip.test>\r\n";
    m += "Call-ID: " + method + "-1@client.test\r\nCSeq: 1 " + method + "\r\n";
    m += extra;
    m += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return m;
}

class SIPServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        port_ = testing::OpenSIPTestListener(udp_);
        ASSERT_TRUE(udp_.GetActive());
        tcp_.SetAddress("127.0.0.1");
        tcp_.Port = static_cast<std::uint16_t>(port_);
        tcp_.OnGetThread = [](TObject*, TServerClientWinSocket* client,
                              TServerClientThread*& thread) {
            thread = MakeSIPConnectionThread(client, false);
        };
        tcp_.Open();
        TMailServer& s = MailServer();
        s.C_System_Services_SIP_Enable = true;
        s.C_System_Services_SIP_Port = static_cast<std::uint16_t>(port_);
        s.C_System_Services_SIP_SSLPort = 0;
        s.C_System_Services_SIP_LocalAccessHost = "sip.test";
        s.C_System_Services_SIP_RemoteAccessHost = "sip.test";
        s.C_System_Services_SIP_DNSEnabled = false;
        s.C_System_Services_SIP_DisableSymmetricResponseRouting = false;
        // The proxy serves the loopback network: its callers may reach
        // other domains.
        s.C_System_Services_SIP_LocalNet = "127.0.0.1";
        s.C_System_Log_Services_SIP = ltDebug;
        logDir_ = new testing::TempDir();
        InitDebugStruct(logDir_->File("sip.log"), &SIPDebugLog(), 0, 4);
        SIPServiceSeams().Statistics.Set([] { return &stats_; });
        SetSIPUDPSocket(&udp_);
    }
    static void TearDownTestSuite() {
        SetSIPUDPSocket(nullptr);
        SIPServiceSeams().Statistics.Reset();
        tcp_.Close();
        udp_.Close();
        SIPDebugLog().Ready = false;
        delete logDir_;
    }

    // Sends Msg from Peer and returns the next datagram it gets.
    static std::string Exchange(testing::UdpReceiver& peer, const std::string& msg,
                                int timeoutMs = 3000) {
        EXPECT_TRUE(peer.Send(port_, msg));
        return peer.Receive(timeoutMs);
    }

    static std::string BeforeProbe(testing::UdpReceiver& peer) {
        return testing::BeforeProbe(peer, port_);
    }

    static std::string DebugLog() { return testing::ReadRaw(logDir_->File("sip.log")); }

    static TServerSocket udp_;
    static TServerSocket tcp_;
    static int port_;
    static TStatistics stats_;
    static testing::TempDir* logDir_;
};

TServerSocket SIPServerTest::udp_;
TServerSocket SIPServerTest::tcp_;
int SIPServerTest::port_ = 0;
TStatistics SIPServerTest::stats_{};
testing::TempDir* SIPServerTest::logDir_ = nullptr;

// Every answer of the pipeline and of the server's own domain, with the
// Via the proxy stamped and the To tag of final answers.
TEST_F(SIPServerTest, AnswerTable) {
    struct TCase {
        const char* Name;
        std::string Method;
        std::string URI;
        std::string Extra;
        const char* Status;
    };
    const TCase cases[] = {
        {"OPTIONS for the domain", "OPTIONS", "sip:sip.test", "", "SIP/2.0 200 OK"},
        {"NOTIFY", "NOTIFY", "sip:sip.test", "", "SIP/2.0 200 OK"},
        {"sipfrag NOTIFY without a dialer call", "NOTIFY", "sip:sip.test",
         "Content-Type: message/sipfrag;version=2.0\r\n", "SIP/2.0 200 OK"},
        {"PUBLISH", "PUBLISH", "sip:sip.test", "", "SIP/2.0 200 OK"},
        {"BYE", "BYE", "sip:sip.test", "", "SIP/2.0 200 OK"},
        {"SUBSCRIBE", "SUBSCRIBE", "sip:sip.test", "", "SIP/2.0 489 Bad Event"},
        {"lower-case subscribe", "subscribe", "sip:sip.test", "", "SIP/2.0 400 Bad Request"},
        {"unknown method", "FOO", "sip:sip.test", "", "SIP/2.0 400 Bad Request"},
        {"REGISTER without credentials", "REGISTER", "sip:sip.test", "",
         "SIP/2.0 401 Unauthorized"},
        {"unknown local user", "MESSAGE", "sip:bob@sip.test", "", "SIP/2.0 404 Not Found"},
        {"sips scheme", "OPTIONS", "sips:sip.test", "", "SIP/2.0 416 Unsupported URI Scheme"},
        {"tel scheme", "OPTIONS", "tel:+123", "", "SIP/2.0 416 Unsupported URI Scheme"},
        {"Max-Forwards 0", "OPTIONS", "sip:sip.test", "Max-Forwards: 0\r\n",
         "SIP/2.0 483 Too Many Hops"},
        // Only 0 to 255 is a Max-Forwards.
        {"Max-Forwards not a number", "OPTIONS", "sip:sip.test", "Max-Forwards: many\r\n",
         "SIP/2.0 400 Bad Max-Forwards"},
        {"Max-Forwards negative", "OPTIONS", "sip:sip.test", "Max-Forwards: -1\r\n",
         "SIP/2.0 400 Bad Max-Forwards"},
        {"Max-Forwards 256", "OPTIONS", "sip:sip.test", "Max-Forwards: 256\r\n",
         "SIP/2.0 400 Bad Max-Forwards"},
        {"Max-Forwards 255", "OPTIONS", "sip:sip.test", "Max-Forwards: 255\r\n", "SIP/2.0 200 OK"},
        {"empty Proxy-Require", "OPTIONS", "sip:sip.test", "Proxy-Require: \r\n", "SIP/2.0 200 OK"},
        {"Proxy-Require", "OPTIONS", "sip:sip.test", "Proxy-Require: foo\r\n",
         "SIP/2.0 420 Bad Extension"},
    };
    testing::UdpReceiver peer;
    for (const TCase& c : cases) {
        const std::string request = MakeRequest(c.Method, c.URI, peer.Port(), c.Extra);
        const std::string response = Exchange(peer, request);
        EXPECT_EQ(StatusLine(response), c.Status) << c.Name << "\n" << response;
        // The request's headers come back, the top Via stamped with the
        // source the proxy saw (the client's rport gone), and a To tag.
        const std::string via = GetSIPHeader(response, "Via: ", true, true);
        EXPECT_EQ(via, "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.Port()) + ";branch=z9hG4bK-" +
                           c.Method + ";received=127.0.0.1;rport=" + std::to_string(peer.Port()) +
                           ";transport=UDP")
            << c.Name;
        EXPECT_EQ(GetSIPHeader(response, "Call-ID: ", true, false),
                  GetSIPHeader(request, "Call-ID: ", true, false));
        EXPECT_FALSE(GetSIPParam(GetSIPHeader(response, "To: ", true, false), "tag").empty())
            << c.Name;
    }
    // The Allow header closes the header block of the OPTIONS answer.
    const std::string ok = Exchange(peer, MakeRequest("OPTIONS", "sip:sip.test", peer.Port()));
    EXPECT_NE(ok.find(std::string(kSIPAllowHeader) + "\r\n\r\n"), std::string::npos) << ok;
    // The same request gets the same To tag.
    const std::string again = Exchange(peer, MakeRequest("OPTIONS", "sip:sip.test", peer.Port()));
    EXPECT_EQ(GetSIPHeader(again, "To: ", true, false), GetSIPHeader(ok, "To: ", true, false));
    // An ACK is never answered, not even when it fails a check.
    for (const char* uri : {"sip:sip.test", "tel:1"}) {
        ASSERT_TRUE(peer.Send(port_, MakeRequest("ACK", uri, peer.Port())));
        EXPECT_EQ(BeforeProbe(peer), "") << uri;
    }
}

// The registrar's answers that need no account: switched off, an expired
// nonce of its own (a fresh challenge marked stale), a nonce it never
// issued, an answer for an account that does not exist.
TEST_F(SIPServerTest, RegistrarChallenges) {
    testing::UdpReceiver peer;
    const auto withAuthorization = [&](const std::string& nonce) {
        return MakeRequest("REGISTER", "sip:sip.test", peer.Port(),
                           "Contact: <sip:bob@127.0.0.1>\r\nAuthorization: Digest "
                           "username=\"bob\",realm=\"sip.test\",nonce=\"" +
                               nonce +
                               "\",uri=\"sip:sip.test\",response="
                               "\"00000000000000000000000000000000\",qop=auth,nc=00000001,"
                               "cnonce=\"x\"\r\n");
    };
    const std::int64_t now = std::time(nullptr);
    struct TCase {
        const char* Name;
        std::string Request;
        bool Disabled;
        const char* Status;
        bool Stale;
    };
    const TCase cases[] = {
        {"registrar off", MakeRequest("REGISTER", "sip:sip.test", peer.Port()), true,
         "SIP/2.0 403 Forbidden", false},
        {"expired nonce", withAuthorization(MakeSIPNonce(now - 120, "sip.test")), false,
         "SIP/2.0 401 Unauthorized", true},
        {"nonce of another realm", withAuthorization(MakeSIPNonce(now, "other.test")), false,
         "SIP/2.0 401 Unauthorized", false},
        {"unknown account", withAuthorization(MakeSIPNonce(now, "sip.test")), false,
         "SIP/2.0 401 Unauthorized", false},
    };
    for (const TCase& c : cases) {
        MailServer().C_System_Services_SIP_DisableRegistrar = c.Disabled;
        const std::string response = Exchange(peer, c.Request);
        EXPECT_EQ(StatusLine(response), c.Status) << c.Name << "\n" << response;
        const std::string challenge = GetSIPHeader(response, "WWW-Authenticate: ", true, false);
        EXPECT_EQ(challenge.empty(), c.Disabled) << c.Name;
        EXPECT_EQ(challenge.ends_with(",algorithm=MD5,stale=true"), c.Stale) << c.Name;
        if (!c.Disabled) {
            // The challenge closes the header block and names the realm.
            EXPECT_NE(response.find("\r\nWWW-Authenticate: " + challenge + "\r\n\r\n"),
                      std::string::npos)
                << c.Name;
            EXPECT_TRUE(challenge.starts_with("Digest realm=\"sip.test\",qop=\"auth\",nonce=\""))
                << challenge;
        }
    }
    MailServer().C_System_Services_SIP_DisableRegistrar = false;

    // A retransmitted request gets the challenge it got before (the same
    // nonce); another request gets one of its own.
    const auto nonceOf = [&](const std::string& request) {
        const std::string line =
            GetSIPHeader(Exchange(peer, request), "WWW-Authenticate: ", true, false);
        const std::size_t at = line.find("nonce=\"");
        return at == std::string::npos ? std::string()
                                       : line.substr(at + 7, line.find('"', at + 7) - at - 7);
    };
    const std::string first =
        MakeRequest("REGISTER", "sip:sip.test", peer.Port(), "Contact: <sip:bob@127.0.0.1>\r\n");
    std::string other = first;
    other.replace(other.find("CSeq: 1"), 7, "CSeq: 2");
    const std::string nonce = nonceOf(first);
    ASSERT_FALSE(nonce.empty());
    EXPECT_EQ(nonceOf(first), nonce);
    EXPECT_NE(nonceOf(other), nonce);
}

// With anonymous callers refused a request goes on only from a caller
// registered from this very source, or with the caller, the callee (or
// their domains) or the source address listed in the bypass file.
TEST_F(SIPServerTest, AnonymousCallersRefused) {
    testing::TestInstallation inst;
    testing::UdpReceiver peer;
    const std::string bypass = inst.ConfigFolder() + std::string(kSIPSecBypassFile);
    struct TCase {
        const char* Name;
        bool Refuse;
        const char* Bypass;  // nullptr: no file
        int RegisteredPort;  // 0: the caller is not registered, -1: from the peer's port
        const char* Status;
    };
    testing::UdpReceiver sink;
    const char* forwarded = "forwarded";
    const TCase cases[] = {
        {"anonymous callers allowed", false, nullptr, 0, forwarded},
        {"refused", true, nullptr, 0, "SIP/2.0 401 Unauthorized"},
        {"caller listed", true, "alice@client.test\n", 0, forwarded},
        {"callee listed", true, "bob@sip.test\n", 0, forwarded},
        {"source listed", true, "127.0.0.1\n", 0, forwarded},
        {"someone else listed", true, "mallory@client.test\n", 0, "SIP/2.0 401 Unauthorized"},
        {"registered from here", true, nullptr, -1, forwarded},
        {"registered from another port", true, nullptr, 1, "SIP/2.0 401 Unauthorized"},
    };
    for (const TCase& c : cases) {
        MailServer().C_System_Services_SIP_DisableAnonymousAccess = c.Refuse;
        std::remove(bypass.c_str());
        if (c.Bypass != nullptr) testing::WriteRaw(bypass, c.Bypass);
        std::int32_t id = 0;
        if (c.RegisteredPort != 0) {
            TSIPInfo info;
            info.Msg =
                "REGISTER sip:client.test SIP/2.0\r\nCall-ID: anon-1\r\n"
                "Contact: <sip:alice@127.0.0.1>\r\n\r\n";
            info.RemoteAddress = "127.0.0.1";
            info.RemotePort = static_cast<std::uint16_t>(
                c.RegisteredPort < 0 ? peer.Port() : peer.Port() + c.RegisteredPort);
            info.Transport = "UDP";
            SIPLocationService().RegisterLocation(info, "anon-1", "client.test", "alice",
                                                  "alice@client.test");
            id = SIPLocationService().FindLocation("alice@client.test", 0, "")->Id;
        }
        const std::string uri = "sip:bob@127.0.0.1:" + std::to_string(sink.Port());
        ASSERT_TRUE(peer.Send(port_, MakeRequest("MESSAGE", uri, peer.Port())));
        const std::string response = c.Status == forwarded ? "" : peer.Receive(3000);
        const std::string arrived = c.Status == forwarded ? sink.Receive(3000) : "";
        if (c.Status == forwarded) {
            EXPECT_EQ(BeforeProbe(peer), "") << c.Name;
            EXPECT_EQ(StatusLine(arrived), "MESSAGE " + uri + " SIP/2.0") << c.Name;
        } else {
            EXPECT_EQ(StatusLine(response), c.Status) << c.Name << "\n" << response;
            EXPECT_EQ(GetSIPHeader(response, "WWW-Authenticate: ", true, false), "") << c.Name;
        }
        if (id != 0) SIPLocationService().UnregisterLocation(id);
    }
    MailServer().C_System_Services_SIP_DisableAnonymousAccess = false;
}

// An INVITE for another domain hears "100 Trying" without the body first;
// one for an unknown local user does not.
TEST_F(SIPServerTest, TryingCarriesNoBody) {
    testing::UdpReceiver peer;
    testing::UdpReceiver sink;
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n";
    const std::string invite =
        MakeRequest("INVITE", "sip:bob@127.0.0.1:" + std::to_string(sink.Port()), peer.Port(),
                    "Content-Type: application/sdp\r\n", sdp);
    const std::string trying = Exchange(peer, invite);
    EXPECT_EQ(StatusLine(trying), "SIP/2.0 100 Trying");
    EXPECT_TRUE(trying.ends_with("\r\n\r\n")) << trying;
    EXPECT_EQ(GetSIPHeader(trying, "Content-Type: ", true, false), "");
    EXPECT_EQ(GetSIPHeader(trying, "Content-Length: ", true, false), "0");
    EXPECT_EQ(GetSIPParam(GetSIPHeader(trying, "To: ", true, false), "tag"), "");
    // The INVITE itself goes on with its body.
    EXPECT_TRUE(sink.Receive(3000).ends_with(sdp));
    const std::string local = Exchange(peer, MakeRequest("INVITE", "sip:bob@sip.test", peer.Port(),
                                                         "Content-Type: application/sdp\r\n", sdp));
    EXPECT_EQ(StatusLine(local), "SIP/2.0 404 Not Found");
    // The server's own error answer does not carry the offer back.
    EXPECT_TRUE(local.ends_with("\r\n\r\n")) << local;
    EXPECT_EQ(GetSIPHeader(local, "Content-Length: ", true, false), "0");
}

// A client's own received, rport and transport never steer the answer,
// and a body that looks like headers is neither read nor changed.
TEST_F(SIPServerTest, StampedSourceWinsAndTheBodyStaysOpaque) {
    testing::UdpReceiver peer;
    testing::UdpReceiver victim;
    std::string request =
        MakeRequest("MESSAGE", "sip:sip.test", peer.Port(), "Content-Type: text/plain\r\n",
                    "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(victim.Port()) +
                        ";branch=z9hG4bKbody\r\nContent-Length: 0\r\n\r\n");
    const std::string spoof =
        ";received=10.9.9.9;rport=" + std::to_string(victim.Port()) + ";transport=TCP";
    request.insert(request.find(";rport"), spoof);
    const std::string response = Exchange(peer, request);
    EXPECT_EQ(StatusLine(response), "SIP/2.0 400 Bad Request");
    const std::string via = GetSIPHeader(response, "Via: ", true, true);
    EXPECT_EQ(via.find("10.9.9.9"), std::string::npos) << via;
    EXPECT_NE(
        via.find(";received=127.0.0.1;rport=" + std::to_string(peer.Port()) + ";transport=UDP"),
        std::string::npos)
        << via;
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    EXPECT_TRUE(response.ends_with("\r\n\r\n" + body)) << response;
    EXPECT_EQ(BeforeProbe(victim), "");
}

// A response with the proxy's Via on top goes, without it, to the stamped
// source of the next Via; one whose top Via is not the proxy's is dropped.
TEST_F(SIPServerTest, ResponsesFollowTheirVia) {
    testing::UdpReceiver callee;
    testing::UdpReceiver caller;
    const auto response = [&](const std::string& topVia) {
        return "SIP/2.0 200 OK\r\nVia: " + topVia +
               "\r\nVia: SIP/2.0/UDP 192.0.2.7:40000;branch=z9hG4bKc;received=127.0.0.1;rport=" +
               std::to_string(caller.Port()) +
               ";transport=UDP\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@sip.test>;tag=2\r\n"
               "Call-ID: r1\r\nCSeq: 1 INVITE\r\nContact: <sip:b@198.51.100.1:5062>\r\n"
               "Content-Length: 0\r\n\r\n";
    };
    const std::string own = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_) + ";branch=z9hG4bKp1";
    ASSERT_TRUE(callee.Send(port_, response(own)));
    const std::string relayed = caller.Receive();
    EXPECT_EQ(StatusLine(relayed), "SIP/2.0 200 OK");
    EXPECT_EQ(GetSIPHeader(relayed, "Via: ", true, true).substr(0, 28),
              "SIP/2.0/UDP 192.0.2.7:40000;");
    std::vector<std::string> vias;
    GetSIPHeaderValues(relayed, "Via: ", vias);
    EXPECT_EQ(vias.size(), 1u);
    // Later requests of the dialog come through the proxy.
    EXPECT_EQ(GetSIPHeader(relayed, "Contact: ", true, false), "<sip:b@sip.test>");

    const std::string others[] = {
        "SIP/2.0/UDP 192.0.2.99:" + std::to_string(port_) + ";branch=z9hG4bKp1",
        "SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_ + 1) + ";branch=z9hG4bKp1",
        "SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_) + ";branch=old-style",
    };
    for (const std::string& via : others) {
        ASSERT_TRUE(callee.Send(port_, response(via)));
        EXPECT_EQ(BeforeProbe(caller), "") << via;
    }
    // With only the proxy's Via, the response was for the server itself.
    ASSERT_TRUE(callee.Send(
        port_, "SIP/2.0 200 OK\r\nVia: " + own + "\r\nCall-ID: own\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(BeforeProbe(callee), "");
    EXPECT_EQ(BeforeProbe(caller), "");
}

// On a secondary cluster node every request goes to the primary node,
// even one for the node's own domain: a REGISTER is not challenged here
// and an INVITE for a user of the domain is not looked up; the REGISTER
// and the primary's answer keep their Contact lines (the bindings), while
// the INVITE's Contact is rewritten as on every forwarded call.
TEST_F(SIPServerTest, SecondaryNodeSendsEverythingToThePrimary) {
    testing::UdpReceiver phone;
    testing::UdpReceiver primary;
    SIPProxySeams().PrimaryNodeHost.Set(
        [&primary] { return "127.0.0.1:" + std::to_string(primary.Port()); });
    struct Restore {
        ~Restore() { SIPProxySeams().PrimaryNodeHost.Reset(); }
    } restore;
    const std::string binding = "<sip:bob@127.0.0.1:" + std::to_string(phone.Port()) + ">";
    std::string reg = MakeRequest("REGISTER", "sip:sip.test", phone.Port(),
                                  "Contact: " + binding + ";expires=600\r\n");
    ASSERT_TRUE(phone.Send(port_, reg));
    const std::string forwarded = primary.Receive();
    EXPECT_TRUE(forwarded.starts_with("REGISTER sip:sip.test SIP/2.0\r\n")) << forwarded;
    EXPECT_EQ(GetSIPHeader(forwarded, "Contact: ", true, false), binding + ";expires=600");
    std::vector<std::string> vias;
    GetSIPHeaderValues(forwarded, "Via: ", vias);
    ASSERT_EQ(vias.size(), 2u) << forwarded;
    EXPECT_EQ(phone.Receive(300), "") << "no local answer";

    // The primary's answer comes back through this node to the phone.
    std::string answer = forwarded;
    SetSIPFirstLine(answer, "SIP/2.0 200 OK");
    SetSIPHeader(answer, "Contact: ", binding + ";expires=300", false, false);
    ASSERT_TRUE(primary.Send(port_, answer));
    const std::string relayed = phone.Receive();
    EXPECT_EQ(StatusLine(relayed), "SIP/2.0 200 OK");
    EXPECT_EQ(GetSIPHeader(relayed, "Contact: ", true, false), binding + ";expires=300");

    ASSERT_TRUE(phone.Send(port_, MakeRequest("INVITE", "sip:nobody@sip.test", phone.Port(),
                                              "Contact: " + binding + "\r\n")));
    EXPECT_EQ(StatusLine(phone.Receive()), "SIP/2.0 100 Trying");
    const std::string invite = primary.Receive();
    EXPECT_TRUE(invite.starts_with("INVITE sip:nobody@sip.test SIP/2.0\r\n")) << invite;
    EXPECT_EQ(GetSIPHeader(invite, "Contact: ", true, false), "<sip:alice@client.test>");
}

// The stream framing on a real connection: several messages in one write,
// a message in pieces, keep-alives, and what closes the connection.
TEST_F(SIPServerTest, TCPFraming) {
    const int fd = testing::ConnectLoopback(port_, 5);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    const int myPort = ntohs(local.sin_port);
    const auto send = [fd](const std::string& text) {
        ASSERT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    };
    TSIPStreamFramer framer;
    const auto next = [fd, &framer]() -> std::string {
        std::string msg;
        char buf[4096];
        while (framer.Take(msg) != TSIPStreamFramer::sfMessage) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return "";
            framer.Append(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        return msg;
    };
    const std::string body = "hello";
    const std::string first = MakeRequest("OPTIONS", "sip:sip.test", myPort, "", "", "TCP");
    const std::string second =
        MakeRequest("PUBLISH", "sip:sip.test", myPort, "Content-Type: text/plain\r\n", body, "TCP");
    // Two messages and a keep-alive in one write.
    send(first + "\r\n\r\n" + second);
    std::string r1 = next();
    EXPECT_EQ(StatusLine(r1), "SIP/2.0 200 OK");
    EXPECT_NE(GetSIPHeader(r1, "Via: ", true, true).find(";transport=TCP"), std::string::npos);
    std::string r2 = next();
    EXPECT_EQ(StatusLine(r2), "SIP/2.0 200 OK") << r2;
    EXPECT_TRUE(r2.ends_with(body));
    // A compact Content-Length frames the body as the full name does.
    std::string compact =
        MakeRequest("PUBLISH", "sip:sip.test", myPort, "Content-Type: text/plain\r\n", body, "TCP");
    compact.replace(compact.find("Content-Length: "), 16, "l : ");
    send(compact + first);
    r1 = next();
    EXPECT_EQ(StatusLine(r1), "SIP/2.0 200 OK") << r1;
    EXPECT_EQ(GetSIPHeader(r1, "CSeq: ", true, false), "1 PUBLISH");
    EXPECT_TRUE(r1.ends_with("\r\n\r\n" + body)) << r1;
    r2 = next();
    EXPECT_EQ(GetSIPHeader(r2, "CSeq: ", true, false), "1 OPTIONS") << r2;
    // A message in pieces, its body last.
    const std::string third =
        MakeRequest("BYE", "sip:sip.test", myPort, "Content-Type: text/plain\r\n", body, "TCP");
    const std::size_t cut = third.find("CSeq");
    send(third.substr(0, cut));
    ::usleep(50000);
    send(third.substr(cut, third.size() - cut - 3));
    ::usleep(50000);
    send(third.substr(third.size() - 3));
    EXPECT_EQ(StatusLine(next()), "SIP/2.0 200 OK");
    ::close(fd);
}

// Hostile streams end the connection, the too large ones with an answer.
TEST_F(SIPServerTest, HostileStreams) {
    struct TCase {
        const char* Name;
        std::string Text;
        const char* Answer;
    };
    const std::string huge = MakeRequest("MESSAGE", "sip:sip.test", 1, "", "", "TCP");
    std::string hugeLength = huge;
    hugeLength.replace(hugeLength.find("Content-Length: 0"), 17, "Content-Length: 99999999999");
    std::string longHeader = "OPTIONS sip:sip.test SIP/2.0\r\n";
    while (longHeader.size() <= kSIPMaxMessage)
        longHeader += "X-Pad: " + std::string(100, 'p') + "\r\n";
    std::string negative = huge;
    negative.replace(negative.find("Content-Length: 0"), 17, "Content-Length: -5");
    std::string bodyTooLarge = huge;
    bodyTooLarge.replace(bodyTooLarge.find("Content-Length: 0"), 17,
                         "Content-Length: " + std::to_string(kSIPMaxMessage));
    const TCase cases[] = {
        {"a huge Content-Length", hugeLength, "SIP/2.0 513 Message Too Large"},
        {"a body over the cap", bodyTooLarge, "SIP/2.0 513 Message Too Large"},
        {"a header block over the cap", longHeader, ""},
        {"a negative Content-Length", negative, ""},
    };
    for (const TCase& c : cases) {
        const int fd = testing::ConnectLoopback(port_, 5);
        ASSERT_GE(fd, 0);
        sockaddr_in local{};
        socklen_t len = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
        std::string text = c.Text;
        // The Via names this connection, so an answer can come back on it.
        const std::string sentBy = "127.0.0.1:1;";
        if (const std::size_t at = text.find(sentBy); at != std::string::npos)
            text.replace(at, sentBy.size(),
                         "127.0.0.1:" + std::to_string(ntohs(local.sin_port)) + ";");
        (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        std::string got;
        char buf[4096];
        errno = 0;
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        // The connection ended (recv gave 0) rather than timing out.
        EXPECT_EQ(errno == EAGAIN, false) << c.Name;
        EXPECT_EQ(StatusLine(got), c.Answer) << c.Name << "\n" << got.substr(0, 300);
        ::close(fd);
    }
}

// The framing rules without a connection.
TEST(SIPStreamFramerTest, CutsByContentLength) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Chunks;
        std::vector<std::string> Messages;
    };
    const std::string a = "OPTIONS sip:a SIP/2.0\r\nContent-Length: 3\r\n\r\nabc";
    const std::string b = "OPTIONS sip:b SIP/2.0\r\n\r\n";
    const TCase cases[] = {
        {"two at once", {a + b}, {a, b}},
        {"header in two reads", {a.substr(0, 10), a.substr(10)}, {a}},
        {"body short, then complete", {a.substr(0, a.size() - 1), a.substr(a.size() - 1)}, {a}},
        {"excess starts the next", {a + b.substr(0, 5), b.substr(5)}, {a, b}},
        {"keep-alives dropped", {"\r\n\r\n", "\r\n" + b}, {b}},
        {"no length: no body",
         {"OPTIONS sip:c SIP/2.0\r\n\r\nhello"},
         {"OPTIONS sip:c SIP/2.0\r\n\r\n"}},
        {"a body that looks like headers",
         {"MESSAGE sip:d SIP/2.0\r\nContent-Length: 22\r\n\r\nContent-Length: 9999\r\n"},
         {"MESSAGE sip:d SIP/2.0\r\nContent-Length: 22\r\n\r\nContent-Length: 9999\r\n"}},
        // The length is read as every header is.
        {"compact length",
         {"MESSAGE sip:e SIP/2.0\r\nl: 5\r\n\r\nHELLO" + b},
         {"MESSAGE sip:e SIP/2.0\r\nl: 5\r\n\r\nHELLO", b}},
        {"a blank before the colon",
         {"MESSAGE sip:e SIP/2.0\r\nContent-Length : 5\r\n\r\nHELLO" + b},
         {"MESSAGE sip:e SIP/2.0\r\nContent-Length : 5\r\n\r\nHELLO", b}},
        {"a folded length",
         {"MESSAGE sip:e SIP/2.0\r\nContent-Length:\r\n 5\r\n\r\nHELLO" + b},
         {"MESSAGE sip:e SIP/2.0\r\nContent-Length:\r\n 5\r\n\r\nHELLO", b}},
        {"bare LF lines",
         {"MESSAGE sip:e SIP/2.0\nl: 5\n\nHELLO" + b},
         {"MESSAGE sip:e SIP/2.0\nl: 5\n\nHELLO", b}},
    };
    for (const TCase& c : cases) {
        TSIPStreamFramer framer;
        std::vector<std::string> got;
        for (const std::string& chunk : c.Chunks) {
            framer.Append(chunk);
            std::string msg;
            while (framer.Take(msg) == TSIPStreamFramer::sfMessage) got.push_back(msg);
        }
        EXPECT_EQ(got, c.Messages) << c.Name;
    }
    // Lengths that disagree leave no next message to find.
    TSIPStreamFramer framer;
    framer.Append("MESSAGE sip:e SIP/2.0\r\nl: 5\r\nContent-Length: 3\r\n\r\nHELLO" + b);
    std::string msg;
    EXPECT_EQ(framer.Take(msg), TSIPStreamFramer::sfBad);
}

// Where a message without a destination goes: the stamped source of its
// top Via, or its sent-by when symmetric response routing is off.
TEST(SIPResponseDestinationTest, FromTheTopVia) {
    struct TCase {
        const char* Via;
        bool Symmetric;
        const char* Transport;
        const char* Dest;
        const char* Got;
    };
    const TCase cases[] = {
        {"SIP/2.0/TCP 10.0.0.5:5060;branch=z9hG4bK1;received=192.0.2.7;rport=40000;transport=TCP",
         true, "", "192.0.2.7:40000", "TCP"},
        {"SIP/2.0/TCP 10.0.0.5:5060;branch=z9hG4bK1;received=192.0.2.7;rport=40000;transport=TCP",
         false, "", "10.0.0.5:5060", "TCP"},
        {"SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK1", true, "", "10.0.0.5", "UDP"},
        {"SIP/2.0/UDP 10.0.0.5:5070;received=192.0.2.7;transport=tls, SIP/2.0/UDP other", true, "",
         "192.0.2.7", "TLS"},
        {"SIP/2.0/TLS h.test:5061;received=192.0.2.7;rport=9", true, "UDP", "192.0.2.7:9", "UDP"},
    };
    const bool saved = MailServer().C_System_Services_SIP_DisableSymmetricResponseRouting;
    for (const TCase& c : cases) {
        MailServer().C_System_Services_SIP_DisableSymmetricResponseRouting = !c.Symmetric;
        std::string dest;
        std::string transport = c.Transport;
        GetResponseDestination("SIP/2.0 200 OK\r\nVia: " + std::string(c.Via) + "\r\n\r\n", dest,
                               transport);
        EXPECT_EQ(dest, c.Dest) << c.Via;
        EXPECT_EQ(transport, c.Got) << c.Via;
    }
    MailServer().C_System_Services_SIP_DisableSymmetricResponseRouting = saved;
}

// The debug log's lines and the counters of both directions; a message
// for a TLS peer without a connection is not sent, and the log says so.
TEST_F(SIPServerTest, DebugLogAndCounters) {
    const TStatistics before = stats_;
    testing::UdpReceiver peer;
    const std::string request = MakeRequest("OPTIONS", "sip:sip.test", peer.Port());
    ASSERT_EQ(StatusLine(Exchange(peer, request)), "SIP/2.0 200 OK");
    EXPECT_TRUE(Eventually([&] { return stats_.MessageIn > before.MessageIn; }, 2000));
    EXPECT_EQ(stats_.MessageOut, before.MessageOut + 1);
    EXPECT_EQ(stats_.ServerIn, before.ServerIn + static_cast<std::int64_t>(request.size()));
    EXPECT_GT(stats_.ServerOut, before.ServerOut);
    const std::string log = DebugLog();
    EXPECT_NE(log.find("<<< Received from 127.0.0.1:" + std::to_string(peer.Port()) + " UDP "),
              std::string::npos)
        << log;
    // The line is written once the datagram has left.
    EXPECT_TRUE(Eventually(
        [&] {
            return DebugLog().find(">>> Sent to 127.0.0.1:" + std::to_string(peer.Port()) +
                                   " UDP ") != std::string::npos;
        },
        2000));

    TSIPServer server;
    SendSIPMessage(server, "OPTIONS sip:x SIP/2.0\r\n\r\n", "127.0.0.1:5080", "TLS", false);
    EXPECT_EQ(server.Info.DestAddress, "127.0.0.1");
    EXPECT_EQ(server.Info.DestPort, 5080);
    EXPECT_NE(DebugLog().find("Could not send to 127.0.0.1:5080 TLS "), std::string::npos);
    SendSIPMessage(server, "OPTIONS sip:x SIP/2.0\r\n\r\n", "127.0.0.1:5080", "SCTP", false);
    EXPECT_NE(DebugLog().find("Could not send to 127.0.0.1:5080 SCTP "), std::string::npos);
}

// ---------------------------------------------------------------------------
// The proxy: registered devices, forwarding, the call limit, forks

// A request of call CallID from the peer on Port.
std::string CallRequest(const std::string& method, const std::string& uri,
                        const std::string& callID, int port, const std::string& extra = "",
                        int cseq = 1) {
    std::string m = method + " " + uri + " SIP/2.0\r\n";
    m += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port) + ";branch=z9hG4bK-" + callID + "-" +
         method + "\r\n";
    m += "From: \"Alice A.\" <sip:alice@client.test>;tag=a1\r\nTo: <sip:bob@sip.test>\r\n";
    m += "Call-ID: " + callID + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n";
    m += "Contact: <sip:alice@127.0.0.1:" + std::to_string(port) + ">\r\n";
    m += extra + "Content-Length: 0\r\n\r\n";
    return m;
}

// The answer Status of a device to Request: the request's headers, a To
// tag, no body.
std::string DeviceResponse(const std::string& request, const std::string& status,
                           const std::string& contact = "") {
    std::string r = request.substr(0, request.find("\r\n\r\n") + 4);
    SetSIPFirstLine(r, "SIP/2.0 " + status);
    const std::string to = GetSIPHeader(r, "To: ", true, false);
    if (GetSIPParam(to, "tag").empty()) SetSIPHeader(r, "To: ", to + ";tag=dev", true, false);
    RemoveSIPHeader(r, "Max-Forwards: ", false, false);
    RemoveSIPHeader(r, "Record-Route: ", false, false);
    if (!contact.empty()) SetSIPHeader(r, "Contact: ", contact, true, false);
    SetSIPHeader(r, "Content-Length: ", "0", true, false);
    return r;
}

// Registers Alias@Domain with a binding from the device on Port; its Id.
std::int32_t RegisterDevice(const std::string& alias, const std::string& domain, int port) {
    TSIPInfo info;
    info.Msg = "REGISTER sip:" + domain + " SIP/2.0\r\nCall-ID: reg-" + alias +
               "\r\nContact: <sip:" + alias + "@127.0.0.1:" + std::to_string(port) + ">\r\n\r\n";
    info.RemoteAddress = "127.0.0.1";
    info.RemotePort = static_cast<std::uint16_t>(port);
    info.Transport = "UDP";
    info.Scheme = "sip:";
    const std::string address = alias + "@" + domain;
    SIPLocationService().RegisterLocation(info, "reg-" + alias, domain, alias, address);
    return SIPLocationService().FindLocation(address, 0, "")->Id;
}

// Ends every tracked call (a clock two days ahead), so a test starts
// without the calls of others.
void ClearCalls() {
    TSIPCallsObject& calls = SIPCallList();
    calls.Clock = [] { return Now() + 2.0; };
    calls.ExpireCalls();
    calls.Clock = [] { return Now(); };
}

// The status of the tracked call CallID (scsNone when not tracked).
TSIPCallStatus CallStatus(const std::string& callID) {
    TGlobalLockGuard lock(tlStandard);
    const TSIPCall* call = SIPCallList().FindCall(callID);
    return call == nullptr ? scsNone : call->Status;
}

// A registered local user is reached at the device that registered, with
// the proxy's Via, Record-Route and Max-Forwards, and no "100 Trying"; the
// answers come back to the caller along the Via, the Contact of each side
// pointing at the proxy's user; the BYE ends the call, which is logged as
// answered.
TEST_F(SIPServerTest, RegisteredDeviceTakesTheCall) {
    ClearCalls();
    std::vector<TSIPCall> logged;
    SIPProxySeams().LogFinishedCall.Set([&](const TSIPCall& call) { logged.push_back(call); });
    testing::UdpReceiver alice;
    testing::UdpReceiver bob;
    const std::int32_t id = RegisterDevice("bob", "sip.test", bob.Port());
    const std::string port = std::to_string(port_);
    const std::string invite = CallRequest("INVITE", "sip:bob@sip.test;user=x", "reg-call-1",
                                           alice.Port(), "Max-Forwards: 70\r\n");
    ASSERT_TRUE(alice.Send(port_, invite));
    const std::string forwarded = bob.Receive(3000);
    ASSERT_EQ(StatusLine(forwarded),
              "INVITE sip:bob@127.0.0.1:" + std::to_string(bob.Port()) + ";user=x SIP/2.0")
        << forwarded;
    EXPECT_EQ(BeforeProbe(alice), "") << "no 100 Trying for a registered user";
    EXPECT_EQ(GetSIPHeader(forwarded, "Max-Forwards: ", true, false), "69");
    EXPECT_EQ(GetSIPHeader(forwarded, "Route: ", true, false), "");
    EXPECT_EQ(GetSIPHeader(forwarded, "Record-Route: ", true, false),
              "<sip:sip.test:" + port + ";lr>");
    EXPECT_EQ(GetSIPHeader(forwarded, "Contact: ", true, false), "<sip:alice@client.test>");
    std::vector<std::string> vias;
    ASSERT_TRUE(GetSIPHeaderValues(forwarded, "Via: ", vias));
    ASSERT_EQ(vias.size(), 2u);
    EXPECT_TRUE(vias[0].starts_with("SIP/2.0/UDP sip.test:" + port + ";rport;branch=z9hG4bK"))
        << vias[0];
    EXPECT_NE(GetSIPParam(vias[0], "branch"), "z9hG4bK-reg-call-1-INVITE");
    EXPECT_TRUE(vias[1].starts_with("SIP/2.0/UDP 127.0.0.1:" + std::to_string(alice.Port())));
    EXPECT_EQ(CallStatus("reg-call-1"), scsNoAnswer);

    for (const char* status : {"180 Ringing", "200 OK"}) {
        ASSERT_TRUE(bob.Send(port_, DeviceResponse(forwarded, status, "<sip:bob@127.0.0.1>")));
        const std::string answer = alice.Receive(3000);
        EXPECT_EQ(StatusLine(answer), std::string("SIP/2.0 ") + status) << answer;
        EXPECT_EQ(GetSIPHeader(answer, "Via: ", false, false),
                  vias[1] + "\r\n");  // the proxy's own Via is gone
        EXPECT_EQ(GetSIPHeader(answer, "Contact: ", true, false), "<sip:bob@sip.test>");
    }
    EXPECT_EQ(CallStatus("reg-call-1"), scsAnswered);

    // The dialog's BYE comes through the proxy's Record-Route.
    ASSERT_TRUE(alice.Send(port_, CallRequest("BYE", "sip:bob@sip.test", "reg-call-1", alice.Port(),
                                              "Route: <sip:sip.test:" + port + ";lr>\r\n", 2)));
    const std::string bye = bob.Receive(3000);
    EXPECT_EQ(StatusLine(bye), "BYE sip:bob@127.0.0.1:" + std::to_string(bob.Port()) + " SIP/2.0")
        << bye;
    EXPECT_EQ(GetSIPHeader(bye, "Route: ", true, false), "");
    EXPECT_EQ(CallStatus("reg-call-1"), scsNone);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].Status, scsAnswered);
    EXPECT_EQ(logged[0].Caller, "alice@client.test");
    EXPECT_EQ(logged[0].CallerName, "Alice A.");
    EXPECT_EQ(logged[0].Callee, "bob@sip.test");
    EXPECT_EQ(logged[0].CallType, sctDialIn);
    EXPECT_EQ(logged[0].LastCode, 200);
    SIPProxySeams().LogFinishedCall.Reset();
    SIPLocationService().UnregisterLocation(id);
}

// A caller of the server's own domain hangs up from another port than the
// one it registered from: its BYE passes as a request of the call. The
// callee is slow to answer, so the caller sends the BYE again after the
// first one ended the call: the retransmission goes on to the callee like
// the original and both get the callee's answer. Any other BYE of the ended
// call, a BYE of a call never seen, and the same BYE once its transaction
// is over are challenged and never reach the callee.
TEST_F(SIPServerTest, RetransmittedByeAfterTheCallEnded) {
    testing::TestInstallation inst;
    inst.AddDomains({"sip.test"});
    ClearCalls();
    testing::UdpReceiver alice;
    testing::UdpReceiver hangup;
    testing::UdpReceiver bob;
    const std::int32_t bobId = RegisterDevice("bob", "sip.test", bob.Port());
    const std::int32_t aliceId = RegisterDevice("alice", "sip.test", alice.Port());
    const std::string callID = "bye-again-1";
    const auto local = [](std::string m) {
        m.replace(m.find("alice@client.test"), 17, "alice@sip.test");
        return m;
    };
    ASSERT_TRUE(
        alice.Send(port_, local(CallRequest("INVITE", "sip:bob@sip.test", callID, alice.Port()))));
    const std::string invite = bob.Receive(3000);
    ASSERT_EQ(StatusLine(invite),
              "INVITE sip:bob@127.0.0.1:" + std::to_string(bob.Port()) + " SIP/2.0")
        << invite;
    ASSERT_TRUE(bob.Send(port_, DeviceResponse(invite, "200 OK", "<sip:bob@127.0.0.1>")));
    ASSERT_EQ(StatusLine(alice.Receive(3000)), "SIP/2.0 200 OK");
    ASSERT_EQ(CallStatus(callID), scsAnswered);

    // The BYE CSeq of call ID, from the hangup port, along the Record-Route.
    const auto bye = [&](int cseq, const std::string& id) {
        std::string m =
            local(CallRequest("BYE", "sip:bob@sip.test", id, hangup.Port(),
                              "Route: <sip:sip.test:" + std::to_string(port_) + ";lr>\r\n", cseq));
        m.replace(m.find("To: <sip:bob@sip.test>"), 22, "To: <sip:bob@sip.test>;tag=dev");
        return m;
    };
    const std::string first = bye(2, callID);
    std::vector<std::string> atBob;
    for (const char* name : {"the BYE", "its retransmission"}) {
        ASSERT_TRUE(hangup.Send(port_, first));
        atBob.push_back(bob.Receive(3000));
        ASSERT_EQ(StatusLine(atBob.back()),
                  "BYE sip:bob@127.0.0.1:" + std::to_string(bob.Port()) + " SIP/2.0")
            << name << "\n"
            << atBob.back();
        EXPECT_EQ(CallStatus(callID), scsNone) << name;
    }
    EXPECT_EQ(atBob[0], atBob[1]) << "a retransmission is forwarded as the original was";
    std::vector<std::string> answers;
    for (const std::string& request : atBob) {
        ASSERT_TRUE(bob.Send(port_, DeviceResponse(request, "200 OK")));
        answers.push_back(hangup.Receive(3000));
        EXPECT_EQ(StatusLine(answers.back()), "SIP/2.0 200 OK") << answers.back();
    }
    EXPECT_EQ(answers[0], answers[1]);

    struct TCase {
        const char* Name;
        std::string Request;
        int LaterSeconds;  // how long after the call ended it comes
    };
    std::string otherBranch = first;
    otherBranch.replace(otherBranch.find("branch=z9hG4bK-"), 15, "branch=z9hG4bK-new-");
    std::string otherFromTag = first;
    otherFromTag.replace(otherFromTag.find(";tag=a1"), 7, ";tag=a2");
    const TCase cases[] = {
        {"a new BYE of the ended call", bye(3, callID), 0},
        {"the same CSeq in another transaction", otherBranch, 0},
        {"another From tag", otherFromTag, 0},
        {"a BYE of a call never seen", bye(2, "bye-never-1"), 0},
        {"the BYE again after its transaction ended", first, 33},
    };
    for (const TCase& c : cases) {
        SIPCallList().Clock = [later = c.LaterSeconds] { return Now() + later / 86400.0; };
        ASSERT_TRUE(hangup.Send(port_, c.Request));
        const std::string answer = hangup.Receive(3000);
        SIPCallList().Clock = [] { return Now(); };
        EXPECT_EQ(StatusLine(answer), "SIP/2.0 407 Proxy Authentication Required") << c.Name << "\n"
                                                                                   << answer;
        EXPECT_NE(
            GetSIPHeader(answer, "Proxy-Authenticate: ", true, false).find("realm=\"sip.test\""),
            std::string::npos)
            << c.Name;
        EXPECT_EQ(BeforeProbe(bob), "") << c.Name << ": nothing reaches the callee";
    }
    SIPLocationService().UnregisterLocation(aliceId);
    SIPLocationService().UnregisterLocation(bobId);
}

// One request each, as the next hop receives it: Max-Forwards, the route
// set (our own entry used up, a loose and a strict next hop), the
// request-URI's parameters, a maddr naming us, Record-Route switched off.
TEST_F(SIPServerTest, ForwardingTable) {
    testing::UdpReceiver peer;
    testing::UdpReceiver hop;
    const std::string port = std::to_string(port_);
    const std::string at = "127.0.0.1:" + std::to_string(hop.Port());
    struct TCase {
        const char* Name;
        std::string URI;
        std::string Extra;
        bool NoRecordRoute;
        std::string ArrivedURI;
        std::string Routes;  // every Route line's value, CR LF after each
        const char* MaxForwards;
    };
    const TCase cases[] = {
        {"no Max-Forwards", "sip:carol@" + at, "", false, "sip:carol@" + at, "", "20"},
        {"Max-Forwards 70", "sip:carol@" + at, "Max-Forwards: 70\r\n", false, "sip:carol@" + at, "",
         "69"},
        {"parameters kept", "sip:carol@" + at + ";user=phone", "", false,
         "sip:carol@" + at + ";user=phone", "", "20"},
        {"our maddr used up", "sip:carol@" + at + ";maddr=sip.test;user=phone", "", false,
         "sip:carol@" + at + ";user=phone", "", "20"},
        {"our Route, then a loose next hop", "sip:carol@far.test",
         "Route: <sip:sip.test:" + port + ";lr>, <sip:" + at + ";lr>\r\n", false,
         "sip:carol@far.test", "", "20"},
        {"loose next hop with more to come", "sip:carol@far.test",
         "Route: <sip:" + at + ";lr>\r\nRoute: <sip:next.test;lr>\r\n", false, "sip:carol@far.test",
         "<sip:next.test;lr>\r\n", "20"},
        {"strict next hop", "sip:carol@far.test", "Route: <sip:" + at + ">\r\n", false, "sip:" + at,
         "<sip:carol@far.test>\r\n", "20"},
        {"Record-Route off", "sip:carol@" + at, "", true, "sip:carol@" + at, "", "20"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        MailServer().C_System_Services_SIP_NoRecordRoute = c.NoRecordRoute;
        const std::string callID = "fwd-" + std::to_string(++n);
        ASSERT_TRUE(peer.Send(port_, CallRequest("MESSAGE", c.URI, callID, peer.Port(), c.Extra)));
        const std::string arrived = hop.Receive(3000);
        EXPECT_EQ(StatusLine(arrived), "MESSAGE " + c.ArrivedURI + " SIP/2.0") << c.Name << "\n"
                                                                               << arrived;
        EXPECT_EQ(GetSIPHeader(arrived, "Route: ", false, false), c.Routes) << c.Name;
        EXPECT_EQ(GetSIPHeader(arrived, "Max-Forwards: ", true, false), c.MaxForwards) << c.Name;
        EXPECT_EQ(GetSIPHeader(arrived, "Record-Route: ", true, false),
                  c.NoRecordRoute ? "" : "<sip:sip.test:" + port + ";lr>")
            << c.Name;
        EXPECT_EQ(BeforeProbe(peer), "") << c.Name;
    }
    MailServer().C_System_Services_SIP_NoRecordRoute = false;
}

// Another domain's caller reaches another domain only from the local
// network.
TEST_F(SIPServerTest, ForeignToForeignRefusedOutsideTheLocalNetwork) {
    testing::UdpReceiver peer;
    testing::UdpReceiver hop;
    MailServer().C_System_Services_SIP_LocalNet = "192.0.2.*";
    const std::string uri = "sip:carol@127.0.0.1:" + std::to_string(hop.Port());
    const std::string refused = Exchange(peer, CallRequest("MESSAGE", uri, "relay-1", peer.Port()));
    EXPECT_EQ(StatusLine(refused), "SIP/2.0 403 Forbidden") << refused;
    EXPECT_EQ(BeforeProbe(hop), "");
    // A registered local user is still reached from anywhere.
    const std::int32_t id = RegisterDevice("bob", "sip.test", hop.Port());
    ASSERT_TRUE(
        peer.Send(port_, CallRequest("MESSAGE", "sip:bob@sip.test", "relay-2", peer.Port())));
    EXPECT_EQ(WordAt(StatusLine(hop.Receive(3000)), 0), "MESSAGE");
    SIPLocationService().UnregisterLocation(id);
    MailServer().C_System_Services_SIP_LocalNet = "127.0.0.1";
}

// MaxCalls 1 allows exactly one call at a time: the second is refused
// with 486 until the first ended.
TEST_F(SIPServerTest, CallLimit) {
    ClearCalls();
    MailServer().C_System_Services_SIP_MaxCalls = 1;
    testing::UdpReceiver peer;
    testing::UdpReceiver callee;
    const std::string uri = "sip:carol@127.0.0.1:" + std::to_string(callee.Port());
    const auto invite = [&](const std::string& callID) {
        EXPECT_TRUE(peer.Send(port_, CallRequest("INVITE", uri, callID, peer.Port())));
        const std::string first = peer.Receive(3000);
        EXPECT_EQ(StatusLine(first), "SIP/2.0 100 Trying") << callID;
        // Forwarded, or refused after the "100 Trying".
        const std::string forwarded = BeforeProbe(callee);
        return forwarded.empty() ? peer.Receive(3000) : forwarded;
    };
    EXPECT_EQ(WordAt(StatusLine(invite("limit-1")), 0), "INVITE");
    const std::string refused = invite("limit-2");
    EXPECT_EQ(StatusLine(refused), "SIP/2.0 486 Busy Here") << refused;
    EXPECT_EQ(CallStatus("limit-2"), scsNone);
    // A retransmission or re-INVITE of the running call is no new call.
    EXPECT_EQ(WordAt(StatusLine(invite("limit-1")), 0), "INVITE");
    ASSERT_TRUE(peer.Send(port_, CallRequest("CANCEL", uri, "limit-1", peer.Port())));
    EXPECT_EQ(WordAt(StatusLine(callee.Receive(3000)), 0), "CANCEL");
    EXPECT_EQ(CallStatus("limit-1"), scsNone);
    EXPECT_EQ(WordAt(StatusLine(invite("limit-3")), 0), "INVITE");
    MailServer().C_System_Services_SIP_MaxCalls = 0;
    ClearCalls();
}

// A fork's late 487 after the CANCEL the proxy sent it never reaches the
// caller, and the CANCEL carries the fork's own branch.
TEST_F(SIPServerTest, ForkCancelAndLate487) {
    ClearCalls();
    testing::UdpReceiver caller;
    testing::UdpReceiver a;
    testing::UdpReceiver b;
    const std::int32_t ida = RegisterDevice("a", "127.0.0.1", a.Port());
    const std::int32_t idb = RegisterDevice("b", "127.0.0.1", b.Port());
    const std::string targets =
        "a@127.0.0.1:" + std::to_string(a.Port()) + ";b@127.0.0.1:" + std::to_string(b.Port());
    SIPProxySeams().ApplySIPRules.Set([&](TSIPServer& server) {
        AddSIPTargetsForCall(server.Info, targets);
        return true;
    });
    ASSERT_TRUE(caller.Send(
        port_, CallRequest("INVITE", "sip:group@sip.test", "fork-cancel", caller.Port())));
    EXPECT_EQ(StatusLine(caller.Receive(3000)), "SIP/2.0 100 Trying");
    const std::string toA = a.Receive(3000);
    const std::string toB = b.Receive(3000);
    ASSERT_EQ(WordAt(StatusLine(toA), 0), "INVITE");
    ASSERT_EQ(WordAt(StatusLine(toB), 0), "INVITE");
    const std::string branchA = GetSIPParam(GetSIPHeader(toA, "Via: ", true, true), "branch");
    const std::string branchB = GetSIPParam(GetSIPHeader(toB, "Via: ", true, true), "branch");
    EXPECT_NE(branchA, branchB);
    ASSERT_TRUE(a.Send(port_, DeviceResponse(toA, "200 OK")));
    const std::string cancel = b.Receive(3000);
    EXPECT_EQ(StatusLine(cancel), "CANCEL sip:b@127.0.0.1:" + std::to_string(b.Port()) + " SIP/2.0")
        << cancel;
    EXPECT_EQ(GetSIPHeader(cancel, std::string(kSIPCallStatusHeader), true, false),
              kSIPCancelMultiCall);
    EXPECT_EQ(GetSIPParam(GetSIPHeader(cancel, "Via: ", true, true), "branch"), branchB);
    EXPECT_EQ(GetSIPHeader(cancel, "CSeq: ", true, false), "1 CANCEL");
    EXPECT_EQ(StatusLine(caller.Receive(3000)), "SIP/2.0 200 OK");
    ASSERT_TRUE(b.Send(port_, DeviceResponse(toB, "487 Request Terminated")));
    // The probe is not forked: nothing else reaches the caller.
    SIPProxySeams().ApplySIPRules.Reset();
    EXPECT_EQ(BeforeProbe(caller), "");
    EXPECT_EQ(CallStatus("fork-cancel"), scsAnswered);
    {
        TGlobalLockGuard lock(tlStandard);
        const TSIPCall* call = SIPCallList().FindCall("fork-cancel");
        ASSERT_NE(call, nullptr);
        ASSERT_EQ(call->Targets.size(), 1u);
        EXPECT_EQ(call->Targets[0].URI, "a@127.0.0.1");
    }
    SIPProxySeams().ApplySIPRules.Reset();
    SIPLocationService().UnregisterLocation(ida);
    SIPLocationService().UnregisterLocation(idb);
    ClearCalls();
}

// sipp user agents as the two forks of a call, the caller a plain
// socket: a fork's failure is held back while the other can still answer,
// the other fork's ringing is cancelled when one answers, and when both
// fail the caller hears the last failure only.
TEST_F(SIPServerTest, ForksWithSippAgents) {
    const char* response = R"XML(
  <send>
    <![CDATA[
      SIP/2.0 %STATUS%
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]fork[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port]>
      Content-Length: 0

    ]]>
  </send>)XML";
    const auto send = [&](const std::string& status) {
        std::string s = response;
        s.replace(s.find("%STATUS%"), 8, status);
        return s;
    };
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"fork\">\n";
    const std::string invite = "  <recv request=\"INVITE\"/>\n";
    const std::string tail = "</scenario>\n";
    const std::string answer = head + invite + send("180 Ringing") +
                               "  <pause milliseconds=\"500\"/>\n" + send("200 OK") + tail;
    const std::string busy = head + invite + send("486 Busy Here") + tail;
    const std::string ringFail = head + invite + send("180 Ringing") +
                                 "  <pause milliseconds=\"800\"/>\n" +
                                 send("480 Temporarily Unavailable") + tail;
    const std::string ringCancelled =
        head + invite + send("180 Ringing") +
        "  <recv request=\"CANCEL\">\n    <action>\n      <ereg regexp=\"cancel-multi-call\" "
        "search_in=\"hdr\" header=\"X-Corvane-Call-Status:\" check_it=\"true\" "
        "assign_to=\"1\"/>\n    </action>\n  </recv>\n" +
        send("200 OK") + "  <Reference variables=\"1\"/>\n" + tail;
    struct TCase {
        const char* Name;
        std::string A;
        std::string B;
        std::vector<std::string> Heard;  // the caller's status lines, in order
        TSIPCallStatus Logged;           // scsNone: the call goes on
    };
    const TCase cases[] = {
        {"b busy, a answers",
         answer,
         busy,
         {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing", "SIP/2.0 200 OK"},
         scsNone},
        {"both ring, a answers",
         answer,
         ringCancelled,
         {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing", "SIP/2.0 180 Ringing", "SIP/2.0 200 OK"},
         scsNone},
        {"b busy, a fails later",
         ringFail,
         busy,
         {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing", "SIP/2.0 480 Temporarily Unavailable"},
         scsFailed},
    };
    testing::TempDir dir;
    int n = 0;
    for (const TCase& c : cases) {
        ClearCalls();
        std::vector<TSIPCall> logged;
        SIPProxySeams().LogFinishedCall.Set([&](const TSIPCall& call) { logged.push_back(call); });
        const int pa = testing::FreeLoopbackPort();
        int pb = testing::FreeLoopbackPort();
        while (pb == pa) pb = testing::FreeLoopbackPort();
        const std::int32_t ida = RegisterDevice("a", "127.0.0.1", pa);
        const std::int32_t idb = RegisterDevice("b", "127.0.0.1", pb);
        const std::string targets =
            "a@127.0.0.1:" + std::to_string(pa) + ";b@127.0.0.1:" + std::to_string(pb);
        SIPProxySeams().ApplySIPRules.Set([&](TSIPServer& server) {
            AddSIPTargetsForCall(server.Info, targets);
            return true;
        });
        const auto agent = [&](const std::string& name, const std::string& scenario, int p) {
            testing::WriteRaw(dir.File(name + ".xml"), scenario);
            return std::make_unique<testing::PeerProcess>(std::vector<std::string>{
                "/bin/sh", "-c",
                "cd " + dir.Path() + " && exec timeout 30 sipp -sf " + name +
                    ".xml -i 127.0.0.1 -p " + std::to_string(p) +
                    " -m 1 -nostdin -timeout 20s -trace_err > " + name + ".out 2>&1"});
        };
        auto sippA = agent("a" + std::to_string(++n), c.A, pa);
        auto sippB = agent("b" + std::to_string(n), c.B, pb);
        ASSERT_TRUE(testing::Eventually(
            [&] { return testing::UDPPortBound(pa) && testing::UDPPortBound(pb); }, 10000));
        testing::UdpReceiver caller;
        const std::string callID = "fork-sipp-" + std::to_string(n);
        ASSERT_TRUE(
            caller.Send(port_, CallRequest("INVITE", "sip:group@sip.test", callID, caller.Port())));
        std::vector<std::string> heard;
        while (heard.size() < c.Heard.size()) {
            const std::string msg = caller.Receive(8000);
            if (msg.empty()) break;
            heard.push_back(StatusLine(msg));
        }
        EXPECT_EQ(heard, c.Heard) << c.Name;
        EXPECT_EQ(sippA->Wait(30000), 0)
            << c.Name << testing::ReadRaw(dir.File("a" + std::to_string(n) + ".out"));
        EXPECT_EQ(sippB->Wait(30000), 0)
            << c.Name << testing::ReadRaw(dir.File("b" + std::to_string(n) + ".out"));
        // The agents have sent all they had: nothing else reaches the caller
        // (the probe is not forked).
        SIPProxySeams().ApplySIPRules.Reset();
        EXPECT_EQ(BeforeProbe(caller), "") << c.Name;
        if (c.Logged == scsNone) {
            EXPECT_EQ(CallStatus(callID), scsAnswered) << c.Name;
        } else {
            ASSERT_EQ(logged.size(), 1u) << c.Name;
            EXPECT_EQ(logged[0].Status, c.Logged) << c.Name;
            EXPECT_EQ(logged[0].LastCode, 480) << c.Name;
        }
        SIPProxySeams().ApplySIPRules.Reset();
        SIPProxySeams().LogFinishedCall.Reset();
        SIPLocationService().UnregisterLocation(ida);
        SIPLocationService().UnregisterLocation(idb);
    }
    ClearCalls();
}

// kamailio as the next hop: a loose next hop named by the caller's Route
// record-routes and forwards to the callee, the answer comes back through
// both proxies with both Record-Route entries; a strict next hop gets the
// request-URI and finds the callee in the last Route value, as kamailio's
// strict-routing compatibility takes it.
TEST_F(SIPServerTest, KamailioAsNextHop) {
    if (!std::filesystem::exists("/usr/sbin/kamailio")) GTEST_SKIP() << "kamailio is not installed";
    testing::TempDir dir;
    const int kport = testing::FreeLoopbackPort();
    testing::WriteRaw(dir.File("kamailio.cfg"),
                      "#!KAMAILIO\ndebug=-1\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
                      "listen=udp:127.0.0.1:" +
                          std::to_string(kport) +
                          "\nmpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
                          "loadmodule \"sl.so\"\nloadmodule \"rr.so\"\n"
                          "loadmodule \"textops.so\"\n"
                          "request_route {\n"
                          "    if (loose_route()) {\n"
                          "        append_hf(\"X-Kamailio: routed\\r\\n\");\n"
                          "        forward();\n        exit;\n    }\n"
                          "    record_route();\n"
                          "    append_hf(\"X-Kamailio: first\\r\\n\");\n"
                          "    forward();\n}\n");
    testing::PeerProcess kamailio({"/usr/sbin/kamailio", "-f", dir.File("kamailio.cfg"), "-DD",
                                   "-E", "-w", dir.Path(), "-m", "64", "-M", "8"});
    ASSERT_TRUE(Eventually([&] { return testing::UDPPortBound(kport); }, 20000))
        << "kamailio did not start";
    testing::UdpReceiver caller;
    testing::UdpReceiver callee;
    const std::string port = std::to_string(port_);
    const std::string hop = "127.0.0.1:" + std::to_string(kport);
    const std::string target = "sip:carol@127.0.0.1:" + std::to_string(callee.Port());
    struct TCase {
        const char* Name;
        std::string Route;
        const char* Mark;  // kamailio's header: its own record-route or a routed request
    };
    const TCase cases[] = {
        {"loose", "<sip:" + hop + ";lr>", "first"},
        {"strict", "<sip:" + hop + ">", "routed"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        const std::string callID = "kamailio-" + std::to_string(++n);
        ASSERT_TRUE(caller.Send(port_, CallRequest("MESSAGE", target, callID, caller.Port(),
                                                   "Route: " + c.Route + "\r\n")));
        const std::string arrived = callee.Receive(5000);
        ASSERT_EQ(StatusLine(arrived), "MESSAGE " + target + " SIP/2.0") << c.Name << arrived;
        EXPECT_EQ(GetSIPHeader(arrived, "X-Kamailio: ", true, false), c.Mark) << c.Name;
        std::vector<std::string> vias;
        ASSERT_TRUE(GetSIPHeaderValues(arrived, "Via: ", vias));
        ASSERT_EQ(vias.size(), 3u) << arrived;
        EXPECT_NE(vias[1].find("sip.test:" + port), std::string::npos) << c.Name;
        std::vector<std::string> records;
        GetSIPHeaderValues(arrived, "Record-Route: ", records);
        EXPECT_EQ(records.back(), "<sip:sip.test:" + port + ";lr>") << c.Name << arrived;
        EXPECT_EQ(records.size(), std::string(c.Mark) == "first" ? 2u : 1u) << c.Name;
        // The answer travels back through kamailio and the proxy.
        std::string answer = arrived.substr(0, arrived.find("\r\n\r\n") + 4);
        SetSIPFirstLine(answer, "SIP/2.0 200 OK");
        SetSIPHeader(answer, "To: ", GetSIPHeader(answer, "To: ", true, false) + ";tag=c", true,
                     false);
        ASSERT_TRUE(callee.Send(kport, answer));
        const std::string back = caller.Receive(5000);
        EXPECT_EQ(StatusLine(back), "SIP/2.0 200 OK") << c.Name;
        std::vector<std::string> backVias;
        GetSIPHeaderValues(back, "Via: ", backVias);
        EXPECT_EQ(backVias.size(), 1u) << back;
        EXPECT_EQ(GetSIPHeader(back, "Record-Route: ", false, false),
                  GetSIPHeader(arrived, "Record-Route: ", false, false))
            << c.Name;
    }
    kamailio.Signal(SIGTERM);
    kamailio.Wait(10000);
}

// ---------------------------------------------------------------------------
// Hostile peers: malformed requests, forged callers, replayed credentials,
// dead ends

// Replaces the first From in Msg by Line ('' removes it).
std::string WithFromLine(std::string msg, const std::string& line) {
    const std::size_t at = msg.find("\r\nFrom: ") + 2;
    const std::size_t end = msg.find("\r\n", at) + 2;
    msg.replace(at, end - at, line.empty() ? "" : line + "\r\n");
    return msg;
}

// Replaces the first occurrence of From in Msg by To.
std::string Replaced(std::string msg, const std::string& from, const std::string& to) {
    const std::size_t at = msg.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) msg.replace(at, from.size(), to);
    return msg;
}

// Whether Msg has one Content-Length and it is the length of its body.
bool LengthMatchesBody(const std::string& msg) {
    const std::size_t end = msg.find("\r\n\r\n");
    const std::string length = GetSIPHeader(msg, "Content-Length: ", false, false);
    return end != std::string::npos && length == std::to_string(msg.size() - end - 4) + "\r\n";
}

// The header names of Msg, in order.
std::vector<std::string> HeaderNames(const std::string& msg) {
    std::vector<std::string> names;
    std::size_t at = msg.find("\r\n") + 2;
    for (std::size_t end; (end = msg.find("\r\n", at)) != std::string::npos && end > at;
         at = end + 2)
        names.push_back(msg.substr(at, msg.find(':', at) - at));
    return names;
}

// Every malformed kind is answered 400 with a reason phrase naming the
// fault before any other step (the request would get 200 otherwise), and
// the answer's Content-Length is its own body's.
TEST_F(SIPServerTest, MalformedRequestsAnswered400) {
    testing::UdpReceiver peer;
    const std::string ok = MakeRequest("OPTIONS", "sip:sip.test", peer.Port(), "", "abc");
    struct TCase {
        const char* Name;
        std::string Request;
        const char* Status;
    };
    std::string nul = ok;
    nul.insert(nul.find(" SIP/2.0\r\n"), 1, '\0');
    const TCase cases[] = {
        {"well-formed", ok, "SIP/2.0 200 OK"},
        {"a NUL in the request line", nul, "SIP/2.0 400 Bad Request Line"},
        {"Content-Length beyond the datagram",
         Replaced(ok, "Content-Length: 3", "Content-Length: 9999"),
         "SIP/2.0 400 Content-Length Larger Than Body"},
        {"compact Content-Length beyond the datagram", Replaced(ok, "Content-Length: 3", "l: 9999"),
         "SIP/2.0 400 Content-Length Larger Than Body"},
        {"negative Content-Length", Replaced(ok, "Content-Length: 3", "Content-Length: -3"),
         "SIP/2.0 400 Bad Content-Length"},
        {"two Content-Lengths",
         Replaced(ok, "Content-Length: 3", "Content-Length: 3\r\nContent-Length: 3"),
         "SIP/2.0 400 Multiple Content-Length Headers"},
        {"no Call-ID", Replaced(ok, "Call-ID: OPTIONS-1@client.test\r\n", ""),
         "SIP/2.0 400 Missing Call-ID"},
        {"no From", WithFromLine(ok, ""), "SIP/2.0 400 Missing From"},
        {"no To", Replaced(ok, "To: <sip:bob@sip.test>\r\n", ""), "SIP/2.0 400 Missing To"},
        {"no CSeq", Replaced(ok, "CSeq: 1 OPTIONS\r\n", ""), "SIP/2.0 400 Missing CSeq"},
        {"two From", WithFromLine(ok, "From: <sip:a@x>;tag=1\r\nf: <sip:b@y>;tag=2"),
         "SIP/2.0 400 Multiple From Headers"},
        {"two addresses in one From", WithFromLine(ok, "From: <sip:a@x>;tag=1, <sip:b@y>"),
         "SIP/2.0 400 Multiple From Headers"},
        {"two To", Replaced(ok, "To: <sip:bob@sip.test>", "To: <sip:a@x>\r\nt: <sip:b@y>"),
         "SIP/2.0 400 Multiple To Headers"},
        {"two Call-ID lines", Replaced(ok, "Call-ID: OPTIONS-1@client.test", "Call-ID: a\r\ni: b"),
         "SIP/2.0 400 Multiple Call-ID Headers"},
        {"two Call-ID values", Replaced(ok, "Call-ID: OPTIONS-1@client.test", "Call-ID: a, b"),
         "SIP/2.0 400 Multiple Call-ID Values"},
        {"two CSeq", Replaced(ok, "CSeq: 1 OPTIONS", "CSeq: 1 OPTIONS\r\nCSeq: 2 OPTIONS"),
         "SIP/2.0 400 Multiple CSeq Headers"},
        {"a CSeq method of its own", Replaced(ok, "CSeq: 1 OPTIONS", "CSeq: 1 INVITE"),
         "SIP/2.0 400 CSeq Method Does Not Match"},
        {"a CSeq that is no number", Replaced(ok, "CSeq: 1 OPTIONS", "CSeq: -1 OPTIONS"),
         "SIP/2.0 400 Bad CSeq"},
    };
    for (const TCase& c : cases) {
        const std::string response = Exchange(peer, c.Request);
        EXPECT_EQ(StatusLine(response), c.Status) << c.Name << "\n" << response;
        EXPECT_TRUE(LengthMatchesBody(response)) << c.Name << "\n" << response;
    }
    // An ACK is never answered, however malformed.
    ASSERT_TRUE(peer.Send(port_, Replaced(MakeRequest("ACK", "sip:sip.test", peer.Port()),
                                          "Call-ID: ACK-1@client.test\r\n", "")));
    EXPECT_EQ(BeforeProbe(peer), "");
}

// A datagram's bytes beyond its Content-Length are dropped, and the
// request goes on with its length true; a response of the next hop with a
// length beyond its datagram is not relayed.
TEST_F(SIPServerTest, DatagramBodiesCutToTheirLength) {
    testing::UdpReceiver peer;
    testing::UdpReceiver hop;
    const std::string uri = "sip:carol@127.0.0.1:" + std::to_string(hop.Port());
    std::string request =
        CallRequest("MESSAGE", uri, "cut-1", peer.Port(), "Content-Type: text/plain\r\n");
    request = Replaced(request, "Content-Length: 0\r\n\r\n", "Content-Length: 5\r\n\r\nhelloEXTRA");
    ASSERT_TRUE(peer.Send(port_, request));
    const std::string arrived = hop.Receive(3000);
    ASSERT_EQ(WordAt(StatusLine(arrived), 0), "MESSAGE") << arrived;
    EXPECT_TRUE(arrived.ends_with("\r\n\r\nhello")) << arrived;
    EXPECT_TRUE(LengthMatchesBody(arrived)) << arrived;
    std::string answer = DeviceResponse(arrived, "200 OK");
    answer = Replaced(answer, "Content-Length: 0", "Content-Length: 40");
    ASSERT_TRUE(hop.Send(port_, answer));
    EXPECT_EQ(BeforeProbe(peer), "");
}

// The caller check reads From as every other header is read: a caller
// claiming a local address in any spelling is challenged and never
// reaches the callee; two From, or none, are refused before any step.
TEST_F(SIPServerTest, LocalCallerInAnySpellingIsChallenged) {
    testing::TestInstallation inst;
    inst.AddDomains({"sip.test"});
    ClearCalls();
    testing::UdpReceiver peer;
    testing::UdpReceiver bob;
    const std::int32_t bobId = RegisterDevice("bob", "sip.test", bob.Port());
    struct TCase {
        const char* Name;
        const char* From;
        const char* Status;  // nullptr: forwarded to bob
    };
    const TCase cases[] = {
        {"a caller of another domain", "From: <sip:alice@client.test>;tag=a1", nullptr},
        {"the full name", "From: <sip:alice@sip.test>;tag=a1",
         "SIP/2.0 407 Proxy Authentication Required"},
        {"the compact form", "f: <sip:alice@sip.test>;tag=a1",
         "SIP/2.0 407 Proxy Authentication Required"},
        {"a blank before the colon", "From : <sip:alice@sip.test>;tag=a1",
         "SIP/2.0 407 Proxy Authentication Required"},
        {"folded", "From:\r\n <sip:alice@sip.test>;tag=a1",
         "SIP/2.0 407 Proxy Authentication Required"},
        {"the domain in capitals with a dot", "From: <sip:alice@SIP.TEST.>;tag=a1",
         "SIP/2.0 407 Proxy Authentication Required"},
        {"URI headers", "From: <sip:alice@sip.test?subject=x>;tag=a1",
         "SIP/2.0 407 Proxy Authentication Required"},
        {"no user", "From: <sip:sip.test>;tag=a1", "SIP/2.0 407 Proxy Authentication Required"},
        {"a foreign From first",
         "From: <sip:mallory@client.test>;tag=m\r\nFrom: <sip:alice@sip.test>;tag=a1",
         "SIP/2.0 400 Multiple From Headers"},
        {"no From", "", "SIP/2.0 400 Missing From"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        const std::string callID = "spelling-" + std::to_string(++n);
        const std::string invite =
            WithFromLine(CallRequest("INVITE", "sip:bob@sip.test", callID, peer.Port()), c.From);
        ASSERT_TRUE(peer.Send(port_, invite));
        if (c.Status == nullptr) {
            EXPECT_EQ(WordAt(StatusLine(bob.Receive(3000)), 0), "INVITE") << c.Name;
            EXPECT_EQ(BeforeProbe(peer), "") << c.Name;
            continue;
        }
        const std::string answer = peer.Receive(3000);
        EXPECT_EQ(StatusLine(answer), c.Status) << c.Name << "\n" << answer;
        EXPECT_EQ(BeforeProbe(bob), "") << c.Name << ": nothing reaches the callee";
        EXPECT_EQ(CallStatus(callID), scsNone) << c.Name;
    }
    SIPLocationService().UnregisterLocation(bobId);
    ClearCalls();
}

// The digest of a Proxy-Authorization (computed by python3's hashlib)
// for this very request, as RFC 2617 puts it.
std::string ProxyAuthorization(const std::string& user, const std::string& password,
                               const std::string& method, const std::string& uri,
                               const std::string& nonce, const std::string& nc,
                               const std::string& extra = "") {
    const std::string response = testing::ToolOutput(
        "/usr/bin/python3 -c \"import hashlib,sys; h=lambda s: "
        "hashlib.md5(s.encode()).hexdigest(); "
        "u,p,m,uri,n,nc=sys.argv[1:]; "
        "print(h(h(u+':sip.test:'+p)+':'+n+':'+nc+':c0ffee:auth:'+h(m+':'+uri)),end='')\" '" +
        user + "' '" + password + "' '" + method + "' '" + uri + "' '" + nonce + "' '" + nc + "'");
    return "Digest username=\"" + user + "\",realm=\"sip.test\",nonce=\"" + nonce + "\",uri=\"" +
           uri + "\",response=\"" + response +
           "\",algorithm=MD5,cnonce=\"c0ffee\",qop=auth,nc=" + nc + extra;
}

// Proxy credentials serve the request they were computed for alone: the
// digest's uri is the request-URI, its response covers the method, and the
// nonce count rises with every request the nonce authorises.
TEST_F(SIPServerTest, ProxyCredentialsBoundToTheirRequest) {
    testing::TestInstallation inst;
    testing::AddDomainWithConfig(inst, "sip.test", testing::MakeDomainConfig());
    testing::WriteAccounts("sip.test", {testing::MakeUser("alice", "alice", "Alice-Pass1"),
                                        testing::MakeUser("bob", "bob", "Bob-Pass1")});
    ClearCalls();
    testing::UdpReceiver alice;
    testing::UdpReceiver bob;
    testing::UdpReceiver outside;
    const std::int32_t bobId = RegisterDevice("bob", "sip.test", bob.Port());
    const std::string toBob = "sip:bob@sip.test";
    const std::string toOutside = "sip:+4930123456@127.0.0.1:" + std::to_string(outside.Port());
    int n = 0;
    // Again: the previous request (Call-ID, CSeq, branch) sent once more.
    const auto invite = [&](const std::string& uri, const std::string& authorization,
                            bool again = false) {
        if (!again) ++n;
        std::string m = Replaced(
            CallRequest(
                "INVITE", uri, "cred-" + std::to_string(n), alice.Port(),
                authorization.empty() ? "" : "Proxy-Authorization: " + authorization + "\r\n"),
            "alice@client.test", "alice@sip.test");
        return m;
    };
    ASSERT_TRUE(alice.Send(port_, invite(toBob, "")));
    const std::string challenge = alice.Receive(3000);
    ASSERT_EQ(StatusLine(challenge), "SIP/2.0 407 Proxy Authentication Required") << challenge;
    const std::string line = GetSIPHeader(challenge, "Proxy-Authenticate: ", true, false);
    const std::size_t at = line.find("nonce=\"") + 7;
    const std::string nonce = line.substr(at, line.find('"', at) - at);
    const std::string first =
        ProxyAuthorization("alice", "Alice-Pass1", "INVITE", toBob, nonce, "00000001");
    struct TCase {
        const char* Name;
        std::string URI;
        std::string Authorization;
        testing::UdpReceiver* Reaches;  // nullptr: challenged
        bool Again = false;
    };
    const TCase cases[] = {
        {"the answer for bob", toBob, first, &bob},
        {"that request again for an outside number", toOutside, first, nullptr, true},
        {"the same answer for an outside number", toOutside, first, nullptr},
        {"an answer over another method", toOutside,
         ProxyAuthorization("alice", "Alice-Pass1", "REGISTER", toOutside, nonce, "00000002",
                            ",method=REGISTER"),
         nullptr},
        {"a uri that is not the request's", toOutside,
         ProxyAuthorization("alice", "Alice-Pass1", "INVITE", toBob, nonce, "00000002"), nullptr},
        {"the next count", toOutside,
         ProxyAuthorization("alice", "Alice-Pass1", "INVITE", toOutside, nonce, "00000003"),
         &outside},
        {"a lower count not used yet", toBob,
         ProxyAuthorization("alice", "Alice-Pass1", "INVITE", toBob, nonce, "00000002"), nullptr},
        {"the same count for another request", toBob,
         ProxyAuthorization("alice", "Alice-Pass1", "INVITE", toBob, nonce, "00000003"), nullptr},
        // A uri that names only the proxy (as some agents write it)
        // serves one request.
        {"the proxy as uri", toOutside,
         ProxyAuthorization("alice", "Alice-Pass1", "INVITE",
                            "sip:sip.test:" + std::to_string(port_), nonce, "00000004"),
         &outside},
        {"that answer again for bob", toBob,
         ProxyAuthorization("alice", "Alice-Pass1", "INVITE",
                            "sip:sip.test:" + std::to_string(port_), nonce, "00000004"),
         nullptr},
        {"no client nonce count", toBob,
         Replaced(ProxyAuthorization("alice", "Alice-Pass1", "INVITE", toBob, nonce, "00000009"),
                  ",qop=auth,nc=00000009", ""),
         nullptr},
    };
    for (const TCase& c : cases) {
        ASSERT_TRUE(alice.Send(port_, invite(c.URI, c.Authorization, c.Again)));
        if (c.Reaches != nullptr) {
            EXPECT_EQ(WordAt(StatusLine(c.Reaches->Receive(3000)), 0), "INVITE") << c.Name;
            const std::string heard = BeforeProbe(alice);
            EXPECT_TRUE(heard.empty() || StatusLine(heard) == "SIP/2.0 100 Trying")
                << c.Name << "\n"
                << heard;
        } else {
            // An INVITE for another domain hears "100 Trying" first.
            std::string heard = alice.Receive(3000);
            if (StatusLine(heard) == "SIP/2.0 100 Trying") heard = alice.Receive(3000);
            EXPECT_EQ(StatusLine(heard), "SIP/2.0 407 Proxy Authentication Required")
                << c.Name << "\n"
                << heard;
            EXPECT_EQ(BeforeProbe(bob), "") << c.Name;
            EXPECT_EQ(BeforeProbe(outside), "") << c.Name;
        }
    }
    SIPLocationService().UnregisterLocation(bobId);
    ClearCalls();
}

// A request that cannot leave (a stream target without a connection) is
// answered 503 at once and its call ends: two of them leave the call
// limit of two free for the next call.
TEST_F(SIPServerTest, UnreachableTargetEndsItsCallAtOnce) {
    ClearCalls();
    MailServer().C_System_Services_SIP_MaxCalls = 2;
    testing::UdpReceiver peer;
    testing::UdpReceiver callee;
    for (const char* callID : {"dead-1", "dead-2"}) {
        ASSERT_TRUE(peer.Send(port_, CallRequest("INVITE", "sip:bob@127.0.0.1:9;transport=tcp",
                                                 callID, peer.Port())));
        EXPECT_EQ(StatusLine(peer.Receive(3000)), "SIP/2.0 100 Trying") << callID;
        const std::string answer = peer.Receive(3000);
        EXPECT_EQ(StatusLine(answer), "SIP/2.0 503 Service Unavailable") << callID << answer;
        EXPECT_EQ(CallStatus(callID), scsNone) << callID;
    }
    ASSERT_TRUE(peer.Send(
        port_, CallRequest("INVITE", "sip:carol@127.0.0.1:" + std::to_string(callee.Port()),
                           "alive-1", peer.Port())));
    EXPECT_EQ(WordAt(StatusLine(callee.Receive(3000)), 0), "INVITE");
    EXPECT_EQ(StatusLine(BeforeProbe(peer)), "SIP/2.0 100 Trying");
    MailServer().C_System_Services_SIP_MaxCalls = 0;
    ClearCalls();
}

// A forwarded INVITE that hears nothing from the next hop within Timer B
// (shortened here) is answered 408 and its call ends; one that hears a
// provisional answer waits for the final one.
TEST_F(SIPServerTest, SilentNextHopEndsWithTimerB) {
    ClearCalls();
    SIPCallList().TimerB = std::chrono::milliseconds(300);
    testing::UdpReceiver peer;
    testing::UdpReceiver silent;
    testing::UdpReceiver ringing;
    ASSERT_TRUE(peer.Send(
        port_, CallRequest("INVITE", "sip:carol@127.0.0.1:" + std::to_string(silent.Port()),
                           "timer-b-1", peer.Port())));
    EXPECT_EQ(WordAt(StatusLine(silent.Receive(3000)), 0), "INVITE");
    EXPECT_EQ(StatusLine(peer.Receive(3000)), "SIP/2.0 100 Trying");
    const std::string timeout = peer.Receive(5000);
    EXPECT_EQ(StatusLine(timeout), "SIP/2.0 408 Request Timeout") << timeout;
    EXPECT_EQ(GetSIPHeader(timeout, "Call-ID: ", true, false), "timer-b-1");
    EXPECT_FALSE(GetSIPParam(GetSIPHeader(timeout, "To: ", true, false), "tag").empty());
    EXPECT_EQ(CallStatus("timer-b-1"), scsNone);

    const std::string invite =
        CallRequest("INVITE", "sip:carol@127.0.0.1:" + std::to_string(ringing.Port()), "timer-b-2",
                    peer.Port());
    ASSERT_TRUE(peer.Send(port_, invite));
    const std::string arrived = ringing.Receive(3000);
    ASSERT_EQ(WordAt(StatusLine(arrived), 0), "INVITE");
    EXPECT_EQ(StatusLine(peer.Receive(3000)), "SIP/2.0 100 Trying");
    ASSERT_TRUE(ringing.Send(port_, DeviceResponse(arrived, "180 Ringing")));
    EXPECT_EQ(StatusLine(peer.Receive(3000)), "SIP/2.0 180 Ringing");
    // Three times Timer B, and nothing more came.
    ::usleep(900000);
    EXPECT_EQ(BeforeProbe(peer), "");
    EXPECT_EQ(CallStatus("timer-b-2"), scsNoAnswer);
    SIPCallList().TimerB = std::chrono::milliseconds(32000);
    ClearCalls();
}

// A call the server refused before it knew who called (a challenge, a
// refused anonymous caller) is written to the system call log alone,
// never to the call logs of the accounts it names; a call of a caller on
// its registered device is in both.
TEST_F(SIPServerTest, CallsRefusedBeforeVerificationAreNoAccountCalls) {
    testing::TestInstallation inst;
    testing::AddDomainWithConfig(inst, "sip.test", testing::MakeDomainConfig());
    TUserSetting alice = testing::MakeUser("alice", "alice", "Alice-Pass1");
    alice.Variant.User.MailboxPath = "sip.test/alice/";
    TUserSetting bob = testing::MakeUser("bob", "bob", "Bob-Pass1");
    bob.Variant.User.MailboxPath = "sip.test/bob/";
    testing::WriteAccounts("sip.test", {alice, bob});
    TMailServer& s = MailServer();
    s.C_System_Services_SIP_Calls = true;
    s.C_System_Services_SIP_UserCalls = true;
    s.C_System_Services_SIP_CallsFile = "calls.log";
    InstallSIPCallLogSeams();
    ClearCalls();
    testing::UdpReceiver peer;
    testing::UdpReceiver bobDevice;
    const std::int32_t bobId = RegisterDevice("bob", "sip.test", bobDevice.Port());
    const auto userLog = [&](const std::string& user) {
        return testing::ReadRaw(SIPUserCallLogFile(user + "@sip.test", Now()));
    };
    struct TCase {
        const char* Name;
        bool LocalCaller;
        bool RefuseAnonymous;
        bool Registered;
        const char* Refusal;  // the proxy's own answer, nullptr: bob answers 486
    };
    const TCase cases[] = {
        {"challenged local caller", true, false, false,
         "SIP/2.0 407 Proxy Authentication Required"},
        {"refused anonymous caller", false, true, false, "SIP/2.0 401 Unauthorized"},
        {"registered local caller", true, false, true, nullptr},
    };
    int n = 0;
    for (const TCase& c : cases) {
        s.C_System_Services_SIP_DisableAnonymousAccess = c.RefuseAnonymous;
        const std::int32_t aliceId =
            c.Registered ? RegisterDevice("alice", "sip.test", peer.Port()) : 0;
        const std::string callID = "verified-" + std::to_string(++n);
        std::string invite = CallRequest("INVITE", "sip:bob@sip.test", callID, peer.Port());
        if (c.LocalCaller) invite = Replaced(invite, "alice@client.test", "alice@sip.test");
        const std::string before = userLog("alice") + userLog("bob");
        ASSERT_TRUE(peer.Send(port_, invite));
        if (c.Refusal != nullptr) {
            EXPECT_EQ(StatusLine(peer.Receive(3000)), c.Refusal) << c.Name;
        } else {
            const std::string arrived = bobDevice.Receive(3000);
            ASSERT_EQ(WordAt(StatusLine(arrived), 0), "INVITE") << c.Name;
            ASSERT_TRUE(bobDevice.Send(port_, DeviceResponse(arrived, "486 Busy Here")));
            EXPECT_EQ(StatusLine(peer.Receive(3000)), "SIP/2.0 486 Busy Here") << c.Name;
        }
        EXPECT_EQ(CallStatus(callID), scsNone) << c.Name;
        EXPECT_NE(testing::ReadRaw(inst.Root() + "calls.log").find(" " + callID + " "),
                  std::string::npos)
            << c.Name;
        const std::string after = userLog("alice") + userLog("bob");
        EXPECT_EQ(after.find(" " + callID + " ") != std::string::npos, c.Refusal == nullptr)
            << c.Name << "\n"
            << after;
        EXPECT_EQ(after.substr(0, before.size()), before);
        if (aliceId != 0) SIPLocationService().UnregisterLocation(aliceId);
    }
    s.C_System_Services_SIP_DisableAnonymousAccess = false;
    s.C_System_Services_SIP_Calls = false;
    s.C_System_Services_SIP_UserCalls = false;
    SIPProxySeams().LogFinishedCall.Reset();
    SIPLocationService().UnregisterLocation(bobId);
    ClearCalls();
}

// The server's own answers carry the request's Via, From, To, Call-ID and
// CSeq and what the answer itself needs, never the request's credentials
// or routes.
TEST_F(SIPServerTest, OwnAnswersCarryNoCredentials) {
    testing::UdpReceiver peer;
    const std::string secrets =
        "Authorization: Digest "
        "username=\"bob\",realm=\"sip.test\",nonce=\"x\",uri=\"sip:sip.test\","
        "response=\"0123456789abcdef0123456789abcdef\"\r\nProxy-Authorization: Digest "
        "username=\"bob\",response=\"fedcba9876543210fedcba9876543210\"\r\nRoute: "
        "<sip:sip.test;lr>\r\nUser-Agent: phone\r\nMax-Forwards: 70\r\n";
    struct TCase {
        const char* Method;
        std::vector<std::string> Names;  // the answer's header names, in order
    };
    const TCase cases[] = {
        {"REGISTER",
         {"To", "Via", "From", "Call-ID", "CSeq", "Content-Length", "WWW-Authenticate"}},
        {"OPTIONS", {"To", "Via", "From", "Call-ID", "CSeq", "Content-Length", "Allow"}},
        {"PUBLISH", {"To", "Via", "From", "Call-ID", "CSeq", "Content-Length"}},
    };
    for (const TCase& c : cases) {
        const std::string response =
            Exchange(peer, MakeRequest(c.Method, "sip:sip.test", peer.Port(), secrets));
        EXPECT_EQ(HeaderNames(response), c.Names) << c.Method << "\n" << response;
        EXPECT_EQ(response.find("esponse="), std::string::npos) << response;
    }
}

// The sipp scenario of one digest registration of dana (password
// Dana-Pass1): REGISTER, the 401, the answer to it, the 200.
constexpr const char* kSippRegister = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register">
  <send retrans="200">
    <![CDATA[
      REGISTER sip:sip.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:dana@sip.test>;tag=[call_number]
      To: <sip:dana@sip.test>
      Call-ID: [call_id]
      CSeq: 1 REGISTER
      Contact: <sip:dana@[local_ip]:[local_port]>
      Expires: 60
      Content-Length: 0

    ]]>
  </send>
  <recv response="401" auth="true"/>
  <send retrans="200">
    <![CDATA[
      REGISTER sip:sip.test SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:dana@sip.test>;tag=[call_number]
      To: <sip:dana@sip.test>
      Call-ID: [call_id]
      CSeq: 2 REGISTER
      Contact: <sip:dana@[local_ip]:[local_port]>
      [authentication username=dana password=Dana-Pass1]
      Expires: 60
      Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
)XML";

// The daemon's way with datagrams: the listener queues them for the
// datagram workers. Many registrations at once, with one in twenty of sipp's
// datagrams lost on the way (so that requests and answers are sent
// again), each end with the 200 of its own answer; an answer replayed
// under another Call-ID (so on another worker) at the same moment as the
// original is accepted only once.
TEST_F(SIPServerTest, DatagramWorkersAnswerConcurrentRegistrations) {
    testing::TestInstallation inst;
    testing::AddDomainWithConfig(inst, "sip.test", testing::MakeDomainConfig());
    testing::WriteAccounts("sip.test", {testing::MakeUser("dana", "dana", "Dana-Pass1")});
    TServerSocket pooled;
    const int port = testing::OpenSIPTestListener(pooled, &QueueSIPDatagram);
    ASSERT_NE(port, 0);

    // sipp's digest uri names the address it sends to: the proxy's own
    // for the time of the test.
    TMailServer& s = MailServer();
    const std::string accessHost = s.C_System_Services_SIP_RemoteAccessHost.str();
    s.C_System_Services_SIP_RemoteAccessHost = "127.0.0.1";
    struct TRestore {
        std::function<void()> Undo;
        ~TRestore() { Undo(); }
    } restore{[&] { s.C_System_Services_SIP_RemoteAccessHost = accessHost; }};
    testing::TempDir dir;
    testing::WriteRaw(dir.File("register.xml"), kSippRegister);
    int rc = -1;
    const std::string out = testing::ToolOutput(
        "cd " + dir.Path() + " && timeout 60 sipp 127.0.0.1:" + std::to_string(port) +
            " -sf register.xml -t u1 -i 127.0.0.1 -p " +
            std::to_string(testing::FreeLoopbackPort()) +
            " -m 600 -r 600 -l 300 -lost 5 -nostdin -timeout 50s -recv_timeout 30s "
            "-trace_stat -stf stats.csv -trace_err 2>&1",
        &rc);
    EXPECT_EQ(rc, 0) << out;
    const std::string stats = testing::ReadRaw(dir.File("stats.csv"));
    EXPECT_NE(stats.find("Retransmissions"), std::string::npos) << stats;

    // The same answer from two sources under two Call-IDs, sent together.
    testing::UdpReceiver first;
    testing::UdpReceiver second;
    const auto request = [](int from, const std::string& callID, const std::string& auth) {
        return "REGISTER sip:sip.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
               std::to_string(from) + ";branch=z9hG4bK-" + callID +
               ";rport\r\nFrom: <sip:dana@sip.test>;tag=b1\r\nTo: <sip:dana@sip.test>\r\n"
               "Call-ID: " +
               callID +
               "\r\nCSeq: 2 REGISTER\r\nContact: <sip:dana@127.0.0.1:" + std::to_string(from) +
               ">\r\n" + (auth.empty() ? "" : "Authorization: " + auth + "\r\n") +
               "Content-Length: 0\r\n\r\n";
    };
    // The answers to these requests (a request that reaches the contact
    // meanwhile is none of them). The test registers an account of its own:
    // the calls of earlier tests end with requests to where bob is now.
    const auto answer = [](testing::UdpReceiver& receiver) {
        for (;;) {
            std::string m = receiver.Receive(3000);
            if (m.empty() || m.starts_with("SIP/2.0 ")) return m;
        }
    };
    for (int round = 0; round < 10; ++round) {
        const std::string callID = "replay-" + std::to_string(round);
        ASSERT_TRUE(first.Send(port, request(first.Port(), callID, "")));
        const std::string challenge = answer(first);
        ASSERT_EQ(StatusLine(challenge), "SIP/2.0 401 Unauthorized") << challenge;
        const std::string line = GetSIPHeader(challenge, "WWW-Authenticate: ", true, false);
        const std::size_t at = line.find("nonce=\"") + 7;
        const std::string nonce = line.substr(at, line.find('"', at) - at);
        const std::string auth =
            ProxyAuthorization("dana", "Dana-Pass1", "REGISTER", "sip:sip.test", nonce, "00000001");
        ASSERT_TRUE(first.Send(port, request(first.Port(), callID, auth)));
        ASSERT_TRUE(second.Send(port, request(second.Port(), callID + "-copy", auth)));
        const std::string a = StatusLine(answer(first));
        const std::string b = StatusLine(answer(second));
        EXPECT_EQ((a == "SIP/2.0 200 OK") + (b == "SIP/2.0 200 OK"), 1) << a << " / " << b;
        EXPECT_EQ((a == "SIP/2.0 401 Unauthorized") + (b == "SIP/2.0 401 Unauthorized"), 1)
            << a << " / " << b;
    }
    pooled.Close();
    StopSIPDatagramWorkers();
    TSIPLocation* dana = SIPLocationService().FindLocation("dana@sip.test", 0, "");
    ASSERT_NE(dana, nullptr);
    SIPLocationService().UnregisterLocation(dana->Id);
}

// A burst of datagrams queued for the workers holds one descriptor of the
// listener's socket, however many wait: a flood must not use up the
// process's descriptors (files, connections and the other listeners need
// them too).
TEST_F(SIPServerTest, QueuedDatagramsShareOneDescriptorOfTheListener) {
    TServerSocket pooled;
    const int port = testing::OpenSIPTestListener(pooled, &QueueSIPDatagram);
    ASSERT_NE(port, 0);
    const auto openDescriptors = [] {
        int n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    };
    const int before = openDescriptors();
    std::atomic<bool> sending{true};
    std::atomic<int> most{before};
    std::thread watch([&] {
        while (sending) {
            const int now = openDescriptors();
            if (now > most) most = now;
        }
    });
    testing::UdpReceiver peer;
    for (int n = 0; n < 3000; ++n)
        peer.Send(port, "OPTIONS sip:sip.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                            std::to_string(peer.Port()) + ";branch=z9hG4bK-f" + std::to_string(n) +
                            "\r\nFrom: <sip:x@sip.test>;tag=f\r\nTo: <sip:sip.test>\r\nCall-ID: "
                            "flood-" +
                            std::to_string(n) +
                            "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    // Answers come back while the workers take the queue.
    EXPECT_FALSE(peer.Receive(10000).empty());
    sending = false;
    watch.join();
    pooled.Close();
    StopSIPDatagramWorkers();
    EXPECT_LE(most - before, 8) << "descriptors open at most: " << most << ", before: " << before;
}

}  // namespace
}  // namespace corvane
