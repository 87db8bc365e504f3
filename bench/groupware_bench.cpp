// The groupware store's result text: 10,000 event rows turned into result
// text by GWSelectToText, whole and as one page (position 9,000, limit
// 100), each beside the same rows read through the sqlite3 C API and
// joined without encoding in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "bench/BenchSQLiteFile.h"
#include "core/GlobalLocks.h"
#include "groupware/database/GWDatabase.h"

namespace {

using namespace corvane;

constexpr int kEvents = 10000;
const char* const kSelect =
    "SELECT EVN_ID, EvnTitle, EvnNote, EvnPriority, EvnStartDate "
    "FROM Events ORDER BY EvnStartDate";

// The event table in an SQLite file of its own, made once per run.
const std::string& EventsFile() {
    static const std::string file = [] {
        const std::string path = bench::FreshSQLiteFile(
            "corvane-groupware-bench",
            "CREATE TABLE Events (EVN_ID varchar(12), EvnTitle varchar(255), EvnNote "
            "text, EvnPriority integer, EvnStartDate integer)");
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Events VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < kEvents; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "%012x", 0x5f000000 + i);
            const std::string title = "Meeting " + std::to_string(i) + " with A & B";
            const std::string note = "Room 4.12, bring the agenda; call +49 30 1234";
            sqlite3_bind_text(insert, 1, id, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, note.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 4, i % 5);
            sqlite3_bind_int(insert, 5, 2460000 + i);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return path;
    }();
    return file;
}

void UseEventsStore() {
    CreateGlobalLocks(true);
    TGWDatabaseSettings settings;
    settings.ConnectionString = EventsFile() + ";;;;7;3";
    SetGWDatabaseSettings(settings);
}

void BM_GWSelectToText(benchmark::State& state) {
    UseEventsStore();
    const bool paged = state.range(0) != 0;
    const TGWPaging page{9000, 100};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = GWSelectToText(kSelect, paged ? &page : nullptr);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    const int rows = paged ? 100 : kEvents;
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * rows,
                                                  benchmark::Counter::kIsRate);
    state.counters["text_bytes"] = static_cast<double>(bytes);
    state.SetLabel(paged ? "LIMIT 9000,100" : "all 10,000 rows");
    CloseGWPool();
}
BENCHMARK(BM_GWSelectToText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The anchor: the same select through the sqlite3 C API, each row's fields
// joined with "&" and CR LF, without percent-encoding.
void BM_SQLiteCAPISelect(benchmark::State& state) {
    const bool paged = state.range(0) != 0;
    sqlite3* db = nullptr;
    sqlite3_open(EventsFile().c_str(), &db);
    const std::string sql = std::string(kSelect) + (paged ? " LIMIT 9000,100" : "");
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        std::string text;
        const int columns = sqlite3_column_count(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                const unsigned char* v = sqlite3_column_text(stmt, c);
                if (v) text += reinterpret_cast<const char*>(v);
                text += '&';
            }
            text += "\r\n";
        }
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(text.data());
    }
    sqlite3_close(db);
    const int rows = paged ? 100 : kEvents;
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * rows,
                                                  benchmark::Counter::kIsRate);
    state.SetLabel(paged ? "anchor, LIMIT 9000,100" : "anchor, all 10,000 rows");
}
BENCHMARK(BM_SQLiteCAPISelect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
