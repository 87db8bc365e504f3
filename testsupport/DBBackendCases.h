// The database back ends as test cases: for each, a connection string to a
// database of its own (the servers are started once per test program, on
// first use, and stopped at its end), the column types of its dialect and
// an independent client that reads what the back end wrote.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "db/FirebirdClient.h"
#include "testsupport/DBServers.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane::testing {

enum class DBBackendKind { SQLite, MySQL, ODBCMariaDB, ODBCMariaDBWide, ODBCSQLite, Firebird };

// The servers of one test program, each started on first use.
class DBTestServers {
  public:
    static DBTestServers& Get() {
        static DBTestServers servers;
        return servers;
    }

    // The running MariaDB server; nullptr with Why set when it cannot run.
    MariaDBServer* MariaDB(std::string& why, bool& missing) {
        std::lock_guard<std::mutex> g(lock_);
        missing = !MariaDBServer::Missing().empty();
        if (missing) {
            why = MariaDBServer::Missing();
            return nullptr;
        }
        if (!mariaTried_) {
            mariaTried_ = true;
            maria_ = std::make_unique<MariaDBServer>();
            mariaError_ = maria_->Start();
            if (!mariaError_.empty()) maria_.reset();
        }
        why = mariaError_;
        return maria_.get();
    }

    FirebirdServer* Firebird(std::string& why, bool& missing) {
        std::lock_guard<std::mutex> g(lock_);
        missing = !FirebirdServer::Missing().empty();
        if (missing) {
            why = FirebirdServer::Missing();
            return nullptr;
        }
        if (!fbTried_) {
            fbTried_ = true;
            fb_ = std::make_unique<FirebirdServer>();
            fbError_ = fb_->Start();
            if (!fbError_.empty()) fb_.reset();
        }
        why = fbError_;
        return fb_.get();
    }

    // The ODBC set-up with its data sources "corvane_maria" (when MariaDB
    // runs) and "corvane_sqlite".
    ODBCSetup& ODBC(MariaDBServer* maria) {
        std::lock_guard<std::mutex> g(lock_);
        if (!odbc_) {
            odbc_ = std::make_unique<ODBCSetup>();
            odbc_->AddDataSource("corvane_sqlite",
                                 {"Driver=SQLite3", "Database=" + odbc_->Dir().File("odbc.db")});
        }
        if (maria && !odbcMaria_) {
            odbcMaria_ = true;
            odbc_->AddDataSource("corvane_maria", {"Driver=MariaDB", "SERVER=127.0.0.1",
                                                   "PORT=" + std::to_string(maria->Port()),
                                                   "DATABASE=corvane", "CHARSET=utf8mb4"});
        }
        odbc_->Activate();
        return *odbc_;
    }

    const TempDir& Scratch() const { return scratch_; }

    void StopAll() {
        std::lock_guard<std::mutex> g(lock_);
        if (maria_) maria_->Stop();
        if (fb_) fb_->Stop();
    }

  private:
    std::mutex lock_;
    std::unique_ptr<MariaDBServer> maria_;
    std::unique_ptr<FirebirdServer> fb_;
    std::unique_ptr<ODBCSetup> odbc_;
    bool mariaTried_ = false, fbTried_ = false, odbcMaria_ = false;
    std::string mariaError_, fbError_;
    TempDir scratch_;
};

// Stops the servers when the test program ends.
class DBTestServersEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { threadsAtStart_ = ThreadCount(); }
    void TearDown() override {
        // The Firebird client's own threads end before its server goes, and
        // before the leak check at exit stops the threads of the process:
        // a thread still winding down under that check can crash it.
        // The client keeps one thread of its own blocked for the life of the
        // process, so the wait ends as well once the number of threads has
        // stayed the same for a quarter of a second (three at the most).
        UnloadFirebirdLibrary();
        const auto now = [] { return std::chrono::steady_clock::now(); };
        const auto until = now() + std::chrono::seconds(3);
        std::size_t count = ThreadCount();
        auto since = now();
        while (count > threadsAtStart_ && now() < until &&
               now() - since < std::chrono::milliseconds(250)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::size_t latest = ThreadCount();
            if (latest != count) since = now();
            count = latest;
        }
        DBTestServers::Get().StopAll();
    }

  private:
    // The number of threads of this process.
    static std::size_t ThreadCount() {
        std::error_code ec;
        std::size_t n = 0;
        for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
             it.increment(ec))
            ++n;
        return n;
    }
    std::size_t threadsAtStart_ = 0;
};

