#include "groupware/database/GWDatabase.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "db/DBPool.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/Exception.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

struct TGWConnectionSlot {
    std::unique_ptr<TDBQuery> Query;
    bool InUse = false;
    // Raised at every lend, so that a borrower can tell whether the slot
    // was emptied (and perhaps lent again) while it worked outside the lock.
    std::uint64_t Lend = 0;
};

struct TGWPoolState {
    std::mutex SettingsLock;
    TGWDatabaseSettings Settings;
    // Guarded by tlStandard.
    TGWConnectionSlot Slots[kGWPoolSlots];

    std::mutex LastErrorLock;
    std::string LastError;
};

TGWPoolState& State() {
    // Never destroyed: threads may still give queries back while the
    // process ends.
    static TGWPoolState* const state = new TGWPoolState;
    return *state;
}

thread_local std::string* tSessionError = nullptr;

std::string PrimaryPartOf(std::string_view connectionString) {
    return Trim(connectionString.substr(0, connectionString.find('|')));
}

std::string MessageOf(const std::exception& e) {
    if (const auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message();
    return e.what();
}

std::unique_ptr<TDBQuery> NewQuery(const TGWDatabaseSettings& settings,
                                   std::string_view connectionString, std::int32_t slot) {
    return NewDBQuery(InstallFolder(), settings.Dialect, settings.Details, connectionString, slot);
}

// Empties every slot. A query still lent is left to its user, who frees
// it at release since its slot no longer holds it. With InGate the
// queries are closed inside the database gate, which is entered only after
// tlStandard was left.
void EmptySlots(bool inGate = false) {
    TGWPoolState& s = State();
    std::vector<std::unique_ptr<TDBQuery>> doomed;
    {
        TGlobalLockGuard guard(tlStandard);
        for (TGWConnectionSlot& slot : s.Slots) {
            if (slot.InUse)
                (void)slot.Query.release();
            else if (slot.Query)
                doomed.push_back(std::move(slot.Query));
            slot.InUse = false;
        }
    }
    std::optional<TDBAccessGuard> gate;
    if (inGate) gate.emplace();
    for (auto& q : doomed) FreeDBQuery(std::move(q));
}

template <class Pred>
std::int32_t CountSlots(Pred pred) {
    TGWPoolState& s = State();
    TGlobalLockGuard guard(tlStandard);
    std::int32_t n = 0;
    for (const TGWConnectionSlot& slot : s.Slots) n += pred(slot) ? 1 : 0;
    return n;
}

}  // namespace

void SetGWDatabaseSettings(const TGWDatabaseSettings& settings) {
    TGWPoolState& s = State();
    std::lock_guard<std::mutex> g(s.SettingsLock);
    s.Settings = settings;
}

TGWDatabaseSettings GWDatabaseSettings() {
    TGWPoolState& s = State();
    std::lock_guard<std::mutex> g(s.SettingsLock);
    return s.Settings;
}

TDBDetails GWDBDetails() {
    return GWDatabaseSettings().Details;
}

namespace {

// The transaction of this thread (TGWThreadTransaction): its query, whether
// that query is lent out at the moment, and whether it must be rolled back.
struct TThreadTransactionState {
    TDBQuery* Query = nullptr;
    bool Lent = false;
    bool Failed = false;
};
thread_local TThreadTransactionState tThreadTransaction;

// The tries of an SQLite transaction's begin, each with the connection's
// busy wait.
constexpr int kBeginAttempts = 15;

bool RunOn(TDBQuery* query, std::string_view sql, bool logFailure = true) {
    TDBAccessGuard gate;
    try {
        query->SQL().SetText(sql);
        query->Execute(false);
        return true;
    } catch (const std::exception& e) {
        if (logFailure) LogGWDBError(MessageOf(e));
        return false;
    }
}

}  // namespace

TGWThreadTransaction::TGWThreadTransaction() {
    TThreadTransactionState& t = tThreadTransaction;
    if (t.Query) {
        active_ = true;
        return;
    }
    TDBQuery* q = GetDefaultGWQuery();
    if (!q) return;
    // SQLite: the write lock at the start; a transaction that read first
    // could not write after another connection's commit.
    const bool sqlite = q->Connection() && q->Connection()->Syntax() == dbtSQLite;
    // Another writer may hold the lock for longer than one busy wait.
    const auto beginSQLite = [q] {
        for (int attempt = 1;; ++attempt) {
            if (RunOn(q, "BEGIN IMMEDIATE TRANSACTION", attempt == kBeginAttempts)) return true;
            if (attempt == kBeginAttempts) return false;
        }
    };
    const bool begun = sqlite ? beginSQLite() : [&] {
        TDBAccessGuard gate;
        try {
            q->StartTransaction();
            return true;
        } catch (const std::exception& e) {
            LogGWDBError(MessageOf(e));
            return false;
        }
    }();
    if (!begun) {
        ReleaseGWQuery(q);
        return;
    }
    t = TThreadTransactionState{q, false, false};
    active_ = outermost_ = true;
}

