// The ODBC back end: any database with an ODBC 3 driver, through the
// unixODBC driver manager loaded at run time ("libodbc.so", then
// "libodbc.so.2"; without it every connect raises EODBCExpress "Error
// Loading Library: libodbc.so").
//
// TODBCDatabase is one connection to a data source; with the wide-character
// switch on, the connect and the statements go through the W entry points
// (texts converted between UTF-8 and UTF-16). TODBCQuery is one statement
// with its result: every column is read as text, in chunks of up to 1 MiB
// through one buffer kept per query, at most 50 MiB per value (the rest is
// cut after the chunk that passes it); NULL reads as ''.
//
// A call succeeds when it returns SQL_SUCCESS or SQL_SUCCESS_WITH_INFO (and
// a statement that changed no rows, SQL_NO_DATA); any other result raises
// EODBCException with the messages of the handle's diagnostic records run
// together, or "ODBC Error: <code>" when there are none to read.
//
// Transactions switch the connection's auto-commit off until the commit or
// roll-back (SQLEndTran), which switches it on again.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/DBErrors.h"
#include "db/DataFields.h"
#include "db/internal/DBBackend.h"
#include "platform/rtl/Classes.h"

namespace corvane {

// Raised when the driver manager cannot be loaded.
CORVANE_DECLARE_EXCEPTION(EODBCExpress, EDatabaseError);

// True when the driver manager is loaded with its entry points; loads it on
// the first call (thread-safe). False again after a failed load, which the
// next call retries.
bool LoadODBCLibrary();
void UnloadODBCLibrary();
bool ODBCLibraryLoaded() noexcept;
// Replaces the names the loader tries (empty: the built-in list) and
// releases the library.
// Call it while no connection is open.
void SetODBCLibraryNames(const std::vector<std::string>& names);

// The handle kinds of RaiseODBCError.
enum : std::int16_t { ohtEnvironment = 1, ohtConnection = 2, ohtStatement = 3 };

// Raises EODBCException for ReturnCode unless it is SQL_SUCCESS or
// SQL_SUCCESS_WITH_INFO; Password (when not empty) is masked in the text.
void RaiseODBCError(std::int16_t handleType, void* handle, std::int16_t returnCode,
                    std::string_view password = {});

class TODBCQuery;

class TODBCDatabase : public TDBBackendDatabase {
  public:
    TODBCDatabase() = default;
    // Disconnects when connected.
    ~TODBCDatabase() override;
    TODBCDatabase(const TODBCDatabase&) = delete;
    TODBCDatabase& operator=(const TODBCDatabase&) = delete;

    const std::string& DataSource() const noexcept { return dataSource_; }
    void SetDataSource(std::string_view v) { dataSource_ = std::string(v); }
    const std::string& UserName() const noexcept { return userName_; }
    void SetUserName(std::string_view v) { userName_ = std::string(v); }
    const std::string& Password() const noexcept { return password_; }
    void SetPassword(std::string_view v) { password_ = std::string(v); }
    bool Unicode() const noexcept { return unicode_; }

    // Connects to the data source (nothing when connected); raises
    // "Cannot allocate initial ENV handle." or the driver's messages.
    void ODBCConnect();
    // Disconnects and frees the handles (nothing when not connected).
    void ODBCDisconnect();
    void* ConnHandle() const noexcept { return conn_; }
    // Counts the connects: a statement handle made under an older count
    // went away with its connection.
    std::uint64_t Generation() const noexcept { return generation_; }

    // Auto-commit off; nothing while a transaction is open.
    void ODBCStartTransaction();
    // Ends the open transaction and switches auto-commit on again; nothing
    // without one.
    void ODBCEndTransaction(bool commit);
    bool InTransaction() const noexcept { return inTransaction_; }

    // The queries that hold a statement handle on this connection; a
    // disconnect frees their handles first (drivers refuse to disconnect
    // with statements left). Called by the queries.
    void AttachQuery(TODBCQuery* query) { queries_.insert(query); }
    void DetachQuery(TODBCQuery* query) noexcept { queries_.erase(query); }

    // TDBBackendDatabase: fields 0 to 2 are data source, user, password.
    void SetConnectionFields(const TDBConnectionFields& fields) override;
    void Connect() override { ODBCConnect(); }
    void Disconnect() override { ODBCDisconnect(); }
    bool Connected() const override { return connected_; }
    void SetUnicode(bool on) override { unicode_ = on; }
    std::unique_ptr<TDBBackendQuery> CreateQuery() override;

  private:
    void FreeHandles() noexcept;