// One back end as a test sees it.
struct DBBackendTarget {
    DBBackendKind Kind;
    std::string Connection;  // '' when unavailable
    std::string Skip;        // why the server program is missing
    std::string Failure;     // why a server that is installed did not run
    MariaDBServer* Maria = nullptr;
    FirebirdServer* Firebird = nullptr;
    std::string SQLiteFile;  // the file of the SQLite and SQLite ODBC cases

    // Column types of the dialect.
    std::string Float() const {
        switch (Kind) {
            case DBBackendKind::SQLite:
            case DBBackendKind::ODBCSQLite:
                return "REAL";
            case DBBackendKind::Firebird:
                return "double precision";
            default:
                return "double";
        }
    }
    std::string Stamp() const {
        return Kind == DBBackendKind::MySQL || Kind == DBBackendKind::ODBCMariaDB ||
                       Kind == DBBackendKind::ODBCMariaDBWide
                   ? "datetime"
                   : "timestamp";
    }
    std::string LongText() const {
        switch (Kind) {
            case DBBackendKind::SQLite:
            case DBBackendKind::ODBCSQLite:
                return "text";
            case DBBackendKind::Firebird:
                return "blob sub_type text";
            default:
                return "longtext";
        }
    }
    bool IsMariaDB() const { return Maria != nullptr; }

    // Runs SQL with the back end's own command-line client and gives its
    // output: tab-separated rows for MariaDB, '|'-separated for sqlite3,
    // isql's table for Firebird.
    ToolResult ReadWithClient(const std::string& sql) const {
        if (Maria) return Maria->ClientSQL(sql);
        if (Firebird) return Firebird->IsqlSQL(sql);
        return RunTool("/usr/bin/sqlite3 " + SQLiteFile + " \"" + sql + "\"", 60);
    }
};

inline const char* DBBackendName(DBBackendKind k) {
    switch (k) {
        case DBBackendKind::SQLite:
            return "SQLite";
        case DBBackendKind::MySQL:
            return "MySQL";
        case DBBackendKind::ODBCMariaDB:
            return "ODBCMariaDB";
        case DBBackendKind::ODBCMariaDBWide:
            return "ODBCMariaDBWide";
        case DBBackendKind::ODBCSQLite:
            return "ODBCSQLite";
        case DBBackendKind::Firebird:
            return "Firebird";
    }
    return "";
}

inline void PrintTo(DBBackendKind k, std::ostream* os) {
    *os << DBBackendName(k);
}

// The target of Kind, starting its server when needed.
inline DBBackendTarget DBBackendTargetOf(DBBackendKind kind) {
    DBTestServers& servers = DBTestServers::Get();
    DBBackendTarget t;
    t.Kind = kind;
    std::string why;
    bool missing = false;
    switch (kind) {
        case DBBackendKind::SQLite:
            t.SQLiteFile = servers.Scratch().File("suite.db");
            t.Connection = t.SQLiteFile + ";;;;;3";
            break;
        case DBBackendKind::MySQL:
            t.Maria = servers.MariaDB(why, missing);
            if (t.Maria)
                t.Connection = "corvane;" + t.Maria->User() + ";" + t.Maria->Password() +
                               ";127.0.0.1:" + std::to_string(t.Maria->Port()) + ";;2";
            break;
        case DBBackendKind::ODBCMariaDB:
        case DBBackendKind::ODBCMariaDBWide:
            if (!ODBCSetup::Missing(ODBCSetup::kMariaDBDriver).empty()) {
                missing = true;
                why = ODBCSetup::Missing(ODBCSetup::kMariaDBDriver);
                break;
            }
            t.Maria = servers.MariaDB(why, missing);
            if (t.Maria) {
                servers.ODBC(t.Maria);
                t.Connection = "corvane_maria;" + t.Maria->User() + ";" + t.Maria->Password() +
                               ";;3;" + (kind == DBBackendKind::ODBCMariaDB ? "1" : "5");
            }
            break;
        case DBBackendKind::ODBCSQLite:
            if (!ODBCSetup::Missing(ODBCSetup::kSQLiteDriver).empty()) {
                missing = true;
                why = ODBCSetup::Missing(ODBCSetup::kSQLiteDriver);
                break;
            }
            t.SQLiteFile = servers.ODBC(nullptr).Dir().File("odbc.db");
            t.Connection = "corvane_sqlite;;;;7;1";
            break;
        case DBBackendKind::Firebird:
            t.Firebird = servers.Firebird(why, missing);
            if (t.Firebird)
                t.Connection = t.Firebird->Attach(t.Firebird->Database()) + ";SYSDBA;" +
                               t.Firebird->Password() + ";;;4";
            break;
    }
    if (t.Connection.empty()) (missing ? t.Skip : t.Failure) = why;
    return t;
}

}  // namespace corvane::testing
