// A UDP receiver on a loopback port of the test's own, for code that sends
// datagrams (syslog lines, change notifications), and that can send from
// its port to a loopback server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace corvane::testing {

class UdpReceiver {
  public:
    // Bound to Address (another loopback address, such as 127.0.0.2, for
    // a peer that must come from elsewhere).
    explicit UdpReceiver(const char* address = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpReceiver() { ::close(fd_); }
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    std::uint16_t Port() const { return port_; }
    int Fd() const { return fd_; }
    // Sends Text as one datagram from this port to 127.0.0.1:Port.
    bool Send(int port, const std::string& text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a),
                        sizeof a) == static_cast<ssize_t>(text.size());
    }
    // The next datagram; '' when none arrives within TimeoutMs. FromPort,
    // when given, receives its source port.
    std::string Receive(int timeoutMs = 2000, std::uint16_t* fromPort = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return "";
        char buf[70000];
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n =
            ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (fromPort != nullptr) *fromPort = ntohs(a.sin_port);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace corvane::testing
