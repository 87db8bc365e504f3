// The process-wide state of the database layer: the settings file db.ini,
// the default connection string, the pool of ready connections, the last
// database error and the routine that writes database errors to the log.
//
// Every SQL routine takes its query here and gives it back here, on every
// path:
//     TDBQuery* q = AcquireAccountDBQuery();
//     if (!q) return false;            // the error has been logged
//     ... q->SQL(), q->Execute(...), q->FieldByName(...) ...
//     ReleaseDBQuery(q);
// or through TPooledDBQuery, which releases when it goes out of scope.
// Nobody waits for a connection: when every slot a caller may use is
// taken, it gets a private connection that is closed on release. Pooled
// connections stay connected between callers and are rebuilt only when a
// slot is asked for another primary connection part.
//
// db.ini (in the configuration folder: the database layer's install folder
// + "config/") holds lines name=value; comments ("// " or '#' to the end
// of the line, one "/*...*/" span) are removed, names are compared without
// regard to case and values read as numbers:
//   cache=N          pool slots; 0 or above 256 gives 256, negative none
//   oraclesyntax=1, mssqlsyntax=1, ibsqlsyntax=1, mysqlsyntax=1
//                    while the settings' SQL dialect is dbtDefault, the
//                    first of them sets it (in memory)
//   magicquotes=, odbccursors=   read, overridden by the dialect's details
//
// Pool bookkeeping runs under the global lock tlStandard; building,
// connecting and using a connection happen outside it, by the one thread
// that holds the slot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/DBInterface.h"

namespace corvane {

// Callers of the pool.
enum : std::uint8_t {
    dbqkAccount = 0,  // account, domain and general routines: every slot
    dbqkLog = 1,      // the database log writer: slots from 32 up
    dbqkSender = 2,   // the sender and IP tables: slots from 32 up
};

// The number of pool slots there are at most.
constexpr std::int32_t DBPoolSlotCount = 256;

// Reads db.ini into the pool size, the settings' SQL dialect and the
// shared details; a missing or unreadable file changes nothing but the
// details, which become those of the settings' dialect.
void LoadDBIni();

// A connected query on ConnectionString (DefaultConnection when empty):
// from the first free slot the Kind may use (a private connection when
// none is free, or with Private), or nullptr when it could not connect;
// the failure is then logged with LogDBError.
TDBQuery* AcquireDBQuery(bool privateConnection, std::string_view connectionString,
                         std::uint8_t kind);
// A pooled query on DefaultConnection for the account routines.
TDBQuery* AcquireAccountDBQuery();
// Closes Query and gives it back: a pooled one stays connected for the
// next caller, a private one is disconnected and freed. Query becomes
// nullptr. Nothing for nullptr; errors are dropped.
void ReleaseDBQuery(TDBQuery*& query);
// A query with a connection of its own on ConnectionString, as every pool
// makes them: the root folder, the dialect a connection string without
// one keeps, the system's statement log settings, Details and the pool
// slot (-1 outside a pool). Nothing connects yet.
std::unique_ptr<TDBQuery> NewDBQuery(std::string_view installFolder, TDBType syntax,
                                     const TDBDetails& details, std::string_view connectionString,
                                     std::int32_t poolSlot);
// Closes Query, disconnects its connection and frees both; every failure is
// dropped. Nothing for nullptr.
void FreeDBQuery(std::unique_ptr<TDBQuery> query) noexcept;

// Closes and frees every pooled query and connection. A slot whose query
// is still held by a caller is left to it and freed when it is released.
void DBCloseAllConnections();

// Runs SQL (no result rows) on a pooled query of DefaultConnection; true
// when it ran; a failure is logged.
bool ExecDefaultSQL(std::string_view sql);

// Writes a database error as "DB lib " + Text to the error log and keeps it
// as the last error; also switches the log's own database output off in
// memory (until the settings are loaded again), since it would write into
// the failing database.
void LogDBError(std::string_view text);
// Called inside a catch block: logs the exception being handled with
// LogDBError, as its what() text, or "Unknown error" for one that is no
// std::exception. Only while an exception is being handled.
void LogHandledDBError();
// The text of the last database error.
std::string DBGetLastError();

// The connection string used when a caller passes none (at most 255
// characters are kept). A changed string makes the account routines ask
// the database again whether it has an Aliases table.
void DBSetDefaultConnection(std::string_view connectionString);
std::string DBGetDefaultConnection();
// The install folder of the database layer (a trailing '/' added); db.ini
// is read again on the next acquisition. Empty: the server's installation
// folder.
void DBSetInstallFolder(std::string_view folder);
std::string DBGetInstallFolder();

// The install folder recorded in the system registry; there is no
// registry on this platform, so always ''.
std::string GetRegistryInstallDir();

// The pool slots in use after db.ini (64 until it is read; 0 or less means
// every caller gets a private connection).
std::int32_t DBPoolSize();

// Holds a query from AcquireDBQuery and releases it when it goes out of
// scope.
class TPooledDBQuery {
  public:
    explicit TPooledDBQuery(TDBQuery* query) noexcept : query_(query) {}
    ~TPooledDBQuery() { ReleaseDBQuery(query_); }
    TPooledDBQuery(const TPooledDBQuery&) = delete;
    TPooledDBQuery& operator=(const TPooledDBQuery&) = delete;

    TDBQuery* get() const noexcept { return query_; }
    TDBQuery* operator->() const noexcept { return query_; }
    TDBQuery& operator*() const noexcept { return *query_; }
    explicit operator bool() const noexcept { return query_ != nullptr; }

  private:
    TDBQuery* query_;
};

}  // namespace corvane
