/*
 * Makes and drops the database tables of four kinds, tests, copies and converts databases, and
 * hands out configuration backups and user statistics. SQL work first loads the routine table and
 * gives up with false when that fails; groupware work goes as messages to the stCalendar service
 * instead, after the routine table has been released. The routine table's default connection is
 * shared state: calls that need another one borrow it and put the old one back, and it stays
 * changed only after CreateAccountTables succeeds or ConvertStorage has run. The connections
 * themselves are kept in the MailServer() record or in settings reached through hooks.
 */
#include "admin/ServerTables.h"

#include "config/APIConfiguration.h"
#include "config/SystemVariables.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServiceControl.h"
#include "net/service/ServiceTable.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/SameText.h"
#include "store/DBRoutineTable.h"
#include "store/UserStatistics.h"

namespace corvane::ServerTables {
namespace {

// The longest connection string the routines take, and the longest the
// settings keep for the database log.
constexpr std::size_t kMaxConnection = 255;
constexpr std::size_t kMaxLogConnection = 125;

// Counts bytes, not characters. A shorter text comes back whole, since substr limits the length to
// what is there.
std::string Cut(std::string_view text, std::size_t length) {
    return std::string(text.substr(0, length));
}

// The text goes to the log as given, so a caller must not build a connection string into it.
void LogTablesError(const std::string& text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", text, 1);
}

std::string AccountConnection() {
    return MailServer().Config.C_System_Storage_Accounts_ODBCConnString.str();
}

std::string LogConnection() {
    return MailServer().Config.C_System_Logging_General_ODBCLogConn.str();
}

// Runs Routine with Connection as the routine table's default connection,
// then puts the previous default back.
template <class Routine>
bool WithDefaultConnection(const std::string& connection, Routine routine) {
    const TDBRoutineTable& db = DBRoutines();
    std::string previous;
    // The old default has to be read before the new one is set, as this local copy is the only
    // record of it.
    db.DBGetDefaultConnection(previous);
    db.DBSetDefaultConnection(connection);
    // The result is held back so that the default is restored whether the routine succeeded or
    // not.
    const bool result = routine();
    db.DBSetDefaultConnection(previous);
    return result;
}

// Three steps in a fixed order: make the tables on a borrowed default, save the setting, then move
// the default for good. A failure in the first step leaves both the setting and the default
// untouched.
bool CreateAccountTables(const std::string& connection) {
    if (!LoadDBRoutineTable()) return false;
    const TDBRoutineTable& db = DBRoutines();
    // The account store keeps using its old connection until the new
    // one holds the tables.
    if (!WithDefaultConnection(connection, [&] { return db.DBCreateAccountTables(); }))
        return false;
    MailServer().Config.C_System_Storage_Accounts_ODBCConnString = connection;
    if (SaveAndNotifySettings() < 0) {
        LogTablesError("The account-storage connection could not be saved");
        return false;
    }
    // WithDefaultConnection has put the old default back by now, so the new one must be set again
    // to last.
    db.DBSetDefaultConnection(connection);
    return true;
}

// The setting is stored before the table is made, because the routine runs on what LogConnection
// reads back from it. A failed save does not stop the table from being made, but the result is
// then still false.
bool CreateLogTable(const std::string& connection) {
    if (!LoadDBRoutineTable()) return false;
    MailServer().Config.C_System_Logging_General_ODBCLogConn = connection;
    const bool saved = SaveAndNotifySettings() >= 0;
    if (!saved) LogTablesError("The database-log connection could not be saved");
    const bool created =
        WithDefaultConnection(LogConnection(), [] { return DBRoutines().DBCreateLogTable(); });
    return created && saved;
}

// One text for the whole process, returned by reference so that CreateGroupwareTables can clear
// and fill it. A function-local static is built on first use.
std::string& GroupwareTablesReport() {
    static std::string report;
    return report;
}

// The report of the groupware service's answer to SR_CreateTables.
std::string DescribeGroupwareTables(std::uint32_t answer) {
    // With no hook set the list is empty, and the tables are then counted instead of named.
    const std::vector<std::string> names =
        GroupwareTableNamesHook().CallOr(std::vector<std::string>());
    std::string made;
    std::int32_t unnamed = 0;
    // Bit 0 is the success flag, so tables start at bit 1 and bit n belongs to names[n - 1]. An
    // answer of 11 (binary 1011) has bits 0, 1 and 3 set and reports names[0] and names[2].
    for (std::uint32_t bit = 1; bit < 32; ++bit) {
        if ((answer & (1u << bit)) == 0) continue;
        if (bit - 1 < names.size())
            made += (made.empty() ? "" : ", ") + names[bit - 1];
        else
            ++unnamed;
    }
    if (made.empty() && unnamed == 0) return "Groupware tables: every table was there already.";
    if (made.empty()) return "Groupware tables made: " + std::to_string(unnamed) + ".";
    return "Groupware tables made: " + made + ".";
}

// The new connection must be saved before the service is told to reload, and the reload must come
// before the request for the tables, so that the service can make them on the new connection.
bool CreateGroupwareTables(const std::string& connection) {
    // Cleared first, so that a failed call leaves an empty report and not the one of an earlier
    // call.
    GroupwareTablesReport().clear();
    ReleaseDBRoutineTable();
    TGroupwareSettings settings;
    // Reads the current settings so that saving them below changes the connection alone. The last
    // argument chooses between reading (false) and saving (true).
    GroupwareSettingsHook().CallOr(false, settings, false);
    settings.ConnectionString = connection;
    if (!GroupwareSettingsHook().CallOr(false, settings, true)) {
        LogTablesError("The groupware connection could not be saved");
        return false;
    }
    PipeApiCallResult(stCalendar, WM_ServiceReload, SR_Reload, 0);
    // Unsigned, so that testing bit 31 in DescribeGroupwareTables is an ordinary mask.
    const auto answer = static_cast<std::uint32_t>(
        PipeApiCallResult(stCalendar, WM_ServiceReload, SR_CreateTables, 0));
    if ((answer & 1u) == 0) return false;
    GroupwareTablesReport() = DescribeGroupwareTables(answer);
    return true;
}

bool CreateAntiSpamTables(const std::string& connection) {
    if (!LoadDBRoutineTable()) return false;
    // A new installation has no anti-spam folder yet: spam.dat and the
    // default database file both go there.
    if (const std::string folder = SpamFolder(); !folder.empty()) ForceDirectories(folder);
    TAntiSpamSettings settings;
    // Read, change one field, save: the other anti-spam settings survive. Only the save decides
    // success; with no hook set it yields false and no table is made.
    AntiSpamSettingsHook().CallOr(false, settings, false);
    settings.SpamChallengeConnection = connection;
    if (!AntiSpamSettingsHook().CallOr(false, settings, true)) {
        LogTablesError("The anti-spam connection could not be saved");
        return false;
    }
    // This routine takes the connection as an argument, so the default connection need not be
    // borrowed as it is for accounts and logs.
    return DBRoutines().DBCreateSenderTables(connection);
}

// Goes through a file because the export writes to one. Both public statistics calls end here and
// differ only in the mode.
std::string ExportToText(std::string_view from, std::string_view to, std::string_view masks,
                         TUserStatMode mode) {
    const std::string file = GetUniqueTempFileName(".tmp", false);
    // The name is expected to belong to a file that exists already; when it does not, making it
    // failed and the export is not started.
    if (!FileExists(file)) {
        LogTablesError("No temporary file for the user statistics: " + file);
        return {};
    }
    ExportUserStatistics(from, to, masks, file, mode, false);
    return LoadFileToString(file, true);
}

}  // namespace

bool CreateTables(std::int32_t kind, std::string_view connection) {
    switch (kind) {
        case tkAccounts:
            return CreateAccountTables(Cut(connection, kMaxConnection));
        case tkLog:
            return CreateLogTable(Cut(connection, kMaxLogConnection));
        case tkGroupware:
            return CreateGroupwareTables(Cut(connection, kMaxConnection));
        case tkAntiSpam:
            return CreateAntiSpamTables(Cut(connection, kMaxConnection));
        default:
            return false;
    }
}

std::string LastGroupwareTablesReport() {
    return GroupwareTablesReport();
}

// Each kind drops on the connection kept in its settings, not on one given by the caller. The kept
// connection itself is not cleared.
bool DropTables(std::int32_t kind) {
    switch (kind) {
        case tkAccounts:
            if (!LoadDBRoutineTable()) return false;
            return WithDefaultConnection(AccountConnection(),
                                         [] { return DBRoutines().DBDropAccountTables(); });
        case tkLog:
            if (!LoadDBRoutineTable()) return false;
            return WithDefaultConnection(LogConnection(),
                                         [] { return DBRoutines().DBDropLogTable(); });
        case tkGroupware: {
            // Released before the service is asked, and loaded again afterwards whatever the
            // answer was.
            ReleaseDBRoutineTable();
            const bool dropped =
                PipeApiCallResult(stCalendar, WM_ServiceReload, SR_DropTables, 0) == 1;
            LoadDBRoutineTable();
            return dropped;
        }
        case tkAntiSpam: {
            if (!LoadDBRoutineTable()) return false;
            TAntiSpamSettings settings;
            AntiSpamSettingsHook().CallOr(false, settings, false);
            return DBRoutines().DBDropSenderTables(
                Cut(settings.SpamChallengeConnection, kMaxConnection));
        }
        default:
            return false;
    }
}

bool CheckDBConnection(std::string_view connection) {
    if (!LoadDBRoutineTable()) return false;
    return DBRoutines().DBTestConnection(Cut(connection, kMaxConnection));
}

bool MigrateDatabase(std::string_view source, std::string_view target, std::string_view logFile,
                     std::int32_t kind) {
    // A database is never copied onto itself (the copy would read the
    // tables it is writing).
    if (SameText(source, target)) return false;
    if (!LoadDBRoutineTable()) return false;
    // The migration routine is fetched apart from the table and may be null even when the table
    // has loaded.
    const TDBMigrateRoutine migrate = DBMigrateRoutine();
    if (migrate == nullptr) return false;
    return migrate(Cut(source, kMaxConnection), Cut(target, kMaxConnection),
                   Cut(logFile, kMaxConnection), kind);
}

// Copies first and switches the storage mode afterwards, so a failed copy leaves the mode alone.
// The default connection stays on the account store in either case.
bool ConvertStorage(bool flag) {
    if (!LoadDBRoutineTable()) return false;
    const TDBRoutineTable& db = DBRoutines();
    db.DBSetInstallFolder(InstallFolder());
    db.DBSetDefaultConnection(AccountConnection());
    std::string errorText;
    const bool converted = db.DBConvertStorage(flag, errorText);
    if (!converted && !errorText.empty())
        LogTablesError("The storage conversion failed: " + errorText);
    if (!converted) return false;
    // The installation now uses the store the accounts were copied into, so
    // that nothing is written to the old one (and lost when it is copied
    // back later).
    TDBSetting& mode = MailServer().Config.C_System_Storage_Accounts_StorageMode;
    // Kept for two uses: to skip the save when the mode does not change, and to undo the change
    // when the save fails. With flag false, a mode other than dbDB stays as it is; dbDB becomes
    // dbCache.
    const TDBSetting previous = mode;
    if (flag)
        mode = dbDB;
    else if (mode == dbDB)
        mode = dbCache;
    if (mode != previous && SaveAndNotifySettings() < 0) {
        mode = previous;
        LogTablesError("The storage mode could not be saved after the conversion");
        return false;
    }
    return true;
}

bool BackupConfig(std::string_view archive, std::int32_t& code) {
    code = APIBackupConfiguration(archive);
    return code >= 0;
}

bool RestoreConfig(std::string_view archive, std::string_view password, std::int32_t& code) {
    code = APIRestoreConfiguration(archive, password);
    return code >= 0;
}

std::string GetUserStatistics(std::string_view from, std::string_view to, std::string_view masks) {
    return ExportToText(from, to, masks, usmPeriod);
}

std::string GetUserStatisticsDays(std::string_view from, std::string_view to,
                                  std::string_view masks) {
    return ExportToText(from, to, masks, usmDays);
}

}  // namespace corvane::ServerTables
