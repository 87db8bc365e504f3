// The IMAP session's long commands end to end: SEARCH FROM (headers only),
// SEARCH TEXT (every header and decoded body) and SORT (SUBJECT DATE) on a
// folder of 100,000 messages of about 1.5 KB, APPEND of a 1 MB message
// (bytes per second), APPEND of 1.5 KB messages from 4 clients at once into
// one new folder and from one client filling a new folder to 10,000
// (messages per second, and the rate of the first and the last 1,000), a
// UID FETCH (FLAGS) of 10 messages of a 10,000-message folder that another
// session has just changed (their flags, or 10 messages it added), and the
// memory that 1,000 connections idling in IDLE take. One small line client drives our IMAP session
// thread (TIMAPServerThread behind a loopback listener, IMAP log off) and, as the anchor in the
// same run, a private dovecot on loopback (testsupport/DovecotInstance.h, no full-text search
// plug-in, flushing each saved message to the disk as it does by default and as our server
// does; the APPEND runs also beside a second dovecot that flushes nothing) holding the same message
// files in a Maildir. The 100,000 messages are written once into a cache folder below the system's
// temporary folder and linked into both servers' folders. Each folder is selected and searched once
// before it is measured, so both servers start from their warm index and caches. The memory of the
// idling connections is the growth of the proportional set size (PSS): of this process for our
// server (its session threads run here), of dovecot's processes together for the anchor.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchIMAP.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "imap/IMAPFetchCommand.h"
#include "imap/IMAPFolderCommands.h"
#include "imap/IMAPIdleAppend.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/IMAPSearchCommands.h"
#include "imap/testing/IMAPTestSite.h"
#include "net/testing/SessionTestSupport.h"
#include "store/AccountUnit.h"
#include "testsupport/DovecotInstance.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "Secret1";
constexpr int kBigFolder = 100000;
constexpr int kMidFolder = 10000;
constexpr int kAppendClients = 4;
constexpr int kAppendsPerClient = 250;
constexpr int kFillTo = 10000;
constexpr int kChanged = 10;
constexpr int kIdleSessions = 1000;
constexpr std::size_t kAppendSize = 1 << 20;

// The client of both servers.
class Client : public bench::BenchIMAPClient {
  public:
    bool Open(std::uint16_t port, const std::string& user) {
        return BenchIMAPClient::Open(port, user, kPassword);
    }
};

// ---------------------------------------------------------------------------
// The messages, written once.

std::string BigMessage(int i) {
    static const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"};
    std::string m = "From: user" + std::to_string(i % 500) +
                    "@example.com\r\nTo: team@example.org\r\nSubject: " +
                    std::string(i % 3 == 0 ? "Re: " : "") + "topic " + std::to_string(i % 700) +
                    "\r\nDate: " + std::to_string(1 + i % 28) + " Mar 2024 " +
                    std::to_string(i % 24) + ":" + std::to_string(10 + i % 50) +
                    ":00 +0000\r\nMessage-ID: <" + std::to_string(i) +
                    "@example.com>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    for (int line = 0; line < 20; ++line) {
        m += "Line " + std::to_string(line) + " of message " + std::to_string(i) + ":";
        for (int w = 0; w < 8; ++w) m += std::string(" ") + words[(i + line + w) % 7];
        // One message in a thousand holds the word the text search looks for.
        if (line == 10 && i % 1000 == 0) m += " needle";
        m += "\r\n";
    }
    return m;
}

// The cache folder with m<i>.eml for i = 1 .. kBigFolder.
std::string Cache() {
    static const std::string dir = [] {
        const std::string d =
            (fs::temp_directory_path() / "corvane-bench-cache" / "imapsearch-100k-1").string() +
            "/";
        if (!fs::exists(d + "complete")) {
            fs::remove_all(d);
            fs::create_directories(d);
            for (int i = 1; i <= kBigFolder; ++i)
                testing::WriteRaw(d + "m" + std::to_string(i) + ".eml", BigMessage(i));
            testing::WriteRaw(d + "complete", "");
        }
        return d;
    }();
    return dir;
}

// Source linked (or, on another file system, copied) to Dest.
void LinkOrCopy(const std::string& source, const std::string& dest) {
    std::error_code ec;
    fs::create_hard_link(source, dest, ec);
    if (ec) fs::copy_file(source, dest, fs::copy_options::overwrite_existing);
}

