// Throughput of IMAP FETCH: messages per second for "FETCH 1:* (UID FLAGS)"
// and "FETCH 1:* (BODYSTRUCTURE ENVELOPE)" on a folder of 10,000 messages,
// and MB/s for BODY[] of 4 KB messages (1,000 of them per command) and of
// 1 MB messages (20 per command). One small client (a socket reader that
// takes literals by their length, not line by line) drives our IMAP session
// thread (TIMAPServerThread behind a loopback listener, IMAP log off) and,
// as the anchor in the same run, a private dovecot on loopback
// (testsupport/DovecotInstance.h) holding the same messages in Maildirs.
// Every folder is fetched once before it is measured, so both servers start
// from their warm index and caches and no \Seen change is left to write.
// The anchor is skipped when dovecot is missing or does not come up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/BenchIMAP.h"
#include "imap/IMAPFetchCommand.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/testing/IMAPTestSite.h"
#include "net/socket/SocketUtils.h"
#include "store/AccountUnit.h"
#include "testsupport/DovecotInstance.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

constexpr const char* kPassword = "Secret1";

// A message of about 2 KB: text and HTML alternatives and a small
// attachment, with a full set of address fields.
std::string StructuredMessage() {
    std::string m =
        "From: \"Ann Sender\" <ann@example.org>\r\nTo: joe@example.com, \"Bob B\" "
        "<bob@example.net>\r\nCc: team@example.com\r\nSubject: quarterly figures\r\nDate: Wed, 2 "
        "Dec 2026 12:00:00 +0100\r\nMessage-ID: <bench-1@example.org>\r\nMIME-Version: "
        "1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n--outer\r\n"
        "Content-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n--inner\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    for (int i = 0; i < 8; ++i)
        m += "Plain text line of the message body, number " + std::to_string(i) + ".\r\n";
    m += "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
    for (int i = 0; i < 8; ++i)
        m += "<p>HTML line of the message body, number " + std::to_string(i) + ".</p>\r\n";
    m += "--inner--\r\n--outer\r\nContent-Type: application/pdf; name=\"figures.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"figures.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n";
    for (int i = 0; i < 8; ++i) m += std::string(76, 'Q') + "\r\n";
    m += "--outer--\r\n";
    return m;
}

// A plain message of about Size bytes.
std::string SizedMessage(std::size_t size) {
    std::string m = "From: a@example.com\r\nTo: joe@example.com\r\nSubject: bulk\r\n\r\n";
    while (m.size() + 78 <= size) m += std::string(76, 'x') + "\r\n";
    return m;
}

// The folders: name -> (message, count).
struct TFolderKind {
    std::string Name;
    std::string Message;
    std::int64_t Count;
};
const TFolderKind& Folder(int kind) {
    static const TFolderKind kinds[] = {
        {"Struct", StructuredMessage(), 10000},
        {"Small", SizedMessage(4096), 1000},
        {"Large", SizedMessage(1 << 20), 20},
    };
    return kinds[kind];
}

// ---------------------------------------------------------------------------
// Our server: joe's folders.

testing::IMAPTestSite& Corvane() {
    static testing::IMAPTestSite& site = []() -> testing::IMAPTestSite& {
        testing::IMAPTestSite& s = bench::BenchIMAPSite();
        InstallIMAPMailboxCommands();
        InstallIMAPFetchCommand();
        return s;
    }();
    return site;
}

std::string CorvaneFolder(int kind) {
    Corvane();
    const TFolderKind& k = Folder(kind);
    TUserSetting joe;
    FindAccount(testing::kIMAPJoe, joe);
    const std::string dir = AccountFolderPath(joe, k.Name);
    if (std::filesystem::exists(dir + "flags.dat")) return k.Name;
    std::filesystem::create_directories(dir);
    std::string index;
    for (std::int64_t i = 1; i <= k.Count; ++i) {
        const std::string key = "m" + std::to_string(i);
        testing::WriteRaw(dir + key + ".imap", k.Message);
        index += key + "," + std::to_string(i) + ",0\r\n";
    }
    testing::WriteRaw(dir + "imapindex.dat", index);
    char flags[64];
    std::snprintf(flags, sizeof flags, "00000000%08llX\r\n00000009\r\n",
                  static_cast<unsigned long long>(k.Count));
    testing::WriteRaw(dir + "flags.dat", flags);
    return k.Name;
}

