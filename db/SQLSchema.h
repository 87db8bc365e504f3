// The SQL schema of the server's own tables: the account tables (Users,
// Domains, Aliases), the database log (Logs) and the challenge-response
// store (Senders, IPs); their indexes; the numbered upgrade steps that bring
// a database of an older release up to the current columns; and the table
// sets handed to the migration between two connections.
//
// The creation texts are the stored schema itself and must not change by a
// byte: other installations and the migration read them (the Domains text
// has no blank before D_Set, D_Expires and its key clause).
//
// Conventions of every row writer of these tables: texts are written
// through QuoteSQLString (db/SQLText.h), never pasted; a text longer than
// its VARCHAR column is refused before the statement runs
// (CheckSQLColumnValue), since back ends either cut it silently or refuse
// it; LIKE patterns carry the search text through SQLLikeLiteral, which
// escapes the wildcards.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/SQLText.h"
#include "platform/rtl/Hook.h"

namespace corvane {

class TDBQuery;

// ---------------------------------------------------------------------------
// Tables and indexes

extern const std::string_view kUsersTableSQL;
extern const std::string_view kDomainsTableSQL;
extern const std::string_view kAliasesTableSQL;
extern const std::string_view kLogsTableSQL;
extern const std::string_view kSendersTableSQL;
extern const std::string_view kIPsTableSQL;

// One index: its name, its table and its column list.
struct TSQLIndexDef {
    std::string_view Name;
    std::string_view Table;
    std::string_view Columns;
};

// The eight indexes of the account tables (ddomain, umailboxtype, unametype,
// udomain, udomaintype, umailboxpassword, aalias, adomain), in creation
// order.
std::span<const TSQLIndexDef> AccountTableIndexes();
// The seven indexes of Senders and IPs, in creation order.
std::span<const TSQLIndexDef> SenderTableIndexes();
// "CREATE INDEX <name> ON <table> (<columns>)".
std::string CreateIndexSQL(const TSQLIndexDef& index);

// The declared width of a VARCHAR column (table and column names compared
// without regard to case); -1 for a column that is not VARCHAR or not in
// the schema.
std::int32_t SQLColumnWidth(std::string_view table, std::string_view column);

// The length of Value as a column counts it: characters of UTF-8 text, or
// bytes when Value is not valid UTF-8.
std::int32_t SQLTextLength(std::string_view value);

// Whether Value may be written into Table.Column: false, with Error set,
// when it holds a NUL byte (the quoting routine would drop it) or, trimmed
// as the quoting routine trims it, is longer than the column's VARCHAR
// width.
bool CheckSQLColumnValue(std::string_view table, std::string_view column, std::string_view value,
                         std::string& error);

// The literal of a LIKE pattern Prefix + Value + Suffix for the dialect of
// Details, followed by " ESCAPE '!'": every '%', '_' and '!' of Value is
// escaped with '!', so Value matches only itself; Prefix and Suffix keep
// their wildcards. The whole pattern is quoted with QuoteSQLString.
std::string SQLLikeLiteral(const TDBDetails& details, std::string_view prefix,
                           std::string_view value, std::string_view suffix);

// ---------------------------------------------------------------------------
// The Aliases table probe

// Whether the database of Query has an Aliases table: asked once ("SELECT
// A_UserID FROM Aliases WHERE 1 = 0" opens; no row is read) after each
// change of the default connection string, the answer kept until the next
// change.
// Query's statement is closed before and after; no error leaves.
bool UsesAliasesTable(TDBQuery& query);
// Makes the next UsesAliasesTable ask the database again.
void RearmAliasesTableProbe();

// ---------------------------------------------------------------------------
// Upgrades

// The Julian day number expression of Column's date (Fliegel and Van
// Flandern, integer division), wrapped in "int(...)" for dbtMSAccess.
std::string JulianDayExpression(std::string_view column, TDBType dialect);

// One statement of an upgrade step.
struct TSchemaStatement {
    std::string SQL;
    // Its outcome becomes the step's result; false for the statements of
    // step 0 whose result is not used.
    bool CountsForResult = true;
};

// The statements of a step that is a plain statement list (every step but
// 7); empty for step 7 and for every step number that does nothing.
std::vector<TSchemaStatement> SchemaUpgradeStatements(std::int32_t step, TDBType dialect);

// Runs upgrade step Step on the database of ConnectionString; every pooled
// connection is closed first and the step uses a private connection.
// Steps 0-4, 7, 9-11, 15, 16, 18, 21, 22, 27, 42 and 46 exist; any other
// number (and an empty ConnectionString, or one that cannot connect) gives
// false without a statement. The result is the outcome of the step's last
// statement. A failed ADD or UPDATE ends the step at once (so a failed
// copy never goes on to drop the old columns) and the step reports false;
// on SQLite and Firebird the whole step runs in one transaction, rolled
// back when the step ends that way. Step 7 creates the Aliases table with
// its two indexes and fills it from the U_Alias lists of Users. Every
// failed statement is logged with LogDBError. Never raises.
bool DBUpgradeSchema(std::string_view connectionString, std::int32_t step);

// ---------------------------------------------------------------------------
// Migration

// The tables and indexes one migration copies.
struct TMigrationTableSet {
    std::vector<std::string> CreateStatements;
    std::vector<std::string> IndexStatements;
};
// Kind 0: Users, Domains, Aliases and the eight account indexes; kind 1:
// Senders, IPs and the seven sender indexes; any other kind: nothing.
TMigrationTableSet MigrationTableSet(std::int32_t kind);

// The copy between two connections (the migration routine: Source,
// Target, table creation texts, index texts, log file, install folder,
// UTF-8 repair switch); installed by whoever provides it.
using TMigrateDatabaseHook =
    THook<bool(std::string_view source, std::string_view target,
               const std::vector<std::string>& createStatements,
               const std::vector<std::string>& indexStatements, std::string_view logFile,
               std::string_view installFolder, bool recodeText)>;
TMigrateDatabaseHook& MigrateDatabaseHook();

// Copies the table set of Kind from Source to Target with the migration
// routine (an empty install folder; the UTF-8 repair switch of the
// settings). False when no migration routine is installed (logged as "The
// database migration is not available"), and as the routine answers.
bool DBMigrateDatabase(std::string_view source, std::string_view target, std::string_view logFile,
                       std::int32_t kind);

}  // namespace corvane
