#include "store/DBRoutineTable.h"

#include <atomic>
#include <mutex>

#include "core/LogUnit.h"
#include "core/SettingsUnit.h"
#include "db/DBPool.h"
#include "db/SQLSchema.h"
#include "store/DBRoutineServices.h"
#include "store/DomainSideFiles.h"
#include "store/SQLAccountTables.h"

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

void ReportUnavailable(const char* name) {
    LogDBError(std::string("The database routine ") + name + " is not available");
}

// An entry whose routine this program does not have: it logs and answers
// its failure value. Its signature is taken from the entry it fills.
template <std::int32_t Index, auto Fallback, class R, class... Args>
R Unavailable(Args...) {
    ReportUnavailable(kRoutineNames[Index]);
    return static_cast<R>(Fallback);
}

TDBRoutineTable FilledTable() {
    TDBRoutineTable t{};
    t.DBGetLastError = [](std::string& text) { DBGetLastError(text); };
    t.DBTestConnection = &DBTestConnection;
    t.DBCloseAllConnections = &DBCloseAllConnections;
    t.DBSetDefaultConnection = &DBSetDefaultConnection;
    t.DBGetDefaultConnection = [](std::string& connection) {
        connection = DBGetDefaultConnection();
    };
    t.DBCreateAccountTables = &DBCreateAccountTables;
    t.DBDropAccountTables = &DBDropAccountTables;
    // The account rows.
    t.DBSaveAccount = &Unavailable<7, false>;
    t.DBDeleteAccount = &Unavailable<8, false>;
    t.DBFindAccount = &Unavailable<9, false>;
    t.DBFindLoginAccount = &Unavailable<10, nullptr>;
    t.DBReadLoginColumns = &Unavailable<11, false>;
    t.DBLoadAccountByID = [](TDBQuery*& candidates, bool, std::int32_t, TUserSetting&,
                             std::string&) {
        // The candidate set is given back in every case.
        ReleaseDBQuery(candidates);
        ReportUnavailable("DBLoadAccountByID");
        return false;
    };
    t.DBFindAccountByName = &Unavailable<13, false>;
    t.DBGetAccountCount = &Unavailable<14, 0>;
    t.DBLoadAccountRecord = &Unavailable<15, 0>;
    t.DBGetAccountByIndex = &Unavailable<16, -1>;
    t.DBFindAccountID = &Unavailable<17, -1>;
    t.DBFindFirstAccount = &Unavailable<20, false>;
    t.DBFindNextAccount = &Unavailable<21, true>;
    t.DBFindCloseAccount = [](TUserInfo& info) { info.Query = nullptr; };
    t.DBIsAliasFree = &Unavailable<23, false>;
    t.DBIsMailboxPasswordInUse = &Unavailable<24, true>;
    // The domain rows.
    t.DBLoadDomainConfig = &Unavailable<18, false>;
    t.DBSaveDomainConfig = &Unavailable<19, false>;
    t.DBLoadDomainList = &Unavailable<25, false>;
    t.DBGetDomainCount = &Unavailable<26, 0>;
    t.DBAddDomain = &Unavailable<27, false>;
    t.DBRenameDomain = &Unavailable<28, false>;
    t.DBDeleteDomain = &Unavailable<29, false>;
    t.DBSetDomainIP = &Unavailable<30, false>;
    t.DBSetDomainOrder = &Unavailable<31, false>;
    // List members and the log.
    t.DBWriteQueryFile = &DBWriteQueryFile;
    t.DBExecListStatement = &DBExecListStatement;
    t.DBWriteLogRow = &DBWriteLogRow;
    t.DBCreateLogTable = &DBCreateLogTable;
    t.DBDropLogTable = &DBDropLogTable;
    t.DBSetInstallFolder = &DBSetInstallPath;
    // The challenge-response store and the storage conversion.
    t.DBDeleteExpiredIPs = &Unavailable<38, false>;
    t.DBGetIPRecord = &Unavailable<39, -1>;
    t.DBSetIPRecord = &Unavailable<40, false>;
    t.DBConvertStorage = [](bool, std::string& errorText) {
        errorText.clear();
        ReportUnavailable("DBConvertStorage");
        return false;
    };
    t.DBExecOnConnection = &DBExecOnConnection;
    t.DBFindSender = &Unavailable<43, -1>;
    t.DBAddSender = &Unavailable<44, false>;
    t.DBAuthorizeSender = &Unavailable<45, false>;
    t.DBUpgradeSchema = &DBUpgradeSchema;
    t.DBGetExpiredSenders = [](std::string_view, std::int32_t) {
        ReportUnavailable("DBGetExpiredSenders");
        return std::vector<TExpiredSender>();
    };
    t.DBDeleteSendersByFolder = &Unavailable<48, false>;
    t.DBCreateSenderTables = &DBCreateSenderTables;
    t.DBDropSenderTables = &DBDropSenderTables;
    t.DBListSenders = &Unavailable<51, false>;
    t.DBFreeResultBuffer = [](std::string& buffer) { std::string().swap(buffer); };
    t.DBDeleteSender = &Unavailable<53, false>;
    t.DBGetSendersByFolder = &Unavailable<54, false>;
    t.DBListIPs = &Unavailable<55, false>;
    t.DBReassignSenderOwner = &Unavailable<56, false>;
    t.DBDeleteSendersByDomain = &Unavailable<57, false>;
    t.DBRenameSenderDomain = &Unavailable<58, false>;
    return t;
}

