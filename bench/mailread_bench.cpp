// Reading mail from the POP3 and IMAP service end to end: corvane-imapd
// started once on an installation of its own and, as the anchor in the
// same run, a private dovecot (testsupport/DovecotInstance.h, its IMAP and
// POP3 servers) holding the same messages in Maildirs, both driven over
// plain TCP on loopback by the same small client (LOGIN and USER/PASS in
// the clear: the installation's policy.dat has AllowPlainTextAuth=1 and
// dovecot's configuration disable_plaintext_auth = no).
//
// FETCH and RETR: N sessions at once (N = 1, 10, 50), each on its own
// account, each reading its whole maildrop: IMAP "FETCH 1:* BODY[]" after
// SELECT INBOX, POP3 "RETR 1" .. "RETR n". Accounts hold 200 messages of
// 4 KB (50 accounts, 10,000 messages) or 10 messages of 1 MB (10
// accounts). messages/s and MB/s count the message bytes the clients read.
//
// The newcomer's session as one unit, at 1 and 10 sessions at once, each
// on its own account: connect, LOGIN, SELECT, UID FETCH <uid> (FLAGS
// BODY.PEEK[]), UID STORE +FLAGS (\Flagged), UID COPY to the other
// folder, UID STORE +FLAGS (\Deleted), UID EXPUNGE, LOGOUT; the message
// goes from INBOX to Archive in one round and back in the next.
//
// Every dovecot row carries "x_ours", our rate divided by dovecot's for
// the same case (more than 1: ours is faster).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include "testsupport/BuildPaths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchInstallation.h"
#include "testsupport/DovecotInstance.h"

namespace {

namespace fs = std::filesystem;
using corvane::bench::RunQuietly;
using corvane::bench::WaitFor;

constexpr const char* kPassword = "Bench-Pass1";
constexpr const char* kDomain = "bench.test";

// The accounts of one kind: Count accounts named Prefix-0 .. Prefix-<n-1>,
// each holding Messages messages of Size bytes in INBOX.
struct AccountSet {
    const char* prefix;
    int count;
    int messages;
    std::size_t size;
};
constexpr AccountSet kSmall{"small", 50, 200, 4096};
constexpr AccountSet kLarge{"large", 10, 10, 1 << 20};
constexpr AccountSet kNewcomer{"newcomer", 10, 1, 4096};

std::string Account(const AccountSet& set, int i) {
    return set.prefix + std::string("-") + std::to_string(i);
}

// A message of Size bytes: a header, then lines of 76 characters, a few
// of them beginning with '.', which POP3 sends stuffed.
std::string MakeMessage(std::size_t size, int number) {
    std::string m = "From: ann@example.org\r\nTo: user@bench.test\r\nSubject: message " +
                    std::to_string(number) + "\r\n\r\n";
    for (int line = 0; m.size() + 76 <= size; ++line)
        m += (line % 17 == 0 ? "." : "") + std::string(line % 17 == 0 ? 73 : 74, 'a' + line % 26) +
             "\r\n";
    m.append(size - m.size(), 'z');
    return m;
}

// One loopback connection with a read buffer; every read is bounded.
class Connection {
  public:
    explicit Connection(std::uint16_t port)
        : fd_(corvane::testing::ConnectLoopback(port, 60)), ok_(fd_ >= 0) {}
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Ok() const { return ok_; }
    bool Send(const std::string& line) {
        const std::string data = line + "\r\n";
        return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(data.size());
    }
    // The next line without its CR LF; false when the peer went.
    bool Line(std::string& line) {
        for (;;) {
            const std::size_t lf = buffer_.find("\r\n", pos_);
            if (lf != std::string::npos) {
                line.assign(buffer_, pos_, lf - pos_);
                pos_ = lf + 2;
                return true;
            }
            if (!Fill()) return false;
        }
    }
    // Reads and drops Count bytes.
    bool Skip(std::size_t count) {
        for (;;) {
            const std::size_t have = buffer_.size() - pos_;
            if (have >= count) {
                pos_ += count;
                return true;
            }
            count -= have;
            pos_ = buffer_.size();
            if (!Fill()) return false;
        }
    }
    // Reads up to and past the first Marker; the bytes before it in Size.
    bool Through(std::string_view marker, std::size_t& size) {
        size = 0;
        for (;;) {
            const std::size_t at = buffer_.find(marker, pos_);
            if (at != std::string::npos) {
                size += at - pos_;
                pos_ = at + marker.size();
                return true;
            }
            // Keep what could be the start of the marker.
            const std::size_t keep = std::min(buffer_.size() - pos_, marker.size() - 1);
            size += buffer_.size() - pos_ - keep;
            pos_ = buffer_.size() - keep;
            if (!Fill()) return false;
        }
    }

