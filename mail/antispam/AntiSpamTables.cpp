/*
 * Answers whether the Senders and IPs tables can be used and keeps that answer in one process-wide
 * state behind one mutex. Both entry points that probe go through ProbeAndCreate, which may also
 * create missing tables in an embedded database. AntiSpamTablesReady reuses an answer until it is
 * kAntiSpamTablesRecheck old, while CreateMissingAntiSpamTables throws it away and probes at once.
 * Exceptions in either end as an error line and the result false.
 */
#include "mail/antispam/AntiSpamTables.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <string>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamSettings.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "store/DBRoutineTable.h"
#include "store/SQLAccountTables.h"

namespace corvane {
namespace {

// The kept answer, for one connection of one installation (a relative
// SQLite file lies in the installation folder).
struct TTablesState {
    std::string Place;  // installation folder + "|" + connection
    bool Known = false;
    std::chrono::steady_clock::time_point CheckedAt;
    TSenderTablesState Found;
    // Stays true after an attempt whether or not it worked, so later rechecks of the same place
    // only probe. Replacing the whole state is what clears it.
    bool CreationTried = false;
    bool ReportedUnusable = false;
};

std::mutex& StateLock() {
    static std::mutex lock;
    return lock;
}

// The reference may be used only while StateLock is held, since nothing in here locks.
TTablesState& State() {
    static TTablesState state;
    return state;
}

// The database part of a connection string, for the log: the user and
// password fields that follow it stay out.
std::string DatabaseName(std::string_view connection) {
    return std::string(connection.substr(0, connection.find_first_of(";|")));
}

bool Missing(const TSenderTablesState& found) {
    return !found.Senders || !found.IPs;
}

// Probes Connection; when the installation's SQLite file lacks a table and
// CreationTried is false, creates the tables (setting CreationTried) and
// probes again.
TSenderTablesState ProbeAndCreate(std::string_view connection, bool& creationTried) {
    TDBAccessGuard gate;
    TSenderTablesState found = ProbeSenderTables(connection);
    // A database that is not embedded, or one that did not connect, is only probed and never
    // changed here.
    if (found.Connected && found.Embedded && Missing(found) && !creationTried) {
        // Set before the creation call, so an attempt that throws still counts as the one try.
        creationTried = true;
        DBRoutines().DBCreateSenderTables(connection);
        found = ProbeSenderTables(connection);
        if (!Missing(found))
            WriteLog(GetThreadNumber(), ltSMTP, "SYSTEM",
                     "The anti-spam tables were missing and have been created in " +
                         DatabaseName(connection),
                     2);
    }
    return found;
}

std::string Place(std::string_view connection) {
    return InstallFolder() + "|" + std::string(connection);
}

}  // namespace

bool AntiSpamTablesReady(std::string_view connection, bool withSenders) {
    try {
        std::lock_guard<std::mutex> guard(StateLock());
        TTablesState& s = State();
        const std::string place = Place(connection);
        // A new folder or connection replaces the whole state, so the new database gets its own
        // creation attempt and its own error line.
        if (s.Place != place) {
            s = TTablesState();
            s.Place = place;
        }
        // The steady clock keeps changes of the system time from stretching or shortening the
        // interval.
        const auto now = std::chrono::steady_clock::now();
        // When the probe throws, Known and CheckedAt keep their old values, so the next call
        // probes again instead of serving an answer that was not obtained.
        if (!s.Known || now - s.CheckedAt >= kAntiSpamTablesRecheck) {
            s.Found = ProbeAndCreate(connection, s.CreationTried);
            s.Known = true;
            s.CheckedAt = now;
        }
        // Found holds both table flags, so one probe serves calls with and without withSenders.
        const bool ready = s.Found.Connected && s.Found.IPs && (!withSenders || s.Found.Senders);
        if (ready) {
            s.ReportedUnusable = false;
        } else if (!s.ReportedUnusable) {
            s.ReportedUnusable = true;
            const std::string what = !s.Found.Connected ? "cannot be reached"
                                     : !s.Found.IPs     ? "has no usable IPs table"
                                                        : "has no usable Senders table";
            WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                     "Greylisting accepts every recipient: the anti-spam database " +
                         DatabaseName(connection) + " " + what,
                     2);
        }
        return ready;
    } catch (const std::exception& e) {
        WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                 std::string("Anti-spam table check failed: ") + e.what(), 2);
    } catch (...) {
        WriteLog(GetThreadNumber(), ltError, "SYSTEM", "Anti-spam table check failed", 2);
    }
    return false;
}

bool CreateMissingAntiSpamTables() {
    try {
        // Both early exits come before the state is touched, so a kept answer survives them.
        if (!MailServer().C_AS_General_Enable || !EnsureDatabaseLoaded(false)) return false;
        // The default SQLite file lies in the anti-spam folder, which a new
        // installation does not have yet.
        if (const std::string folder = SpamFolder(); !folder.empty()) ForceDirectories(folder);
        const std::string connection = SpamSettings()->SpamChallengeConnection;
        std::lock_guard<std::mutex> guard(StateLock());
        TTablesState& s = State();
        // Starting from an empty state also clears CreationTried, so each call may attempt the
        // creation again.
        s = TTablesState();
        s.Place = Place(connection);
        s.Found = ProbeAndCreate(connection, s.CreationTried);
        s.Known = true;
        s.CheckedAt = std::chrono::steady_clock::now();
        return s.Found.Connected && !Missing(s.Found);
    } catch (const std::exception& e) {
        WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                 std::string("The anti-spam tables could not be created: ") + e.what(), 2);
    } catch (...) {
        WriteLog(GetThreadNumber(), ltError, "SYSTEM", "The anti-spam tables could not be created",
                 2);
    }
    return false;
}

void ForgetAntiSpamTablesState() {
    std::lock_guard<std::mutex> guard(StateLock());
    State() = TTablesState{};
}

}  // namespace corvane
