// The POP3 server end to end: corvane-imapd started on an installation of
// its own, and beside it, as the anchor, a private dovecot
// (testsupport/DovecotInstance.h) serving the same messages from a
// Maildir, both driven by the same client on loopback (USER/PASS, then
// the commands, every reply read to its end).
//
// RETR: every message of a maildrop of 4 KB or of 1 MB messages is
// retrieved once per iteration; MB/s counts the message bytes as the
// client reads them. Our maildrop in both forms: "*.tmp" files sent as
// stored and "inbox/*.imap" files stuffed on the way.
//
// Log-in: the time from connecting to the answer of STAT (USER, PASS,
// STAT), then QUIT, on a maildrop of 100,000 messages; each side has been
// logged in to once before the timing, so dovecot's index exists.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include "testsupport/BuildPaths.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchInstallation.h"
#include "mail/delivery/StoredMessage.h"
#include "testsupport/DovecotInstance.h"

namespace {

namespace fs = std::filesystem;
using corvane::bench::RunQuietly;
using corvane::bench::WaitFor;

constexpr int kSmallCount = 500;
constexpr int kLargeCount = 20;
constexpr int kManyCount = 100000;
constexpr const char* kPassword = "Bench-Pass1";

// A message of about Size bytes: a header, then lines of 76 characters, a
// few of them beginning with '.' (which the server must stuff or keep
// stuffed).
std::string MakeMessage(std::size_t size, int number) {
    std::string m = "From: ann@example.org\r\nTo: user@bench.test\r\nSubject: message " +
                    std::to_string(number) + "\r\n\r\n";
    for (int line = 0; m.size() < size; ++line) {
        std::string text = (line % 17 == 0 ? "." : "") + std::string(74, 'a' + line % 26);
        m += text + "\r\n";
    }
    m.resize(size);
    while (!m.empty() && (m.back() == '\r' || m.back() == '\n')) m.pop_back();
    return m;
}

// The messages of one maildrop kind.
struct Maildrop {
    const char* account;
    std::size_t size;
    int count;
};
constexpr Maildrop kSmall{"small", 4096, kSmallCount};
constexpr Maildrop kLarge{"large", 1 << 20, kLargeCount};
constexpr Maildrop kMany{"many", 300, kManyCount};

// A POP3 client on one loopback connection.
class Client {
  public:
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{60, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              Line().rfind("+OK", 0) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Ok() const { return ok_; }
    // Sends Command and reads its one-line answer; true for "+OK".
    bool Command(const std::string& command, std::string* reply = nullptr) {
        const std::string line = command + "\r\n";
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(line.size()))
            return false;
        const std::string answer = Line();
        if (reply) *reply = answer;
        return answer.rfind("+OK", 0) == 0;
    }
    bool LogIn(const std::string& user) {
        return Command("USER " + user) && Command("PASS " + std::string(kPassword));
    }
    // RETR N: the bytes of the message up to its terminating line; -1 on
    // an error.
    long Retrieve(int n) {
        if (!Command("RETR " + std::to_string(n))) return -1;
        long bytes = 0;
        for (;;) {
            const std::size_t end = buffer_.find("\r\n.\r\n");
            if (end != std::string::npos) {
                bytes += static_cast<long>(end + 2);
                buffer_.erase(0, end + 5);
                return bytes;
            }
            // Keep the last four bytes: the terminator may straddle reads.
            if (buffer_.size() > 4) {
                bytes += static_cast<long>(buffer_.size() - 4);
                buffer_.erase(0, buffer_.size() - 4);
            }
            if (!Fill()) return -1;
        }
    }

  private:
    bool Fill() {
        char chunk[65536];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    std::string Line() {
        for (;;) {
            const std::size_t lf = buffer_.find("\r\n");
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 2);
                return line;
            }
            if (!Fill()) return {};
        }
    }

    int fd_ = -1;
    bool ok_ = false;
    std::string buffer_;
};

// corvane-imapd on an installation with the benchmark's accounts, and a
// dovecot with the same users and messages; both made once.
class Servers {
  public:
    static Servers& Get() {
        static Servers servers;
        return servers;
    }
    const std::string& Error() const { return error_; }
    std::uint16_t POP3Port() const { return port_; }
    corvane::testing::DovecotInstance& Dovecot() { return *dovecot_; }

    ~Servers() { corvane::bench::StopDaemon(inst_.Path() + "/var/pop3.pid"); }

