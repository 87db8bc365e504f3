/*
 * Lends out database queries, each with its own connection, from a fixed array of slots, and falls
 * back to a private connection when no slot fits. AcquireDBQuery reserves a slot under tlStandard
 * and then builds and connects outside that lock, relying on InUse to keep other threads away.
 * ReleaseDBQuery gives the slot back or frees a private query, so a successful acquire needs one
 * release. The first acquire loads db.ini, and the next one after DBSetInstallFolder loads it
 * again. Errors pass through LogDBError, which also keeps the text for DBGetLastError.
 */
#include "db/DBPool.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "db/DBLibLog.h"
#include "db/SQLSchema.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

struct TPoolSlot {
    // The slot's query; it owns the query's connection.
    std::unique_ptr<TDBQuery> Query;
    // Changed under tlStandard only. The thread that set it may use the slot's Query without the
    // lock until it clears it again.
    bool InUse = false;
    // The pool was closed while a caller held the slot: free it on release.
    bool FreeOnRelease = false;
};

struct TPoolState {
    bool DBIniLoaded = false;
    std::string DefaultConnection;
    std::int32_t PoolSize = 64;
    // Log and sender queries search from this slot upwards. With the defaults they can take slots
    // 32 to 63, which leaves 0 to 31 to the other kinds.
    std::int32_t SharedSlotStart = 32;
    TDBDetails GlobalDetails{false, false};
    std::string InstallFolder;
    TPoolSlot Pool[DBPoolSlotCount];

    // Guards LastDBError alone; the rest of the state belongs to tlStandard.
    std::mutex LastErrorLock;
    std::string LastDBError;
};

// Lives until the process ends, so that code running at its end can still
// give queries back; DBCloseAllConnections frees the connections.
TPoolState& State() {
    static TPoolState* state = new TPoolState;
    return *state;
}

std::string ErrorMessage(const std::exception& e) {
    if (const auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message();
    return e.what();
}

std::string PrimaryPartOf(std::string_view connectionString) {
    // Without a '|', find gives npos and the whole string is the primary part.
    return Trim(connectionString.substr(0, connectionString.find('|')));
}

// What a new pooled or private connection is built with; read under
// tlStandard.
struct TBuildInfo {
    std::string InstallFolder;
    TDBDetails Details;
};

// The query comes back unconnected and with slot number -1; AcquireDBQuery sets the real number
// afterwards.
std::unique_ptr<TDBQuery> BuildQuery(const TBuildInfo& info, std::string_view connectionString) {
    return NewDBQuery(info.InstallFolder, static_cast<TDBType>(MailServer().AccountDBType),
                      info.Details, connectionString, -1);
}

void FreeQuery(std::unique_ptr<TDBQuery> query) noexcept {
    FreeDBQuery(std::move(query));
}

// The caller must hold tlStandard, because DBSetInstallFolder may replace the string at the same
// time.
std::string InstallFolderLocked(const TPoolState& s) {
    return s.InstallFolder.empty() ? InstallFolder() : s.InstallFolder;
}

}  // namespace

// Takes no lock of its own although it changes the pool state; AcquireDBQuery calls it with
// tlStandard held.
void LoadDBIni() {
    TPoolState& s = State();
    s.GlobalDetails = DBDetailsOf(dbtDefault);
    std::string file = InstallFolderLocked(s) + "config/db.ini";
    if (!PathExists(file)) file = GetRegistryInstallDir() + "config/db.ini";
    TMailServer& settings = MailServer();
    if (PathExists(file)) {
        const std::string content = LoadFileToString(file);
        std::size_t pos = 0;
        while (pos < content.size()) {
            // A last line without a line feed ends at the end of the text; pos then passes the
            // size and the loop stops.
            std::size_t end = content.find('\n', pos);
            if (end == std::string::npos) end = content.size();
            const std::string line = Trim(StripComment(content.substr(pos, end - pos)));
            pos = end + 1;
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string name = LowerCase(Trim(line.substr(0, eq)));
            const std::string rest = line.substr(eq + 1);
            // The value ends at a second '=' if there is one: "Cache = 16 = x" gives the name
            // "cache" and the text "16".
            const std::string text = Trim(rest.substr(0, rest.find('=')));
            if (text.empty()) continue;
            const std::int32_t value = StrToNum(text, false);
            TDBType dialect = dbtDefault;
            // A cache of 0, or one above DBPoolSlotCount, selects the full slot count. A cache of
            // 16 limits pooling to slots 0 to 15; log and sender queries start at 32, find no slot
            // and get private connections.
            if (name == "oraclesyntax")
                dialect = dbtOracle;
            else if (name == "mssqlsyntax")
                dialect = dbtMSSQL;
            else if (name == "ibsqlsyntax")
                dialect = dbtInterBase;
            else if (name == "mysqlsyntax")
                dialect = dbtMySQL;
            else if (name == "magicquotes")
                s.GlobalDetails.BackslashEscapes = value != 0;
            else if (name == "odbccursors")
                s.GlobalDetails.SecondFlag = value != 0;
            else if (name == "cache")
                s.PoolSize = (value == 0 || value > DBPoolSlotCount) ? DBPoolSlotCount : value;
            // The first dialect switched on with 1 wins, since a type that is no longer dbtDefault
            // is not replaced, neither by a later line nor by a later reload.
            if (dialect != dbtDefault && value == 1 && settings.AccountDBType == dbtDefault)
                settings.AccountDBType = dialect;
        }
    }
    s.GlobalDetails = DBDetailsOf(static_cast<TDBType>(settings.AccountDBType));
}

