// The domain store: the process-wide domain list and each domain's settings
// record.
//
// The domain list is an ordered table of domain names; index 0 is the
// primary domain, which takes addresses without a domain and every lookup
// that falls back to a default. Other code names a domain by its name or by
// its 0-based index (account records keep index + 1). The table is loaded
// from config/domains.cfg (96-byte entries, no header, not scrambled), from
// the SQL Domains table in SQL storage, or from the domain list of old
// settings files; a name hash serves lookups by exact name, and the lookup
// falls back to IP literals ("[192.0.2.1]") and, while the settings load
// found config/subdomains.dat (SubdomainMode), to its subdomain masks.
//
// Each domain has one TDomainConfig record (1,179 bytes), stored scrambled
// as config/<domain>/domain.cfg (and, in SQL storage, as a row of the
// Domains table as well). Loads go through the domain cache (CacheUnit.h).
//
// The number of domains is the DomainCount field of the settings record; it
// is saved with settings.cfg. The table's capacity (entries allocated) may
// be larger; the entries from the count up are empty.
//
// Locks: loading, clearing, adding and removing entries hold the global
// lock tlStandard; every read or change of the name hash holds tlHash
// (tlStandard first when both are needed). GetDomainName and the flag
// accessors take only the table's own short lock, so a reader never sees a
// freed table, though a concurrent reload may show it an empty name.
//
// Names that reach a path (config/<domain>/...) are refused when they could
// leave the configuration folder: empty, ".", "..", or holding '/', '\' or
// a NUL byte (IsSafeFolderName).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"
#include "platform/rtl/Hook.h"
#include "platform/text/HostNames.h"

