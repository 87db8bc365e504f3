// Groupware sessions: lookups of the session table by id with 1, 16 and 64
// threads beside an uncontended std::unordered_map lookup of the same keys,
// and one session transaction of 5,000 statements (while a second call on
// the same session waits its turn) beside the same statements in one raw
// SQLite transaction, in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/BenchSQLiteFile.h"
#include "core/GlobalLocks.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/session/GWSessions.h"
#include "groupware/session/GWTransactions.h"

namespace {

using namespace corvane;

constexpr int kSessions = 1000;
constexpr int kStatements = 5000;

// The logged-in sessions, made once per run; entry ids of each as well.
struct TSessions {
    std::vector<std::string> EntryIds;
    std::vector<TGWSessionRef> Refs;
    std::unordered_map<std::string, TGWSessionRef> Map;
};

const TSessions& Sessions() {
    static const TSessions* const sessions = [] {
        CreateGlobalLocks(true);
        CreateGWSessionTable(3600, 0);
        auto* s = new TSessions;
        for (int i = 0; i < kSessions; ++i) {
            auto ref = std::make_shared<TGWSessionObject>();
            ref->SessionID = NewSessionKey();
            ref->Email = "user" + std::to_string(i) + "@example.com";
            AddGWSessionObject(ref);
            s->EntryIds.push_back(ref->SessionID + "-" + NewSessionKey());
            s->Map.emplace(ref->SessionID, ref);
            s->Refs.push_back(std::move(ref));
        }
        return s;
    }();
    return *sessions;
}

void BM_GWSessionLookup(benchmark::State& state) {
    const TSessions& s = Sessions();
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        TGWSessionRef ref = GetGWSessionObject(s.EntryIds[i++ % s.EntryIds.size()]);
        benchmark::DoNotOptimize(ref.get());
    }
    state.counters["lookups/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel("entry id, table under tlStandard");
}
BENCHMARK(BM_GWSessionLookup)->Threads(1)->Threads(16)->Threads(64)->UseRealTime();

// The anchor: the same keys in an unordered map read without any lock (the
// map never changes), cutting the key off the entry id as the table does.
void BM_UnorderedMapLookup(benchmark::State& state) {
    const TSessions& s = Sessions();
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        const std::string& id = s.EntryIds[i++ % s.EntryIds.size()];
        const auto it = s.Map.find(id.substr(0, id.find('-')));
        TGWSessionRef ref = it == s.Map.end() ? nullptr : it->second;
        benchmark::DoNotOptimize(ref.get());
    }
    state.counters["lookups/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel("anchor, std::unordered_map, no lock");
}
BENCHMARK(BM_UnorderedMapLookup)->Threads(1)->Threads(16)->Threads(64)->UseRealTime();

// The event table in an SQLite file of its own.
const std::string& EventsFile() {
    static const std::string file = bench::FreshSQLiteFile(
        "corvane-gwsessions-bench",
        "CREATE TABLE Events (EVN_ID varchar(12), EvnTitle varchar(255), EvnPriority integer)");
    return file;
}

std::vector<std::string> InsertStatements() {
    std::vector<std::string> sql;
    for (int i = 0; i < kStatements; ++i)
        sql.push_back("INSERT INTO Events (EVN_ID, EvnTitle, EvnPriority) VALUES ('" +
                      std::to_string(0x5f000000 + i) + "', 'Meeting " + std::to_string(i) + "', " +
                      std::to_string(i % 5) + ")");
    return sql;
}

void ClearEvents() {
    sqlite3* db = nullptr;
    sqlite3_open(EventsFile().c_str(), &db);
    sqlite3_exec(db, "DELETE FROM Events", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void BM_GWSessionTransaction(benchmark::State& state) {
    const TSessions& sessions = Sessions();
    TGWDatabaseSettings settings;
    settings.ConnectionString = EventsFile() + ";;;;7;3";
    SetGWDatabaseSettings(settings);
    const std::vector<std::string> sql = InsertStatements();
    const std::string id = sessions.EntryIds.front();
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        ClearEvents();
        state.ResumeTiming();
        std::thread second;
        {
            TGWSessionCall call(id);
            TGWTransaction tx(*call);
            // A second call on the same session: it waits for this one.
            second = std::thread([&] {
                TGWSessionCall other(id);
                ok = ExecOrQueueSQL(*other, "UPDATE Events SET EvnPriority = 9 WHERE EVN_ID = ''",
                                    false) &&
                     ok;
            });
            for (const std::string& s : sql) ExecOrQueueSQL(*call, s, false);
            ok = tx.End() && ok;
        }
        second.join();
    }
    if (!ok) state.SkipWithError("a transaction failed");
    CloseGWPool();
    state.counters["statements/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kStatements, benchmark::Counter::kIsRate);
    state.SetLabel("5,000 inserts, one session transaction, second call waiting");
}
BENCHMARK(BM_GWSessionTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same statements in one raw SQLite transaction.
void BM_SQLiteRawTransaction(benchmark::State& state) {
    const std::vector<std::string> sql = InsertStatements();
    sqlite3* db = nullptr;
    sqlite3_open(EventsFile().c_str(), &db);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM Events", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const std::string& s : sql) sqlite3_exec(db, s.c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    state.counters["statements/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kStatements, benchmark::Counter::kIsRate);
    state.SetLabel("anchor, sqlite3_exec in BEGIN/COMMIT");
}
BENCHMARK(BM_SQLiteRawTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
