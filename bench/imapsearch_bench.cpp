// SEARCH and SORT over a folder of 10,000 plain messages of about 2 KB:
// SEARCH TEXT (every file's header and decoded body), SEARCH FROM (the
// header only) and SORT (SUBJECT DATE) on all messages, each beside its
// anchor on the same files in the same run: grep -c over the folder, which
// reads every byte once and decodes nothing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/BenchInstallation.h"
#include "mail/imap/SearchKeys.h"
#include "mail/imap/SortThread.h"
#include "mail/testing/SearchFolderFixture.h"

namespace {

using namespace corvane;

constexpr int kMessages = 10000;

testing::FixtureFolder& Folder() {
    static testing::FixtureFolder* folder = [] {
        auto* f = new testing::FixtureFolder();
        const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"};
        for (int i = 0; i < kMessages; ++i) {
            testing::FixtureMessage m;
            m.UID = static_cast<std::uint32_t>(i + 1);
            m.Arrival = {2024, 1 + i % 12, 1 + i % 28, i % 24, i % 60};
            m.Header = "From: user" + std::to_string(i % 500) +
                       "@example.com\r\nTo: team@example.org\r\n"
                       "Subject: " +
                       std::string(i % 3 == 0 ? "Re: " : "") + "topic " + std::to_string(i % 700) +
                       "\r\nDate: " + std::to_string(1 + i % 28) +
                       " Mar 2024 10:00:00 +0000\r\nMessage-ID: <" + std::to_string(i) +
                       "@example.com>\r\nContent-Type: text/plain; charset=utf-8\r\n";
            for (int line = 0; line < 28; ++line) {
                m.Body +=
                    "Line " + std::to_string(line) + " of message " + std::to_string(i) + ": ";
                for (int w = 0; w < 8; ++w) m.Body += std::string(words[(i + line + w) % 7]) + ' ';
                m.Body += "\r\n";
            }
            if (i % 100 == 7) m.Body += "The needle-word is here.\r\n";
            f->Add(m);
        }
        return f;
    }();
    return *folder;
}

void Search(benchmark::State& state, const char* criteria) {
    testing::FixtureFolder& f = Folder();
    TSearchCriteria c;
    std::string error;
    c.Parse(criteria, error);
    std::vector<std::uint32_t> result;
    for (auto _ : state) {
        SearchFolder(f.Store, c, true, result, error);
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["matches"] = static_cast<double>(result.size());
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_SearchText(benchmark::State& state) {
    Search(state, "TEXT needle-word");
}
BENCHMARK(BM_SearchText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchFrom(benchmark::State& state) {
    Search(state, "FROM user42@");
}
BENCHMARK(BM_SearchFrom)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SortSubjectDate(benchmark::State& state) {
    testing::FixtureFolder& f = Folder();
    std::vector<std::uint32_t> all;
    for (int i = 1; i <= kMessages; ++i) all.push_back(static_cast<std::uint32_t>(i));
    std::vector<std::uint32_t> result;
    std::string error;
    for (auto _ : state) {
        SortMessages(f.Store, "(SUBJECT DATE)", all, true, result, error);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_SortSubjectDate)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchors: grep -c over the same files (wall time: the work is done
// by the child process).
void Grep(benchmark::State& state, const char* pattern) {
    const std::string dir = Folder().Store.Path;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            bench::RunQuietly({"/usr/bin/grep", "-c", "-r", "-i", pattern, dir}));
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_Anchor_GrepTextNeedle(benchmark::State& state) {
    Grep(state, "needle-word");
}
BENCHMARK(BM_Anchor_GrepTextNeedle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Anchor_GrepFromHeader(benchmark::State& state) {
    Grep(state, "^From: user42@");
}
BENCHMARK(BM_Anchor_GrepFromHeader)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
