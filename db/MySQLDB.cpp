/*
 * Loads the MySQL client library at run time, connects through its resolved entry points and runs
 * statements for the query layer. The library handle, the entry point table, the names to try and
 * the character set form one process-wide state; a connection loads the library when it needs it.
 * Statements without parameters use the text protocol and keep the client library's stored result,
 * while those with parameters are prepared and their rows copied into boundRows_. Both ways meet
 * in LoadRow, which passes each cell as text to StoreCell for conversion by column kind. Rows are
 * held in memory in full, so moving the cursor never runs the statement again.
 */
#include "db/MySQLDB.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "db/internal/BackendSupport.h"
#include "db/internal/MySQLEntryPoints.h"
#include "net/socket/SocketUtils.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Tried in this order; the first one that loads is used.
const std::vector<std::string> kDefaultNames = {"libmysqlclient.so.15", "libmysqlclient.so.14",
                                                "libmysqlclient.so", "libmariadb.so.3"};

// A connect that finds nobody listening costs at most this long.
constexpr unsigned kConnectTimeoutSeconds = 30;

// Lock guards loading, unloading, Names and Charset. Table is read without it, so its contents
// count only once Loaded has been seen as true.
struct TMySQLLibraryState {
    std::mutex Lock;
    std::atomic<bool> Loaded{false};
    TLibHandle Handle = nullptr;
    TMySQLEntryPoints Table;
    std::vector<std::string> Names = kDefaultNames;
    std::string Charset = "utf8";
};

TMySQLLibraryState& State() {
    static TMySQLLibraryState state;
    return state;
}

// The caller must hold Lock. mysql_server_end runs only if loading completed, since before that
// mysql_server_init was not called, and it must come before FreeLibrary because its code lives in
// the library. Clearing the table turns later tests for optional entries into false.
void ReleaseLocked(TMySQLLibraryState& s) {
    if (s.Handle) {
        if (s.Loaded.load() && s.Table.mysql_server_end) s.Table.mysql_server_end();
        FreeLibrary(s.Handle);
    }
    s.Handle = nullptr;
    s.Table = TMySQLEntryPoints{};
    s.Loaded.store(false);
}

const TMySQLEntryPoints& T() {
    return State().Table;
}

// Reads a signed integer after optional blanks and one plus sign, neither of which from_chars
// accepts. Text after the digits is ignored; text without digits gives false.
bool ParseInt64(std::string_view text, std::int64_t& value) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && text[i] == '+') ++i;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    const auto r = std::from_chars(first, last, value);
    if (r.ec == std::errc::result_out_of_range) {
        // An unsigned bigint beyond the signed range keeps its low 64 bits.
        std::uint64_t u = 0;
        // For example 18446744073709551615 does not fit the signed type and becomes -1. A number
        // below the signed range fails here, because an unsigned parse takes no minus sign.
        const auto ru = std::from_chars(first, last, u);
        if (ru.ec != std::errc()) return false;
        value = static_cast<std::int64_t>(u);
        return true;
    }
    return r.ec == std::errc() && r.ptr != first;
}

// The number of the decimal digits at Text[From, From + Count); -1 when any
// is not a digit or the text is shorter.
int DigitsAt(std::string_view text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return -1;
    int v = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Returns 0 for anything that is no valid date, including the -1 that DigitsAt reports, so a zero
// date such as 0000-00-00 becomes 0 as well.
double DateOf(int y, int m, int d) {
    TDateTime date = 0;
    if (y <= 0 || m <= 0 || d <= 0 || !TryEncodeDate(y, m, d, date)) return 0;
    return date;
}

// Returns the time as a fraction of a day, or 0 if a part is invalid. Hours have no upper limit
// because a time column holds durations: 838:59:59 is 3020399 seconds, about 34.96 days.
double TimeOf(int h, int n, int s) {
    if (h < 0 || n < 0 || s < 0 || n > 59 || s > 59) return 0;
    return (h * 3600.0 + n * 60.0 + s) / 86400.0;
}

// A date and a time of day joined as TDateTime numbers join (the time
// counts away from day 0 on either side).
double JoinDateTime(double date, double time) {
    // Day -2 at 06:00 is therefore -2.25, not -1.75.
    return date < 0 ? date - time : date + time;
}

}  // namespace

