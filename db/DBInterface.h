// The database connection and query: the only way the server talks to an
// SQL database.
//
// A TDBConnection holds a connection string of a primary and an optional
// backup part ("primary|backup"), each six ';'-separated fields:
//   0 database (ODBC data source, MySQL database, SQLite file, Firebird
//     database), 1 user, 2 password, 3 host[:port] or socket path (MySQL),
//   4 SQL dialect (a TDBType), 5 driver (TDBDriver + 1; primary part only).
// Every '|' inside the backup part reads as ';'. A part without a driver
// number keeps the driver it has (a new connection starts with MySQL); a
// number that names no driver gives a connection without back end, which
// never connects. The backup part uses the primary's driver. The
// connection keeps the dialect and its quoting details, reconnects once
// when a statement finds the connection lost, and switches to the backup
// part when connecting fails.
//
// A TDBQuery runs SQL text on a connection, with or without values bound
// to its '?' placeholders, and reads the current row through its fields; whichever back end runs it
// is hidden behind db/internal/DBBackend.h. A connection and its queries are used by one thread at
// a time; the pool (db/DBPool.h) hands each to one caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/DataFields.h"
#include "db/SQLText.h"
#include "db/StatementLog.h"
#include "db/internal/DBBackend.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// Statement log modes of a connection.
enum : std::int32_t {
    dblmEvery = 1,   // every statement before it runs
    dblmFailed = 2,  // each statement that fails
};

class TDBConnection : public TObject {
  public:
    // Syntax is the dialect a part without a dialect number keeps. With a
    // LogFile, LogMode and LogPrefix are kept and the statement log is set
    // up on it with time and thread number; without, nothing is logged.
    // Last, the SQLite base folder becomes InstallFolder.
    TDBConnection(std::string_view installFolder, TDBType syntax, std::string_view logFile,
                  std::int32_t logMode, std::string_view logPrefix);
    ~TDBConnection() override;
    TDBConnection(const TDBConnection&) = delete;
    TDBConnection& operator=(const TDBConnection&) = delete;

    // The primary part as stored.
    const std::string& ConnectionString() const noexcept { return primaryPart_; }
    // Splits the text into its parts, takes the driver of the primary part,
    // makes the back-end object on the first assignment and applies the
    // primary part. Nothing connects yet. A back-end object, once made,
    // stays even when a later string names another driver. A driver number
    // (field 5) above 256 or below 0 gives kNoDBDriver: no back end.
    void SetConnectionString(std::string_view connectionString);

    // Opens the active part; when that raises and a backup part is waiting,
    // logs "Primary DB connection failed, trying the backup connection."
    // through the logging hook and connects the backup, which then stays
    // active until the next SetConnectionString. Raises the failure of the
    // last attempt (EDatabaseError for a connection without back end).
    void Connect();
    // Closes the back-end connection; nothing without a back end.
    void Disconnect();
    // False without a back end, else the back end's state.
    bool Connected() const;
    bool GetConnected() const { return Connected(); }

    bool UseBackup() const noexcept { return useBackup_; }
    const std::string& PrimaryPart() const noexcept { return primaryPart_; }
    const std::string& BackupPart() const noexcept { return backupPart_; }
    // The pool slot that owns the connection; -1 for a private one.
    std::int32_t PoolSlot() const noexcept { return poolSlot_; }
    void SetPoolSlot(std::int32_t slot) noexcept { poolSlot_ = slot; }
    TDBType Syntax() const noexcept { return syntax_; }
    const TDBDetails& Details() const noexcept { return details_; }
    void SetDetails(const TDBDetails& details) noexcept { details_ = details; }
    TDBDriver Driver() const noexcept { return driver_; }
    // The back-end database object; nullptr when the driver names none.
    TDBBackendDatabase* Database() const noexcept { return database_.get(); }
    std::int32_t LogMode() const noexcept { return logMode_; }
    const std::string& LogPrefix() const noexcept { return logPrefix_; }
    TDebugStruct& StatementLog() noexcept { return statementLog_; }

  private:
    friend class TDBQuery;

    void ApplyConnectionPart(bool useBackup);
    bool TryBackupConnection();
    void ConnectActivePart();

    bool useBackup_ = false;
    std::string primaryPart_;
    std::string backupPart_;
    std::int32_t poolSlot_ = -1;
    TDBType syntax_;
    TDBDetails details_;
    TDBDriver driver_ = dbdMySQL;
    std::unique_ptr<TDBBackendDatabase> database_;
    std::int32_t logMode_ = 0;
    TDebugStruct statementLog_;
    std::string logPrefix_;
};

