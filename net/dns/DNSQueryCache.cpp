#include "net/dns/DNSQueryCache.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

std::recursive_mutex& DnsLock() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

// The process-wide properties and their cache list live for the process.
std::atomic<TDNSQueryProperties*> gProperties{nullptr};
PDNSQueryCacheObject* gCacheList = nullptr;

std::atomic<std::int32_t> gCacheLimit{128};

// The failure tracker, under the DNS lock.
TDateTime gFirstFailure = 0;
bool gDnsDown = false;

std::mutex& HostsNameMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::string& HostsName() {
    static auto* s = new std::string("/etc/hosts");
    return *s;
}

std::mutex& UnitMutex() {
    static auto* m = new std::mutex;
    return *m;
}
bool gUnitStarted = false;

struct DnsLockGuard {
    DnsLockGuard() { EnterDnsLock(); }
    ~DnsLockGuard() { LeaveDnsLock(); }
    DnsLockGuard(const DnsLockGuard&) = delete;
    DnsLockGuard& operator=(const DnsLockGuard&) = delete;
};

constexpr double kSecondsPerDay = 86400.0;

// Seconds from Then to Now.
double SecondsBetween(TDateTime then, TDateTime now) {
    return (now - then) * kSecondsPerDay;
}

// Now is more than the entry's lifetime after it was stored. A millisecond
// of slack keeps the rounding of day fractions from ending a TTL early.
bool HasExpired(const TDNSQueryCacheItem& item, TDateTime now) {
    return SecondsBetween(item.Stored, now) > item.Lifetime * kSecondsPerDay + 0.001;
}

std::vector<std::string> HostsLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

void LoadHostsTable(PDNSQueryCacheObject& list) {
    const std::string text = LoadFileToString(DnsHostsFileName());
    TDnsQuery builder;
    for (std::string line : HostsLines(text)) {
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::replace(line.begin(), line.end(), '\t', ' ');
        line = Trim(line);
        const std::string address = GetFieldCollapsed(line, 0, ' ');
        const std::string name = GetFieldCollapsed(line, 1, ' ');
        if (address.empty() || name.empty()) continue;
        in_addr a;
        if (::inet_pton(AF_INET, address.c_str(), &a) != 1) continue;
        auto item = std::make_unique<TDNSQueryCacheItem>();
        item->Name = name.substr(0, kDnsMaxNameLength);
        item->QType = dnsTypeA;
        item->Lifetime = 60 / kSecondsPerDay;
        item->Stored = 0;
        const std::string data(reinterpret_cast<const char*>(&a.s_addr), 4);
        item->Response = builder.BuildHeader(0, 16, true, 1, 1, 0, 0) +
                         builder.BuildQuestion(item->Name, dnsTypeA, dnsClassIN) +
                         builder.BuildResourceRecord(item->Name, dnsTypeA, dnsClassIN, 60, data);
        list.Hosts.push_back(std::move(item));
    }
}

TDateTime SystemUtcNow() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return UnixDateDelta + static_cast<double>(us) / (kSecondsPerDay * 1e6);
}

}  // namespace

// ---------------------------------------------------------------------------
// Process-wide state

void EnterDnsLock() {
    DnsLock().lock();
}

void LeaveDnsLock() {
    DnsLock().unlock();
}

std::int32_t DnsCacheLimit() noexcept {
    return gCacheLimit;
}

void SetDnsCacheLimit(std::int32_t limit) noexcept {
    gCacheLimit = limit;
}

TDnsClockHook& DnsClockHook() {
    static TDnsClockHook* const hook = new TDnsClockHook;
    return *hook;
}

TDateTime DnsNow() {
    const TDnsClockHook& clock = DnsClockHook();
    return clock.IsSet() ? clock.CallOr(0.0) : SystemUtcNow();
}

std::string DnsHostsFileName() {
    std::lock_guard<std::mutex> g(HostsNameMutex());
    return HostsName();
}

void SetDnsHostsFileName(std::string_view fileName) {
    std::lock_guard<std::mutex> g(HostsNameMutex());
    HostsName().assign(fileName);
}

bool IsDnsUp() {
    DnsLockGuard g;
    return !gDnsDown;
}

void NoteDnsResult(bool success) {
    DnsLockGuard g;
    if (success) {
        gFirstFailure = 0;
        gDnsDown = false;
        return;
    }
    const TDateTime now = DnsNow();
    if (gFirstFailure == 0) gFirstFailure = now;
    const double elapsed = SecondsBetween(gFirstFailure, now);
    if (elapsed > 15) {
        if (elapsed > 25) {
            // The window is over: the next failure starts a new one.
            gDnsDown = false;
            gFirstFailure = 0;
        } else {
            gDnsDown = true;
        }
    }
}

std::unique_ptr<PDNSQueryCacheObject> CreateDnsCacheList() {
    auto list = std::make_unique<PDNSQueryCacheObject>();
    list->OwnsItems = true;
    return list;
}