namespace corvane {

// ---------------------------------------------------------------------------
// The domain settings record.

// Bits of TDomainConfig::D_OtherAccess.
enum : std::uint8_t {
    doaAVScan = 0x01,
    doaSIP = 0x02,
    doaSyncML = 0x04,
    doaActiveSync = 0x08,
    doaSMS = 0x10,
    doaFTP = 0x20,
    doaWebDAV = 0x40,
};

// Bits of TDomainConfig::D_Flags: a set bit forbids the client.
enum : std::uint16_t {
    dfNoConnector = 0x0001,  // D_Client_Connector reads as the inverted bit
    dfNoDesktop = 0x0002,    // D_Client_Desktop likewise
};

#pragma pack(push, 1)

// One domain's settings. Fields carry the names of their configuration
// variables; D_OtherAccess and D_Flags are bit sets named after their SQL
// columns. The bytes from D_PostMaster to D_InfoToAdmin (128..897) are the
// defaults the domain gives its accounts.
struct TDomainConfig {
    ShortString<56> D_Description;
    std::uint32_t D_DiskQuota;      // kB, 0 = none
    std::uint8_t D_OtherAccess;     // doa* bits
    std::uint16_t D_AccountNumber;  // 0 = no limit
    TDomainType D_Type;
    ShortString<62> D_DomainValue;  // an alias domain's target
    ShortString<255> D_PostMaster;
    ShortString<255> D_AdminEmail;
    std::uint8_t D_UnknownUsersType;  // TUnknownUsersType
    ShortString<233> D_UnknownForwardTo;
    std::uint8_t D_VerifyType;  // TDomainVerifyType
    ByteBool D_IM;
    ByteBool D_Calendar;
    ByteBool D_ChallengeResponse;
    ByteBool D_AntiSpam;
    ByteBool D_DisableLogin;
    std::int32_t D_UserMailbox;  // kB
    std::int32_t D_UserMB;       // MB sent per day
    std::int32_t D_UserNumber;   // messages sent per day
    std::int32_t D_UserMsg;      // kB per message
    ByteBool D_InfoToAdmin;
    ByteBool D_Expires;
    TDateTime D_ExpiresOn;
    ByteBool D_NotifyExpire;
    std::int32_t D_NotifyBeforeExpires;  // days
    ByteBool D_DeleteExpired;
    ShortString<127> D_Hostname;
    ShortString<127> D_Folderpath;
    std::uint32_t D_VolumeLimit;  // kB sent per day by the domain, 0 = none
    std::uint32_t D_NumberLimit;  // messages sent per day by the domain, 0 = none
    std::uint16_t D_Flags;        // df* bits
};

#pragma pack(pop)

static_assert(sizeof(TDomainConfig) == 1179);
static_assert(alignof(TDomainConfig) == 1);
static_assert(offsetof(TDomainConfig, D_Description) == 0);
static_assert(offsetof(TDomainConfig, D_DiskQuota) == 57);
static_assert(offsetof(TDomainConfig, D_OtherAccess) == 61);
static_assert(offsetof(TDomainConfig, D_AccountNumber) == 62);
static_assert(offsetof(TDomainConfig, D_Type) == 64);
static_assert(offsetof(TDomainConfig, D_DomainValue) == 65);
static_assert(offsetof(TDomainConfig, D_PostMaster) == 128);
static_assert(offsetof(TDomainConfig, D_AdminEmail) == 384);
static_assert(offsetof(TDomainConfig, D_UnknownUsersType) == 640);
static_assert(offsetof(TDomainConfig, D_UnknownForwardTo) == 641);
static_assert(offsetof(TDomainConfig, D_VerifyType) == 875);
static_assert(offsetof(TDomainConfig, D_IM) == 876);
static_assert(offsetof(TDomainConfig, D_Calendar) == 877);
static_assert(offsetof(TDomainConfig, D_ChallengeResponse) == 878);
static_assert(offsetof(TDomainConfig, D_AntiSpam) == 879);
static_assert(offsetof(TDomainConfig, D_DisableLogin) == 880);
static_assert(offsetof(TDomainConfig, D_UserMailbox) == 881);
static_assert(offsetof(TDomainConfig, D_UserMB) == 885);
static_assert(offsetof(TDomainConfig, D_UserNumber) == 889);
static_assert(offsetof(TDomainConfig, D_UserMsg) == 893);
static_assert(offsetof(TDomainConfig, D_InfoToAdmin) == 897);
static_assert(offsetof(TDomainConfig, D_Expires) == 898);
static_assert(offsetof(TDomainConfig, D_ExpiresOn) == 899);
static_assert(offsetof(TDomainConfig, D_NotifyExpire) == 907);
static_assert(offsetof(TDomainConfig, D_NotifyBeforeExpires) == 908);
static_assert(offsetof(TDomainConfig, D_DeleteExpired) == 912);
static_assert(offsetof(TDomainConfig, D_Hostname) == 913);
static_assert(offsetof(TDomainConfig, D_Folderpath) == 1041);
static_assert(offsetof(TDomainConfig, D_VolumeLimit) == 1169);
static_assert(offsetof(TDomainConfig, D_NumberLimit) == 1173);
static_assert(offsetof(TDomainConfig, D_Flags) == 1177);

// The account defaults block of TDomainConfig: offset and length.
constexpr std::size_t kDomainAccountDefaultsOffset = 128;
constexpr std::size_t kDomainAccountDefaultsSize = 770;
static_assert(kDomainAccountDefaultsOffset + kDomainAccountDefaultsSize ==
              offsetof(TDomainConfig, D_Expires));

// ---------------------------------------------------------------------------
// The domain list.

// The size of one entry of the table and of domains.cfg: a length byte and
// 95 name bytes, the last of which is the entry's bound-address flag.
constexpr std::size_t kDomainEntrySize = 96;
static_assert(sizeof(DomainString) == kDomainEntrySize);
// Where the domain list of old settings files starts inside settings.cfg.
constexpr std::int32_t kLegacyDomainListOffset = 20344;
// The most domains the table holds.
constexpr std::int32_t kMaxDomainCount = 256000;

// (Re)loads the table, the name hash and the domain clusters: in SQL storage
// from the database when it has domains, else from domains.cfg, else from
// the old list in settings.cfg; old table formats are upgraded. True when a
// source was read. This is the refresh routine the settings load calls.
bool LoadDomainList();

// The settings record's domain count.
std::int32_t GetDomainCount();

// The name at Index; '' when Index is not below the capacity (a negative
// Index included).
void GetDomainName(std::int32_t index, std::string& name);
std::string GetDomainName(std::int32_t index);

// The bound-address flag (the entry's last byte): true when it is not 0;
// false for an index outside the table.
bool GetDomainEntryFlag(std::int32_t index);
// Sets the entry's last byte; an index outside the table is ignored.
void SetDomainEntryFlag(std::int32_t index, std::uint8_t flag);

// The index of Name (expected in lower case), or -1. Unless ExactOnly, a
// name not in the hash is tried as an IP literal (when
// C_Accounts_Global_Domains_Literals is on and it holds '[') and then as a
// subdomain (in subdomain mode).
std::int32_t FindDomainIndex(std::string_view name, bool exactOnly);

// FindDomainIndex of Name lower-cased; not found: -1 with NoDefault, else 0
// (the primary domain).
std::int32_t GetDomainIndex(std::string_view name, bool noDefault);

// Whether the domain, or the domain of an address (a text with '@' and no
// ':'), is in the list (lower-cased, FindDomainIndex).
bool IsLocalDomain(std::string_view nameOrAddress, bool exactOnly);

// Appends Name (lower-cased, 95 characters at most) as a new entry, growing
// the table by GrowBy entries when it is full or GrowBy is above 1. An empty
// Name only grows the table. Always true.
bool AddDomainToTable(std::string_view name, std::int32_t growBy);

// Replaces the name of the entry at Index (lower-cased, its flag kept) and
// re-keys the hash; the old key stays when KeepOldKey. False when Index is
// not below the capacity.
bool RenameDomainInTable(std::int32_t index, std::string_view newName, bool keepOldKey);

// Removes the entry at Index: later entries (name and flag) move down one
// place, the count and the capacity shrink by one, the hash and the
// clusters are rebuilt. False unless 0 <= Index < the domain count. The
// caller saves the settings (and with them domains.cfg).
bool RemoveDomainFromList(std::int32_t index);

// The domain whose bound addresses share an item with the IP literal Name
// ("[192.0.2.1]" or the bare address), or, when the primary domain has no
// bound address, the primary domain for an address of this machine. The
// index, with Name rewritten to that domain's name, or -1.
std::int32_t FindDomainIndexByIPLiteral(std::string& name);

// The domain that a line mask=target of config/subdomains.dat maps Name to
// (the first matching mask wins; a target equal to Name gives -1). The
// index, with Name rewritten to the target, or -1.
std::int32_t FindDomainIndexBySubdomain(std::string& name);

// Rewrites an IP literal or a subdomain name into the domain name before a
// domain's own files are opened: IP literals when
// C_Accounts_Global_Domains_Literals is on, subdomains in subdomain mode
// when the domain folder has no domain.cfg.
void ResolveDomainName(std::string& name);

// With ToASCII: a name holding a byte of 128 or above, read as UTF-8, in
// its ASCII ("xn--") form. Without: a name holding "xn--" in its Unicode
// form, UTF-8 coded. Other names come back unchanged; '' when a label
// cannot be converted.
std::string ConvertDomainIDN(std::string_view name, bool toASCII);

// Whether Name uses only letters, digits, '-', '.', '[' and ']' among the
// characters below 127 (characters from 127 up are accepted), holds no ".."
// and is not ".". An empty name passes.
bool IsValidDomainName(std::string_view name);

// Frees the entries and sets the capacity to 0 (the count is unchanged).
void ClearDomainTable();

// The bytes of domains.cfg: the first (domain count x 96) bytes of the
// table (zero entries where the table is shorter than the count). False,
// with Bytes untouched, while no table exists (before the first load), so
// that the settings save leaves the file alone.
bool GetDomainTableBytes(std::string& bytes);

// The first line of config/<domain>/bind.dat of the entry at Index,
// trimmed; '' when the entry's flag is 0, the file is missing or the name
// cannot be a folder name.
std::string GetDomainBindIP(std::int32_t index);

// Forgets whether the primary domain has a bound address (computed again at
// the next IP-literal lookup). The settings load calls it.
void ResetPrimaryDomainBinding();

// The machine's own addresses, each followed by ';' (GetLocalIPAddresses
// by default); replaceable so that an installation or a test can say which
// addresses are local.
using TLocalAddressHook = THook<std::string()>;
TLocalAddressHook& LocalAddressHook();

// The routine that rebuilds the domain clusters after the table changed;
// installed by the cluster code (not built yet). None installed: nothing
// happens.
using TDomainClusterLoaderHook = THook<void()>;
TDomainClusterLoaderHook& DomainClusterLoaderHook();

// Plugs the domain store into the settings load and save: a load forgets
// the primary domain's binding (after the defaults), reloads the domain
// list (with the components' refresh) and sets up the account and domain
// caches again (with the caches); the save writes domains.cfg from
// GetDomainTableBytes. Called once at start-up; again it does nothing.
void InstallDomainStoreHooks();
// Takes the hooks out again (for tests).
void RemoveDomainStoreHooks();

// ---------------------------------------------------------------------------
// SQL storage.

// One row of the Domains table as the domain list needs it.
struct TDomainListRow {
    std::string Name;
    bool HasBoundAddress = false;  // D_IP is not empty
};

// The database routines the domain store uses in SQL storage
// (C_System_Storage_Accounts_StorageMode 2). The database routine table
// installs them (InstallDBRoutineTable); while none are installed, or the database
// layer cannot be started (EnsureDatabaseLoaded), every operation takes the
// file path. Each routine is called inside the database-access gate; an
// exception it raises counts as a failure.
struct TDomainStoreDatabase {
    // The number of rows of the Domains table.
    THook<std::int32_t()> GetDomainCount;
    // The rows of the Domains table, primary domain first.
    THook<bool(std::vector<TDomainListRow>& rows)> LoadDomainList;
    // The domain's row into Config; false when missing or not set (D_Set).
    THook<bool(std::string_view domain, TDomainConfig& config)> LoadDomainConfig;
    // Writes the settings columns of the domain's row and sets D_Set.
    THook<bool(std::string_view domain, const TDomainConfig& config)> SaveDomainConfig;
    // Inserts a Domains row for Domain with its bound address IP.
    THook<bool(std::string_view domain, std::string_view ip)> AddDomain;

