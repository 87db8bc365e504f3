// Lookups in the string-keyed object collection and additions to the
// expiring cache, with 10,000 entries, beside std::unordered_map.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/containers/ObjectCollections.h"

namespace {

using corvane::TExpireHashObjectCollection;
using corvane::TExpireObject;
using corvane::THashObjectCollection;
using corvane::TObject;

constexpr int kEntries = 10000;

std::vector<std::string> MakeKeys(int n, const char* prefix) {
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        keys.push_back(std::string(prefix) + std::to_string(i) + "@example.org");
    return keys;
}

void BM_HashObjectCollectionGet(benchmark::State& state) {
    const auto keys = MakeKeys(kEntries, "User");
    std::vector<TObject> objects(kEntries);
    THashObjectCollection c;
    for (int i = 0; i < kEntries; ++i)
        c.Add(keys[static_cast<std::size_t>(i)], &objects[static_cast<std::size_t>(i)]);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.Get(keys[i]));
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_HashObjectCollectionGet);

void BM_UnorderedMapFind(benchmark::State& state) {
    const auto keys = MakeKeys(kEntries, "User");
    std::vector<TObject> objects(kEntries);
    std::unordered_map<std::string, TObject*> m;
    for (int i = 0; i < kEntries; ++i)
        m[keys[static_cast<std::size_t>(i)]] = &objects[static_cast<std::size_t>(i)];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.find(keys[i]));
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_UnorderedMapFind);

// Adds 10,000 entries to an expiring cache with a count limit of 10,000
// (every Add expires from the old end of the time order first).
void BM_ExpireCollectionAdd(benchmark::State& state) {
    const auto keys = MakeKeys(kEntries, "Account");
    for (auto _ : state) {
        TExpireHashObjectCollection cache;
        cache.MaxCount = kEntries;
        cache.MaxAge = 3600;
        std::int32_t stamp = 2000000000;
        for (const auto& key : keys) {
            auto* e = new TExpireObject;
            e->TimeStamp = stamp++;
            cache.Add(key, e);
        }
        cache.ClearAndFree();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ExpireCollectionAdd)->Unit(benchmark::kMillisecond);

// The same 10,000 insertions into std::unordered_map with owned values.
void BM_UnorderedMapInsert(benchmark::State& state) {
    const auto keys = MakeKeys(kEntries, "Account");
    for (auto _ : state) {
        std::unordered_map<std::string, std::unique_ptr<TExpireObject>> m;
        std::int32_t stamp = 2000000000;
        for (const auto& key : keys) {
            auto e = std::make_unique<TExpireObject>();
            e->TimeStamp = stamp++;
            m[key] = std::move(e);
        }
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_UnorderedMapInsert)->Unit(benchmark::kMillisecond);

}  // namespace
