// The seam between a database connection and its back ends.
//
// A back end is a database object (one connection to one database) and a
// query object (one statement with its current row) made by it. The
// connection (db/DBInterface.h) makes its database object through the
// factory of its driver and hands every operation to these interfaces, so
// a new back end needs nothing but its two classes and its factory. ODBC,
// MySQL, SQLite and Firebird are built in (the client libraries of all but
// SQLite are loaded on the first connect, and a missing one makes the
// connect fail with that back end's message); a driver whose factory is
// taken away gets a stand-in whose connect
// and statements fail with "The <name> database back end is not
// available", so such a connection reports failure and never pretends to
// work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/DataFields.h"
#include "db/SQLText.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// Fields 0 to 3 of the active connection string part; each back end takes
// what it uses.
struct TDBConnectionFields {
    std::string Database;  // data source, database name or database file
    std::string UserName;
    std::string Password;
    std::string Host;  // host[:port] or a Unix socket path
};

// The values bound to the '?' placeholders of a statement, in their order:
// a text (any bytes but NUL), a 64-bit integer, a double or NULL.
using TDBParams = std::vector<TDBVariant>;

// The message of a statement whose placeholders and values differ in
// number: "The statement has <placeholders> placeholders but <values>
// values were given".
std::string PlaceholderMismatchText(std::int64_t placeholders, std::size_t values);

// One statement of a back end and its current row.
class TDBBackendQuery : public TObject {
  public:
    // The statement text; the caller writes the statement into it.
    virtual TStringList& SQL() = 0;
    // The fields of the current row.
    virtual TFields& Fields() = 0;
    // Runs the statement and makes the first row current.
    virtual void Open() = 0;
    // Runs a statement that returns no rows.
    virtual void ExecSQL() = 0;
    // Closes the statement or result set.
    virtual void Close() = 0;
    // True when there is no current row.
    virtual bool Eof() const = 0;
    virtual void Next() = 0;
    // Moves N rows forward from the current row.
    virtual void MoveBy(std::int32_t n) = 0;
    // As Open and ExecSQL, with Params bound natively to the statement's
    // '?' placeholders in order (a '?' inside a string literal or a comment
    // is no placeholder); the values never become SQL text. A placeholder
    // count that differs from the number of values raises the back end's
    // exception with PlaceholderMismatchText before anything runs. A back
    // end without binding raises EDatabaseError.
    virtual void OpenWith(const TDBParams& params);
    virtual void ExecSQLWith(const TDBParams& params);
    // The wide-character switch of ODBC; others ignore it.
    virtual void SetUnicode(bool) {}
    // Transactions of back ends that run them through calls of their own
    // rather than statements; nothing by default.
    virtual void StartTransaction() {}
    virtual void Commit() {}
    virtual void Rollback() {}
};

// One connection of a back end to one database.
class TDBBackendDatabase : public TObject {
  public:
    // Takes the fields of the connection string part now active.
    virtual void SetConnectionFields(const TDBConnectionFields& fields) = 0;
    // Opens the connection (nothing when it is open); raises the back end's
    // exception on failure.
    virtual void Connect() = 0;
    // Closes the connection; nothing when it is closed.
    virtual void Disconnect() = 0;
    virtual bool Connected() const = 0;
    // The wide-character switch of ODBC; others ignore it.
    virtual void SetUnicode(bool) {}
    // A new query on this database.
    virtual std::unique_ptr<TDBBackendQuery> CreateQuery() = 0;
};

// Makes the database object of one driver.
using TDBBackendFactory = std::unique_ptr<TDBBackendDatabase> (*)();

// Installs the factory of Driver (nullptr: the stand-in that fails) and
// returns the one it replaces. A driver outside dbdODBC..dbdUnicodeODBC has
// no entry: nothing is installed and nullptr is returned. Start-up code and
// tests call this before connections are made.
TDBBackendFactory SetDBBackendFactory(TDBDriver driver, TDBBackendFactory factory);

// The database object for Driver: its factory's, the failing stand-in for
// a known driver without a factory, nullptr for any other value.
std::unique_ptr<TDBBackendDatabase> CreateDBBackend(TDBDriver driver);

// "ODBC", "MySQL", "SQLite", "Firebird" or "ODBC (wide characters)"; ''
// for any other value.
std::string DBDriverName(TDBDriver driver);

}  // namespace corvane
