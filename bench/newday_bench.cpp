// The daily maintenance walk over every account of a store, in files and in
// an SQLite account database: 10,000 and 100,000 accounts in ten domains, one in a hundred with the
// old-mail options (an empty mailbox folder) and one in a hundred with a validity date in the
// future, as the day's work finds them. Beside it, in the same run, its anchor: one plain pass that
// reads every account record of the same store (FindFirstAccount / FindNextAccount, no work). The
// time per account is the counter "per_account" (seconds); both must stay flat from 10,000 to
// 100,000, the walk's a small multiple of the anchor's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchInstallation.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "db/DBPool.h"
#include "smtp/SMTPNewDay.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/CacheUnit.h"
#include "store/DBRoutineTable.h"
#include "store/DomainUnit.h"
#include "store/SQLAccountTables.h"
#include "store/UsersRowFormat.h"

namespace {

using namespace corvane;

constexpr int kDomains = 10;

// The records of Count users of Domain: one in a hundred with the old-mail
// options (its mailbox folder made under Root, empty), one in a hundred
// with a validity date in the future.
std::vector<TUserSetting> WalkRecords(const std::string& root, const std::string& domain,
                                      int count) {
    const double future = Now() + 400;
    std::vector<TUserSetting> records(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < records.size(); ++i) {
        TUserSetting& s = records[i];
        const std::string alias = "user" + std::to_string(i);
        s.Aliases = alias;
        s.NameComment = "User " + std::to_string(i);
        s.Variant.User.Mailbox = alias;
        s.Variant.User.Password = "pw" + std::to_string(i);
        s.Variant.User.Protocols = atIMAPPOP3;
        s.Variant.User.MailboxPath = domain + "/" + alias + "/";
        if (i % 100 == 1) {
            s.Variant.User.DeleteOlder = 1;
            s.Variant.User.DeleteOlderDays = 30;
            s.Variant.User.ForwardOlder = 1;
            s.Variant.User.ForwardOlderDays = 7;
            s.Variant.User.ForwardOlderTo = "keep@example.org";
            std::filesystem::create_directories(root + "mail/" + domain + "/" + alias + "/inbox");
        }
        if (i % 100 == 2) {
            s.Variant.User.ExpiryOn = 1;
            s.Variant.User.ExpiryDate = future;
        }
    }
    return records;
}

// An installation of Accounts users spread over kDomains domains, in
// users.cfg files or (SQL) in an SQLite account database.
class WalkInstallation : public bench::BenchInstallation {
  public:
    WalkInstallation(int accounts, bool sql) : sql_(sql) {
        TMailServer& m = MailServer();
        m.Config.DomainListConverted = 1;
        m.DomainCount = 0;
        m.C_Accounts_Policies_Pass_Encrypt = 1;
        m.C_Accounts_Global_Accounts_DisableCache = 1;
        LoadDomainList();
        if (sql) {
            m.Config.C_System_Storage_Accounts_ODBCConnString = "accounts.db;;;;;3";
            InstallDBRoutineTable();
            if (!EnsureDatabaseLoaded(false) || !DBCreateAccountTables()) std::abort();
        }
        for (int d = 0; d < kDomains; ++d) {
            const std::string domain = "domain" + std::to_string(d) + ".example";
            AddDomainToTable(domain, 1);
            const std::vector<TUserSetting> records =
                WalkRecords(Root(), domain, accounts / kDomains);
            if (!sql) {
                if (!WriteAccountFile(domain, records)) std::abort();
                continue;
            }
            TPooledDBQuery q(AcquireAccountDBQuery());
            q->StartTransaction();
            for (const TUserSetting& s : records) {
                std::int32_t id = -1;
                if (!WriteUserRow(*q, s, domain, id)) std::abort();
            }
            q->Commit();
        }
        if (sql) m.Config.C_System_Storage_Accounts_StorageMode = dbDB;
    }
    ~WalkInstallation() {
        ReleaseAccountAndDomainCaches();
        if (!sql_) return;
        MailServer().Config.C_System_Storage_Accounts_StorageMode = dbStandard;
        RemoveDBRoutineTable();
        DBCloseAllConnections();
    }

  private:
    bool sql_;
};

void PerAccount(benchmark::State& state, int accounts) {
    state.counters["per_account"] = benchmark::Counter(
        accounts, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The stores every benchmark here walks: 10,000 and 100,000 accounts, in
// files (sql 0) and in SQLite (sql 1), timed in milliseconds.
void StoreSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"accounts", "sql"})
        ->Args({10000, 0})
        ->Args({100000, 0})
        ->Args({10000, 1})
        ->Args({100000, 1})
        ->Unit(benchmark::kMillisecond);
}

// The day's account walk (DailyAccountMaintenance) over the store.
void BM_DailyAccountWalk(benchmark::State& state) {
    const int accounts = static_cast<int>(state.range(0));
    const bool sql = state.range(1) != 0;
    WalkInstallation inst(accounts, sql);
    // In SQL storage only the users with the walk's options are handed on.
    const int expected = sql ? 2 * accounts / 100 : accounts;
    for (auto _ : state) {
        TSMTPNewDayWork work;
        work.StartTime = Now();
        work.DailyAccountMaintenance();
        if (work.Counts.AccountsVisited != expected) state.SkipWithError("accounts missing");
    }
    PerAccount(state, accounts);
}
BENCHMARK(BM_DailyAccountWalk)->Apply(StoreSizes);

// Anchor: every record of the same store read once, with no work.
void BM_PlainRecordPass(benchmark::State& state) {
    const int accounts = static_cast<int>(state.range(0));
    const bool sql = state.range(1) != 0;
    WalkInstallation inst(accounts, sql);
    for (auto _ : state) {
        int read = 0;
        // Files: a pass per domain; SQL: one pass over every domain.
        for (int d = 0; d < (sql ? 1 : kDomains); ++d) {
            TUserInfo info;
            if (!FindFirstAccount(sql ? std::string() : GetDomainName(d), info))
                state.SkipWithError("cannot start");
            while (!FindNextAccount(info)) ++read;
            FindCloseAccount(info);
        }
        if (read != accounts) state.SkipWithError("records missing");
    }
    PerAccount(state, accounts);
}
BENCHMARK(BM_PlainRecordPass)->Apply(StoreSizes);

}  // namespace
