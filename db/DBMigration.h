// Copying a set of tables from one database connection to another,
// whatever the two back ends are: each table is re-created on the target
// from its CREATE TABLE text, its rows are copied one INSERT at a time in
// one target transaction, and the indexes are made at the end.
//
// Progress goes to a log file of its own, one line "hh:nn:ss <text>" per
// step, CR LF ended; every failed statement is written there too by the
// connections' statement log.
//
// A migration never harms its source: two connection strings that open
// the same database (the same SQLite file however it is written, the same
// server database) are refused, and a target table that already holds
// rows is kept as it is (the table fails) unless ReplaceRows asks for it
// to be replaced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The table name of a CREATE TABLE text: its third blank-separated word,
// cut at the first line feed ("CREATE TABLE Users (" gives "Users").
std::string MigrationTableName(std::string_view createSQL);

// Whether two connection strings open the same database: SQLite files are
// compared by their resolved paths (relative ones below InstallFolder),
// other back ends by driver, server and database name, ignoring case.
bool SameDatabase(std::string_view a, std::string_view b, std::string_view installFolder);

// Appends "hh:nn:ss " + Text + CR LF to LogFile.
void MigrationLog(std::string_view logFile, std::string_view text);

// Re-creates one table on Target and copies its rows from Source; Rows
// counts the rows inserted. True when every row was copied.
bool MigrateTable(std::string_view source, std::string_view target, std::string_view createSQL,
                  std::string_view tableName, std::int32_t& rows, std::string_view logFile,
                  std::string_view installFolder, bool recodeText, bool replaceRows);

// Copies every table of CreateStatements in order ("Table %s migrated (%d
// rows)" or "Table %s migration error" per table; a failed table does not
// stop the others), then runs IndexStatements on Target when all tables
// went through. The log file is deleted first. False, without touching the
// log, when Source and Target are the same database; true when every
// table was copied whole.
bool MigrateDatabase(std::string_view source, std::string_view target,
                     const std::vector<std::string>& createStatements,
                     const std::vector<std::string>& indexStatements, std::string_view logFile,
                     std::string_view installFolder, bool recodeText, bool replaceRows = false);

}  // namespace corvane
