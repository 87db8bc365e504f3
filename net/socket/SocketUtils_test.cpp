#include "net/socket/SocketUtils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "net/testing/SocketTestSupport.h"
#include "platform/os/SecureRandom.h"
#include "platform/text/StringUnit.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::NextLine;
using testing::ReadPort;
using testing::StartPeer;
using testing::TempDir;

TEST(AddressMatchTest, MatchIPMaskForms) {
    struct Case {
        const char* ip;
        const char* mask;
        bool expected;
    };
    const Case cases[] = {
        // Wildcards take whole parts only.
        {"192.168.1.7", "192.168.*.*", true},
        {"192.168.1.7", "192.168.1.*", true},
        {"192.168.1.7", "192.168.2.*", false},
        {"192.168.1.7", "*.*.*.*", true},
        {"19.1.1.1", "19*.1.1.1", false},
        {"192.168.1.7", "192.168.1.*.*", false},  // more than four mask parts
        // Ranges.
        {"172.20.0.1", "172.16-31.*.*", true},
        {"172.16.0.0", "172.16-31.*.*", true},
        {"172.31.255.255", "172.16-31.*.*", true},
        {"172.32.0.1", "172.16-31.*.*", false},
        {"172.15.0.1", "172.16-31.*.*", false},
        {"10.0.0.5", "10.0.0.1-9", true},
        {"10.0.0.10", "10.0.0.1-9", false},
        // Plain parts compare as text.
        {"10.1.2.3", "010.1.2.*", false},
        // Prefixes cover the network part of the address.
        {"10.1.2.3", "10.0.0.0/8", true},
        {"11.0.0.1", "10.0.0.0/8", false},
        {"10.0.0.4", "10.0.0.5/24", true},
        {"10.0.0.0", "10.0.0.5/24", true},
        {"10.0.0.255", "10.0.0.5/24", true},
        {"10.0.1.4", "10.0.0.5/24", false},
        {"10.0.0.5", "10.0.0.5/32", true},
        {"10.0.0.6", "10.0.0.5/32", false},
        {"10.0.0.6", "10.0.0.5/40", false},
        {"1.2.3.4", "0.0.0.0/0", true},
        {"10.0.0.6", "10.0.0.5/0", true},   // /0 is every address
        {"10.0.0.6", "10.0.0.5/x", false},  // bits that are not a number
        {"10.0.0.6", "10.0.0.5/", false},
        {"10.20.0.1", "10.20/16", true},  // a shortened network
        {"10.0.0.6", "10.0.0.256/24", false},
        // Texts that are not IPv4 addresses match no IPv4 form.
        {"1.2.3.300", "1.2.4.0/24", false},
        {"1.2.3.300", "1.2.3.*", false},
        {"", "0-5.*.*.*", false},
        {"", "0.0.0.0/0", false},
        {"", "", false},
        // A shorter address has empty parts at its end: only '*' takes them.
        {"192.168.1", "192.168.1.*", true},
        {"192.168", "192.168.*.*", true},
        {"192.168", "192.168.1.*", false},
        {"192.168.1", "192.168.1.0-9", false},
        {"192.168.1", "192.168.1.1", false},
        {"192.168.", "192.168.*.*", false},
        {"192.168.x", "192.168.*.*", false},
        {"192.300.1", "192.*.1.*", false},
        {"192.168.1.7.9", "192.168.1.*", false},
        {"mailhost", "*.*.*.*", false},
        {"2001:db8::1", "*.*.*.*", false},
        {"2001:db8::1", "0.0.0.0/0", false},
        // IPv6 prefixes only take IPv6 addresses.
        {"2001:db8::5", "2001:db8::/64", true},
        {"2001:db8::5", "2001:db8::1/64", true},
        {"2001:db8:1::5", "2001:db8::/64", false},
        {"2001:db8:1::5", "::/0", true},
        {"10.0.0.1", "2001:db8::/64", false},
        {"10.0.0.1", "::/0", false},
        // A mapped address is its IPv4 address, and still in ::ffff:0:0/96.
        {"::ffff:10.0.0.1", "10.0.0.0/8", true},
        {"::ffff:10.0.0.1", "10.0.0.*", true},
        {"::ffff:10.0.0.1", "10.0.0.1", true},
        {"::ffff:10.0.0.1", "::ffff:0:0/96", true},
        {"::ffff:10.0.0.1", "11.0.0.0/8", false},
        // Without '*', '-' or '/' the same address.
        {"10.1.2.3", "10.1.2.3", true},
        {"10.1.2.3", "10.1.2.30", false},
        {"2001:DB8::1", "2001:db8::1", true},
        {"2001:db8:0::1", "2001:db8::1", true},
        {"fe80::1", "fe80::1", true},
        {"fe80::1", "fe80::2", false},
        {"10.0.0.1", "::ffff:10.0.0.1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchIPMask(c.ip, c.mask), c.expected) << c.ip << " ~ " << c.mask;
}

TEST(AddressMatchTest, SubnetArithmetic) {
    struct Case {
        const char* ip;
        const char* network;
        int bits;
        bool expected;
    };
    const Case cases[] = {
        {"192.168.0.255", "192.168.0.0", 24, true},
        {"192.168.1.0", "192.168.0.0", 24, false},
        {"255.255.255.255", "0.0.0.0", 0, true},
        {"0.0.0.0", "0.0.0.0", 0, true},
        {"255.255.255.255", "255.255.255.0", 24, true},
        {"255.255.0.0", "255.255.255.0", 16, true},  // the network is masked
        {"10.0.0.1", "10.0.0.1", 40, true},
        {"10.0.0.2", "10.0.0.1", 40, false},
        {"10.0.0.1", "10.0.0.2", -3, true},
        {"10.0.0.300", "10.0.0.0", 8, false},
        {"", "0.0.0.0", 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsIPInSubnet(c.ip, c.network, c.bits), c.expected)
            << c.ip << " in " << c.network << "/" << c.bits;

    struct Value {
        const char* ip;
        std::uint32_t value;
    };
    const Value values[] = {{"1.2.3.4", 0x01020304u},
                            {"255.255.255.255", 0xFFFFFFFFu},
                            {"10.1", 0x0A010000u},
                            {"10.x.3.4", 0x0A000304u},
                            {"", 0u},
                            {"1.2.3.4.5", 0x01020304u}};
    for (const Value& v : values) EXPECT_EQ(IPToCardinal(v.ip), v.value) << v.ip;
}

TEST(AddressMatchTest, IsIPAddressOrMaskTellsIPItemsFromNames) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"1.2.3.4", true},       {"1.2.3", false},     {"mailhost", false},
        {"*.*.*.*", true},       {"10.0.0.0/8", true}, {"172.16-31.*.*", true},
        {"::1", true},           {"fe80::1", true},    {"1.2.3.4/", false},
        {"-1.2.3.4", false},     {"1.2.3.4a", false},  {"a.b.c.d.e.f", false},
        {"192.168.1.1 ", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsIPAddressOrMask(c.text), c.expected) << c.text;
}

TEST(HostPortTest, ParseHostPortForms) {
    struct Case {
        const char* text;
        const char* address;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"mailhost:2525", "", "mailhost", 2525},
        {"mailhost", "", "mailhost", 25},
        {"10.1.2.3", "10.1.2.3", "", 25},
        {"10.1.2.3:110", "10.1.2.3", "", 110},
        {"[2001:db8::1]:8080", "2001:db8::1", "", 8080},
        {"[ ::1 ]", "::1", "", 25},
        {"host:", "", "host", 0},
        {"host:abc", "", "host", 0},
        {"host:70000", "", "host", 0},
        {"host:1:2", "", "host", 1},
        {"2001:db8::1", "2001", "", 0},  // an unbracketed literal is cut at its first ':'
        {"  smtp.example.org:587  ", "", "smtp.example.org", 587},
        {"", "", "", 25},
        {"]x[", "", "", 25},
    };
    for (const Case& c : cases) {
        std::string address = "old", host = "old";
        std::uint16_t port = 1;
        EXPECT_TRUE(ParseHostPort(c.text, 25, address, port, host));
        EXPECT_EQ(address, c.address) << c.text;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }

    std::string host;
    std::uint16_t port = 9;
    SplitHostPort("relay:465", &port, host);
    EXPECT_EQ(host, "relay");
    EXPECT_EQ(port, 465);
    SplitHostPort("relay", &port, host);
    EXPECT_EQ(port, 0);
    SplitHostPort("[::1]:25", nullptr, host);
    EXPECT_EQ(host, "[");
}

