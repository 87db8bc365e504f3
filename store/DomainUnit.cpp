#include "store/DomainUnit.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/AccessGate.h"
#include "core/AccessLists.h"
#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/IPAddressText.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/Punycode.h"
#include "platform/text/StringUnit.h"
#include "store/CacheUnit.h"
#include "store/ClusterUnit.h"

namespace corvane {
namespace {

// How deep subdomain targets may chain through further subdomain lines
// before the lookup gives up (two lines mapping onto each other would
// otherwise recurse for ever).
constexpr int kMaxSubdomainDepth = 8;

constexpr std::size_t kFlagByte = kDomainEntrySize - 1;

// The table and its name hash. Readers and writers alike hold `mutex`
// while they touch either, and call nothing else while holding it, so it
// nests inside every global lock. The global locks tlStandard and tlHash
// order the operations among themselves.
struct DomainTable {
    std::mutex mutex;
    std::vector<DomainString> entries;                   // size() is the capacity
    bool exists = false;                                 // set by the first load or addition
    std::unordered_map<std::string, std::int32_t> hash;  // lower-cased name -> index + 1
};

DomainTable& Table() {
    static DomainTable table;
    return table;
}

// -1: not known yet; 0 or 1: whether the primary domain has a bound address.
std::atomic<int> primaryBound{-1};
thread_local int subdomainDepth = 0;

std::uint8_t& FlagOf(DomainString& entry) {
    return reinterpret_cast<std::uint8_t*>(&entry)[kFlagByte];
}

// The domain count of the settings record, within 0 .. kMaxDomainCount.
std::int32_t ClampedCount() {
    const std::int32_t count = MailServer().DomainCount;
    return std::clamp<std::int32_t>(count, 0, kMaxDomainCount);
}

void SetCount(std::int32_t count) {
    MailServer().DomainCount = count;
}

bool SQLStorage() {
    return MailServer().Config.C_System_Storage_Accounts_StorageMode == dbDB;
}

// The installed database routines when SQL storage is on and the database
// layer can be started; nullptr otherwise.
const TDomainStoreDatabase* ReadyDatabase() {
    if (!SQLStorage()) return nullptr;
    const TDomainStoreDatabase& db = DomainStoreDatabase();
    if (!db.AnySet()) return nullptr;
    return EnsureDatabaseLoaded(false) ? &db : nullptr;
}

void RunClusterLoader() {
    DomainClusterLoaderHook().CallIfSet();
}

// Rebuilds the hash from the entries below the count. Caller holds the
// table mutex.
void RebuildHashLocked(DomainTable& t) {
    t.hash.clear();
    const std::int32_t n =
        std::min<std::int32_t>(ClampedCount(), static_cast<std::int32_t>(t.entries.size()));
    for (std::int32_t i = 0; i < n; ++i) {
        DomainString& entry = t.entries[static_cast<std::size_t>(i)];
        const std::size_t len = entry.size();
        for (std::size_t k = 0; k < len; ++k) entry.data[k] = LowerCaseChar(entry.data[k]);
        if (len == 0) continue;
        t.hash[std::string(entry.view())] = i + 1;
    }
}

void RebuildHash() {
    TGlobalLockGuard standard(tlStandard);
    TGlobalLockGuard hashLock(tlHash);
    DomainTable& t = Table();
    try {
        std::lock_guard<std::mutex> lock(t.mutex);
        RebuildHashLocked(t);
    } catch (const std::exception& e) {
        CallLoggingProc(std::string("Error in loading domains: ") + e.what());
    }
}

// AddDomainToTable without its locks; the caller holds tlStandard and
// tlHash.
void AddDomainLocked(std::string_view name, std::int32_t growBy) {
    DomainTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.exists = true;
    const std::int32_t count = ClampedCount();
    const auto capacity = static_cast<std::int32_t>(t.entries.size());
    if (count >= capacity || growBy > 1) {
        // A full table always grows by at least one entry, whatever GrowBy
        // says, so that the new name has a place.
        const std::int32_t grow = count >= capacity ? std::max(growBy, 1) : growBy;
        const std::int32_t newCapacity = static_cast<std::int32_t>(
            std::min<std::int64_t>(std::int64_t{count} + grow, kMaxDomainCount));
        std::vector<DomainString> grown(static_cast<std::size_t>(std::max(newCapacity, 0)));
        const std::size_t keep =
            std::min<std::size_t>(static_cast<std::size_t>(count), grown.size());
        std::copy_n(t.entries.begin(), std::min(keep, t.entries.size()), grown.begin());
        t.entries = std::move(grown);
    }
    if (name.empty() || count >= static_cast<std::int32_t>(t.entries.size())) return;
    DomainString& entry = t.entries[static_cast<std::size_t>(count)];
    entry = LowerCase(name);
    t.hash[std::string(entry.view())] = count + 1;
    SetCount(count + 1);
}

// Reads the domain list from the database. True when it had domains and
// they are now the table.
bool LoadFromDatabase() {
    const TDomainStoreDatabase* db = ReadyDatabase();
    if (!db || !db->GetDomainCount.IsSet() || !db->LoadDomainList.IsSet()) return false;
    std::vector<TDomainListRow> rows;
    std::int32_t count = 0;
    try {
        TDBAccessGuard gate;
        count = db->GetDomainCount.CallOr(0);
        if (count <= 0) return false;
        if (!db->LoadDomainList.CallOr(false, rows)) return false;
    } catch (...) {
        return false;
    }
    const std::size_t n = std::min<std::size_t>(rows.size(), kMaxDomainCount);
    std::vector<DomainString> entries(
        std::max<std::size_t>(n, std::min<std::size_t>(count, kMaxDomainCount)));
    for (std::size_t i = 0; i < n; ++i) {
        entries[i] = LowerCase(rows[i].Name);
        if (rows[i].HasBoundAddress) FlagOf(entries[i]) = 1;
    }
    DomainTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries = std::move(entries);
    SetCount(static_cast<std::int32_t>(n));
    return true;
}

// Reads the table from domains.cfg or, without it, from the old list inside
// settings.cfg. True when the file could be opened.
bool LoadFromFile() {
    const std::string domainsCfg = ConfigFolder() + "domains.cfg";
    const bool fromSettings = !PathExists(domainsCfg);
    const std::string path = fromSettings ? ConfigFolder() + "settings.cfg" : domainsCfg;
    TBinaryFile f;
    AssignFileName(f, path);
    if (!f.Reset(1, fmOpenRead)) return false;

    const std::int64_t fileSize = std::max<std::int64_t>(f.FileSize(), 0);
    std::int64_t start = 0;
    std::int32_t count = ClampedCount();
    if (fromSettings) {
        start = kLegacyDomainListOffset;
        f.Seek(start);
    } else if (count == 0) {
        count = static_cast<std::int32_t>(std::min<std::int64_t>(
            fileSize / static_cast<std::int64_t>(kDomainEntrySize), kMaxDomainCount));
    }
    SetCount(count);
    std::vector<DomainString> entries(static_cast<std::size_t>(count));
    const std::int64_t remaining = std::max<std::int64_t>(fileSize - start, 0);
    const std::int64_t wanted =
        std::min<std::int64_t>(remaining, std::int64_t{count} * kDomainEntrySize);
    std::int32_t got = 0;
    if (wanted > 0 && !f.BlockRead(entries.data(), static_cast<std::int32_t>(wanted), got)) got = 0;
    if (fromSettings && got > 0)
        ScrambleBuffer(entries.data(), static_cast<std::uint32_t>(got),
                       static_cast<std::uint32_t>(kLegacyDomainListOffset));
    f.Close();

    DomainTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries = std::move(entries);
    return true;
}

// Whether the first Count entries of Size bytes each at Bytes all hold a
// name: a length byte of 1 .. Size - 1 and no control characters or blanks.
bool EntriesReadAs(const std::uint8_t* bytes, std::int32_t count, std::size_t size) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = bytes + static_cast<std::size_t>(i) * size;
        const std::size_t length = entry[0];
        if (length == 0 || length >= size) return false;
        for (std::size_t k = 1; k <= length; ++k)
            if (entry[k] <= ' ' || entry[k] == 0x7F) return false;
    }
    return true;
}

