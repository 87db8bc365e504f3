// The Bayesian filter with a word store of 1,000,000 words: loading the
// store (time, and the resident memory it adds, as a counter), and
// messages tokenized and scored per second (chi-square). Beside them, as
// the anchor, Debian's bogofilter with a word list of the same size:
// building its word list from the same counts (bogoutil -l), and scoring
// the same messages in one bulk process (bogofilter -B), its peak memory
// as a counter.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mail/antispam/BayesScoring.h"
#include "mail/antispam/BayesTokenizer.h"

namespace {

using namespace corvane;

constexpr int kStoreWords = 1000000;
constexpr int kMessages = 64;
constexpr int kWordsPerMessage = 300;
constexpr const char* kBogofilter = "/usr/bin/bogofilter";
constexpr const char* kBogoutil = "/usr/bin/bogoutil";

std::uint32_t NextRandom(std::uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

std::string Word(std::uint32_t i) {
    return "tok" + std::to_string(i) + "x";
}

// The store file, its bogofilter twin and the messages, in a folder of the
// benchmark's own.
class BenchData {
  public:
    BenchData() {
        char pattern[] = "/tmp/corvane-bayes-bench-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir_ = pattern;
        std::uint32_t seed = 42;
        std::ofstream store(StoreFile(), std::ios::binary);
        std::ofstream bogo(dir_ + "/bogo.txt", std::ios::binary);
        store << kStoreWords << "\t5000\t7000\t2026/01/01\tbench\r\n";
        bogo << ".MSG_COUNT 7000 5000\n";
        for (int i = 0; i < kStoreWords; ++i) {
            const std::uint32_t spam = NextRandom(seed) % 50, genuine = NextRandom(seed) % 50;
            store << Word(i) << "\t46000\t" << genuine << "\t" << spam << "\r\n";
            bogo << Word(i) << " " << spam << " " << genuine << "\n";
        }
        for (int m = 0; m < kMessages; ++m) {
            const std::string name = dir_ + "/msg" + std::to_string(m) + ".eml";
            std::ofstream msg(name, std::ios::binary);
            msg << "From: sender" << m << "@example.com\r\nTo: rcpt@example.org\r\n"
                << "Subject: " << Word(NextRandom(seed) % kStoreWords) << " offer\r\n"
                << "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
            for (int w = 0; w < kWordsPerMessage; ++w) {
                msg << Word(NextRandom(seed) % (kStoreWords + kStoreWords / 10));
                msg << ((w % 12) == 11 ? "\r\n" : " ");
            }
            msg << "\r\n";
            messages_.push_back(name);
        }
    }
    ~BenchData() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    std::string StoreFile() const { return dir_ + "/spam.db"; }
    const std::string& Dir() const { return dir_; }
    const std::vector<std::string>& Messages() const { return messages_; }

  private:
    std::string dir_;
    std::vector<std::string> messages_;
};

BenchData& Data() {
    static BenchData data;
    return data;
}

// The resident memory of this process in bytes.
double ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

void BM_LoadStore1M(benchmark::State& state) {
    if (Data().Dir().empty()) {
        state.SkipWithError("no folder");
        return;
    }
    double added = 0;
    std::int32_t words = 0;
    for (auto _ : state) {
        const double before = ResidentBytes();
        auto db = std::make_unique<TDBWordList>();
        db->LoadFromFile(Data().StoreFile(), false);
        added = std::max(added, ResidentBytes() - before);
        words = db->HeldWords();
    }
    state.counters["words"] = words;
    state.counters["store_MB"] = added / 1e6;
}
BENCHMARK(BM_LoadStore1M)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TokenizeAndScore1M(benchmark::State& state) {
    if (Data().Dir().empty()) {
        state.SkipWithError("no folder");
        return;
    }
    TDBWordList db;
    db.LoadFromFile(Data().StoreFile(), false);
    const auto& files = Data().Messages();
    std::size_t next = 0;
    double total = 0;
    for (auto _ : state) {
        double p = 0;
        ScoreMessageFile(files[next], &db, p, SM_CHISQUARED);
        total += p;
        next = (next + 1) % files.size();
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations());
    state.counters["words"] = db.HeldWords();
}
BENCHMARK(BM_TokenizeAndScore1M)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Runs a shell command line with its output discarded; its exit status
// (-1 when it did not run), and its peak resident memory in MB.
int Run(const std::string& command, double& peakMB) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", (command + " >/dev/null 2>&1").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) return -1;
    peakMB = std::max(peakMB, static_cast<double>(usage.ru_maxrss) / 1e3);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Anchor: bogoutil builds bogofilter's word list of the same 1,000,000
// words from their counts.
void BM_AnchorBogoutilLoad1M(benchmark::State& state) {
    if (Data().Dir().empty() || ::access(kBogoutil, X_OK) != 0) {
        state.SkipWithError("bogofilter is not installed");
        return;
    }
    const std::string db = Data().Dir() + "/wordlist.db";
    double peak = 0;
    for (auto _ : state) {
        std::filesystem::remove(db);
        if (Run(std::string(kBogoutil) + " -l '" + db + "' < '" + Data().Dir() + "/bogo.txt'",
                peak) != 0) {
            state.SkipWithError("bogoutil failed");
            break;
        }
    }
    state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_AnchorBogoutilLoad1M)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Anchor: one bogofilter process scores every message (bulk mode); items
// are messages.
void BM_AnchorBogofilterScore1M(benchmark::State& state) {
    const std::string db = Data().Dir() + "/wordlist.db";
    if (Data().Dir().empty() || ::access(kBogofilter, X_OK) != 0 || !std::filesystem::exists(db)) {
        state.SkipWithError("bogofilter is not installed or its word list is missing");
        return;
    }
    std::string command = std::string(kBogofilter) + " -d '" + Data().Dir() + "' -T -B";
    for (const std::string& f : Data().Messages()) command += " '" + f + "'";
    double peak = 0;
    for (auto _ : state) {
        if (Run(command, peak) < 0) {
            state.SkipWithError("bogofilter did not run");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kMessages));
    state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_AnchorBogofilterScore1M)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
