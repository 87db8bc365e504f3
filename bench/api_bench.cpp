// Lookups in the table of configuration variables: every one of the 894
// names resolved per iteration (the table is scanned linearly, as the
// administration objects do for each property), and the same by id.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config/APIConstants.h"

namespace {

using namespace corvane;

std::vector<std::string> AllNames() {
    std::vector<std::string> names;
    for (const TAPIVariable& v : APIVariables()) names.push_back(v.Name);
    return names;
}

void BM_ResolveAllNames(benchmark::State& state) {
    const std::vector<std::string> names = AllNames();
    for (auto _ : state) {
        for (const std::string& name : names) {
            std::int32_t id = 0;
            TCommandType kind = ctNumber;
            benchmark::DoNotOptimize(ResolveAPIVariable(name, id, kind));
            benchmark::DoNotOptimize(id);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_ResolveAllNames);

void BM_ResolveAllIds(benchmark::State& state) {
    std::vector<std::string> ids;
    for (const TAPIVariable& v : APIVariables()) ids.push_back(std::to_string(v.ID));
    for (auto _ : state) {
        for (const std::string& text : ids) {
            std::int32_t id = 0;
            TCommandType kind = ctNumber;
            benchmark::DoNotOptimize(ResolveAPIVariable(text, id, kind));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ids.size()));
}
BENCHMARK(BM_ResolveAllIds);

}  // namespace