// The upgrade of old table forms, after a file source.
void UpgradeTable() {
    bool tookOldNames = false;
    std::int32_t count = ClampedCount();
    if (count != 0 && GetDomainName(0).empty()) {
        count = std::min(count, 100);
        const TMailServer& settings = MailServer();
        if (!Trim(settings.OldDomains[0].view()).empty()) {
            ClearDomainTable();
            SetCount(0);
            TGlobalLockGuard hashLock(tlHash);
            for (std::int32_t i = 0; i < count; ++i)
                AddDomainLocked(settings.OldDomains[static_cast<std::size_t>(i)].view(), 1);
            tookOldNames = true;
        } else {
            SetCount(0);
        }
    }
    if (MailServer().Config.DomainListConverted == 0) {
        // The table may still hold 32-byte entries (a length byte and 31
        // characters) from an older format; names just taken from the old
        // settings list are already in the current form. The flag alone
        // does not decide: a record that was never loaded (a missing or
        // refused settings.cfg) carries the compiled-in value, and reading
        // a current table as the old form would lose all but its first
        // name. The old reading is taken only when the entries do not read
        // as the current form and do read as the old one.
        if (!tookOldNames) {
            DomainTable& t = Table();
            std::lock_guard<std::mutex> lock(t.mutex);
            const std::int32_t n =
                std::min<std::int32_t>(ClampedCount(), static_cast<std::int32_t>(t.entries.size()));
            auto* bytes = reinterpret_cast<std::uint8_t*>(t.entries.data());
            const bool oldForm =
                n > 0 && !EntriesReadAs(bytes, n, kDomainEntrySize) && EntriesReadAs(bytes, n, 32);
            for (std::int32_t i = oldForm ? n - 1 : -1; i >= 0; --i) {
                ShortString<31> old;
                std::memcpy(&old, bytes + static_cast<std::size_t>(i) * 32, sizeof old);
                const std::string name = old.str();
                t.entries[static_cast<std::size_t>(i)] = name;
            }
        }
        MailServer().Config.DomainListConverted = 1;
    }
}