// ---------------------------------------------------------------------------
// Our server: joe's folder "Big" and his inbox.

testing::IMAPTestSite& Corvane() {
    static testing::IMAPTestSite& site = []() -> testing::IMAPTestSite& {
        testing::IMAPTestSite& s = bench::BenchIMAPSite();
        MailServer().C_System_Adv_Protocols_IMAPTimeout = 1800;
        MailServer().C_System_Adv_Protocols_SessionTimeOut = 300;
        InstallIMAPMailboxCommands();
        InstallIMAPSearchCommands();
        InstallIMAPIdleAppend();
        InstallIMAPFolderCommands();
        InstallIMAPFetchCommand();
        return s;
    }();
    return site;
}

std::string CorvaneBigFolder() {
    static const std::string name = [] {
        Corvane();
        TUserSetting joe;
        FindAccount(testing::kIMAPJoe, joe);
        const std::string dir = AccountFolderPath(joe, "Big");
        fs::create_directories(dir);
        const std::string cache = Cache();
        std::string index;
        index.reserve(kBigFolder * 20);
        for (int i = 1; i <= kBigFolder; ++i) {
            std::string key = "m";
            key += std::to_string(i);
            LinkOrCopy(cache + key + ".eml", dir + key + ".imap");
            index += key;
            index += ',';
            index += std::to_string(i);
            index += ",2\r\n";
        }
        testing::WriteRaw(dir + "imapindex.dat", index);
        char flags[64];
        std::snprintf(flags, sizeof flags, "00000000%08X\r\n00000009\r\n", kBigFolder);
        testing::WriteRaw(dir + "flags.dat", flags);
        return std::string("Big");
    }();
    return name;
}

// joe's folder "Mid": the first 10,000 messages of the cache.
std::string CorvaneMidFolder() {
    static const std::string name = [] {
        Corvane();
        TUserSetting joe;
        FindAccount(testing::kIMAPJoe, joe);
        const std::string dir = AccountFolderPath(joe, "Mid");
        fs::create_directories(dir);
        const std::string cache = Cache();
        std::string index;
        for (int i = 1; i <= kMidFolder; ++i) {
            const std::string key = "m" + std::to_string(i);
            LinkOrCopy(cache + key + ".eml", dir + key + ".imap");
            index += key + "," + std::to_string(i) + ",2\r\n";
        }
        testing::WriteRaw(dir + "imapindex.dat", index);
        char flags[64];
        std::snprintf(flags, sizeof flags, "00000000%08X\r\n00000009\r\n", kMidFolder);
        testing::WriteRaw(dir + "flags.dat", flags);
        return std::string("Mid");
    }();
    return name;
}

// ---------------------------------------------------------------------------
// The anchor: the users of a private dovecot.

// Dovecot as it comes flushes each saved message to the disk before it
// answers, as our server does; the second anchor, for the APPEND runs,
// flushes nothing (mail_fsync = never).
testing::DovecotInstance& Dovecot() {
    // Room for the idling connections of one user from one address.
    static testing::DovecotInstance instance(
        "default_process_limit = 1500\ndefault_client_limit = 6000\n"
        "protocol imap {\n  mail_max_userip_connections = 2000\n}\n",
        true);
    return instance;
}
testing::DovecotInstance& DovecotNoFlush() {
    static testing::DovecotInstance instance;
    return instance;
}
// The anchor of a run: none (our server), dovecot, or dovecot flushing
// nothing.
enum TAnchor { kOurs = 0, kDovecot = 1, kDovecotNoFlush = 2 };

