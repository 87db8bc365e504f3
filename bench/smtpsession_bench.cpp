// SMTP sessions per second: one session is connect, greeting, EHLO and its
// capability list, QUIT and its reply, close. The same small client drives
// our SMTP session thread (TSMTPServerThread behind a loopback listener,
// SMTP log off) and, as the anchor in the same run, postfix's smtpd in a
// private postfix instance of its own on loopback (its master started in
// the foreground from a temporary configuration folder, peer-name lookups
// and connection limits off: bench/BenchPostfix.h). Both are measured with one client thread
// and with eight; items_per_second is sessions per second. The anchor is
// skipped when postfix is missing or the program does not run as root
// (postfix's master needs it).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/BenchPostfix.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/SMTPPolicy.h"
#include "smtp/testing/SMTPTestSite.h"
#include "store/testing/StoreTestSupport.h"

namespace corvane {
namespace {

// ---------------------------------------------------------------------------
// The client

// Reads until a complete reply (a line whose fourth character is a blank)
// has arrived; false on a closed connection or after ten seconds.
bool ReadReply(int fd, std::string& buffer) {
    buffer.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::size_t start = 0;
        for (std::size_t lf; (lf = buffer.find('\n', start)) != std::string::npos; start = lf + 1)
            if (lf - start >= 4 && buffer[start + 3] == ' ') return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

bool SendLine(int fd, const std::string& line) {
    return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

// One whole session on 127.0.0.1:Port; false when any step failed.
bool OneSession(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ReadReply(fd, reply) && reply.rfind("220", 0) == 0 &&
                    SendLine(fd, "EHLO client.example\r\n") && ReadReply(fd, reply) &&
                    reply.rfind("250", 0) == 0 && SendLine(fd, "QUIT\r\n") &&
                    ReadReply(fd, reply) && reply.rfind("221", 0) == 0;
    ::close(fd);
    return ok;
}

void RunSessions(benchmark::State& state, std::uint16_t port) {
    for (auto _ : state) {
        if (!OneSession(port)) {
            state.SkipWithError("session failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------------------
// Our server

struct CorvaneServer {
    CorvaneServer() {
        TMailServer& s = MailServer();
        s.C_Mail_SMTP_General_HostName = "mail.example.test";
        s.C_System_Adv_Protocols_SessionTimeOut = 30;
        s.Config.C_System_Log_Services_SMTP = ltNo;
        s.Config.C_Mail_Security_Protocols_AllowSMTPAuth = 1;
        s.C_Mail_SMTP_Other_SMTPPipelining = 1;
        ResetSMTPPolicy();
        Server = std::make_unique<testing::SMTPTestServer>("127.0.0.1", 64);
    }
    testing::TestInstallation Installation;
    std::unique_ptr<testing::SMTPTestServer> Server;
};

CorvaneServer& Corvane() {
    static CorvaneServer server;
    return server;
}

void BM_CorvaneSMTPSessions(benchmark::State& state) {
    RunSessions(state, Corvane().Server->Port());
}
BENCHMARK(BM_CorvaneSMTPSessions)->Threads(1)->Threads(8)->UseRealTime();

// ---------------------------------------------------------------------------
// The anchor: postfix's smtpd

bench::PostfixSmtpd& Postfix() {
    static bench::PostfixSmtpd postfix(&OneSession);
    return postfix;
}

void BM_AnchorPostfixSmtpdSessions(benchmark::State& state) {
    bench::PostfixSmtpd& p = Postfix();
    if (!p.Ready()) {
        state.SkipWithError(p.Error().empty() ? "postfix set-up failed" : p.Error().c_str());
        return;
    }
    RunSessions(state, p.Port());
}
BENCHMARK(BM_AnchorPostfixSmtpdSessions)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace corvane