std::string FirstLine(std::string_view text) {
    const std::size_t end = text.find_first_of("\r\n");
    return Trim(end == std::string_view::npos ? text : text.substr(0, end));
}

// The labels of a domain name without a final empty one.
std::vector<std::string> Labels(std::string_view name) {
    std::vector<std::string> labels;
    std::size_t startPos = 0;
    while (startPos <= name.size()) {
        const std::size_t dot = name.find('.', startPos);
        const std::size_t end = dot == std::string_view::npos ? name.size() : dot;
        labels.emplace_back(name.substr(startPos, end - startPos));
        if (dot == std::string_view::npos) break;
        startPos = dot + 1;
    }
    if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
    return labels;
}

// Loads the record of the resolved, lower-cased Name (no cache).
bool ReadDomainRecord(const std::string& name, TDomainConfig& config) {
    if (const TDomainStoreDatabase* db = ReadyDatabase(); db && db->LoadDomainConfig.IsSet()) {
        bool loaded = false;
        try {
            TDBAccessGuard gate;
            loaded = db->LoadDomainConfig.CallOr(false, std::string_view(name), config);
        } catch (...) {
            loaded = false;
        }
        if (loaded) return true;
        std::memset(static_cast<void*>(&config), 0, sizeof config);
    }
    TBinaryFile f;
    AssignFileName(f, DomainConfigFileName(name));
    if (!f.Reset(1, fmOpenRead)) return false;
    std::int32_t got = 0;
    const bool ok = f.BlockRead(&config, static_cast<std::int32_t>(sizeof config), got);
    f.Close();
    if (!ok) {
        std::memset(static_cast<void*>(&config), 0, sizeof config);
        return false;
    }
    ScrambleBuffer(&config, static_cast<std::uint32_t>(got), 0);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The domain list

bool LoadDomainList() {
    TGlobalLockGuard standard(tlStandard);
    {
        DomainTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.exists = true;
    }
    bool loaded = false;
    if (SQLStorage()) loaded = LoadFromDatabase();
    if (!loaded) {
        ClearDomainTable();
        loaded = LoadFromFile();
        UpgradeTable();
    }
    RebuildHash();
    RunClusterLoader();
    return loaded;
}

std::int32_t GetDomainCount() {
    return MailServer().DomainCount;
}

void GetDomainName(std::int32_t index, std::string& name) {
    name.clear();
    DomainTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (static_cast<std::uint32_t>(index) < t.entries.size())
        name = t.entries[static_cast<std::size_t>(index)].str();
}

std::string GetDomainName(std::int32_t index) {
    std::string name;
    GetDomainName(index, name);
    return name;
}

bool GetDomainEntryFlag(std::int32_t index) {
    DomainTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (static_cast<std::uint32_t>(index) >= t.entries.size()) return false;
    return FlagOf(t.entries[static_cast<std::size_t>(index)]) != 0;
}

void SetDomainEntryFlag(std::int32_t index, std::uint8_t flag) {
    DomainTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (static_cast<std::uint32_t>(index) >= t.entries.size()) return;
    FlagOf(t.entries[static_cast<std::size_t>(index)]) = flag;
}

std::int32_t FindDomainIndex(std::string_view name, bool exactOnly) {
    if (name.empty()) return -1;
    std::int32_t index = -1;
    {
        TGlobalLockGuard hashLock(tlHash);
        DomainTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        const auto it = t.hash.find(LowerCase(name));
        if (it != t.hash.end()) index = it->second - 1;
    }
    if (index >= 0 || exactOnly) return index;
    if (MailServer().C_Accounts_Global_Domains_Literals &&
        name.find('[') != std::string_view::npos) {
        std::string literal(name);
        index = FindDomainIndexByIPLiteral(literal);
    }
    if (index < 0 && SubdomainMode()) {
        std::string sub(name);
        index = FindDomainIndexBySubdomain(sub);
    }
    return index;
}

std::int32_t GetDomainIndex(std::string_view name, bool noDefault) {
    const std::int32_t index = FindDomainIndex(LowerCase(name), false);
    if (index >= 0) return index;
    return noDefault ? -1 : 0;
}

bool IsLocalDomain(std::string_view nameOrAddress, bool exactOnly) {
    std::string name;
    if (nameOrAddress.find('@') != std::string_view::npos &&
        nameOrAddress.find(':') == std::string_view::npos)
        name = GetAddressDomain(nameOrAddress);
    else
        name = LowerCase(nameOrAddress);
    return FindDomainIndex(name, exactOnly) >= 0;
}

bool AddDomainToTable(std::string_view name, std::int32_t growBy) {
    TGlobalLockGuard standard(tlStandard);
    TGlobalLockGuard hashLock(tlHash);
    AddDomainLocked(name, growBy);
    return true;
}

bool RenameDomainInTable(std::int32_t index, std::string_view newName, bool keepOldKey) {
    TGlobalLockGuard hashLock(tlHash);
    DomainTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (static_cast<std::uint32_t>(index) >= t.entries.size()) return false;
    DomainString& entry = t.entries[static_cast<std::size_t>(index)];
    if (!keepOldKey) t.hash.erase(std::string(entry.view()));
    const std::uint8_t flag = FlagOf(entry);
    entry = LowerCase(newName);
    // The flag shares its byte with the last name character: a name of full
    // length takes it over.
    if (entry.size() < kFlagByte) FlagOf(entry) = flag;
    t.hash[std::string(entry.view())] = index + 1;
    return true;
}

bool RemoveDomainFromList(std::int32_t index) {
    TGlobalLockGuard standard(tlStandard);
    {
        TGlobalLockGuard hashLock(tlHash);
        DomainTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        const std::int32_t count = ClampedCount();
        const std::int32_t limit =
            std::min<std::int32_t>(count, static_cast<std::int32_t>(t.entries.size()));
        if (index < 0 || index >= limit) return false;
        t.entries.erase(t.entries.begin() + index);
        t.entries.resize(static_cast<std::size_t>(count - 1));
        SetCount(count - 1);
        RebuildHashLocked(t);
    }
    RunClusterLoader();
    return true;
}

std::int32_t FindDomainIndexByIPLiteral(std::string& name) {
    std::string literal = name;
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
        literal = literal.substr(1, literal.size() - 2);
    if (literal.empty()) return -1;

    int bound = primaryBound.load();
    if (bound < 0) {
        bound = GetDomainEntryFlag(0) ? 1 : 0;
        primaryBound.store(bound);
    }
    if (bound) {
        const std::int32_t count = ClampedCount();
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string bind = GetDomainBindIP(i);
            if (!bind.empty() && MatchItemLists(bind, literal, false)) {
                name = GetDomainName(i);
                return i;
            }
        }
        return -1;
    }
    const TLocalAddressHook& addresses = LocalAddressHook();
    std::string local = ";";
    local += addresses.IsSet() ? addresses.CallOr(std::string()) : GetLocalIPAddresses();
    local += ';';
    std::string item = ";";
    item += literal;
    item += ';';
    if (local.find(item) == std::string::npos) return -1;
    name = GetDomainName(0);
    return 0;
}