TGWThreadTransaction::~TGWThreadTransaction() {
    if (outermost_ && !done_) {
        Fail();
        Commit();
    }
}

void TGWThreadTransaction::Fail() {
    tThreadTransaction.Failed = true;
}

bool TGWThreadTransaction::Open() {
    return tThreadTransaction.Query != nullptr;
}

bool TGWThreadTransaction::Commit() {
    TThreadTransactionState& t = tThreadTransaction;
    if (!active_ || done_) return false;
    done_ = true;
    if (!outermost_) return !t.Failed;
    TDBQuery* q = t.Query;
    const bool keep = !t.Failed;
    t = TThreadTransactionState{};
    const bool sqlite = q->Connection() && q->Connection()->Syntax() == dbtSQLite;
    bool ok = false;
    if (sqlite) {
        ok = keep && RunOn(q, "COMMIT TRANSACTION");
        if (!ok) RunOn(q, "ROLLBACK TRANSACTION");
    } else {
        TDBAccessGuard gate;
        try {
            if (keep) {
                q->Commit();
                ok = true;
            } else {
                q->Rollback();
            }
        } catch (const std::exception& e) {
            LogGWDBError(MessageOf(e));
            try {
                q->Rollback();
            } catch (const std::exception&) {
            }
        }
    }
    ReleaseGWQuery(q);
    return ok;
}

TDBQuery* GetGWQuery(bool noPool, std::string_view connectionString) {
    TThreadTransactionState& t = tThreadTransaction;
    if (t.Query && !t.Lent && !noPool && connectionString.empty()) {
        t.Lent = true;
        return t.Query;
    }
    TGWPoolState& s = State();
    const TGWDatabaseSettings settings = GWDatabaseSettings();
    const std::string connection =
        connectionString.empty() ? settings.ConnectionString : std::string(connectionString);
    if (connection.empty()) return nullptr;

    std::int32_t slot = -1;
    std::uint64_t lend = 0;
    // The slot's query is taken out while this thread prepares it outside
    // the lock, and put back only if the slot is still this thread's:
    // emptying the pool meanwhile must not leave a second user on it.
    std::unique_ptr<TDBQuery> own;
    if (!noPool) {
        TGlobalLockGuard guard(tlStandard);
        const std::int32_t cache = std::min(settings.Cache, kGWPoolSlots);
        for (std::int32_t i = 0; i < cache; ++i) {
            if (!s.Slots[i].InUse) {
                s.Slots[i].InUse = true;
                lend = ++s.Slots[i].Lend;
                own = std::move(s.Slots[i].Query);
                slot = i;
                break;
            }
        }
    }

    try {
        if (own && own->Connection()->PrimaryPart() != PrimaryPartOf(connection))
            FreeDBQuery(std::move(own));
        if (!own) own = NewQuery(settings, connection, slot);
        if (!own->Connection()->Connected()) own->Connection()->Connect();
        if (slot >= 0) {
            TGlobalLockGuard guard(tlStandard);
            TGWConnectionSlot& ps = s.Slots[slot];
            if (ps.InUse && ps.Lend == lend && !ps.Query) {
                ps.Query = std::move(own);
                return ps.Query.get();
            }
        }
        // No slot, or the slot was emptied meanwhile: a query of its own,
        // freed at release.
        return own.release();
    } catch (const std::exception& e) {
        LogGWDBError(MessageOf(e));
    } catch (...) {
        LogGWDBError("Unknown error");
    }
    if (slot >= 0) {
        TGlobalLockGuard guard(tlStandard);
        TGWConnectionSlot& ps = s.Slots[slot];
        if (ps.Lend == lend) ps.InUse = false;
    }
    FreeDBQuery(std::move(own));
    return nullptr;
}

TDBQuery* GetDefaultGWQuery() {
    return GetGWQuery(false, "");
}

