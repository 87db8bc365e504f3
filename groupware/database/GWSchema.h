// The tables of the groupware database as the statement table makes them:
// which of them exist, and making those that are missing.
//
// A store whose tables were never made (a new installation that skipped
// "mailadm create tables 2") answers every call with a database error; the
// service tells its callers and its log what is missing instead, and the
// tables can be made again at any time: those that exist are left as they
// are, with their rows and indexes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The names of the tables the CREATETABLE statements make, in their order.
std::vector<std::string> GWSchemaTables();
// Whether Table exists in the groupware database (a select of no rows runs
// on it); failures are not logged.
bool GWTableExists(std::string_view table);
// The tables of GWSchemaTables that the database lacks, in their order;
// empty also when there is no statement table or no connection.
std::vector<std::string> MissingGWTables();
// Makes every missing table with its indexes (the CREATEINDEX statements
// on it); Made gets their names. False when a statement failed or there is
// no statement table.
bool MakeMissingGWTables(std::vector<std::string>& made);

// The text that names missing tables for callers and the log.
std::string MissingGWTablesText(const std::vector<std::string>& missing);

// The groupware calls' check of the store: '' when every table is there,
// else MissingGWTablesText. While tables are missing, each check looks
// again, and the first one after a change logs the text as an error.
std::string CheckGWTables();
// The next CheckGWTables looks at the database again (after the tables
// were made or dropped).
void ForgetGWTablesCheck();

}  // namespace corvane
