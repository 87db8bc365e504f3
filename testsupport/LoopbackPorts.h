// Loopback ports for the servers and peers that tests start.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace corvane::testing {

// Claims Port for this test process for two minutes: false when another
// test process drew it less than two minutes ago. The claim is a file
// named by the port in a folder all test processes share, made with
// O_EXCL; nothing stays open, and a claim older than two minutes is
// taken over. Two tests that start side by side never draw the same port
// in the time between the draw and their server's bind.
inline bool ClaimLoopbackPort(int port) {
    // One folder for every test program, whatever temporary folder each
    // runs in.
    const std::string folder = "/tmp/corvane-port-claims";
    ::mkdir(folder.c_str(), 0777);
    const std::string path = folder + "/" + std::to_string(port);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // Where no claim can be made at all, ports are drawn without them.
        if (errno != EEXIST) return true;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;  // gone in the meantime
        if (::time(nullptr) - st.st_mtime < 120) return false;
        ::unlink(path.c_str());
    }
    return false;
}

// A port on 127.0.0.1 that was free a moment ago for TCP and for UDP (a
// SIP peer such as sipp listens on UDP) and that no other test process
// drew in the last two minutes; 0 when none.
//
// The port is drawn at random below the kernel's range of ephemeral ports
// (net.ipv4.ip_local_port_range), so that no outgoing connection of any
// process on the machine takes it as its local port while a test's server
// is down between a stop and a restart on the same port. Where that range
// leaves too little room below it, the kernel picks one of its own.
inline int FreeLoopbackPort() {
    // The port bound (Port 0: the kernel's choice) on one type of socket;
    // -1 when it is taken.
    const auto bindOn = [](int type, int port) {
        const int fd = ::socket(AF_INET, type, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int got = -1;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            got = ntohs(a.sin_port);
        ::close(fd);
        return got;
    };
    const auto bindable = [&bindOn](int port) {
        const int got = bindOn(SOCK_STREAM, port);
        return got > 0 && bindOn(SOCK_DGRAM, got) == got ? got : -1;
    };
    int low = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    if (!(range >> low)) low = 32768;
    constexpr int kFirst = 10000;
    if (low - kFirst >= 2000) {
        thread_local std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<int> pick(kFirst, low - 1);
        for (int i = 0; i < 200; ++i)
            if (const int port = bindable(pick(random)); port > 0 && ClaimLoopbackPort(port))
                return port;
    }
    for (int i = 0; i < 20; ++i)
        if (const int port = bindable(0); port > 0) return port;
    return 0;
}

// A TCP connection to 127.0.0.1:Port whose reads wait at most
// ReadTimeoutSeconds (0: without a limit); -1 when none could be made.
inline int ConnectLoopback(int port, int readTimeoutSeconds = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (readTimeoutSeconds > 0) {
        timeval tv{readTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether something accepts TCP connections on 127.0.0.1:Port.
inline bool LoopbackPortOpen(int port) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Whether a UDP socket of this machine is bound to Port (the kernel's
// table of IPv4 UDP sockets lists it).
inline bool UDPPortBound(int port) {
    std::ifstream table("/proc/net/udp");
    const std::string text((std::istreambuf_iterator<char>(table)),
                           std::istreambuf_iterator<char>());
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", port);
    return text.find(local) != std::string::npos;
}

// Whether a server on the loopback Port greets, within two seconds, with a
// line that begins with one of Prefixes (each of three bytes, such as
// "220" or "+OK").
inline bool GreetsWithOneOf(std::uint16_t port, std::initializer_list<std::string_view> prefixes) {
    const int fd = ConnectLoopback(port, 2);
    if (fd < 0) return false;
    char buffer[3] = {};
    const bool ok = ::recv(fd, buffer, 3, MSG_WAITALL) == 3;
    ::close(fd);
    if (!ok) return false;
    for (std::string_view p : prefixes)
        if (std::string_view(buffer, 3) == p) return true;
    return false;
}

// This machine's first IPv4 address that is not loopback; '' when it has
// none. Connections to it stay on this machine.
inline std::string OwnNonLoopbackAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "";
    std::string found;
    for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace corvane::testing