  private:
    bool Fill() {
        if (pos_ > 0 && pos_ * 2 >= buffer_.size()) {
            buffer_.erase(0, pos_);
            pos_ = 0;
        }
        char chunk[65536];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int fd_ = -1;
    bool ok_ = false;
    std::string buffer_;
    std::size_t pos_ = 0;
};

// What one session read.
struct Read {
    long messages = 0;
    long bytes = 0;
    bool ok = true;
};

// An IMAP client: tagged commands, every literal of the answer counted.
class IMAPClient {
  public:
    explicit IMAPClient(std::uint16_t port) : c_(port) {
        std::string greeting;
        ok_ = c_.Ok() && c_.Line(greeting) && greeting.rfind("* OK", 0) == 0;
    }
    bool Ok() const { return ok_; }
    // Sends Command and reads to its tagged answer; true for OK. The
    // literals of the answer are counted in Got; Tagged gets the tagged
    // line, Untagged every other line.
    bool Command(const std::string& command, Read* got = nullptr, std::string* tagged = nullptr,
                 std::vector<std::string>* untagged = nullptr) {
        const std::string tag = "a" + std::to_string(++tag_);
        if (!c_.Send(tag + " " + command)) return false;
        std::string line;
        for (;;) {
            if (!c_.Line(line)) return false;
            if (line.rfind(tag + " ", 0) == 0) {
                if (tagged) *tagged = line;
                return line.compare(tag.size() + 1, 2, "OK") == 0;
            }
            if (untagged) untagged->push_back(line);
            if (!line.empty() && line.back() == '}') {
                const std::size_t open = line.rfind('{');
                const std::size_t n = std::strtoul(line.c_str() + open + 1, nullptr, 10);
                if (!c_.Skip(n)) return false;
                if (got) {
                    ++got->messages;
                    got->bytes += static_cast<long>(n);
                }
            }
        }
    }
    bool LogIn(const std::string& user) {
        return Command("LOGIN " + user + " " + std::string(kPassword));
    }

  private:
    Connection c_;
    bool ok_ = false;
    int tag_ = 0;
};

// A POP3 client.
class POP3Client {
  public:
    explicit POP3Client(std::uint16_t port) : c_(port) {
        std::string greeting;
        ok_ = c_.Ok() && c_.Line(greeting) && greeting.rfind("+OK", 0) == 0;
    }
    bool Ok() const { return ok_; }
    bool Command(const std::string& command) {
        std::string line;
        return c_.Send(command) && c_.Line(line) && line.rfind("+OK", 0) == 0;
    }
    bool LogIn(const std::string& user) {
        return Command("USER " + user) && Command("PASS " + std::string(kPassword));
    }
    // RETR N: the message's bytes up to the terminating line; -1 on an error.
    long Retrieve(int n) {
        std::size_t size = 0;
        if (!Command("RETR " + std::to_string(n)) || !c_.Through("\r\n.\r\n", size)) return -1;
        return static_cast<long>(size + 2);
    }

