/*
 * Runs SQL on database files through the SQLite C library, with one object owning the connection
 * handle and another owning a prepared statement and its current row. A query borrows the handle
 * from its database object for preparing and for error texts, so the database must be open before
 * a query is opened or run. Opening a query prepares the text, binds values where given and reads
 * the first row; later moves step the same statement and refill the fields by column kind. The
 * base folder and the library flag are shared by the whole process, the first behind a mutex, the
 * second as an atomic.
 */
#include "db/SQLiteDB.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <new>

#include "db/SQLText.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Function-local statics are built on first use, so a call from another unit's static initialiser
// finds the mutex already constructed.
std::mutex& BaseFolderLock() {
    static std::mutex m;
    return m;
}

// Callers hold BaseFolderLock while they use the returned reference; the getter copies the string
// out before the lock is released.
std::string& BaseFolder() {
    static std::string folder;
    return folder;
}

// Process-wide: set by the constructor of TSQLiteDatabase, cleared by ResetSQLiteLibrary and
// tested before a file is opened. Connections here ask for a private cache, so the flag works as a
// gate for opening and does not make them share pages.
std::atomic<bool> gSharedCacheOn{false};

// The statement lines joined by CR LF, without a final line break: the
// text that runs and that error messages quote.
std::string StatementText(const TStringList& sql) {
    std::string text;
    for (int i = 0; i < sql.Count(); ++i) {
        if (i > 0) text += "\r\n";
        text += sql[i];
    }
    return text;
}

// The comparison is exact and takes no notice of length suffixes: "INTEGER" gives sqkInteger,
// while "INT" and "VARCHAR(20)" both fall through to sqkText. SQLite reports a null declared type
// for an expression such as a + 1, which is read as text too.
std::int32_t KindOfDeclaredType(const char* declared) {
    if (!declared) return sqkText;
    const std::string_view t = declared;
    if (t == "INTEGER" || t == "BOOLEAN") return sqkInteger;
    if (t == "NUMERIC" || t == "FLOAT" || t == "DOUBLE" || t == "REAL") return sqkFloat;
    if (t == "BLOB") return sqkBlob;
    return sqkText;
}

}  // namespace

void SetSQLiteBaseFolder(std::string_view folder) {
    // The slash is added before the lock is taken, so the lock covers just the move.
    std::string f = SetTrailingSlash(folder);
    std::lock_guard<std::mutex> guard(BaseFolderLock());
    BaseFolder() = std::move(f);
}

std::string GetSQLiteBaseFolder() {
    std::lock_guard<std::mutex> guard(BaseFolderLock());
    return BaseFolder();
}

bool SQLiteLibraryReady() {
    return gSharedCacheOn.load();
}

void ResetSQLiteLibrary() {
    gSharedCacheOn.store(false);
}

// ---------------------------------------------------------------------------
// TSQLiteDatabase

TSQLiteDatabase::TSQLiteDatabase() {
    if (!gSharedCacheOn.load()) {
        sqlite3_enable_shared_cache(1);
        gSharedCacheOn.store(true);
    }
}

// The close path ignores the result of its ROLLBACK and throws nothing itself, which a destructor
// needs.
TSQLiteDatabase::~TSQLiteDatabase() {
    SQLiteClose();
}

// Only the name is stored; a connection that is already open stays on its old file until it is
// closed and opened again.
void TSQLiteDatabase::SetConnectionFields(const TDBConnectionFields& fields) {
    fileName_ = fields.Database;
}

// The new query keeps a bare pointer to this object, so this object must still exist whenever the
// query is opened or run.
std::unique_ptr<TDBBackendQuery> TSQLiteDatabase::CreateQuery() {
    return std::make_unique<TSQLiteQuery>(this);
}

// Must be called before another SQLite call on the handle replaces the error. The message is
// copied into the exception here, so the caller's cleanup during unwinding cannot change it. A
// null handle, or one whose last call succeeded, gives "No message".
void TSQLiteDatabase::RaiseSQLiteError(std::string_view message, std::string_view sql) const {
    const bool hasMessage = handle_ && sqlite3_errcode(handle_) != SQLITE_OK;
    throw ESQLiteException(std::string(message) + " \"" + std::string(sql) + "\" : " +
                           (hasMessage ? std::string(sqlite3_errmsg(handle_)) : "No message"));
}