void FreeDnsCacheList(std::unique_ptr<PDNSQueryCacheObject>& list) {
    DnsLockGuard g;
    try {
        list.reset();
    } catch (...) {
        // The list is gone either way; freeing has no caller to report to.
    }
}

void FillDnsQueryProperties(TDNSQueryProperties& props, std::string_view servers,
                            std::int32_t timeOut, std::int32_t retryCount,
                            PDNSQueryCacheObject* cache, bool useCache) {
    DnsLockGuard g;
    props.TimeOut = timeOut;
    props.RetryCount = retryCount;
    props.Cache = cache;
    props.UseCache = useCache;
    std::string text = Trim(servers) + ";";
    std::int32_t count = 0;
    for (;;) {
        const std::size_t semi = text.find(';');
        if (semi == std::string::npos) break;
        const std::string item = Trim(std::string_view(text).substr(0, semi));
        text.erase(0, semi + 1);
        if (item.empty()) continue;
        if (count < kDnsMaxServers) props.Servers[count++] = item.substr(0, kDnsMaxNameLength);
    }
    for (std::int32_t i = count; i < kDnsMaxServers; ++i) props.Servers[i].clear();
    props.ServerCount = count;
}

TDNSQueryProperties* DnsQueryProperties() noexcept {
    return gProperties.load();
}

TDNSQueryProperties& CreateDnsQueryProperties() {
    DnsLockGuard g;
    TDNSQueryProperties* p = gProperties.load();
    if (p == nullptr) {
        gCacheList = CreateDnsCacheList().release();
        p = new TDNSQueryProperties;
        p->Cache = gCacheList;
        gProperties = p;
    }
    return *p;
}

void SetDnsQuerySettings(std::string_view servers, std::int32_t timeOut, std::int32_t retryCount,
                         bool useCache) {
    TDNSQueryProperties& props = CreateDnsQueryProperties();
    PDNSQueryCacheObject* cache;
    {
        DnsLockGuard g;
        cache = gCacheList;
    }
    FillDnsQueryProperties(props, servers, timeOut, retryCount, cache, useCache);
}

// ---------------------------------------------------------------------------
// TDNSQueryCache

TDNSQueryCache::TDNSQueryCache(PDNSQueryCacheObject* cache, bool useCache)
    : Cache(useCache ? cache : nullptr) {}

TDNSQueryCache::~TDNSQueryCache() = default;

void TDNSQueryCache::SetCache(PDNSQueryCacheObject* cache) {
    Cache = cache;
}

bool TDNSQueryCache::FindHost(PDNSQueryCacheObject& list, std::string_view name) {
    if (!list.HostsLoaded.load(std::memory_order_acquire)) {
        DnsLockGuard g;
        if (!list.HostsLoaded.load(std::memory_order_relaxed)) {
            try {
                LoadHostsTable(list);
            } catch (...) {
                // An unreadable hosts table counts as empty; the servers answer.
            }
            list.HostsLoaded.store(true, std::memory_order_release);
        }
    }
    for (const auto& item : list.Hosts) {
        if (item->Name == name) return ParseResponse(item->Response, false);
    }
    return false;
}

bool TDNSQueryCache::FindCached(PDNSQueryCacheObject& list, std::string_view name,
                                std::int32_t qtype) {
    const std::string key = LowerCase(name);
    std::string response;
    std::uint32_t age = 0;
    bool hit = false;
    {
        DnsLockGuard g;
        const TDateTime now = DnsNow();
        for (const auto& item : list.Items) {
            if (item->QType != qtype || item->Name != key) continue;
            if (HasExpired(*item, now)) continue;
            response = item->Response;
            const double seconds = std::max(0.0, SecondsBetween(item->Stored, now));
            age = static_cast<std::uint32_t>(std::min(std::floor(seconds + 1e-6), 4294967295.0));
            hit = true;
            break;
        }
    }
    if (!hit || !ParseResponse(response, false)) return false;
    for (std::uint32_t& ttl : answerTTLs_) ttl = ttl <= age ? 0 : ttl - age;
    return true;
}

namespace {

void StoreAnswer(PDNSQueryCacheObject& list, std::string_view name, std::int32_t qtype,
                 const std::string& response, std::uint32_t ttl) {
    const std::string key = LowerCase(name).substr(0, kDnsMaxNameLength);
    DnsLockGuard g;
    const TDateTime now = DnsNow();
    TDNSQueryCacheItem* target = nullptr;
    TDNSQueryCacheItem* firstExpired = nullptr;
    TDNSQueryCacheItem* oldest = nullptr;
    for (const auto& item : list.Items) {
        if (item->QType == qtype && item->Name == key) {
            target = item.get();
            break;
        }
        if (firstExpired == nullptr && HasExpired(*item, now)) firstExpired = item.get();
        if (oldest == nullptr || item->Stored < oldest->Stored) oldest = item.get();
    }
    if (target == nullptr) target = firstExpired;
    if (target == nullptr) {
        if (static_cast<std::int64_t>(list.Items.size()) < DnsCacheLimit()) {
            list.Items.push_back(std::make_unique<TDNSQueryCacheItem>());
            target = list.Items.back().get();
        } else {
            target = oldest;
        }
    }
    if (target == nullptr) return;
    target->Name = key;
    target->QType = qtype;
    target->Stored = now;
    // A TTL is the answering server's choice; resolvers cap it, and so
    // does this cache, so that no answer is pinned for years.
    target->Lifetime = std::min<std::uint32_t>(ttl, kDnsMaxCachedTTL) / kSecondsPerDay;
    target->Response = response;
}

}  // namespace