class TDBQuery : public TObject {
  public:
    TDBQuery() = default;
    // Frees the back-end query, then the connection when the query owns it.
    ~TDBQuery() override;
    TDBQuery(const TDBQuery&) = delete;
    TDBQuery& operator=(const TDBQuery&) = delete;

    // The connection the query runs on (not owned unless adopted). Moving
    // the query to another connection drops its back-end query (the
    // statement text is kept).
    TDBConnection* Connection() const noexcept { return connection_; }
    void SetConnection(TDBConnection* connection);
    // Makes Connection the query's connection and gives the query its
    // ownership (the pool's pairs of query and connection).
    void AdoptConnection(std::unique_ptr<TDBConnection> connection);
    // Gives up the owned connection (nullptr when the query owns none).
    std::unique_ptr<TDBConnection> ReleaseOwnedConnection();

    // The statement text; the back-end query is made when missing.
    TStringList& SQL();
    TStringList& GetSQL() { return SQL(); }
    // The fields of the current row.
    TFields& Fields();
    TFields& GetFields() { return Fields(); }

    // Runs the SQL text: OpenResult opens a result set and makes its first
    // row current; otherwise a statement without rows runs. On an Oracle
    // dialect "= ''" and "<> ''" are first rewritten to "IS NULL" and "IS
    // NOT NULL". A failure whose message tells of a lost connection is
    // repaired: when the connection was connected it reconnects and runs
    // the statement once more, otherwise the statement counts as run. Every
    // other failure raises the back end's exception (EDatabaseError for a
    // query without connection or back end). Log mode 1 writes each
    // statement before it runs, mode 2 each one that fails.
    void Execute(bool openResult);
    void Open() { Execute(true); }
    // As Execute, with Params bound natively to the statement's '?'
    // placeholders in order (TDBBackendQuery::OpenWith): the way a value
    // from outside reaches a statement without ever becoming SQL text. A
    // placeholder count that differs from the values raises the back end's
    // exception. The lost-connection repair runs the statement again with
    // the same values; the statement log shows the text with its '?'.
    void Execute(bool openResult, const TDBParams& params);
    void Open(const TDBParams& params) { Execute(true, params); }
    // Closes the statement or result set; nothing before the first use.
    void Close();
    // As Close, with any error of the close dropped: for clean-up paths
    // that must go on whatever the back end says.
    void CloseQuietly() noexcept;
    // The field Name of the current row; raises EDatabaseError when there
    // is none.
    TField& FieldByName(std::string_view name);
    // True when there is no current row.
    bool GetEOF() const;
    bool Eof() const { return GetEOF(); }
    void Next();
    // Moves N rows forward from the current row.
    void MoveBy(std::int32_t n);

    // Transaction statements of the connection's driver ("START
    // TRANSACTION" / "COMMIT" / "ROLLBACK" on MySQL, "BEGIN" / "COMMIT" /
    // "ROLLBACK" on SQLite, the back end's own calls on Firebird and ODBC).
    // They replace the SQL text. Never raise: a failed transaction
    // statement is silent.
    void StartTransaction();
    void Commit();
    void Rollback();

    // The back-end query; nullptr before the first use.
    TDBBackendQuery* BackendQuery() const noexcept { return backend_.get(); }
    // The back-end query as its own class (TSQLiteQuery, TMySQLDataset,
    // TODBCQuery, TFireBirdQuery), made when missing; nullptr when the
    // query runs on another back end or has none.
    template <class TBackendQuery>
    TBackendQuery* BackendQueryAs() {
        return dynamic_cast<TBackendQuery*>(EnsureBackend());
    }

  private:
    enum class TxKind { Start, Commit, Rollback };
    TDBBackendQuery* EnsureBackend();
    void RunOnBackend(bool openResult, const TDBParams* params);
    void Run(bool openResult, const TDBParams* params);
    void LogStatement();
    void RunTransaction(TxKind kind);

    std::unique_ptr<TDBBackendQuery> backend_;
    TDBConnection* connection_ = nullptr;
    std::unique_ptr<TDBConnection> ownedConnection_;
    // The statement text and fields while no back-end query exists.
    TStringList detachedSQL_;
    TFields detachedFields_;
};

// The class of the back-end query a connection of Driver makes:
// "TODBCQuery" (both ODBC drivers), "TMySQLDataset", "TSQLiteQuery",
// "TFireBirdQuery"; '' for any other value.
std::string DBBackendQueryClassName(TDBDriver driver);

// Whether an error message tells of a lost connection: it begins with "08"
// or contains " connection to " or " gone away" (any dialect), contains
// "ORA-03114", "ORA-12170" or "ORA-03135" (dbtOracle), or "Cannot open
// database requested" (dbtMSSQL). Case-sensitive.
bool IsLostConnection(std::string_view message, TDBType syntax);

}  // namespace corvane
