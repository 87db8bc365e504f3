// The DNS client's local work: parsing a typical answer, and a lookup served
// from an answer cache filled to its limit (the walk is linear over the
// entries, and a hit parses the stored message again).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "net/dns/DNSQueryCache.h"

namespace corvane {
namespace {

// An MX answer of five records with compressed names, as resolvers send it.
std::string MXAnswer(TDnsQuery& builder, const std::string& name) {
    std::string msg = builder.BuildHeader(0x4242, 16, true, 1, 5, 0, 0) +
                      builder.BuildQuestion(name, dnsTypeMX, dnsClassIN);
    for (int i = 0; i < 5; ++i) {
        std::string data;
        data += '\0';
        data += static_cast<char>(10 * (i + 1));
        data += "\3mx" + std::to_string(i);
        data += "\xC0\x0C";
        msg += "\xC0\x0C";
        msg += builder.BuildResourceRecord("", dnsTypeMX, dnsClassIN, 3600, data).substr(1);
    }
    return msg;
}

void BM_ParseMXAnswer(benchmark::State& state) {
    TDnsQuery query;
    const std::string msg = MXAnswer(query, "example.org");
    if (!query.ParseResponse(msg, false) || query.MXCount != 5) {
        state.SkipWithError("the answer does not parse");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(query.ParseResponse(msg, false));
        benchmark::DoNotOptimize(query.GetMXExchange(4));
    }
}
BENCHMARK(BM_ParseMXAnswer);

void BM_CachedLookupInAFullCache(benchmark::State& state) {
    auto cache = CreateDnsCacheList();
    TDnsQuery builder;
    const std::int32_t entries = static_cast<std::int32_t>(state.range(0));
    const TDateTime now = DnsNow();
    for (std::int32_t i = 0; i < entries; ++i) {
        auto item = std::make_unique<TDNSQueryCacheItem>();
        item->Name = "host" + std::to_string(i) + ".example.org";
        item->QType = dnsTypeMX;
        item->Stored = now;
        item->Lifetime = 3600 / 86400.0;
        item->Response = MXAnswer(builder, item->Name);
        cache->Items.push_back(std::move(item));
    }
    cache->HostsLoaded = true;
    const std::string last = "host" + std::to_string(entries - 1) + ".example.org";
    {
        TDNSQueryCache probe(cache.get(), true);
        if (!probe.LookupMX(last) || probe.GetMXExchange(4) != "mx4." + last) {
            state.SkipWithError("the lookup is not served from the cache");
            FreeDnsCacheList(cache);
            return;
        }
    }
    for (auto _ : state) {
        TDNSQueryCache query(cache.get(), true);
        benchmark::DoNotOptimize(query.LookupMX(last));
    }
    FreeDnsCacheList(cache);
}
BENCHMARK(BM_CachedLookupInAFullCache)->Arg(16)->Arg(128)->Arg(1024);

}  // namespace
}  // namespace corvane
