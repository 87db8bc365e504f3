// 10,000 row inserts and a select of the 10,000 rows on each database back
// end in one run: SQLite, MySQL (a private MariaDB server), ODBC over the
// MariaDB and the SQLite drivers, and Firebird (a private server). The
// servers are started on loopback for the run and stopped at its end; a
// back end whose server program is missing is skipped with a message.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "db/DBInterface.h"
#include "testsupport/DBServers.h"

namespace {

using namespace corvane;
using namespace corvane::testing;

constexpr int kRows = 10000;

enum Backend : int { bSQLite, bMySQL, bODBCMariaDB, bODBCSQLite, bFirebird };

// The servers of the run, started on first use.
struct Servers {
    TempDir scratch;
    std::unique_ptr<MariaDBServer> maria;
    std::unique_ptr<FirebirdServer> firebird;
    std::unique_ptr<ODBCSetup> odbc;
    std::string mariaError, firebirdError;
    bool mariaTried = false, firebirdTried = false;

    static Servers& Get() {
        static Servers s;
        return s;
    }

    MariaDBServer* Maria() {
        if (!mariaTried) {
            mariaTried = true;
            maria = std::make_unique<MariaDBServer>();
            mariaError = maria->Start();
            if (!mariaError.empty()) maria.reset();
        }
        return maria.get();
    }
    FirebirdServer* Firebird() {
        if (!firebirdTried) {
            firebirdTried = true;
            firebird = std::make_unique<FirebirdServer>();
            firebirdError = firebird->Start();
            if (!firebirdError.empty()) firebird.reset();
        }
        return firebird.get();
    }
    ODBCSetup& ODBC() {
        if (!odbc) {
            odbc = std::make_unique<ODBCSetup>();
            odbc->AddDataSource("bench_sqlite",
                                {"Driver=SQLite3", "Database=" + odbc->Dir().File("bench.db")});
            if (MariaDBServer* m = Maria())
                odbc->AddDataSource("bench_maria",
                                    {"Driver=MariaDB", "SERVER=127.0.0.1",
                                     "PORT=" + std::to_string(m->Port()), "DATABASE=corvane"});
            odbc->Activate();
        }
        return *odbc;
    }

    // The connection string of Backend; '' with Why set when it cannot run.
    std::string ConnectionOf(int backend, std::string& why) {
        switch (backend) {
            case bSQLite:
                return scratch.File("bench.db") + ";;;;;3";
            case bMySQL:
                if (!Maria()) break;
                return "corvane;" + maria->User() + ";" + maria->Password() + ";" +
                       maria->Socket() + ";;2";
            case bODBCMariaDB:
                if (!Maria()) break;
                ODBC();
                return "bench_maria;" + maria->User() + ";" + maria->Password() + ";;3;1";
            case bODBCSQLite:
                ODBC();
                return "bench_sqlite;;;;7;1";
            case bFirebird:
                if (!Firebird()) break;
                return firebird->Attach(firebird->Database()) + ";SYSDBA;" + firebird->Password() +
                       ";;;4";
        }
        why = backend == bFirebird ? firebirdError : mariaError;
        return std::string();
    }
};

void Run(TDBQuery& q, const std::string& sql, bool open = false) {
    q.SQL().Clear();
    q.SQL().Add(sql);
    q.Execute(open);
}

// Ends a statement; ODBC refuses to close one without a result.
void Done(TDBQuery& q) {
    try {
        q.Close();
    } catch (const Exception&) {
    }
}

void BM_InsertThenSelect10000Rows(benchmark::State& state) {
    const int backend = static_cast<int>(state.range(0));
    std::string why;
    const std::string connection = Servers::Get().ConnectionOf(backend, why);
    if (connection.empty()) {
        state.SkipWithError(("server not running: " + why).c_str());
        return;
    }
    TDBConnection conn("/", dbtDefault, "", 0, "");
    conn.SetConnectionString(connection);
    TDBQuery q;
    try {
        conn.Connect();
        q.SetConnection(&conn);
    } catch (const Exception& e) {
        state.SkipWithError(e.Message().c_str());
        return;
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string table = "bench_rows_" + std::to_string(round++);
        try {
            Run(q, "DROP TABLE " + table);
        } catch (const Exception&) {
        }
        Done(q);
        Run(q, "CREATE TABLE " + table + " (id integer, name varchar(60))");
        Done(q);
        state.ResumeTiming();

        q.StartTransaction();
        for (int i = 0; i < kRows; ++i)
            Run(q, "INSERT INTO " + table + " (id, name) VALUES (" + std::to_string(i) +
                       ", 'row number " + std::to_string(i) + "')");
        q.Commit();
        Done(q);

        Run(q, "SELECT id, name FROM " + table + " ORDER BY id", true);
        std::int64_t sum = 0;
        int rows = 0;
        while (!q.GetEOF()) {
            sum += q.FieldByName("id").AsInteger();
            benchmark::DoNotOptimize(q.FieldByName("name").AsString());
            ++rows;
            q.Next();
        }
        Done(q);
        if (rows != kRows) state.SkipWithError("rows lost");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows * 2);
}
BENCHMARK(BM_InsertThenSelect10000Rows)
    ->ArgName("backend")
    ->Arg(bSQLite)
    ->Arg(bMySQL)
    ->Arg(bODBCMariaDB)
    ->Arg(bODBCSQLite)
    ->Arg(bFirebird)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
