// The IMAP session's long commands end to end: SEARCH FROM (headers only),
// SEARCH TEXT (every header and decoded body) and SORT (SUBJECT DATE) on a
// folder of 100,000 messages of about 1.5 KB, APPEND of a 1 MB message
// (bytes per second), and the memory that 1,000 connections idling in
// IDLE take. One small line client drives our IMAP session thread
// (TIMAPServerThread behind a loopback listener, IMAP log off) and, as the
// anchor in the same run, a private dovecot on loopback
// (testsupport/DovecotInstance.h, no full-text search plug-in) holding the
// same message files in a Maildir. The 100,000 messages are written once
// into a cache folder below the system's temporary folder and linked into
// both servers' folders. Each folder is selected and searched once before
// it is measured, so both servers start from their warm index and caches.
// The memory of the idling connections is the growth of the proportional
// set size (PSS): of this process for our server (its session threads
// run here), of dovecot's processes together for the anchor.
#include <benchmark/benchmark.h>

#include <dirent.h>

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

// ---------------------------------------------------------------------------
// The anchor: the users of a private dovecot.

testing::DovecotInstance& Dovecot() {
    // Room for the idling connections of one user from one address.
    static testing::DovecotInstance instance(
        "default_process_limit = 1500\ndefault_client_limit = 6000\n"
        "protocol imap {\n  mail_max_userip_connections = 2000\n}\n");
    return instance;
}

// big@example.com with the 100,000 messages in its Maildir, and
// small@example.com with an empty one.
std::string DovecotUser(bool big) {
    static std::map<bool, std::string> made;
    if (auto it = made.find(big); it != made.end()) return it->second;
    const std::string user = big ? "big@example.com" : "small@example.com";
    Dovecot().AddUser(user, kPassword);
    if (big) {
        const std::string cache = Cache();
        const std::string cur = Dovecot().Maildir(user) + "cur/";
        for (int i = 1; i <= kBigFolder; ++i)
            LinkOrCopy(
                cache + "m" + std::to_string(i) + ".eml",
                cur + std::to_string(1000000000 + i) + ".M" + std::to_string(i) + "P1.bench:2,S");
    }
    return made[big] = user;
}

// Opens the connection for one run, with the folder selected: our server
// or the anchor, the big folder or the inbox. Warm, when given, is run
// once before the measurement.
bool OpenFor(benchmark::State& state, bool anchor, bool big, Client& c,
             const std::string& warm = {}) {
    bool ok;
    std::string folder = "INBOX";
    if (anchor) {
        if (!Dovecot().Ready()) {
            state.SkipWithError(("dovecot set-up failed: " + Dovecot().Error()).c_str());
            return false;
        }
        ok = c.Open(Dovecot().IMAPPort(), DovecotUser(big));
    } else {
        if (big) folder = CorvaneBigFolder();
        ok = c.Open(Corvane().Port(), testing::kIMAPJoe);
    }
    ok = ok && c.Command("SELECT " + folder) && (warm.empty() || c.Command(warm));
    if (!ok) state.SkipWithError("log-in, SELECT or the first command failed");
    return ok;
}

void RunCommand(benchmark::State& state, bool anchor, const std::string& command) {
    Client c;
    if (!OpenFor(state, anchor, true, c, command)) return;
    for (auto _ : state)
        if (!c.Command(command)) {
            state.SkipWithError("the command failed");
            break;
        }
    state.SetItemsProcessed(state.iterations() * kBigFolder);
    c.Command("LOGOUT");
}

void RunAppend(benchmark::State& state, bool anchor) {
    Client c;
    if (!OpenFor(state, anchor, false, c)) return;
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

void RunIdle(benchmark::State& state, bool anchor) {
    const auto measure = [&] { return anchor ? TreePssKB(Dovecot().Pid()) : PssKB("self"); };
    for (auto _ : state) {
        std::vector<std::unique_ptr<Client>> clients;
        {
            // One connection first, so both sides start with what any
            // session needs loaded.
            Client first;
            if (!OpenFor(state, anchor, false, first)) return;
            first.Command("LOGOUT");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::int64_t before = measure();
        for (int i = 0; i < kIdleSessions; ++i) {
            auto c = std::make_unique<Client>();
            if (!OpenFor(state, anchor, false, *c) || !c->Idle()) {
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
BENCHMARK_CAPTURE(RunCommand, Corvane_SEARCH_FROM, false, "SEARCH FROM user42")
    ->Iterations(5)
    ->CORVANE_BIG;
BENCHMARK_CAPTURE(RunCommand, AnchorDovecot_SEARCH_FROM, true, "SEARCH FROM user42")
    ->Iterations(5)
    ->CORVANE_BIG;
BENCHMARK_CAPTURE(RunCommand, Corvane_SEARCH_TEXT, false, "SEARCH TEXT needle")
    ->Iterations(3)
    ->CORVANE_BIG;
BENCHMARK_CAPTURE(RunCommand, AnchorDovecot_SEARCH_TEXT, true, "SEARCH TEXT needle")
    ->Iterations(3)
    ->CORVANE_BIG;
BENCHMARK_CAPTURE(RunCommand, Corvane_SORT_SUBJECT_DATE, false, "SORT (SUBJECT DATE) UTF-8 ALL")
    ->Iterations(3)
    ->CORVANE_BIG;
BENCHMARK_CAPTURE(RunCommand, AnchorDovecot_SORT_SUBJECT_DATE, true,
                  "SORT (SUBJECT DATE) UTF-8 ALL")
    ->Iterations(3)
    ->CORVANE_BIG;
BENCHMARK_CAPTURE(RunAppend, Corvane_1MB, false)->Iterations(50)->CORVANE_BIG;
BENCHMARK_CAPTURE(RunAppend, AnchorDovecot_1MB, true)->Iterations(50)->CORVANE_BIG;
BENCHMARK_CAPTURE(RunIdle, Corvane_1000, false)->Iterations(1)->CORVANE_BIG;
BENCHMARK_CAPTURE(RunIdle, AnchorDovecot_1000, true)->Iterations(1)->CORVANE_BIG;

}  // namespace
}  // namespace corvane