void ReleaseGWQuery(TDBQuery*& query) {
    if (!query) return;
    query->CloseQuietly();
    if (query == tThreadTransaction.Query) {
        tThreadTransaction.Lent = false;
        return;
    }
    TGWPoolState& s = State();
    std::unique_ptr<TDBQuery> doomed;
    {
        TGlobalLockGuard guard(tlStandard);
        const TDBConnection* c = query->Connection();
        const std::int32_t slot = c ? c->PoolSlot() : -1;
        if (slot >= 0 && slot < kGWPoolSlots && s.Slots[slot].Query.get() == query) {
            s.Slots[slot].InUse = false;
            return;
        }
        doomed.reset(query);
    }
    FreeDBQuery(std::move(doomed));
    query = nullptr;
}

TGWStatementHook& GWStatementHook() {
    static TGWStatementHook hook;
    return hook;
}

TDBQuery* GWOpenQuery(std::string_view sql, TDBQuery* query) {
    GWStatementHook().CallIfSet(sql);
    TDBQuery* q = query ? query : GetDefaultGWQuery();
    if (!q) return nullptr;
    try {
        q->SQL().SetText(sql);
        q->Execute(true);
        if (query) return nullptr;
        if (!q->GetEOF()) return q;
    } catch (const std::exception& e) {
        LogGWDBError(MessageOf(e));
    }
    if (!query) ReleaseGWQuery(q);
    return nullptr;
}

bool GWExecSQL(std::string_view sql, TDBQuery* query) {
    GWStatementHook().CallIfSet(sql);
    // The slot is taken and given back outside the gate: tlStandard comes
    // before the gate, never inside it.
    TDBQuery* q = query ? query : GetDefaultGWQuery();
    if (!q) return false;
    bool ran = false;
    {
        TDBAccessGuard gate;
        try {
            q->SQL().SetText(sql);
            q->Execute(false);
            ran = true;
        } catch (const std::exception& e) {
            LogGWDBError(MessageOf(e));
        }
    }
    // A statement that failed inside the thread's transaction spoils it.
    if (!ran && q == tThreadTransaction.Query) tThreadTransaction.Failed = true;
    if (!query) ReleaseGWQuery(q);
    return ran;
}

namespace {

// The header line of the open query (no line for 0 columns).
std::int32_t HeaderLine(TDBQuery& query, std::string& line) {
    TFields& fields = query.Fields();
    const std::int32_t count = fields.Count();
    for (std::int32_t i = 0; i < count; ++i) {
        line += fields[i].FieldName();
        line += '&';
    }
    return count;
}

// Appends the line of the current row to Line.
void RowLine(TDBQuery& query, std::int32_t fieldCount, std::string& line) {
    TFields& fields = query.Fields();
    const std::int32_t count = std::min(fieldCount, fields.Count());
    for (std::int32_t i = 0; i < count; ++i) {
        AppendURLEncoded(line, fields[i].AsString());
        line += '&';
    }
}

// Where the lines of a select go: a caller's list, or (the common case)
// straight into the result text, each line followed by CR LF.
struct TResultSink {
    TStringList* Lines = nullptr;
    std::string Text;
    std::size_t LastLineStart = std::string::npos;

    void Header(TDBQuery& query, std::int32_t& fieldCount) {
        std::string line;
        fieldCount = HeaderLine(query, line);
        if (fieldCount > 0) Add(std::move(line));
    }
    void Row(TDBQuery& query, std::int32_t fieldCount, bool skipDuplicate) {
        if (Lines) {
            AddResultRow(query, Lines, fieldCount, nullptr, skipDuplicate);
            return;
        }
        const std::size_t start = Text.size();
        RowLine(query, fieldCount, Text);
        Text += "\r\n";
        if (skipDuplicate && LastLineStart != std::string::npos &&
            Text.compare(LastLineStart, start - LastLineStart, Text, start, Text.size() - start) ==
                0) {
            Text.resize(start);
            return;
        }
        LastLineStart = start;
    }
    void Add(std::string line) {
        if (Lines) {
            Lines->Add(std::move(line));
            return;
        }
        LastLineStart = Text.size();
        Text += line;
        Text += "\r\n";
    }
    std::string Result() {
        if (!Lines) return std::move(Text);
        std::size_t size = 0;
        for (int i = 0; i < Lines->Count(); ++i) size += Lines->Get(i).size() + 2;
        std::string text;
        text.reserve(size);
        for (int i = 0; i < Lines->Count(); ++i) {
            text += Lines->Get(i);
            text += "\r\n";
        }
        return text;
    }
};

}  // namespace