// ---------------------------------------------------------------------------
// The client library

const TMySQLEntryPoints& MySQLEntryPoints() noexcept {
    return State().Table;
}

bool LoadMySQLLibrary() {
    TMySQLLibraryState& s = State();
    // The fast path takes no lock. Its acquire pairs with the release store below, so a thread
    // that sees true also sees the filled table.
    if (s.Loaded.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> guard(s.Lock);
    // Another thread may have finished loading while this one waited for the lock.
    if (s.Loaded.load()) return true;
    s.Handle = dbbackend::LoadFirstLibrary(s.Names);
    if (s.Handle) {
        TMySQLEntryPoints& t = s.Table;
// Looks up each entry point by its own name. One that the library lacks stays null; the usable
// test below covers those needed by the text protocol, and callers test the others before using
// them.
#define CORVANE_MYSQL_ENTRY_RESOLVE(name) \
    t.name = reinterpret_cast<decltype(&::name)>(GetProcAddress(s.Handle, #name));
        CORVANE_MYSQL_ENTRY_POINTS(CORVANE_MYSQL_ENTRY_RESOLVE)
#undef CORVANE_MYSQL_ENTRY_RESOLVE
        const bool usable = t.mysql_init && t.mysql_real_connect && t.mysql_close &&
                            t.mysql_real_query && t.mysql_store_result && t.mysql_free_result &&
                            t.mysql_num_fields && t.mysql_num_rows && t.mysql_fetch_field_direct &&
                            t.mysql_data_seek && t.mysql_fetch_row && t.mysql_fetch_lengths &&
                            t.mysql_error && t.mysql_affected_rows && t.mysql_field_count;
        if (!usable) {
            ReleaseLocked(s);
        } else {
            // Sets the library up once, before any thread makes a handle.
            if (t.mysql_server_init) t.mysql_server_init(0, nullptr, nullptr);
            // Must come last: from here on other threads use the table without the lock.
            s.Loaded.store(true, std::memory_order_release);
            return true;
        }
    }
    CallLoggingProc("Cannot load one of libraries: " + dbbackend::JoinLibraryNames(s.Names));
    return false;
}

void UnloadMySQLLibrary() {
    TMySQLLibraryState& s = State();
    std::lock_guard<std::mutex> guard(s.Lock);
    ReleaseLocked(s);
}

bool MySQLLibraryLoaded() noexcept {
    return State().Loaded.load(std::memory_order_acquire);
}

// Unloads the current library, so that the next load tries the new names; an empty list brings the
// default names back.
void SetMySQLLibraryNames(const std::vector<std::string>& names) {
    TMySQLLibraryState& s = State();
    std::lock_guard<std::mutex> guard(s.Lock);
    ReleaseLocked(s);
    s.Names = names.empty() ? kDefaultNames : names;
}

// Takes effect for connections made afterwards, because MySQLConnect reads the name once per
// connect. At most 31 characters are kept.
void SetMySQLCharacterSet(std::string_view charset) {
    TMySQLLibraryState& s = State();
    std::lock_guard<std::mutex> guard(s.Lock);
    s.Charset = std::string(charset.substr(0, 31));
}

std::string GetMySQLCharacterSet() {
    TMySQLLibraryState& s = State();
    std::lock_guard<std::mutex> guard(s.Lock);
    return s.Charset;
}

// Makes the character set follow the server settings each time their defaults have been applied.
// The once_flag keeps repeated calls from adding the hook twice.
void InstallMySQLSettingsHook() {
    static std::once_flag once;
    std::call_once(once, [] {
        SettingsHooks(TSettingsHookPoint::DefaultsApplied).Add([](const TSettingsHookInfo&) {
            SetMySQLCharacterSet(MailServer().C_System_MySQLDefaultCharset.view());
        });
    });
}

// ---------------------------------------------------------------------------
// Conversions

TMySQLFieldKind MySQLFieldKindOf(std::uint32_t typeCode) noexcept {
    // The kind decides how StoreCell converts the text of a cell. A type that ends in mfkNone gets
    // no field at all, because DescribeColumns skips its column.
    switch (typeCode) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_INT24:
            return mfkInteger;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
            return mfkFloat;
        case MYSQL_TYPE_DATE:
            return mfkDate;
        case MYSQL_TYPE_TIME:
            return mfkTime;
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_DATETIME:
            return mfkDateTime;
        case MYSQL_TYPE_ENUM:
        case MYSQL_TYPE_SET:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_STRING:
            return mfkString;
        default:
            return mfkNone;
    }
}

// Reads by position, yyyy at 0, mm at 5 and dd at 8, without looking at the separators; short or
// invalid text gives 0.
double MySQLTextToDate(std::string_view text) noexcept {
    return DateOf(DigitsAt(text, 0, 4), DigitsAt(text, 5, 2), DigitsAt(text, 8, 2));
}

double MySQLTextToTime(std::string_view text) noexcept {
    // "hh:nn:ss"; a time column may also hold "-838:59:59".
    bool negative = false;
    std::size_t i = 0;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        i = 1;
    }
    const std::size_t colon = text.find(':', i);
    // One to three digits must stand before the first colon; anything else counts as zero time.
    if (colon == std::string_view::npos || colon == i || colon - i > 3) return 0;
    const int h = DigitsAt(text, i, colon - i);
    // The sign is applied to the whole duration: -01:30:00 gives -0.0625, that is minus 5400
    // seconds of 86400.
    const double t = TimeOf(h, DigitsAt(text, colon + 1, 2), DigitsAt(text, colon + 4, 2));
    return negative ? -t : t;
}

// Accepts both the compact form, 20240131123456, and the separated one, 2024-01-31 12:34:56. The
// compact form is tested first, since its digits do not stand where the other form expects them.
double MySQLTextToDateTime(std::string_view text) noexcept {
    if (text.size() >= 14 &&
        std::all_of(text.begin(), text.begin() + 14, [](char c) { return c >= '0' && c <= '9'; })) {
        const double date =
            DateOf(DigitsAt(text, 0, 4), DigitsAt(text, 4, 2), DigitsAt(text, 6, 2));
        // Without a valid date the time is dropped too, so the result is a plain 0.
        if (date == 0) return 0;
        return JoinDateTime(
            date, TimeOf(DigitsAt(text, 8, 2), DigitsAt(text, 10, 2), DigitsAt(text, 12, 2)));
    }
    const double date = MySQLTextToDate(text);
    if (date == 0) return 0;
    // Text too short for a full time of day still gives its date.
    if (text.size() < 19) return date;
    return JoinDateTime(
        date, TimeOf(DigitsAt(text, 11, 2), DigitsAt(text, 14, 2), DigitsAt(text, 17, 2)));
}

// Turns every character that cannot be part of a number into a point, so that a decimal comma is
// read too: 12,5 gives 12.5. Text that does not start with a number, or is out of range, gives 0.
double MySQLTextToFloat(std::string_view text) noexcept {
    std::string s(text);
    for (char& c : s)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'E' || c == 'e')) c = '.';
    double v = 0;
    const char* first = s.data();
    // from_chars takes a minus sign but no plus sign.
    if (!s.empty() && s[0] == '+') ++first;
    const auto r = std::from_chars(first, s.data() + s.size(), v);
    return r.ec == std::errc() ? v : 0;
}

