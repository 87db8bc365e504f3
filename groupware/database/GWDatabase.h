// The groupware store's database access: a pool of 1,024 connection slots
// to the groupware database, the select that turns its rows into result
// text (with optional paging), statements without rows, and the log line
// and last-error text of every database failure.
//
// A caller takes a connected query and gives it back on every path:
//     TDBQuery* q = GetDefaultGWQuery();
//     if (!q) return false;              // the failure has been logged
//     ... q->SQL(), q->Execute(...), q->FieldByName(...) ...
//     ReleaseGWQuery(q);
// Only the first Cache slots are lent; a request that finds them all in
// use (or asks for no pool) gets a connection of its own, freed at
// release. The slot table is guarded by tlStandard, held only while slots
// are searched, marked or cleared; database work runs outside it.
//
// A database failure is logged to the error log as "DB groupware " and its
// message. The message is kept as the last error of the session whose call
// is running on this thread (TGWErrorScope), or, for work outside any
// session, as the one process-wide last error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/DBInterface.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Hook.h"

namespace corvane {

// The number of slots of the pool.
constexpr std::int32_t kGWPoolSlots = 1024;

// Paging of a select: rows to skip and rows to return (0: all).
struct TGWPaging {
    std::int32_t Position = 0;
    std::int32_t Limit = 0;
};

// What the pool needs of the groupware settings: the connection string
// (primary "|" backup), the number of slots lent (1 to 1024; below 1 none),
// the dialect a connection string without one keeps, and the quoting
// details of statements the store builds.
struct TGWDatabaseSettings {
    std::string ConnectionString;
    std::int32_t Cache = 64;
    TDBType Dialect = dbtSQLite;
    TDBDetails Details;
};

// The settings in effect; the groupware settings loader sets them. A new
// connection string takes effect slot by slot at the next request.
void SetGWDatabaseSettings(const TGWDatabaseSettings& settings);
TGWDatabaseSettings GWDatabaseSettings();
// The quoting details of the groupware database.
TDBDetails GWDBDetails();

// A connected query on ConnectionString (the configured one when empty):
// a pooled one unless NoPool, else (or when no slot is free) one of its
// own. nullptr when there is no connection string or connecting failed
// (logged).
TDBQuery* GetGWQuery(bool noPool, std::string_view connectionString);
TDBQuery* GetDefaultGWQuery();
// Gives Query back: a pooled one stays connected in its slot, any other
// (its own connection, or one whose slot was emptied meanwhile) is freed
// and Query becomes nullptr. Nothing for nullptr; failures are ignored.
void ReleaseGWQuery(TDBQuery*& query);

// Without Query: runs the select on a pooled query and returns it on its
// first row, or nullptr (query given back) when there is no row or the
// select failed; the caller reads and releases it. With Query: runs the
// select on it and returns nullptr.
TDBQuery* GWOpenQuery(std::string_view sql, TDBQuery* query = nullptr);
// Runs a statement without rows (on Query, else on a pooled query), inside
// the database-access gate; false when it failed (logged) or no query.
bool GWExecSQL(std::string_view sql, TDBQuery* query = nullptr);
// Runs a select inside the database-access gate and returns its result
// text: the header line of column names, then one line per row, every
// field followed by "&", every line by CR LF. "" when the select did not
// run; the header line alone when it found no rows. On MySQL and SQLite
// dialects paging becomes " LIMIT position,limit" (a position without a
// limit is not applied there); on others the rows before Position are read
// and skipped. With SkipDuplicates a row equal to the line before it is
// left out. With Lines, the lines are appended to it and the result is the
// text of the whole list.
std::string GWSelectToText(std::string_view sql, const TGWPaging* paging = nullptr,
                           bool skipDuplicates = false, TStringList* lines = nullptr);

// Appends the header line of the open query to Lines and returns the
// number of columns (nothing appended for 0).
std::int32_t AddResultHeader(TDBQuery& query, TStringList& lines);
// Builds the line of the current row (each value percent-encoded, NULL as
// empty, followed by "&"); appends it to Lines (when given) unless
// SkipDuplicate is set and the last line equals it, and then stores it in
// Row (when given). Always true.
bool AddResultRow(TDBQuery& query, TStringList* lines, std::int32_t fieldCount, std::string* row,
                  bool skipDuplicate);

// Logs "DB groupware " + Message to the error log (all its lines) and
// keeps Message as the last error (the session's, see TGWErrorScope);
// nothing for an empty Message.
void LogGWDBError(std::string_view message);
// The last error: the running session's while a TGWErrorScope is active
// on this thread, else the process-wide one.
std::string GetLastGWDBError();
// Clears the process-wide last error (end of the process).
void ClearLastGWDBError();

// Directs the database errors of the calls that run on this thread, while
// the object lives, into Target (a session's last-error text) instead of
// the process-wide text. Scopes nest; the innermost one wins.
class TGWErrorScope {
  public:
    explicit TGWErrorScope(std::string& target) noexcept;
    ~TGWErrorScope();
    TGWErrorScope(const TGWErrorScope&) = delete;
    TGWErrorScope& operator=(const TGWErrorScope&) = delete;

  private:
    std::string* previous_;
};

// One database transaction for the groupware work of the thread that makes
// it, for as long as it lives: the statements and selects this thread runs
// on pooled queries (GetDefaultGWQuery, GWExecSQL, GWSelectToText ...) go to
// the one connection of the transaction, so they see what it wrote before,
// and nothing of it is kept unless Commit succeeds. A select whose query is
// still lent out when another is asked for gets a connection of its own
// (which does not see the transaction's rows). On SQLite the transaction
// takes the write lock at once, so that two of them wait for each other
// instead of failing. Made while one is open on the thread, it only joins
// it: its Commit does nothing, and a Fail rolls back the open one at its end.
class TGWThreadTransaction {
  public:
    TGWThreadTransaction();
    // Rolls back unless Commit ran.
    ~TGWThreadTransaction();
    TGWThreadTransaction(const TGWThreadTransaction&) = delete;
    TGWThreadTransaction& operator=(const TGWThreadTransaction&) = delete;

    // Whether a transaction could be opened (or was open to join).
    bool Active() const noexcept { return active_; }
    // The outermost commits (after a Fail it rolls back); false when
    // nothing was committed. A joined one answers true unless failed.
    bool Commit();
    // The transaction must not be kept.
    static void Fail();
    // Whether the calling thread works inside one.
    static bool Open();

  private:
    bool active_ = false;
    bool outermost_ = false;
    bool done_ = false;
};

// Told the text of every statement GWExecSQL, GWOpenQuery and
// GWSelectToText run (a test's view of what a call asks the database).
using TGWStatementHook = THook<void(std::string_view sql)>;
TGWStatementHook& GWStatementHook();

// Closes and frees the pooled queries of the first Cache slots; a slot in
// use is emptied and its query freed by its user at release. Afterwards
// every slot is empty and free.
void CloseGWPool();
// The same for all 1,024 slots, the queries closed inside the database-access
// gate (entered after the slot table is left); true.
bool DropGWPool();
// Whether a connection of its own to ConnectionString connects; it is
// freed at once. Failures are logged.
bool TestGWConnection(std::string_view connectionString);

// The number of slots currently holding a query, and of those lent: what
// the pool looks like from outside (tests, the session administration).
std::int32_t GWPoolSlotsHeld();
std::int32_t GWPoolSlotsInUse();

}  // namespace corvane