  private:
    Connection c_;
    bool ok_ = false;
};

// The two servers, one side each.
enum class Side { Ours, Dovecot };

// corvane-imapd on an installation with the benchmark's accounts, and a
// dovecot with the same users and messages; both made once.
class Servers {
  public:
    static Servers& Get() {
        static Servers servers;
        return servers;
    }
    const std::string& Error() const { return error_; }
    std::uint16_t IMAPPort(Side side) const {
        return side == Side::Ours ? imapPort_ : dovecot_->IMAPPort();
    }
    std::uint16_t POP3Port(Side side) const {
        return side == Side::Ours ? pop3Port_ : dovecot_->POP3Port();
    }
    // The folder and UID of the newcomer message of account I on Side.
    std::pair<std::string, std::string>& Newcomer(Side side, int i) {
        return newcomer_[side == Side::Ours ? 0 : 1][static_cast<std::size_t>(i)];
    }

    ~Servers() { corvane::bench::StopDaemon(inst_.Path() + "/var/pop3.pid"); }

  private:
    Servers() {
        // Four distinct free ports; the TLS ports are not used here.
        std::vector<int> ports;
        while (ports.size() < 4) {
            const int port = corvane::testing::FreeLoopbackPort();
            if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
        }
        imapPort_ = static_cast<std::uint16_t>(ports[0]);
        pop3Port_ = static_cast<std::uint16_t>(ports[1]);
        const std::string p = inst_.Path();
        std::vector<std::vector<std::string>> steps = {
            {"modify", "system", "c_mail_smtp_general_hostname", "mail.bench.test"},
            {"create", "domain", kDomain},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
             "c_system_services_pop3_port", std::to_string(pop3Port_),
             "c_system_services_pop3_sslport", std::to_string(ports[2]),
             "c_system_services_imap_port", std::to_string(imapPort_),
             "c_system_services_imap_sslport", std::to_string(ports[3])},
        };
        for (const AccountSet& set : {kSmall, kLarge, kNewcomer})
            for (int i = 0; i < set.count; ++i)
                steps.push_back({"create", "account", Account(set, i) + "@" + kDomain, "u_password",
                                 kPassword});
        if (!corvane::bench::RunMailAdmSteps(CORVANE_MAILADM, p, steps)) {
            error_ = "mailadm failed";
            return;
        }
        // The same client logs in with LOGIN and USER/PASS on both servers.
        std::ofstream(p + "/config/policy.dat") << "AllowPlainTextAuth=1\r\n";
        dovecot_ = std::make_unique<corvane::testing::DovecotInstance>();
        if (!dovecot_->Ready()) {
            error_ = dovecot_->Error();
            return;
        }
        for (const AccountSet& set : {kSmall, kLarge, kNewcomer}) {
            for (int i = 0; i < set.count; ++i) {
                const std::string name = Account(set, i);
                dovecot_->AddUser(name, kPassword);
                const std::string inbox = p + "/mail/" + kDomain + "/" + name + "/inbox/";
                fs::create_directories(inbox);
                for (int n = 0; n < set.messages; ++n) {
                    const std::string message = MakeMessage(set.size, n);
                    char file[32];
                    std::snprintf(file, sizeof file, "M%08d.imap", n);
                    std::ofstream(inbox + file, std::ios::binary) << message;
                    dovecot_->AddMessage(name, message);
                }
            }
        }
        if (RunQuietly({CORVANE_IMAPD, "--installdir=" + p}) != 0 ||
            !WaitFor(
                [this] {
                    return corvane::testing::GreetsWithOK(imapPort_) &&
                           corvane::testing::GreetsWithOK(pop3Port_);
                },
                30)) {
            error_ = "corvane-imapd did not start";
            return;
        }
        // Each side's Archive folders, the newcomer messages' UIDs, and one
        // read of every maildrop, so that both start from their warm index.
        for (Side side : {Side::Ours, Side::Dovecot}) {
            for (int i = 0; i < kNewcomer.count; ++i) {
                const std::string name = Account(kNewcomer, i);
                IMAPClient c(IMAPPort(side));
                std::vector<std::string> untagged;
                if (!c.Ok() || !c.LogIn(name) ||
                    !c.Command("SELECT INBOX", nullptr, nullptr, &untagged)) {
                    error_ = "the newcomer accounts do not log in";
                    return;
                }
                for (const std::string& line : untagged)
                    if (const std::size_t at = line.find("[UIDNEXT "); at != std::string::npos)
                        Newcomer(side, i) = {"INBOX",
                                             std::to_string(std::atol(line.c_str() + at + 9) - 1)};
                if (!c.Command("CREATE Archive"))
                    fs::create_directories(p + "/mail/" + kDomain + "/" + name + "/Archive");
                c.Command("LOGOUT");
            }
            for (const AccountSet& set : {kSmall, kLarge})
                for (int i = 0; i < set.count; ++i) {
                    IMAPClient c(IMAPPort(side));
                    if (!c.Ok() || !c.LogIn(Account(set, i)) || !c.Command("SELECT INBOX")) {
                        error_ = "the accounts do not log in";
                        return;
                    }
                    c.Command("LOGOUT");
                }
        }
    }