// Returns null after logging the error when building or connecting fails; the slot has then been
// given back already, so there is nothing to release.
TDBQuery* AcquireDBQuery(bool privateConnection, std::string_view connectionString,
                         std::uint8_t kind) {
    TPoolState& s = State();
    std::string connection;
    TBuildInfo info;
    std::int32_t slot = -1;
    {
        // The lock covers just the bookkeeping. Connecting may be slow and happens after it, so
        // the settings needed are copied into locals first.
        TGlobalLockGuard guard(tlStandard);
        if (!s.DBIniLoaded) {
            try {
                LoadDBIni();
            } catch (...) {
                // Without a readable db.ini the built-in defaults apply.
            }
            // Set even when loading failed, so that a bad file is not read again on each acquire.
            s.DBIniLoaded = true;
        }
        connection = connectionString.empty() ? s.DefaultConnection : std::string(connectionString);
        info.InstallFolder = InstallFolderLocked(s);
        info.Details = s.GlobalDetails;
        if (!privateConnection) {
            const std::int32_t start =
                (kind == dbqkLog || kind == dbqkSender) ? s.SharedSlotStart : 0;
            const std::int32_t stop = std::min(s.PoolSize, DBPoolSlotCount);
            // The first free slot is taken. When there is none, slot stays -1 and a private
            // connection is made, so a caller does not wait for another to finish.
            for (std::int32_t i = std::max(start, 0); i < stop; ++i) {
                if (!s.Pool[i].InUse) {
                    s.Pool[i].InUse = true;
                    slot = i;
                    break;
                }
            }
        }
    }

    std::unique_ptr<TDBQuery> privateQuery;
    try {
        TDBQuery* query;
        if (slot >= 0) {
            // The slot is this thread's until it is released.
            TPoolSlot& ps = s.Pool[slot];
            if (!ps.Query) ps.Query = BuildQuery(info, connection);
            // ReleaseDBQuery finds the slot by this number, so it must be set again whenever the
            // query is rebuilt.
            ps.Query->Connection()->SetPoolSlot(slot);
            // A slot keeps its connection between uses and may still point to another database.
            // Just the primary parts are compared, so a change after the '|' alone keeps the old
            // connection.
            if (ps.Query->Connection()->PrimaryPart() != PrimaryPartOf(connection)) {
                FreeQuery(std::move(ps.Query));
                ps.Query = BuildQuery(info, connection);
                ps.Query->Connection()->SetPoolSlot(slot);
            }
            query = ps.Query.get();
        } else {
            privateQuery = BuildQuery(info, connection);
            privateQuery->Connection()->SetPoolSlot(-1);
            query = privateQuery.get();
        }
        // A reused slot is normally still connected, which is what the pool saves.
        if (!query->Connection()->Connected()) query->Connection()->Connect();
        // Ownership passes to the caller as a bare pointer; ReleaseDBQuery takes it back.
        if (privateQuery) return privateQuery.release();
        return query;
    } catch (const std::exception& e) {
        LogDBError(ErrorMessage(e));
    } catch (...) {
        LogDBError("Unknown error");
    }
    // The slot is returned with its query still in it, so the next user can try to connect again.
    // If the pool was closed meanwhile, the query is moved out and freed after the lock is left.
    if (slot >= 0) {
        TGlobalLockGuard guard(tlStandard);
        TPoolSlot& ps = s.Pool[slot];
        if (ps.FreeOnRelease) {
            privateQuery = std::move(ps.Query);
            ps.FreeOnRelease = false;
        }
        ps.InUse = false;
    }
    FreeQuery(std::move(privateQuery));
    return nullptr;
}

TDBQuery* AcquireAccountDBQuery() {
    return AcquireDBQuery(false, "", dbqkAccount);
}

// Clears the caller's pointer, so a second call with the same variable does nothing.
void ReleaseDBQuery(TDBQuery*& query) {
    if (!query) return;
    // The query goes back to the pool even when closing it fails.
    query->CloseQuietly();
    TPoolState& s = State();
    std::unique_ptr<TDBQuery> doomed;
    {
        TGlobalLockGuard guard(tlStandard);
        const TDBConnection* c = query->Connection();
        const std::int32_t slot = c ? c->PoolSlot() : -1;
        // The pointer check makes sure that the slot still holds this very query before it is
        // marked free. Once InUse is false another thread may take the slot, so the query was
        // closed before this point.
        if (slot >= 0 && slot < DBPoolSlotCount && s.Pool[slot].Query.get() == query) {
            TPoolSlot& ps = s.Pool[slot];
            if (ps.FreeOnRelease) {
                doomed = std::move(ps.Query);
                ps.FreeOnRelease = false;
            }
            ps.InUse = false;
        } else if (slot < 0) {
            doomed.reset(query);
        }
    }
    // Disconnecting can take time, so it is done outside the lock.
    FreeQuery(std::move(doomed));
    query = nullptr;
}