bool TDNSQueryCache::Lookup(std::string_view name, std::int32_t qtype) {
    const std::string_view asked = name.substr(0, kDnsMaxNameLength);
    try {
        PDNSQueryCacheObject* propsCache = nullptr;
        bool useCache = false;
        if (TDNSQueryProperties* p = Properties) {
            DnsLockGuard g;
            propsCache = p->Cache;
            useCache = p->UseCache;
        }
        if (qtype == dnsTypeA && propsCache != nullptr && FindHost(*propsCache, asked)) return true;
        if (useCache) Cache = propsCache;
        if (Cache != nullptr && FindCached(*Cache, asked, qtype)) {
            NoteDnsResult(true);
            return true;
        }
    } catch (...) {
        // The lookup goes on without the hosts table and the cache.
    }

    if (!IsDnsUp()) {
        ResetResults();
        NoteDnsResult(false);
        return false;
    }
    if (!TDnsQuery::Lookup(asked, qtype)) {
        NoteDnsResult(false);
        return false;
    }
    if (Cache != nullptr) {
        try {
            const std::uint32_t ttl = AnswerCount > 0 ? GetAnswerTTL(0) : 60;
            StoreAnswer(*Cache, asked, qtype, Response, ttl);
        } catch (...) {
            // The answer stands even when it cannot be cached.
        }
    }
    NoteDnsResult(true);
    return true;
}

// ---------------------------------------------------------------------------
// The lookups of the socket and address layers

std::uint32_t DnsLookupIPv4Host(std::string_view host) {
    try {
        const std::string name(host);
        in_addr literal;
        if (::inet_pton(AF_INET, name.c_str(), &literal) == 1) return literal.s_addr;
        TDNSQueryProperties* p = DnsQueryProperties();
        std::int32_t count = 0;
        if (p != nullptr) {
            DnsLockGuard g;
            count = p->ServerCount;
        }
        if (p == nullptr || count < 1) {
            std::uint32_t a = 0;
            ResolveIPv4Host(host, true, a);
            return a;
        }
        TDNSQueryCache query;
        query.Properties = p;
        if (query.LookupA(host) && query.RCode == dnsRCodeNoError && query.AnswerCount > 0)
            return query.GetAddress(0);
    } catch (...) {
        // A failed lookup answers 0 (no address), as the socket layer
        // expects; the hook must not throw.
    }
    return 0;
}

std::string DnsLookupIPv6Host(std::string_view host, std::string_view server) {
    try {
        TDNSQueryCache query(nullptr, false);
        query.Properties = DnsQueryProperties();
        query.Server = std::string(server.substr(0, kDnsMaxNameLength));
        // An answer that holds only an alias has no address to give: '::'
        // would send the connection to this machine.
        if (query.LookupAAAA(host) && query.RCode == dnsRCodeNoError && query.AnswerCount > 0 &&
            query.AAAACount > 0)
            return IPv6ToText(query.GetIPv6Address(0));
    } catch (...) {
        // A failed lookup answers '' (no address); the hook must not throw.
    }
    return {};
}

bool DnsCheckMX(std::string_view domain) {
    try {
        TDNSQueryProperties* p = DnsQueryProperties();
        if (p == nullptr) return false;
        {
            DnsLockGuard g;
            if (p->ServerCount < 1) return false;
        }
        // The plain query: the check is whether the servers answer now, so
        // neither the cache nor the failure tracker may answer for them.
        TDnsQuery query;
        query.Properties = p;
        return query.LookupMX(domain) && query.RCode == dnsRCodeNoError && query.AnswerCount > 0;
    } catch (...) {
        // A lookup that fails in any way means DNS does not answer.
    }
    return false;
}

void InitDnsQueryCacheUnit() {
    std::lock_guard<std::mutex> g(UnitMutex());
    if (gUnitStarted) return;
    StartSocketLayer();
    IPv4HostLookupHook().Set(&DnsLookupIPv4Host);
    IPv6HostLookupHook().Set(&DnsLookupIPv6Host);
    gUnitStarted = true;
}

void DoneDnsQueryCacheUnit() {
    std::lock_guard<std::mutex> g(UnitMutex());
    if (!gUnitStarted) return;
    IPv4HostLookupHook().Set(nullptr);
    IPv6HostLookupHook().Set(nullptr);
    StopSocketLayer();
    gUnitStarted = false;
}

}  // namespace corvane
