// A small client layer over the Firebird client library's C interface,
// loaded at run time ("libfbclient.so", "libgds.so.0", then Debian's
// "libfbclient.so.2"): an attachment, a transaction and a statement with
// its current row. Failures raise EFBLError with the library's messages.
//
// The attachment asks for UTF8 texts and gives up a connect after 30
// seconds. A transaction is read-committed and waits at most 30 seconds for
// a row another transaction holds. A statement is prepared and run in one
// step; a statement with result columns leaves its first row current.
// Column values: the integer types as integers (with a scale, as doubles),
// floats and doubles as doubles, texts and blobs as bytes (blobs at most 50
// MiB; CHAR columns lose their padding blanks), booleans as 0 or 1, dates
// and times as TDateTime numbers whose text reads "yyyy-mm-dd",
// "hh:nn:ss" or "yyyy-mm-dd hh:nn:ss"; NULL as NULL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/DBErrors.h"
#include "db/DataFields.h"

namespace corvane {

// Errors of the Firebird client layer.
CORVANE_DECLARE_EXCEPTION(EFBLError, Exception);

// True when the client library is loaded with its entry points; loads it on
// the first call (thread-safe). When no name loads, "Cannot load one of
// libraries: <names joined by '/'>" goes to the logging hook.
bool LoadFirebirdLibrary();
void UnloadFirebirdLibrary();
bool FirebirdLibraryLoaded() noexcept;
// Replaces the names the loader tries (empty: the built-in list) and
// releases the library.
// Call it while no connection is open.
void SetFirebirdLibraryNames(const std::vector<std::string>& names);

class TFBLDatabase {
  public:
    TFBLDatabase() = default;
    virtual ~TFBLDatabase();
    TFBLDatabase(const TFBLDatabase&) = delete;
    TFBLDatabase& operator=(const TFBLDatabase&) = delete;

    // The database to attach: a file path, or "host[/port]:path", or an
    // alias.
    const std::string& DBName() const noexcept { return dbName_; }
    void SetDBName(std::string_view v) { dbName_ = std::string(v); }
    const std::string& User() const noexcept { return user_; }
    void SetUser(std::string_view v) { user_ = std::string(v); }
    const std::string& Password() const noexcept { return password_; }
    void SetPassword(std::string_view v) { password_ = std::string(v); }

    // Attaches (nothing when attached). Raises "Firebird client library not
    // found" or the library's messages.
    void FBLConnect();
    // Detaches; nothing when not attached. The handle is given up even when
    // the server refuses (open transactions).
    void FBLDisconnect();
    bool FBLConnected() const noexcept { return handle_ != 0; }
    // The attachment handle, and the number of the attachment (each connect
    // counts one), by which statements know a handle of an old one.
    unsigned& Handle() noexcept { return handle_; }
    std::uint64_t Generation() const noexcept { return generation_; }

    // Raises EFBLError with the messages of Status (Password masked).
    [[noreturn]] void RaiseStatus(const std::intptr_t* status) const;

  private:
    std::string dbName_;
    std::string user_;
    std::string password_;
    unsigned handle_ = 0;
    std::uint64_t generation_ = 0;
};

class TFBLTransaction {
  public:
    explicit TFBLTransaction(TFBLDatabase* database = nullptr) : database_(database) {}
    // Rolls an open transaction back.
    ~TFBLTransaction();
    TFBLTransaction(const TFBLTransaction&) = delete;
    TFBLTransaction& operator=(const TFBLTransaction&) = delete;

    TFBLDatabase* Database() const noexcept { return database_; }
    // Moves to another database; an open transaction is rolled back first.
    void SetDatabase(TFBLDatabase* database);

    // Starts a transaction; raises when one runs or the database is closed.
    void StartTransaction();
    // Commit and Rollback end the running transaction (raise without one).
    void Commit();
    void Rollback();
    // False also when the database's attachment has changed since the start.
    bool InTransaction() const noexcept;
    unsigned& Handle() noexcept { return handle_; }

  private:
    TFBLDatabase* database_;
    unsigned handle_ = 0;
    std::uint64_t generation_ = 0;
};

class TFBLDsql {
  public:
    TFBLDsql();
    virtual ~TFBLDsql();
    TFBLDsql(const TFBLDsql&) = delete;
    TFBLDsql& operator=(const TFBLDsql&) = delete;

    TFBLDatabase* Database() const noexcept { return database_; }
    TFBLTransaction* Transaction() const noexcept { return transaction_; }
    void SetDatabase(TFBLDatabase* database);
    void SetTransaction(TFBLTransaction* transaction) { transaction_ = transaction; }

    // Prepares and runs Text in the transaction (which must run). A
    // statement with result columns reads its first row; EOF is true when
    // it has none, and for a statement without result columns.
    void ExecSQL(std::string_view text);
    // As ExecSQL, with Params bound through an input descriptor to the
    // statement's '?' placeholders in order: integers as 64-bit, doubles,
    // NULL as NULL, texts as character data the server converts to the
    // placeholder's type, or as a blob written first when the placeholder
    // is a blob. A count that differs raises PlaceholderMismatchText, a
    // text of more than 32,767 bytes for a placeholder other than a blob
    // "Parameter <n> is too long". ReExecute runs with the same values.
    void ExecSQL(std::string_view text, const std::vector<TDBVariant>& params);
    // Runs the last statement again from its first row.
    void ReExecute();
    // Reads the next row; false (and EOF) at the end.
    bool Next();
    bool AtEnd() const noexcept { return eof_; }
    // The number of the current row, 1 for the first; 0 without rows.
    std::int64_t RowNumber() const noexcept { return rowNumber_; }
    // Closes the cursor and frees the statement.
    void Close() noexcept;

    std::int32_t FieldCount() const noexcept;
    std::string FieldName(std::int32_t index) const;
    // The value of column Index of the current row; Text gets its text
    // when the value is a date or a time (else it is cleared).
    TDBVariant FieldValue(std::int32_t index, std::string& text) const;

  private:
    struct TSqlda;
    void Prepare(std::string_view text);
    void BindInput(const std::vector<TDBVariant>& params);
    void Execute();
    void FreeStatement(bool drop) noexcept;

    TFBLDatabase* database_ = nullptr;
    TFBLTransaction* transaction_ = nullptr;
    unsigned stmt_ = 0;
    std::uint64_t stmtGeneration_ = 0;
    std::unique_ptr<TSqlda> out_;
    std::unique_ptr<TSqlda> in_;
    bool hasInput_ = false;
    std::string text_;
    int stmtType_ = 0;
    bool cursorOpen_ = false;
    bool eof_ = true;
    std::int64_t rowNumber_ = 0;
};

}  // namespace corvane
