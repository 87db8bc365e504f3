#include "net/beep/BEEPClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/testing/SocketTestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "platform/codec/Base64.h"
#include "platform/text/NumberUtils.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::NextLine;
using testing::PeerProcess;
using testing::TestPKI;

const std::string kGreetingFrame =
    "RPY 0 0 . 0 52\r\nContent-Type: application/beep+xml\r\n\r\n<greeting />\r\n";

// A python3 peer of testdata/ with Args; Port is what it printed.
std::unique_ptr<PeerProcess> StartScript(const std::string& script,
                                         const std::vector<std::string>& args, int& port) {
    std::vector<std::string> argv = {testing::kPython, testing::FixturePath("net/beep", script)};
    argv.insert(argv.end(), args.begin(), args.end());
    auto peer = std::make_unique<PeerProcess>(argv);
    port = testing::ReadPort(*peer);
    return peer;
}

// The lines a peer prints until "CLOSED" or "DONE" (or nothing more comes).
std::vector<std::string> LinesUntilEnd(PeerProcess& peer) {
    std::vector<std::string> lines;
    std::string line;
    while (peer.ReadLine(line, 15000)) {
        lines.push_back(line);
        if (line == "CLOSED" || line == "DONE") break;
    }
    return lines;
}

// A session whose socket is connected to a raw peer sending Bytes in
// pieces of Piece bytes.
struct RawSession {
    RawSession(const std::string& bytes, int piece, std::size_t maxFrame = kBEEPMaxFrameBytes) {
        peer = StartScript("beep_peer.py", {"raw", BytesToHex(bytes, false), std::to_string(piece)},
                           port);
        session.Socket = std::make_unique<TClientWinSocket>();
        session.Options.ReadWaitMs = 5000;
        session.Options.MaxFrameBytes = maxFrame;
        opened = port > 0 &&
                 session.Socket->Open("", "127.0.0.1", static_cast<std::uint16_t>(port)) == 0;
    }
    std::unique_ptr<PeerProcess> peer;
    int port = 0;
    TBEEPSession session;
    bool opened = false;
};

TEST(BEEPFrameTest, BuildAndSequenceNumbers) {
    std::int32_t seq = 0;
    EXPECT_EQ(BEEPBuildFrame("RPY", "<greeting />\r\n", "application/beep+xml", 0, 0, seq, true),
              kGreetingFrame + "END\r\n");
    EXPECT_EQ(seq, 52);
    EXPECT_EQ(BEEPBuildFrame("MSG", "abc", "", 3, 7, seq, false), "MSG 3 7 * 52 3\r\nabcEND\r\n");
    EXPECT_EQ(seq, 55);
    // Sequence numbers run modulo 2^32.
    seq = -2;
    BEEPBuildFrame("MSG", "abcd", "", 0, 0, seq, true);
    EXPECT_EQ(seq, 2);
}

