// The SQLite back end: database files on local disk through the SQLite 3
// library linked into the program.
//
// TSQLiteDatabase is one open database file, TSQLiteQuery one prepared
// statement with its current row, TSQLiteField one column of that row;
// failures raise ESQLiteException. A file name that is not absolute lies
// below the SQLite base folder (the installation folder, set by every new
// TDBConnection), and a missing folder is made on open. Every file is
// opened with a write-ahead log (journal_mode WAL, synchronous NORMAL),
// a private cache, temporary tables in memory and readers of committed
// data only, and
// SQLite itself waits
// up to 2,000 ms for a lock before a statement reports the database busy.
//
// Values of the current row are kept by the declared type of their column
// (compared exactly, upper case): "INTEGER" and "BOOLEAN" as integers,
// "NUMERIC", "FLOAT", "DOUBLE" and "REAL" as doubles, "BLOB" as bytes and
// everything else (also an expression without declared type) as text. A
// NULL therefore reads as 0, 0.0 or '' by its column's kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/DBErrors.h"
#include "db/DataFields.h"
#include "db/internal/DBBackend.h"
#include "platform/rtl/Classes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvane {

// The folder in front of a database file name that is not absolute; it
// gets a trailing '/' when it has none. '' (the start value) means the
// current folder.
void SetSQLiteBaseFolder(std::string_view folder);
std::string GetSQLiteBaseFolder();

// Whether the library has been set up (the shared cache switched on by the
// first TSQLiteDatabase); while it is not, opening raises "Failed to load
// SQLite3 library". The reset clears the flag only (the shared cache stays
// on); the next TSQLiteDatabase sets it up again.
bool SQLiteLibraryReady();
void ResetSQLiteLibrary();

// Column kinds of a result row.
enum : std::int32_t {
    sqkInteger = 1,
    sqkFloat = 2,
    sqkText = 3,
    sqkBlob = 4,
};

class TSQLiteQuery;

class TSQLiteDatabase : public TDBBackendDatabase {
  public:
    // Switches the shared cache on the first time.
    TSQLiteDatabase();
    // Closes the database first.
    ~TSQLiteDatabase() override;
    TSQLiteDatabase(const TSQLiteDatabase&) = delete;
    TSQLiteDatabase& operator=(const TSQLiteDatabase&) = delete;

    // Opens FileName (nothing when open): see the module comment. Raises
    // ESQLiteException "Failed to open database \"<file>\" : <message>".
    void SQLiteOpen();
    // Rolls back an open transaction, then closes.
    void SQLiteClose();
    // Runs SQL (one or more statements) without rows; raises "Error
    // executing SQL statement \"<SQL>\" : <message>". Only for scripts of
    // our own (schema and upgrades): a query's ExecSQL runs one statement.
    void SQLiteExecSQL(std::string_view sql);
    // Runs SQL, which must hold one '?', with the whole of Stream (from its
    // start) bound there as a blob.
    void SQLiteUpdateBlob(std::string_view sql, TStream& stream);
    // "BEGIN TRANSACTION;" (raises "Transaction already open" while one
    // is), "COMMIT;" and "ROLLBACK;".
    void SQLiteBeginTransaction();
    void SQLiteCommit();
    void SQLiteRollback();
    // Whether a table of that name (ASCII case ignored) exists.
    bool SQLiteTableExists(std::string_view name);
    // Sets SQLite's own wait for locks; nothing while closed.
    void SQLiteSetBusyTimeout(std::int32_t milliseconds);
    // The library's version text.
    static std::string SQLiteVersion();

    const std::string& FileName() const noexcept { return fileName_; }
    void SetFileName(std::string_view name) { fileName_ = std::string(name); }
    bool InTransaction() const noexcept { return inTransaction_; }
    sqlite3* Handle() const noexcept { return handle_; }

    // TDBBackendDatabase: field 0 is the file; Connect opens, Disconnect
    // closes.
    void SetConnectionFields(const TDBConnectionFields& fields) override;
    void Connect() override { SQLiteOpen(); }
    void Disconnect() override { SQLiteClose(); }
    bool Connected() const override { return connected_; }
    std::unique_ptr<TDBBackendQuery> CreateQuery() override;

