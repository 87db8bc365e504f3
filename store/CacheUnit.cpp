#include "store/CacheUnit.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "store/AccountRecord.h"

namespace corvane {
namespace {

// An expiring collection on the cache clock.
class TCacheCollection : public TExpireHashObjectCollection {
  protected:
    std::int32_t UnixNow() const override { return CacheClockNow(); }
};

// Both caches; guarded by the global lock tlCache. The destructor frees
// the entries left at the end of the process.
struct Caches {
    std::unique_ptr<TCacheCollection> accounts;
    std::unique_ptr<TCacheCollection> domains;

    void Release() {
        if (accounts) accounts->ClearAndFree();
        if (domains) domains->ClearAndFree();
        accounts.reset();
        domains.reset();
    }
    ~Caches() { Release(); }
};

Caches& State() {
    static Caches caches;
    return caches;
}

bool SQLStorage() {
    return MailServer().Config.C_System_Storage_Accounts_StorageMode == dbDB;
}

std::int32_t AgeLimit() {
    return SQLStorage() ? kSQLCacheMaxAge : 0;
}

std::string CutTo127(std::string_view text) {
    return std::string(text.substr(0, std::min<std::size_t>(text.size(), 127)));
}

// Whether an entry loaded at LoadTime, with ValidationSize and time stamp
// TimeStamp, still stands for the file whose time and size are given.
bool IsValid(const TExpireObject& entry, std::int32_t loadTime, std::int32_t validationSize,
             std::int32_t fileTime, std::int32_t fileSize, bool sql, std::int32_t maxAge,
             std::int32_t now) {
    if (sql)
        return static_cast<std::int64_t>(entry.TimeStamp) >=
                   static_cast<std::int64_t>(now) - maxAge &&
               loadTime > fileTime;
    return loadTime > fileTime && validationSize == fileSize;
}

// The lookup and the store of one cache, for either kind of entry. Get:
// true, with CopyOut given the entry, when the entry of Key exists and still
// stands for ValidationFile; a stale entry is dropped. Store: CopyIn fills
// the entry of Key (made when there is none) and the entry takes LoadTime
// and the file's size. The caller holds tlCache.
template <class Entry, class CopyOut, class CopyIn>
bool AccessCache(TCacheCollection& cache, const std::string& key, const std::string& validationFile,
                 bool get, std::int32_t loadTime, CopyOut copyOut, CopyIn copyIn) {
    const std::int32_t now = CacheClockNow();
    const bool sql = SQLStorage();
    auto* entry = dynamic_cast<Entry*>(cache.Get(key));
    std::int32_t fileSize = 0;
    std::int32_t fileTime = 0;
    if (entry || !get) GetFileSizeAndTime(validationFile, fileSize, fileTime);
    if (entry && get) {
        if (IsValid(*entry, entry->LoadTime, entry->ValidationSize, fileTime, fileSize, sql,
                    cache.MaxAge, now)) {
            copyOut(*entry);
            entry->TimeStamp = now;
            return true;
        }
        cache.Remove(key);
        // Removed from the cache, the entry is ours to free.
        std::unique_ptr<Entry> stale(entry);
        return false;
    }
    if (get) return false;
    std::unique_ptr<Entry> fresh;
    if (!entry) {
        fresh = std::make_unique<Entry>();
        entry = fresh.get();
    }
    copyIn(*entry);
    entry->LoadTime = loadTime;
    entry->TimeStamp = now;
    entry->ValidationSize = fileSize;
    // The key is new, so the cache takes the entry over (and frees it when it
    // expires or the cache is released).
    if (fresh) cache.Add(key, fresh.release());
    return true;
}

}  // namespace

std::int32_t CacheClockNow() {
    const TCacheClockHook& clock = CacheClockHook();
    if (clock.IsSet()) return clock.CallOr(0);
    return static_cast<std::int32_t>(std::time(nullptr));
}

TCacheClockHook& CacheClockHook() {
    static TCacheClockHook* const hook = new TCacheClockHook;
    return *hook;
}

bool InitAccountCache() {
    const TMailServer& settings = MailServer();
    if (settings.C_Accounts_Global_Accounts_DisableCache) return true;
    TGlobalLockGuard lock(tlCache);
    Caches& caches = State();
    if (!caches.accounts) caches.accounts = std::make_unique<TCacheCollection>();
    std::int64_t size = settings.C_Accounts_Global_Accounts_AccountCache;
    const std::uint32_t megabytes = settings.C_System_Storage_Accounts_ProModeCache;
    if (settings.Config.C_System_Storage_Accounts_StorageMode == dbCache && megabytes != 0) {
        // 32-bit unsigned arithmetic, as the setting has always been sized.
        const std::uint32_t bytes = megabytes * 1048576u;
        size = std::max<std::int64_t>(size, bytes / kAccountCacheEntryBytes);
    }
    caches.accounts->MaxCount = static_cast<std::int32_t>(size);
    caches.accounts->MaxAge = AgeLimit();
    return true;
}

bool InitDomainCache() {
    const TMailServer& settings = MailServer();
    if (settings.C_Accounts_Global_Accounts_DisableCache) return true;
    TGlobalLockGuard lock(tlCache);
    Caches& caches = State();
    if (!caches.domains) caches.domains = std::make_unique<TCacheCollection>();
    caches.domains->MaxCount = settings.C_Accounts_Global_Accounts_DomainCache;
    caches.domains->MaxAge = AgeLimit();
    return true;
}

bool AccessAccountCache(std::string_view alias, std::string_view domain, TUserSetting& setting,
                        std::int32_t loadTime, bool get) {
    TGlobalLockGuard lock(tlCache);
    TCacheCollection* cache = State().accounts.get();
    if (!cache || !IsSafeFolderName(domain)) return false;
    const bool sql = SQLStorage();
    const std::string aliasText = CutTo127(alias);
    const std::string domainText = CutTo127(domain);
    const std::string validationFile =
        ConfigFolder() + domainText + (sql ? "/domain.cfg" : "/users.cfg");
    auto* bytes = reinterpret_cast<std::uint8_t*>(&setting);
    return AccessCache<TAccountCacheObject>(
        *cache, aliasText + "@" + domainText, validationFile, get, loadTime,
        [&](const TAccountCacheObject& entry) {
            std::memcpy(bytes, entry.Setting.data(), kUserSettingRecordSize);
        },
        [&](TAccountCacheObject& entry) {
            entry.Alias = aliasText;
            entry.Domain = domainText;
            std::memcpy(entry.Setting.data(), bytes, kUserSettingRecordSize);
        });
}

bool WalkAccountCache(const TAccountCacheVisitor& accept, TUserSetting& setting,
                      std::string& domain) {
    TGlobalLockGuard lock(tlCache);
    TCacheCollection* cache = State().accounts.get();
    if (!cache) return false;
    const bool sql = SQLStorage();
    for (TObject* obj = cache->First(); obj; obj = cache->Next()) {
        auto* entry = dynamic_cast<TAccountCacheObject*>(obj);
        if (!entry) continue;
        // The record is packed (alignment 1), so its bytes can be read in
        // place.
        const auto& record = *reinterpret_cast<const TUserSetting*>(entry->Setting.data());
        if (!accept(record, entry->Domain)) continue;
        std::int32_t fileSize = 0;
        std::int32_t fileTime = 0;
        GetFileSizeAndTime(ConfigFolder() + entry->Domain + (sql ? "/domain.cfg" : "/users.cfg"),
                           fileSize, fileTime);
        const std::int32_t now = CacheClockNow();
        if (!IsValid(*entry, entry->LoadTime, entry->ValidationSize, fileTime, fileSize, sql,
                     cache->MaxAge, now)) {
            cache->DeleteCurrent();
            // Taken out of the cache, the entry is ours to free.
            std::unique_ptr<TAccountCacheObject> stale(entry);
            return false;
        }
        entry->TimeStamp = now;
        setting = record;
        domain = entry->Domain;
        return true;
    }
    return false;
}

bool AccessDomainCache(std::string_view domain, TDomainConfig& config, bool get,
                       std::int32_t loadTime) {
    TGlobalLockGuard lock(tlCache);
    TCacheCollection* cache = State().domains.get();
    if (!cache || !IsSafeFolderName(domain)) return false;
    const std::string key(domain);
    return AccessCache<TDomainCacheObject>(
        *cache, key, ConfigFolder() + key + "/domain.cfg", get, loadTime,
        [&](const TDomainCacheObject& entry) { config = entry.Config; },
        [&](TDomainCacheObject& entry) { entry.Config = config; });
}

void ReleaseAccountAndDomainCaches() {
    TGlobalLockGuard lock(tlCache);
    State().Release();
}

}  // namespace corvane