// big@example.com with the 100,000 messages in its Maildir,
// mid@example.com with the first 10,000 of them, and small@example.com with
// an empty one.
enum class TUserKind { Small, Big, Mid };
testing::DovecotInstance& DovecotOf(int anchor) {
    return anchor == kDovecotNoFlush ? DovecotNoFlush() : Dovecot();
}
std::string DovecotUser(int anchor, TUserKind kind) {
    static std::map<std::pair<int, TUserKind>, std::string> made;
    if (auto it = made.find({anchor, kind}); it != made.end()) return it->second;
    const std::string user = kind == TUserKind::Big   ? "big@example.com"
                             : kind == TUserKind::Mid ? "mid@example.com"
                                                      : "small@example.com";
    testing::DovecotInstance& dovecot = DovecotOf(anchor);
    dovecot.AddUser(user, kPassword);
    if (kind != TUserKind::Small) {
        const std::string cache = Cache();
        const std::string cur = dovecot.Maildir(user) + "cur/";
        const int count = kind == TUserKind::Big ? kBigFolder : kMidFolder;
        for (int i = 1; i <= count; ++i)
            LinkOrCopy(
                cache + "m" + std::to_string(i) + ".eml",
                cur + std::to_string(1000000000 + i) + ".M" + std::to_string(i) + "P1.bench:2,S");
    }
    return made[{anchor, kind}] = user;
}

// Opens the connection for one run, with the folder selected: our server
// or the anchor, the big folder or the inbox. Warm, when given, is run
// once before the measurement.
bool OpenFor(benchmark::State& state, int anchor, TUserKind kind, Client& c,
             const std::string& warm = {}) {
    bool ok;
    std::string folder = "INBOX";
    if (anchor) {
        testing::DovecotInstance& dovecot = DovecotOf(anchor);
        if (!dovecot.Ready()) {
            state.SkipWithError(("dovecot set-up failed: " + dovecot.Error()).c_str());
            return false;
        }
        ok = c.Open(dovecot.IMAPPort(), DovecotUser(anchor, kind));
    } else {
        if (kind == TUserKind::Big) folder = CorvaneBigFolder();
        if (kind == TUserKind::Mid) folder = CorvaneMidFolder();
        ok = c.Open(Corvane().Port(), testing::kIMAPJoe);
    }
    ok = ok && c.Command("SELECT " + folder) && (warm.empty() || c.Command(warm));
    if (!ok) state.SkipWithError("log-in, SELECT or the first command failed");
    return ok;
}

void RunCommand(benchmark::State& state, int anchor, const std::string& command) {
    Client c;
    if (!OpenFor(state, anchor, TUserKind::Big, c, command)) return;
    for (auto _ : state)
        if (!c.Command(command)) {
            state.SkipWithError("the command failed");
            break;
        }
    state.SetItemsProcessed(state.iterations() * kBigFolder);
    c.Command("LOGOUT");
}

void RunAppend(benchmark::State& state, int anchor) {
    Client c;
    if (!OpenFor(state, anchor, TUserKind::Small, c)) return;
    c.Command("UNSELECT");
    std::string message = "From: a@example.com\r\nSubject: big\r\n\r\n";
    while (message.size() + 78 < kAppendSize) message += std::string(76, 'x') + "\r\n";
    message.append(kAppendSize - message.size(), 'y');
    for (auto _ : state)
        if (!c.Append("INBOX", message)) {
            state.SkipWithError("APPEND failed");
            break;
        }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kAppendSize));
    c.Command("LOGOUT");
}

// A logged-in connection with no folder selected, to the inbox user of our
// server or of the anchor.
bool OpenUnselected(benchmark::State& state, int anchor, Client& c) {
    return OpenFor(state, anchor, TUserKind::Small, c) && c.Command("UNSELECT");
}

// A folder name not used before in this run, made by CREATE through C.
std::string NewFolder(benchmark::State& state, Client& c, const std::string& stem) {
    static int count = 0;
    const std::string name = stem + std::to_string(++count);
    if (!c.Command("CREATE " + name)) {
        state.SkipWithError("CREATE failed");
        return {};
    }
    return name;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Four clients append 250 messages each into one new folder, all at once.
void RunAppendClients(benchmark::State& state, int anchor) {
    for (auto _ : state) {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < kAppendClients; ++i) {
            clients.push_back(std::make_unique<Client>());
            if (!OpenUnselected(state, anchor, *clients.back())) return;
        }
        const std::string folder = NewFolder(state, *clients[0], "Append4x");
        if (folder.empty()) return;
        std::atomic<bool> failed{false};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < kAppendClients; ++i)
            threads.emplace_back([&, i] {
                for (int n = 0; n < kAppendsPerClient && !failed; ++n)
                    if (!clients[i]->Append(folder, BigMessage(i * kAppendsPerClient + n)))
                        failed = true;
            });
        for (auto& t : threads) t.join();
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start));
        if (failed) {
            state.SkipWithError("APPEND failed");
            return;
        }
        for (auto& c : clients) c->Command("LOGOUT");
    }
    state.SetItemsProcessed(state.iterations() * kAppendClients * kAppendsPerClient);
    if (!anchor) Corvane().Server().WaitIdle(60000);
}