TEST(HostPortTest, HostNamesAndReversedNames) {
    struct Case {
        const char* text;
        bool isHost;
    };
    const Case hosts[] = {
        {"mail.example.org", true}, {"1.2.3.4", false}, {"1host", true}, {"host1", true},
        {"fe80::a", false},         {"", false},        {"123", false},  {"_x_", false}};
    for (const Case& c : hosts) EXPECT_EQ(IsHostName(c.text), c.isHost) << c.text;

    EXPECT_EQ(ReverseDottedName("a.b.c"), "c.b.a");
    EXPECT_EQ(ReverseDottedName("1.2.3.4"), "4.3.2.1");
    EXPECT_EQ(ReverseDottedName("a..b."), ".b..a");
    EXPECT_EQ(ReverseDottedName(""), "");
    EXPECT_EQ(ReverseIPAddress("10.20.30.40"), "40.30.20.10");
    EXPECT_EQ(ReverseIPAddress("2001:db8::1"),
              "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2");
}

TEST(SocketEventTest, StaysSetUntilReset) {
    TSocketEvent e;
    ASSERT_NE(e.ReadHandle, -1);
    ASSERT_NE(e.WriteHandle, -1);
    EXPECT_EQ(e.WaitFor(0), wrTimeout);
    e.SetEvent();
    e.SetEvent();
    EXPECT_EQ(e.WaitFor(0), wrSignaled);
    EXPECT_EQ(e.WaitFor(0), wrSignaled);  // waiting does not consume it
    e.ResetEvent();
    EXPECT_EQ(e.WaitFor(0), wrTimeout);

    // Another thread's signal wakes a wait; the read side polls with sockets.
    std::thread setter([&e] { e.SetEvent(); });
    EXPECT_EQ(e.WaitFor(10000), wrSignaled);
    setter.join();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(WaitForSockets({pair[0], e.ReadHandle}, 0), 1);
    e.ResetEvent();
    EXPECT_EQ(WaitForSockets({pair[0], e.ReadHandle}, 0), 0);
    EXPECT_EQ(WaitForReadable(pair[0], 0), 0);
    EXPECT_GT(WaitForWritable(pair[0], 0), 0);
    ASSERT_EQ(::send(pair[1], "x", 1, 0), 1);
    EXPECT_EQ(WaitForReadable(pair[0], 1000), 1);
    EXPECT_EQ(WaitForSockets({pair[0], e.ReadHandle}, 0), 1);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(SocketEventTest, AnEventWithoutItsPairReportsAnError) {
    TSocketEvent e;
    const int r = e.ReadHandle.exchange(-1);
    ::close(r);
    e.SetEvent();  // does nothing
    EXPECT_EQ(e.WaitFor(0), wrError);
    e.ResetEvent();

    std::int32_t a = 0, b = 0;
    ASSERT_TRUE(CreateLoopbackSocketPair(a, b));
    EXPECT_NE(a, b);
    ASSERT_EQ(::send(b, "z", 1, 0), 1);
    char c = 0;
    EXPECT_EQ(::recv(a, &c, 1, 0), 1);
    EXPECT_EQ(c, 'z');
    ::close(a);
    ::close(b);
}

// A UDP receiver that reports the size of every datagram until "end".
const char* kDatagramSizes =
    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "s.bind(('127.0.0.1', 0)); say('PORT', s.getsockname()[1])\n"
    "sizes = []\n"
    "while True:\n"
    "    d = s.recv(65536)\n"
    "    if d == b'end': break\n"
    "    sizes.append(str(len(d)))\n"
    "say(' '.join(sizes))\n";

TEST(TransferTest, SendBufAllSendsInChunks) {
    struct Case {
        std::uint32_t count, chunk;
        const char* sizes;
    };
    const Case cases[] = {
        {2500, 1000, "1000 1000 500"},
        {2000, 1000, "1000 1000"},
        {999, 1000, "999"},
        {1200, 0, "1200"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto peer = StartPeer(dir, "sizes.py", kDatagramSizes);
        const int port = ReadPort(*peer);
        TCustomWinSocket s;
        s.SocketType = stUDP;
        ASSERT_EQ(s.Open("", "127.0.0.1", static_cast<std::uint16_t>(port)), 0);
        const std::string data(c.count, 'd');
        EXPECT_TRUE(SendBufAll(s, data.data(), c.count, c.chunk));
        s.SendText("end");
        EXPECT_EQ(NextLine(*peer), c.sizes) << c.count << "/" << c.chunk;
    }
    TCustomWinSocket closed;
    EXPECT_TRUE(SendBufAll(closed, "abc", 3, 0));  // stops, not a failure
}

// A peer speaking the length-prefixed framing: it answers each command.
const char* kFramingPeer =
    "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)\n"
    "say('PORT', s.getsockname()[1])\n"
    "c, _ = s.accept()\n"
    "def exact(n):\n"
    "    b = b''\n"
    "    while len(b) < n:\n"
    "        d = c.recv(n - len(b))\n"
    "        if not d: raise SystemExit\n"
    "        b += d\n"
    "    return b\n"
    "for line in sys.stdin:\n"
    "    cmd = line.split()\n"
    "    if cmd[0] == 'read':\n"
    "        v, = struct.unpack('<i', exact(4)); n, = struct.unpack('<i', exact(4))\n"
    "        t = exact(n); say('GOT', v, len(t), t[:12].decode())\n"
    "    elif cmd[0] == 'send':\n"
    "        data = cmd[2].encode() if len(cmd) > 2 else b''\n"
    "        c.sendall(struct.pack('<i', int(cmd[1])) + data)\n"
    "    elif cmd[0] == 'close':\n"
    "        c.close(); say('CLOSED')\n";

TEST(TransferTest, LengthPrefixedTextsBothWays) {
    TempDir dir;
    auto peer = StartPeer(dir, "framing.py", kFramingPeer);
    const int port = ReadPort(*peer);
    TCustomWinSocket s;
    ASSERT_EQ(s.Open("", "127.0.0.1", static_cast<std::uint16_t>(port)), 0);

    ASSERT_TRUE(SendInt32(-123456, s));
    ASSERT_TRUE(SendString("request text", s));
    peer->WriteLine("read");
    EXPECT_EQ(NextLine(*peer), "GOT -123456 12 request text");
    // Short and long texts are framed alike.
    ASSERT_TRUE(SendInt32(7, s));
    ASSERT_TRUE(SendString(std::string(70000, 'z'), s));
    peer->WriteLine("read");
    EXPECT_EQ(NextLine(*peer), "GOT 7 70000 zzzzzzzzzzzz");

    peer->WriteLine("send 5 reply");
    std::string text;
    ASSERT_TRUE(ReceiveString(text, s));
    EXPECT_EQ(text, "reply");
    peer->WriteLine("send 0");
    text = "stale";
    ASSERT_TRUE(ReceiveString(text, s));
    EXPECT_EQ(text, "");
    peer->WriteLine("send 2000000000 short");  // a length the peer does not back
    peer->WriteLine("close");
    EXPECT_EQ(NextLine(*peer), "CLOSED");
    EXPECT_FALSE(ReceiveString(text, s));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(s.Connected);  // the ended connection is closed
    std::int32_t v = 0;
    EXPECT_FALSE(ReceiveInt32(v, s));
}

TEST(TransferTest, ReceiveRefusesNegativeLengthsAndSilentPeers) {
    TempDir dir;
    auto peer = StartPeer(dir, "framing.py", kFramingPeer);
    const int port = ReadPort(*peer);
    TCustomWinSocket s;
    ASSERT_EQ(s.Open("", "127.0.0.1", static_cast<std::uint16_t>(port)), 0);
    peer->WriteLine("send -5 xxxxx");
    std::string text;
    EXPECT_FALSE(ReceiveString(text, s));
    EXPECT_FALSE(s.Connected);

    TCustomWinSocket quiet;
    auto peer2 = StartPeer(dir, "framing2.py", kFramingPeer);
    const int port2 = ReadPort(*peer2);
    ASSERT_EQ(quiet.Open("", "127.0.0.1", static_cast<std::uint16_t>(port2)), 0);
    char buf[4];
    EXPECT_TRUE(ReceiveExact(buf, 0, quiet, 100));
    EXPECT_FALSE(ReceiveExact(buf, 4, quiet, 100));  // nothing comes
    EXPECT_FALSE(quiet.Connected);
}

// Receives until the end of the stream and reports the length and digest,
// and the digest of the inflated data when asked.
const char* kDigestSink =
    "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)\n"
    "say('PORT', s.getsockname()[1])\n"
    "c, _ = s.accept(); b = b''\n"
    "while True:\n"
    "    d = c.recv(65536)\n"
    "    if not d: break\n"
    "    b += d\n"
    "hl = int(sys.argv[1]); head, body = b[:hl], b[hl:]\n"
    "if sys.argv[2] == 'z': body = zlib.decompress(body)\n"
    "say(head.decode(), len(body), hashlib.sha256(body).hexdigest())\n";

std::string Sha256Hex(TempDir& dir, const std::string& file) {
    return Trim(testing::RunPython(
        dir,
        "import hashlib,sys\nprint(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\n",
        {file}));
}

TEST(TransferTest, SendFileWithHeaderOffsetLimitAndDeflate) {
    TempDir dir;
    std::string content = SecureRandomBytes(150000);
    content += std::string(60000, 'a');  // compressible tail
    const std::string file = testing::WriteTestFile(dir, "payload.bin", content);
    struct Case {
        const char* header;
        bool compress;
        std::int64_t maxBytes, offset;
        std::size_t from, length;
    };
    const Case cases[] = {
        {"", false, 0, 0, 0, 210000},       {"HDR", false, 0, 0, 0, 210000},
        {"", false, 0, 1000, 1000, 209000}, {"", false, 70000, 5, 5, 70000},
        {"", true, 0, 0, 0, 210000},
    };
    for (const Case& c : cases) {
        auto peer = StartPeer(dir, "sink.py", kDigestSink,
                              {std::to_string(std::strlen(c.header)), c.compress ? "z" : "-"});
        const int port = ReadPort(*peer);
        TCustomWinSocket s;
        ASSERT_EQ(s.Open("", "127.0.0.1", static_cast<std::uint16_t>(port)), 0);
        std::int64_t sent = -1;
        const std::int32_t headerLength = static_cast<std::int32_t>(std::strlen(c.header));
        ASSERT_TRUE(SendFile(file, s, &sent, c.compress, headerLength,
                             headerLength > 0 ? c.header : nullptr, c.maxBytes, c.offset));
        s.Close();
        const std::string part =
            testing::WriteTestFile(dir, "part.bin", content.substr(c.from, c.length));
        EXPECT_EQ(NextLine(*peer), std::string(c.header) + " " + std::to_string(c.length) + " " +
                                       Sha256Hex(dir, part));
        if (!c.compress) {
            EXPECT_EQ(sent, static_cast<std::int64_t>(c.length) + headerLength);
        } else {
            EXPECT_GT(sent, 0);
            EXPECT_LT(sent, static_cast<std::int64_t>(c.length));
        }
    }
    TCustomWinSocket s;
    std::int64_t sent = 7;
    EXPECT_FALSE(SendFile(dir.File("missing"), s, &sent, false, 0, nullptr, 0, 0));
    EXPECT_EQ(sent, 0);
}

TEST(TransferTest, SendFileReportsAFailedSend) {
    TempDir dir;
    const std::string file = testing::WriteTestFile(dir, "f.bin", std::string(300000, 'q'));
    auto peer =
        StartPeer(dir, "closer.py",
                  "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)\n"
                  "say('PORT', s.getsockname()[1])\n"
                  "c, _ = s.accept()\n"
                  "c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))\n"
                  "c.close(); say('RESET')\n");
    const int port = ReadPort(*peer);
    TCustomWinSocket s;
    ASSERT_EQ(s.Open("", "127.0.0.1", static_cast<std::uint16_t>(port)), 0);
    ASSERT_EQ(NextLine(*peer), "RESET");
    ASSERT_TRUE(testing::WaitUntil([&] { return s.IsReadable(0) > 0; }));
    EXPECT_FALSE(SendFile(file, s, nullptr, false, 0, nullptr, 0, 0));
}

// Reading first and waiting only when nothing is there: pieces that come
// apart, more than one read's worth waiting at once, silence until the
// timeout, and the end of the stream.
TEST(TransferTest, ReadsFirstAndWaitsOnlyWhenNothingIsThere) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    std::thread peer([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        auto sendAll = [c](const std::string& d) {
            for (std::size_t off = 0; off < d.size();) {
                const ssize_t w = ::send(c, d.data() + off, d.size() - off, MSG_NOSIGNAL);
                if (w <= 0) return;
                off += static_cast<std::size_t>(w);
            }
        };
        sendAll("abc");
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        sendAll("defgh");
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        sendAll(big);
        // Silence: the reader's timeout runs out before the close.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ::close(c);
    });
    TCustomWinSocket s;
    ASSERT_EQ(s.Open("", "127.0.0.1", ntohs(addr.sin_port)), 0);
    char eight[8];
    ASSERT_TRUE(ReceiveExact(eight, 8, s, 5000));
    EXPECT_EQ(std::string(eight, 8), "abcdefgh");
    s.Timeout = 5000;
    std::string all, text;
    while (all.size() < big.size()) {
        ASSERT_TRUE(s.ReceiveText(text));
        ASSERT_FALSE(text.empty());
        all += text;
    }
    EXPECT_EQ(all, big);
    s.Timeout = 150;
    EXPECT_FALSE(s.ReceiveText(text));  // nothing came in time
    EXPECT_TRUE(text.empty());
    s.Timeout = 5000;
    EXPECT_TRUE(s.ReceiveText(text));  // the end of the stream
    EXPECT_TRUE(text.empty());
    peer.join();
    ::close(listener);
}

}  // namespace
}  // namespace corvane