    bool connected_ = false;
    std::string userName_;
    std::string password_;
    std::string dataSource_;
    void* env_ = nullptr;
    void* conn_ = nullptr;
    bool unicode_ = false;
    bool inTransaction_ = false;
    std::uint64_t generation_ = 0;
    std::set<TODBCQuery*> queries_;
};

// A column of the current row; the value rules of TVariantField.
class TODBCField : public TVariantField {
  public:
    using TVariantField::TVariantField;
};

class TODBCQuery : public TDBBackendQuery {
  public:
    explicit TODBCQuery(TODBCDatabase* database = nullptr) : database_(database) {}
    ~TODBCQuery() override;
    TODBCQuery(const TODBCQuery&) = delete;
    TODBCQuery& operator=(const TODBCQuery&) = delete;

    TODBCDatabase* Database() const noexcept { return database_; }
    void SetDatabase(TODBCDatabase* database) noexcept { database_ = database; }

    // Runs the statement, describes its columns and reads the first row.
    // Raises "ODBC query: Connection not specified", "ODBC query: Statement
    // is already open" or the driver's messages.
    void ODBCOpen();
    // Runs the statement without rows ("ODBC query: Statement is not
    // closed" while a result is open); the statement handle is kept.
    void ODBCExecSQL();
    // Frees the statement; raises "ODBC query: Statement is not opened"
    // when no result is open.
    void ODBCClose();
    // Reads the next row; at the end AtEOF is set and the fields keep the
    // last row. Raises "ODBC query: Statement is not open" when closed.
    void ODBCNext();
    // Moves N rows forward and reads the row it reaches (past the last row:
    // at the end, as ODBCNext). N below 0 runs the statement again and
    // reads row C + N (the first row at least). Raises "ODBC query:
    // Statement is not open" when closed.
    void ODBCMoveBy(std::int32_t n);
    bool AtEOF() const noexcept { return atEOF_; }
    bool IsOpen() const noexcept { return isOpen_; }
    std::int16_t ColumnCount() const noexcept { return columnCount_; }
    // The number of the current row (1 for the first), 0 before the first.
    std::int64_t RowNumber() const noexcept { return rowNumber_; }

    // TDBBackendQuery.
    TStringList& SQL() override { return sql_; }
    TFields& Fields() override { return fields_; }
    void Open() override {
        bound_ = false;
        ODBCOpen();
    }
    void ExecSQL() override {
        bound_ = false;
        ODBCExecSQL();
    }
    // As Open and ExecSQL through SQLPrepare, SQLBindParameter and
    // SQLExecute: texts as character data of their byte length, integers
    // as SQL_BIGINT, doubles as SQL_DOUBLE, NULL as a NULL indicator. The
    // values are kept for a MoveBy that runs the statement again. A
    // driver manager without these calls raises "ODBC query: the driver
    // manager cannot bind parameters", a count that differs "ODBC query: "
    // + PlaceholderMismatchText.
    void OpenWith(const TDBParams& params) override;
    void ExecSQLWith(const TDBParams& params) override;
    void Close() override { ODBCClose(); }
    bool Eof() const override { return atEOF_; }
    void Next() override { ODBCNext(); }
    void MoveBy(std::int32_t n) override { ODBCMoveBy(n); }
    void SetUnicode(bool on) override { unicode_ = on; }
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;

  private:
    void PrepareHandle();
    void RunStatement();
    void RunPrepared(const std::string& text);
    void DescribeColumns();
    // One SQLFetch; false at the end. Reads the columns when Read.
    bool Fetch(bool read);
    void ReadColumns();
    std::string_view Password() const;

  public:
    // Frees the statement handle when its connection still holds it; the
    // result, if one was open, is closed with it.
    void FreeStatement() noexcept;

  private:
    bool atEOF_ = true;
    bool isOpen_ = false;
    void* stmt_ = nullptr;
    std::uint64_t stmtGeneration_ = 0;
    std::int16_t columnCount_ = 0;
    std::unique_ptr<char[]> fetchBuffer_;
    TODBCDatabase* database_;
    TStringList sql_;
    TFields fields_;
    bool unicode_ = false;
    std::int64_t rowNumber_ = 0;
    // The values bound to the statement while bound_ holds, the buffers
    // of its numbers and their length indicators (SQLLEN).
    bool bound_ = false;
    TDBParams params_;
    std::vector<std::int64_t> paramNumbers_;
    std::vector<double> paramDoubles_;
    std::vector<std::int64_t> paramLengths_;
};

}  // namespace corvane