    corvane::bench::MailAdmInstallation inst_;
    std::unique_ptr<corvane::testing::DovecotInstance> dovecot_;
    std::uint16_t imapPort_ = 0, pop3Port_ = 0;
    std::pair<std::string, std::string> newcomer_[2][kNewcomer.count];
    std::string error_;
};

// The rates of our rows, by case, for the ratio on the dovecot rows.
std::map<std::string, double>& OurRates() {
    static std::map<std::string, double> rates;
    return rates;
}

// Runs Sessions sessions at once per iteration (Session(i) for i = 0 ..
// n-1) and reports what they read: messages/s, MB/s or sessions/s, and on
// the dovecot row the ratio of the rates.
void RunSessions(benchmark::State& state, Side side, const std::string& key,
                 const std::function<Read(int)>& session, bool countSessions) {
    Servers& s = Servers::Get();
    if (!s.Error().empty()) {
        state.SkipWithError(s.Error().c_str());
        return;
    }
    const int sessions = static_cast<int>(state.range(0));
    long messages = 0, bytes = 0, done = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<Read> reads(static_cast<std::size_t>(sessions));
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < sessions; ++i)
            threads.emplace_back([&, i] { reads[static_cast<std::size_t>(i)] = session(i); });
        for (std::thread& t : threads) t.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const Read& r : reads) {
            if (!r.ok) {
                state.SkipWithError("a session failed");
                return;
            }
            messages += r.messages;
            bytes += r.bytes;
        }
        done += sessions;
    }
    const double rate = static_cast<double>(countSessions ? done : messages) / seconds;
    if (countSessions) {
        state.counters["sessions/s"] = rate;
    } else {
        state.counters["messages/s"] = rate;
        state.counters["MB/s"] = static_cast<double>(bytes) / 1e6 / seconds;
    }
    const std::string full = key + "/" + std::to_string(sessions);
    if (side == Side::Ours) {
        OurRates()[full] = rate;
    } else if (OurRates().count(full) != 0) {
        state.counters["x_ours"] = OurRates()[full] / rate;
    }
}

Read FetchAll(Side side, const AccountSet& set, int i) {
    Read r;
    IMAPClient c(Servers::Get().IMAPPort(side));
    r.ok = c.Ok() && c.LogIn(Account(set, i)) && c.Command("SELECT INBOX") &&
           c.Command("FETCH 1:* BODY[]", &r) && c.Command("LOGOUT");
    r.ok =
        r.ok && r.messages == set.messages && r.bytes >= static_cast<long>(set.size) * set.messages;
    return r;
}