  private:
    Servers() {
        port_ = static_cast<std::uint16_t>(corvane::testing::FreeLoopbackPort());
        const std::string p = inst_.Path();
        std::vector<std::vector<std::string>> steps = {
            {"create", "domain", "bench.test"},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
             "c_system_services_pop3_port", std::to_string(port_), "c_system_services_pop3_sslport",
             std::to_string(corvane::testing::FreeLoopbackPort()), "c_mail_smtp_general_hostname",
             "mail.bench.test", "c_accounts_policies_login_loginsettings", "1"},
        };
        for (const Maildrop& m : {kSmall, kLarge, kMany})
            for (const char* layout : {"tmp", "imap"})
                steps.push_back({"create", "account",
                                 std::string(m.account) + "-" + layout + "@bench.test",
                                 "u_password", kPassword, "u_accounttype",
                                 std::string(layout) == "tmp" ? "0" : "1"});
        if (!corvane::bench::RunMailAdmSteps(CORVANE_MAILADM, p, steps)) {
            error_ = "mailadm failed";
            return;
        }
        // The same client logs in with USER/PASS on both servers.
        std::ofstream(p + "/config/policy.dat") << "AllowPlainTextAuth=1\r\n";
        dovecot_ = std::make_unique<corvane::testing::DovecotInstance>();
        if (!dovecot_->Ready()) {
            error_ = dovecot_->Error();
            return;
        }
        for (const Maildrop& m : {kSmall, kLarge, kMany}) {
            dovecot_->AddUser(m.account, kPassword);
            const std::string tmp = p + "/mail/bench.test/" + m.account + "-tmp/";
            const std::string imap = p + "/mail/bench.test/" + m.account + "-imap/inbox/";
            fs::create_directories(tmp);
            fs::create_directories(imap);
            for (int i = 0; i < m.count; ++i) {
                const std::string message = MakeMessage(m.size, i);
                char name[32];
                std::snprintf(name, sizeof name, "M%08d", i);
                std::ofstream(tmp + name + ".tmp", std::ios::binary)
                    << corvane::StuffMessageText(message);
                std::ofstream(imap + name + ".imap", std::ios::binary) << message << "\r\n";
                dovecot_->AddMessage(m.account, message + "\r\n");
            }
        }
        if (RunQuietly({CORVANE_IMAPD, "--installdir=" + p}) != 0 ||
            !WaitFor([this] { return corvane::testing::GreetsWithOK(port_); }, 30))
            error_ = "corvane-imapd did not start";
    }

    corvane::bench::MailAdmInstallation inst_;
    std::unique_ptr<corvane::testing::DovecotInstance> dovecot_;
    std::uint16_t port_ = 0;
    std::string error_;
};

// Retrieves every message of User's maildrop on Port, once per iteration.
void RetrieveAll(benchmark::State& state, std::uint16_t port, const std::string& user,
                 const Maildrop& m) {
    long bytes = 0;
    for (auto _ : state) {
        Client c(port);
        if (!c.Ok() || !c.LogIn(user)) {
            state.SkipWithError("log-in failed");
            return;
        }
        for (int n = 1; n <= m.count; ++n) {
            const long got = c.Retrieve(n);
            if (got < static_cast<long>(m.size) - 8) {
                state.SkipWithError("a message came short");
                return;
            }
            bytes += got;
        }
        c.Command("QUIT");
    }
    state.SetBytesProcessed(bytes);
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_POP3Retr(benchmark::State& state, const Maildrop& m, const char* layout) {
    Servers& s = Servers::Get();
    if (!s.Error().empty()) {
        state.SkipWithError(s.Error().c_str());
        return;
    }
    RetrieveAll(state, s.POP3Port(), std::string(m.account) + "-" + layout + "@bench.test", m);
}
void BM_AnchorDovecotRetr(benchmark::State& state, const Maildrop& m) {
    Servers& s = Servers::Get();
    if (!s.Error().empty()) {
        state.SkipWithError(s.Error().c_str());
        return;
    }
    RetrieveAll(state, s.Dovecot().POP3Port(), m.account, m);
}
BENCHMARK_CAPTURE(BM_POP3Retr, 4KB_tmp, kSmall, "tmp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_POP3Retr, 4KB_imap, kSmall, "imap")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AnchorDovecotRetr, 4KB, kSmall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_POP3Retr, 1MB_tmp, kLarge, "tmp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_POP3Retr, 1MB_imap, kLarge, "imap")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AnchorDovecotRetr, 1MB, kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

// Connect, USER, PASS, STAT, QUIT on the 100,000-message maildrop.
void LogInOnce(benchmark::State& state, std::uint16_t port, const std::string& user) {
    Client c(port);
    std::string stat;
    if (!c.Ok() || !c.LogIn(user) || !c.Command("STAT", &stat) ||
        stat.rfind("+OK " + std::to_string(kManyCount) + " ", 0) != 0) {
        state.SkipWithError(("log-in or STAT failed: " + stat).c_str());
        return;
    }
    c.Command("QUIT");
}
void LogInRun(benchmark::State& state, std::uint16_t port, const std::string& user) {
    LogInOnce(state, port, user);  // warm: dovecot builds its index here
    for (auto _ : state) LogInOnce(state, port, user);
}

void BM_POP3LogIn100k(benchmark::State& state, const char* layout) {
    Servers& s = Servers::Get();
    if (!s.Error().empty()) {
        state.SkipWithError(s.Error().c_str());
        return;
    }
    LogInRun(state, s.POP3Port(), std::string("many-") + layout + "@bench.test");
}
void BM_AnchorDovecotLogIn100k(benchmark::State& state) {
    Servers& s = Servers::Get();
    if (!s.Error().empty()) {
        state.SkipWithError(s.Error().c_str());
        return;
    }
    LogInRun(state, s.Dovecot().POP3Port(), "many");
}
BENCHMARK_CAPTURE(BM_POP3LogIn100k, tmp, "tmp")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_POP3LogIn100k, imap, "imap")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorDovecotLogIn100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
