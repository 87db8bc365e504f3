// List-file tests per second against a list file of 10,000 lines (cached,
// the file unchanged since it was read), beside the plain scan of the same
// lines with fnmatch(3) that a test without the compiled list would make;
// and tarpit checks per second from 8 threads against 10,000 tarpitted
// addresses, beside a std::unordered_map looked up under one std::mutex.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/BenchInstallation.h"
#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "mail/messages/ListFiles.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/rules/Tarpit.h"

namespace {

using namespace corvane;

constexpr int kListLines = 10000;
constexpr int kTarpitted = 10000;

// A temporary installation with a config/ folder holding the list file,
// removed at the end.
class ListInstallation : public bench::BenchInstallation {
  public:
    ListInstallation() { WriteList(); }
    const std::string& ListFile() const { return listFile_; }
    const std::vector<std::string>& Lines() const { return lines_; }

  private:
    // Every form the lists hold: domains, addresses, wildcard patterns,
    // sender- and recipient-only lines, client addresses and masks.
    void WriteList() {
        for (int i = 0; i < kListLines; ++i) {
            const std::string n = std::to_string(i);
            switch (i % 8) {
                case 0:
                    lines_.push_back("domain" + n + ".test");
                    break;
                case 1:
                    lines_.push_back("user" + n + "@partner.test");
                    break;
                case 2:
                    lines_.push_back("*.sub" + n + ".test");
                    break;
                case 3:
                    lines_.push_back("s:*@sender" + n + ".test");
                    break;
                case 4:
                    lines_.push_back("r:boss" + n + "@*.test");
                    break;
                case 5:
                    lines_.push_back("10." + std::to_string(i / 250 % 250) + "." +
                                     std::to_string(i % 250) + ".1");
                    break;
                case 6:
                    lines_.push_back("172." + std::to_string(i % 250) + ".*.*");
                    break;
                default:
                    lines_.push_back("@corp" + n + ".test");
                    break;
            }
        }
        listFile_ = Root() + "config/bench.dat";
        std::ofstream out(listFile_, std::ios::binary);
        for (const std::string& line : lines_) out << line << "\r\n";
        out.close();
        // Dated well before the first test, so that the cached copy is
        // trusted from the start and the file is never read again.
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
        ::utimensat(AT_FDCWD, listFile_.c_str(), times, 0);
    }

    std::string listFile_;
    std::vector<std::string> lines_;
};

ListInstallation& Installation() {
    static ListInstallation installation;
    return installation;
}

// A message that no line lists, so every test looks at every line.
std::unique_ptr<TSMTPConnection> UnlistedMessage() {
    auto conn = std::make_unique<TSMTPConnection>();
    conn->ClientIP = "198.51.100.7";
    conn->MailFrom = "someone@elsewhere.example";
    LoadRecipientList(*conn, "first@remote.example;second@other.example;");
    return conn;
}

void BM_PassesListFile10000Lines(benchmark::State& state) {
    const ListInstallation& inst = Installation();
    const auto conn = UnlistedMessage();
    if (!PassesListFile(*conn, inst.ListFile())) state.SkipWithError("the message is listed");
    for (auto _ : state) benchmark::DoNotOptimize(PassesListFile(*conn, inst.ListFile()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PassesListFile10000Lines)->Unit(benchmark::kMicrosecond);

// Anchor: the cached lines scanned in file order, every address or domain
// line tried with fnmatch against the sender and both recipients, and the
// address lines against the client by text.
void BM_AnchorFnmatchScan10000Lines(benchmark::State& state) {
    const std::vector<std::string>& lines = Installation().Lines();
    const std::string client = "198.51.100.7";
    const std::string addresses[] = {"someone@elsewhere.example", "first@remote.example",
                                     "second@other.example"};
    const std::string domains[] = {"elsewhere.example", "remote.example", "other.example"};
    for (auto _ : state) {
        bool listed = false;
        for (const std::string& raw : lines) {
            const char* line = raw.c_str();
            if (raw.size() > 2 && raw[1] == ':') line += 2;
            if (*line == '@') ++line;
            if (raw[0] >= '0' && raw[0] <= '9') {
                listed = fnmatch(line, client.c_str(), 0) == 0;
            } else {
                const bool hasAt = std::strchr(line, '@') != nullptr;
                for (int i = 0; i < 3 && !listed; ++i)
                    listed =
                        fnmatch(line, (hasAt ? addresses : domains)[i].c_str(), FNM_CASEFOLD) == 0;
            }
            if (listed) break;
        }
        benchmark::DoNotOptimize(listed);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnchorFnmatchScan10000Lines)->Unit(benchmark::kMicrosecond);

std::string TarpitIP(int i) {
    return "203." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

void BM_IsTarpitted8Threads(benchmark::State& state) {
    if (state.thread_index() == 0) {
        Installation();
        for (int i = 0; i < kTarpitted; ++i) TarpitAddress(TarpitIP(i), 'S', 60);
    }
    std::vector<std::string> ips;
    for (int i = 0; i < 1024; ++i) ips.push_back(TarpitIP(i * 19 + state.thread_index()));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(IsTarpitted(ips[i]));
        if (++i == ips.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsTarpitted8Threads)->Threads(8)->UseRealTime();

// Anchor: the same keys in a std::unordered_map of expiry times, looked up
// under one std::mutex.
std::mutex anchorMutex;
std::unordered_map<std::string, double> anchorList;

void BM_AnchorMutexMap8Threads(benchmark::State& state) {
    if (state.thread_index() == 0) {
        std::lock_guard<std::mutex> lock(anchorMutex);
        for (int i = 0; i < kTarpitted; ++i) anchorList[TarpitIP(i)] = 1.0e9;
    }
    std::vector<std::string> ips;
    for (int i = 0; i < 1024; ++i) ips.push_back(TarpitIP(i * 19 + state.thread_index()));
    std::size_t i = 0;
    for (auto _ : state) {
        bool hit;
        {
            std::lock_guard<std::mutex> lock(anchorMutex);
            const auto it = anchorList.find(ips[i]);
            hit = it != anchorList.end() && it->second >= 1.0;
        }
        benchmark::DoNotOptimize(hit);
        if (++i == ips.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnchorMutexMap8Threads)->Threads(8)->UseRealTime();

}  // namespace
