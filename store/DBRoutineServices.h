// The services of the SQL account unit beside its account and domain rows:
// the connection test, the last database error, the installation path of
// the database routines, the database log writer, and the two routines
// behind mailing lists whose members come from a database.
//
// A list source is either SQL text or the name of a file holding it (a
// text with a '.'; a relative name lies below the installation folder). It
// holds one statement that selects the members and, optionally, a second
// that changes one member's data, with the placeholder %s for the member's
// address; the two are separated by a line holding only ';' or '|', or the
// second starts on a line of its own with DELETE FROM.
//
// Member file: one line per row of the first statement: column 1, ';';
// column 2 in decimal when there are two columns or more and it is a number
// above 0; with field names, ';' and '&' and then name=value& for each
// named column (the value URL-encoded), e.g. "address;1;&city=New%20York&".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"
#include "db/DBInterface.h"

namespace corvane {

// Whether a private connection of ConnectionString can be opened (the
// failure is logged by the pool).
bool DBTestConnection(std::string_view connectionString);

// The last database error text, at most 255 characters.
void DBGetLastError(std::string& text);

// Points the database routines at Path: under tlStandard db.ini is marked
// for reading again and the database layer's installation folder becomes
// Path. (The settings record and the server paths are the caller's own in
// this single program, so they are not loaded again here.)
void DBSetInstallPath(std::string_view path);

// The L_Type word of a log kind: "SMTP", "POP3", "IMAP", "CONTROL", "IM",
// "GW" (ltCalendar), "FTP", and "ERROR" for every other kind.
std::string LogTypeWord(TLogType kind);

// One row of Logs on a pooled query of ConnectionString (the log writer's
// slots): L_Type by LogTypeWord, L_Level in decimal, the texts quoted; a
// text longer than its column is cut to it, so that a long line is still
// stored. False, without a log line, when the row is not stored.
bool DBWriteLogRow(std::string_view connectionString, TLogType kind, std::uint8_t level,
                   std::string_view serverID, std::string_view who, std::string_view threadID,
                   std::string_view timeString, std::string_view value);

// The first (First) or the second statement of a list source; the second
// is '' when there is none.
std::string GetListStatement(std::string_view source, bool first);

// Runs the first statement of Source on a private connection of
// ConnectionString and writes the member file FileName (replaced whole;
// lines end with CR LF) with the ';'-separated FieldNames (up to the first
// empty one). False when the query fails (logged) or the file cannot be
// written (logged with its name).
bool DBWriteQueryFile(std::string_view connectionString, std::string_view source,
                      std::string_view fileName, std::string_view fieldNames);

// Runs the second statement of Source with every %s filled with Value on a
// private connection of ConnectionString. Value is bound as BindSQLPieces
// binds a message value, so it can never end a literal or add SQL. False
// without touching the database when there is no second statement or it
// has no %s; false, logged, when it fails.
bool DBExecListStatement(std::string_view connectionString, std::string_view source,
                         std::string_view value);

// Runs SQL on a pooled query of ConnectionString: with OpenResult true when
// it returned a row, otherwise true when it ran. Any error gives false and
// is logged with LogDBError.
bool DBExecOnConnection(std::string_view connectionString, std::string_view sql, bool openResult);

// One piece of an SQL statement: configured text, or a value from outside
// (IsValue) that must stay data.
struct TSQLPiece {
    std::string Text;
    bool IsValue = false;
};

// A statement with '?' placeholders and the values bound to them.
struct TBoundSQL {
    std::string SQL;
    TDBParams Params;
};

// The statement of Pieces with its values as bound parameters, meaning
// what the configured text with the values written in would mean: a
// quoted string of the configured text that holds value pieces becomes
// one '?' whose value is that string's text (its doubled quotes, and its
// backslash escapes where Details says the dialect has them, read as the
// database would; the values inserted as they are); a value piece outside
// a quoted string becomes a '?' of its own, bound as text. Quoted strings
// without values stay as written; one left open keeps its values escaped
// into it. NUL bytes of values are dropped. Never fails.
TBoundSQL BindSQLPieces(const std::vector<TSQLPiece>& pieces, const TDBDetails& details);

// DBExecOnConnection for the statement made of Pieces, its values bound as
// BindSQLPieces gives them, so no value can end a literal or add SQL. Any
// error gives false.
bool DBExecPiecesOnConnection(std::string_view connectionString,
                              const std::vector<TSQLPiece>& pieces, bool openResult);

}  // namespace corvane
