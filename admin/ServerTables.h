// The local work of the server administration object's database-table,
// storage, backup and user-statistics methods.
//
// Table kinds (the Kind of CreateTables and DropTables), each with the
// connection it uses and where that connection is kept:
//   0  account tables Users, Domains, Aliases   C_System_Storage_Accounts_ODBCConnString
//   1  log table Logs                           C_System_Logging_General_ODBCLogConn
//   2  the groupware tables                     ConnectionString= of calendar.dat
//   3  anti-spam tables Senders and IPs         the connection of spam.dat
// The SQL work goes through the database routine table (store/
// DBRoutineTable.h); the groupware tables are made and dropped by the
// running groupware service on request. A connection string is cut to 255
// characters (the log connection to 125) and never logged: it may hold a
// password.
//
// The routines are named after the object's methods and live in namespace
// ServerTables; texts are the narrowed (UTF-8) bytes the object passes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::ServerTables {

// The table kinds.
enum : std::int32_t {
    tkAccounts = 0,
    tkLog = 1,
    tkGroupware = 2,
    tkAntiSpam = 3,
};

// Creates the tables of Kind on Connection and keeps Connection as that
// kind's connection. Kind 0 keeps it (and saves the settings) only once the
// tables were made; kind 1 saves it first and leaves the routine table's
// default connection as it was; kind 2 saves it in calendar.dat, closes
// the pooled connections and asks the groupware service to make the tables
// it lacks (true when it answers with bit 0 set; the other bits name the
// tables made, see GroupwareTableNamesHook); kind 3 saves it in spam.dat.
// False for any other Kind (nothing changes), and when a connection cannot
// be saved.
bool CreateTables(std::int32_t kind, std::string_view connection);
// What the last successful groupware CreateTables of this process made:
// "Groupware tables made: <names>." or that every table was there; '' when
// there was none.
std::string LastGroupwareTablesReport();
// Drops the tables of Kind on that kind's kept connection; the default
// connection is left as it was. False for any other Kind.
bool DropTables(std::int32_t kind);
// Whether Connection answers (an unpooled query is opened on it).
bool CheckDBConnection(std::string_view connection);
// Copies the tables of Kind (0 accounts, 1 anti-spam) from Source to Target,
// writing the progress to LogFile (deleted first). False when Target equals
// Source ignoring case, and as the migration answers.
bool MigrateDatabase(std::string_view source, std::string_view target, std::string_view logFile,
                     std::int32_t kind);
// Writes the file storage of accounts and domains into the SQL tables of
// the account-storage connection (Flag handed on to the conversion).
bool ConvertStorage(bool flag);

// Packs the configuration into Archive with the backup password of the
// settings. Code receives the interface's code (-5 when the interface is
// not started, -1 when packing fails); true when it is 0 or more.
bool BackupConfig(std::string_view archive, std::int32_t& code);
// Restores the configuration archive in place with Password, or with the
// backup password of the settings when Password is empty. Code as for
// BackupConfig.
bool RestoreConfig(std::string_view archive, std::string_view password, std::int32_t& code);

// The user-statistics report of From..To for Masks (store/UserStatistics.h)
// as one text, one sum per counter (GetUserStatistics) or one value per day
// (GetUserStatisticsDays). The report is written to a new file made
// exclusively in the process's private temporary folder and removed once
// read; '' when it could not be made.
std::string GetUserStatistics(std::string_view from, std::string_view to, std::string_view masks);
std::string GetUserStatisticsDays(std::string_view from, std::string_view to,
                                  std::string_view masks);

}  // namespace corvane::ServerTables
