// Test helpers of the DNS client: a small DNS server on 127.0.0.1 that
// answers over UDP and TCP on one port with whatever a test's handler
// returns, and an encoder of answers of its own, written apart from the
// client's builders so that a test does not judge the client by itself.
// Every wait is bounded; the server stops when the object goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

// ---------------------------------------------------------------------------
// Encoding

inline void Add16(std::string& out, std::uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

inline void Add32(std::string& out, std::uint32_t v) {
    Add16(out, v >> 16);
    Add16(out, v & 0xFFFF);
}

// A name as uncompressed labels.
inline std::string WireName(const std::string& name) {
    std::string out;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        out += static_cast<char>(dot - start);
        out += name.substr(start, dot - start);
        start = dot + 1;
    }
    out += '\0';
    return out;
}

// A compression pointer to Offset.
inline std::string WirePointer(std::uint16_t offset) {
    std::string out;
    Add16(out, 0xC000u | offset);
    return out;
}

inline std::string RDataA(const std::string& dotted) {
    in_addr a{};
    ::inet_pton(AF_INET, dotted.c_str(), &a);
    return std::string(reinterpret_cast<const char*>(&a), 4);
}

inline std::string RDataAAAA(const std::string& text) {
    in6_addr a{};
    ::inet_pton(AF_INET6, text.c_str(), &a);
    return std::string(reinterpret_cast<const char*>(&a), 16);
}

inline std::string RDataMX(std::uint16_t preference, const std::string& exchange) {
    std::string out;
    Add16(out, preference);
    return out + WireName(exchange);
}

inline std::string RDataTXT(const std::vector<std::string>& strings) {
    std::string out;
    for (const std::string& s : strings) {
        out += static_cast<char>(s.size());
        out += s;
    }
    return out;
}

// One answer record: Owner is the wire form of the owner name (WireName or
// WirePointer).
struct AnswerRecord {
    std::string Owner;
    std::uint16_t Type;
    std::uint32_t TTL;
    std::string Data;
};

inline std::string WireRecord(const AnswerRecord& r) {
    std::string out = r.Owner;
    Add16(out, r.Type);
    Add16(out, 1);
    Add32(out, r.TTL);
    Add16(out, static_cast<std::uint32_t>(r.Data.size()));
    return out + r.Data;
}

// The ID of a query message.
inline std::uint16_t QueryIdOf(const std::string& query) {
    if (query.size() < 2) return 0;
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(query[0]) << 8) |
                                      static_cast<std::uint8_t>(query[1]));
}

// The question of a query made of a header and one question, as a name.
inline std::string QueryNameOf(const std::string& query) {
    std::string name;
    std::size_t pos = 12;
    while (pos < query.size()) {
        const std::size_t len = static_cast<std::uint8_t>(query[pos]);
        if (len == 0 || pos + 1 + len > query.size()) break;
        if (!name.empty()) name += '.';
        name += query.substr(pos + 1, len);
        pos += 1 + len;
    }
    return name;
}

inline std::uint16_t QueryTypeOf(const std::string& query) {
    std::size_t pos = 12;
    while (pos < query.size() && query[pos] != 0) pos += 1 + static_cast<std::uint8_t>(query[pos]);
    if (pos + 3 > query.size()) return 0;
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(query[pos + 1]) << 8) |
                                      static_cast<std::uint8_t>(query[pos + 2]));
}

// The answer to Query (a header and one question, as the client sends it):
// its ID and question, QR and RD set, RCode and ExtraFlags, and the records.
inline std::string AnswerTo(const std::string& query, const std::vector<AnswerRecord>& answers,
                            std::uint16_t rcode = 0, std::uint16_t extraFlags = 0) {
    std::string out;
    Add16(out, QueryIdOf(query));
    Add16(out, 0x8100u | 0x0080u | extraFlags | rcode);
    Add16(out, 1);
    Add16(out, static_cast<std::uint32_t>(answers.size()));
    Add16(out, 0);
    Add16(out, 0);
    out += query.size() > 12 ? query.substr(12) : std::string();
    for (const AnswerRecord& r : answers) out += WireRecord(r);
    return out;
}

// The owner "same as the question" (the question's name starts at 12).
inline std::string AtQuestion() {
    return WirePointer(12);
}

// ---------------------------------------------------------------------------
// The server

struct ServerReply {
    std::string Bytes;
    // UDP: sent from a second socket on another port, as a forger would.
    bool FromOtherPort = false;
    // TCP: the length prefix and the body go out separately with a
    // pause between them, the body itself in two halves.
    bool Split = false;
    // TCP: the bytes go out as they are, without a length prefix.
    bool Raw = false;
};

struct ReceivedQuery {
    std::string Bytes;
    bool Tcp = false;
};

class DnsTestServer {
  public:
    // Handler gets each query (without the TCP length prefix) and whether it
    // came over TCP, and returns the replies to send: none, one or more.
    using Handler = std::function<std::vector<ServerReply>(const std::string& query, bool tcp)>;

