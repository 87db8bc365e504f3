// The MySQL back end: MySQL and MariaDB servers through the MySQL client
// library, loaded at run time.
//
// LoadMySQLLibrary opens the client library on the first connect
// ("libmysqlclient.so.15", "libmysqlclient.so.14", "libmysqlclient.so",
// then Debian's "libmariadb.so.3") and binds its entry points; without it a
// connect raises EMySQLError "MySQL client library not found".
//
// TMySQLDatabase is one connection: HostName is "host", "host:port" or,
// when it holds a '/', the path of the server's Unix socket; after the
// connect the process-wide MySQL character set is set (when not empty) and
// the database is selected. TMySQLDataset runs one statement and keeps the
// whole result on the client (store-result mode), so moving through the
// rows is a seek in memory.
//
// Column values by MySQL type: tiny, short, long, int24 and longlong as
// integers (all 64 bits kept); decimal, float and double as doubles read
// whatever the locale's decimal separator; date, time, datetime and
// timestamp as TDateTime numbers (their text stays the server's text); the
// string and blob types as bytes, at most the column's declared length. A
// NULL cell is NULL ('' as text). Columns of any other type (geometry, bit,
// year, json...) get no field.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/DBErrors.h"
#include "db/DataFields.h"
#include "db/internal/DBBackend.h"
#include "platform/rtl/Classes.h"

typedef struct st_mysql MYSQL;
typedef struct st_mysql_res MYSQL_RES;
typedef struct st_mysql_stmt MYSQL_STMT;

namespace corvane {

// ---------------------------------------------------------------------------
// The client library

// True when the library is loaded; loads it on the first call. When no name
// loads, "Cannot load one of libraries: <names joined by '/'>" goes to the
// logging hook and the answer is false (the next call tries again). A
// library without the entry points the back end needs counts as missing.
// Thread-safe.
bool LoadMySQLLibrary();
// Calls mysql_server_end and releases the library (process end, tests).
void UnloadMySQLLibrary();
bool MySQLLibraryLoaded() noexcept;
// Replaces the names the loader tries (empty: the built-in list) and
// releases the library, so the next load tries the new names.
// Call it while no connection is open.
void SetMySQLLibraryNames(const std::vector<std::string>& names);

// The character set every new connection asks for; "utf8" at start, '' for
// none. At most 31 characters are kept.
void SetMySQLCharacterSet(std::string_view charset);
std::string GetMySQLCharacterSet();
// Registers the settings hook that copies C_System_MySQLDefaultCharset into
// the MySQL character set each time the settings defaults are applied.
// Start-up calls it once.
void InstallMySQLSettingsHook();

// Field flag bits of the client library's column descriptions.
constexpr bool MySQLIsPrimaryKey(std::uint32_t flags) noexcept {
    return (flags & 2) != 0;
}
constexpr bool MySQLIsNotNull(std::uint32_t flags) noexcept {
    return (flags & 1) != 0;
}
constexpr bool MySQLIsBlob(std::uint32_t flags) noexcept {
    return (flags & 16) != 0;
}

// The field type a MySQL type code maps to.
enum TMySQLFieldKind : std::uint8_t {
    mfkNone,  // no field
    mfkInteger,
    mfkFloat,
    mfkDate,
    mfkTime,
    mfkDateTime,  // datetime, or a timestamp in either text form
    mfkString,
};
TMySQLFieldKind MySQLFieldKindOf(std::uint32_t typeCode) noexcept;

// The conversions of cell texts. Dates read year, month and day from
// characters 1-4, 6-7 and 9-10 (a zero or impossible part gives 0); times
// "hh:nn:ss" (more hour digits and a sign allowed); date and time
// "yyyy-mm-dd hh:nn:ss" or the 14-digit "yyyymmddhhnnss"; floats after
// every character other than digits, '+', '-', 'E' and 'e' has become the
// decimal point (0 when the text is not a number).
double MySQLTextToDate(std::string_view text) noexcept;
double MySQLTextToTime(std::string_view text) noexcept;
double MySQLTextToDateTime(std::string_view text) noexcept;
double MySQLTextToFloat(std::string_view text) noexcept;

class TMySQLDataset;

class TMySQLDatabase : public TDBBackendDatabase {
  public:
    TMySQLDatabase() = default;
    ~TMySQLDatabase() override;
    TMySQLDatabase(const TMySQLDatabase&) = delete;
    TMySQLDatabase& operator=(const TMySQLDatabase&) = delete;

    const std::string& DatabaseName() const noexcept { return databaseName_; }
    void SetDatabaseName(std::string_view v) { databaseName_ = std::string(v); }
    const std::string& UserName() const noexcept { return userName_; }
    void SetUserName(std::string_view v) { userName_ = std::string(v); }
    const std::string& HostName() const noexcept { return hostName_; }
    void SetHostName(std::string_view v) { hostName_ = std::string(v); }
    const std::string& Password() const noexcept { return password_; }
    void SetPassword(std::string_view v) { password_ = std::string(v); }