void TSQLiteDatabase::SQLiteOpen() {
    if (handle_) return;
    if (!SQLiteLibraryReady()) throw ESQLiteException("Failed to load SQLite3 library");
    std::string file = fileName_;
    // With base folder "/srv/" and name "calendar/groupware.db" the file becomes
    // "/srv/calendar/groupware.db", and the folder made below is "/srv/calendar/". An absolute
    // name skips the base folder.
    if (!IsAbsolutePath(file)) {
        std::string base = GetSQLiteBaseFolder();
        if (base.empty()) {
            std::error_code ec;
            base = SetTrailingSlash(std::filesystem::current_path(ec).string());
        }
        file = base + file;
    }
    if (!PathExists(file)) {
        const std::size_t slash = file.find_last_of("/\\");
        // The result is not looked at: if the folder cannot be made, the open below fails and
        // reports the file name. A slash at position 0 means the root folder, where nothing has to
        // be made.
        if (slash != std::string::npos && slash > 0) ForceDirectories(file.substr(0, slash + 1));
    }
    sqlite3* h = nullptr;
    const int rc =
        // A private cache per connection: with the write-ahead log readers
        // never wait for the writer, and no reader sees uncommitted rows.
        sqlite3_open_v2(file.c_str(), &h,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_PRIVATECACHE,
                        nullptr);
    // SQLite usually hands back a handle even when opening fails. It carries the reason and still
    // has to be closed, so the text is copied first; closing a null handle does nothing.
    if (rc != SQLITE_OK) {
        const std::string reason =
            h ? std::string(sqlite3_errmsg(h)) : std::string("unknown error");
        sqlite3_close_v2(h);
        throw ESQLiteException("Failed to open database \"" + file + "\" : " + reason);
    }
    handle_ = h;
    sqlite3_busy_timeout(handle_, 2000);
    try {
        // A write-ahead log with NORMAL syncing survives a crash of the
        // process (and keeps the database whole after a power loss) while
        // readers and the one writer do not block each other; readers see
        // committed data only.
        SQLiteExecSQL("PRAGMA journal_mode = WAL;");
        SQLiteExecSQL("PRAGMA synchronous = NORMAL;");
        SQLiteExecSQL("PRAGMA temp_store = MEMORY;");
    } catch (...) {
        // Without clearing the handle a later SQLiteOpen would return at its first line, and the
        // object would be left with a half configured connection.
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
        throw;
    }
    connected_ = true;
}

void TSQLiteDatabase::SQLiteClose() {
    if (handle_) {
        // The flag follows the transaction methods of this class. The ROLLBACK goes straight to
        // the library, not through SQLiteExecSQL, so that a failure cannot keep the handle from
        // being closed.
        if (inTransaction_) {
            sqlite3_exec(handle_, "ROLLBACK;", nullptr, nullptr, nullptr);
            inTransaction_ = false;
        }
        // A statement still prepared on the handle keeps it alive until the
        // statement is finalised; the handle is gone for this object either
        // way.
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
    }
    connected_ = false;
}

void TSQLiteDatabase::SQLiteExecSQL(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    const std::string text(sql);
    if (!handle_)
        throw ESQLiteException("Error executing SQL statement \"" + text +
                               "\" : Database is not open");
    const int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) RaiseSQLiteError("Error executing SQL statement", text);
}

// Prepares the statement first, then reads the stream into memory, binds it to parameter 1 and
// steps once. A statement that returns a row is reported as an error, since anything but
// SQLITE_DONE raises.
void TSQLiteDatabase::SQLiteUpdateBlob(std::string_view sql, TStream& stream) {
    if (sql.find('?') == std::string_view::npos)
        RaiseSQLiteError("SQL must include a ? parameter", sql);
    if (!handle_)
        throw ESQLiteException("Could not prepare SQL statement \"" + std::string(sql) +
                               "\" : Database is not open");
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &st, nullptr) !=
            SQLITE_OK ||
        !st) {
        // Finalising null does nothing, so this line serves both the failed prepare and a text
        // without any statement.
        sqlite3_finalize(st);
        RaiseSQLiteError("Could not prepare SQL statement", sql);
    }
    // Finalises the statement on every way out; the error text is taken
    // before that, while the handle still holds it.
    struct Finalizer {
        sqlite3_stmt* st;
        ~Finalizer() { sqlite3_finalize(st); }
    } finalizer{st};
    std::string buffer;
    try {
        const std::int64_t size = stream.Size();
        stream.SetPosition(0);
        buffer.resize(static_cast<std::size_t>(size > 0 ? size : 0));
        std::size_t got = 0;
        while (got < buffer.size()) {
            // Read takes a 32-bit count, so a large stream is taken in pieces of at most 1 GiB:
            // 2.5 GiB needs two full pieces and a half one, if no read comes up short.
            const std::int32_t chunk =
                static_cast<std::int32_t>(std::min<std::size_t>(buffer.size() - got, 1u << 30));
            const std::int32_t n = stream.Read(buffer.data() + got, chunk);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A stream that ends before its reported size gives a shorter blob, not one padded with
        // zero bytes.
        buffer.resize(got);
    } catch (const std::bad_alloc&) {
        throw ESQLiteException("Error getting memory to save blob");
    }
    // The data pointer of an empty string is not null, so an empty stream is stored as a blob of
    // length 0 and not as NULL. SQLITE_TRANSIENT makes SQLite take its own copy.
    if (sqlite3_bind_blob64(st, 1, buffer.data(), buffer.size(), SQLITE_TRANSIENT) != SQLITE_OK)
        RaiseSQLiteError("Error binding blob to database", sql);
    if (sqlite3_step(st) != SQLITE_DONE) RaiseSQLiteError("Error executing SQL statement", sql);
}