TEST(BEEPFrameTest, ParseMessage) {
    // clang-format off
    struct Case { std::string frame; const char* keyword; const char* type; const char* body; };
    const Case cases[] = {
        {kGreetingFrame, "RPY", "application/beep+xml", "<greeting />"},
        {"MSG 0 0 . 0 9\r\nCONTENT-TYPE:  text/x \r\n\r\nab\r\n", "MSG", "text/x", "ab"},
        {"ERR 0 0 . 0 7\r\n\r\nno\r\n", "ERR", "", "no"},
        {"ANS 0 0 . 0 3\r\nxyz", "ANS", "", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string frame = c.frame, keyword, type;
        BEEPParseMessage(frame, keyword, type);
        EXPECT_EQ(keyword, c.keyword) << c.frame;
        EXPECT_EQ(type, c.type) << c.frame;
        EXPECT_EQ(frame, c.body) << c.frame;
    }
}

TEST(BEEPFrameTest, FramesWholeInPiecesAndJoined) {
    const std::string second = "MSG 0 1 . 52 5\r\nhelloEND\r\n";
    for (int piece : {1, 10, 4096}) {
        SCOPED_TRACE(piece);
        RawSession raw(kGreetingFrame + "END\r\n" + second, piece);
        ASSERT_TRUE(raw.opened);
        std::string frame;
        ASSERT_TRUE(BEEPReceiveFrame(raw.session, frame));
        EXPECT_EQ(frame, kGreetingFrame);
        ASSERT_TRUE(BEEPReceiveFrame(raw.session, frame));
        EXPECT_EQ(frame, "MSG 0 1 . 52 5\r\nhello");
        EXPECT_TRUE(raw.session.Buffer.empty());
    }
}

TEST(BEEPFrameTest, HostileFramesCloseCleanly) {
    // clang-format off
    struct Case { const char* name; std::string bytes; };
    const Case cases[] = {
        {"huge size", "RPY 0 0 . 0 99999999999\r\n" + std::string(3000, 'x')},
        {"over the cap", "RPY 0 0 . 0 2000000\r\n" + std::string(3000, 'x')},
        {"size no number", "RPY 0 0 . 0 5x\r\nhelloEND\r\n"},
        {"negative size", "RPY 0 0 . 0 -5\r\nhelloEND\r\n"},
        {"short header", "RPY 0 0\r\nhelloEND\r\n"},
        {"no line end", std::string(5000, 'A')},
        {"peer stalls mid-frame", "RPY 0 0 . 0 100\r\nonly a part"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawSession raw(c.bytes, 4096);
        ASSERT_TRUE(raw.opened);
        raw.session.Options.ReadWaitMs = 300;  // the stalled peer waits it out
        std::string frame;
        EXPECT_FALSE(BEEPReceiveFrame(raw.session, frame));
        EXPECT_FALSE(raw.session.Socket->Connected);
        EXPECT_LE(raw.session.Buffer.size(), 8192u);
        // The peer sees the connection end.
        EXPECT_EQ(LinesUntilEnd(*raw.peer).back(), "CLOSED");
    }
    // A smaller cap of the caller's own.
    RawSession small(kGreetingFrame + "END\r\n", 4096, 40);
    std::string frame;
    EXPECT_FALSE(BEEPReceiveFrame(small.session, frame));
}

TEST(BEEPFrameTest, SilentPeerTimesOut) {
    RawSession raw("", 1);
    ASSERT_TRUE(raw.opened);
    raw.session.Options.ReadWaitMs = 300;
    std::string frame;
    EXPECT_FALSE(BEEPReceiveFrame(raw.session, frame));
    EXPECT_FALSE(raw.session.Socket->Connected);
}

TEST(BEEPSessionTest, GreetingsAndEcho) {
    int port = 0;
    auto peer = StartScript("beep_peer.py", {"plain"}, port);
    ASSERT_GT(port, 0);
    TBEEPSession session;
    ASSERT_TRUE(BEEPConnect("127.0.0.1", static_cast<std::uint16_t>(port), session, false, false,
                            "", 0, "", ""));
    EXPECT_TRUE(session.Connected);
    EXPECT_EQ(session.Host, "127.0.0.1");
    EXPECT_EQ(session.SeqNo, 52);
    ASSERT_TRUE(BEEPSendMessage("<call a=\"1\"/>", "MSG", "application/corvane-calendar", session));
    std::string frame, keyword, type;
    ASSERT_TRUE(BEEPReceiveFrame(session, frame));
    BEEPParseMessage(frame, keyword, type);
    EXPECT_EQ(keyword, "RPY");
    EXPECT_EQ(type, "application/corvane-calendar");
    EXPECT_EQ(frame, "<call a=\"1\"/>");
    BEEPDisconnect(session);
    EXPECT_FALSE(session.Socket);
    EXPECT_FALSE(session.Connected);

    const std::vector<std::string> lines = LinesUntilEnd(*peer);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(
        lines[0],
        "FRAME RPY 0 0 . 0 52 | Content-Type: application/beep+xml\\r\\n\\r\\n<greeting />\\r\\n");
    // The second message's sequence number is the first one's size.
    EXPECT_EQ(lines[1].rfind("FRAME MSG 0 0 . 52 61 | ", 0), 0u) << lines[1];
}

TEST(BEEPSessionTest, GreetingWithoutTLSProfileFailsTLS) {
    int port = 0;
    auto peer = StartScript("beep_peer.py", {"plain"}, port);
    TBEEPSession session;
    EXPECT_FALSE(BEEPConnect("127.0.0.1", static_cast<std::uint16_t>(port), session, true, false,
                             "", 0, "", ""));
    EXPECT_FALSE(session.Socket);
    EXPECT_FALSE(session.Connected);
    EXPECT_EQ(LinesUntilEnd(*peer).back(), "CLOSED");
}

TEST(BEEPSessionTest, RefusedProfileFails) {
    int port = 0;
    auto peer = StartScript("beep_peer.py", {"refuse"}, port);
    TBEEPSession session;
    EXPECT_FALSE(BEEPConnect("127.0.0.1", static_cast<std::uint16_t>(port), session, true, false,
                             "", 0, "", ""));
    EXPECT_EQ(LinesUntilEnd(*peer).back(), "CLOSED");
}

class BEEPTLSTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pki_ = new TestPKI;
        pem_ = pki_->Issue("server", "localhost", "DNS:localhost,IP:127.0.0.1");
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    static TestPKI* pki_;
    static std::string pem_;
};
TestPKI* BEEPTLSTest::pki_ = nullptr;
std::string BEEPTLSTest::pem_;

TEST_F(BEEPTLSTest, TLSProfileThenEcho) {
    int port = 0;
    auto peer = StartScript("beep_peer.py", {"tls", pem_}, port);
    ASSERT_GT(port, 0);
    TBEEPOptions opt;
    opt.Trust.CAFile = pki_->CAFile();
    TBEEPSession session;
    ASSERT_TRUE(BEEPConnect("localhost", static_cast<std::uint16_t>(port), session, true, false, "",
                            0, "", "", &opt));
    EXPECT_TRUE(session.UseTLS);
    EXPECT_NE(session.SSLContext, nullptr);
    // Reset after TLS: only the second greeting counts.
    EXPECT_EQ(session.SeqNo, 52);
    ASSERT_TRUE(BEEPSendMessage("<x/>", "MSG", "application/corvane-calendar", session));
    std::string frame, keyword, type;
    ASSERT_TRUE(BEEPReceiveFrame(session, frame));
    BEEPParseMessage(frame, keyword, type);
    EXPECT_EQ(frame, "<x/>");
    BEEPDisconnect(session);

    const std::vector<std::string> lines = LinesUntilEnd(*peer);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[1],
              "FRAME MSG 0 0 . 52 137 | Content-Type: application/beep+xml\\r\\n\\r\\n"
              "<start number=\"1\"><profile uri=\"http://iana.org/beep/TLS\">"
              "<![CDATA[<ready />]]></profile></start>\\r\\n");
    EXPECT_EQ(lines[2].rfind("TLS TLSv1.", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("FRAME RPY 0 0 . 0 52 |", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("FRAME MSG 0 0 . 52 ", 0), 0u) << lines[4];
}

TEST_F(BEEPTLSTest, UntrustedServerFailsWhenVerifying) {
    int port = 0;
    auto peer = StartScript("beep_peer.py", {"tls", pem_}, port);
    TestPKI other;
    TBEEPOptions opt;
    opt.Trust.CAFile = other.CAFile();
    TBEEPSession session;
    EXPECT_FALSE(BEEPConnect("localhost", static_cast<std::uint16_t>(port), session, true, false,
                             "", 0, "", "", &opt));
    EXPECT_EQ(session.SSLContext, nullptr);
    EXPECT_NE(session.LastError.find("The certificate of localhost:" + std::to_string(port) +
                                     " is not trusted"),
              std::string::npos)
        << session.LastError;
}

// Without options the session trusts what the system trusts: the test
// authority is none of it, so the groupware client's default refuses it.
TEST_F(BEEPTLSTest, DefaultOptionsRefuseAServerTheSystemDoesNotTrust) {
    int port = 0;
    auto peer = StartScript("beep_peer.py", {"tls", pem_}, port);
    ASSERT_GT(port, 0);
    TBEEPSession session;
    EXPECT_FALSE(BEEPConnect("localhost", static_cast<std::uint16_t>(port), session, true, false,
                             "", 0, "", "", nullptr));
    EXPECT_FALSE(session.Connected);
}

TEST(BEEPProxyTest, TunnelThroughConnectProxy) {
    int beepPort = 0, proxyPort = 0;
    auto beep = StartScript("beep_peer.py", {"plain"}, beepPort);
    auto proxy = StartScript("connect_proxy.py", {"ok"}, proxyPort);
    ASSERT_GT(beepPort, 0);
    ASSERT_GT(proxyPort, 0);
    TBEEPSession session;
    ASSERT_TRUE(BEEPConnect("127.0.0.1", static_cast<std::uint16_t>(beepPort), session, false, true,
                            "127.0.0.1", static_cast<std::uint16_t>(proxyPort), "", ""));
    EXPECT_EQ(session.Host, "127.0.0.1:" + std::to_string(beepPort));
    ASSERT_TRUE(BEEPSendMessage("<ping/>", "MSG", "text/plain", session));
    std::string frame, keyword, type;
    ASSERT_TRUE(BEEPReceiveFrame(session, frame));
    BEEPParseMessage(frame, keyword, type);
    EXPECT_EQ(frame, "<ping/>");
    BEEPDisconnect(session);
    const std::vector<std::string> lines = LinesUntilEnd(*proxy);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "REQ CONNECT 127.0.0.1:" + std::to_string(beepPort) + " HTTP/1.0");
    EXPECT_EQ(lines[1], "DONE");
}

TEST(BEEPProxyTest, RequestFormAndRefusals) {
    // clang-format off
    struct Case { const char* mode; const char* user; const char* password; };
    const Case cases[] = {{"deny", "", ""}, {"deny", "bob", "s3:cret"}, {"garbage", "", ""}};
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.user);
        int proxyPort = 0;
        auto proxy = StartScript("connect_proxy.py", {c.mode}, proxyPort);
        TBEEPSession session;
        // The proxy's port comes from the host text and takes the place of
        // the default.
        EXPECT_FALSE(BEEPConnect("gw", 5229, session, false, true,
                                 "127.0.0.1:" + std::to_string(proxyPort), 1, c.user, c.password));
        EXPECT_FALSE(session.Socket);
        const std::vector<std::string> lines = LinesUntilEnd(*proxy);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "REQ CONNECT gw:5229 HTTP/1.0");
        if (*c.user != '\0') {
            EXPECT_EQ(lines[1], "REQ Proxy-Authorization: Basic " +
                                    Base64Encode(std::string(c.user) + ":" + c.password));
            EXPECT_EQ(lines[2], "DONE");
        } else {
            EXPECT_EQ(lines[1], "DONE");
        }
    }
}

TEST(BEEPSessionTest, ConnectFailureReleasesSession) {
    TBEEPSession session;
    EXPECT_FALSE(
        BEEPConnect("gw:1\r\nX-Injected: 1", 5229, session, false, true, "127.0.0.1", 1, "", ""));
    EXPECT_FALSE(BEEPConnect("127.0.0.1", static_cast<std::uint16_t>(testing::UnusedPort()),
                             session, false, false, "", 0, "", ""));
    EXPECT_FALSE(session.Socket);
    std::string frame;
    EXPECT_FALSE(BEEPReceiveFrame(session, frame));
    EXPECT_FALSE(BEEPSendMessage("x", "MSG", "", session));
}

}  // namespace
}  // namespace corvane
