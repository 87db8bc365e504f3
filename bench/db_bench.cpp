// The SQL text routines on long values, and one pooled statement on SQLite
// (acquire, run, release: no connect once the slot is connected).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/GlobalLocks.h"
#include "db/DBPool.h"
#include "db/SQLText.h"

namespace {

using namespace corvane;

std::string MixedText(std::size_t n) {
    const std::string piece = "O'Brien \\ path; a = 'x' ";
    std::string s;
    while (s.size() < n) s += piece;
    s.resize(n);
    return s;
}

void BM_QuoteSQLString(benchmark::State& state) {
    const std::string value = MixedText(static_cast<std::size_t>(state.range(0)));
    const TDBDetails mysql = DBDetailsOf(dbtMySQL);
    for (auto _ : state) benchmark::DoNotOptimize(QuoteSQLString(mysql, value));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QuoteSQLString)->Arg(64)->Arg(65536);

void BM_IsSafeSQLCondition(benchmark::State& state) {
    std::string condition;
    while (condition.size() < static_cast<std::size_t>(state.range(0)))
        condition += "(name = 'O''Brien' AND [into] = 1) OR ";
    condition += "a = 1";
    const TDBDetails details = DBDetailsOf(dbtMSSQL);
    for (auto _ : state) {
        std::string c = condition;
        benchmark::DoNotOptimize(IsSafeSQLCondition(c, details, false));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(condition.size()));
}
BENCHMARK(BM_IsSafeSQLCondition)->Arg(64)->Arg(65536);

void BM_PooledSQLiteStatement(benchmark::State& state) {
    CreateGlobalLocks(true);
    const std::string folder =
        (std::filesystem::temp_directory_path() / "corvane-db-bench/").string();
    std::filesystem::create_directories(folder);
    DBSetInstallFolder(folder);
    DBSetDefaultConnection("bench.db;;;;;3");
    for (auto _ : state) {
        TDBQuery* q = AcquireAccountDBQuery();
        if (!q) {
            state.SkipWithError("no connection");
            break;
        }
        q->SQL().Clear();
        q->SQL().Add("SELECT 1");
        q->Open();
        benchmark::DoNotOptimize(q->FieldByName("1").AsInteger());
        ReleaseDBQuery(q);
    }
    DBCloseAllConnections();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PooledSQLiteStatement);

}  // namespace
