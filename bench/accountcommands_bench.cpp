// mailadm's account commands run in this process (one TMailAdm run per
// command, as a batch of commands does) on an installation of its own that
// keeps its accounts in files: N create commands one after another, the
// same N commands as one batch file, one import of an N-line CSV file, the
// export of the N accounts and, in the domain of N, a lookup, a modify and
// a delete of ten by mask (find_one, modify_one, delete_10, wall seconds of
// one run) with the bytes per account of the in-memory index of users.cfg;
// the same batch, import and changes on an installation that keeps its
// accounts in SQLite, each command a mailadm program; at 1,000, 10,000
// and 100,000 accounts beside N rows inserted into SQLite in one
// transaction and the same bytes written sequentially; in a domain of
// 100,000 a modify, deletes by mask, a lookup and the export beside their
// anchors (SQLite UPDATE and DELETE, std::unordered_map, postmap -q, one
// read of users.cfg); and single mailadm program runs (a lookup, a create
// in the domain, a create in a second domain beside it) on domains of
// 1,000 and 100,000, wall time per run, each a process that starts with
// nothing of the store in memory. The counter per_account is the CPU time
// of one account (the wall time for the SQL benchmarks, whose work is done
// by child processes); import_, export_ and backup_per_account are wall
// times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include "testsupport/BuildPaths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/BenchAccountStore.h"
#include "bench/BenchInstallation.h"
#include "cli/MailAdm.h"
#include "startup/ServerStartup.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"