    // Listens on 127.0.0.1, or on ::1 when IPv6.
    explicit DnsTestServer(Handler handler, bool ipv6 = false)
        : handler_(std::move(handler)), ipv6_(ipv6) {
        if (::pipe(stopPipe_) != 0) return;
        const int family = ipv6 ? AF_INET6 : AF_INET;
        // UDP and TCP on the same port: take a UDP port and try to get the
        // TCP one of that number too.
        for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
            const int u = ::socket(family, SOCK_DGRAM, 0);
            sockaddr_storage a = Loopback(0);
            socklen_t len = AddressLength();
            if (::bind(u, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
                ::getsockname(u, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
                ::close(u);
                continue;
            }
            const int t = ::socket(family, SOCK_STREAM, 0);
            int one = 1;
            ::setsockopt(t, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(t, reinterpret_cast<sockaddr*>(&a), AddressLength()) != 0 ||
                ::listen(t, 16) != 0) {
                ::close(u);
                ::close(t);
                continue;
            }
            udp_ = u;
            tcp_ = t;
            port_ = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                         : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
        }
        other_ = ::socket(family, SOCK_DGRAM, 0);
        sockaddr_storage o = Loopback(0);
        ::bind(other_, reinterpret_cast<sockaddr*>(&o), AddressLength());
        thread_ = std::thread([this] { Run(); });
    }

    ~DnsTestServer() {
        stop_ = true;
        if (stopPipe_[1] >= 0) (void)!::write(stopPipe_[1], "x", 1);
        if (thread_.joinable()) thread_.join();
        std::vector<std::thread> connections;
        {
            std::lock_guard<std::mutex> g(mutex_);
            connections.swap(connections_);
        }
        for (std::thread& t : connections) t.join();
        for (int fd : {udp_, tcp_, other_, stopPipe_[0], stopPipe_[1]})
            if (fd >= 0) ::close(fd);
    }

    DnsTestServer(const DnsTestServer&) = delete;
    DnsTestServer& operator=(const DnsTestServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "127.0.0.1:<port>" or "[::1]:<port>", a server text for the client.
    std::string Address() const {
        return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
    }

    std::vector<ReceivedQuery> Queries() const {
        std::lock_guard<std::mutex> g(mutex_);
        return queries_;
    }
    std::size_t QueryCount() const {
        std::lock_guard<std::mutex> g(mutex_);
        return queries_.size();
    }

  private:
    sockaddr_storage Loopback(std::uint16_t port) const {
        sockaddr_storage s{};
        if (ipv6_) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&s);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(port);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&s);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(port);
        }
        return s;
    }
    socklen_t AddressLength() const { return ipv6_ ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

    std::vector<ServerReply> Handle(const std::string& query, bool tcp) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            queries_.push_back({query, tcp});
        }
        return handler_(query, tcp);
    }

    void Run() {
        while (!stop_) {
            pollfd fds[3] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (::poll(fds, 3, 1000) <= 0) continue;
            if (fds[2].revents != 0) break;
            if (fds[0].revents & POLLIN) {
                std::string buf(65536, '\0');
                sockaddr_storage from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(udp_, buf.data(), buf.size(), 0,
                                             reinterpret_cast<sockaddr*>(&from), &len);
                if (n > 0) {
                    buf.resize(static_cast<std::size_t>(n));
                    for (const ServerReply& r : Handle(buf, false))
                        ::sendto(r.FromOtherPort ? other_ : udp_, r.Bytes.data(), r.Bytes.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), len);
                }
            }
            if (fds[1].revents & POLLIN) {
                const int c = ::accept(tcp_, nullptr, nullptr);
                if (c >= 0) {
                    std::lock_guard<std::mutex> g(mutex_);
                    connections_.emplace_back([this, c] { Serve(c); });
                }
            }
        }
    }

    // Reads Count bytes within 10 seconds; false on end, error or stop.
    bool ReadFull(int fd, char* buf, std::size_t count) {
        std::size_t got = 0;
        const auto start = std::chrono::steady_clock::now();
        while (got < count && !stop_) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) return false;
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, 200) <= 0) continue;
            if (fds[1].revents != 0) return false;
            const ssize_t n = ::recv(fd, buf + got, count - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return got == count;
    }

    void Serve(int fd) {
        for (;;) {
            char len[2];
            if (!ReadFull(fd, len, 2)) break;
            const std::size_t n =
                (static_cast<std::uint8_t>(len[0]) << 8) | static_cast<std::uint8_t>(len[1]);
            std::string query(n, '\0');
            if (n > 0 && !ReadFull(fd, query.data(), n)) break;
            for (const ServerReply& r : Handle(query, true)) {
                std::string prefix;
                Add16(prefix, static_cast<std::uint32_t>(r.Bytes.size()));
                if (r.Raw) {
                    ::send(fd, r.Bytes.data(), r.Bytes.size(), MSG_NOSIGNAL);
                } else if (r.Split) {
                    const std::size_t half = r.Bytes.size() / 2;
                    ::send(fd, prefix.data(), 2, MSG_NOSIGNAL);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    ::send(fd, r.Bytes.data(), half, MSG_NOSIGNAL);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    ::send(fd, r.Bytes.data() + half, r.Bytes.size() - half, MSG_NOSIGNAL);
                } else {
                    const std::string whole = prefix + r.Bytes;
                    ::send(fd, whole.data(), whole.size(), MSG_NOSIGNAL);
                }
            }
        }
        ::close(fd);
    }

    Handler handler_;
    bool ipv6_ = false;
    int udp_ = -1;
    int tcp_ = -1;
    int other_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ReceivedQuery> queries_;
    std::vector<std::thread> connections_;
};

// A handler that answers every query with the given records (owner: the
// question) and RCode.
inline DnsTestServer::Handler AnswerWith(std::vector<AnswerRecord> records,
                                         std::uint16_t rcode = 0) {
    return [records = std::move(records), rcode](const std::string& q, bool) {
        return std::vector<ServerReply>{{AnswerTo(q, records, rcode)}};
    };
}

// A handler that never answers.
inline DnsTestServer::Handler NeverAnswer() {
    return [](const std::string&, bool) { return std::vector<ServerReply>{}; };
}

}  // namespace corvane::testing