std::int32_t AddResultHeader(TDBQuery& query, TStringList& lines) {
    std::string line;
    const std::int32_t count = HeaderLine(query, line);
    if (count > 0) lines.Add(std::move(line));
    return count;
}

bool AddResultRow(TDBQuery& query, TStringList* lines, std::int32_t fieldCount, std::string* row,
                  bool skipDuplicate) {
    std::string line;
    RowLine(query, fieldCount, line);
    if (lines) {
        if (skipDuplicate && lines->Count() > 0 && lines->Get(lines->Count() - 1) == line)
            return true;
        if (row) *row = line;
        lines->Add(std::move(line));
    } else if (row) {
        *row = std::move(line);
    }
    return true;
}

std::string GWSelectToText(std::string_view sql, const TGWPaging* paging, bool skipDuplicates,
                           TStringList* lines) {
    GWStatementHook().CallIfSet(sql);
    TResultSink sink;
    sink.Lines = lines;
    // As in GWExecSQL, the slot is taken and given back outside the gate.
    TDBQuery* query = GetDefaultGWQuery();
    if (!query) return sink.Result();
    std::optional<TDBAccessGuard> gate;
    gate.emplace();
    try {
        std::string statement(sql);
        const TDBType dialect = query->Connection()->Syntax();
        if (paging && (dialect == dbtMySQL || dialect == dbtSQLite)) {
            if (paging->Limit != 0)
                statement += " LIMIT " +
                             std::to_string(static_cast<std::uint32_t>(paging->Position)) + "," +
                             std::to_string(static_cast<std::uint32_t>(paging->Limit));
            paging = nullptr;
        }
        query->SQL().SetText(statement);
        query->Execute(true);
        std::int32_t fieldCount = 0;
        sink.Header(*query, fieldCount);
        std::uint32_t counted = 0;
        std::uint32_t taken = 0;
        const std::uint32_t position = paging ? static_cast<std::uint32_t>(paging->Position) : 0;
        const std::uint32_t limit = paging ? static_cast<std::uint32_t>(paging->Limit) : 0;
        while (!query->GetEOF()) {
            if (counted >= position) {
                if (limit != 0 && taken >= limit) break;
                sink.Row(*query, fieldCount, skipDuplicates);
                ++taken;
            }
            ++counted;
            query->Next();
        }
    } catch (const std::exception& e) {
        LogGWDBError(MessageOf(e));
    }
    gate.reset();
    ReleaseGWQuery(query);
    return sink.Result();
}

void LogGWDBError(std::string_view message) {
    if (message.empty()) return;
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", "DB groupware " + std::string(message), 1,
             kLogWholeText);
    if (tSessionError) {
        *tSessionError = std::string(message);
        return;
    }
    TGWPoolState& s = State();
    std::lock_guard<std::mutex> g(s.LastErrorLock);
    s.LastError = std::string(message);
}

std::string GetLastGWDBError() {
    if (tSessionError) return *tSessionError;
    TGWPoolState& s = State();
    std::lock_guard<std::mutex> g(s.LastErrorLock);
    return s.LastError;
}

void ClearLastGWDBError() {
    TGWPoolState& s = State();
    std::lock_guard<std::mutex> g(s.LastErrorLock);
    s.LastError.clear();
}

TGWErrorScope::TGWErrorScope(std::string& target) noexcept : previous_(tSessionError) {
    tSessionError = &target;
}

TGWErrorScope::~TGWErrorScope() {
    tSessionError = previous_;
}

void CloseGWPool() {
    // Slots beyond Cache hold a query only when Cache was lowered since;
    // they are emptied as well.
    EmptySlots();
}

bool DropGWPool() {
    EmptySlots(true);
    return true;
}

bool TestGWConnection(std::string_view connectionString) {
    TDBQuery* query = GetGWQuery(true, connectionString);
    const bool connected = query && query->Connection()->Connected();
    ReleaseGWQuery(query);
    return connected;
}

std::int32_t GWPoolSlotsHeld() {
    return CountSlots([](const TGWConnectionSlot& slot) { return slot.Query != nullptr; });
}

std::int32_t GWPoolSlotsInUse() {
    return CountSlots([](const TGWConnectionSlot& slot) { return slot.InUse; });
}

}  // namespace corvane