namespace {

using corvane::TMailAdm;
using corvane::bench::Address;
using corvane::bench::AnchorDatabase;
using BenchInstallation = corvane::bench::AccountStoreInstallation;

void SetPerAccount(benchmark::State& state, std::int64_t accounts) {
    state.counters["per_account"] = benchmark::Counter(
        static_cast<double>(accounts),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

double SecondsOf(const std::function<bool()>& step, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = step() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// In a domain of N accounts user0..user<N-1>, each one mailadm run timed by
// the wall clock: finding one account by address (find_one, the mean of 10
// runs), modifying one (modify_one) and deleting the ten user9? by mask
// (delete_10), as counters of State. False when a run failed.
bool TimeChangesInDomain(benchmark::State& state, const BenchInstallation& inst, std::int64_t n) {
    bool ok = true;
    double find = 0;
    for (int i = 0; i < 10; ++i)
        find += SecondsOf(
            [&] {
                std::string out;
                return inst.Run({"display", "account", Address(n / 2 + i), "u_alias"}, &out) == 0 &&
                       (inst.Program() || !out.empty());
            },
            ok);
    state.counters["find_one"] = find / 10;
    state.counters["modify_one"] = SecondsOf(
        [&] {
            return inst.Run({"modify", "account", Address(n / 3), "u_name", "Changed"}) == 0;
        },
        ok);
    state.counters["delete_10"] = SecondsOf(
        [&] {
            return inst.Run({"delete", "account", "user9?@bench.test"}) == 0;
        },
        ok);
    // The ten are gone ("not found" is exit code 3).
    return ok && inst.Run({"display", "account", Address(95), "u_alias"}) == 3;
}

// The account counts of the store benchmarks: 1,000, 10,000 and 100,000,
// one iteration each, in seconds.
void AccountCounts(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);
}

// N create commands, each its own run with its interface start and stop.
void BM_MailAdmCreateAccounts(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    // One iteration: the accounts of a second would meet those of the first.
    const BenchInstallation inst;
    if (!inst.Ok()) state.SkipWithError("the installation could not be made");
    for (auto _ : state) {
        for (std::int64_t i = 0; i < n; ++i) {
            if (inst.Run({"create", "account", Address(i), "u_name", "Bench User", "u_password",
                          "Bench-Pass-1"}) != 0) {
                state.SkipWithError("a create failed");
                break;
            }
        }
    }
    SetPerAccount(state, n);
}
BENCHMARK(BM_MailAdmCreateAccounts)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

// One import of an N-line file, then one export of the N accounts and one
// of their backup texts (u_backup), then the changes of TimeChangesInDomain
// and the bytes per account of the in-memory index of users.cfg.
void BM_MailAdmImportThenExport(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    double importSeconds = 0;
    double exportSeconds = 0;
    double backupSeconds = 0;
    const BenchInstallation inst;
    if (!inst.Ok()) state.SkipWithError("the installation could not be made");
    const std::string file =
        inst.WriteAccounts("accounts.csv", n, ",Bench User,Bench-Pass-1,\"sales, north\"\n");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (inst.Run({"import", "account", file, "u_name", "u_password", "u_comment"}) != 0)
            state.SkipWithError("the import failed");
        const auto imported = std::chrono::steady_clock::now();
        std::string out;
        if (inst.Run({"export", "account", "*@bench.test", "u_name", "u_password", "u_comment"},
                     &out) != 0 ||
            std::count(out.begin(), out.end(), '\n') != n)
            state.SkipWithError("the export did not list every account");
        const auto exported = std::chrono::steady_clock::now();
        if (inst.Run({"export", "account", "*@bench.test", "u_backup"}, &out) != 0 ||
            std::count(out.begin(), out.end(), '\n') != n)
            state.SkipWithError("the backup export did not list every account");
        const auto backedUp = std::chrono::steady_clock::now();
        importSeconds += std::chrono::duration<double>(imported - start).count();
        exportSeconds += std::chrono::duration<double>(exported - imported).count();
        backupSeconds += std::chrono::duration<double>(backedUp - exported).count();
    }
    SetPerAccount(state, n);
    const double runs = static_cast<double>(state.iterations());
    state.counters["import_per_account"] = importSeconds / runs / static_cast<double>(n);
    state.counters["export_per_account"] = exportSeconds / runs / static_cast<double>(n);
    state.counters["backup_per_account"] = backupSeconds / runs / static_cast<double>(n);
    std::int32_t records = 0;
    const std::size_t bytes = corvane::AccountIndexBytes("bench.test", &records);
    if (records > 0)
        state.counters["index_bytes_per_account"] =
            static_cast<double>(bytes) / static_cast<double>(records);
    if (!TimeChangesInDomain(state, inst, n)) state.SkipWithError("a change failed");
}
BENCHMARK(BM_MailAdmImportThenExport)->Apply(AccountCounts);

// One batch file of N create commands, run by one mailadm process (the
// interface starts and stops once for the whole file); with SQL on an
// installation that keeps its accounts in SQLite.
void RunBatchOfCreates(benchmark::State& state, bool sql) {
    const std::int64_t n = state.range(0);
    const BenchInstallation inst(sql);
    if (!inst.Ok()) state.SkipWithError("the installation could not be made");
    const std::string file = inst.Path() + "/creates.txt";
    {
        std::ofstream batch(file);
        for (std::int64_t i = 0; i < n; ++i)
            batch << "create account " << Address(i)
                  << " u_name \"Bench User\" u_password Bench-Pass-1\n";
    }
    for (auto _ : state) {
        if (inst.Run({"file", "batch", file}) != 0) state.SkipWithError("a create failed");
    }
    SetPerAccount(state, n);
}

void BM_MailAdmBatchOfCreates(benchmark::State& state) {
    RunBatchOfCreates(state, false);
}
BENCHMARK(BM_MailAdmBatchOfCreates)->Apply(AccountCounts);

void BM_SQLBatchOfCreates(benchmark::State& state) {
    RunBatchOfCreates(state, true);
}
BENCHMARK(BM_SQLBatchOfCreates)->Apply(AccountCounts)->UseRealTime();

// One import of an N-line file into SQLite storage (import_per_account, wall
// time), then the changes of TimeChangesInDomain.
void BM_SQLImportThenChanges(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const BenchInstallation inst(true);
    if (!inst.Ok()) state.SkipWithError("the installation could not be made");
    const std::string file = inst.WriteAccounts("accounts.csv", n, ",Bench User,Bench-Pass-1\n");
    double importSeconds = 0;
    for (auto _ : state) {
        bool ok = true;
        importSeconds += SecondsOf(
            [&] {
                return inst.Run({"import", "account", file, "u_name", "u_password"}) == 0;
            },
            ok);
        if (!ok) state.SkipWithError("the import failed");
    }
    SetPerAccount(state, n);
    state.counters["import_per_account"] =
        importSeconds / static_cast<double>(state.iterations()) / static_cast<double>(n);
    if (!TimeChangesInDomain(state, inst, n)) state.SkipWithError("a change failed");
}
BENCHMARK(BM_SQLImportThenChanges)->Apply(AccountCounts)->UseRealTime();

// ---------------------------------------------------------------------------
// Anchors

// Writes Bytes as the whole of File with one write and syncs it once;
// whether the file opened and took every byte.
bool WriteAndSync(const std::string& file, const std::string& bytes) {
    FILE* f = std::fopen(file.c_str(), "wb");
    const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f) {
        std::fflush(f);
        ::fdatasync(::fileno(f));
        std::fclose(f);
    }
    return ok;
}

// N rows inserted into SQLite in one transaction.
void BM_AnchorSQLiteInsert(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::string file =
        (std::filesystem::temp_directory_path() / "corvane-anchor.db").string();
    for (auto _ : state) {
        AnchorDatabase db(file);
        if (!db.db || !db.Insert(n)) state.SkipWithError("sqlite failed");
    }
    std::remove(file.c_str());
    SetPerAccount(state, n);
}
BENCHMARK(BM_AnchorSQLiteInsert)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The bytes of N account records written with one sequential write and
// synced once.
void BM_AnchorSequentialWrite(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::string file =
        (std::filesystem::temp_directory_path() / "corvane-anchor.bin").string();
    const std::string bytes(static_cast<std::size_t>(n) * sizeof(corvane::TUserSetting), 'r');
    for (auto _ : state)
        if (!WriteAndSync(file, bytes)) state.SkipWithError("write failed");
    std::remove(file.c_str());
    SetPerAccount(state, n);
}
BENCHMARK(BM_AnchorSequentialWrite)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// One account record appended to a file that already holds N records, and
// synced: what every create pays the file system, whatever the store does.
// The sync of an append grows with the file on most file systems; a create
// in a domain of N accounts should be set beside this figure at the same N.
void BM_AnchorAppendAndSync(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::string file =
        (std::filesystem::temp_directory_path() / "corvane-anchor-append.bin").string();
    if (!WriteAndSync(
            file, std::string(static_cast<std::size_t>(n) * sizeof(corvane::TUserSetting), 'r')))
        state.SkipWithError("write failed");
    const std::string record(sizeof(corvane::TUserSetting), 'a');
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) state.SkipWithError("open failed");
    for (auto _ : state) {
        if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
            ::fdatasync(fd) != 0)
            state.SkipWithError("append failed");
    }
    if (fd >= 0) ::close(fd);
    std::remove(file.c_str());
    state.counters["file_records"] = static_cast<double>(n);
}
BENCHMARK(BM_AnchorAppendAndSync)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// A domain of 100,000