// One client fills a new folder to 10,000 messages.
void RunFill(benchmark::State& state, int anchor) {
    for (auto _ : state) {
        Client c;
        if (!OpenUnselected(state, anchor, c)) return;
        const std::string folder = NewFolder(state, c, "Fill");
        if (folder.empty()) return;
        const auto start = std::chrono::steady_clock::now();
        auto blockStart = start;
        for (int n = 0; n < kFillTo; ++n) {
            if (!c.Append(folder, BigMessage(n + 1))) {
                state.SkipWithError("APPEND failed");
                return;
            }
            if ((n + 1) % 1000 == 0) {
                const auto now = std::chrono::steady_clock::now();
                const double rate = 1000.0 / Seconds(now - blockStart);
                if (n + 1 == 1000) state.counters["first_1000_per_s"] = rate;
                if (n + 1 == kFillTo) state.counters["last_1000_per_s"] = rate;
                blockStart = now;
            }
        }
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start));
        c.Command("LOGOUT");
    }
    state.SetItemsProcessed(state.iterations() * kFillTo);
    if (!anchor) Corvane().Server().WaitIdle(60000);
}

// Session A has the 10,000-message folder selected; session B changes 10
// of its messages (Flagged set or cleared on every thousandth, or 10 new
// ones appended), and A's UID FETCH (FLAGS) of those 10 is timed: A learns
// of the change and answers for them.
void RunChangedFetch(benchmark::State& state, int anchor, bool added) {
    Client a, b;
    if (!OpenFor(state, anchor, TUserKind::Mid, a, "FETCH 1:* (UID FLAGS)") ||
        !OpenFor(state, anchor, TUserKind::Mid, b))
        return;
    // A folder in use has long settled: its directory has not changed in
    // the last second, so a stamp of it vouches for what a scan found.
    // Both sessions look at it once more after such a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    if (!a.Command("NOOP") || !b.Command("NOOP")) {
        state.SkipWithError("NOOP failed");
        return;
    }
    const std::string folder = anchor ? std::string("INBOX") : CorvaneMidFolder();
    std::string every;
    for (int i = 1; i <= kChanged; ++i)
        every += (i > 1 ? "," : "") + std::to_string(i * (kMidFolder / kChanged));
    int round = 0;
    std::uint32_t next = kMidFolder + 1;
    for (auto _ : state) {
        std::string set = every;
        bool ok = true;
        if (added) {
            for (int i = 0; i < kChanged && ok; ++i) ok = b.Append(folder, BigMessage(i + 1));
            set = std::to_string(next) + ":" + std::to_string(next + kChanged - 1);
            next += kChanged;
        } else {
            ok = b.Command("UID STORE " + every + (round % 2 ? " -" : " +") +
                           "FLAGS.SILENT (\\Flagged)");
        }
        // B's session has finished with its change (a NOOP answered).
        ok = ok && b.Command("NOOP");
        ++round;
        const auto start = std::chrono::steady_clock::now();
        ok = ok && a.Command("UID FETCH " + set + " (FLAGS)");
        state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - start));
        if (!ok) {
            state.SkipWithError("the change or the UID FETCH failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kChanged);
    a.Command("LOGOUT");
    b.Command("LOGOUT");
    // Both sessions end before the next run (and before the exit).
    if (!anchor) Corvane().Server().WaitIdle(60000);
}

// ---------------------------------------------------------------------------
// Memory

// The PSS of process Pid in kB (0 when it cannot be read).
std::int64_t PssKB(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/smaps_rollup");
    std::string key;
    std::int64_t value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

// The PSS of Root and every process below it, in kB.
std::int64_t TreePssKB(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0) continue;
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string text;
            std::getline(stat, text);
            // The parent follows the command name, which ends with ')'.
            const std::size_t close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            children[parent].push_back(pid);
        }
        ::closedir(d);
    }
    std::int64_t total = 0;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        total += PssKB(std::to_string(p));
        for (pid_t child : children[p]) todo.push_back(child);
    }
    return total;
}

