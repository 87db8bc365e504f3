// Test helpers of the log-in exchanges: a child process spoken to line by
// line over its standard input and output (the gsasl client), and a
// loopback HTTP server that answers with a digest challenge and records the
// Authorization header of the retried request. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

inline long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

// A program run with pipes on its standard input and output; standard error
// goes to /dev/null. The destructor kills and reaps a program still running.
class PeerProcess {
  public:
    explicit PeerProcess(const std::vector<std::string>& argv) {
        // A program that ends early must not take the test down with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int devNull = ::open("/dev/null", O_WRONLY);
            if (devNull >= 0) ::dup2(devNull, 2);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~PeerProcess() {
        CloseInput();
        if (fromChild_ >= 0) ::close(fromChild_);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    // The next output line without its line end; false when the program
    // closed its output or nothing came within TimeoutMs.
    bool ReadLine(std::string& line, int timeoutMs = 10000) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const std::size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                line = pending_.substr(0, nl);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                pending_.erase(0, nl + 1);
                return true;
            }
            const long left = timeoutMs - MillisecondsSince(start);
            if (left <= 0 || fromChild_ < 0) return false;
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::read(fromChild_, buf, sizeof buf);
            if (n <= 0) return false;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

    bool WriteLine(const std::string& line) {
        const std::string data = line + "\n";
        return toChild_ >= 0 &&
               ::write(toChild_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    }

    void CloseInput() {
        if (toChild_ >= 0) ::close(toChild_);
        toChild_ = -1;
    }

    // The exit status, or -1 when the program has not ended within TimeoutMs
    // (it is then killed).
    int Wait(int timeoutMs = 10000) {
        const auto start = std::chrono::steady_clock::now();
        while (MillisecondsSince(start) < timeoutMs) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
};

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
