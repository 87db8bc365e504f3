/*
 * Decides whether an SMTP recipient is accepted now or refused for a while, and maintains the rows
 * that decision rests on. A check runs from the cheap exemptions (switch, list files, support) to
 * the database ones, then builds an owner and a key, reads their row and lets its state and age
 * decide. The editing, listing and expiry functions work on the same rows under the connection
 * string of the current spam settings. Database routines are called inside a TDBAccessGuard scope,
 * after EnsureDatabaseLoaded has succeeded. The hook at the end connects the check to the SMTP
 * session.
 */
#include "mail/antispam/Greylisting.h"

#include <algorithm>
#include <exception>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "db/DBPool.h"
#include "mail/antispam/AntiSpamTables.h"
#include "mail/antispam/SpamApplicability.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/messages/ListFiles.h"
#include "mail/queue/DeliverySeams.h"
#include "platform/mime/Addresses.h"
#include "platform/text/StringUnit.h"
#include "store/DBRoutineTable.h"

namespace corvane {
namespace {

// The table calls, each under its own hold of the database gate. An
// exception from the table counts as the routine's "nothing happened"
// answer and is logged.

void LogTableException(const char* routine, const std::exception* e) {
    // A null e stands for an exception not derived from std::exception; the line then ends after
    // "failed".
    LogDBError(std::string("Greylisting: ") + routine + " failed" +
               (e ? std::string(": ") + e->what() : std::string()));
}

// 1 with the row's state and time, 0 no row (also after an exception), -1
// no connection.
std::int32_t ReadEntry(std::string_view connection, std::string_view key, std::string_view owner,
                       std::string& status, TDateTime& time) {
    // The gate lasts until this function returns, so it is free again before CheckGreylistAt goes
    // on to WriteEntry, which takes its own hold.
    TDBAccessGuard gate;
    try {
        return DBRoutines().DBGetIPRecord(connection, key, owner, status, time);
    } catch (const std::exception& e) {
        LogTableException("DBGetIPRecord", &e);
    } catch (...) {
        LogTableException("DBGetIPRecord", nullptr);
    }
    // Reached only after a handler. The 0 sends CheckGreylistAt down its new-entry path, where
    // status and time are not used.
    return 0;
}

bool WriteEntry(std::string_view connection, std::string_view key, std::string_view owner,
                std::string_view status, TDateTime time, bool update, bool remove) {
    TDBAccessGuard gate;
    try {
        return DBRoutines().DBSetIPRecord(connection, key, owner, status, time, update, remove);
    } catch (const std::exception& e) {
        LogTableException("DBSetIPRecord", &e);
    } catch (...) {
        LogTableException("DBSetIPRecord", nullptr);
    }
    return false;
}

// The lookup of the sender lists: below 0 no connection, 1 with the
// sender's state, 0 no row (also after an exception).
std::int32_t FindSender(std::string_view connection, std::string_view sender,
                        std::string_view owner, std::int32_t separateUsers,
                        std::string& authorized) {
    TDBAccessGuard gate;
    // The routine wants somewhere to put a folder; greylisting has no use for it and drops it.
    std::string folder;
    try {
        return DBRoutines().DBFindSender(connection, sender, owner, separateUsers, authorized,
                                         folder, nullptr);
    } catch (const std::exception& e) {
        LogTableException("DBFindSender", &e);
    } catch (...) {
        LogTableException("DBFindSender", nullptr);
    }
    return 0;
}

std::string BareLower(std::string_view address) {
    return LowerCase(ExtractAddress(address, true));
}

}  // namespace

std::string GreylistKey(const TSMTPConnection& conn, std::int32_t mode) {
    const std::string ip = LowerCase(conn.ClientIP.view());
    const std::string sender = BareLower(conn.MailFrom.view());
    const std::string helo = LowerCase(Trim(conn.Host.view()));
    std::string key;
    switch (mode) {
        case 0:
            key = ip;
            break;
        case 1:
            key = sender;
            break;
        case 2:
            // A missing sender leaves the key empty for the fallback below. Otherwise the key
            // would become "@" plus the IP.
            if (!sender.empty()) key = sender + '@' + ip;
            break;
        case 3:
            if (!helo.empty()) key = ip + '@' + helo;
            break;
        default:
            break;
    }
    // The prefix keeps these rows apart from the plain IP keys of mode 0.
    if (key.empty()) key = "blank:" + ip;
    return key;
}

std::string GreylistOwner(std::string_view recipient, std::int32_t ownerMode) {
    const std::string bare = BareLower(recipient);
    return ownerMode == 1 ? GetAddressDomain(bare) : bare;
}

bool CheckGreylistAt(TSMTPConnection& conn, const TUserSetting* account, bool checkSupport,
                     TDateTime now) {
    try {
        const TMailServer& server = MailServer();
        if (!server.C_AS_General_Enable) return true;
        // Held in a local for the whole check, because s and connection below refer into it.
        const auto settings = SpamSettings();
        const TSpamSettings& s = *settings;
        // PassesListFile answers false for a listed message, hence the negation: one listing in
        // either file is enough to accept.
        if (!PassesListFile(conn, "greylist.dat") ||
            !PassesListFile(conn, SpamFolderPath() + "spambypass.dat"))
            return true;
        if (checkSupport && (server.C_AS_General_ProcessingMode & 1) &&
            !IsMessageASSupported(conn, account, false, true))
            return true;
        if (!EnsureDatabaseLoaded(false)) return true;

        const std::string& connection = s.SpamChallengeConnection;
        // A missing table answers every lookup with "no row": without this
        // every sender would be refused for ever.
        if (!AntiSpamTablesReady(connection, s.SpamWList)) return true;
        const std::string recipient = BareLower(conn.CurrentRecipient.view());
        if (s.SpamWList) {
            std::string authorized;
            const std::int32_t found =
                FindSender(connection, BareLower(conn.MailFrom.view()), recipient,
                           s.SpamChallengeSeparateUsers, authorized);
            // No row, or a state other than "1", does not refuse by itself; the sender simply goes
            // on to greylisting.
            if (found < 0 || (found > 0 && authorized == "1")) return true;
        }

        const std::string owner = GreylistOwner(recipient, s.SpamGLOwnerMode);
        const std::string key = GreylistKey(conn, s.SpamGLMode);
        std::string status;
        TDateTime time = 0;
        const std::int32_t found = ReadEntry(connection, key, owner, status, time);
        if (found < 0) return true;

        const bool exists = found > 0;
        // Dividing by 24.0 keeps fractions of a day: a window of 36 hours is 1.5 days, where
        // integer division would give 1. A retry exactly at the end of the window still counts as
        // inside it. The exists flag below selects changing the old row over adding one.
        if (!exists || (status == "0" && now > time + s.SpamGLPending / 24.0)) {
            // A new entry, or a pending one whose window has gone: (re)start
            // it with this refusal. A failing write leaves the refusal.
            WriteEntry(connection, key, owner, "0", now, exists, false);
            return false;
        }
        if (status != "0") return true;
        // With SpamGLAllow at 120 the wait is 120 / 86400, about 0.00139 days. This refusal writes
        // nothing, so impatient retries do not prolong the wait.
        if (now < time + s.SpamGLAllow / 86400.0) return false;
        // The write's result is not looked at: the recipient is accepted either way, and a row
        // left pending is judged again by its old time.
        WriteEntry(connection, key, owner, "1", now, true, false);
        return true;
    } catch (const std::exception& e) {
        // Greylisting fails open.
        LogDBError(std::string("Greylisting: ") + e.what());
    } catch (...) {
        LogDBError("Greylisting failed");
    }
    return true;
}

bool CheckGreylist(TSMTPConnection& conn, const TUserSetting* account, bool checkSupport) {
    return CheckGreylistAt(conn, account, checkSupport, Now());
}

bool SetGreylistEntry(std::string_view key, std::string_view owner, std::string_view status,
                      bool update, bool remove) {
    try {
        if (!MailServer().C_AS_General_Enable || !EnsureDatabaseLoaded(false)) return false;
        return WriteEntry(SpamSettings()->SpamChallengeConnection, key, owner, status, Now(),
                          update, remove);
    } catch (const std::exception& e) {
        LogDBError(std::string("Greylisting: ") + e.what());
    }
    return false;
}

std::string ListGreylist(std::string_view owner, std::string_view filter, std::int32_t count,
                         std::int32_t start) {
    try {
        // Both are tested before the gate is taken, so a disabled installation never waits for it
        // here.
        if (!MailServer().C_AS_General_Enable || !EnsureDatabaseLoaded(false)) return {};
        const auto settings = SpamSettings();
        std::string rows;
        TDBAccessGuard gate;
        if (!DBRoutines().DBListIPs(settings->SpamChallengeConnection, owner, filter, rows, count,
                                    start))
            return {};
        return rows;
    } catch (const std::exception& e) {
        LogTableException("DBListIPs", &e);
    }
    return {};
}

bool ExpireGreylist() {
    try {
        if (!MailServer().C_AS_General_Enable || !EnsureDatabaseLoaded(false)) return false;
        const auto settings = SpamSettings();
        const TSpamSettings& s = *settings;
        if (!s.SpamGLActive) return false;
        bool ok = true;
        TDBAccessGuard gate;
        // The call stands before "&& ok" in both removals, so a failure with the passed rows does
        // not skip the pending ones. A setting of 0 or below keeps the rows of that state.
        if (s.SpamGLAuthorized > 0)
            ok = DBRoutines().DBDeleteExpiredIPs(s.SpamChallengeConnection, "1",
                                                 s.SpamGLAuthorized) &&
                 ok;
        // Whole days are used here: 12 hours gives 0 and is raised to 1, 72 hours gives 3.
        if (s.SpamGLPending > 0)
            ok = DBRoutines().DBDeleteExpiredIPs(s.SpamChallengeConnection, "0",
                                                 std::max(s.SpamGLPending / 24, 1)) &&
                 ok;
        return ok;
    } catch (const std::exception& e) {
        LogTableException("DBDeleteExpiredIPs", &e);
    }
    return false;
}

void InstallGreylistHooks() {
    // The hook receives the account by reference, so on this path the pointer handed on is not
    // null.
    CheckGreylistHook().Set(
        [](TSMTPConnection& conn, const TUserSetting& account, bool checkSupport) {
            return CheckGreylist(conn, &account, checkSupport);
        });
}

}  // namespace corvane