// ---------------------------------------------------------------------------
// The anchor: one dovecot user per folder kind, its INBOX holding the same
// messages.

testing::DovecotInstance& Dovecot() {
    static testing::DovecotInstance instance;
    return instance;
}

std::string DovecotUser(int kind) {
    static std::map<int, std::string> made;
    auto it = made.find(kind);
    if (it != made.end()) return it->second;
    const TFolderKind& k = Folder(kind);
    const std::string user = "f" + std::to_string(kind) + "@example.com";
    Dovecot().AddUser(user, kPassword);
    for (std::int64_t i = 0; i < k.Count; ++i) Dovecot().AddMessage(user, k.Message);
    return made[kind] = user;
}

// Opens the connection for one run, with the folder selected and fetched
// once by Items (warm).
bool OpenFor(benchmark::State& state, bool anchor, int kind, const std::string& items,
             bench::BenchLiteralClient& c) {
    bool ok;
    std::string folder;
    if (anchor) {
        if (!Dovecot().Ready()) {
            state.SkipWithError("dovecot set-up failed");
            return false;
        }
        const std::string user = DovecotUser(kind);
        folder = "INBOX";
        ok = c.Open(Dovecot().IMAPPort(), user, kPassword);
    } else {
        folder = CorvaneFolder(kind);
        ok = c.Open(Corvane().Port(), testing::kIMAPJoe, kPassword);
    }
    ok = ok && c.Command("SELECT " + folder) && c.Command("FETCH 1:* " + items);
    if (!ok) state.SkipWithError("log-in, SELECT or the first FETCH failed");
    return ok;
}

void RunFetch(benchmark::State& state, bool anchor, int kind, const std::string& items,
              bool countBytes) {
    bench::BenchLiteralClient c;
    if (!OpenFor(state, anchor, kind, items, c)) return;
    std::int64_t bytes = 0;
    for (auto _ : state)
        if (!c.Command("FETCH 1:* " + items, &bytes)) {
            state.SkipWithError("FETCH failed");
            break;
        }
    state.SetItemsProcessed(state.iterations() * Folder(kind).Count);
    if (countBytes) state.SetBytesProcessed(bytes);
    c.Command("LOGOUT");
    c.Close();
}

void BM_CorvaneFetchUIDFlags(benchmark::State& s) {
    RunFetch(s, false, 0, "(UID FLAGS)", false);
}
void BM_AnchorDovecotFetchUIDFlags(benchmark::State& s) {
    RunFetch(s, true, 0, "(UID FLAGS)", false);
}
void BM_CorvaneFetchStructureEnvelope(benchmark::State& s) {
    RunFetch(s, false, 0, "(BODYSTRUCTURE ENVELOPE)", false);
}
void BM_AnchorDovecotFetchStructureEnvelope(benchmark::State& s) {
    RunFetch(s, true, 0, "(BODYSTRUCTURE ENVELOPE)", false);
}
void BM_CorvaneFetchBody4KB(benchmark::State& s) {
    RunFetch(s, false, 1, "BODY[]", true);
}
void BM_AnchorDovecotFetchBody4KB(benchmark::State& s) {
    RunFetch(s, true, 1, "BODY[]", true);
}
void BM_CorvaneFetchBody1MB(benchmark::State& s) {
    RunFetch(s, false, 2, "BODY[]", true);
}
void BM_AnchorDovecotFetchBody1MB(benchmark::State& s) {
    RunFetch(s, true, 2, "BODY[]", true);
}

#define CORVANE_FETCH ->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_CorvaneFetchUIDFlags) CORVANE_FETCH;
BENCHMARK(BM_AnchorDovecotFetchUIDFlags) CORVANE_FETCH;
BENCHMARK(BM_CorvaneFetchStructureEnvelope) CORVANE_FETCH;
BENCHMARK(BM_AnchorDovecotFetchStructureEnvelope) CORVANE_FETCH;
BENCHMARK(BM_CorvaneFetchBody4KB) CORVANE_FETCH;
BENCHMARK(BM_AnchorDovecotFetchBody4KB) CORVANE_FETCH;
BENCHMARK(BM_CorvaneFetchBody1MB) CORVANE_FETCH;
BENCHMARK(BM_AnchorDovecotFetchBody1MB) CORVANE_FETCH;

}  // namespace
}  // namespace corvane
