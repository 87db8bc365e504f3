/*
 * Checks the socket object against real peers: small Python programs talk to it over loopback TCP,
 * UDP and Unix sockets, and report ports and received text line by line. A test reads such a line
 * before its next step, so that line, not a delay, puts the two sides in order. TLS, name lookup
 * and IPv6 preference are process-wide, so tests that change them hold a guard that puts them
 * back. The TLS test runs on a fake layer whose sessions store the written bytes and hand them
 * back.
 */
#include "net/socket/SocketsUnit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "net/socket/SocketUtils.h"
#include "net/testing/SocketTestSupport.h"
#include "platform/os/IPAddressText.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::NextLine;
using testing::ReadPort;
using testing::StartPeer;
using testing::TempDir;

// Restores the process-wide socket values a test changes (the TLS
// operations to those installed before, which an earlier test's TLS start
// may have put there).
// The TLS operations installed when it was made, put back by Restore.
struct SavedTLSOps {
    // Must stay the first member: the others are initialised from it, and members are initialised
    // in the order they are declared.
    TSocketTLSOps& ops = SocketTLSOps();
    decltype(ops.NewSession.Get()) newSession = ops.NewSession.Get();
    decltype(ops.Accept.Get()) accept = ops.Accept.Get();
    decltype(ops.Connect.Get()) connect = ops.Connect.Get();
    decltype(ops.Read.Get()) read = ops.Read.Get();
    decltype(ops.Write.Get()) write = ops.Write.Get();
    decltype(ops.Pending.Get()) pending = ops.Pending.Get();
    decltype(ops.Free.Get()) free = ops.Free.Get();
    decltype(ops.ConnectToHost.Get()) connectToHost = ops.ConnectToHost.Get();
    // Runs only when called; a SavedTLSOps that simply goes out of scope changes nothing.
    void Restore() {
        ops.NewSession.Set(newSession);
        ops.Accept.Set(accept);
        ops.Connect.Set(connect);
        ops.Read.Set(read);
        ops.Write.Set(write);
        ops.Pending.Set(pending);
        ops.Free.Set(free);
        ops.ConnectToHost.Set(connectToHost);
    }
};

// Declare it before the sockets of a test. It is then destroyed after them, so a session still
// attached to a socket is freed by the operations that made it. Only the TLS operations return to
// what they were; the other values are set to the fixed ones below.
struct SocketGlobalsGuard {
    SavedTLSOps tlsOps;
    ~SocketGlobalsGuard() {
        SetDefaultSocketTimeout(60000);
        SetIPv6Enabled(false);
        IPv4HostLookupHook().Set(nullptr);
        IPv6HostLookupHook().Set(nullptr);
        SetDNSServerList("");
        tlsOps.Restore();
    }
};

// Sends the whole text before reading anything, then waits for exactly as many bytes, so the
// peer's answer must have the length of the text. The markers returned on failure make a failed
// comparison show which half went wrong.
std::string Echo(TCustomWinSocket& s, const std::string& text) {
    if (!SendBufAll(s, text.data(), static_cast<std::uint32_t>(text.size()))) return "<send>";
    std::string back(text.size(), '\0');
    if (!ReceiveExact(back.data(), static_cast<std::uint32_t>(back.size()), s, 10000))
        return "<receive>";
    return back;
}

