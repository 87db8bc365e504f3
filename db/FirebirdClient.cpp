/*
 * Loads the Firebird client library at run time and wraps its C calls in an attachment, a
 * transaction and a statement with one current row. A shared table of function pointers is filled
 * once under a lock; the classes call through it without the lock, so it must not be released
 * while they work. Work runs in a fixed order: connect, start a transaction, prepare, bind,
 * execute, fetch. Each connect raises a generation number, and transactions and statements compare
 * it with the one they noted, so that handles of an earlier attachment are forgotten rather than
 * used. Failing calls leave a status vector, which RaiseStatus turns into an exception.
 */
#include "db/FirebirdClient.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "db/internal/BackendSupport.h"
#include "db/internal/DBBackend.h"
#include "db/internal/FirebirdEntryPoints.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// The header declares status vectors and handles as plain std::intptr_t and unsigned. These checks
// stop the build where the library's own types have another size.
static_assert(sizeof(ISC_STATUS) == sizeof(std::intptr_t));
static_assert(sizeof(isc_db_handle) == sizeof(unsigned));

namespace {

const std::vector<std::string> kDefaultNames = {"libfbclient.so", "libgds.so.0",
                                                "libfbclient.so.2"};

constexpr int kConnectTimeoutSeconds = 30;
constexpr int kLockTimeoutSeconds = 30;
// FieldValue stops reading a blob once it holds this many bytes (50 x 1024 x 1024); what follows
// is dropped without an error.
constexpr std::size_t kBlobCap = 52428800;
// Day 0 of TDateTime (1899-12-30) as a Firebird day number (days since
// 1858-11-17).
constexpr int kDateOffset = 15018;
// 24 x 60 x 60 seconds times 10,000 units. Dividing by it gives a fraction of a day: 216,000,000
// units are 0.25, or 06:00.
constexpr double kTimeUnitsPerDay = 864000000.0;  // 1/10,000 s

struct TFirebirdLibraryState {
    // Held while Handle, Table or Names change. Loaded is atomic so that it can be tested without
    // the lock.
    std::mutex Lock;
    std::atomic<bool> Loaded{false};
    TLibHandle Handle = nullptr;
    TFirebirdEntryPoints Table;
    std::vector<std::string> Names = kDefaultNames;
};

TFirebirdLibraryState& State() {
    static TFirebirdLibraryState state;
    return state;
}

const TFirebirdEntryPoints& T() {
    return State().Table;
}

// The caller must hold s.Lock.
void ReleaseLocked(TFirebirdLibraryState& s) {
    // The handle is dropped but the library stays mapped: the client keeps
    // thread-local state in every thread that used it, and unmapping it
    // would leave those threads pointing into freed memory. A later load
    // gets the same library back.
    s.Handle = nullptr;
    // From here on the entry points are null, which is why FBLDisconnect and FreeStatement ask
    // FirebirdLibraryLoaded before they call through the table.
    s.Table = TFirebirdEntryPoints{};
    s.Loaded.store(false);
}

// A vector that starts with 1 and a nonzero code carries an error. One with code 0 is a success,
// even if warnings follow.
bool Failed(const ISC_STATUS* status) {
    return status[0] == 1 && status[1] != 0;
}

// The messages of a status vector, joined by "; ".
std::string StatusText(const ISC_STATUS* status) {
    std::string out;
    // Without fb_interpret only the numeric code can be reported.
    if (!T().fb_interpret) return "Firebird error " + std::to_string(status[1]);
    const ISC_STATUS* p = status;
    char buf[1024];
    // Each call to fb_interpret writes one message and moves p to the next. The loop ends when
    // nothing is left, or after 64 messages.
    for (int guard = 0; guard < 64; ++guard) {
        const ISC_LONG n = T().fb_interpret(buf, sizeof buf, &p);
        if (n <= 0) break;
        if (!out.empty()) out += "; ";
        out.append(buf, std::strlen(buf));
    }
    if (out.empty()) out = "Firebird error " + std::to_string(status[1]);
    return out;
}

void AppendItem(std::string& pb, char tag, std::string_view value) {
    // The length is stored in a single byte, so 255 is the longest value that fits. "UTF8" becomes
    // the tag, 4 and the four characters.
    if (value.size() > 255) throw EFBLError("Firebird connection parameter too long");
    pb += tag;
    pb += static_cast<char>(value.size());
    pb.append(value);
}

// Writes the lowest byte first, whatever the byte order of the machine: 30 is stored as the tag,
// 4, then 30, 0, 0, 0.
void AppendInt(std::string& pb, char tag, std::int32_t v) {
    pb += tag;
    pb += static_cast<char>(4);
    for (int i = 0; i < 4; ++i)
        pb += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
}

std::string TwoDigits(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

std::string DateText(double date) {
    std::uint16_t y = 0, m = 0, d = 0;
    DecodeDate(date, y, m, d);
    char b[32];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u", static_cast<unsigned>(y), static_cast<unsigned>(m),
                  static_cast<unsigned>(d));
    return b;
}

// Fractions of a second are cut off, not rounded. 495,000,000 units are 49,500 seconds, which
// gives 13:45:00.
std::string TimeText(std::uint32_t units) {
    const std::uint32_t seconds = units / 10000;
    return TwoDigits(static_cast<int>(seconds / 3600)) + ":" +
           TwoDigits(static_cast<int>(seconds / 60 % 60)) + ":" +
           TwoDigits(static_cast<int>(seconds % 60));
}

}  // namespace

