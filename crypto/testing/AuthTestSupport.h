// Test helpers of the log-in exchanges: a loopback HTTP server that answers
// with a digest challenge and records the Authorization header of the
// retried request, and (from testsupport) the child process spoken to line
// by line that runs the gsasl client. Every wait is bounded.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/PeerProcess.h"

namespace corvane::testing {

// A loopback HTTP server for one client: a request without Authorization
// gets 401 with the given WWW-Authenticate value; a request with one is
// passed to Judge, which says whether it is accepted (200) or not (403).
// Serves until stopped, at most MaxRequests requests.
class DigestStubServer {
  public:
    using Judge = std::function<bool(const std::string& method, const std::string& authorization)>;

    DigestStubServer(std::string wwwAuthenticate, Judge judge, int maxRequests = 4)
        : challenge_(std::move(wwwAuthenticate)), judge_(std::move(judge)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, maxRequests] { Serve(maxRequests); });
    }
    ~DigestStubServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    int Port() const { return port_; }
    // The Authorization values received, in order.
    std::vector<std::string> Authorizations() {
        std::lock_guard<std::mutex> lock(mutex_);
        return authorizations_;
    }

  private:
    void Serve(int maxRequests) {
        const auto start = std::chrono::steady_clock::now();
        int served = 0;
        while (!stop_ && served < maxRequests && MillisecondsSince(start) < 30000) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) continue;
            Handle(c);
            ::close(c);
            ++served;
        }
    }

    void Handle(int c) {
        std::string request;
        const auto start = std::chrono::steady_clock::now();
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 &&
               MillisecondsSince(start) < 5000) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        const std::string method = request.substr(0, request.find(' '));
        std::string authorization;
        std::size_t lineStart = 0;
        while (lineStart < request.size()) {
            std::size_t lineEnd = request.find("\r\n", lineStart);
            if (lineEnd == std::string::npos) lineEnd = request.size();
            const std::string line = request.substr(lineStart, lineEnd - lineStart);
            const std::string name = "authorization:";
            if (line.size() > name.size()) {
                std::string head = line.substr(0, name.size());
                for (char& ch : head) ch = static_cast<char>(std::tolower(ch));
                if (head == name) {
                    authorization = line.substr(name.size());
                    authorization.erase(0, authorization.find_first_not_of(' '));
                }
            }
            lineStart = lineEnd + 2;
        }
        std::string reply;
        if (authorization.empty()) {
            reply = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge_ +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                authorizations_.push_back(authorization);
            }
            const bool ok = judge_(method, authorization);
            reply = ok ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"
                       : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: "
                         "close\r\n\r\n";
        }
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    std::string challenge_;
    Judge judge_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> authorizations_;
};

}  // namespace corvane::testing