std::int32_t FindDomainIndexBySubdomain(std::string& name) {
    if (subdomainDepth >= kMaxSubdomainDepth) return -1;
    const std::string path = ConfigFolder() + "subdomains.dat";
    if (!PathExists(path)) return -1;
    TStringList lines;
    lines.SetText(LoadFileToString(path));
    const std::string lookedUp = LowerCase(name);
    for (const std::string& raw : lines) {
        const std::string line = LowerCase(StripComment(raw));
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string mask = Trim(std::string_view(line).substr(0, eq));
        const std::string target = Trim(std::string_view(line).substr(eq + 1));
        if (!MatchWildcard(lookedUp, mask)) continue;
        if (target == lookedUp) return -1;
        name = target;
        ++subdomainDepth;
        const std::int32_t index = GetDomainIndex(target, true);
        --subdomainDepth;
        return index;
    }
    return -1;
}

void ResolveDomainName(std::string& name) {
    if (MailServer().C_Accounts_Global_Domains_Literals && !name.empty() && name.front() == '[')
        FindDomainIndexByIPLiteral(name);
    if (SubdomainMode() && !PathExists(DomainConfigFileName(name)))
        FindDomainIndexBySubdomain(name);
}

std::string ConvertDomainIDN(std::string_view name, bool toASCII) {
    if (toASCII) {
        if (!HasNonAscii(name, maAbove)) return std::string(name);
        const std::string ascii = IDNToASCII(Utf8ToWide(name));
        for (const std::string& label : Labels(ascii))
            if (label == "xn--") return {};
        return ascii;
    }
    if (name.find("xn--") == std::string_view::npos) return std::string(name);
    const std::string text = WideToUtf8(IDNToUnicode(name));
    const std::vector<std::string> in = Labels(name);
    const std::vector<std::string> out = Labels(text);
    if (in.size() != out.size()) return {};
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!in[i].empty() && out[i].empty()) return {};
    return text;
}

