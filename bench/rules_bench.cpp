// The rule-based scoring engine with the rule set of Debian's spamassassin
// package: loading the whole set, and scoring the fixture messages of the
// rule tests with it. Beside them, as the anchor, spamassassin itself on
// the same messages with the same rules and network tests off: once as one
// "spamassassin -t" process per message (what a per-message call costs),
// once over an mbox of many messages in one process (its cost per message
// once its start-up is paid). Our engine runs no eval tests here (their
// hook is empty), spamassassin runs its own.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include "testsupport/BuildPaths.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mail/antispam/rules/RuleEvaluation.h"
#include "mail/antispam/rules/RuleSet.h"
#include "net/pcre/PCREBinding.h"

namespace {

using namespace corvane;

constexpr const char* kPackagedRules = "/usr/share/spamassassin";
constexpr const char* kSpamAssassin = "/usr/bin/spamassassin";

std::string ReadWhole(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixture messages, copied into a folder of the benchmark's own (the
// evaluation may rewrite a message file).
class BenchMessages {
  public:
    BenchMessages() {
        char pattern[] = "/tmp/corvane-rules-bench-XXXXXX";
        if (::mkdtemp(pattern)) dir_ = pattern;
        const std::string source =
            std::string(CORVANE_SOURCE_DIR) + "/mail/antispam/rules/testdata/messages";
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(source, ec)) {
            const std::string target = dir_ + "/" + e.path().filename().string();
            std::filesystem::copy_file(e.path(), target, ec);
            files_.push_back(target);
        }
        // Empty user preferences, so that spamassassin writes nothing into
        // the home folder.
        std::ofstream(dir_ + "/prefs").flush();
    }
    ~BenchMessages() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    const std::vector<std::string>& Files() const { return files_; }
    const std::string& Dir() const { return dir_; }

  private:
    std::string dir_;
    std::vector<std::string> files_;
};

BenchMessages& Messages() {
    static BenchMessages messages;
    return messages;
}

bool Ready(benchmark::State& state, bool needsPeer) {
    if (!LoadPCRE()) {
        state.SkipWithError("no PCRE library");
        return false;
    }
    if (!std::filesystem::is_directory(kPackagedRules) ||
        (needsPeer && ::access(kSpamAssassin, X_OK) != 0)) {
        state.SkipWithError("spamassassin is not installed");
        return false;
    }
    if (Messages().Files().empty()) {
        state.SkipWithError("no fixture messages");
        return false;
    }
    return true;
}

void BM_LoadPackagedRules(benchmark::State& state) {
    if (!Ready(state, false)) return;
    std::int32_t rules = 0;
    for (auto _ : state) {
        LoadRules(kPackagedRules, false, false);
        rules = CurrentRuleSet()->Count();
    }
    state.counters["rules"] = rules;
    ClearRules();
}
BENCHMARK(BM_LoadPackagedRules)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EvaluatePackagedRules(benchmark::State& state) {
    if (!Ready(state, false)) return;
    LoadRules(kPackagedRules, false, false);
    const std::vector<std::string>& files = Messages().Files();
    std::size_t next = 0;
    double total = 0;
    for (auto _ : state) {
        total += EvaluateRules(files[next], {}, false);
        next = (next + 1) % files.size();
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations());
    state.counters["rules"] = CurrentRuleSet()->Count();
    ClearRules();
}
BENCHMARK(BM_EvaluatePackagedRules)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs a shell command line with its output discarded; its exit status.
int Run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Anchor: one spamassassin process per message, as a per-message call of
// the program costs.
void BM_AnchorSpamAssassinPerProcess(benchmark::State& state) {
    if (!Ready(state, true)) return;
    const std::vector<std::string>& files = Messages().Files();
    std::size_t next = 0;
    for (auto _ : state) {
        if (Run(std::string(kSpamAssassin) + " -L -t -p '" + Messages().Dir() + "/prefs' < '" +
                files[next] + "'") < 0) {
            state.SkipWithError("spamassassin did not run");
            break;
        }
        next = (next + 1) % files.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnchorSpamAssassinPerProcess)
    ->Iterations(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Anchor: one spamassassin process over an mbox of 8 copies of every
// fixture message; items are messages.
void BM_AnchorSpamAssassinMbox(benchmark::State& state) {
    if (!Ready(state, true)) return;
    const std::string mbox = Messages().Dir() + "/all.mbox";
    std::size_t count = 0;
    {
        std::ofstream out(mbox, std::ios::binary);
        for (int copy = 0; copy < 8; ++copy)
            for (const std::string& file : Messages().Files()) {
                std::string text = ReadWhole(file);
                std::string plain;
                for (char c : text)
                    if (c != '\r') plain += c;
                out << "From bench@example.com Thu Mar 12 10:00:00 2009\n" << plain << "\n";
                ++count;
            }
    }
    for (auto _ : state) {
        if (Run(std::string(kSpamAssassin) + " -L -t --mbox -p '" + Messages().Dir() +
                "/prefs' < '" + mbox + "'") < 0) {
            state.SkipWithError("spamassassin did not run");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_AnchorSpamAssassinMbox)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
