/*
 * Creates, drops and probes the SQL tables of account storage by running short lists of
 * statements. The account and log tables go through ExecDefaultSQL on the default connection; the
 * sender tables use a pooled query on the connection string given. Both runners carry on after a
 * failed statement and report only whether all of them succeeded. There is no rollback here, so a
 * partly made or partly dropped set stays as it is.
 */
#include "store/SQLAccountTables.h"

#include <exception>
#include <string>
#include <vector>

#include "db/DBInterface.h"
#include "db/DBPool.h"
#include "db/SQLSchema.h"

namespace corvane {
namespace {

// Runs every statement on the default connection; true when all ran.
bool RunAllDefault(const std::vector<std::string>& statements) {
    bool all = true;
    // ExecDefaultSQL stands before && so that it is called even when all is already false; the
    // other way round, the first failure would skip the rest.
    for (const std::string& sql : statements) all = ExecDefaultSQL(sql) && all;
    return all;
}

// Runs every statement on a query of ConnectionString; true when all ran.
bool RunAllOn(std::string_view connectionString, const std::vector<std::string>& statements) {
    TPooledDBQuery query(AcquireDBQuery(false, connectionString, dbqkSender));
    if (!query) return false;
    bool all = true;
    for (const std::string& sql : statements) {
        // The try is inside the loop, so a statement that raises is logged and the next one still
        // runs on the same query.
        try {
            query->SQL().Clear();
            query->SQL().Add(sql);
            query->Execute(false);
            query->Close();
        } catch (...) {
            LogHandledDBError();
            all = false;
        }
    }
    return all;
}

}  // namespace

bool DBCreateAccountTables() {
    const TMigrationTableSet set = MigrationTableSet(0);
    std::vector<std::string> statements = set.CreateStatements;
    // Indexes go last because each needs its table to exist.
    statements.insert(statements.end(), set.IndexStatements.begin(), set.IndexStatements.end());
    return RunAllDefault(statements);
}

bool DBDropAccountTables() {
    return RunAllDefault({"DROP TABLE Users", "DROP TABLE Domains", "DROP TABLE Aliases"});
}

bool DBCreateLogTable() {
    return ExecDefaultSQL(kLogsTableSQL);
}

bool DBDropLogTable() {
    return ExecDefaultSQL("DROP TABLE Logs");
}

bool DBCreateSenderTables(std::string_view connectionString) {
    const TMigrationTableSet set = MigrationTableSet(1);
    std::vector<std::string> statements = set.CreateStatements;
    statements.insert(statements.end(), set.IndexStatements.begin(), set.IndexStatements.end());
    return RunAllOn(connectionString, statements);
}

TSenderTablesState ProbeSenderTables(std::string_view connectionString) {
    TSenderTablesState state;
    TPooledDBQuery query(AcquireDBQuery(false, connectionString, dbqkSender));
    if (!query) return state;
    state.Connected = true;
    state.Embedded = query->Connection() && query->Connection()->Driver() == dbdSQLite;
    auto answers = [&](const char* sql) {
        try {
            query->Close();
            query->SQL().Clear();
            query->SQL().Add(sql);
            query->Execute(true);
            query->Close();
            return true;
        } catch (...) {
            // A missing table is the answer asked for, not a failure.
            return false;
        }
    };
    // The condition is false for every row, so nothing is read, yet the database must still find
    // the table and the column; a missing one raises and the lambda gives false.
    state.Senders = answers("SELECT SndEmail FROM Senders WHERE 1 = 0");
    state.IPs = answers("SELECT ipAddress FROM IPs WHERE 1 = 0");
    return state;
}

bool DBDropSenderTables(std::string_view connectionString) {
    return RunAllOn(connectionString, {"DROP TABLE Senders", "DROP TABLE IPs"});
}

}  // namespace corvane
