/*
 * Fills one table of database routines and connects the server's stores to it.
 * InstallDBRoutineTable sets hooks on the database layer and on the account, login, domain and
 * sender stores; the hook functions here mostly pass their arguments on to entries of Table().
 * RemoveDBRoutineTable takes the hooks away and then closes the connections. Two flags hold the
 * state: gInstalled pairs install with remove, gLoaded pairs load with release, while the table
 * itself is built once and stays.
 */
#include "store/DBRoutineTable.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "core/LogUnit.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "db/DBMigration.h"
#include "db/DBPool.h"
#include "db/SQLSchema.h"
#include "store/AccountRows.h"
#include "store/AuthUnit.h"
#include "store/DBRoutineServices.h"
#include "store/DomainRename.h"
#include "store/DomainRows.h"
#include "store/DomainSideFiles.h"
#include "store/SQLAccountTables.h"
#include "store/SenderTables.h"
#include "store/StorageConversion.h"

namespace corvane {
namespace {

// clang-format off
const char* const kRoutineNames[kDBRoutineCount] = {
    "DBGetLastError", "DBTestConnection", "DBCloseAllConnections", "DBSetDefaultConnection",
    "DBGetDefaultConnection", "DBCreateAccountTables", "DBDropAccountTables", "DBSaveAccount",
    "DBDeleteAccount", "DBFindAccount", "DBFindLoginAccount", "DBReadLoginColumns",
    "DBLoadAccountByID", "DBFindAccountByName", "DBGetAccountCount", "DBLoadAccountRecord",
    "DBGetAccountByIndex", "DBFindAccountID", "DBLoadDomainConfig", "DBSaveDomainConfig",
    "DBFindFirstAccount", "DBFindNextAccount", "DBFindCloseAccount", "DBIsAliasFree",
    "DBIsMailboxPasswordInUse", "DBLoadDomainList", "DBGetDomainCount", "DBAddDomain",
    "DBRenameDomain", "DBDeleteDomain", "DBSetDomainIP", "DBSetDomainOrder",
    "DBWriteQueryFile", "DBExecListStatement", "DBWriteLogRow", "DBCreateLogTable",
    "DBDropLogTable", "DBSetInstallFolder", "DBDeleteExpiredIPs", "DBGetIPRecord",
    "DBSetIPRecord", "DBConvertStorage", "DBExecOnConnection", "DBFindSender",
    "DBAddSender", "DBAuthorizeSender", "DBUpgradeSchema", "DBGetExpiredSenders",
    "DBDeleteSendersByFolder", "DBCreateSenderTables", "DBDropSenderTables", "DBListSenders",
    "DBFreeResultBuffer", "DBDeleteSender", "DBGetSendersByFolder", "DBListIPs",
    "DBReassignSenderOwner", "DBDeleteSendersByDomain", "DBRenameSenderDomain",
};
// clang-format on

void InstallLoginRoutines();

// A routine that fits its entry is stored as a pointer; others get a small lambda that adapts the
// call. A new routine needs its assignment here and its name in kRoutineNames, with
// kDBRoutineCount to match.
TDBRoutineTable FilledTable() {
    TDBRoutineTable t{};
    t.DBGetLastError = [](std::string& text) { DBGetLastError(text); };
    t.DBTestConnection = &DBTestConnection;
    t.DBCloseAllConnections = &DBCloseAllConnections;
    t.DBSetDefaultConnection = &DBSetDefaultConnection;
    // The entry hands the text back through a parameter, while the function it calls returns it.
    t.DBGetDefaultConnection = [](std::string& connection) {
        connection = DBGetDefaultConnection();
    };
    t.DBCreateAccountTables = &DBCreateAccountTables;
    t.DBDropAccountTables = &DBDropAccountTables;
    // The account rows.
    t.DBSaveAccount = &DBSaveAccount;
    t.DBDeleteAccount = &DBDeleteAccount;
    t.DBFindAccount = &DBFindAccount;
    t.DBFindLoginAccount = &DBFindLoginAccount;
    t.DBReadLoginColumns = [](TDBQuery* candidates, bool next, TUserSetting& setting,
                              std::string& domain, std::int32_t& id) {
        return DBReadLoginColumns(candidates, next, setting, domain, id);
    };
    t.DBLoadAccountByID = &DBLoadAccountByID;
    t.DBFindAccountByName = &DBFindAccountByName;
    t.DBGetAccountCount = &DBGetAccountCount;
    t.DBLoadAccountRecord = &DBLoadAccountRecord;
    t.DBGetAccountByIndex = &DBGetAccountByIndex;
    t.DBFindAccountID = &DBFindAccountID;
    t.DBFindFirstAccount = &DBFindFirstAccount;
    t.DBFindNextAccount = &DBFindNextAccount;
    t.DBFindCloseAccount = &DBFindCloseAccount;
    // Clusters are walked by the account store, which asks per domain.
    t.DBIsAliasFree = [](std::string_view domain, std::string_view alias, bool) {
        return DBIsAliasFree(domain, alias);
    };
    t.DBIsMailboxPasswordInUse = &DBIsMailboxPasswordInUse;
    // The domain rows.
    t.DBLoadDomainConfig = &DBLoadDomainConfig;
    t.DBSaveDomainConfig = &DBSaveDomainConfig;
    t.DBLoadDomainList = &DBLoadDomainList;
    t.DBGetDomainCount = &DBGetDomainCount;
    t.DBAddDomain = &DBAddDomain;
    t.DBRenameDomain = &DBRenameDomain;
    t.DBDeleteDomain = &DBDeleteDomain;
    t.DBSetDomainIP = &DBSetDomainIP;
    t.DBSetDomainOrder = &DBSetDomainOrder;
    // List members and the log.
    t.DBWriteQueryFile = &DBWriteQueryFile;
    t.DBExecListStatement = &DBExecListStatement;
    t.DBWriteLogRow = &DBWriteLogRow;
    t.DBCreateLogTable = &DBCreateLogTable;
    t.DBDropLogTable = &DBDropLogTable;
    // This entry points at DBSetInstallPath, not at the function that shares the entry's name:
    // DBSetInstallPath makes that call under tlStandard and lets no exception out.
    t.DBSetInstallFolder = &DBSetInstallPath;
    // The challenge-response store and the storage conversion.
    t.DBDeleteExpiredIPs = &DBDeleteExpiredIPs;
    t.DBGetIPRecord = &DBGetIPRecord;
    t.DBSetIPRecord = &DBSetIPRecord;
    t.DBConvertStorage = &DBConvertStorage;
    t.DBExecOnConnection = &DBExecOnConnection;
    t.DBFindSender = &DBFindSender;
    t.DBAddSender = &DBAddSender;
    t.DBAuthorizeSender = &DBAuthorizeSender;
    t.DBUpgradeSchema = &DBUpgradeSchema;
    t.DBGetExpiredSenders = &DBGetExpiredSenders;
    t.DBDeleteSendersByFolder = &DBDeleteSendersByFolder;
    t.DBCreateSenderTables = &DBCreateSenderTables;
    t.DBDropSenderTables = &DBDropSenderTables;
    t.DBListSenders = &DBListSenders;
    t.DBFreeResultBuffer = &DBFreeResultBuffer;
    t.DBDeleteSender = &DBDeleteSender;
    t.DBGetSendersByFolder = &DBGetSendersByFolder;
    t.DBListIPs = &DBListIPs;
    t.DBReassignSenderOwner = &DBReassignSenderOwner;
    t.DBDeleteSendersByDomain = &DBDeleteSendersByDomain;
    t.DBRenameSenderDomain = &DBRenameSenderDomain;
    return t;
}

// Filled once; loading again writes nothing new, so readers never see an
// entry change.
const TDBRoutineTable& Table() {
    // C++ runs the initialiser of a function-local static once, even when several threads arrive
    // together; the later ones wait. The table lives until the program ends, so a reference from
    // DBRoutines stays usable after ReleaseDBRoutineTable.
    static const TDBRoutineTable table = FilledTable();
    return table;
}

// Raised by loading and lowered by release. It does not tell whether the table is filled, since
// Table() fills it on first use.
std::atomic<bool> gLoaded{false};
// Goes up as InstallDBRoutineTable starts and down as RemoveDBRoutineTable starts.
std::atomic<bool> gInstalled{false};

// The domain store's routines, each calling its entry.
// Points the domain store's routines at the table.
void InstallDomainRoutines() {
    // The lambdas fetch their entry at the time of the call, so setting these hooks does not build
    // the table.
    TDomainStoreDatabase& d = DomainStoreDatabase();
    d.GetDomainCount.Set([]() { return Table().DBGetDomainCount(); });
    d.LoadDomainList.Set(
        [](std::vector<TDomainListRow>& rows) { return Table().DBLoadDomainList(rows); });
    d.LoadDomainConfig.Set([](std::string_view domain, TDomainConfig& config) {
        return Table().DBLoadDomainConfig(domain, config);
    });
    d.SaveDomainConfig.Set([](std::string_view domain, const TDomainConfig& config) {
        return Table().DBSaveDomainConfig(domain, config);
    });
    d.AddDomain.Set([](std::string_view domain, std::string_view ip) {
        return Table().DBAddDomain(domain, ip);
    });
    // Renaming, deleting and ordering hang on a second object, so RemoveDBRoutineTable resets
    // these three by name besides resetting DomainStoreDatabase.
    TDomainStorageServices& storage = DomainStorageServices();
    storage.RenameDomainSQL.Set([](std::string_view oldName, std::string_view newName) {
        return Table().DBRenameDomain(oldName, newName);
    });
    storage.DeleteDomainSQL.Set([](std::string_view name) { return Table().DBDeleteDomain(name); });
    storage.SetDomainOrderSQL.Set([](std::string_view newPrimary, std::string_view oldPrimary) {
        return Table().DBSetDomainOrder(newPrimary, oldPrimary);
    });
}

// The log-in lookup of the authentication code. Its reader is asked the
// same way for every row, so the candidate set remembers whether its first
// row was read.
struct TLoginCandidates {
    // Not owned: the struct has no destructor, so deleting the set leaves the query alone.
    TDBQuery* Query = nullptr;
    // Becomes the next argument of DBReadLoginColumns: false for the first read, true for those
    // after it.
    bool Started = false;
};

void InstallLoginRoutines() {
    // A lookup takes three steps over one set: FindLoginAccount creates it, ReadLoginColumns is
    // called per row, and LoadAccountByID ends it. The set travels between them as void*, so each
    // step must cast it back to the same type.
    TLoginDatabase& login = LoginDatabase();
    // A log-in name with a domain is looked up by alias and domain, one
    // without by its mailbox name (the search has added the primary domain
    // where a bare name means an alias).
    login.FindLoginAccount.Set([](std::string_view name, bool) -> void* {
        const bool byMailbox = name.find('@') == std::string_view::npos;
        TDBQuery* query = Table().DBFindLoginAccount(name, byMailbox);
        if (!query) return nullptr;
        // The caller holds this set until it hands it to LoadAccountByID, which deletes it. A null
        // return means there is no set to read or to end.
        return new TLoginCandidates{query, false};
    });
    login.ReadLoginColumns.Set(
        [](void* set, bool, TUserSetting& setting, std::string& domain, std::int32_t& rowId) {
            auto* candidates = static_cast<TLoginCandidates*>(set);
            if (!candidates) return false;
            // The flag is read before it is raised: the first call passes next as false, later
            // ones pass true. It goes up even when the first read finds nothing.
            const bool next = candidates->Started;
            candidates->Started = true;
            return Table().DBReadLoginColumns(candidates->Query, next, setting, domain, rowId);
        });
    login.LoadAccountByID.Set([](void* set, bool success, std::int32_t rowId, TUserSetting& setting,
                                 std::string& domain) {
        // Takes the set over, so it is deleted on every way out, also with success false or on an
        // exception. The caller must make this call once for each set it got and must not use the
        // set afterwards.
        std::unique_ptr<TLoginCandidates> candidates(static_cast<TLoginCandidates*>(set));
        if (!candidates) return false;
        return Table().DBLoadAccountByID(candidates->Query, success, rowId, setting, domain);
    });
}

}  // namespace

const TDBRoutineTable& DBRoutines() {
    return Table();
}

TDBMigrateRoutine DBMigrateRoutine() {
    return &DBMigrateDatabase;
}

std::string DBRoutineName(std::int32_t index) {
    // Valid indexes run from 0 to kDBRoutineCount - 1. The array has exactly that size, so a count
    // raised without a new name would leave a null pointer at the end, from which no std::string
    // can be made.
    if (index < 0 || index >= kDBRoutineCount) return std::string();
    return kRoutineNames[index];
}

bool LoadDBRoutineTable() {
    if (gLoaded.load()) return true;
    (void)Table();
    // The table is built before the flag goes up, so whoever sees the flag raised finds the table
    // filled.
    gLoaded.store(true);
    return true;
}

void ReleaseDBRoutineTable() {
    // exchange lets one caller through per load: a second release, or one without a load, closes
    // nothing. The table stays as it is, and loading again just raises the flag.
    if (!gLoaded.exchange(false)) return;
    Table().DBCloseAllConnections();
}

bool DBRoutineTableLoaded() {
    return gLoaded.load();
}

bool WriteLogRowToDatabase(std::string_view connection, TLogType kind, std::uint8_t level,
                           std::string_view serverID, std::string_view who,
                           std::string_view threadID, std::string_view timeString,
                           std::string_view value) {
    // Each row asks for the database layer first; if that fails, no entry is called and the row is
    // not stored.
    if (!EnsureDatabaseLoaded(false)) return false;
    return Table().DBWriteLogRow(connection, kind, level, serverID, who, threadID, timeString,
                                 value);
}

void InstallDBRoutineTable() {
    // The first caller installs; further calls do nothing until RemoveDBRoutineTable has run, even
    // when two threads call at once.
    if (gInstalled.exchange(true)) return;
    ResetDatabaseLayer();
    DatabaseLoadHook().Set([] { return LoadDBRoutineTable(); });
    DatabaseInitialiseHook().Set([](std::string_view c) { Table().DBSetDefaultConnection(c); });
    DatabaseInstallFolderHook().Set([](std::string_view f) { Table().DBSetInstallFolder(f); });
    DatabaseTestConnectionHook().Set(
        [](std::string_view c) { return Table().DBTestConnection(c); });
    // A named function, so that RemoveDBRoutineTable can compare its address and see whether the
    // log procedure is still this one.
    SetLogDatabaseProc(&WriteLogRowToDatabase);
    DatabaseRoutinesHook().Set([] {
        // Built afresh on each call. Release is the function that RemoveDBRoutineTable ends with,
        // so whichever comes first closes the connections and the other finds gLoaded down.
        TDatabaseRoutines routines;
        routines.CloseAllConnections = [] { Table().DBCloseAllConnections(); };
        routines.UpgradeSchema = [](std::string_view connection, std::int32_t context) {
            return Table().DBUpgradeSchema(connection, context);
        };
        routines.Release = &ReleaseDBRoutineTable;
        return routines;
    });

    // The copy runs on private connections made with the pool's install
    // folder, so the SQLite base folder stays what the pool uses.
    MigrateDatabaseHook().Set([](std::string_view source, std::string_view target,
                                 const std::vector<std::string>& createStatements,
                                 const std::vector<std::string>& indexStatements,
                                 std::string_view logFile, std::string_view installFolder,
                                 bool recodeText) {
        // An empty folder means the pool's own. It is looked up at each call, so a folder changed
        // since the install is seen.
        const std::string folder =
            installFolder.empty() ? DBGetInstallFolder() : std::string(installFolder);
        return MigrateDatabase(source, target, createStatements, indexStatements, logFile, folder,
                               recodeText, false);
    });

    TAccountStoreDatabase& a = AccountStoreDatabase();
    a.FindAccount.Set([](std::string_view address, TUserSetting& setting) {
        return Table().DBFindAccount(address, setting);
    });
    a.FindAccountByName.Set([](std::string_view name, TUserSetting& setting, std::string& domain) {
        return Table().DBFindAccountByName(name, setting, domain);
    });
    a.GetAccountCount.Set(
        [](std::string_view domain) { return Table().DBGetAccountCount(domain); });
    a.LoadAccountRecord.Set([](std::string_view domain, TUserSetting& setting, std::int32_t no) {
        return Table().DBLoadAccountRecord(domain, setting, no);
    });
    // Ignores the domain and calls DBReadAccountRecord directly, without an entry of the table;
    // DeleteAccounts and ListAccountAliases below go past the table too.
    a.ReadAccountRecord.Set([](std::string_view, TUserSetting& setting, std::int32_t no) {
        return DBReadAccountRecord(setting, no);
    });
    a.GetAccountByIndex.Set([](std::string_view domain, TUserSetting& setting, std::int32_t i) {
        return Table().DBGetAccountByIndex(domain, setting, i);
    });
    a.FindAccountID.Set([](std::string_view domain, std::string_view alias) {
        return Table().DBFindAccountID(domain, alias);
    });
    a.FindFirstAccount.Set(
        [](std::string_view domain, TUserInfo& info, std::int32_t kind, std::int32_t skip) {
            return Table().DBFindFirstAccount(domain, info, kind, skip);
        });
    a.FindNextAccount.Set([](TUserInfo& info) { return Table().DBFindNextAccount(info); });
    a.FindCloseAccount.Set([](TUserInfo& info) { Table().DBFindCloseAccount(info); });
    // cluster is passed on, but the table's entry drops it: the question put to the database
    // covers the one domain given.
    a.IsAliasFree.Set([](std::string_view domain, std::string_view alias, bool cluster) {
        return Table().DBIsAliasFree(domain, alias, cluster);
    });
    a.IsMailboxPasswordInUse.Set([](std::string_view mailbox, std::string_view password,
                                    std::string_view aliases, std::string_view domain,
                                    bool sameDomainOnly) {
        return Table().DBIsMailboxPasswordInUse(mailbox, password, aliases, domain, sameDomainOnly);
    });
    a.SaveAccount.Set([](std::string_view domain, TUserSetting& setting, std::int32_t& id) {
        return Table().DBSaveAccount(domain, setting, id);
    });
    a.DeleteAccount.Set([](std::int32_t id) { return Table().DBDeleteAccount(id); });
    a.DeleteAccounts.Set(
        [](const std::vector<std::int32_t>& ids) { return DBDeleteAccounts(ids); });
    a.ListAccountAliases.Set([](std::string_view domain, const TAliasListNarrowing& narrowing,
                                std::vector<std::pair<std::int32_t, std::string>>& rows) {
        return DBListAccountAliases(domain, narrowing, rows);
    });
    InstallLoginRoutines();
    InstallDomainRoutines();
    DomainIPDatabaseHook().Set([](std::string_view domain, std::string_view ip) {
        return Table().DBSetDomainIP(domain, ip);
    });
    // Undone by RemoveSenderStoreHooks; a hook added to this function needs its counterpart in
    // RemoveDBRoutineTable as well.
    InstallSenderStoreHooks();
}

void RemoveDBRoutineTable() {
    // Without an install before it this returns at once, so hooks set by others are left alone.
    if (!gInstalled.exchange(false)) return;
    ResetDatabaseLayer();
    // Cleared only while it is still the function set by the install; a log procedure that someone
    // else has set since then stays.
    if (GetLogDatabaseProc() == &WriteLogRowToDatabase) SetLogDatabaseProc(nullptr);
    // The account hooks are reset one by one. A hook left out here would still lead to the
    // database after the removal.
    TAccountStoreDatabase& a = AccountStoreDatabase();
    a.FindAccount.Reset();
    a.FindAccountByName.Reset();
    a.GetAccountCount.Reset();
    a.LoadAccountRecord.Reset();
    a.ReadAccountRecord.Reset();
    a.GetAccountByIndex.Reset();
    a.FindAccountID.Reset();
    a.FindFirstAccount.Reset();
    a.FindNextAccount.Reset();
    a.FindCloseAccount.Reset();
    a.IsAliasFree.Reset();
    a.IsMailboxPasswordInUse.Reset();
    a.SaveAccount.Reset();
    a.DeleteAccount.Reset();
    a.DeleteAccounts.Reset();
    a.ListAccountAliases.Reset();
    TLoginDatabase& login = LoginDatabase();
    login.FindLoginAccount.Reset();
    login.ReadLoginColumns.Reset();
    login.LoadAccountByID.Reset();
    TDomainStorageServices& storage = DomainStorageServices();
    storage.RenameDomainSQL.Reset();
    storage.DeleteDomainSQL.Reset();
    storage.SetDomainOrderSQL.Reset();
    MigrateDatabaseHook().Reset();
    DatabaseRoutinesHook().Reset();
    DomainStoreDatabase().Reset();
    DomainIPDatabaseHook().Reset();
    RemoveSenderStoreHooks();
    // Stands last, so the hooks are gone before the connections are closed and no new call comes
    // in through them. It does nothing if the table is not loaded.
    ReleaseDBRoutineTable();
}

}  // namespace corvane