void ClearDomainTable() {
    TGlobalLockGuard standard(tlStandard);
    DomainTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::vector<DomainString>().swap(t.entries);
}

bool GetDomainTableBytes(std::string& bytes) {
    DomainTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.exists) return false;
    const auto count = static_cast<std::size_t>(ClampedCount());
    bytes.assign(count * kDomainEntrySize, '\0');
    const std::size_t have = std::min(count, t.entries.size());
    if (have) std::memcpy(bytes.data(), t.entries.data(), have * kDomainEntrySize);
    return true;
}

std::string GetDomainBindIP(std::int32_t index) {
    if (!GetDomainEntryFlag(index)) return {};
    const std::string name = GetDomainName(index);
    if (!IsSafeFolderName(name)) return {};
    return FirstLine(LoadFileToString(ConfigFolder() + name + "/bind.dat"));
}

void ResetPrimaryDomainBinding() {
    primaryBound.store(-1);
}

TLocalAddressHook& LocalAddressHook() {
    static TLocalAddressHook* const hook = new TLocalAddressHook;
    return *hook;
}

TDomainClusterLoaderHook& DomainClusterLoaderHook() {
    static TDomainClusterLoaderHook* const hook = new TDomainClusterLoaderHook;
    return *hook;
}

namespace {
std::mutex hookMutex;
// The settings hooks added, as (point, id).
std::vector<std::pair<TSettingsHookPoint, std::int32_t>> hookIds;

void AddSettingsHook(TSettingsHookPoint point, TSettingsHook hook) {
    hookIds.emplace_back(point, SettingsHooks(point).Add(std::move(hook)));
}
}  // namespace

void InstallDomainStoreHooks() {
    std::lock_guard<std::mutex> lock(hookMutex);
    if (!hookIds.empty()) return;
    AddSettingsHook(TSettingsHookPoint::DefaultsApplied,
                    [](const TSettingsHookInfo&) { ResetPrimaryDomainBinding(); });
    AddSettingsHook(TSettingsHookPoint::ComponentsRefresh,
                    [](const TSettingsHookInfo&) { LoadDomainList(); });
    AddSettingsHook(TSettingsHookPoint::CachesInit, [](const TSettingsHookInfo&) {
        InitAccountCache();
        InitDomainCache();
    });
    DomainTableHook().Set(&GetDomainTableBytes);
    InstallDomainClusterLoader();
    LocalDomainHook().Set([](std::string_view domain) { return IsLocalDomain(domain, false); });
}

void RemoveDomainStoreHooks() {
    std::lock_guard<std::mutex> lock(hookMutex);
    for (const auto& [point, id] : hookIds) SettingsHooks(point).Remove(id);
    hookIds.clear();
    DomainTableHook().Reset();
    DomainClusterLoaderHook().Reset();
    LocalDomainHook().Reset();
}

