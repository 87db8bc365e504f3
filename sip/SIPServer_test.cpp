// The processing of SIP messages through the real transport: a UDP and a
// TCP listener on one loopback port, as the daemon opens them, answer
// requests sent from plain sockets. The request pipeline's answers, the
// Via stamping, the relay of responses along their Via headers (and the
// drop of those whose top Via is not the proxy's), the framing of a TCP
// stream, the size cap, the debug log lines and the counters.
#include "sip/SIPServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "db/StatementLog.h"
#include "net/pipe/PipeUnit.h"
#include "net/socket/ServerSocket.h"
#include "sip/SIPServices.h"
#include "sip/SIPTransport.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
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
        {"REGISTER while nobody can register", "REGISTER", "sip:sip.test", "",
         "SIP/2.0 403 Forbidden"},
        {"unknown local user", "MESSAGE", "sip:bob@sip.test", "", "SIP/2.0 404 Not Found"},
        {"another domain", "MESSAGE", "sip:bob@other.test", "",
         "SIP/2.0 480 Temporarily Unavailable"},
        {"sips scheme", "OPTIONS", "sips:sip.test", "", "SIP/2.0 416 Unsupported URI Scheme"},
        {"tel scheme", "OPTIONS", "tel:+123", "", "SIP/2.0 416 Unsupported URI Scheme"},
        {"Max-Forwards 0", "OPTIONS", "sip:sip.test", "Max-Forwards: 0\r\n",
         "SIP/2.0 483 Too Many Hops"},
        {"Max-Forwards not a number", "OPTIONS", "sip:sip.test", "Max-Forwards: many\r\n",
         "SIP/2.0 483 Too Many Hops"},
        {"Max-Forwards negative", "OPTIONS", "sip:sip.test", "Max-Forwards: -1\r\n",
         "SIP/2.0 200 OK"},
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
    EXPECT_EQ(Exchange(peer, MakeRequest("ACK", "sip:sip.test", peer.Port()), 500), "");
    EXPECT_EQ(Exchange(peer, MakeRequest("ACK", "tel:1", peer.Port()), 500), "");
}

// An INVITE for another domain hears "100 Trying" without the body first;
// one for an unknown local user does not.
TEST_F(SIPServerTest, TryingCarriesNoBody) {
    testing::UdpReceiver peer;
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n";
    const std::string invite = MakeRequest("INVITE", "sip:bob@other.test", peer.Port(),
                                           "Content-Type: application/sdp\r\n", sdp);
    const std::string trying = Exchange(peer, invite);
    EXPECT_EQ(StatusLine(trying), "SIP/2.0 100 Trying");
    EXPECT_TRUE(trying.ends_with("\r\n\r\n")) << trying;
    EXPECT_EQ(GetSIPHeader(trying, "Content-Type: ", true, false), "");
    EXPECT_EQ(GetSIPHeader(trying, "Content-Length: ", true, false), "0");
    EXPECT_EQ(GetSIPParam(GetSIPHeader(trying, "To: ", true, false), "tag"), "");
    EXPECT_EQ(StatusLine(peer.Receive()), "SIP/2.0 480 Temporarily Unavailable");
    const std::string local = Exchange(peer, MakeRequest("INVITE", "sip:bob@sip.test", peer.Port(),
                                                         "Content-Type: application/sdp\r\n", sdp));
    EXPECT_EQ(StatusLine(local), "SIP/2.0 404 Not Found");
    // Without the body stripped the answer keeps it.
    EXPECT_TRUE(local.ends_with(sdp));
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
    EXPECT_EQ(victim.Receive(300), "");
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
        EXPECT_EQ(caller.Receive(400), "") << via;
    }
    // With only the proxy's Via, the response was for the server itself.
    ASSERT_TRUE(callee.Send(
        port_, "SIP/2.0 200 OK\r\nVia: " + own + "\r\nCall-ID: own\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(callee.Receive(300), "");
    EXPECT_EQ(caller.Receive(300), "");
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
    EXPECT_NE(log.find(">>> Sent to 127.0.0.1:" + std::to_string(peer.Port()) + " UDP "),
              std::string::npos);

    TSIPServer server;
    SendSIPMessage(server, "OPTIONS sip:x SIP/2.0\r\n\r\n", "127.0.0.1:5080", "TLS", false);
    EXPECT_EQ(server.Info.DestAddress, "127.0.0.1");
    EXPECT_EQ(server.Info.DestPort, 5080);
    EXPECT_NE(DebugLog().find("Could not send to 127.0.0.1:5080 TLS "), std::string::npos);
    SendSIPMessage(server, "OPTIONS sip:x SIP/2.0\r\n\r\n", "127.0.0.1:5080", "SCTP", false);
    EXPECT_NE(DebugLog().find("Could not send to 127.0.0.1:5080 SCTP "), std::string::npos);
}

}  // namespace
}  // namespace corvane