void TSQLiteDatabase::SQLiteBeginTransaction() {
    // Checked here because SQLite does not nest BEGIN. The flag is set only after the statement
    // succeeded, so a failed BEGIN leaves it false.
    if (inTransaction_) throw ESQLiteException("Transaction already open");
    SQLiteExecSQL("BEGIN TRANSACTION;");
    inTransaction_ = true;
}

void TSQLiteDatabase::SQLiteCommit() {
    try {
        SQLiteExecSQL("COMMIT;");
    } catch (...) {
        // A commit that failed (a busy database) leaves the transaction open.
        inTransaction_ = handle_ && !sqlite3_get_autocommit(handle_);
        throw;
    }
    inTransaction_ = false;
}

void TSQLiteDatabase::SQLiteRollback() {
    try {
        SQLiteExecSQL("ROLLBACK;");
    } catch (...) {
        // SQLite may already have ended the transaction by itself after a serious error, and then
        // ROLLBACK fails. Asking for autocommit mode gives the real state: on means no transaction
        // is open.
        inTransaction_ = handle_ && !sqlite3_get_autocommit(handle_);
        throw;
    }
    inTransaction_ = false;
}

// Both sides are lowered, so "USERS" finds a table created as Users. Doubling the quotes turns x'
// or '1'='1 into the literal 'x'' or ''1''=''1', which is compared as one plain name. The local
// query finalises its statement on return.
bool TSQLiteDatabase::SQLiteTableExists(std::string_view name) {
    TSQLiteQuery q(this);
    // The name goes in as a quoted literal, so it can never end the string.
    q.SQL().Add("select [sql] from sqlite_master where [type] = 'table' and lower(name) = '" +
                DoubleSQLQuotes(LowerCase(name)) + "' ");
    q.SQLiteQueryOpen();
    return !q.Eof();
}

void TSQLiteDatabase::SQLiteSetBusyTimeout(std::int32_t milliseconds) {
    // The value belongs to the connection: closing and opening again brings back the 2000 ms set
    // in SQLiteOpen.
    if (handle_) sqlite3_busy_timeout(handle_, milliseconds);
}

std::string TSQLiteDatabase::SQLiteVersion() {
    return sqlite3_libversion();
}

// ---------------------------------------------------------------------------
// TSQLiteQuery

TSQLiteQuery::~TSQLiteQuery() {
    Finalize();
}

