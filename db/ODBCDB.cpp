/*
 * Runs SQL on ODBC data sources through a driver manager loaded at run time. A process-wide state
 * holds the library and its entry points, a connection owns the environment and connection
 * handles, and each query owns one statement handle. A query allocates that handle on first use,
 * runs its text, describes the columns and then reads row by row as text. Each successful connect
 * raises a generation number, which tells a query whether its handle still belongs to the current
 * connection. Queries attach themselves to the connection so that a disconnect can free their
 * handles first.
 */
#include "db/ODBCDB.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "db/internal/BackendSupport.h"
#include "db/internal/ODBCEntryPoints.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"

namespace corvane {

// Wide and DescribeColumns reinterpret the same memory as one type or the other without
// converting, which works only while both units have the same size.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager uses UTF-16 SQLWCHAR");

namespace {

const std::vector<std::string> kDefaultNames = {"libodbc.so", "libodbc.so.2"};

// Size of one SQLGetData chunk. The driver ends each chunk with a NUL, so a full chunk carries
// 1048575 bytes of data.
constexpr SQLLEN kFetchBufferSize = 1048576;
// Tested after a chunk is added, so a value can end above it: 50 full chunks make 52428750 bytes,
// still below, and the 51st ends the reading at 53477325. The rest of the value is not fetched.
constexpr std::size_t kValueCap = 52428800;
// A data source that does not answer costs at most this long.
constexpr SQLULEN kLoginTimeoutSeconds = 30;

// Lock covers loading, releasing and changing the names. Loaded is atomic so that it can be tested
// without the lock.
struct TODBCLibraryState {
    std::mutex Lock;
    std::atomic<bool> Loaded{false};
    TLibHandle Handle = nullptr;
    TODBCEntryPoints Table;
    std::vector<std::string> Names = kDefaultNames;
};

TODBCLibraryState& State() {
    static TODBCLibraryState state;
    return state;
}

// Takes no lock; the entries can be called only while the library stays loaded.
const TODBCEntryPoints& T() {
    return State().Table;
}

// The caller holds Lock. The table is cleared along with the handle, as its pointers lead into the
// released library. It also cleans up after a load that found only some entry points.
void ReleaseLocked(TODBCLibraryState& s) {
    if (s.Handle) FreeLibrary(s.Handle);
    s.Handle = nullptr;
    s.Table = TODBCEntryPoints{};
    s.Loaded.store(false);
}

void RequireLibrary() {
    if (!LoadODBCLibrary()) throw EODBCExpress("Error Loading Library: libodbc.so");
}

// SQL_SUCCESS_WITH_INFO means the call worked and left a warning.
bool Ok(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Gives a pointer into the string itself, so the string must outlive the call. Its data ends with
// a NUL, as SQL_NTS needs.
SQLWCHAR* Wide(std::u16string& s) {
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

// The ODBC calls declare their input texts as non-const, hence the cast; use it for input only.
// With SQL_NTS a NUL inside the text would end it early.
SQLCHAR* Narrow(const std::string& s) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

}  // namespace

const TODBCEntryPoints& ODBCEntryPoints() noexcept {
    return State().Table;
}

bool LoadODBCLibrary() {
    TODBCLibraryState& s = State();
    // The usual case takes no lock. The acquire pairs with the release store below, so a thread
    // that sees true also sees the filled table.
    if (s.Loaded.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> guard(s.Lock);
    // Another thread may have finished the load while this one waited for the lock.
    if (s.Loaded.load()) return true;
    s.Handle = dbbackend::LoadFirstLibrary(s.Names);
    if (!s.Handle) return false;
    TODBCEntryPoints& t = s.Table;
// Each entry takes its type from the function declared in the ODBC headers and its symbol from the
// same name, so the two cannot drift apart. A symbol the library lacks leaves its entry null.
#define CORVANE_ODBC_ENTRY_RESOLVE(name) \
    t.name = reinterpret_cast<decltype(&::name)>(GetProcAddress(s.Handle, #name));
    CORVANE_ODBC_ENTRY_POINTS(CORVANE_ODBC_ENTRY_RESOLVE)
#undef CORVANE_ODBC_ENTRY_RESOLVE
    const bool usable = t.SQLAllocHandle && t.SQLFreeHandle && t.SQLSetEnvAttr && t.SQLConnect &&
                        t.SQLDisconnect && t.SQLGetDiagRec && t.SQLExecDirect &&
                        t.SQLNumResultCols && t.SQLDescribeCol && t.SQLFetch && t.SQLGetData &&
                        t.SQLFreeStmt;
    // Entries outside this check, such as SQLConnectW, SQLPrepare or SQLEndTran, may be null and
    // are tested where they are needed. After the release the next call starts afresh.
    if (!usable) {
        ReleaseLocked(s);
        return false;
    }
    s.Loaded.store(true, std::memory_order_release);
    return true;
}

void UnloadODBCLibrary() {
    TODBCLibraryState& s = State();
    std::lock_guard<std::mutex> guard(s.Lock);
    ReleaseLocked(s);
}

bool ODBCLibraryLoaded() noexcept {
    return State().Loaded.load(std::memory_order_acquire);
}

void SetODBCLibraryNames(const std::vector<std::string>& names) {
    TODBCLibraryState& s = State();
    std::lock_guard<std::mutex> guard(s.Lock);
    // With the library still loaded, LoadODBCLibrary would return at once and never look at the
    // new names.
    ReleaseLocked(s);
    s.Names = names.empty() ? kDefaultNames : names;
}

// Success codes return quietly, so a call can be wrapped directly. SQL_NO_DATA is not among them
// and would raise "ODBC Error: 100", so callers that accept it must test for it first.
void RaiseODBCError(std::int16_t handleType, void* handle, std::int16_t returnCode,
                    std::string_view password) {
    if (returnCode == SQL_SUCCESS || returnCode == SQL_SUCCESS_WITH_INFO) return;
    std::string message;
    if (returnCode == SQL_ERROR && handle && ODBCLibraryLoaded()) {
        // Diagnostic records count from 1 and their texts are joined. The upper limit ends the
        // loop even if a driver never reports the last record.
        for (SQLSMALLINT rec = 1; rec < 1000; ++rec) {
            SQLCHAR state[6] = {};
            SQLINTEGER native = 0;
            // One byte larger than the size given to the driver and zeroed, so the strlen below
            // always finds an end.
            SQLCHAR text[513] = {};
            SQLSMALLINT len = 0;
            // A text longer than the buffer comes cut, with SQL_SUCCESS_WITH_INFO.
            if (!Ok(T().SQLGetDiagRec(handleType, handle, rec, state, &native, text, 512, &len)))
                break;
            // The length reported is that of the full text, not of the part that fits. For a text
            // of 900 bytes this gives 512, and the strlen then limits it to the 511 bytes that
            // were stored.
            const std::size_t n = len < 0 ? 0 : std::min<std::size_t>(len, 512);
            message.append(reinterpret_cast<const char*>(text),
                           std::min(n, std::strlen(reinterpret_cast<const char*>(text))));
        }
    }
    // Reached for codes other than SQL_ERROR and for an error without any record, so the exception
    // never has an empty text.
    if (message.empty()) message = "ODBC Error: " + std::to_string(returnCode);
    throw EODBCException(dbbackend::MaskPassword(message, password));
}

// ---------------------------------------------------------------------------
// TODBCDatabase

TODBCDatabase::~TODBCDatabase() {
    // ODBCDisconnect throws when the driver refuses, and an exception must not leave a destructor.
    try {
        ODBCDisconnect();
    } catch (...) {
    }
    // Covers a connect that failed halfway: its handles exist, but ODBCDisconnect does nothing as
    // connected_ is still false.
    FreeHandles();
}

void TODBCDatabase::SetConnectionFields(const TDBConnectionFields& fields) {
    dataSource_ = fields.Database;
    userName_ = fields.UserName;
    password_ = fields.Password;
}

std::unique_ptr<TDBBackendQuery> TODBCDatabase::CreateQuery() {
    // The query keeps a plain pointer to this connection and uses it in its destructor, so the
    // connection must outlive it.
    return std::make_unique<TODBCQuery>(this);
}

void TODBCDatabase::FreeHandles() noexcept {
    // With the library gone there is nothing left to call, so the handles are only forgotten.
    if (!ODBCLibraryLoaded()) {
        conn_ = env_ = nullptr;
        return;
    }
    // The connection handle goes first, as ODBC does not free an environment that still has
    // connections.
    if (conn_) T().SQLFreeHandle(SQL_HANDLE_DBC, conn_);
    if (env_) T().SQLFreeHandle(SQL_HANDLE_ENV, env_);
    conn_ = env_ = nullptr;
}

void TODBCDatabase::ODBCConnect() {
    if (connected_) return;
    RequireLibrary();
    const TODBCEntryPoints& t = T();
    // A failed connect leaves its handles in place; they are freed here before new ones replace
    // them.
    FreeHandles();
    inTransaction_ = false;
    SQLHANDLE env = nullptr;
    if (!Ok(t.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) || !env)
        throw EODBCException("Cannot allocate initial ENV handle.");
    env_ = env;
    // ODBC wants the version declared before a connection handle is allocated. The number travels
    // in the pointer argument itself.
    RaiseODBCError(ohtEnvironment, env_,
                   t.SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                                   reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
    SQLHANDLE conn = nullptr;
    RaiseODBCError(ohtEnvironment, env_, t.SQLAllocHandle(SQL_HANDLE_DBC, env_, &conn));
    conn_ = conn;
    // The timeout counts only if set before the connect. The result is ignored, so a driver
    // without this attribute still connects, just without the limit.
    if (t.SQLSetConnectAttr)
        t.SQLSetConnectAttr(conn_, SQL_ATTR_LOGIN_TIMEOUT,
                            reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
    SQLRETURN rc;
    if (unicode_) {
        // There is no fallback to the narrow call here, unlike for statements and column
        // descriptions.
        if (!t.SQLConnectW) throw EODBCException("ODBC Error: SQLConnectW is missing");
        std::u16string dsn = Utf8ToWide(dataSource_);
        std::u16string user = Utf8ToWide(userName_);
        std::u16string pass = Utf8ToWide(password_);
        rc = t.SQLConnectW(conn_, Wide(dsn), SQL_NTS, Wide(user), SQL_NTS, Wide(pass), SQL_NTS);
    } else {
        rc = t.SQLConnect(conn_, Narrow(dataSource_), SQL_NTS, Narrow(userName_), SQL_NTS,
                          Narrow(password_), SQL_NTS);
    }
    RaiseODBCError(ohtConnection, conn_, rc, password_);
    // Set only after success, so every failure above leaves the object unconnected.
    connected_ = true;
    // Makes every statement handle from an earlier connection count as stale.
    ++generation_;
}

// The order matters: statement handles, open transaction, connection, then the handles themselves.
void TODBCDatabase::ODBCDisconnect() {
    if (!connected_) return;
    // Each query detaches itself while its handle is freed.
    while (!queries_.empty()) (*queries_.begin())->FreeStatement();
    // Work left uncommitted is given back, as a driver refuses to
    // disconnect inside a transaction.
    if (inTransaction_) T().SQLEndTran(SQL_HANDLE_DBC, conn_, SQL_ROLLBACK);
    // Cleared only after the queries are done, as FreeStatement frees a handle only while
    // Connected is true, and before the disconnect, so that an error there still leaves the object
    // closed.
    connected_ = false;
    inTransaction_ = false;
    const SQLRETURN rc = T().SQLDisconnect(conn_);
    if (!Ok(rc)) {
        // The error text is read through the connection handle, so the handles can be freed only
        // after the exception has been built.
        try {
            RaiseODBCError(ohtConnection, conn_, rc, password_);
        } catch (...) {
            FreeHandles();
            throw;
        }
    }
    FreeHandles();
}

// Starts do not nest: a second one is ignored, and the first commit or rollback ends the
// transaction for all queries on this connection.
void TODBCDatabase::ODBCStartTransaction() {
    if (!connected_ || inTransaction_) return;
    // Both entries are checked here, so the end of a transaction can call them without a test.
    if (!T().SQLSetConnectAttr || !T().SQLEndTran)
        throw EODBCException("ODBC Error: the driver manager has no transaction calls");
    // ODBC has no begin call; with auto-commit off, the next statement opens the transaction.
    RaiseODBCError(ohtConnection, conn_,
                   T().SQLSetConnectAttr(conn_, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    inTransaction_ = true;
}

void TODBCDatabase::ODBCEndTransaction(bool commit) {
    if (!connected_ || !inTransaction_) return;
    // Cleared whatever the result, so a failed commit is not followed by a rollback at disconnect.
    inTransaction_ = false;
    const SQLRETURN rc = T().SQLEndTran(SQL_HANDLE_DBC, conn_, commit ? SQL_COMMIT : SQL_ROLLBACK);
    // Auto-commit comes back on whatever the end said.
    const SQLRETURN on = T().SQLSetConnectAttr(conn_, SQL_ATTR_AUTOCOMMIT,
                                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    // Both calls have been made by now, so a failed end cannot leave auto-commit off by skipping
    // the second. The result of the end is reported first.
    RaiseODBCError(ohtConnection, conn_, rc);
    RaiseODBCError(ohtConnection, conn_, on);
}

// ---------------------------------------------------------------------------
// TODBCQuery

TODBCQuery::~TODBCQuery() {
    FreeStatement();
}

// Can be called in any state, also twice. The handle is freed only if it belongs to the current
// connection; one from an earlier generation went away with that connection. The query detaches
// either way, which lets the loop in ODBCDisconnect finish.
void TODBCQuery::FreeStatement() noexcept {
    if (stmt_ && ODBCLibraryLoaded() && database_ && database_->Connected() &&
        database_->Generation() == stmtGeneration_)
        T().SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (database_) database_->DetachQuery(this);
    stmt_ = nullptr;
    isOpen_ = false;
    atEOF_ = true;
}

std::string_view TODBCQuery::Password() const {
    return database_ ? std::string_view(database_->Password()) : std::string_view();
}

// The caller has checked that database_ is set. Afterwards stmt_ is a handle of the current
// connection, either reused or new.
void TODBCQuery::PrepareHandle() {
    if (!database_->Connected()) throw EODBCException("ODBC query: Connection not specified");
    // Dropped without freeing, as the connection it belonged to is gone.
    if (stmt_ && stmtGeneration_ != database_->Generation()) stmt_ = nullptr;
    if (stmt_) return;
    SQLHANDLE h = nullptr;
    RaiseODBCError(ohtConnection, database_->ConnHandle(),
                   T().SQLAllocHandle(SQL_HANDLE_STMT, database_->ConnHandle(), &h));
    stmt_ = h;
    stmtGeneration_ = database_->Generation();
    // From here on a disconnect can find this query and free its handle.
    database_->AttachQuery(this);
    // Fetch and ReadColumns work on a single row at a time.
    if (T().SQLSetStmtAttr)
        RaiseODBCError(
            ohtStatement, stmt_,
            T().SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 4));
}

// RunPrepared hands elements of paramLengths_ to the driver as SQLLEN through a pointer cast.
static_assert(sizeof(SQLLEN) == sizeof(std::int64_t), "SQLLEN is 64 bits wide");

// Prepares, compares the counts, binds and executes. The driver keeps the addresses it is given
// and reads the values only at SQLExecute, so params_ and the three arrays must not change in
// between.
void TODBCQuery::RunPrepared(const std::string& text) {
    const TODBCEntryPoints& t = T();
    if (!t.SQLPrepare || !t.SQLBindParameter || !t.SQLExecute || !t.SQLFreeStmt)
        throw EODBCException("ODBC query: the driver manager cannot bind parameters");
    SQLRETURN rc;
    if (unicode_ && t.SQLPrepareW) {
        std::u16string w = Utf8ToWide(text);
        rc = t.SQLPrepareW(stmt_, Wide(w), SQL_NTS);
    } else {
        rc = t.SQLPrepare(stmt_, Narrow(text), SQL_NTS);
    }
    RaiseODBCError(ohtStatement, stmt_, rc, Password());
    // Three values for two placeholders raise here, before anything is bound. Without SQLNumParams
    // the check is skipped and a mismatch is left to the driver.
    if (t.SQLNumParams) {
        SQLSMALLINT count = 0;
        RaiseODBCError(ohtStatement, stmt_, t.SQLNumParams(stmt_, &count), Password());
        if (static_cast<std::size_t>(count) != params_.size())
            throw EODBCException("ODBC query: " + PlaceholderMismatchText(count, params_.size()));
    }
    // The handle may be reused, and bindings from an earlier run would still point at old buffers.
    t.SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    // All arrays get their full size before the loop, since growing them later would move elements
    // whose addresses are already bound. Each parameter has a slot in every array, so one index
    // serves all.
    paramLengths_.assign(params_.size(), 0);
    paramNumbers_.assign(params_.size(), 0);
    paramDoubles_.assign(params_.size(), 0.0);
    for (std::size_t i = 0; i < params_.size(); ++i) {
        const TDBVariant& v = params_[i];
        SQLLEN* length = reinterpret_cast<SQLLEN*>(&paramLengths_[i]);
        // ODBC numbers parameters from 1.
        const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
        if (v.IsInteger()) {
            paramNumbers_[i] = v.IntegerValue();
            rc = t.SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                    &paramNumbers_[i], 0, length);
        } else if (v.IsFloat()) {
            paramDoubles_[i] = v.FloatValue();
            rc = t.SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                                    &paramDoubles_[i], 0, length);
        } else if (v.IsText()) {
            // The bytes as they are, with their length: quotes, backslashes
            // and every other byte reach the driver untouched.
            const std::string_view s = v.TextValue();
            *length = static_cast<SQLLEN>(s.size());
            // The declared size is at least 1, as a size of 0 is not a valid one: an empty text is
            // bound with size 1 and length 0.
            rc = t.SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR,
                                    std::max<SQLULEN>(s.size(), 1), 0, const_cast<char*>(s.data()),
                                    static_cast<SQLLEN>(s.size()), length);
        } else {
            *length = SQL_NULL_DATA;
            // For NULL the indicator alone counts, so there is no buffer and the type is a
            // formality.
            rc = t.SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0,
                                    nullptr, 0, length);
        }
        RaiseODBCError(ohtStatement, stmt_, rc, Password());
    }
    rc = t.SQLExecute(stmt_);
    // A searched UPDATE or DELETE that matched no rows answers SQL_NO_DATA.
    if (rc == SQL_NO_DATA) return;
    RaiseODBCError(ohtStatement, stmt_, rc, Password());
}

void TODBCQuery::OpenWith(const TDBParams& params) {
    // The values are kept as a member because a move backwards runs the statement again and needs
    // them.
    params_ = params;
    bound_ = true;
    ODBCOpen();
}

void TODBCQuery::ExecSQLWith(const TDBParams& params) {
    params_ = params;
    bound_ = true;
    ODBCExecSQL();
}

// Used for the first run and for each move backwards. The text is joined from sql_ every time, so
// a change to the lines while the query is open shows up after the next move back.
void TODBCQuery::RunStatement() {
    PrepareHandle();
    const std::string text = dbbackend::JoinStatementLines(sql_);
    if (bound_) {
        RunPrepared(text);
        return;
    }
    SQLRETURN rc;
    if (unicode_ && T().SQLExecDirectW) {
        std::u16string w = Utf8ToWide(text);
        rc = T().SQLExecDirectW(stmt_, Wide(w), SQL_NTS);
    } else {
        rc = T().SQLExecDirect(stmt_, Narrow(text), SQL_NTS);
    }
    // A searched UPDATE or DELETE that matched no rows answers SQL_NO_DATA.
    if (rc == SQL_NO_DATA) return;
    RaiseODBCError(ohtStatement, stmt_, rc, Password());
}

void TODBCQuery::ODBCExecSQL() {
    if (!database_) throw EODBCException("ODBC query: Connection not specified");
    // An open query still reads from the same statement handle, so it has to be closed first.
    if (isOpen_) throw EODBCException("ODBC query: Statement is not closed");
    RequireLibrary();
    RunStatement();
    // A statement that returned rows anyway must not leave its cursor open
    // on the handle the next statement reuses.
    T().SQLFreeStmt(stmt_, SQL_CLOSE);
}

void TODBCQuery::DescribeColumns() {
    fields_.Clear();
    SQLSMALLINT count = 0;
    RaiseODBCError(ohtStatement, stmt_, T().SQLNumResultCols(stmt_, &count));
    columnCount_ = count;
    // Columns count from 1, and a statement without a result has none. The test keeps a negative
    // count from turning into a large unsigned number, as -1 would become 65535.
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count > 0 ? count : 0); ++i) {
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        std::string name;
        if (unicode_ && T().SQLDescribeColW) {
            SQLWCHAR buf[257] = {};
            RaiseODBCError(ohtStatement, stmt_,
                           T().SQLDescribeColW(stmt_, i, buf, 257, &nameLen, &type, &size, &digits,
                                               &nullable));
            // The name is measured in the buffer because nameLen gives the full length even when
            // the name was cut to 256 units.
            std::size_t n = 0;
            while (n < 256 && buf[n] != 0) ++n;
            name = WideToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
        } else {
            SQLCHAR buf[257] = {};
            RaiseODBCError(
                ohtStatement, stmt_,
                T().SQLDescribeCol(stmt_, i, buf, 257, &nameLen, &type, &size, &digits, &nullable));
            name = reinterpret_cast<const char*>(buf);
        }
        // One field per column in the same order; ReadColumns relies on it when it stores column
        // col into field col - 1.
        fields_.Add(std::make_unique<TODBCField>(name));
    }
}

void TODBCQuery::ODBCOpen() {
    if (!database_) throw EODBCException("ODBC query: Connection not specified");
    if (isOpen_) throw EODBCException("ODBC query: Statement is already open");
    RequireLibrary();
    RunStatement();
    try {
        DescribeColumns();
    } catch (...) {
        // The cursor must not stay open on the handle the next statement uses.
        T().SQLFreeStmt(stmt_, SQL_CLOSE);
        throw;
    }
    // Both flags must be set before ODBCNext, which throws on a closed query and does nothing at
    // the end. An empty result sets atEOF_ again there.
    atEOF_ = false;
    isOpen_ = true;
    rowNumber_ = 0;
    ODBCNext();
}

void TODBCQuery::ReadColumns() {
    // Allocated with the first row and reused for all later ones.
    if (!fetchBuffer_) fetchBuffer_ = std::make_unique<char[]>(kFetchBufferSize);
    char* buf = fetchBuffer_.get();
    // Columns are read in rising order, since many drivers refuse SQLGetData for a column before
    // the last one read.
    for (SQLUSMALLINT col = 1; col <= static_cast<SQLUSMALLINT>(columnCount_); ++col) {
        std::string value;
        // One round per chunk. A value of 2500000 bytes comes as 1048575, 1048575 and 402850
        // bytes; the first two rounds report more to come and the third ends with SQL_SUCCESS.
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc =
                T().SQLGetData(stmt_, col, SQL_C_CHAR, buf, kFetchBufferSize, &indicator);
            if (rc == SQL_NO_DATA) break;
            if (!Ok(rc)) RaiseODBCError(ohtStatement, stmt_, rc, Password());
            // A NULL cell is stored as empty text.
            if (indicator == SQL_NULL_DATA) {
                value.clear();
                break;
            }
            // A chunk cut short fills the buffer less its terminating NUL.
            const SQLLEN got = (indicator == SQL_NO_TOTAL || indicator >= kFetchBufferSize)
                                   ? kFetchBufferSize - 1
                                   : (indicator < 0 ? 0 : indicator);
            value.append(buf, static_cast<std::size_t>(got));
            if (value.size() >= kValueCap) break;
            if (rc == SQL_SUCCESS) break;  // the whole rest came in this chunk
        }
        if (col <= static_cast<SQLUSMALLINT>(fields_.Count())) fields_[col - 1].SetAsString(value);
    }
}

// Steps to the next row; with read false the columns are not transferred, which makes skipping
// cheap. At the end rowNumber_ stays at the last row and the fields keep their values.
bool TODBCQuery::Fetch(bool read) {
    const SQLRETURN rc = T().SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) {
        atEOF_ = true;
        return false;
    }
    RaiseODBCError(ohtStatement, stmt_, rc, Password());
    ++rowNumber_;
    if (read) ReadColumns();
    return true;
}

void TODBCQuery::ODBCNext() {
    if (!isOpen_) throw EODBCException("ODBC query: Statement is not open");
    if (atEOF_) return;
    Fetch(true);
}

void TODBCQuery::ODBCMoveBy(std::int32_t n) {
    if (!isOpen_) throw EODBCException("ODBC query: Statement is not open");
    if (n == 0) return;
    // From row 5 a move of -2 aims at row 3: the statement runs again, rows 1 and 2 are skipped
    // and row 3 is read. At the end rowNumber_ is still the last row, so -1 then leads to the one
    // before it.
    if (n < 0) {
        // The cursor only goes forward: run the statement again from its
        // first row and stop at row C + N.
        std::int64_t target = rowNumber_ + n;
        // A move past the start stops on the first row.
        if (target < 1) target = 1;
        // The handle is reused, and a statement cannot run again while its cursor is open.
        T().SQLFreeStmt(stmt_, SQL_CLOSE);
        RunStatement();
        atEOF_ = false;
        rowNumber_ = 0;
        // The new run may return fewer rows than the first; the query then stands at its end.
        for (std::int64_t i = 1; i < target; ++i)
            if (!Fetch(false)) return;
        Fetch(true);
        return;
    }
    if (atEOF_) return;
    // Only the target row is read: a move of 3 skips two rows and reads the third. If the rows run
    // out on the way, the fields are not refilled.
    for (std::int32_t i = 1; i < n; ++i)
        if (!Fetch(false)) return;
    Fetch(true);
}

void TODBCQuery::ODBCClose() {
    if (!isOpen_) throw EODBCException("ODBC query: Statement is not opened");
    // Closing gives up the whole handle, not just the cursor, so the next open allocates a new
    // one.
    FreeStatement();
    atEOF_ = true;
    isOpen_ = false;
}

// Transactions belong to the connection, so this affects every query on it. Without a connection
// the three calls do nothing.
void TODBCQuery::StartTransaction() {
    if (database_) database_->ODBCStartTransaction();
}

void TODBCQuery::Commit() {
    if (database_) database_->ODBCEndTransaction(true);
}

void TODBCQuery::Rollback() {
    if (database_) database_->ODBCEndTransaction(false);
}

}  // namespace corvane