    // Whether any routine is installed.
    bool AnySet() const {
        return GetDomainCount.IsSet() || LoadDomainList.IsSet() || LoadDomainConfig.IsSet() ||
               SaveDomainConfig.IsSet() || AddDomain.IsSet();
    }
    // Removes every routine.
    void Reset() {
        GetDomainCount.Reset();
        LoadDomainList.Reset();
        LoadDomainConfig.Reset();
        SaveDomainConfig.Reset();
        AddDomain.Reset();
    }
};
// The process's routines, empty at first.
TDomainStoreDatabase& DomainStoreDatabase();

// ---------------------------------------------------------------------------
// Domain settings.

// The path of a domain's record: configuration folder + Domain +
// "/domain.cfg"; '' when Domain cannot be a folder name.
std::string DomainConfigFileName(std::string_view domain);

// Loads the record of Domain (lower-cased and resolved first, so IP literals
// and subdomains read their domain's record) into Config, which is zeroed
// first: from the domain cache, else the SQL row in SQL storage, else
// domain.cfg (a shorter file leaves the rest zero). False when nothing could
// be read; Config is then all zeros.
bool LoadDomainConfig(std::string_view domain, TDomainConfig& config);

// LoadDomainConfig of the domain at Index.
bool GetDomainConfigByIndex(TDomainConfig& config, std::int32_t index);

// Saves Config as the record of the domain at Index: the SQL row in SQL
// storage, and domain.cfg always (replaced atomically; the domain folder is
// created when missing). When domain.cfg is written the change-log line
// "<Who> created|updated <domain>" follows and the result is true;
// otherwise the result is that of the SQL save (false in file storage).
bool SaveDomainConfig(const TDomainConfig& config, std::int32_t index, bool created,
                      std::string_view who);

// In SQL storage inserts the domain's Domains row and returns the result;
// true in file storage.
bool AddDomainRecordSQL(std::string_view domain, std::string_view ip);

// The host-name field of the domain's record (a domain not in the list
// reads the primary domain's); '' when the record cannot be loaded.
void GetDomainHostname(std::string_view domain, std::string& host);
// The folder-path field of the record of Domain; '' when it cannot be
// loaded.
void GetDomainFolderPath(std::string_view domain, std::string& path);
// False when the record (a domain not in the list reads the primary
// domain's) has its log-in-disabled field set, and when it cannot be
// loaded (logged).
bool IsDomainLoginEnabled(std::string_view domain);
// False when the record of Domain has expiration on, an expiry date other
// than 0 and now is later than it, and when it cannot be loaded (logged).
bool IsDomainValid(std::string_view domain);
// For an alias domain its target; otherwise Domain itself, or '' with
// AliasOnly; '' when the record cannot be loaded.
std::string GetAliasDomainTarget(std::string_view domain, bool aliasOnly);

}  // namespace corvane