    // Raises ESQLiteException Message + " \"<SQL>\" : " + the library's
    // message (or "No message" when it has none).
    [[noreturn]] void RaiseSQLiteError(std::string_view message, std::string_view sql) const;

  private:
    sqlite3* handle_ = nullptr;
    bool inTransaction_ = false;
    std::string fileName_;
    bool connected_ = false;
};

// A column of the current row; the value rules of TVariantField.
class TSQLiteField : public TVariantField {
  public:
    using TVariantField::TVariantField;
};

class TSQLiteQuery : public TDBBackendQuery {
  public:
    explicit TSQLiteQuery(TSQLiteDatabase* database = nullptr) : database_(database) {}
    // Finalises the statement.
    ~TSQLiteQuery() override;
    TSQLiteQuery(const TSQLiteQuery&) = delete;
    TSQLiteQuery& operator=(const TSQLiteQuery&) = delete;

    TSQLiteDatabase* Database() const noexcept { return database_; }
    void SetDatabase(TSQLiteDatabase* database) noexcept { database_ = database; }

    // Prepares the SQL text and reads the first row. Raises "Error
    // executing SQL \"<SQL>\" : <message>" when it does not prepare.
    void SQLiteQueryOpen();
    // Runs the SQL text, which must be one statement (blanks, ';' and
    // comments may follow it), without rows. A text holding a second
    // statement runs nothing and raises "Error executing SQL statement
    // \"<SQL>\" : only one statement may be run".
    void SQLiteQueryExec();
    // Reads the next row into Fields (describing the columns first when
    // no row has been read yet); false at the end, which stays the end. A
    // database still locked after the busy wait raises "Could not prepare
    // SQL statement \"<SQL>\" : SQLite is Busy"; any other failure "Could
    // not retrieve data \"<SQL>\" : <message>".
    bool SQLiteQueryNext();
    // From row C (the current one), reads row C + N by stepping the
    // statement again from its start; past the last row the query is at
    // its end.
    void SQLiteQueryMoveBy(std::int32_t n);
    // The rows read since the statement was prepared or restarted.
    std::int32_t RowCount() const noexcept { return rowCount_; }
    // The last result of sqlite3_step.
    std::int32_t LastStep() const noexcept { return lastStep_; }
    // The kinds of the result columns.
    const std::vector<std::int32_t>& ColumnKinds() const noexcept { return columnKinds_; }

    // TDBBackendQuery.
    TStringList& SQL() override { return sql_; }
    TFields& Fields() override { return fields_; }
    void Open() override { SQLiteQueryOpen(); }
    void ExecSQL() override { SQLiteQueryExec(); }
    // With the values bound by sqlite3_bind_* (texts keep every byte); the
    // bindings stay for MoveBy. A count that differs raises "Error
    // executing SQL statement \"<SQL>\" : " + PlaceholderMismatchText.
    void OpenWith(const TDBParams& params) override { RunOpen(&params); }
    void ExecSQLWith(const TDBParams& params) override { RunExec(&params); }
    // Finalises the statement.
    void Close() override;
    // True after the last row, and while no statement is prepared.
    bool Eof() const override;
    void Next() override { SQLiteQueryNext(); }
    void MoveBy(std::int32_t n) override { SQLiteQueryMoveBy(n); }

  private:
    void RunOpen(const TDBParams* params);
    void RunExec(const TDBParams* params);
    TSQLiteDatabase& RequireOpenDatabase(std::string_view message) const;
    void Finalize() noexcept;
    void DescribeColumns();
    // One sqlite3_step; true for a row (stored when Store), false when done.
    bool Step(bool store);

    sqlite3_stmt* stmt_ = nullptr;
    std::int32_t rowCount_ = 0;
    std::int32_t lastStep_ = 0;
    std::vector<std::int32_t> columnKinds_;
    TSQLiteDatabase* database_;
    TStringList sql_;
    TFields fields_;
};

}  // namespace corvane
