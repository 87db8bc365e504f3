// Turning values into SQL text: the SQL dialects and their quoting details,
// string and number literals, the safety test of a condition that comes
// from outside, the column-type look-up in CREATE TABLE text and two
// readers of connection strings.
//
// Every statement of the server is SQL text. A value from outside reaches
// it best as a bound parameter (TDBQuery::Execute with values for its '?'
// placeholders), otherwise only through QuoteSQLString, EscapeSQLString or
// FormatSQLValue; a
// condition from outside (a filter rule, a list query, a search term) only
// after IsSafeSQLCondition accepted it. Nothing here raises. The CRC-32 of
// strings is in platform/codec/CRC32.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class TDBQuery;

// The SQL dialect of a connection (field 4 of a connection string part).
enum TDBType : std::uint8_t {
    dbtDefault,
    dbtMSAccess,
    dbtMSSQL,
    dbtMySQL,
    dbtInterBase,
    dbtOracle,
    dbtFireBird,
    dbtSQLite
};

// The back end of a connection; a connection string writes it plus one
// (field 5 of the primary part).
enum TDBDriver : std::uint8_t { dbdODBC, dbdMySQL, dbdSQLite, dbdFireBird, dbdUnicodeODBC };
// The driver of a connection string whose driver number is out of range:
// no back end.
constexpr TDBDriver kNoDBDriver = static_cast<TDBDriver>(0xFF);

// How string literals of a dialect are written.
struct TDBDetails {
    // The dialect's string literals treat '\' as an escape character, so
    // every backslash of a value is doubled.
    bool BackslashEscapes = false;
    // True for every dialect but MySQL; read by nothing in this layer.
    bool SecondFlag = false;

    friend bool operator==(const TDBDetails&, const TDBDetails&) = default;
};

// How the values of a column are written as literals.
enum TDBFieldType : std::uint8_t { ftString, ftNumber, ftUnknown };

// One column of a column list: its name (at most 255 characters), a value
// for it (decoded text, where the list carries values) and its kind.
struct TDBParamEntry {
    std::string Name;
    std::string Value;
    TDBFieldType FieldType = ftUnknown;
};
using TDBParamList = std::vector<TDBParamEntry>;

// Details := (False, True), the details of every dialect but MySQL.
void InitDBDetails(TDBDetails& details);
// Details := the details of DBType: (True, False) for dbtMySQL, else
// (False, True).
void GetDBDetails(TDBType dbType, TDBDetails& details);
TDBDetails DBDetailsOf(TDBType dbType);

// S with every ' doubled.
std::string DoubleSQLQuotes(std::string_view s);
// S for the inside of a string literal: with BackslashEscapes every '\'
// doubled, then every ' doubled.
std::string EscapeSQLString(std::string_view s, const TDBDetails& details);

// The literal of Value: ftString gives ' + EscapeSQLString + ' (a value
// whose last character is a blank or a control character is trimmed at
// both ends first); ftNumber gives Value when it is a whole number (an
// optional '+' or '-' and decimal digits whose value fits a signed 64-bit
// integer), otherwise "null"; ftUnknown gives ''.
std::string FormatSQLValue(std::string_view value, TDBFieldType fieldType,
                           const TDBDetails& details);

// The string literal of S for the dialect of Query's connection: NUL bytes
// removed, backslashes doubled when the dialect escapes with them, quotes
// doubled, trimmed at both ends, enclosed in '. Leading and trailing blanks
// of the value are lost. A query without a connection doubles no
// backslash.
std::string QuoteSQLString(const TDBQuery& query, std::string_view s);
// The same for a dialect's details given directly.
std::string QuoteSQLString(const TDBDetails& details, std::string_view s);
// Doubles every '\' of S when Query's connection escapes with backslashes.
void DoubleBackslashes(const TDBQuery& query, std::string& s);

// The operand that compares a column with one bound text value, for the
// dialect: "?" in most. Firebird and InterBase give a placeholder the type
// of the column it is compared with, so a value longer than the column
// raises a truncation error instead of matching no row; there the value is
// cast to the widest text, "CAST(? AS VARCHAR(8191))" (a longer value still
// raises). Only for comparisons: a value stored into a column keeps "?".
std::string_view BoundTextOperand(TDBType dialect);

// Whether Condition may be embedded in a WHERE clause. With DoubleBackslash
// and a dialect that escapes with backslashes, every '\' of Condition is
// doubled first. Condition must then read as a small grammar and nothing
// else: tests of an operand against another with =, <>, !=, <, >, <=, >=,
// [NOT] LIKE (with an optional ESCAPE literal), [NOT] BETWEEN .. AND ..,
// [NOT] IN (a list of literals) or IS [NOT] NULL, joined with AND, OR,
// NOT and parentheses (at most 64 deep). An operand is a string literal
// ('...', a doubled quote standing for one; in a dialect that escapes with
// backslashes a '\' inside a literal escapes the next character, and one
// before a quote, which the server's SQL mode may read either way, is
// refused), a decimal number, or a column: a plain name (letters, digits,
// '_', '$', parts joined by '.', no part beginning with '$' or a digit, and
// no part a keyword of SQL or a function called without parentheses such
// as CURRENT_TIME or USER) or a name in [...] or `...` holding only such
// characters and blanks. A "..." text is a column to most databases and a
// string to some: with a non-empty Columns list it is a column, and every
// column must be one of the list (ASCII case ignored); without a list it
// may stand as an operand or a literal. Anything else
// (sub-queries, ';', comments, functions, arithmetic, other words) is
// refused. An unsafe Condition is emptied and the result is false; a safe
// one keeps its doubled backslashes and the result is true. An empty
// Condition is safe.
bool IsSafeSQLCondition(std::string& condition, const TDBDetails& details, bool doubleBackslash,
                        const std::vector<std::string>& columns = {});

// The literal kind of column ColumnName in the CREATE TABLE text: the first
// place where the name (ASCII case ignored) stands followed by a blank,
// after a LF, a blank, '(' or ','; its type word (the word after the blank
// within the 32 characters from the name, cut at '(', ')' or ',') "int",
// "integer", "bigint", "smallint" or "tinyint" gives ftNumber, any other
// ftString; Found becomes true. Without
// such a place ftUnknown and Found false.
TDBFieldType GetColumnFieldType(std::string_view columnName, std::string_view createTableSQL,
                                bool& found);

// The dialect of a connection string: field 4 of its primary part as a
// number; dbtDefault when empty or not a number.
TDBType GetConnectionDBType(std::string_view connectionString);

// A six-field connection string from a data-source text "scheme:rest":
// "mysql" takes the database from the item dbname= and the host from
// host= of the ';'-separated items of rest (names in any case, values
// URL-decoded), dialect 3 and driver number 2; "odbc" takes rest as the
// data source, dialect 2 and driver number 1; any other scheme (also a
// text without ':') takes rest as an SQLite file, dialect 7 and driver
// number 3. Result: database;User;Password;host;dialect;driver.
std::string ConvertDSNToConnectionString(std::string_view dsn, std::string_view user,
                                         std::string_view password);

// Removes every leading and trailing ';' of S.
void TrimListSemicolons(std::string& s);

}  // namespace corvane
