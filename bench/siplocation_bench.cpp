// The SIP housekeeping's expiry pass over the location service with
// 10,000 registrations (one binding each): a tick that finds nothing to
// expire, and one that expires every binding and so removes every
// location. The anchor, in the same run, is the same walk over a
// std::unordered_map of the same size (address to a vector of expiry
// times), erasing the lapsed entries.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "sip/SIPLocation.h"

namespace {

using corvane::TDateTime;
using corvane::TSIPInfo;
using corvane::TSIPLocationService;

constexpr int kLocations = 10000;
constexpr TDateTime kStart = 46000.5;

void Fill(TSIPLocationService& service) {
    for (int i = 0; i < kLocations; ++i) {
        const std::string user = "u" + std::to_string(i);
        TSIPInfo info;
        info.Msg = "REGISTER sip:d.test SIP/2.0\r\nCall-ID: c" + std::to_string(i) +
                   "\r\nContact: <sip:" + user + "@192.0.2.1:" + std::to_string(1024 + i) +
                   ">\r\nContent-Length: 0\r\n\r\n";
        info.RemoteAddress = "192.0.2.1";
        info.RemotePort = static_cast<std::uint16_t>(1024 + i);
        info.Transport = "UDP";
        info.Scheme = "sip:";
        service.RegisterLocation(info, "c" + std::to_string(i), "d.test", user, user + "@d.test");
    }
}

void BM_SIPExpireBindingsNothingDue(benchmark::State& state) {
    TSIPLocationService service;
    TDateTime now = kStart;
    service.Clock = [&now] { return now; };
    Fill(service);
    for (auto _ : state) service.ExpireBindings();
    if (service.Count() != kLocations) state.SkipWithError("a location went");
    state.SetItemsProcessed(state.iterations() * kLocations);
}
BENCHMARK(BM_SIPExpireBindingsNothingDue)->Unit(benchmark::kMicrosecond);

void BM_SIPExpireBindingsAllDue(benchmark::State& state) {
    TSIPLocationService service;
    TDateTime now = kStart;
    service.Clock = [&now] { return now; };
    for (auto _ : state) {
        state.PauseTiming();
        now = kStart;
        Fill(service);
        now = kStart + 1;
        state.ResumeTiming();
        service.ExpireBindings();
    }
    if (service.Count() != 0) state.SkipWithError("a location stayed");
    state.SetItemsProcessed(state.iterations() * kLocations);
}
BENCHMARK(BM_SIPExpireBindingsAllDue)->Unit(benchmark::kMicrosecond);

using TAnchorMap = std::unordered_map<std::string, std::vector<TDateTime>>;

void FillAnchor(TAnchorMap& map) {
    for (int i = 0; i < kLocations; ++i)
        map["u" + std::to_string(i) + "@d.test"].push_back(kStart + 840.0 / 86400);
}

// Erases the lapsed times of each entry and the entries left empty.
void WalkAnchor(TAnchorMap& map, TDateTime now) {
    for (auto it = map.begin(); it != map.end();) {
        auto& times = it->second;
        std::erase_if(times, [now](TDateTime t) { return t < now; });
        it = times.empty() ? map.erase(it) : std::next(it);
    }
}

void BM_AnchorUnorderedMapWalkNothingDue(benchmark::State& state) {
    TAnchorMap map;
    FillAnchor(map);
    for (auto _ : state) {
        WalkAnchor(map, kStart);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * kLocations);
}
BENCHMARK(BM_AnchorUnorderedMapWalkNothingDue)->Unit(benchmark::kMicrosecond);

void BM_AnchorUnorderedMapWalkAllDue(benchmark::State& state) {
    TAnchorMap map;
    for (auto _ : state) {
        state.PauseTiming();
        FillAnchor(map);
        state.ResumeTiming();
        WalkAnchor(map, kStart + 1);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * kLocations);
}
BENCHMARK(BM_AnchorUnorderedMapWalkAllDue)->Unit(benchmark::kMicrosecond);

}  // namespace