constexpr std::int64_t kLarge = 100000;

// An installation with N accounts, made by one import of the file Name.
std::unique_ptr<BenchInstallation> ImportedInstallation(std::int64_t n, const std::string& name) {
    auto made = std::make_unique<BenchInstallation>();
    made->Run({"import", "account", made->WriteAccounts(name, n, ",Bench User,Bench-Pass-1\n"),
               "u_name", "u_password"});
    return made;
}

// The installation with kLarge accounts, made once and removed when the
// program ends.
const BenchInstallation& LargeInstallation() {
    static const std::unique_ptr<BenchInstallation> inst =
        ImportedInstallation(kLarge, "large.csv");
    return *inst;
}

// One modify of one account.
void BM_LargeModifyOne(benchmark::State& state) {
    const BenchInstallation& inst = LargeInstallation();
    std::int64_t i = 0;
    for (auto _ : state) {
        if (inst.Run({"modify", "account", Address(50000), "u_name",
                      "Name " + std::to_string(i++)}) != 0)
            state.SkipWithError("the modify failed");
    }
}
BENCHMARK(BM_LargeModifyOne)->Iterations(20)->Unit(benchmark::kMillisecond);

// The installation with 1,000 accounts, made the same way.
const BenchInstallation& SmallInstallation() {
    static const std::unique_ptr<BenchInstallation> inst = ImportedInstallation(1000, "small.csv");
    return *inst;
}