    // Closes an open handle, then connects as the module comment says.
    // Raises EMySQLError "MySQL client library not found", "Server connect
    // failed: <error>" or "failed to select database: <error>".
    void MySQLConnect();
    // Closes the handle; nothing when closed.
    void MySQLDisconnect();

    MYSQL* Handle() const noexcept { return handle_; }
    const std::string& ServerInfo() const noexcept { return serverInfo_; }
    const std::string& HostInfo() const noexcept { return hostInfo_; }
    // The client library's version; '' when it is not loaded.
    static std::string ClientInfo();
    // The server's status line; '' when not connected.
    std::string ServerStatus() const;
    // Reloads the server's grant tables; false when not connected or refused.
    bool ReloadGrants();

    // TDBBackendDatabase: fields 0 to 3 are database, user, password, host.
    void SetConnectionFields(const TDBConnectionFields& fields) override;
    void Connect() override { MySQLConnect(); }
    void Disconnect() override { MySQLDisconnect(); }
    bool Connected() const override { return handle_ != nullptr; }
    std::unique_ptr<TDBBackendQuery> CreateQuery() override;

    // Raises EMySQLError with Format's "%s" replaced by the handle's error
    // text (the password masked).
    [[noreturn]] void RaiseError(std::string_view format) const;

  private:
    MYSQL* handle_ = nullptr;
    std::string databaseName_;
    std::string userName_;
    std::string hostName_;
    std::string password_;
    std::string serverInfo_;
    std::string hostInfo_;
};

class TMySQLDataset : public TDBBackendQuery {
  public:
    explicit TMySQLDataset(TMySQLDatabase* database = nullptr) : database_(database) {}
    ~TMySQLDataset() override;
    TMySQLDataset(const TMySQLDataset&) = delete;
    TMySQLDataset& operator=(const TMySQLDataset&) = delete;

    TMySQLDatabase* Database() const noexcept { return database_; }
    void SetDatabase(TMySQLDatabase* database) noexcept { database_ = database; }

    // Rows of the open result, rows the last statement changed, the id its
    // insert made, and the current row (-1 before the first).
    std::int64_t RowCount() const noexcept { return rowCount_; }
    std::int64_t AffectedRows() const noexcept { return affectedRows_; }
    std::int64_t LastInsertId() const noexcept { return lastInsertId_; }
    std::int64_t CurrentRow() const noexcept { return currentRow_; }
    // The kind of each field, in field order.
    const std::vector<TMySQLFieldKind>& FieldKinds() const noexcept { return kinds_; }

    // TDBBackendQuery. Open runs the statement ("Error executing query:
    // <error>"), stores its result ("Error getting result set: <error>") and
    // reads the first row; ExecSQL runs it and drops any result.
    TStringList& SQL() override { return sql_; }
    TFields& Fields() override { return fields_; }
    void Open() override;
    void ExecSQL() override;
    // As Open and ExecSQL through a prepared statement with the values
    // bound (texts as strings of the connection's character set, integers
    // as 64-bit, doubles, NULL); the whole result is read into memory. A
    // client library without prepared statements raises "Error executing
    // query: the client library cannot bind parameters", a count that
    // differs "Error executing query: " + PlaceholderMismatchText.
    void OpenWith(const TDBParams& params) override;
    void ExecSQLWith(const TDBParams& params) override;
    // Frees the result set.
    void Close() override;
    bool Eof() const override { return eof_; }
    void Next() override { MoveBy(1); }
    // Moves N rows (negative: back); past the last row the dataset is at
    // its end on the last row, before the first it stays on the first.
    void MoveBy(std::int32_t n) override;

  private:
    TMySQLDatabase& RequireConnected() const;
    void RunStatement();
    // Prepares the statement, binds Params and runs it; the caller closes
    // the statement it gets.
    MYSQL_STMT* RunBound(const TDBParams& params);
    [[noreturn]] void RaiseStatementError(MYSQL_STMT* stmt, std::string_view format);
    // Makes the fields of the result columns Meta describes.
    void DescribeColumns(MYSQL_RES* meta);
    void FreeResult() noexcept;
    void LoadRow(std::int64_t row);
    // Stores a cell's text (none: NULL) into field Index by its kind.
    void StoreCell(std::int32_t index, std::optional<std::string_view> text);

    TMySQLDatabase* database_;
    TStringList sql_;
    TFields fields_;
    MYSQL_RES* result_ = nullptr;
    std::int64_t rowCount_ = 0;
    std::int64_t affectedRows_ = 0;
    std::int64_t lastInsertId_ = 0;
    std::int64_t currentRow_ = -1;
    bool eof_ = true;
    std::vector<TMySQLFieldKind> kinds_;
    // The result column behind each field, and its declared length.
    std::vector<std::uint32_t> columns_;
    std::vector<std::uint64_t> lengths_;
    // The rows of a result read through a prepared statement, by result
    // column; nullopt is NULL.
    std::vector<std::vector<std::optional<std::string>>> boundRows_;
};

}  // namespace corvane