TDomainStoreDatabase& DomainStoreDatabase() {
    static TDomainStoreDatabase* const routines = new TDomainStoreDatabase;
    return *routines;
}

// ---------------------------------------------------------------------------
// Domain settings

std::string DomainConfigFileName(std::string_view domain) {
    if (!IsSafeFolderName(domain)) return {};
    return ConfigFolder() + std::string(domain) + "/domain.cfg";
}

bool LoadDomainConfig(std::string_view domain, TDomainConfig& config) {
    const std::int32_t loadTime = CacheClockNow();
    std::memset(static_cast<void*>(&config), 0, sizeof config);
    std::string name = LowerCase(domain);
    ResolveDomainName(name);
    if (!IsSafeFolderName(name)) return false;
    const bool useCache = !MailServer().C_Accounts_Global_Accounts_DisableCache;
    if (useCache && AccessDomainCache(name, config, true, loadTime)) return true;
    if (!ReadDomainRecord(name, config)) return false;
    if (useCache) AccessDomainCache(name, config, false, loadTime);
    return true;
}

bool GetDomainConfigByIndex(TDomainConfig& config, std::int32_t index) {
    return LoadDomainConfig(GetDomainName(index), config);
}

bool SaveDomainConfig(const TDomainConfig& config, std::int32_t index, bool created,
                      std::string_view who) {
    const std::string name = GetDomainName(index);
    const std::string file = DomainConfigFileName(name);
    if (file.empty()) return false;

    bool sqlResult = false;
    if (const TDomainStoreDatabase* db = ReadyDatabase(); db && db->SaveDomainConfig.IsSet()) {
        try {
            TDBAccessGuard gate;
            sqlResult = db->SaveDomainConfig.CallOr(false, std::string_view(name), config);
        } catch (...) {
            sqlResult = false;
        }
        if (sqlResult && created)
            SetFileModTime(file, static_cast<std::int32_t>(std::time(nullptr)));
    }

    TDomainConfig copy = config;
    ScrambleBuffer(&copy, sizeof copy, 0);
    if (!ReplaceFileAtomic(
            file, std::string_view(reinterpret_cast<const char*>(&copy), sizeof copy), true))
        return sqlResult;
    LogObjectChange(who, "", name, created);
    return true;
}

bool AddDomainRecordSQL(std::string_view domain, std::string_view ip) {
    if (!SQLStorage()) return true;
    const TDomainStoreDatabase* db = ReadyDatabase();
    if (!db || !db->AddDomain.IsSet()) return false;
    try {
        TDBAccessGuard gate;
        return db->AddDomain.CallOr(false, domain, ip);
    } catch (...) {
        return false;
    }
}

void GetDomainHostname(std::string_view domain, std::string& host) {
    host.clear();
    TDomainConfig config;
    if (GetDomainConfigByIndex(config, GetDomainIndex(domain, false)))
        host = config.D_Hostname.str();
}

void GetDomainFolderPath(std::string_view domain, std::string& path) {
    path.clear();
    TDomainConfig config;
    if (LoadDomainConfig(domain, config)) path = config.D_Folderpath.str();
}

// An access question about a domain whose record cannot be read is
// answered no, and the answer is logged.
static void LogUnreadableDomain(std::string_view domain, std::string_view question) {
    WriteLog(0, ltError, "SYSTEM",
             "Access denied: cannot load the settings of domain " + std::string(domain) + " (" +
                 std::string(question) + ")",
             1);
}

bool IsDomainLoginEnabled(std::string_view domain) {
    TDomainConfig config;
    if (!GetDomainConfigByIndex(config, GetDomainIndex(domain, false))) {
        LogUnreadableDomain(domain, "log-in");
        return false;
    }
    return config.D_DisableLogin == 0;
}

bool IsDomainValid(std::string_view domain) {
    TDomainConfig config;
    if (!LoadDomainConfig(domain, config)) {
        LogUnreadableDomain(domain, "expiry");
        return false;
    }
    const TDateTime expiresOn = config.D_ExpiresOn;
    return !(config.D_Expires && expiresOn != 0 && Now() > expiresOn);
}

std::string GetAliasDomainTarget(std::string_view domain, bool aliasOnly) {
    TDomainConfig config;
    if (!LoadDomainConfig(domain, config)) return {};
    if (config.D_Type == dtAlias) return config.D_DomainValue.str();
    return aliasOnly ? std::string() : std::string(domain);
}

}  // namespace corvane