// ---------------------------------------------------------------------------
// TMySQLDatabase

TMySQLDatabase::~TMySQLDatabase() {
    MySQLDisconnect();
}

void TMySQLDatabase::SetConnectionFields(const TDBConnectionFields& fields) {
    databaseName_ = fields.Database;
    userName_ = fields.UserName;
    password_ = fields.Password;
    hostName_ = fields.Host;
}

std::unique_ptr<TDBBackendQuery> TMySQLDatabase::CreateQuery() {
    return std::make_unique<TMySQLDataset>(this);
}

// Always throws. It puts the library's last error for this connection, with the password masked,
// in place of %s. Callers must still hold the handle, or the error text is empty.
void TMySQLDatabase::RaiseError(std::string_view format) const {
    std::string error = handle_ && MySQLLibraryLoaded() ? T().mysql_error(handle_) : "";
    error = dbbackend::MaskPassword(error, password_);
    throw EMySQLError(StrReplace(format, "%s", error, ReplaceAll));
}

// Connects from scratch, dropping any earlier connection first. Any failure throws EMySQLError and
// leaves handle_ null, so Handle() shows whether there is a connection to use.
void TMySQLDatabase::MySQLConnect() {
    MySQLDisconnect();
    std::uint16_t port = 0;
    std::string host;
    std::string socket;
    // A host containing a slash is the path of a Unix socket. In that case host stays empty and
    // port stays 0, and the library receives the path instead.
    if (hostName_.find('/') != std::string::npos) {
        socket = hostName_;
    } else {
        SplitHostPort(hostName_, &port, host);
    }
    if (!LoadMySQLLibrary()) throw EMySQLError("MySQL client library not found");
    const TMySQLEntryPoints& t = T();
    handle_ = t.mysql_init(nullptr);
    if (!handle_) throw EMySQLError("Server connect failed: out of memory");
    // The client library accepts this option only between mysql_init and mysql_real_connect.
    if (t.mysql_options) {
        const unsigned timeout = kConnectTimeoutSeconds;
        t.mysql_options(handle_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    }
    // The database argument stays null; the database is selected further down, where its failure
    // gets a message of its own.
    if (!t.mysql_real_connect(handle_, host.empty() ? nullptr : host.c_str(), userName_.c_str(),
                              password_.c_str(), nullptr, port,
                              socket.empty() ? nullptr : socket.c_str(), 0)) {
        try {
            // The error text belongs to the handle, so it has to be read before the handle is
            // closed in the catch block.
            RaiseError("Server connect failed: %s");
        } catch (...) {
            t.mysql_close(handle_);
            handle_ = nullptr;
            throw;
        }
    }
    if (t.mysql_get_server_info) serverInfo_ = t.mysql_get_server_info(handle_);
    if (t.mysql_get_host_info) hostInfo_ = t.mysql_get_host_info(handle_);
    // The server has accepted the connection by now, so a failure in either step has to close it
    // again. The character set comes first, so the database name is already sent in it.
    try {
        const std::string charset = GetMySQLCharacterSet();
        if (!charset.empty() && t.mysql_set_character_set &&
            t.mysql_set_character_set(handle_, charset.c_str()) != 0)
            RaiseError("Server connect failed: %s");
        if (!databaseName_.empty() && t.mysql_select_db &&
            t.mysql_select_db(handle_, databaseName_.c_str()) != 0)
            RaiseError("failed to select database: %s");
    } catch (...) {
        MySQLDisconnect();
        throw;
    }
}

void TMySQLDatabase::MySQLDisconnect() {
    // After an unload the entry point table is empty, so the handle is only forgotten and no call
    // is made through a null pointer. Calling this without a connection does nothing harmful,
    // which MySQLConnect and the destructor rely on.
    if (handle_ && MySQLLibraryLoaded()) T().mysql_close(handle_);
    handle_ = nullptr;
    serverInfo_.clear();
    hostInfo_.clear();
}

std::string TMySQLDatabase::ClientInfo() {
    if (!MySQLLibraryLoaded() || !T().mysql_get_client_info) return std::string();
    return T().mysql_get_client_info();
}

std::string TMySQLDatabase::ServerStatus() const {
    if (!handle_ || !T().mysql_stat) return std::string();
    const char* s = T().mysql_stat(handle_);
    return s ? std::string(s) : std::string();
}

// Returns true only if the server carried out the refresh; without a connection or the entry point
// the answer is false.
bool TMySQLDatabase::ReloadGrants() {
    if (!handle_ || !T().mysql_refresh) return false;
    return T().mysql_refresh(handle_, 1) == 0;
}

// ---------------------------------------------------------------------------
// TMySQLDataset

TMySQLDataset::~TMySQLDataset() {
    FreeResult();
}

void TMySQLDataset::FreeResult() noexcept {
    if (result_ && MySQLLibraryLoaded()) T().mysql_free_result(result_);
    result_ = nullptr;
}

// Gives every statement the same clear error when the query has no database or the database is not
// connected, before a null handle can reach the library.
TMySQLDatabase& TMySQLDataset::RequireConnected() const {
    if (!database_ || !database_->Handle())
        throw EMySQLError("Error executing query: not connected to a server");
    return *database_;
}

// Sends the joined SQL lines through the text protocol, with their length, and records the
// counters. It does not fetch a result: the caller has to take it before the connection can run
// another statement.
void TMySQLDataset::RunStatement() {
    TMySQLDatabase& db = RequireConnected();
    const std::string text = dbbackend::JoinStatementLines(sql_);
    if (T().mysql_real_query(db.Handle(), text.data(), static_cast<unsigned long>(text.size())) !=
        0)
        db.RaiseError("Error executing query: %s");
    // The library reports an unsigned all-ones value for a SELECT whose rows are not stored yet;
    // the cast turns it into -1.
    affectedRows_ = static_cast<std::int64_t>(T().mysql_affected_rows(db.Handle()));
    lastInsertId_ =
        T().mysql_insert_id ? static_cast<std::int64_t>(T().mysql_insert_id(db.Handle())) : 0;
}

// Rebuilds the fields from a result description. fields_, kinds_, columns_ and lengths_ run in
// parallel, one entry per field, so they must be cleared and filled together.
void TMySQLDataset::DescribeColumns(MYSQL_RES* meta) {
    const TMySQLEntryPoints& t = T();
    fields_.Clear();
    kinds_.clear();
    columns_.clear();
    lengths_.clear();
    const unsigned n = t.mysql_num_fields(meta);
    for (unsigned i = 0; i < n; ++i) {
        const MYSQL_FIELD* f = t.mysql_fetch_field_direct(meta, i);
        if (!f) continue;
        const TMySQLFieldKind kind = MySQLFieldKindOf(f->type);
        if (kind == mfkNone) continue;
        kinds_.push_back(kind);
        // Keeps the position in the result, because skipped columns shift the fields: if column 1
        // of three has no known kind, columns_ is 0, 2 and field 1 reads column 2.
        columns_.push_back(i);
        lengths_.push_back(f->length);
        fields_.Add(std::make_unique<dbbackend::TTextValueField>(
            std::string(f->name ? f->name : "", f->name_length)));
    }
}

// Runs the statement and stands on its first row; an empty result is at its end at once. A
// statement that yields no result set throws.
void TMySQLDataset::Open() {
    Close();
    RunStatement();
    TMySQLDatabase& db = *database_;
    const TMySQLEntryPoints& t = T();
    // Fetches all rows to the client, which makes the row count known, allows seeking in LoadRow
    // and frees the connection for other statements.
    result_ = t.mysql_store_result(db.Handle());
    if (!result_) db.RaiseError("Error getting result set: %s");
    try {
        rowCount_ = static_cast<std::int64_t>(t.mysql_num_rows(result_));
        DescribeColumns(result_);
        currentRow_ = -1;
        eof_ = rowCount_ == 0;
        if (!eof_) LoadRow(0);
    } catch (...) {
        FreeResult();
        eof_ = true;
        throw;
    }
}

void TMySQLDataset::ExecSQL() {
    Close();
    RunStatement();
    // A statement that returned rows anyway leaves them to be read before
    // the next statement can run.
    MYSQL* h = database_->Handle();
    // A field count above 0 means that the statement produced a result, even one without rows.
    if (T().mysql_field_count(h) > 0)
        if (MYSQL_RES* r = T().mysql_store_result(h)) T().mysql_free_result(r);
}

namespace {

// Closes a prepared statement on every way out.
struct TStatementCloser {
    // Setting this to null hands the statement on: the destructor then leaves it open.
    MYSQL_STMT* Stmt;
    ~TStatementCloser() {
        if (Stmt) T().mysql_stmt_close(Stmt);
    }
};

// Frees a result description on every way out.
struct TResultFreer {
    MYSQL_RES* Result;
    ~TResultFreer() {
        if (Result) T().mysql_free_result(Result);
    }
};

// Statement calls are optional when the library is loaded, so they are tested as a group before
// the first bound statement; plain statements work without them.
bool HasStatementCalls(const TMySQLEntryPoints& t) {
    return t.mysql_stmt_init && t.mysql_stmt_prepare && t.mysql_stmt_param_count &&
           t.mysql_stmt_bind_param && t.mysql_stmt_execute && t.mysql_stmt_result_metadata &&
           t.mysql_stmt_bind_result && t.mysql_stmt_store_result && t.mysql_stmt_fetch &&
           t.mysql_stmt_fetch_column && t.mysql_stmt_close && t.mysql_stmt_error &&
           t.mysql_stmt_affected_rows && t.mysql_stmt_insert_id;
}

// The first buffer of each result column; a longer value is read whole by
// a second call.
constexpr unsigned long kCellBuffer = 256;

}  // namespace

// Statement errors are kept on the statement, not on the connection, so TMySQLDatabase::RaiseError
// would miss them. The text is copied before the throw, as unwinding closes the statement.
void TMySQLDataset::RaiseStatementError(MYSQL_STMT* stmt, std::string_view format) {
    std::string error = stmt ? T().mysql_stmt_error(stmt) : "";
    error = dbbackend::MaskPassword(error, database_ ? database_->Password() : "");
    throw EMySQLError(StrReplace(format, "%s", error, ReplaceAll));
}

// Prepares and runs the SQL with params bound and returns the open statement, which the caller
// must close. On every error the closer does that here.
MYSQL_STMT* TMySQLDataset::RunBound(const TDBParams& params) {
    TMySQLDatabase& db = RequireConnected();
    const TMySQLEntryPoints& t = T();
    if (!HasStatementCalls(t))
        throw EMySQLError("Error executing query: the client library cannot bind parameters");
    const std::string text = dbbackend::JoinStatementLines(sql_);
    MYSQL_STMT* stmt = t.mysql_stmt_init(db.Handle());
    if (!stmt) db.RaiseError("Error executing query: %s");
    TStatementCloser closer{stmt};
    if (t.mysql_stmt_prepare(stmt, text.data(), static_cast<unsigned long>(text.size())) != 0)
        RaiseStatementError(stmt, "Error executing query: %s");
    const unsigned long count = t.mysql_stmt_param_count(stmt);
    // The library reads as many binds as the statement has placeholders, so a shorter list would
    // be read past its end.
    if (count != params.size())
        throw EMySQLError("Error executing query: " +
                          PlaceholderMismatchText(count, params.size()));
    // The values stay where they are; the binds point into them until the
    // statement has run.
    std::vector<MYSQL_BIND> binds(params.size());
    // These vectors get their full size up front and never grow, because the binds keep pointers
    // to their elements.
    std::vector<std::int64_t> integers(params.size());
    std::vector<double> doubles(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        const TDBVariant& v = params[i];
        MYSQL_BIND& b = binds[i];
        if (v.IsInteger()) {
            integers[i] = v.IntegerValue();
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &integers[i];
        } else if (v.IsFloat()) {
            doubles[i] = v.FloatValue();
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &doubles[i];
        } else if (v.IsText()) {
            const std::string_view s = v.TextValue();
            lengths[i] = static_cast<unsigned long>(s.size());
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(s.data());
            b.buffer_length = lengths[i];
            // Text goes with an explicit length, so it may contain zero bytes.
            b.length = &lengths[i];
        } else {
            b.buffer_type = MYSQL_TYPE_NULL;
        }
    }
    if (!binds.empty() && t.mysql_stmt_bind_param(stmt, binds.data()) != 0)
        RaiseStatementError(stmt, "Error executing query: %s");
    // The binds are read during this call, so the local vectors and the caller's params must live
    // until it returns.
    if (t.mysql_stmt_execute(stmt) != 0) RaiseStatementError(stmt, "Error executing query: %s");
    affectedRows_ = static_cast<std::int64_t>(t.mysql_stmt_affected_rows(stmt));
    lastInsertId_ = static_cast<std::int64_t>(t.mysql_stmt_insert_id(stmt));
    // Success: ownership passes to the caller, and the closer must not close the statement.
    closer.Stmt = nullptr;
    return stmt;
}

void TMySQLDataset::ExecSQLWith(const TDBParams& params) {
    Close();
    // Closing the statement drops any rows it returned.
    TStatementCloser closer{RunBound(params)};
}

// Runs a bound statement and copies all of its rows into boundRows_, so the statement can be
// closed on return and LoadRow needs nothing from the library.
void TMySQLDataset::OpenWith(const TDBParams& params) {
    Close();
    const TMySQLEntryPoints& t = T();
    TStatementCloser closer{RunBound(params)};
    MYSQL_STMT* stmt = closer.Stmt;
    // Declared after the closer, so the description is freed before its statement is closed. A
    // null description means that the statement has no result columns, or that an error is set.
    TResultFreer meta{t.mysql_stmt_result_metadata(stmt)};
    if (!meta.Result) {
        const std::string error = t.mysql_stmt_error(stmt);
        throw EMySQLError("Error getting result set: " +
                          (error.empty() ? std::string("the statement returns no rows") : error));
    }
    try {
        DescribeColumns(meta.Result);
        // Every column comes as text, the form the text protocol gives, so
        // the fields read it by the same rules.
        const unsigned n = t.mysql_num_fields(meta.Result);
        std::vector<MYSQL_BIND> binds(n);
        // One buffer per column, reused for every row; each cell has to be copied out before the
        // next fetch overwrites it.
        std::vector<std::vector<char>> buffers(n, std::vector<char>(kCellBuffer));
        std::vector<unsigned long> lengths(n);
        std::vector<my_bool> nulls(n), errors(n);
        for (unsigned i = 0; i < n; ++i) {
            MYSQL_BIND& b = binds[i];
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = buffers[i].data();
            b.buffer_length = kCellBuffer;
            b.length = &lengths[i];
            b.is_null = &nulls[i];
            b.error = &errors[i];
        }
        if (n > 0 && t.mysql_stmt_bind_result(stmt, binds.data()) != 0)
            RaiseStatementError(stmt, "Error getting result set: %s");
        if (t.mysql_stmt_store_result(stmt) != 0)
            RaiseStatementError(stmt, "Error getting result set: %s");
        for (;;) {
            const int rc = t.mysql_stmt_fetch(stmt);
            if (rc == MYSQL_NO_DATA) break;
            // Truncation is expected here: it only says that some value was longer than its
            // buffer, and such values are read again below.
            if (rc != 0 && rc != MYSQL_DATA_TRUNCATED)
                RaiseStatementError(stmt, "Error fetching row data: %s");
            // The row holds a cell for every result column, also those without a field, because
            // LoadRow looks cells up by result position. A cell left empty is NULL.
            std::vector<std::optional<std::string>> row(n);
            for (unsigned i = 0; i < n; ++i) {
                if (nulls[i]) continue;
                // lengths holds the full size of the value, not the part copied: 256 bytes just
                // fit the buffer, while 257 need the second read.
                if (lengths[i] <= kCellBuffer) {
                    row[i].emplace(buffers[i].data(), lengths[i]);
                    continue;
                }
                std::string whole(lengths[i], '\0');
                MYSQL_BIND b{};
                unsigned long got = 0;
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = whole.data();
                b.buffer_length = lengths[i];
                b.length = &got;
                if (t.mysql_stmt_fetch_column(stmt, &b, i, 0) != 0)
                    RaiseStatementError(stmt, "Error fetching row data: %s");
                // Never keeps more than was asked for, even if the library reports a larger length
                // on the second read.
                whole.resize(std::min<unsigned long>(got, lengths[i]));
                row[i] = std::move(whole);
            }
            boundRows_.push_back(std::move(row));
        }
        rowCount_ = static_cast<std::int64_t>(boundRows_.size());
        currentRow_ = -1;
        eof_ = rowCount_ == 0;
        if (!eof_) LoadRow(0);
    } catch (...) {
        // Drops the rows copied so far, so a failed fetch leaves an empty query and not part of a
        // result.
        Close();
        throw;
    }
}

// Returns to the state before any statement, with no rows and eof_ set. The fields, the affected
// row count and the last insert id stay as they were.
void TMySQLDataset::Close() {
    FreeResult();
    boundRows_.clear();
    rowCount_ = 0;
    currentRow_ = -1;
    eof_ = true;
}

// Fills the fields from the given row, counted from 0. currentRow_ changes only after all cells
// are stored, so a failed read does not move the cursor.
void TMySQLDataset::LoadRow(std::int64_t row) {
    if (row < 0 || row >= rowCount_ || (!result_ && boundRows_.empty()))
        throw EDatabaseError("No data for record");
    // Without a stored result the rows came from OpenWith.
    if (!result_) {
        const std::vector<std::optional<std::string>>& cells =
            boundRows_[static_cast<std::size_t>(row)];
        for (std::int32_t i = 0; i < fields_.Count(); ++i) {
            const std::optional<std::string>& cell = cells[columns_[static_cast<std::size_t>(i)]];
            StoreCell(i, cell ? std::optional<std::string_view>(*cell) : std::nullopt);
        }
        currentRow_ = row;
        return;
    }
    const TMySQLEntryPoints& t = T();
    t.mysql_data_seek(result_, static_cast<my_ulonglong>(row));
    MYSQL_ROW cells = t.mysql_fetch_row(result_);
    // The lengths belong to the row just fetched and are needed because a cell may contain zero
    // bytes, which would end it early as a C string.
    unsigned long* lens = cells ? t.mysql_fetch_lengths(result_) : nullptr;
    if (!cells || !lens) database_->RaiseError("Error fetching row data: %s");
    for (std::int32_t i = 0; i < fields_.Count(); ++i) {
        const std::uint32_t col = columns_[static_cast<std::size_t>(i)];
        StoreCell(i, cells[col]
                         ? std::optional<std::string_view>(std::string_view(cells[col], lens[col]))
                         : std::nullopt);
    }
    currentRow_ = row;
}

// Converts one cell by the kind of its column. NULL becomes an empty variant, which differs from
// an empty text; a number that cannot be read becomes 0.
void TMySQLDataset::StoreCell(std::int32_t index, std::optional<std::string_view> cell) {
    // The cast holds because DescribeColumns adds no other field class.
    auto& field = static_cast<dbbackend::TTextValueField&>(fields_[index]);
    if (!cell) {
        field.SetAsVariant(TDBVariant());
        return;
    }
    std::string_view text = *cell;
    switch (kinds_[static_cast<std::size_t>(index)]) {
        case mfkInteger: {
            std::int64_t v = 0;
            if (!ParseInt64(text, v)) v = 0;
            field.SetAsVariant(TDBVariant(v));
            break;
        }
        case mfkFloat:
            field.SetAsVariant(TDBVariant(MySQLTextToFloat(text)));
            break;
        case mfkDate:
            // Dates and times keep the server's text beside the number, so 0000-00-00 still reads
            // as that text although its value is 0.
            field.SetValueAndText(TDBVariant(MySQLTextToDate(text)), std::string(text));
            break;
        case mfkTime:
            field.SetValueAndText(TDBVariant(MySQLTextToTime(text)), std::string(text));
            break;
        case mfkDateTime:
            field.SetValueAndText(TDBVariant(MySQLTextToDateTime(text)), std::string(text));
            break;
        default: {
            // Cuts text to the column length from the result description; a length of 0 means no
            // limit.
            const std::uint64_t limit = lengths_[static_cast<std::size_t>(index)];
            if (limit > 0 && text.size() > limit) text = text.substr(0, limit);
            field.SetAsVariant(TDBVariant(std::string(text)));
            break;
        }
    }
}

// Moves relative to the current row and stops at either end. Without rows, or with n equal to 0,
// nothing changes, not even eof_.
void TMySQLDataset::MoveBy(std::int32_t n) {
    if ((!result_ && boundRows_.empty()) || rowCount_ == 0 || n == 0) return;
    std::int64_t target = currentRow_ + n;
    eof_ = false;
    // Past the end the cursor stays on the last row with eof_ set: in 6 rows, index 1 + 10 = 11
    // becomes index 5. The fields then still show the last row.
    if (target >= rowCount_) {
        target = rowCount_ - 1;
        eof_ = true;
    }
    // Before the start it stops on the first row, and eof_ stays false.
    if (target < 0) target = 0;
    // Stepping past the end from the last row changes only eof_, so nothing is read again.
    if (target != currentRow_) LoadRow(target);
}

}  // namespace corvane