TEST(SocketObjectTest, OptionsAppliedToTheDescriptor) {
    struct Case {
        TSocketType type;
        long seconds, micros;
        int reuse;
    };
    // A datagram socket gets neither time-outs nor a change of mode, nor
    // a port it may share.
    const Case cases[] = {{stTCP, 1, 500000, 1}, {stUDP, 0, 0, 0}};
    for (const Case& c : cases) {
        TCustomWinSocket s;
        s.SocketType = c.type;
        // Set before BindAndListen, because the options are applied when the descriptor is made.
        // 1500 ms must come back as 1 s and 500,000 microseconds, in both directions.
        s.Timeout = 1500;
        ASSERT_EQ(s.BindAndListen("", "127.0.0.1", 5, 0), 0);
        for (int opt : {SO_RCVTIMEO, SO_SNDTIMEO}) {
            timeval tv{};
            socklen_t len = sizeof tv;
            ASSERT_EQ(::getsockopt(s.Handle, SOL_SOCKET, opt, &tv, &len), 0);
            EXPECT_EQ(tv.tv_sec, c.seconds);
            EXPECT_EQ(tv.tv_usec, c.micros);
        }
        int reuse = 0;
        socklen_t len = sizeof reuse;
        ::getsockopt(s.Handle, SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
        EXPECT_EQ(reuse, c.reuse);
        // Close-on-exec keeps programs started by the process from inheriting the descriptor and
        // holding the port or connection open.
        EXPECT_EQ(::fcntl(s.Handle, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
}

TEST(SocketObjectTest, TcpRoundTripOverIPv4AndIPv6) {
    struct Case {
        const char* family;
        const char* address;
        bool ipv6;
    };
    const Case cases[] = {{"4", "127.0.0.1", false}, {"6", "::1", true}};
    for (const Case& c : cases) {
        TempDir dir;
        auto peer = StartPeer(dir, "echo.py", testing::kEchoServer, {c.family, c.address});
        const int port = ReadPort(*peer);
        ASSERT_GT(port, 0);

        TCustomWinSocket s;
        // With an address literal and the global IPv6 preference off, this flag alone decides the
        // family of the descriptor.
        s.IPv6 = c.ipv6;
        ASSERT_EQ(s.Open("", c.address, static_cast<std::uint16_t>(port)), 0) << c.address;
        EXPECT_TRUE(s.Connected);
        EXPECT_EQ(s.LastError, 0);
        EXPECT_EQ(s.GetRemoteAddress(), c.address);
        EXPECT_EQ(s.GetRemotePort(), port);
        EXPECT_EQ(s.GetLocalAddress(), c.address);
        EXPECT_GT(s.GetLocalPort(), 0);
        EXPECT_FALSE(s.GetLocalHost().empty());
        EXPECT_EQ(s.GetRemoteHost(), "");
        // SendBuf and ReceiveBuf make one call each and may move only part of the bytes, so a
        // payload this large also exercises the loops around them.
        const std::string payload(100000, 'x');
        EXPECT_EQ(Echo(s, "hello\r\n"), "hello\r\n");
        EXPECT_EQ(Echo(s, payload), payload);
        // A second Open on a live connection changes nothing.
        const int handle = s.Handle;
        EXPECT_EQ(s.Open("", c.address, static_cast<std::uint16_t>(port)), -1);
        EXPECT_EQ(s.Handle, handle);
        s.Close();
        EXPECT_FALSE(s.Connected);
        EXPECT_EQ(s.Handle, -1);
        // The object can be opened again after Close, here by host:port text.
        const std::string hostPort =
            c.ipv6 ? "[::1]:" + std::to_string(port) : "127.0.0.1:" + std::to_string(port);
        // The default port of 1 differs from the port in the text, so the connection succeeds only
        // if the port is taken from the text, also after the brackets of an IPv6 literal.
        ASSERT_EQ(s.OpenHostPort(hostPort, 1), 0);
        EXPECT_EQ(Echo(s, "again"), "again");
    }
}

TEST(SocketObjectTest, HostNameConnectsThroughTheResolver) {
    TempDir dir;
    auto peer = StartPeer(dir, "echo.py", testing::kEchoServer, {"4", "127.0.0.1"});
    const int port = ReadPort(*peer);
    TCustomWinSocket s;
    ASSERT_EQ(s.OpenHostPort("localhost:" + std::to_string(port), 1), 0);
    // The peer address is the one that was resolved and connected to, not the name that was given.
    EXPECT_EQ(s.GetRemoteAddress(), "127.0.0.1");
    EXPECT_EQ(Echo(s, "by name"), "by name");
}

TEST(SocketObjectTest, UnixDomainRoundTripAndListener) {
    TempDir dir;
    const std::string path = dir.File("peer.sock");
    auto peer = StartPeer(dir, "unix.py",
                          "s = socket.socket(socket.AF_UNIX)\n"
                          "s.bind(sys.argv[1]); s.listen(1); say('READY')\n"
                          "c, _ = s.accept()\n"
                          "d = c.recv(100); c.sendall(d.upper()); c.close()\n",
                          {path});
    // The peer says READY only after listen; a connect before that would find no socket file or be
    // refused.
    ASSERT_EQ(NextLine(*peer), "READY");
    TCustomWinSocket client;
    client.SetUnixSocketPath(path);
    // The length counts the 2-byte family field, the path and its terminating zero: a path of 20
    // characters gives 23.
    EXPECT_EQ(client.UnixAddressLength, static_cast<std::int32_t>(path.size()) + 3);
    // Host, address and port stay empty because the path set above is the target.
    ASSERT_EQ(client.Open("", "", 0), 0);
    EXPECT_EQ(Echo(client, "unix"), "UNIX");
    EXPECT_EQ(client.GetRemoteAddress(), "");

    // A listener takes over a stale socket file left at its path.
    const std::string own = dir.File("own.sock");
    auto stale = StartPeer(dir, "stale.py",
                           "s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.close()\n"
                           "say('LEFT', os.path.exists(sys.argv[1]))\n",
                           {own});
    // Closing a Unix socket does not remove its file, and a plain bind to an existing path fails
    // with EADDRINUSE. BindAndListen therefore has to clear the leftover itself.
    ASSERT_EQ(NextLine(*stale), "LEFT True");
    TCustomWinSocket listener;
    listener.SetUnixSocketPath(own);
    ASSERT_EQ(listener.BindAndListen("", "", 5, 0), 0);
    auto caller = StartPeer(dir, "caller.py",
                            "c = socket.socket(socket.AF_UNIX); c.connect(sys.argv[1])\n"
                            "say('GOT', c.recv(100).decode())\n",
                            {own});
    // The caller may connect before or after this line: the backlog holds it until Accept takes
    // it, and Accept blocks until it comes.
    const int h = listener.Accept(listener.Handle);
    ASSERT_GE(h, 0);
    // Accept returns a bare number that no object owns. Adopting it here makes the destructor
    // close it.
    TCustomWinSocket accepted(h);
    EXPECT_EQ(accepted.SendText("served"), 6);
    EXPECT_EQ(NextLine(*caller), "GOT served");
}

// A listener whose backlog is full answers a blocking connect with EAGAIN
// once the send time-out has run out: that is no connection.
TEST(SocketObjectTest, AFullUnixBacklogIsNoConnection) {
    TempDir dir;
    TCustomWinSocket listener;
    listener.SetUnixSocketPath(dir.File("full.sock"));
    // Nothing ever calls Accept on this listener, so connected clients stay in its queue and the
    // smallest backlog fills after very few of them.
    ASSERT_EQ(listener.BindAndListen("", "", 0, 0), 0);
    std::vector<std::unique_ptr<TCustomWinSocket>> clients;
    std::int32_t refusal = 0;
    // The upper bound ends the test with the failure message below, should the queue never fill.
    for (int i = 0; i < 8 && refusal == 0; ++i) {
        auto client = std::make_unique<TCustomWinSocket>();
        // The send time-out also limits a blocking connect on a Unix socket. The refused client
        // thus waits 200 ms instead of the default time-out.
        client->Timeout = 200;
        client->SetUnixSocketPath(dir.File("full.sock"));
        refusal = client->Open("", "", 0);
        if (refusal != 0) {
            EXPECT_FALSE(client->Connected);
            EXPECT_EQ(client->Handle, -1);
        } else {
            EXPECT_TRUE(client->Connected);
        }
        clients.push_back(std::move(client));
    }
    EXPECT_EQ(refusal, EAGAIN) << "the backlog never filled";
}

TEST(SocketObjectTest, UnixListenerLeavesOtherFilesAlone) {
    TempDir dir;
    const std::string path = dir.File("not-a-socket");
    testing::WriteRaw(path, "keep me");
    TCustomWinSocket listener;
    listener.SetUnixSocketPath(path);
    // The path is taken over only when it holds a socket. An ordinary file there makes the bind
    // fail, and its content must survive.
    EXPECT_EQ(listener.BindAndListen("", "", 5, 0), EADDRINUSE);
    EXPECT_FALSE(listener.Connected);
    EXPECT_EQ(testing::ReadRaw(path), "keep me");
}

TEST(SocketObjectTest, UnixPathsThatDoNotFitAreRefused) {
    struct Case {
        std::string path;
        int error;
    };
    // The first path has 5 + 150 = 155 characters, over the limit of 107. The second is built with
    // an explicit length of 8 to keep the zero byte inside it; without the length the string would
    // end there and be the valid path "/tmp/a".
    const Case cases[] = {{"/tmp/" + std::string(150, 'p'), ENAMETOOLONG},
                          {std::string("/tmp/a\0b", 8), EINVAL}};
    for (const Case& c : cases) {
        TCustomWinSocket s;
        s.SetUnixSocketPath(c.path);
        // SetUnixSocketPath returns nothing, so a refused path shows only here. The error is kept,
        // and BindAndListen after the failed Open reports it again.
        EXPECT_EQ(s.Open("", "", 0), c.error);
        EXPECT_EQ(s.BindAndListen("", "", 5, 0), c.error);
        EXPECT_FALSE(s.Connected);
        EXPECT_EQ(s.Handle, -1);
    }
}

TEST(SocketObjectTest, UdpDatagramsAnswerTheirSender) {
    TempDir dir;
    auto peer = StartPeer(dir, "udp.py",
                          "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                          "s.bind(('127.0.0.1', 0)); say('PORT', s.getsockname()[1])\n"
                          "d, a = s.recvfrom(100); s.sendto(b'pong:' + d, a)\n"
                          "port = int(sys.stdin.readline())\n"
                          "s.sendto(b'hello', ('127.0.0.1', port))\n"
                          "d, a = s.recvfrom(100); say('REPLY', d.decode(), a[1] == port)\n");
    const int port = ReadPort(*peer);
    ASSERT_GT(port, 0);

    TCustomWinSocket s;
    s.SocketType = stUDP;
    // Opening a datagram socket exchanges nothing with the peer; it makes the descriptor and
    // records where SendText will send.
    ASSERT_EQ(s.Open("", "127.0.0.1", static_cast<std::uint16_t>(port)), 0);
    EXPECT_EQ(s.GetRemotePort(), port);
    EXPECT_EQ(s.SendText("ping"), 4);
    std::string text;
    ASSERT_TRUE(s.ReceiveText(text));
    EXPECT_EQ(text, "pong:ping");
    EXPECT_EQ(s.GetRemoteAddress(), "127.0.0.1");

    // A bound datagram socket: the received datagram's sender is answered.
    TCustomWinSocket bound;
    bound.SocketType = stUDP;
    ASSERT_EQ(bound.BindAndListen("", "127.0.0.1", 5, 0), 0);
    // The port is passed on only after the bind, so the peer's datagram cannot arrive before there
    // is a socket to take it.
    peer->WriteLine(std::to_string(bound.GetLocalPort()));
    char buf[100];
    // A datagram socket has no receive time-out, so a bare ReceiveBuf would block for good if the
    // datagram were lost. Waiting first turns that into a failed test.
    ASSERT_EQ(bound.WaitForData(10000), true);
    ASSERT_EQ(bound.ReceiveBuf(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // ReceiveBuf stored the sender in PeerAddress, which is also the target of the next send. The
    // "True" in the peer's report confirms that the answer left from the port it had written to.
    EXPECT_EQ(bound.GetRemotePort(), port);
    EXPECT_EQ(bound.SendText("answer"), 6);
    EXPECT_EQ(NextLine(*peer), "REPLY answer True");
}

// A datagram port that another program holds, even with SO_REUSEADDR set
// (as many DNS servers set it), is refused: shared, each socket would get
// datagrams meant for the other.
TEST(SocketObjectTest, AHeldDatagramPortIsNotShared) {
    const int other = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    int one = 1;
    // Linux lets two datagram sockets bind the same port when both set this option. The bind below
    // is refused only because the object leaves it off for UDP.
    ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    // The bind asked for port 0, so the port the system chose has to be read back.
    ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const auto port = static_cast<std::uint16_t>(ntohs(a.sin_port));

    TCustomWinSocket s;
    s.SocketType = stUDP;
    EXPECT_EQ(s.BindAndListen("", "127.0.0.1", 5, port), EADDRINUSE);
    ::close(other);
    // A failed BindAndListen leaves the object without a descriptor, so the same object can try
    // again.
    EXPECT_EQ(s.BindAndListen("", "127.0.0.1", 5, port), 0) << "free again";
}

TEST(SocketObjectTest, SendBufToBuildsTheTarget) {
    TempDir dir;
    auto peer = StartPeer(dir, "udp.py",
                          "s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)\n"
                          "s.bind(('::1', 0)); say('PORT', s.getsockname()[1])\n"
                          "d, a = s.recvfrom(100); say('GOT', d.decode())\n");
    const int port = ReadPort(*peer);
    TCustomWinSocket s;
    s.SocketType = stUDP;
    s.IPv6 = true;
    ASSERT_EQ(s.BindAndListen("", "::1", 5, 0), 0);
    // "bogus" is no IPv6 literal, so no target can be built and 0 comes back without a send.
    EXPECT_EQ(s.SendBufTo("not an address", 5, "", "bogus", 9), 0);
    EXPECT_EQ(s.SendBufTo("syslog line", 11, "", "::1", static_cast<std::uint16_t>(port)), 11);
    EXPECT_EQ(NextLine(*peer), "GOT syslog line");
    // SendBufTo leaves its target in PeerAddress, so the text is that of the last destination.
    EXPECT_EQ(s.GetAddressText(), "::1");
}

TEST(SocketObjectTest, ConnectAndListenRaiseWithTheSystemText) {
    const int port = testing::UnusedPort();
    TCustomWinSocket s;
    EXPECT_EQ(s.Open("", "127.0.0.1", static_cast<std::uint16_t>(port)), ECONNREFUSED);
    EXPECT_EQ(s.LastError, ECONNREFUSED);
    EXPECT_FALSE(s.Connected);
    // The failed attempt closed its descriptor, which lets Connect below start afresh on the same
    // object instead of answering -1.
    EXPECT_EQ(s.Handle, -1);
    try {
        s.Connect("", "127.0.0.1", static_cast<std::uint16_t>(port));
        ADD_FAILURE() << "no exception";
    } catch (const ESocketError& e) {
        // The numbers 111 and 98 and their texts are those of Linux.
        EXPECT_STREQ(e.what(), "Socket error: Connection refused (111), on API 'open'");
        EXPECT_EQ(e.ErrorCode(), 111);
    }

    TCustomWinSocket first;
    ASSERT_EQ(first.BindAndListen("", "127.0.0.1", 5, 0), 0);
    TCustomWinSocket second;
    try {
        second.Listen("", "127.0.0.1", 5, static_cast<std::uint16_t>(first.GetLocalPort()));
        ADD_FAILURE() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_STREQ(e.what(), "Socket error: Address already in use (98), on API 'listen'");
    }
    EXPECT_FALSE(second.Connected);
    EXPECT_EQ(second.Handle, -1);
    // An object already in use is answered with -1, not an error number, and keeps listening.
    EXPECT_EQ(first.BindAndListen("", "127.0.0.1", 5, 0), -1);
}

TEST(SocketObjectTest, IPv6ListenerTakesNoIPv4Clients) {
    TCustomWinSocket listener;
    listener.IPv6 = true;
    ASSERT_EQ(listener.BindAndListen("", "::1", -1, 0), 0);  // BackLog -1: the largest backlog
    const int port = listener.GetLocalPort();
    int v6only = 0;
    socklen_t len = sizeof v6only;
    ::getsockopt(listener.Handle, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &len);
    // A listener bound to ::1 gets no IPv4 clients in any case. The option itself matters for one
    // bound to the IPv6 wildcard, which without it could take IPv4 clients too.
    EXPECT_EQ(v6only, 1);

    TCustomWinSocket v4;
    EXPECT_EQ(v4.Open("", "127.0.0.1", static_cast<std::uint16_t>(port)), ECONNREFUSED);
    TCustomWinSocket v6;
    v6.IPv6 = true;
    EXPECT_EQ(v6.Open("", "::1", static_cast<std::uint16_t>(port)), 0);
}

TEST(SocketObjectTest, ListenerAddressThatCannotBeReadDoesNotWiden) {
    TCustomWinSocket v6;
    v6.IPv6 = true;
    // For an unreadable address BuildSocketAddress fills in the wildcard and sets Ok to false.
    // Binding regardless would open the listener on every interface, so the result must be an
    // error.
    EXPECT_EQ(v6.BindAndListen("", "not-an-address", 5, 0), EADDRNOTAVAIL);
    EXPECT_FALSE(v6.Connected);
}

std::uint32_t LoopbackOnlyFor(std::string_view host) {
    // The answer is in network byte order, and 0 stands for "not found", as the lookup hook
    // requires.
    return host == "dual.test" ? htonl(INADDR_LOOPBACK) : 0;
}
std::string DualHostV6(std::string_view host, std::string_view) {
    return host == "dual.test" ? "::1" : "";
}

TEST(SocketObjectTest, IPv6PreferenceFallsBackToIPv4OnceForNames) {
    SocketGlobalsGuard guard;
    TempDir dir;
    // Only an IPv4 listener: the IPv6 address of the name cannot be reached.
    auto peer = StartPeer(dir, "echo.py", testing::kEchoServer, {"4", "127.0.0.1"});
    const int port = ReadPort(*peer);
    SetIPv6Enabled(true);
    SetDNSServerList("192.0.2.53;");
    IPv6HostLookupHook().Set(&DualHostV6);
    IPv4HostLookupHook().Set(&LoopbackOnlyFor);

    TCustomWinSocket byName;
    ASSERT_EQ(byName.Open("dual.test", "", static_cast<std::uint16_t>(port)), 0);
    // The fallback also switches the object's family, since the address length and later address
    // texts depend on it.
    EXPECT_FALSE(byName.IPv6);
    EXPECT_EQ(byName.GetRemoteAddress(), "127.0.0.1");
    EXPECT_EQ(Echo(byName, "fallback"), "fallback");

    // A literal has no second try.
    TCustomWinSocket literal;
    EXPECT_EQ(literal.Open("", "::1", static_cast<std::uint16_t>(port)), ECONNREFUSED);
    // The flag was false before Open; the global preference turned it on for the literal, and the
    // failed attempt leaves it on.
    EXPECT_TRUE(literal.IPv6);

    // Without the preference the object's family decides.
    SetIPv6Enabled(false);
    TCustomWinSocket plain;
    ASSERT_EQ(plain.Open("dual.test", "", static_cast<std::uint16_t>(port)), 0);
    EXPECT_FALSE(plain.IPv6);
}

TEST(SocketObjectTest, NameThatDoesNotResolveReachesNothing) {
    SocketGlobalsGuard guard;
    TempDir dir;
    // A connect to the unset address would reach this listener.
    auto peer = StartPeer(dir, "echo.py", testing::kEchoServer, {"4", "127.0.0.1"});
    const int port = ReadPort(*peer);
    IPv4HostLookupHook().Set(&LoopbackOnlyFor);
    TCustomWinSocket s;
    EXPECT_EQ(s.Open("nowhere.test", "", static_cast<std::uint16_t>(port)), EHOSTUNREACH);
    EXPECT_FALSE(s.Connected);
    TCustomWinSocket udp;
    udp.SocketType = stUDP;
    // A datagram Open contacts nobody and so could not fail by being refused; the failed lookup
    // alone has to be reported.
    EXPECT_EQ(udp.Open("nowhere.test", "", static_cast<std::uint16_t>(port)), EHOSTUNREACH);
}

TEST(SocketObjectTest, BuildSocketAddressForms) {
    SocketGlobalsGuard guard;
    IPv4HostLookupHook().Set(&LoopbackOnlyFor);
    struct Case {
        const char* host;
        const char* address;
        bool ipv6, forConnect;
        bool ok;
        const char* text;
        int length;
    };
    // The fourth row shows that a host wins over an address given with it, the fifth that a failed
    // lookup leaves the wildcard. The last row shows that IPv6 ignores the host, so a name must be
    // resolved before it gets here.
    const Case cases[] = {
        {"", "", false, false, true, "0.0.0.0", 16},
        {"", "", false, true, true, "255.255.255.255", 16},
        {"", "10.1.2.3", false, false, true, "10.1.2.3", 16},
        {"dual.test", "10.1.2.3", false, true, true, "127.0.0.1", 16},
        {"nowhere.test", "", false, true, false, "0.0.0.0", 16},
        {"", "::1", true, true, true, "::1", 28},
        {"", "", true, false, false, "::", 28},
        {"", "bogus", true, true, false, "::", 28},
        {"dual.test", "", true, true, false, "::", 28},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves it untouched fails
        // the check.
        bool ok = !c.ok;
        TSocketAddress a;
        EXPECT_EQ(BuildSocketAddress(c.host, c.address, 2525, ok, a, c.ipv6, c.forConnect),
                  c.length);
        EXPECT_EQ(ok, c.ok) << c.host << "/" << c.address;
        EXPECT_EQ(SockAddrToIPText(&a), c.text) << c.host << "/" << c.address;
        // Reading the port through V4 also works for the IPv6 rows, since both address structures
        // keep it at the same offset.
        EXPECT_EQ(ntohs(a.V4.sin_port), 2525);
    }
}

TEST(SocketObjectTest, TransfersOnClosedAndEndedConnections) {
    // No SIGPIPE ends the process: it is ignored once a socket exists.
    TCustomWinSocket unused;
    struct sigaction sa {};
    ::sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);

    TempDir dir;
    auto peer = StartPeer(dir, "closer.py",
                          "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)\n"
                          "say('PORT', s.getsockname()[1])\n"
                          "c, _ = s.accept(); c.close(); say('CLOSED')\n");
    const int port = ReadPort(*peer);
    TCustomWinSocket s;
    ASSERT_EQ(s.Open("", "127.0.0.1", static_cast<std::uint16_t>(port)), 0);
    ASSERT_EQ(NextLine(*peer), "CLOSED");
    EXPECT_EQ(s.SendBuf("x", 0), 0);
    std::string text = "stale";
    // True with an empty text means the peer closed, while false would mean that the time ran out.
    // The old content of the string must be gone in either reading of "nothing came".
    EXPECT_TRUE(s.ReceiveText(text));  // the end of the stream
    EXPECT_EQ(text, "");
    int zeroAt = -1;
    // The first sends after the peer closed can still succeed, because they only reach the local
    // buffer. Once the peer's reset arrives a send fails and gives 0, so the loop tries
    // repeatedly.
    for (int i = 0; i < 50 && zeroAt < 0; ++i)
        if (s.SendBuf("data", 4) == 0) zeroAt = i;
    EXPECT_GE(zeroAt, 0);

    // An object that never had a descriptor answers each call with its empty value and does not
    // raise.
    TCustomWinSocket never;
    EXPECT_EQ(never.SendBuf("x", 1), 0);
    char b;
    EXPECT_EQ(never.ReceiveBuf(&b, 1), 0);
    EXPECT_EQ(never.GetRemoteAddress(), "");
    EXPECT_EQ(never.GetRemotePort(), 0);
    EXPECT_EQ(never.GetLocalPort(), -1);
    EXPECT_EQ(never.GetLocalAddress(), "");
    EXPECT_EQ(never.GetLocalHost(), "");
}

TEST(SocketObjectTest, ReceiveTextWaitsOnlyForItsTimeout) {
    TempDir dir;
    auto peer = StartPeer(dir, "quiet.py",
                          "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)\n"
                          "say('PORT', s.getsockname()[1])\n"
                          "c, _ = s.accept(); sys.stdin.readline(); c.sendall(b'late')\n"
                          "sys.stdin.readline()\n");
    const int port = ReadPort(*peer);
    TCustomWinSocket s;
    s.Timeout = 200;
    ASSERT_EQ(s.Open("", "127.0.0.1", static_cast<std::uint16_t>(port)), 0);
    std::string text;
    // False is a time-out, not an end: the connection stays usable, and the same object receives
    // the late data below.
    EXPECT_FALSE(s.ReceiveText(text));
    EXPECT_TRUE(s.Connected);
    peer->WriteLine("go");
    // ReceiveText takes the time-out from this field at each call, so a change after Open counts
    // for the next wait.
    s.Timeout = 10000;
    ASSERT_TRUE(s.ReceiveText(text));
    EXPECT_EQ(text, "late");
}

TEST(SocketObjectTest, RateLimitChargesEachTransfer) {
    TempDir dir;
    auto peer = StartPeer(dir, "echo.py", testing::kEchoServer, {"4", "127.0.0.1"});
    const int port = ReadPort(*peer);
    TCustomWinSocket s;
    ASSERT_EQ(s.Open("", "127.0.0.1", static_cast<std::uint16_t>(port)), 0);
    EXPECT_EQ(s.SendBuf("free", 4), 4);
    EXPECT_EQ(s.SendBandwidth.NextTick, 0u);  // no limit, nothing charged

    s.SetBandwidthLimit(2000);
    EXPECT_EQ(s.SendBandwidth.Rate, 2000u);
    EXPECT_EQ(s.ReceiveBandwidth.Rate, 2000u);
    const std::string block(500, 'r');
    const std::uint32_t before = GetTickCount();
    ASSERT_EQ(s.SendBuf(block.data(), 500), 500);
    // 500 bytes at 2,000 bytes per second reserve 250 ms.
    const std::uint32_t reserved = s.SendBandwidth.NextTick - before;
    EXPECT_GE(reserved, 250u);
    // The extra 10 seconds allow for a slow machine; the lower bound is what proves the charge.
    EXPECT_LT(reserved, 250u + 10000u);

    char buf[600];
    ASSERT_TRUE(s.WaitForData(10000));
    const std::uint32_t beforeReceive = GetTickCount();
    // The requested count is charged, not the count read.
    EXPECT_GT(s.ReceiveBuf(buf, 600), 0);
    // 600 bytes asked for at 2,000 per second make 300 ms, although at most the 504 echoed bytes
    // can have been read.
    const std::uint32_t charged = s.ReceiveBandwidth.NextTick - beforeReceive;
    EXPECT_GE(charged, 300u);
    EXPECT_LT(charged, 300u + 10000u);
    s.SetBandwidthLimit(0);
    EXPECT_EQ(s.SendBandwidth.Rate, 0u);
}

// A stand-in TLS layer that keeps its bytes in the session: what SendBuf
// writes, ReceiveBuf reads back, and Pending reports what is held.
struct FakeSession {
    std::string held;
    int handle;
    bool freed = false;
};
// Counts over the whole process, so a test sets it to 0 before relying on it.
int gFakeFrees = 0;
// Installs a TLS layer that keeps the bytes written in the session.
void InstallFakeTLS() {
    TSocketTLSOps& ops = SocketTLSOps();
    // With this hook empty ConnectSSL uses Connect, whose fixed -1 below provides the failed
    // handshake.
    ops.ConnectToHost.Reset();
    ops.NewSession.Set([](void* context, std::int32_t handle) -> TSSLHandle {
        // The session is allocated here and deleted only by the Free hook; a null context stands
        // for one that yields no session.
        return context != nullptr ? new FakeSession{{}, handle} : nullptr;
    });
    ops.Accept.Set([](TSSLHandle) -> std::int32_t { return 1; });
    ops.Connect.Set([](TSSLHandle) -> std::int32_t { return -1; });
    ops.Read.Set([](TSSLHandle s, void* buf, std::int32_t count) -> std::int32_t {
        auto* f = static_cast<FakeSession*>(s);
        // Never more than is held. An empty session therefore reads 0 bytes, which callers take as
        // the end or a failure.
        const std::int32_t n = std::min<std::int32_t>(count, static_cast<int>(f->held.size()));
        std::memcpy(buf, f->held.data(), static_cast<std::size_t>(n));
        f->held.erase(0, static_cast<std::size_t>(n));
        return n;
    });
    ops.Write.Set([](TSSLHandle s, const void* buf, std::int32_t count) -> std::int32_t {
        static_cast<FakeSession*>(s)->held.append(static_cast<const char*>(buf),
                                                  static_cast<std::size_t>(count));
        return count;
    });
    ops.Pending.Set([](TSSLHandle s) -> std::int32_t {
        return static_cast<std::int32_t>(static_cast<FakeSession*>(s)->held.size());
    });
    ops.Free.Set([](TSSLHandle s) {
        ++gFakeFrees;
        delete static_cast<FakeSession*>(s);
    });
}

TEST(SocketObjectTest, TlsHooksAreASeam) {
    SocketGlobalsGuard guard;
    // An earlier test may have started the real TLS layer; the first half of this test needs no
    // operations at all.
    SocketTLSOps().Reset();
    TempDir dir;
    auto peer = StartPeer(dir, "echo.py", testing::kEchoServer, {"4", "127.0.0.1"});
    const int port = ReadPort(*peer);
    TCustomWinSocket s;
    ASSERT_EQ(s.Open("", "127.0.0.1", static_cast<std::uint16_t>(port)), 0);
    // Only its address matters: it serves as a context that is not null.
    int context = 0;

    // Without a TLS layer no session is made and the socket stays plain.
    EXPECT_EQ(s.AcceptSSL(&context), 0);
    EXPECT_EQ(s.ConnectSSL(&context), 0);
    EXPECT_EQ(s.SSL, nullptr);
    EXPECT_EQ(Echo(s, "plain"), "plain");

    InstallFakeTLS();
    gFakeFrees = 0;
    EXPECT_EQ(s.AcceptSSL(nullptr), 0);  // no session from this context
    EXPECT_EQ(s.SSL, nullptr);
    EXPECT_EQ(s.AcceptSSL(&context), 1);
    ASSERT_NE(s.SSL, nullptr);
    // With a session attached the bytes go into the fake and never reach the echo peer, so what is
    // read below can only come from the session.
    EXPECT_EQ(s.SendBuf("sealed", 6), 6);
    // Bytes the session holds count as data at once, and ReceiveText takes
    // them although none wait on the descriptor.
    EXPECT_TRUE(s.WaitForData(0));
    std::string text;
    ASSERT_TRUE(s.ReceiveText(text));
    EXPECT_EQ(text, "sealed");
    // A failed handshake keeps its session until it is freed.
    EXPECT_EQ(s.ConnectSSL(&context), -1);
    // The second handshake freed the session of the first before attaching its own; otherwise the
    // first would leak. Close then frees the failed one, which makes two.
    EXPECT_EQ(gFakeFrees, 1);
    EXPECT_NE(s.SSL, nullptr);
    s.Close();
    EXPECT_EQ(s.SSL, nullptr);
    EXPECT_EQ(gFakeFrees, 2);
}

TEST(SocketObjectTest, SocketLayerStartsAreCounted) {
    // Each living socket object holds a start of its own, so the count is compared with its value
    // here rather than with 0.
    const std::int32_t base = SocketLayerStarts();
    StartSocketLayer();
    StartSocketLayer();
    EXPECT_EQ(SocketLayerStarts(), base + 2);
    StopSocketLayer();
    StopSocketLayer();
    EXPECT_EQ(SocketLayerStarts(), base);
    errno = EPIPE;
    EXPECT_EQ(GetSocketErrorCode(true), EPIPE);
    EXPECT_EQ(GetSocketErrorCode(false), 0);
}

TEST(SocketObjectTest, AdoptedDescriptorIsConnectedAndClosedWithTheObject) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    {
        // The object now owns pair[0]; the test must not close that descriptor itself.
        TClientWinSocket s(pair[0]);
        EXPECT_TRUE(s.Connected);
        EXPECT_EQ(s.Handle, pair[0]);
        s.ConnectDone();
        EXPECT_TRUE(s.Connected);
        EXPECT_EQ(s.SendText("bye"), 3);
    }
    char buf[8];
    // The 3 bytes sent before the close are still delivered, and only the next read reports the
    // end of the stream.
    EXPECT_EQ(::recv(pair[1], buf, sizeof buf, 0), 3);
    EXPECT_EQ(::recv(pair[1], buf, sizeof buf, 0), 0);  // closed by the destructor
    EXPECT_EQ(::fcntl(pair[0], F_GETFD), -1);
    ::close(pair[1]);
}

}  // namespace
}  // namespace corvane
