// The account cache and the domain cache: recently read account records
// (TUserSetting) and domain records (TDomainConfig) kept in memory, so that
// the services need not scan users.cfg, unscramble domain.cfg or query the
// database for every lookup.
//
// Both are expiring collections with a size limit and, in SQL storage, an
// age limit of 15 seconds. An entry remembers when its caller began the
// read that produced the record (the load time) and the size of the file
// that validates it; a lookup accepts it only while that file has not been
// changed since (its modification time is earlier than the load time, and
// in file storage its size is unchanged), so a change written by any
// process is seen at the next read:
//   account cache: config/<domain>/users.cfg (domain.cfg in SQL storage),
//   domain cache:  config/<domain>/domain.cfg.
// Times are whole seconds on the cache clock (Unix time unless replaced).
//
// Every access holds the global lock tlCache, which the two caches share;
// records are copied in and out under it, so callers never share an entry.
//
// The account record is declared here only: the cache keeps its bytes
// (kUserSettingRecordSize of them), and the header that defines
// TUserSetting asserts that size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/containers/ObjectCollections.h"
#include "platform/rtl/Hook.h"
#include "store/DomainUnit.h"

namespace corvane {

struct TUserSetting;

// The size of the account record the account cache copies.
constexpr std::size_t kUserSettingRecordSize = 2848;

// One cached account. TimeStamp is the last time it was stored or hit.
class TAccountCacheObject : public TExpireObject {
  public:
    std::string Alias;   // 127 characters at most
    std::string Domain;  // 127 characters at most
    std::int32_t LoadTime = 0;
    std::int32_t ValidationSize = 0;
    std::array<std::uint8_t, kUserSettingRecordSize> Setting{};
};

// One cached domain record.
class TDomainCacheObject : public TExpireObject {
  public:
    TDomainConfig Config;
    std::int32_t LoadTime = 0;
    std::int32_t ValidationSize = 0;
};

// Bytes per cached account in the professional storage mode's sizing (four
// times the account record).
constexpr std::uint32_t kAccountCacheEntryBytes = 11392;

// Age limit of both caches in SQL storage, in seconds.
constexpr std::int32_t kSQLCacheMaxAge = 15;

// Creates the account cache on the first call and sets its limits on every
// call: size C_Accounts_Global_Accounts_AccountCache, raised to
// (C_System_Storage_Accounts_ProModeCache x 1,048,576) div 11,392 in the
// professional file storage (mode 0) when that setting is not 0; age 15
// seconds in SQL storage, else none. Nothing when
// C_Accounts_Global_Accounts_DisableCache is on. True.
bool InitAccountCache();
// The same for the domain cache, sized by
// C_Accounts_Global_Accounts_DomainCache.
bool InitDomainCache();

// Get: true, with the record copied into Setting, when the entry of
// Alias@Domain exists and is still valid; a stale entry is dropped. Store
// (Get false): keeps Setting under Alias@Domain with LoadTime (the cache
// clock's time taken before the record was read); true. False when the
// cache does not exist.
bool AccessAccountCache(std::string_view alias, std::string_view domain, TUserSetting& setting,
                        std::int32_t loadTime, bool get);

// Walks the account cache under tlCache and offers each entry to Accept:
// its record (in place; Accept copies what it wants to change) and its
// domain. The first entry accepted ends the walk: a still valid one is
// renewed and copied to Setting, its domain to Domain, true; a stale one is
// removed and freed, false. False when nothing is accepted or there is no
// cache.
using TAccountCacheVisitor =
    std::function<bool(const TUserSetting& setting, std::string_view domain)>;
bool WalkAccountCache(const TAccountCacheVisitor& accept, TUserSetting& setting,
                      std::string& domain);

// The same for the record of Domain (lower-cased and resolved by the
// caller).
bool AccessDomainCache(std::string_view domain, TDomainConfig& config, bool get,
                       std::int32_t loadTime);

// The cache clock: the current time in whole seconds. Callers take their
// load time from it.
std::int32_t CacheClockNow();
// Replaces the cache clock (empty restores Unix time); for tests.
using TCacheClockHook = THook<std::int32_t()>;
TCacheClockHook& CacheClockHook();

// Frees both caches and their entries; the next init creates them anew. For
// the process's end and for tests.
void ReleaseAccountAndDomainCaches();

}  // namespace corvane
