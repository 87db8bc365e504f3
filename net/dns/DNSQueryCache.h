// The caching form of the DNS client and the process-wide DNS state: the
// shared query properties (server list, time-out, retries, cache), the
// answer cache with expiry by TTL and a size limit, the hosts table that
// answers A lookups first, and the failure tracker that makes lookups fail
// at once for a while when the servers keep failing.
//
// All threads share the properties, the cache list and the hosts table; the
// DNS lock guards the cache list, the one-time hosts load, the properties
// while they are refilled and the failure tracker.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/dns/DNSQueryUnit.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// The longest an answer stays in the cache (one day), whatever TTL it
// carries.
constexpr std::uint32_t kDnsMaxCachedTTL = 86400;

// One cached answer, or one line of the hosts table.
struct TDNSQueryCacheItem {
    // The looked-up name in lower case (hosts table: as written), at most
    // 255 characters.
    std::string Name;
    std::int32_t QType = 0;
    // TTL seconds / 86,400.
    TDateTime Lifetime = 0;
    // When the entry was written (0 for the hosts table).
    TDateTime Stored = 0;
    // The whole answer message as received (hosts table: as built).
    std::string Response;
};

// The answer cache and the hosts table of one cache list.
class PDNSQueryCacheObject : public TObject {
  public:
    // The answer cache, in the order entries were made.
    std::vector<std::unique_ptr<TDNSQueryCacheItem>> Items;
    // The hosts table is loaded once, on the first A lookup that consults
    // this list, and read without the lock afterwards.
    std::atomic<bool> HostsLoaded{false};
    std::vector<std::unique_ptr<TDNSQueryCacheItem>> Hosts;
    bool OwnsItems = false;
};

// The process-wide DNS settings every query shares.
struct TDNSQueryProperties {
    PDNSQueryCacheObject* Cache = nullptr;
    bool UseCache = false;
    std::int32_t RetryCount = 0;
    std::int32_t TimeOut = 0;
    std::array<std::string, 16> Servers;
    std::int32_t ServerCount = 0;
    // The server that answered last; tried first by the next lookup.
    std::atomic<std::int32_t> CurrentServer{0};
};
constexpr std::int32_t kDnsMaxServers = 16;

// A TDnsQuery that answers A lookups from the hosts table first, then from
// the answer cache, and asks the servers only while they are not known to
// be failing.
class TDNSQueryCache : public TDnsQuery {
  public:
    // Cache is kept only when UseCache. Callers usually pass nullptr and
    // false and point Properties at DnsQueryProperties(); the cache list
    // then comes from the properties.
    explicit TDNSQueryCache(PDNSQueryCacheObject* cache = nullptr, bool useCache = false);
    ~TDNSQueryCache() override;

    // The cached lookup: for A, the hosts table of the properties' cache
    // list (a hit ends the lookup); with UseCache in the properties their
    // cache list becomes Cache; a fresh cached answer (its TTLs reduced by
    // its age); otherwise, while IsDnsUp, the servers, whose answer is then
    // cached. Failures, and lookups refused because DNS is down, are noted
    // by the failure tracker, as are successes other than hosts-table hits.
    bool Lookup(std::string_view name, std::int32_t qtype) override;
    // Replaces the cache list the query uses.
    void SetCache(PDNSQueryCacheObject* cache);

    PDNSQueryCacheObject* Cache = nullptr;

  private:
    bool FindHost(PDNSQueryCacheObject& list, std::string_view name);
    bool FindCached(PDNSQueryCacheObject& list, std::string_view name, std::int32_t qtype);
};

// A new empty cache list with OwnsItems set and a hosts table not yet
// loaded.
std::unique_ptr<PDNSQueryCacheObject> CreateDnsCacheList();
// Under the DNS lock, frees every item of List and List itself.
void FreeDnsCacheList(std::unique_ptr<PDNSQueryCacheObject>& list);

// Stores TimeOut, RetryCount, Cache and UseCache in Props and splits the
// ';'-separated Servers into its slots (trimmed, empty items skipped, at
// most 16 kept). Items may be an address, address:port, [IPv6]:port or a
// host name. CurrentServer is left alone.
void FillDnsQueryProperties(TDNSQueryProperties& props, std::string_view servers,
                            std::int32_t timeOut, std::int32_t retryCount,
                            PDNSQueryCacheObject* cache, bool useCache);

// The process-wide properties, nullptr until CreateDnsQueryProperties.
TDNSQueryProperties* DnsQueryProperties() noexcept;
// Makes the process-wide properties (zero-filled) and their cache list the
// first time; afterwards returns the ones made then.
TDNSQueryProperties& CreateDnsQueryProperties();
// Refills the process-wide properties (made first when there are none)
// from the ';'-separated Servers, TimeOut, RetryCount and UseCache, with the
// process-wide cache list; see FillDnsQueryProperties.
void SetDnsQuerySettings(std::string_view servers, std::int32_t timeOut, std::int32_t retryCount,
                         bool useCache);

// The most entries an answer cache holds; 128 until the settings say
// otherwise.
std::int32_t DnsCacheLimit() noexcept;
void SetDnsCacheLimit(std::int32_t limit) noexcept;

// The process-wide DNS lock.
void EnterDnsLock();
void LeaveDnsLock();

// Not DnsDown.
bool IsDnsUp();
// The failure tracker. Success clears it. A failure starts the window when
// none is open; more than 15 seconds into the window DNS is down, and more
// than 25 seconds into it the window and the down state are cleared.
void NoteDnsResult(bool success);

// The hosts file the tables are loaded from; "/etc/hosts" unless set.
std::string DnsHostsFileName();
void SetDnsHostsFileName(std::string_view fileName);

// The clock of the cache and the failure tracker (a date-time in UTC, so
// that no change of local time moves it); nullptr restores the system
// clock. For tests.
using TDnsClockHook = THook<TDateTime()>;
TDnsClockHook& DnsClockHook();
TDateTime DnsNow();

// The lookups the socket and address layers use once the unit has
// started: the first IPv4 address of a host through the shared properties
// (the system resolver while there are no servers), and the first IPv6
// address of a host asked of Server ('' when the answer holds none).
std::uint32_t DnsLookupIPv4Host(std::string_view host);
std::string DnsLookupIPv6Host(std::string_view host, std::string_view server);

// Whether the shared properties' servers answer an MX lookup of Domain
// with no error code and at least one answer, asked of the servers rather
// than the cache; false when there are no servers or the lookup fails.
bool DnsCheckMX(std::string_view domain);

// Unit start-up: starts the socket layer and installs the two lookups above
// into the socket and address layers. Shut-down takes them out again.
void InitDnsQueryCacheUnit();
void DoneDnsQueryCacheUnit();

}  // namespace corvane