Read RetrieveAll(Side side, const AccountSet& set, int i) {
    Read r;
    POP3Client c(Servers::Get().POP3Port(side));
    r.ok = c.Ok() && c.LogIn(Account(set, i));
    for (int n = 1; r.ok && n <= set.messages; ++n) {
        const long got = c.Retrieve(n);
        r.ok = got >= static_cast<long>(set.size);
        ++r.messages;
        r.bytes += got;
    }
    r.ok = r.ok && c.Command("QUIT");
    return r;
}

// The newcomer's session on account I: the message moves from the folder
// it is in to the other one.
Read Newcomer(Side side, int i) {
    Read r;
    auto& [folder, uid] = Servers::Get().Newcomer(side, i);
    const std::string other = folder == "INBOX" ? "Archive" : "INBOX";
    IMAPClient c(Servers::Get().IMAPPort(side));
    std::string copied;
    r.ok = c.Ok() && c.LogIn(Account(kNewcomer, i)) && c.Command("SELECT " + folder) &&
           c.Command("UID FETCH " + uid + " (FLAGS BODY.PEEK[])", &r) &&
           c.Command("UID STORE " + uid + " +FLAGS (\\Flagged)") &&
           c.Command("UID COPY " + uid + " " + other, nullptr, &copied) &&
           c.Command("UID STORE " + uid + " +FLAGS (\\Deleted)") &&
           c.Command("UID EXPUNGE " + uid) && c.Command("LOGOUT");
    // [COPYUID <validity> <source> <destination>]: the message's new UID.
    const std::size_t at = copied.find("[COPYUID ");
    r.ok = r.ok && r.messages == 1 && at != std::string::npos;
    if (r.ok) {
        const std::size_t end = copied.find(']', at);
        const std::string code = copied.substr(at, end - at);
        folder = other;
        uid = code.substr(code.rfind(' ') + 1);
    }
    return r;
}

void BM_IMAPFetchSmall(benchmark::State& state, Side side) {
    RunSessions(
        state, side, "fetch4KB", [side](int i) { return FetchAll(side, kSmall, i); }, false);
}
void BM_IMAPFetchLarge(benchmark::State& state, Side side) {
    RunSessions(
        state, side, "fetch1MB", [side](int i) { return FetchAll(side, kLarge, i); }, false);
}
void BM_POP3RetrSmall(benchmark::State& state, Side side) {
    RunSessions(
        state, side, "retr4KB", [side](int i) { return RetrieveAll(side, kSmall, i); }, false);
}
void BM_POP3RetrLarge(benchmark::State& state, Side side) {
    RunSessions(
        state, side, "retr1MB", [side](int i) { return RetrieveAll(side, kLarge, i); }, false);
}
void BM_NewcomerSession(benchmark::State& state, Side side) {
    RunSessions(
        state, side, "newcomer", [side](int i) { return Newcomer(side, i); }, true);
}

#define MAILREAD_BENCH(fn, ...)                      \
    BENCHMARK_CAPTURE(fn, ours, Side::Ours)          \
        ->__VA_ARGS__->Unit(benchmark::kMillisecond) \
        ->UseRealTime();                             \
    BENCHMARK_CAPTURE(fn, dovecot, Side::Dovecot)    \
        ->__VA_ARGS__->Unit(benchmark::kMillisecond) \
        ->UseRealTime()

MAILREAD_BENCH(BM_IMAPFetchSmall, Arg(1)->Arg(10)->Arg(50));
MAILREAD_BENCH(BM_IMAPFetchLarge, Arg(1)->Arg(10));
MAILREAD_BENCH(BM_POP3RetrSmall, Arg(1)->Arg(10)->Arg(50));
MAILREAD_BENCH(BM_POP3RetrLarge, Arg(1)->Arg(10));
MAILREAD_BENCH(BM_NewcomerSession, Arg(1)->Arg(10));

}  // namespace