void RunIdle(benchmark::State& state, int anchor) {
    const auto measure = [&] { return anchor ? TreePssKB(Dovecot().Pid()) : PssKB("self"); };
    for (auto _ : state) {
        std::vector<std::unique_ptr<Client>> clients;
        {
            // One connection first, so both sides start with what any
            // session needs loaded.
            Client first;
            if (!OpenFor(state, anchor, TUserKind::Small, first)) return;
            first.Command("LOGOUT");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::int64_t before = measure();
        for (int i = 0; i < kIdleSessions; ++i) {
            auto c = std::make_unique<Client>();
            if (!OpenFor(state, anchor, TUserKind::Small, *c) || !c->Idle()) {
                state.SkipWithError("a connection could not start IDLE");
                return;
            }
            clients.push_back(std::move(c));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const std::int64_t after = measure();
        state.counters["sessions"] = kIdleSessions;
        state.counters["MB_total"] = static_cast<double>(after - before) / 1024.0;
        state.counters["KB_per_session"] = static_cast<double>(after - before) / kIdleSessions;
        for (auto& c : clients)
            if (c->Done()) c->Command("LOGOUT");
    }
    if (!anchor) Corvane().Server().WaitIdle(60000);
}

#define CORVANE_BIG Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK_CAPTURE(RunCommand, Corvane_SEARCH_FROM, kOurs, "SEARCH FROM user42")
    ->Iterations(5)
    ->CORVANE_BIG;
BENCHMARK_CAPTURE(RunCommand, AnchorDovecot_SEARCH_FROM, kDovecot, "SEARCH FROM user42")
    ->Iterations(5)
    ->CORVANE_BIG;
BENCHMARK_CAPTURE(RunCommand, Corvane_SEARCH_TEXT, kOurs, "SEARCH TEXT needle")
    ->Iterations(3)
    ->CORVANE_BIG;
BENCHMARK_CAPTURE(RunCommand, AnchorDovecot_SEARCH_TEXT, kDovecot, "SEARCH TEXT needle")
    ->Iterations(3)
    ->CORVANE_BIG;
BENCHMARK_CAPTURE(RunCommand, Corvane_SORT_SUBJECT_DATE, kOurs, "SORT (SUBJECT DATE) UTF-8 ALL")
    ->Iterations(3)
    ->CORVANE_BIG;
BENCHMARK_CAPTURE(RunCommand, AnchorDovecot_SORT_SUBJECT_DATE, kDovecot,
                  "SORT (SUBJECT DATE) UTF-8 ALL")
    ->Iterations(3)
    ->CORVANE_BIG;
BENCHMARK_CAPTURE(RunAppend, Corvane_1MB, kOurs)->Iterations(50)->CORVANE_BIG;
BENCHMARK_CAPTURE(RunAppend, AnchorDovecot_1MB, kDovecot)->Iterations(50)->CORVANE_BIG;
BENCHMARK_CAPTURE(RunAppend, AnchorDovecotNoFlush_1MB, kDovecotNoFlush)
    ->Iterations(50)
    ->CORVANE_BIG;
BENCHMARK_CAPTURE(RunAppendClients, Corvane_4x250, kOurs)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunAppendClients, AnchorDovecot_4x250, kDovecot)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunAppendClients, AnchorDovecotNoFlush_4x250, kDovecotNoFlush)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunFill, Corvane_10000, kOurs)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunFill, AnchorDovecot_10000, kDovecot)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunFill, AnchorDovecotNoFlush_10000, kDovecotNoFlush)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunChangedFetch, Corvane_Flagged10of10000, kOurs, false)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunChangedFetch, AnchorDovecot_Flagged10of10000, kDovecot, false)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunChangedFetch, Corvane_Added10to10000, kOurs, true)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunChangedFetch, AnchorDovecot_Added10to10000, kDovecot, true)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunIdle, Corvane_1000, kOurs)->Iterations(1)->CORVANE_BIG;
BENCHMARK_CAPTURE(RunIdle, AnchorDovecot_1000, kDovecot)->Iterations(1)->CORVANE_BIG;

}  // namespace
}  // namespace corvane