// Filled once; loading again writes nothing new, so readers never see an
// entry change.
const TDBRoutineTable& Table() {
    static const TDBRoutineTable table = FilledTable();
    return table;
}

std::atomic<bool> gLoaded{false};
std::atomic<bool> gInstalled{false};

// The domain store's routines, each calling its entry.
// Points the domain store's routines at the table.
void InstallDomainRoutines() {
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
}

}  // namespace

const TDBRoutineTable& DBRoutines() {
    return Table();
}

TDBMigrateRoutine DBMigrateRoutine() {
    return &DBMigrateDatabase;
}

std::string DBRoutineName(std::int32_t index) {
    if (index < 0 || index >= kDBRoutineCount) return std::string();
    return kRoutineNames[index];
}

bool LoadDBRoutineTable() {
    if (gLoaded.load()) return true;
    (void)Table();
    gLoaded.store(true);
    return true;
}

void ReleaseDBRoutineTable() {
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
    if (!EnsureDatabaseLoaded(false)) return false;
    return Table().DBWriteLogRow(connection, kind, level, serverID, who, threadID, timeString,
                                 value);
}

void InstallDBRoutineTable() {
    if (gInstalled.exchange(true)) return;
    ResetDatabaseLayer();
    DatabaseLoadHook().Set([] { return LoadDBRoutineTable(); });
    DatabaseInitialiseHook().Set([](std::string_view c) { Table().DBSetDefaultConnection(c); });
    DatabaseInstallFolderHook().Set([](std::string_view f) { Table().DBSetInstallFolder(f); });
    DatabaseTestConnectionHook().Set(
        [](std::string_view c) { return Table().DBTestConnection(c); });
    SetLogDatabaseProc(&WriteLogRowToDatabase);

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
    a.IsAliasFree.Set([](std::string_view domain, std::string_view alias, bool cluster) {
        return Table().DBIsAliasFree(domain, alias, cluster);
    });
    a.IsMailboxPasswordInUse.Set([](std::string_view mailbox, std::string_view password,
                                    std::string_view domain, bool domainIPLogin) {
        return Table().DBIsMailboxPasswordInUse(mailbox, password, domain, domainIPLogin);
    });
    InstallDomainRoutines();
    DomainIPDatabaseHook().Set([](std::string_view domain, std::string_view ip) {
        return Table().DBSetDomainIP(domain, ip);
    });
}

void RemoveDBRoutineTable() {
    if (!gInstalled.exchange(false)) return;
    ResetDatabaseLayer();
    if (GetLogDatabaseProc() == &WriteLogRowToDatabase) SetLogDatabaseProc(nullptr);
    TAccountStoreDatabase& a = AccountStoreDatabase();
    a.FindAccount.Reset();
    a.FindAccountByName.Reset();
    a.GetAccountCount.Reset();
    a.LoadAccountRecord.Reset();
    a.GetAccountByIndex.Reset();
    a.FindAccountID.Reset();
    a.FindFirstAccount.Reset();
    a.FindNextAccount.Reset();
    a.FindCloseAccount.Reset();
    a.IsAliasFree.Reset();
    a.IsMailboxPasswordInUse.Reset();
    DomainStoreDatabase().Reset();
    DomainIPDatabaseHook().Reset();
    ReleaseDBRoutineTable();
}

}  // namespace corvane
