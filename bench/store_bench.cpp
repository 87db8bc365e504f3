// The domain and account store's hot paths: a domain found by name among
// 10,000, a domain record served from the domain cache (one hash lookup and
// one file status call), mailbox totals answered by a fresh size.dat, an
// account found by alias in a domain of 10,000 accounts (a scan of
// users.cfg, and the account cache), and a full enumeration of 100,000
// accounts across 10 domains; saving 10,000 new accounts into one domain,
// and renaming one account of a domain of 10,000; and mask deletes through
// mailadm (10 accounts, then 10 % of them) in a domain of 1,000, 10,000
// and 100,000 accounts, in files and in SQLite storage, beside SQLite's
// DELETE of the same rows, with the time per deleted account.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchAccountStore.h"
#include "bench/BenchInstallation.h"
#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "db/DBPool.h"
#include "store/AccountSave.h"
#include "store/AccountUnit.h"
#include "store/AuthUnit.h"
#include "store/CacheUnit.h"
#include "store/DBRoutineTable.h"
#include "store/DomainUnit.h"
#include "store/SQLAccountTables.h"
#include "store/UsersRowFormat.h"

namespace {

using namespace corvane;

constexpr int kDomains = 10000;

// The benchmark installation with an empty domain list; the account and
// domain caches are let go at the end.
class StoreInstallation : public bench::BenchInstallation {
  public:
    StoreInstallation() {
        MailServer().Config.DomainListConverted = 1;
        MailServer().DomainCount = 0;
        LoadDomainList();
    }
    ~StoreInstallation() { ReleaseAccountAndDomainCaches(); }
};

void BM_FindDomainIndex(benchmark::State& state) {
    StoreInstallation inst;
    for (int i = 0; i < kDomains; ++i)
        AddDomainToTable("domain" + std::to_string(i) + ".example", 1);
    const std::string name = "domain7777.example";
    for (auto _ : state) benchmark::DoNotOptimize(FindDomainIndex(name, true));
}
BENCHMARK(BM_FindDomainIndex);

void BM_LoadDomainConfigFromCache(benchmark::State& state) {
    StoreInstallation inst;
    MailServer().C_Accounts_Global_Accounts_DisableCache = 0;
    MailServer().C_Accounts_Global_Accounts_DomainCache = 100;
    InitDomainCache();
    AddDomainToTable("example.com", 1);
    TDomainConfig config;
    std::memset(static_cast<void*>(&config), 0, sizeof config);
    SaveDomainConfig(config, 0, true, "");
    // An old file, so that the first load is cached for good.
    std::filesystem::last_write_time(
        inst.Root() + "config/example.com/domain.cfg",
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    LoadDomainConfig("example.com", config);
    for (auto _ : state) benchmark::DoNotOptimize(LoadDomainConfig("example.com", config));
}
BENCHMARK(BM_LoadDomainConfigFromCache);

void BM_FolderTotalsFromFreshCache(benchmark::State& state) {
    StoreInstallation inst;
    MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable = dctDirect;
    MailServer().C_Accounts_Global_Accounts_DirectoryCacheExpire = 1800;
    const std::string folder = inst.Root() + "mail/example.com/";
    std::filesystem::create_directories(folder);
    WriteFolderSizeCache(folder, 123456789, 4321);
    for (auto _ : state) {
        std::int64_t size = 0;
        std::int64_t count = 0;
        GetFolderTotals(folder, size, count, false);
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_FolderTotalsFromFreshCache);

// Writes Count user accounts user0 .. user<Count-1> (with a second alias
// and a coded password) as the users.cfg of Domain, made an old file so
// that cached accounts stay valid.
void WriteBenchAccounts(const bench::BenchInstallation& inst, const std::string& domain,
                        int count) {
    std::vector<TUserSetting> records(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        TUserSetting& s = records[static_cast<std::size_t>(i)];
        const std::string alias = "user" + std::to_string(i);
        s.Aliases = alias + ";" + alias + ".other";
        s.NameComment = "User " + std::to_string(i);
        s.Variant.User.Mailbox = alias;
        s.Variant.User.Password = "pw" + std::to_string(i);
    }
    if (!WriteAccountFile(domain, records)) std::abort();
    std::filesystem::last_write_time(
        inst.Root() + "config/" + domain + "/users.cfg",
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

constexpr int kAccountsPerDomain = 10000;

// Cold: the cache is off, every lookup scans users.cfg to its last record.
void BM_FindAccountByAliasFileScan(benchmark::State& state) {
    StoreInstallation inst;
    MailServer().C_Accounts_Policies_Pass_Encrypt = 1;
    MailServer().C_Accounts_Global_Accounts_DisableCache = 1;
    AddDomainToTable("example.com", 1);
    WriteBenchAccounts(inst, "example.com", kAccountsPerDomain);
    const std::string address = "user" + std::to_string(kAccountsPerDomain - 1) + "@example.com";
    TUserSetting found;
    for (auto _ : state) {
        if (!FindAccount(address, found, true, nullptr, false)) state.SkipWithError("not found");
    }
    state.SetItemsProcessed(state.iterations() * kAccountsPerDomain);
}
BENCHMARK(BM_FindAccountByAliasFileScan)->Unit(benchmark::kMicrosecond);

// Warm: the account cache answers.
void BM_FindAccountByAliasCached(benchmark::State& state) {
    StoreInstallation inst;
    MailServer().C_Accounts_Policies_Pass_Encrypt = 1;
    MailServer().C_Accounts_Global_Accounts_DisableCache = 0;
    MailServer().C_Accounts_Global_Accounts_AccountCache = 1000;
    InitAccountCache();
    AddDomainToTable("example.com", 1);
    WriteBenchAccounts(inst, "example.com", kAccountsPerDomain);
    const std::string address = "user" + std::to_string(kAccountsPerDomain - 1) + "@example.com";
    TUserSetting found;
    FindAccount(address, found, true, nullptr, false);
    for (auto _ : state) {
        if (!FindAccount(address, found, true, nullptr, false)) state.SkipWithError("not found");
    }
}
BENCHMARK(BM_FindAccountByAliasCached);

// Every record of 10 domains of 10,000 accounts, unscrambled and decoded.
void BM_EnumerateAllAccounts(benchmark::State& state) {
    StoreInstallation inst;
    MailServer().C_Accounts_Policies_Pass_Encrypt = 1;
    constexpr int kDomainsEnumerated = 10;
    for (int d = 0; d < kDomainsEnumerated; ++d) {
        const std::string domain = "domain" + std::to_string(d) + ".example";
        AddDomainToTable(domain, 1);
        WriteBenchAccounts(inst, domain, kAccountsPerDomain);
    }
    for (auto _ : state) {
        std::int64_t delivered = 0;
        for (int d = 0; d < kDomainsEnumerated; ++d) {
            TUserInfo info;
            if (!FindFirstAccount(GetDomainName(d), info)) state.SkipWithError("cannot start");
            while (!FindNextAccount(info)) ++delivered;
            FindCloseAccount(info);
        }
        if (delivered != std::int64_t{kDomainsEnumerated} * kAccountsPerDomain)
            state.SkipWithError("records missing");
    }
    state.SetItemsProcessed(state.iterations() * kDomainsEnumerated * kAccountsPerDomain);
}
BENCHMARK(BM_EnumerateAllAccounts)->Unit(benchmark::kMillisecond);

// 10,000 new accounts saved one by one into an empty domain (each save
// appends one record to users.cfg and flushes it).
void BM_SaveNewAccounts(benchmark::State& state) {
    StoreInstallation inst;
    MailServer().C_Accounts_Policies_Pass_Encrypt = 1;
    MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable = dctNone;
    AddDomainToTable("example.com", 1);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(inst.Root() + "config/example.com/users.cfg");
        ++round;
        state.ResumeTiming();
        for (int i = 0; i < kAccountsPerDomain; ++i) {
            TUserSetting s;
            const std::string alias = "user" + std::to_string(i);
            s.Aliases = alias;
            s.Variant.User.Mailbox = alias;
            s.Variant.User.Password = "pw" + std::to_string(round);
            std::int32_t recordNo = -1;
            if (!SaveAccount("example.com", s, recordNo, "bench")) {
                state.SkipWithError("save failed");
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kAccountsPerDomain);
}
BENCHMARK(BM_SaveNewAccounts)->Unit(benchmark::kMillisecond)->Iterations(3);

// The first alias of the middle account of a domain of 10,000 changed and
// saved: the record replaced (users.cfg rewritten whole) and the account's
// data renamed.
void BM_RenameAccountInLargeDomain(benchmark::State& state) {
    StoreInstallation inst;
    MailServer().C_Accounts_Policies_Pass_Encrypt = 1;
    MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable = dctNone;
    AddDomainToTable("example.com", 1);
    WriteBenchAccounts(inst, "example.com", kAccountsPerDomain);
    constexpr std::int32_t kRecord = kAccountsPerDomain / 2;
    TUserSetting s;
    if (LoadAccountRecord("example.com", s, kRecord) != kAccountsPerDomain) std::abort();
    std::filesystem::create_directories(inst.Root() + "mail/example.com/user5000/inbox");
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        s.Aliases = flip ? "renamed;user5000.other" : "user5000;user5000.other";
        std::int32_t recordNo = kRecord;
        if (!SaveAccount("example.com", s, recordNo, "bench")) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_RenameAccountInLargeDomain)->Unit(benchmark::kMillisecond);

}  // namespace

// PLAIN log-ins against a warm account cache of 10,000 accounts: each
// log-in walks the cache to its account and checks the password.
void BM_PlainLoginWarmCache(benchmark::State& state) {
    StoreInstallation inst;
    MailServer().C_Accounts_Policies_Pass_Encrypt = 1;
    MailServer().C_Accounts_Global_Accounts_DisableCache = 0;
    MailServer().C_Accounts_Global_Accounts_AccountCache = kAccountsPerDomain + 100;
    MailServer().C_Accounts_Policies_Login_Enable = 0;
    InitAccountCache();
    AddDomainToTable("example.com", 1);
    WriteBenchAccounts(inst, "example.com", kAccountsPerDomain);
    // Warm the cache in one pass over users.cfg, as the log-ins would.
    TUserInfo info;
    const std::int32_t loadTime = CacheClockNow();
    if (!FindFirstAccount("example.com", info)) state.SkipWithError("cannot warm the cache");
    while (!FindNextAccount(info))
        AccessAccountCache(MainAlias(info.Setting), "example.com", info.Setting, loadTime, false);
    FindCloseAccount(info);
    TUserSetting found;
    std::string domain;
    int i = 0;
    for (auto _ : state) {
        const std::string n = std::to_string(i);
        if (!AuthenticateAccount(gmPASS, "user" + n, "pw" + n, "", found, domain, "", true, false,
                                 true))
            state.SkipWithError("log-in refused");
        i = (i + 7919) % kAccountsPerDomain;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainLoginWarmCache)->Unit(benchmark::kMicrosecond);

// The same lookup in SQL storage: one indexed join of Users and Aliases in
// an SQLite account database of 10,000 accounts, the cache off.
void BM_FindAccountByAliasSQL(benchmark::State& state) {
    StoreInstallation inst;
    TMailServer& m = MailServer();
    m.C_Accounts_Policies_Pass_Encrypt = 1;
    m.C_Accounts_Global_Accounts_DisableCache = 1;
    m.Config.C_System_Storage_Accounts_ODBCConnString = "accounts.db;;;;;3";
    InstallDBRoutineTable();
    if (!EnsureDatabaseLoaded(false) || !DBCreateAccountTables()) {
        state.SkipWithError("no database");
        return;
    }
    AddDomainToTable("example.com", 1);
    {
        TPooledDBQuery q(AcquireAccountDBQuery());
        q->StartTransaction();
        for (int i = 0; i < kAccountsPerDomain; ++i) {
            TUserSetting s;
            const std::string alias = "user" + std::to_string(i);
            s.Aliases = alias + ";" + alias + ".other";
            s.NameComment = "User " + std::to_string(i);
            s.Variant.User.Mailbox = alias;
            s.Variant.User.Password = "pw" + std::to_string(i);
            std::int32_t id = -1;
            if (!WriteUserRow(*q, s, "example.com", id)) std::abort();
        }
        q->Commit();
    }
    m.Config.C_System_Storage_Accounts_StorageMode = dbDB;
    const std::string address = "user" + std::to_string(kAccountsPerDomain - 1) + "@example.com";
    TUserSetting found;
    for (auto _ : state) {
        if (!FindAccount(address, found, true, nullptr, false)) state.SkipWithError("not found");
    }
    m.Config.C_System_Storage_Accounts_StorageMode = dbStandard;
    RemoveDBRoutineTable();
    DBCloseAllConnections();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindAccountByAliasSQL)->Unit(benchmark::kMicrosecond);

namespace {

// The mask deletes: first the ten user100, user110 .. user190
// ("user1?0"), then every account whose last alias digit is 1 ("user*1",
// a tenth of the domain), in one domain of N accounts made by one import.
// The two deletes of one N and storage run on the same installation, the
// ten first; the rows of the SQLite anchor are the same.
constexpr const char* kMaskOfTen = "user1?0";
constexpr const char* kMaskOfTenth = "user*1";

std::int64_t DeletedBy(bool tenth, std::int64_t n) {
    return tenth ? n / 10 : 10;
}

// The installation of N accounts in files or in SQLite storage, made on
// its first use and let go after its second delete.
std::unique_ptr<bench::AccountStoreInstallation>& MaskDeleteInstallation(bool sql, std::int64_t n) {
    static std::map<std::pair<bool, std::int64_t>, std::unique_ptr<bench::AccountStoreInstallation>>
        made;
    std::unique_ptr<bench::AccountStoreInstallation>& inst = made[{sql, n}];
    if (!inst) {
        inst = std::make_unique<bench::AccountStoreInstallation>(sql);
        const std::string file =
            inst->WriteAccounts("accounts.csv", n, ",Bench User,Bench-Pass-1\n");
        inst->Run({"import", "account", file, "u_name", "u_password"});
        // Every account is there, the last one too.
        if (inst->Run({"display", "account", bench::Address(n - 1), "u_alias"}) != 0) inst.reset();
    }
    return inst;
}

void SetPerDeleted(benchmark::State& state, double seconds, std::int64_t deleted) {
    state.SetIterationTime(seconds);
    state.counters["deleted"] = static_cast<double>(deleted);
    state.counters["per_deleted_us"] = seconds * 1e6 / static_cast<double>(deleted);
}

// Args: SQL storage (0/1), the accounts of the domain, the tenth (0/1).
void BM_MaskDelete(benchmark::State& state) {
    const bool sql = state.range(0) != 0;
    const std::int64_t n = state.range(1);
    const bool tenth = state.range(2) != 0;
    std::unique_ptr<bench::AccountStoreInstallation>& inst = MaskDeleteInstallation(sql, n);
    if (!inst || !inst->Ok()) {
        state.SkipWithError("the installation could not be made");
        return;
    }
    const std::string mask = std::string(tenth ? kMaskOfTenth : kMaskOfTen) + "@bench.test";
    // What the import and the earlier runs wrote reaches the disk before
    // the clock starts, so their write-back is not counted here.
    ::sync();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (inst->Run({"delete", "account", mask}) != 0) state.SkipWithError("a delete failed");
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // The accounts are gone ("not found" is exit code 3).
    if (inst->Run({"display", "account", bench::Address(tenth ? 91 : 150), "u_alias"}) != 3)
        state.SkipWithError("an account is still there");
    SetPerDeleted(state, seconds, DeletedBy(tenth, n));
    if (tenth) inst.reset();
}

void MaskDeleteCases(benchmark::internal::Benchmark* b) {
    for (const int sql : {0, 1})
        for (const int n : {1000, 10000, 100000})
            for (const int tenth : {0, 1}) b->Args({sql, n, tenth});
    b->ArgNames({"sql", "accounts", "tenth"})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_MaskDelete)->Apply(MaskDeleteCases);

// SQLite's DELETE of the same rows (LIKE 'user1_0', then LIKE 'user%1') in
// a table of N rows, in autocommit mode.
void BM_AnchorSQLiteMaskDelete(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const bench::MailAdmInstallation folder;
    bench::AnchorDatabase db(folder.Path() + "/anchor.db");
    if (!db.db || !db.Insert(n)) {
        state.SkipWithError("sqlite failed");
        return;
    }
    double seconds = 0;
    for (const bool tenth : {false, true}) {
        const std::string sql = std::string("DELETE FROM Users WHERE U_Alias LIKE ") +
                                (tenth ? "'user%1'" : "'user1_0'");
        ::sync();
        const auto start = std::chrono::steady_clock::now();
        if (!db.Exec(sql)) state.SkipWithError("sqlite failed");
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (db.Changes() != DeletedBy(tenth, n)) state.SkipWithError("other rows deleted");
        if (tenth == (state.range(1) != 0)) seconds = took;
    }
    for (auto _ : state) {
    }
    SetPerDeleted(state, seconds, DeletedBy(state.range(1) != 0, n));
}
BENCHMARK(BM_AnchorSQLiteMaskDelete)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"accounts", "tenth"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
