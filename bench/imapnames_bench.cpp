// Message-set matching as FETCH, STORE, COPY and SEARCH run it: one
// MessageInSet call per message of a 100,000-message folder, beside a
// plain loop over the same sequence numbers (the floor: one comparison per
// number).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "mail/imap/MessageSets.h"

namespace {

using namespace corvane;

constexpr std::int32_t kMessages = 100000;

// 1,000 ranges of 50 messages, one every 100: "1:50,101:150,...".
std::string ThousandRanges() {
    std::string text;
    for (std::int32_t low = 1; low < kMessages; low += 100) {
        if (!text.empty()) text += ',';
        text += std::to_string(low) + ":" + std::to_string(low + 49);
    }
    return text;
}

void MatchAll(benchmark::State& state, const std::string& text) {
    TMessageSet set;
    ParseMessageSet(text, set);
    for (auto _ : state) {
        bool matched = false;
        std::int32_t hits = 0;
        for (std::int32_t seq = 1; seq <= kMessages; ++seq)
            hits += MessageInSet(set, seq, seq + 1000, matched, true, kMessages);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.counters["items"] = static_cast<double>(set.size());
}

void BM_MessageInSet_All(benchmark::State& state) {
    MatchAll(state, "1:*");
}
BENCHMARK(BM_MessageInSet_All)->Unit(benchmark::kMicrosecond);

void BM_MessageInSet_LastTen(benchmark::State& state) {
    MatchAll(state, "99990:*");
}
BENCHMARK(BM_MessageInSet_LastTen)->Unit(benchmark::kMicrosecond);

void BM_MessageInSet_ThousandRanges(benchmark::State& state) {
    MatchAll(state, ThousandRanges());
}
BENCHMARK(BM_MessageInSet_ThousandRanges)->Unit(benchmark::kMicrosecond);

// The floor: the same 100,000 numbers, one comparison each.
void BM_PlainLoop_Floor(benchmark::State& state) {
    std::int32_t low = 99990;
    benchmark::DoNotOptimize(low);
    for (auto _ : state) {
        std::int32_t hits = 0;
        for (std::int32_t seq = 1; seq <= kMessages; ++seq) {
            hits += seq >= low;
            benchmark::DoNotOptimize(hits);
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_PlainLoop_Floor)->Unit(benchmark::kMicrosecond);

}  // namespace
