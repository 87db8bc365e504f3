// Test helpers of the services' session threads: a plain and an
// implicit-TLS listener on loopback whose connections are served by the
// session thread a factory makes, and a raw client spoken to line by line.
//
// Every wait is bounded; the listeners take 127.0.0.1 only (or the address
// given).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/socket/ServerSocket.h"
#include "net/socket/SocketUtils.h"
#include "testsupport/Waiting.h"

namespace corvane::testing {

// Two listeners (plain and implicit TLS) on Address; MakeThread gives the
// session thread of one connection, with ImplicitTLS true for the second.
class LoopbackSessionServer {
  public:
    using TThreadFactory = std::function<TServerClientThread*(bool implicitTLS)>;
    explicit LoopbackSessionServer(TThreadFactory makeThread,
                                   const std::string& address = "127.0.0.1",
                                   std::int32_t cache = 16) {
        for (TServerSocket* l : {&plain_, &tls_}) {
            const bool implicit = l == &tls_;
            l->SetAddress(address);
            l->BackLog = 1024;
            l->SetThreadCacheSize(cache);
            l->OnGetThread = [implicit, makeThread](TObject*, TServerClientWinSocket*,
                                                    TServerClientThread*& thread) {
                thread = makeThread(implicit);
            };
            l->Open();
        }
    }
    ~LoopbackSessionServer() {
        plain_.Close();
        tls_.Close();
    }
    LoopbackSessionServer(const LoopbackSessionServer&) = delete;
    LoopbackSessionServer& operator=(const LoopbackSessionServer&) = delete;

    std::uint16_t Port() { return static_cast<std::uint16_t>(plain_.GetLocalPort()); }
    std::uint16_t TLSPort() { return static_cast<std::uint16_t>(tls_.GetLocalPort()); }
    // The connections being served now.
    std::int32_t Active() { return plain_.GetActiveConnections() + tls_.GetActiveConnections(); }
    // Waits until every session has ended (at most TimeoutMs).
    bool WaitIdle(int timeoutMs = 15000) {
        return Eventually([&] { return Active() == 0; }, timeoutMs);
    }

  private:
    TServerSocket plain_;
    TServerSocket tls_;
};

// One client connection spoken to line by line; every read waits at most
// its time-out.
class LoopbackLineClient {
  public:
    bool Connect(std::uint16_t port) { return socket_.Open("", "127.0.0.1", port) == 0; }
    // Sends bytes as they are.
    bool Send(const std::string& raw) {
        return SendBufAll(socket_, raw.data(), static_cast<std::uint32_t>(raw.size()));
    }
    // One line with its LF; '' when nothing complete came within TimeoutMs.
    std::string ReadLine(int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (const std::size_t lf = buffer_.find('\n'); lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf + 1);
                buffer_.erase(0, lf + 1);
                return line;
            }
            if (!ReadMoreUntil(deadline)) return {};
        }
    }
    // True when the server closes the connection within TimeoutMs (any
    // bytes still coming are collected into Pending).
    bool ClosedByServer(int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool closed = false;
        while (ReadMoreUntil(deadline, &closed)) {
        }
        return closed;
    }
    // Bytes received and not yet returned.
    const std::string& Pending() const { return buffer_; }
    void Close() { socket_.Close(); }
    TClientWinSocket& Socket() { return socket_; }

  protected:
    // Appends what arrives before Deadline to the buffer; false when the
    // connection closed (Closed, when given, set) or nothing came in time.
    bool ReadMoreUntil(std::chrono::steady_clock::time_point deadline, bool* closed = nullptr) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        char chunk[4096];
        bool timedOut = false;
        const std::int32_t n =
            socket_.ReceiveBufWait(chunk, sizeof chunk, static_cast<std::int32_t>(left), timedOut);
        if (n <= 0) {
            if (closed) *closed = !timedOut;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    TClientWinSocket socket_;
    std::string buffer_;
};

}  // namespace corvane::testing
