// Creating and dropping the SQL tables of account storage: Users, Domains
// and Aliases with their eight indexes, the Logs table of the database
// log, and the Senders and IPs tables of the challenge-response store.
//
// The account and log tables are made on the default connection
// (DBSetDefaultConnection), one statement at a time; every statement runs
// even when an earlier one failed, and each failure is logged with
// LogDBError. The statements are those of db/SQLSchema.h.
#pragma once

#include <string_view>

namespace corvane {

// Users, Domains, Aliases, then the eight account indexes; true only when
// all eleven statements succeeded (a second run therefore gives false and
// drops nothing).
bool DBCreateAccountTables();
// "DROP TABLE Users", "DROP TABLE Domains", "DROP TABLE Aliases"; true only
// when all three succeeded.
bool DBDropAccountTables();
// The Logs table; true when it was made.
bool DBCreateLogTable();
// "DROP TABLE Logs"; true when it ran.
bool DBDropLogTable();
// Senders, IPs and their seven indexes on ConnectionString; true only when
// all nine succeeded.
bool DBCreateSenderTables(std::string_view connectionString);
// "DROP TABLE Senders", "DROP TABLE IPs" on ConnectionString; true only when
// both succeeded.
bool DBDropSenderTables(std::string_view connectionString);

// What a query on a connection finds of the Senders and IPs tables.
struct TSenderTablesState {
    bool Connected = false;  // a query could be had (a failure is logged)
    bool Embedded = false;   // the database is an SQLite file
    bool Senders = false;    // the Senders table answers a query
    bool IPs = false;        // the IPs table answers a query
};
// Asks ConnectionString for one empty selection from each table. A table
// that is missing (or fails) is no error here and nothing is logged for
// it; only a connection that cannot be made is logged, by the pool.
TSenderTablesState ProbeSenderTables(std::string_view connectionString);

}  // namespace corvane
