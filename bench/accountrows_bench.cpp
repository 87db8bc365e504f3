// Writing 10,000 account rows into the SQL Users table and reading them
// back: through the row format and the database layer (a pooled SQLite
// query), and the same statements through the sqlite3 C API directly, so
// the cost of the layer shows beside the cost of SQLite itself.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/GlobalLocks.h"
#include "db/DBInterface.h"
#include "db/DBPool.h"
#include "db/SQLSchema.h"
#include "store/SQLAccountTables.h"
#include "store/UsersRowFormat.h"

namespace {

using namespace corvane;

// Shared by both benchmarks as the number of rows written, the number expected back and the items
// reported, so the two rates stay comparable.
constexpr int kRows = 10000;

// Everything derives from i, so both benchmarks store the same data. For i = 7 the aliases are
// "user7;u7" and the mailbox path is "example.com/user7/".
TUserSetting SampleAccount(int i) {
    TUserSetting s;
    s.Kind = aaUser;
    s.NameComment = "User number " + std::to_string(i) + ";bench";
    s.Aliases = "user" + std::to_string(i) + ";u" + std::to_string(i);
    s.Variant.User.Mailbox = "user" + std::to_string(i);
    s.Variant.User.Password = "secret" + std::to_string(i);
    s.Variant.User.MailboxPath = "example.com/user" + std::to_string(i) + "/";
    s.Variant.User.MailboxLimit = 100000;
    s.Variant.User.ForwardTo = "fw" + std::to_string(i) + "@example.org";
    s.SetSendLimit(1000);
    return s;
}

// The returned path ends in a slash, which callers rely on when they append "rows.db" directly.
std::string BenchFolder() {
    const std::string folder =
        (std::filesystem::temp_directory_path() / "corvane-accountrows-bench/").string();
    std::filesystem::create_directories(folder);
    return folder;
}

// A fresh Users table without an Aliases table (each row is then one
// SELECT of the largest id and one INSERT on both sides).
void FreshDatabase(const std::string& folder) {
    // Connections are closed before the file is removed; one left open would go on using the
    // deleted file instead of the new one.
    DBCloseAllConnections();
    std::filesystem::remove(folder + "rows.db");
    CreateGlobalLocks(true);
    DBSetInstallFolder(folder);
    DBSetDefaultConnection("");
    DBSetDefaultConnection("rows.db;;;;;3");
    DBCreateAccountTables();
    ExecDefaultSQL("DROP TABLE Aliases");
}

void BM_AccountRowsThroughTheLayer(benchmark::State& state) {
    const std::string folder = BenchFolder();
    std::vector<TUserSetting> accounts;
    // The accounts are built before the loop, so the timed part covers turning them into rows but
    // not making them.
    for (int i = 0; i < kRows; ++i) accounts.push_back(SampleAccount(i));
    FreshDatabase(folder);
    for (auto _ : state) {
        // Emptying the table is not timed, but it is needed in each iteration: rows left from the
        // one before would make the second read return 20,000 and fail the count check.
        state.PauseTiming();
        ExecDefaultSQL("DELETE FROM Users");
        state.ResumeTiming();
        // Acquired inside the timed part, so the cost of getting a query from the pool counts
        // toward the layer.
        TPooledDBQuery q(AcquireAccountDBQuery());
        if (!q) {
            state.SkipWithError("no connection");
            break;
        }
        // One transaction spans all 10,000 inserts. Without it SQLite would commit each row
        // separately, and the commits would dominate the time.
        q->StartTransaction();
        for (const TUserSetting& s : accounts) {
            std::int32_t id = -1;
            if (!WriteUserRow(*q, s, "example.com", id)) {
                state.SkipWithError("write failed");
                return;
            }
        }
        q->Commit();
        q->SQL().Clear();
        q->SQL().Add("SELECT * FROM Users");
        q->Open();
        int read = 0;
        // Declared outside the read loop, so the same two objects are filled again for each row.
        TUserSetting back;
        std::string domain;
        while (!q->GetEOF()) {
            ReadUserRow(q.get(), back, domain, false);
            ++read;
            q->Next();
        }
        q->Close();
        // A short or long read marks the run as failed, so a fast but incomplete pass is not
        // reported as a result.
        if (read != kRows) state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    DBCloseAllConnections();
}
BENCHMARK(BM_AccountRowsThroughTheLayer)->Unit(benchmark::kMillisecond);

void BM_AccountRowsThroughSQLiteDirectly(benchmark::State& state) {
    const std::string folder = BenchFolder();
    FreshDatabase(folder);
    // FreshDatabase works through the layer's own connections; they are closed before the raw
    // handle below opens the same file.
    DBCloseAllConnections();
    // The statements the row format writes, with the ids they get.
    std::vector<std::string> inserts;
    for (int i = 0; i < kRows; ++i) {
        std::string sql, error;
        // The table is empty when the inserts run, so ids count up from 1: account 0 gets id 1 and
        // the last gets 10000. The texts are built ahead of the loop, so formatting them is not
        // timed here, while the layer's benchmark does include it.
        BuildUserRowStatement(DBDetailsOf(dbtSQLite), SampleAccount(i), "example.com", i + 1, true,
                              true, sql, error);
        inserts.push_back(sql);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open((folder + "rows.db").c_str(), &db) != SQLITE_OK) {
        state.SkipWithError("open failed");
        return;
    }
    // With synchronous off, SQLite hands its writes to the operating system without waiting for
    // the disk, so COMMIT does not measure a disk flush.
    sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM Users", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const std::string& sql : inserts) {
            // The largest id is queried before each insert only to match the layer's work per row.
            // The result goes unused, since the id is already in the prepared text. The statement
            // is prepared and finalized each time as well.
            sqlite3_stmt* max = nullptr;
            sqlite3_prepare_v2(db, "SELECT Max(U_ID) AS SingleValue FROM Users", -1, &max, nullptr);
            sqlite3_step(max);
            benchmark::DoNotOptimize(sqlite3_column_int(max, 0));
            sqlite3_finalize(max);
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_stmt* all = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM Users", -1, &all, nullptr);
        int read = 0;
        const int columns = sqlite3_column_count(all);
        while (sqlite3_step(all) == SQLITE_ROW) {
            // Asking for each column as text makes SQLite decode and, for numbers, convert the
            // value; stepping alone would leave much of that work undone.
            for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(sqlite3_column_text(all, c));
            ++read;
        }
        // Each statement must be finalized within its iteration: sqlite3_close refuses to close a
        // connection that still has open statements.
        sqlite3_finalize(all);
        if (read != kRows) state.SkipWithError("rows missing");
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_AccountRowsThroughSQLiteDirectly)->Unit(benchmark::kMillisecond);

}  // namespace