// The installation of Accounts accounts (kLarge, else 1,000), made on its
// first use.
const BenchInstallation& InstallationOf(std::int64_t accounts) {
    return accounts == kLarge ? LargeInstallation() : SmallInstallation();
}

// One mailadm program run on the installation with a domain of N
// accounts (made before the timed loop): the process starts with nothing
// of the store in memory, as an administrator's command or a script's
// does. Wall time per run.
void RunProcess(benchmark::State& state, const std::vector<std::string>& words) {
    std::vector<std::string> argv{CORVANE_MAILADM, "-q", "-p",
                                  InstallationOf(state.range(0)).Path()};
    argv.insert(argv.end(), words.begin(), words.end());
    if (corvane::bench::RunQuietly(argv) != 0) state.SkipWithError("mailadm failed");
}

// The timed loop of single program runs that each create one account,
// Name + a count + Domain, with a password.
void RunCreates(benchmark::State& state, const std::string& name, const std::string& domain) {
    std::int64_t i = 0;
    for (auto _ : state)
        RunProcess(state, {"create", "account", name + std::to_string(i++) + domain, "u_password",
                           "Bench-Pass-1"});
}

// The domain sizes of the single program runs, 1,000 and kLarge: ten runs
// each, wall time in milliseconds.
void ProcessRuns(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(kLarge)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Finding one account by address in its own process.
void BM_ProcessFindOne(benchmark::State& state) {
    InstallationOf(state.range(0));
    for (auto _ : state) RunProcess(state, {"display", "account", Address(777), "u_alias"});
}
BENCHMARK(BM_ProcessFindOne)->Apply(ProcessRuns);

// Creating one account in its own process, in the domain of N accounts.
void BM_ProcessCreateInDomain(benchmark::State& state) {
    InstallationOf(state.range(0));
    RunCreates(state, "proc", "@bench.test");
}
BENCHMARK(BM_ProcessCreateInDomain)->Apply(ProcessRuns);

// Creating one account in its own process in a second domain, beside the
// domain of N accounts (the mailbox check and the group walk of a save
// visit every domain).
void BM_ProcessCreateBeside(benchmark::State& state) {
    const BenchInstallation& inst = InstallationOf(state.range(0));
    if (inst.Run({"create", "domain", "other.test"}) != 0)
        state.SkipWithError("the domain could not be made");
    RunCreates(state, "other", "@other.test");
}
BENCHMARK(BM_ProcessCreateBeside)->Apply(ProcessRuns);

// Deletes by mask: 10 accounts (user9000?), then 10% (every user...1).
void BM_LargeDeleteByMask(benchmark::State& state) {
    const BenchInstallation& inst = LargeInstallation();
    const std::string mask = state.range(0) == 10 ? "user9000?@bench.test" : "user*1@bench.test";
    for (auto _ : state) {
        if (inst.Run({"delete", "account", mask}) != 0) state.SkipWithError("a delete failed");
    }
    state.counters["deleted"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_LargeDeleteByMask)->Arg(10)->Arg(kLarge / 10)->Iterations(1)->Unit(benchmark::kSecond);

// The same UPDATE and DELETEs on kLarge SQLite rows.
void BM_AnchorSQLiteChanges(benchmark::State& state) {
    const std::string file =
        (std::filesystem::temp_directory_path() / "corvane-anchor2.db").string();
    AnchorDatabase db(file);
    if (!db.db || !db.Insert(kLarge)) state.SkipWithError("sqlite failed");
    const char* sql[] = {"UPDATE Users SET U_Record = zeroblob(2848) WHERE U_Alias = 'user50000'",
                         "DELETE FROM Users WHERE U_Alias LIKE 'user9000_'",
                         "DELETE FROM Users WHERE U_Alias LIKE 'user%1'"};
    for (auto _ : state) {
        if (!db.Exec(sql[state.range(0)])) state.SkipWithError("sqlite failed");
    }
    std::remove(file.c_str());
}
BENCHMARK(BM_AnchorSQLiteChanges)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

// Finding one account by address (one mailadm run: the interface starts,
// the account is found and shown).
void BM_LargeFindOne(benchmark::State& state) {
    const BenchInstallation& inst = LargeInstallation();
    for (auto _ : state) {
        std::string out;
        if (inst.Run({"display", "account", Address(77777), "u_alias"}, &out) != 0 || out.empty())
            state.SkipWithError("the account was not found");
    }
}
BENCHMARK(BM_LargeFindOne)->Iterations(50)->Unit(benchmark::kMicrosecond);

void BM_AnchorUnorderedMapFind(benchmark::State& state) {
    std::unordered_map<std::string, std::int64_t> map;
    for (std::int64_t i = 0; i < kLarge; ++i) map.emplace(Address(i), i);
    const std::string wanted = Address(77777);
    for (auto _ : state) benchmark::DoNotOptimize(map.find(wanted));
}
BENCHMARK(BM_AnchorUnorderedMapFind)->Unit(benchmark::kNanosecond);

// postmap -q on a hash map of the same addresses (one process per query;
// postmap reads its settings from a folder of its own with an empty
// main.cf).
void BM_AnchorPostmapQuery(benchmark::State& state) {
    const std::string folder =
        (std::filesystem::temp_directory_path() / "corvane-anchor-postfix").string();
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/main.cf").close();
    const std::string base = folder + "/map";
    {
        std::ofstream map(base);
        for (std::int64_t i = 0; i < kLarge; ++i) map << Address(i) << " " << i << "\n";
    }
    const std::string postmap = "postmap -c " + folder + " ";
    if (std::system((postmap + "hash:" + base + " 2>/dev/null").c_str()) != 0) {
        state.SkipWithError("postmap is not installed");
        return;
    }
    const std::string query = postmap + "-q " + Address(77777) + " hash:" + base + " >/dev/null";
    for (auto _ : state)
        if (std::system(query.c_str()) != 0) state.SkipWithError("postmap failed");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_AnchorPostmapQuery)->Iterations(50)->Unit(benchmark::kMicrosecond);

// The export of every account, beside one read of users.cfg.
void BM_LargeExportAll(benchmark::State& state) {
    const BenchInstallation& inst = LargeInstallation();
    for (auto _ : state) {
        std::string out;
        if (inst.Run({"export", "account", "*@bench.test", "u_name"}, &out) != 0)
            state.SkipWithError("the export failed");
        state.counters["lines"] = static_cast<double>(std::count(out.begin(), out.end(), '\n'));
    }
}
BENCHMARK(BM_LargeExportAll)->Iterations(1)->Unit(benchmark::kMillisecond);

// One read of a file of kLarge records, the size of users.cfg.
void BM_AnchorReadUsersFileOnce(benchmark::State& state) {
    const std::string file =
        (std::filesystem::temp_directory_path() / "corvane-anchor-users.cfg").string();
    const std::size_t size = static_cast<std::size_t>(kLarge) * sizeof(corvane::TUserSetting);
    {
        std::ofstream out(file, std::ios::binary);
        const std::string bytes(size, 'r');
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string bytes(size, '\0');
    for (auto _ : state) {
        FILE* f = std::fopen(file.c_str(), "rb");
        if (!f || std::fread(bytes.data(), 1, size, f) != size) state.SkipWithError("read failed");
        if (f) std::fclose(f);
        benchmark::DoNotOptimize(bytes.data());
    }
    std::remove(file.c_str());
}
BENCHMARK(BM_AnchorReadUsersFileOnce)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