std::unique_ptr<TDBQuery> NewDBQuery(std::string_view installFolder, TDBType syntax,
                                     const TDBDetails& details, std::string_view connectionString,
                                     std::int32_t poolSlot) {
    const TMailServer& settings = MailServer();
    auto connection =
        std::make_unique<TDBConnection>(installFolder, syntax, settings.C_System_SQLLogPath.str(),
                                        settings.C_System_SQLLogType, "");
    connection->SetDetails(details);
    connection->SetConnectionString(connectionString);
    connection->SetPoolSlot(poolSlot);
    auto query = std::make_unique<TDBQuery>();
    // The query now owns the connection, and freeing the query frees both. Nothing has been
    // connected yet.
    query->AdoptConnection(std::move(connection));
    return query;
}

// Accepts null, which an unused slot passes in. Disconnecting has its own handler so that a
// failure there neither leaves this noexcept function nor keeps the query from being destroyed.
void FreeDBQuery(std::unique_ptr<TDBQuery> query) noexcept {
    if (!query) return;
    query->CloseQuietly();
    try {
        if (TDBConnection* c = query->Connection()) c->Disconnect();
    } catch (...) {
    }
    try {
        query.reset();
    } catch (...) {
    }
}

// Idle slots are freed under the lock so that no thread can reserve one halfway. The pool stays
// usable, since an emptied slot is built anew on its next acquire. Private queries are not tracked
// here and stay with their holders.
void DBCloseAllConnections() {
    TPoolState& s = State();
    TGlobalLockGuard guard(tlStandard);
    for (TPoolSlot& ps : s.Pool) {
        if (ps.InUse) {
            // The holder still works with the slot's objects (and may be
            // building them): they are freed when it gives them back.
            ps.FreeOnRelease = true;
            continue;
        }
        FreeQuery(std::move(ps.Query));
    }
}

bool ExecDefaultSQL(std::string_view sql) {
    TDBQuery* query = AcquireAccountDBQuery();
    if (!query) return false;
    bool ran = false;
    try {
        query->SQL().Clear();
        query->SQL().Add(std::string(sql));
        query->Execute(false);
        ran = true;
    } catch (const std::exception& e) {
        LogDBError(ErrorMessage(e));
    } catch (...) {
        LogDBError("Unknown error");
    }
    // Reached after failures too, because both handlers swallow the error; otherwise the slot
    // would stay in use.
    ReleaseDBQuery(query);
    return ran;
}

void LogDBError(std::string_view text) {
    TMailServer& settings = MailServer();
    if (settings.Config.C_System_Logging_General_EnableODBCLog)
        settings.Config.C_System_Logging_General_EnableODBCLog = 0;
    // An empty text leaves the last error as it was.
    if (text.empty()) return;
    WriteDBLibLine(text);
    TPoolState& s = State();
    std::lock_guard<std::mutex> guard(s.LastErrorLock);
    s.LastDBError = std::string(text);
}

// Call it only from inside a catch block: rethrowing with no exception in flight ends the process.
void LogHandledDBError() {
    try {
        throw;
    } catch (const std::exception& e) {
        LogDBError(e.what());
    } catch (...) {
        LogDBError("Unknown error");
    }
}

std::string DBGetLastError() {
    TPoolState& s = State();
    std::lock_guard<std::mutex> guard(s.LastErrorLock);
    return s.LastDBError;
}

void DBSetDefaultConnection(std::string_view connectionString) {
    TGlobalLockGuard guard(tlStandard);
    std::string& current = State().DefaultConnection;
    // Cut before the comparison, because the stored string is cut too; a string of 300 characters
    // would otherwise look changed each time. Pooled connections to the former database are
    // replaced when their slot is next acquired.
    const std::string_view next = connectionString.substr(0, 255);
    // Another database may keep its aliases differently: ask it again.
    if (current != next) RearmAliasesTableProbe();
    current = std::string(next);
}

std::string DBGetDefaultConnection() {
    TGlobalLockGuard guard(tlStandard);
    return State().DefaultConnection;
}

void DBSetInstallFolder(std::string_view folder) {
    TGlobalLockGuard guard(tlStandard);
    TPoolState& s = State();
    // The slash is needed because "config/db.ini" is appended directly. Clearing DBIniLoaded makes
    // the next acquire read the file of the new folder; a pool size from an earlier load stays if
    // that file has no cache line.
    s.InstallFolder = SetTrailingSlash(folder);
    s.DBIniLoaded = false;
}

std::string DBGetInstallFolder() {
    TGlobalLockGuard guard(tlStandard);
    return InstallFolderLocked(State());
}

std::string GetRegistryInstallDir() {
    return std::string();
}

// Gives the built-in 64 until the first acquire has loaded db.ini.
std::int32_t DBPoolSize() {
    TGlobalLockGuard guard(tlStandard);
    return State().PoolSize;
}

}  // namespace corvane