// The row count, last step and fields are left as they were; Eof and SQLiteQueryNext test the
// statement first, so they report the end whatever those hold. The result of sqlite3_finalize only
// repeats an error of the last step and is dropped.
void TSQLiteQuery::Finalize() noexcept {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

TSQLiteDatabase& TSQLiteQuery::RequireOpenDatabase(std::string_view message) const {
    if (!database_ || !database_->Handle())
        throw ESQLiteException(std::string(message) + " \"" + StatementText(sql_) +
                               "\" : Database is not open");
    return *database_;
}

namespace {

// Binds Params to Stmt's placeholders in order; a count that differs
// raises before anything runs. Texts are copied, so Params may go away.
void BindParams(TSQLiteDatabase& db, sqlite3_stmt* stmt, const TDBParams& params,
                const std::string& text) {
    // SQLite numbers parameters from 1 and the vector from 0, hence the i + 1 in the calls below.
    const int count = sqlite3_bind_parameter_count(stmt);
    if (static_cast<std::size_t>(count) != params.size())
        throw ESQLiteException("Error executing SQL statement \"" + text +
                               "\" : " + PlaceholderMismatchText(count, params.size()));
    for (int i = 0; i < count; ++i) {
        const TDBVariant& v = params[static_cast<std::size_t>(i)];
        int rc;
        if (v.IsInteger()) {
            rc = sqlite3_bind_int64(stmt, i + 1, v.IntegerValue());
        } else if (v.IsFloat()) {
            rc = sqlite3_bind_double(stmt, i + 1, v.FloatValue());
        } else if (v.IsText()) {
            const std::string_view t = v.TextValue();
            rc =
                sqlite3_bind_text64(stmt, i + 1, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
            // A value that is neither integer, float nor text is bound as NULL.
            rc = sqlite3_bind_null(stmt, i + 1);
        }
        if (rc != SQLITE_OK) db.RaiseSQLiteError("Error binding a statement parameter", text);
    }
}

}  // namespace

void TSQLiteQuery::SQLiteQueryOpen() {
    RunOpen(nullptr);
}

void TSQLiteQuery::RunOpen(const TDBParams* params) {
    TSQLiteDatabase& db = RequireOpenDatabase("Error executing SQL");
    // The counters are cleared along with the old statement. A lastStep_ of SQLITE_DONE left from
    // an earlier run would make SQLiteQueryNext return false without reading the new result.
    Finalize();
    rowCount_ = 0;
    lastStep_ = 0;
    const std::string text = StatementText(sql_);
    if (sqlite3_prepare_v2(db.Handle(), text.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
        Finalize();
        db.RaiseSQLiteError("Error executing SQL", text);
    }
    // A text of blanks or comments prepares without error but gives no statement, so the message
    // usually ends in "No message".
    if (!stmt_) db.RaiseSQLiteError("Could not prepare SQL statement", text);
    if (params) {
        try {
            BindParams(db, stmt_, *params, text);
        } catch (...) {
            // With the statement dropped, a query whose binding failed reads as being at its end
            // and cannot be stepped with missing values.
            Finalize();
            throw;
        }
    }
    SQLiteQueryNext();
}

namespace {

// Prepares the first statement of Text from Start on, skipping empty ones
// (";"); Start moves past it. Null when nothing but blanks, ';' and
// comments is left.
int PrepareNext(sqlite3* handle, const std::string& text, const char*& start, sqlite3_stmt*& stmt) {
    // For "INSERT INTO t VALUES (3);  ;" followed by a comment, the first call returns the INSERT
    // and leaves Start behind its ';'. The next call passes over the lone ';' and then the
    // comment, and returns SQLITE_OK with a null statement.
    stmt = nullptr;
    const char* end = text.c_str() + text.size();
    while (start < end) {
        const char* tail = nullptr;
        const int rc =
            sqlite3_prepare_v2(handle, start, static_cast<int>(end - start), &stmt, &tail);
        if (rc != SQLITE_OK) return rc;
        start = tail ? tail : end;
        if (stmt) return SQLITE_OK;
    }
    return SQLITE_OK;
}

}  // namespace

void TSQLiteQuery::SQLiteQueryExec() {
    RunExec(nullptr);
}

void TSQLiteQuery::RunExec(const TDBParams* params) {
    TSQLiteDatabase& db = RequireOpenDatabase("Error executing SQL statement");
    // Drops a result still open from an earlier Open, which could otherwise hold a read lock while
    // this statement runs.
    Finalize();
    const std::string text = StatementText(sql_);
    // A query runs exactly one statement: a text that carries more (a
    // value or condition that ended the statement early) is refused before
    // anything runs. Scripts of our own go through SQLiteExecSQL.
    const char* start = text.c_str();
    sqlite3_stmt* stmt = nullptr;
    if (PrepareNext(db.Handle(), text, start, stmt) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        db.RaiseSQLiteError("Error executing SQL statement", text);
    }
    if (!stmt) {  // nothing but blanks and comments
        if (params && !params->empty())
            throw ESQLiteException("Error executing SQL statement \"" + text +
                                   "\" : " + PlaceholderMismatchText(0, params->size()));
        return;
    }
    struct Finalizer {
        sqlite3_stmt* st;
        ~Finalizer() { sqlite3_finalize(st); }
    } finalizer{stmt};
    sqlite3_stmt* more = nullptr;
    // The rest is prepared while the first statement has not yet run. A second statement that
    // depends on the first, such as an INSERT into a table the first would create, therefore fails
    // to prepare and is refused with the same message.
    const int restRc = PrepareNext(db.Handle(), text, start, more);
    sqlite3_finalize(more);
    if (restRc != SQLITE_OK || more)
        throw ESQLiteException("Error executing SQL statement \"" + text +
                               "\" : only one statement may be run");
    if (params) BindParams(db, stmt, *params, text);
    int rc;
    // Rows are stepped over and discarded, because a statement has done its whole work only when
    // SQLITE_DONE comes back.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) db.RaiseSQLiteError("Error executing SQL statement", text);
}

// Kinds and fields are filled side by side, so index i means the same result column in both; Step
// relies on that.
void TSQLiteQuery::DescribeColumns() {
    fields_.Clear();
    columnKinds_.clear();
    const int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
        columnKinds_.push_back(KindOfDeclaredType(sqlite3_column_decltype(stmt_, i)));
        const char* name = sqlite3_column_name(stmt_, i);
        fields_.Add(std::make_unique<TSQLiteField>(name ? std::string(name) : std::string()));
    }
}

bool TSQLiteQuery::Step(bool store) {
    lastStep_ = sqlite3_step(stmt_);
    if (lastStep_ == SQLITE_DONE) return false;
    if (lastStep_ == SQLITE_ROW) {
        ++rowCount_;
        if (!store) return true;
        // Fields() hands out a mutable list, so the smaller count keeps both indexes in range if a
        // caller has changed it.
        const int n = std::min<int>(static_cast<int>(columnKinds_.size()), fields_.Count());
        for (int i = 0; i < n; ++i) {
            TField& f = fields_[i];
            switch (columnKinds_[static_cast<std::size_t>(i)]) {
                case sqkInteger:
                    f.SetAsVariant(
                        TDBVariant(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i))));
                    break;
                case sqkFloat:
                    f.SetAsVariant(TDBVariant(sqlite3_column_double(stmt_, i)));
                    break;
                default: {
                    // Blob bytes, or text with every byte it holds.
                    const void* p = columnKinds_[static_cast<std::size_t>(i)] == sqkBlob
                                        ? sqlite3_column_blob(stmt_, i)
                                        : static_cast<const void*>(sqlite3_column_text(stmt_, i));
                    // The length is asked for after the pointer: fetching text may convert the
                    // stored value, and the byte count has to describe the converted form.
                    const int len = sqlite3_column_bytes(stmt_, i);
                    f.SetAsVariant(TDBVariant(p && len > 0
                                                  ? std::string(static_cast<const char*>(p),
                                                                static_cast<std::size_t>(len))
                                                  : std::string()));
                    break;
                }
            }
        }
        return true;
    }
    const std::string text = StatementText(sql_);
    if (lastStep_ == SQLITE_BUSY)
        throw ESQLiteException("Could not prepare SQL statement \"" + text + "\" : SQLite is Busy");
    RequireOpenDatabase("Could not retrieve data")
        .RaiseSQLiteError("Could not retrieve data", text);
}

