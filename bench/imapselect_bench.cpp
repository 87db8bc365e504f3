// Latency of the selected-folder commands on folders of 1,000, 10,000 and
// 100,000 messages: SELECT of the folder (again and again on one
// connection), STORE of one message's \Seen flag (+FLAGS and -FLAGS in
// turn, so every STORE changes the flag and is written), and COPY of 1,000
// messages into a second folder. One small line client drives our IMAP
// session thread (TIMAPServerThread behind a loopback listener, IMAP log
// off) and, as the anchor in the same run, a private dovecot on loopback
// (testsupport/DovecotInstance.h) holding the same messages in Maildirs.
// Each folder is selected once before it is measured, so both servers
// start from their warm index. The anchor is skipped when dovecot is
// missing or does not come up.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/BenchIMAP.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/testing/IMAPTestSite.h"
#include "net/testing/SessionTestSupport.h"
#include "store/AccountUnit.h"
#include "testsupport/DovecotInstance.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

constexpr const char* kPassword = "Secret1";
const std::string kMessage =
    "From: a@example.com\r\nTo: joe@example.com\r\nSubject: bench\r\n\r\n" + std::string(400, 'x') +
    "\r\n";

// The client of both servers.
class Client : public bench::BenchIMAPClient {
  public:
    bool Open(std::uint16_t port, const std::string& user) {
        return BenchIMAPClient::Open(port, user, kPassword);
    }
};

// ---------------------------------------------------------------------------
// Our server: joe's folders "F<n>" of n messages.

testing::IMAPTestSite& Corvane() {
    static testing::IMAPTestSite& site = []() -> testing::IMAPTestSite& {
        testing::IMAPTestSite& s = bench::BenchIMAPSite();
        InstallIMAPMailboxCommands();
        return s;
    }();
    return site;
}

std::string CorvaneFolder(std::int64_t n) {
    Corvane();
    TUserSetting joe;
    FindAccount(testing::kIMAPJoe, joe);
    const std::string name = n ? "F" + std::to_string(n) : std::string("Dest");
    const std::string dir = AccountFolderPath(joe, name);
    if (std::filesystem::exists(dir + "flags.dat")) return name;
    std::filesystem::create_directories(dir);
    std::string index;
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::string key = "m" + std::to_string(i);
        testing::WriteRaw(dir + key + ".imap", kMessage);
        index += key + "," + std::to_string(i) + ",0\r\n";
    }
    testing::WriteRaw(dir + "imapindex.dat", index);
    char flags[64];
    std::snprintf(flags, sizeof flags, "00000000%08llX\r\n00000009\r\n",
                  static_cast<unsigned long long>(n));
    testing::WriteRaw(dir + "flags.dat", flags);
    return name;
}

// ---------------------------------------------------------------------------
// The anchor: user u<n> of a private dovecot with n messages in INBOX.

testing::DovecotInstance& Dovecot() {
    static testing::DovecotInstance instance;
    return instance;
}

std::string DovecotUser(std::int64_t n) {
    static std::map<std::int64_t, std::string> made;
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    const std::string user = "u" + std::to_string(n) + "@example.com";
    Dovecot().AddUser(user, kPassword);
    for (std::int64_t i = 0; i < n; ++i) Dovecot().AddMessage(user, kMessage);
    return made[n] = user;
}

// Opens the connection for one run: our server or the anchor, folder n
// selected once (warm); the name of the folder in Folder.
bool OpenFor(benchmark::State& state, bool anchor, std::int64_t n, Client& c, std::string& folder) {
    bool ok;
    if (anchor) {
        if (!Dovecot().Ready()) {
            state.SkipWithError("dovecot set-up failed");
            return false;
        }
        const std::string user = DovecotUser(n);
        folder = "INBOX";
        ok = c.Open(Dovecot().IMAPPort(), user);
        if (ok) c.Command("CREATE Dest");
    } else {
        folder = CorvaneFolder(n);
        CorvaneFolder(0);
        ok = c.Open(Corvane().Port(), testing::kIMAPJoe);
    }
    ok = ok && c.Command("SELECT " + folder);
    if (!ok) state.SkipWithError("log-in or first SELECT failed");
    return ok;
}

void RunSelect(benchmark::State& state, bool anchor) {
    Client c;
    std::string folder;
    if (!OpenFor(state, anchor, state.range(0), c, folder)) return;
    for (auto _ : state)
        if (!c.Command("SELECT " + folder)) {
            state.SkipWithError("SELECT failed");
            break;
        }
    c.Command("LOGOUT");
}

void RunStore(benchmark::State& state, bool anchor) {
    Client c;
    std::string folder;
    if (!OpenFor(state, anchor, state.range(0), c, folder)) return;
    const std::string n = std::to_string(state.range(0) / 2);
    bool add = true;
    for (auto _ : state) {
        if (!c.Command("STORE " + n + (add ? " +FLAGS (\\Seen)" : " -FLAGS (\\Seen)"))) {
            state.SkipWithError("STORE failed");
            break;
        }
        add = !add;
    }
    c.Command("LOGOUT");
}

void RunCopy(benchmark::State& state, bool anchor) {
    Client c;
    std::string folder;
    if (!OpenFor(state, anchor, 1000, c, folder)) return;
    for (auto _ : state)
        if (!c.Command("COPY 1:1000 Dest")) {
            state.SkipWithError("COPY failed");
            break;
        }
    state.SetItemsProcessed(state.iterations() * 1000);
    c.Command("LOGOUT");
}

void BM_CorvaneSelect(benchmark::State& s) {
    RunSelect(s, false);
}
void BM_AnchorDovecotSelect(benchmark::State& s) {
    RunSelect(s, true);
}
void BM_CorvaneStoreSeen(benchmark::State& s) {
    RunStore(s, false);
}
void BM_AnchorDovecotStoreSeen(benchmark::State& s) {
    RunStore(s, true);
}
void BM_CorvaneCopy1000(benchmark::State& s) {
    RunCopy(s, false);
}
void BM_AnchorDovecotCopy1000(benchmark::State& s) {
    RunCopy(s, true);
}

#define CORVANE_SIZES \
    ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_CorvaneSelect) CORVANE_SIZES;
BENCHMARK(BM_AnchorDovecotSelect) CORVANE_SIZES;
BENCHMARK(BM_CorvaneStoreSeen) CORVANE_SIZES;
BENCHMARK(BM_AnchorDovecotStoreSeen) CORVANE_SIZES;
BENCHMARK(BM_CorvaneCopy1000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorDovecotCopy1000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