const TFirebirdEntryPoints& FirebirdEntryPoints() noexcept {
    return State().Table;
}

bool LoadFirebirdLibrary() {
    TFirebirdLibraryState& s = State();
    // The acquire pairs with the release store below: a thread that sees true here also sees the
    // filled table, without taking the lock.
    if (s.Loaded.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> guard(s.Lock);
    // Another thread may have finished loading while this one waited for the lock.
    if (s.Loaded.load()) return true;
    s.Handle = dbbackend::LoadFirstLibrary(s.Names);
    if (s.Handle) {
        TFirebirdEntryPoints& t = s.Table;
// Looks up each name of the entry point list and stores it in the table member of the same name,
// with the type the library's header declares.
#define CORVANE_FB_ENTRY_RESOLVE(name) \
    t.name = reinterpret_cast<decltype(&::name)>(GetProcAddress(s.Handle, #name));
        CORVANE_FB_ENTRY_POINTS(CORVANE_FB_ENTRY_RESOLVE)
#undef CORVANE_FB_ENTRY_RESOLVE
        bool usable = true;
// One missing entry point makes the whole library unusable, so later code can call the listed
// functions without null checks.
#define CORVANE_FB_ENTRY_CHECK(name) usable = usable && t.name != nullptr;
        CORVANE_FB_ENTRY_POINTS(CORVANE_FB_ENTRY_CHECK)
#undef CORVANE_FB_ENTRY_CHECK
        if (usable) {
            // Looked up after the check, so a library without fb_shutdown still loads.
            // UnloadFirebirdLibrary tests the pointer before using it.
            t.fb_shutdown =
                reinterpret_cast<decltype(&::fb_shutdown)>(GetProcAddress(s.Handle, "fb_shutdown"));
            s.Loaded.store(true, std::memory_order_release);
            return true;
        }
        // Clears the partly filled table. Loaded stays false, so the next call tries to load
        // again.
        ReleaseLocked(s);
    }
    CallLoggingProc("Cannot load one of libraries: " + dbbackend::JoinLibraryNames(s.Names));
    return false;
}

void UnloadFirebirdLibrary() {
    TFirebirdLibraryState& s = State();
    std::lock_guard<std::mutex> guard(s.Lock);
    // The client runs threads of its own; they end here, not under the
    // process's exit handlers.
    if (s.Loaded.load() && s.Table.fb_shutdown) s.Table.fb_shutdown(5000, fb_shutrsn_app_stopped);
    ReleaseLocked(s);
}

bool FirebirdLibraryLoaded() noexcept {
    return State().Loaded.load(std::memory_order_acquire);
}

void SetFirebirdLibraryNames(const std::vector<std::string>& names) {
    TFirebirdLibraryState& s = State();
    std::lock_guard<std::mutex> guard(s.Lock);
    // With Loaded false, the next LoadFirebirdLibrary goes through the new names.
    ReleaseLocked(s);
    s.Names = names.empty() ? kDefaultNames : names;
}

// ---------------------------------------------------------------------------
// TFBLDatabase

TFBLDatabase::~TFBLDatabase() {
    FBLDisconnect();
}

// Status must hold a failure, since the exception is thrown without testing it.
void TFBLDatabase::RaiseStatus(const std::intptr_t* status) const {
    throw EFBLError(dbbackend::MaskPassword(StatusText(status), password_));
}

void TFBLDatabase::FBLConnect() {
    if (handle_) return;
    if (!LoadFirebirdLibrary()) throw EFBLError("Firebird client library not found");
    // The parameter block is a version byte followed by tagged items. With user name and password
    // at 255 bytes it reaches 1 + 257 + 257 + 6 + 6 = 527 bytes, well within the short that
    // carries its length.
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    if (!user_.empty()) AppendItem(dpb, isc_dpb_user_name, user_);
    if (!password_.empty()) AppendItem(dpb, isc_dpb_password, password_);
    AppendItem(dpb, isc_dpb_lc_ctype, "UTF8");
    AppendInt(dpb, isc_dpb_connect_timeout, kConnectTimeoutSeconds);
    ISC_STATUS_ARRAY status = {};
    isc_db_handle h = 0;
    // The length is passed as a short, which holds no more than 32767.
    if (dbName_.size() > 32767) throw EFBLError("Firebird database name too long");
    T().isc_attach_database(status, static_cast<short>(dbName_.size()), dbName_.c_str(), &h,
                            static_cast<short>(dpb.size()), dpb.data());
    if (Failed(status)) RaiseStatus(status);
    // Set only after success, so a failed attach leaves the object disconnected.
    handle_ = h;
    // Makes handles noted under an earlier attachment stale, even if the library gives out the
    // same handle number again.
    ++generation_;
}

void TFBLDatabase::FBLDisconnect() {
    if (!handle_) return;
    ISC_STATUS_ARRAY status = {};
    // The status is not examined: a refused detach raises nothing, which lets the destructor call
    // this method.
    if (FirebirdLibraryLoaded()) T().isc_detach_database(status, &handle_);
    handle_ = 0;
}

// ---------------------------------------------------------------------------
// TFBLTransaction

TFBLTransaction::~TFBLTransaction() {
    // An exception must not leave a destructor. The database object has to outlive this one,
    // because InTransaction reads it while a handle is set.
    try {
        if (InTransaction()) Rollback();
    } catch (...) {
    }
}

void TFBLTransaction::SetDatabase(TFBLDatabase* database) {
    if (database == database_) return;
    try {
        if (InTransaction()) Rollback();
    } catch (...) {
    }
    // Also drops a handle left from an earlier attachment, for which InTransaction is false and no
    // rollback was sent.
    handle_ = 0;
    database_ = database;
}

// Example: a transaction started under generation 1 keeps its nonzero handle after a disconnect
// and reconnect, but the database is then at generation 2 and the answer is false.
bool TFBLTransaction::InTransaction() const noexcept {
    return handle_ != 0 && database_ && database_->FBLConnected() &&
           database_->Generation() == generation_;
}

void TFBLTransaction::StartTransaction() {
    if (!database_ || !database_->FBLConnected()) throw EFBLError("Database not connected");
    if (InTransaction()) throw EFBLError("Transaction already started");
    // clang-format off
    std::string tpb = {static_cast<char>(isc_tpb_version3), static_cast<char>(isc_tpb_write),
                       static_cast<char>(isc_tpb_read_committed),
                       static_cast<char>(isc_tpb_rec_version), static_cast<char>(isc_tpb_wait)};
    // clang-format on
    AppendInt(tpb, isc_tpb_lock_timeout, kLockTimeoutSeconds);
    ISC_STATUS_ARRAY status = {};
    isc_tr_handle h = 0;
    // The function is variadic: after the count of attachments (1) come the address of the
    // database handle, the block's length and the block. The compiler does not check their types.
    T().isc_start_transaction(status, &h, static_cast<short>(1), &database_->Handle(),
                              static_cast<unsigned short>(tpb.size()), tpb.data());
    if (Failed(status)) database_->RaiseStatus(status);
    handle_ = h;
    generation_ = database_->Generation();
}

void TFBLTransaction::Commit() {
    if (!InTransaction()) throw EFBLError("Transaction not started");
    ISC_STATUS_ARRAY status = {};
    T().isc_commit_transaction(status, &handle_);
    // When the commit fails, handle_ keeps its value, so the caller can still roll back.
    if (Failed(status)) database_->RaiseStatus(status);
    handle_ = 0;
}

void TFBLTransaction::Rollback() {
    if (!InTransaction()) throw EFBLError("Transaction not started");
    ISC_STATUS_ARRAY status = {};
    T().isc_rollback_transaction(status, &handle_);
    // Cleared before the status is examined: unlike after a failed Commit, the object can start a
    // new transaction even if the rollback raises.
    handle_ = 0;
    if (Failed(status)) database_->RaiseStatus(status);
}

// ---------------------------------------------------------------------------
// TFBLDsql

// The output descriptor and the buffers of its columns.
struct TFBLDsql::TSqlda {
    // Kept as raw bytes because an XSQLDA ends in an array of column entries whose length is known
    // only at run time.
    std::vector<char> Memory;  // the XSQLDA
    // The column entries point into Data and Nulls. Resizing either one leaves those pointers
    // dangling until they are set again.
    std::vector<std::vector<char>> Data;
    std::vector<short> Nulls;

    XSQLDA* Get() { return reinterpret_cast<XSQLDA*>(Memory.data()); }
    const XSQLDA* Get() const { return reinterpret_cast<const XSQLDA*>(Memory.data()); }

    // Discards the previous descriptor with all its pointers, so Bind or BindInput has to set them
    // again before data moves.
    void Allocate(int n) {
        if (n < 1) n = 1;
        Memory.assign(XSQLDA_LENGTH(n), 0);
        XSQLDA* d = Get();
        d->version = SQLDA_VERSION1;
        d->sqln = static_cast<ISC_SHORT>(n);
    }

    // Needs a descriptor already filled by a prepare or describe call, since sqld and the column
    // lengths come from there.
    void Bind() {
        XSQLDA* d = Get();
        Data.assign(static_cast<std::size_t>(d->sqld), {});
        Nulls.assign(static_cast<std::size_t>(d->sqld), 0);
        for (int i = 0; i < d->sqld; ++i) {
            XSQLVAR& v = d->sqlvar[i];
            std::size_t size = static_cast<std::size_t>(v.sqllen > 0 ? v.sqllen : 0);
            // The low bit of sqltype only says whether NULL is possible, so it is masked off. A
            // varying text has a two-byte length before its characters: sqllen 40 needs 42 bytes
            // and gets 50, while a four-byte integer gets 16.
            if ((v.sqltype & ~1) == SQL_VARYING) size += 2;
            Data[static_cast<std::size_t>(i)].assign(std::max<std::size_t>(size, 8) + 8, 0);
            v.sqldata = Data[static_cast<std::size_t>(i)].data();
            v.sqlind = &Nulls[static_cast<std::size_t>(i)];
        }
    }
};

// Defined here because TSqlda is incomplete in the header, where the unique_ptr members could not
// destroy it.
TFBLDsql::TFBLDsql() = default;
TFBLDsql::~TFBLDsql() {
    Close();
}

void TFBLDsql::SetDatabase(TFBLDatabase* database) {
    if (database == database_) return;
    // Must run before database_ changes, as the statement can only be freed through the database
    // it belongs to.
    Close();
    database_ = database;
}

// With drop false only the cursor is closed and the statement stays prepared. Errors are ignored.
void TFBLDsql::FreeStatement(bool drop) noexcept {
    if (!stmt_) return;
    const bool live = database_ && database_->FBLConnected() &&
                      database_->Generation() == stmtGeneration_ && FirebirdLibraryLoaded();
    if (live) {
        ISC_STATUS_ARRAY status = {};
        if (cursorOpen_) T().isc_dsql_free_statement(status, &stmt_, DSQL_close);
        if (drop) T().isc_dsql_free_statement(status, &stmt_, DSQL_drop);
    }
    cursorOpen_ = false;
    // A handle whose attachment is gone is forgotten in either case, because there is nothing left
    // to free it through.
    if (drop || !live) stmt_ = 0;
}

void TFBLDsql::Close() noexcept {
    FreeStatement(true);
    eof_ = true;
    rowNumber_ = 0;
}

void TFBLDsql::Prepare(std::string_view text) {
    Close();
    if (!database_ || !database_->FBLConnected()) throw EFBLError("Database not connected");
    if (!transaction_ || !transaction_->InTransaction()) throw EFBLError("Transaction not started");
    // The length is passed as an unsigned short.
    if (text.size() > 65535) throw EFBLError("Statement too long");
    ISC_STATUS_ARRAY status = {};
    isc_stmt_handle h = 0;
    T().isc_dsql_allocate_statement(status, &database_->Handle(), &h);
    if (Failed(status)) database_->RaiseStatus(status);
    stmt_ = h;
    stmtGeneration_ = database_->Generation();
    text_ = std::string(text);
    // Values bound to the previous statement must not reach this one; BindInput sets the flag
    // again.
    hasInput_ = false;
    if (!out_) out_ = std::make_unique<TSqlda>();
    // Room for 20 columns spares most statements a second describe call.
    out_->Allocate(20);
    T().isc_dsql_prepare(status, &transaction_->Handle(), &stmt_,
                         static_cast<unsigned short>(text_.size()), text_.c_str(), SQL_DIALECT_V6,
                         out_->Get());
    if (Failed(status)) {
        // FreeStatement uses a status vector of its own, so the one raised next still holds the
        // prepare error.
        FreeStatement(true);
        database_->RaiseStatus(status);
    }
    // sqld is the number of columns found, sqln the number there was room for. With 35 columns, 35
    // > 20, so the descriptor is enlarged and filled again.
    if (out_->Get()->sqld > out_->Get()->sqln) {
        out_->Allocate(out_->Get()->sqld);
        T().isc_dsql_describe(status, &stmt_, SQL_DIALECT_V6, out_->Get());
        if (Failed(status)) {
            FreeStatement(true);
            database_->RaiseStatus(status);
        }
    }
    out_->Bind();
    // The kind of statement decides between a cursor and a single result.
    const char item = isc_info_sql_stmt_type;
    // The reply is the item byte, a two-byte length and the value, lowest byte first. A length of
    // 4, 0 and a value of 1, 0, 0, 0 give len 4 and type 1, a select.
    char info[16] = {};
    T().isc_dsql_sql_info(status, &stmt_, 1, &item, sizeof info, info);
    // 0 matches none of the kinds Execute looks for, so a statement of unknown kind runs without a
    // cursor.
    stmtType_ = 0;
    if (!Failed(status) && info[0] == isc_info_sql_stmt_type) {
        const short len = static_cast<short>(T().isc_vax_integer(info + 1, 2));
        stmtType_ = static_cast<int>(T().isc_vax_integer(info + 3, len));
    }
}

void TFBLDsql::Execute() {
    ISC_STATUS_ARRAY status = {};
    eof_ = true;
    rowNumber_ = 0;
    XSQLDA* out = out_->Get();
    XSQLDA* in = hasInput_ ? in_->Get() : nullptr;
    if (stmtType_ == isc_info_sql_stmt_exec_procedure && out->sqld > 0) {
        // A procedure answers with one row at most, at once.
        T().isc_dsql_execute2(status, &transaction_->Handle(), &stmt_, SQL_DIALECT_V6, in, out);
        if (Failed(status)) database_->RaiseStatus(status);
        // No cursor is open here, so the following Next reports the end.
        eof_ = false;
        rowNumber_ = 1;
        return;
    }
    T().isc_dsql_execute(status, &transaction_->Handle(), &stmt_, SQL_DIALECT_V6, in);
    if (Failed(status)) database_->RaiseStatus(status);
    if (out->sqld > 0 &&
        (stmtType_ == isc_info_sql_stmt_select || stmtType_ == isc_info_sql_stmt_select_for_upd)) {
        // Set before Next, which would otherwise take the result for a procedure's single row. If
        // the result is empty, Next sets eof_ and rowNumber_ stays 0.
        cursorOpen_ = true;
        eof_ = false;
        Next();
    }
}

void TFBLDsql::ExecSQL(std::string_view text) {
    Prepare(text);
    Execute();
}

void TFBLDsql::ExecSQL(std::string_view text, const std::vector<TDBVariant>& params) {
    Prepare(text);
    try {
        BindInput(params);
    } catch (...) {
        // Drops the prepared statement, so ReExecute cannot run it with missing or half-bound
        // values.
        FreeStatement(true);
        throw;
    }
    Execute();
}

// Lets the server describe the placeholders, then overwrites those descriptions with the types
// actually sent. The values stay in in_, where ReExecute finds them.
void TFBLDsql::BindInput(const std::vector<TDBVariant>& params) {
    ISC_STATUS_ARRAY status = {};
    if (!in_) in_ = std::make_unique<TSqlda>();
    in_->Allocate(static_cast<int>(params.size()));
    T().isc_dsql_describe_bind(status, &stmt_, SQL_DIALECT_V6, in_->Get());
    if (Failed(status)) database_->RaiseStatus(status);
    if (in_->Get()->sqld > in_->Get()->sqln) {
        in_->Allocate(in_->Get()->sqld);
        T().isc_dsql_describe_bind(status, &stmt_, SQL_DIALECT_V6, in_->Get());
        if (Failed(status)) database_->RaiseStatus(status);
    }
    XSQLDA* d = in_->Get();
    if (static_cast<std::size_t>(d->sqld) != params.size())
        throw EFBLError(PlaceholderMismatchText(d->sqld, params.size()));
    // Sized before the loop, because the entries keep pointers into both vectors.
    in_->Data.assign(params.size(), {});
    in_->Nulls.assign(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const TDBVariant& p = params[i];
        XSQLVAR& v = d->sqlvar[i];
        std::vector<char>& data = in_->Data[i];
        v.sqlind = &in_->Nulls[i];
        const int described = v.sqltype & ~1;
        if (p.IsInteger() || p.IsFloat()) {
            data.assign(8, 0);
            if (p.IsInteger()) {
                const std::int64_t x = p.IntegerValue();
                std::memcpy(data.data(), &x, 8);
                // The added 1 marks the value as nullable, so that the indicator is looked at.
                v.sqltype = SQL_INT64 | 1;
            } else {
                const double x = p.FloatValue();
                std::memcpy(data.data(), &x, 8);
                v.sqltype = SQL_DOUBLE | 1;
            }
            // The described scale must go. For a placeholder with scale -2, an integer 5 sent
            // under that scale would mean 0.05.
            v.sqlscale = 0;
            v.sqlsubtype = 0;
            v.sqllen = 8;
        } else if (p.IsText() && described == SQL_BLOB) {
            // The value goes into a new blob of the transaction; the
            // placeholder gets its id.
            const std::string_view s = p.TextValue();
            isc_blob_handle blob = 0;
            ISC_QUAD id{};
            T().isc_create_blob2(status, &database_->Handle(), &transaction_->Handle(), &blob, &id,
                                 0, nullptr);
            if (Failed(status)) database_->RaiseStatus(status);
            // A segment's length is an unsigned short, so the text goes in pieces: 70,000 bytes
            // are sent as 32,767, 32,767 and 4,466. An empty text leaves an empty blob.
            for (std::size_t at = 0; at < s.size();) {
                const std::size_t n = std::min<std::size_t>(s.size() - at, 32767);
                T().isc_put_segment(status, &blob, static_cast<unsigned short>(n), s.data() + at);
                if (Failed(status)) {
                    // A separate vector keeps the write error from being overwritten by the close.
                    ISC_STATUS_ARRAY closeStatus = {};
                    T().isc_close_blob(closeStatus, &blob);
                    database_->RaiseStatus(status);
                }
                at += n;
            }
            T().isc_close_blob(status, &blob);
            if (Failed(status)) database_->RaiseStatus(status);
            data.assign(sizeof id, 0);
            std::memcpy(data.data(), &id, sizeof id);
            v.sqltype = SQL_BLOB | 1;
            v.sqllen = sizeof id;
        } else if (p.IsText()) {
            const std::string_view s = p.TextValue();
            if (s.size() > 32767)
                throw EFBLError("Parameter " + std::to_string(i + 1) + " is too long");
            data.assign(s.begin(), s.end());
            // An empty vector may have a null data pointer. The extra byte is not sent, as sqllen
            // comes from the text and stays 0.
            if (data.empty()) data.push_back(0);
            // A text placeholder keeps its character set; any other type
            // reads the text as plain characters.
            if (described != SQL_TEXT && described != SQL_VARYING) v.sqlsubtype = 0;
            v.sqltype = SQL_TEXT | 1;
            v.sqlscale = 0;
            v.sqllen = static_cast<ISC_SHORT>(s.size());
        } else {
            data.assign(static_cast<std::size_t>(std::max<int>(v.sqllen, 8)) + 8, 0);
            v.sqltype = static_cast<ISC_SHORT>(described | 1);
            // An indicator of -1 means NULL; the zeroed buffer only gives sqldata something to
            // point to.
            in_->Nulls[i] = -1;
        }
        v.sqldata = data.data();
    }
    hasInput_ = d->sqld > 0;
}

void TFBLDsql::ReExecute() {
    if (!stmt_) throw EFBLError("Statement not prepared");
    if (!transaction_ || !transaction_->InTransaction()) throw EFBLError("Transaction not started");
    // An open cursor has to be closed before the statement can run again. The statement itself
    // stays prepared.
    if (cursorOpen_) {
        ISC_STATUS_ARRAY status = {};
        T().isc_dsql_free_statement(status, &stmt_, DSQL_close);
        cursorOpen_ = false;
    }
    Execute();
}

bool TFBLDsql::Next() {
    if (eof_) return false;
    if (!cursorOpen_) {
        // The single row of a procedure has been read.
        eof_ = true;
        return false;
    }
    ISC_STATUS_ARRAY status = {};
    const ISC_STATUS rc = T().isc_dsql_fetch(status, &stmt_, SQL_DIALECT_V6, out_->Get());
    // 100 is the fetch result for the end of the rows. rowNumber_ keeps the number of the last row
    // read.
    if (rc == 100) {
        eof_ = true;
        return false;
    }
    if (Failed(status)) database_->RaiseStatus(status);
    ++rowNumber_;
    return true;
}

std::int32_t TFBLDsql::FieldCount() const noexcept {
    // out_ outlives the statement, so stmt_ is tested too: after Close there are no columns.
    return stmt_ && out_ ? out_->Get()->sqld : 0;
}

// Index is not checked and must be below FieldCount. The alias wins over the column name; both are
// fixed arrays with a separate length, not terminated strings.
std::string TFBLDsql::FieldName(std::int32_t index) const {
    const XSQLVAR& v = out_->Get()->sqlvar[index];
    if (v.aliasname_length > 0)
        return std::string(v.aliasname,
                           static_cast<std::size_t>(std::min<int>(v.aliasname_length, 32)));
    return std::string(v.sqlname, static_cast<std::size_t>(std::min<int>(v.sqlname_length, 32)));
}

TDBVariant TFBLDsql::FieldValue(std::int32_t index, std::string& text) const {
    text.clear();
    const XSQLVAR& v = out_->Get()->sqlvar[index];
    if ((v.sqltype & 1) && v.sqlind && *v.sqlind == -1) return TDBVariant();
    const char* p = v.sqldata;
    // A raw 12345 with scale -2 becomes 123.45. Without a negative scale the value stays an exact
    // integer.
    auto scaled = [&](std::int64_t raw) -> TDBVariant {
        if (v.sqlscale >= 0) return TDBVariant(raw);
        return TDBVariant(static_cast<double>(raw) / std::pow(10.0, -v.sqlscale));
    };
    switch (v.sqltype & ~1) {
        case SQL_TEXT: {
            std::string s(p, static_cast<std::size_t>(v.sqllen));
            // CHAR columns come padded with blanks; OCTETS (character set
            // 1) are bytes and keep them.
            if ((v.sqlsubtype & 0xFF) != 1)
                while (!s.empty() && s.back() == ' ') s.pop_back();
            return TDBVariant(std::move(s));
        }
        case SQL_VARYING: {
            std::uint16_t len = 0;
            std::memcpy(&len, p, 2);
            // Keeps the read inside the buffer that Bind sized from sqllen.
            len = std::min<std::uint16_t>(len, static_cast<std::uint16_t>(v.sqllen));
            return TDBVariant(std::string(p + 2, len));
        }
        case SQL_SHORT: {
            std::int16_t x;
            std::memcpy(&x, p, 2);
            return scaled(x);
        }
        case SQL_LONG: {
            std::int32_t x;
            std::memcpy(&x, p, 4);
            return scaled(x);
        }
        case SQL_INT64: {
            std::int64_t x;
            std::memcpy(&x, p, 8);
            return scaled(x);
        }
        case SQL_FLOAT: {
            float x;
            std::memcpy(&x, p, 4);
            return TDBVariant(static_cast<double>(x));
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            double x;
            std::memcpy(&x, p, 8);
            return TDBVariant(x);
        }
        case SQL_BOOLEAN:
            return TDBVariant(static_cast<std::int64_t>(*p != 0 ? 1 : 0));
        case SQL_TYPE_DATE: {
            ISC_DATE d;
            std::memcpy(&d, p, sizeof d);
            // Day 60018 minus 15018 is 45000, or 2023-03-15.
            const double date = static_cast<double>(d - kDateOffset);
            text = DateText(date);
            return TDBVariant(date);
        }
        case SQL_TYPE_TIME: {
            ISC_TIME t;
            std::memcpy(&t, p, sizeof t);
            text = TimeText(t);
            return TDBVariant(static_cast<double>(t) / kTimeUnitsPerDay);
        }
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP ts;
            std::memcpy(&ts, p, sizeof ts);
            const double date = static_cast<double>(ts.timestamp_date - kDateOffset);
            const double time = static_cast<double>(ts.timestamp_time) / kTimeUnitsPerDay;
            text = DateText(date) + " " + TimeText(ts.timestamp_time);
            // In a TDateTime the time counts away from zero, also before day 0: 1899-12-29 06:00
            // is -1.25, not -0.75.
            return TDBVariant(date < 0 ? date - time : date + time);
        }
        case SQL_BLOB: {
            ISC_QUAD id;
            std::memcpy(&id, p, sizeof id);
            ISC_STATUS_ARRAY status = {};
            isc_blob_handle blob = 0;
            // The row holds only the blob's id. The contents are fetched here, so the transaction
            // must still be running.
            T().isc_open_blob2(status, &database_->Handle(), &transaction_->Handle(), &blob, &id, 0,
                               nullptr);
            if (Failed(status)) database_->RaiseStatus(status);
            std::string data;
            char buf[32768];
            for (;;) {
                unsigned short got = 0;
                const ISC_STATUS rc = T().isc_get_segment(status, &blob, &got, sizeof buf, buf);
                // isc_segment means the segment was longer than the buffer and its rest comes with
                // the next call. Any other nonzero result ends the loop; whether it was an error
                // is decided below.
                if (rc != 0 && rc != isc_segment) break;
                data.append(buf, got);
                if (data.size() >= kBlobCap) break;
            }
            // Reaching the end of the blob also sets an error code, which must not be raised.
            const bool failed =
                Failed(status) && status[1] != isc_segstr_eof && status[1] != isc_segment;
            ISC_STATUS_ARRAY closeStatus = {};
            T().isc_close_blob(closeStatus, &blob);
            if (failed) database_->RaiseStatus(status);
            return TDBVariant(std::move(data));
        }
        default:
            // Column types not handled above read as NULL.
            return TDBVariant();
    }
}

}  // namespace corvane