bool TSQLiteQuery::SQLiteQueryNext() {
    // At the end the fields keep the values of the last row read; callers tell the end by this
    // result or by Eof.
    if (!stmt_) return false;
    // Stepping a finished statement would start it over from its first row.
    if (lastStep_ == SQLITE_DONE) return false;
    // Also true for an empty result, so its columns are known even though no row follows.
    if (rowCount_ == 0) DescribeColumns();
    return Step(true);
}

// At row 3 with N = 1 the target is 4: three steps pass without storing, then SQLiteQueryNext
// stores row 4. A negative N goes back, and a target of 1 or less lands on the first row.
// sqlite3_reset keeps the bound values, so nothing is bound again.
void TSQLiteQuery::SQLiteQueryMoveBy(std::int32_t n) {
    if (!stmt_) return;
    const std::int64_t target = static_cast<std::int64_t>(rowCount_) + n;  // row C + N
    sqlite3_reset(stmt_);
    rowCount_ = 0;
    lastStep_ = 0;
    for (std::int64_t i = 0; i < target - 1; ++i)
        if (!Step(false)) return;  // past the last row: at the end
    SQLiteQueryNext();
}

void TSQLiteQuery::Close() {
    Finalize();
}

bool TSQLiteQuery::Eof() const {
    return !stmt_ || lastStep_ == SQLITE_DONE;
}

}  // namespace corvane
