// The server-wide commands of mailadm: the database tables, the user
// statistics, the configuration backup, the account storage conversion,
// the variable search and the configuration upgrade. Each is one call on
// the run's server object, local or bound to a remote server.
#include "admin/APIObject.h"
#include "admin/ServerTables.h"
#include "cli/CommandHandlers.h"
#include "cli/MailAdm.h"
#include "cli/MailAdmSession.h"
#include "config/APIConstants.h"
#include "config/ConfigUpgrade.h"

namespace corvane {

namespace {

// The run's server object; nullptr once the interface has stopped.
TAPIObject* ServerObject(TMailAdm& program) {
    TMailAdmSession* session = program.Session();
    return session ? session->Server() : nullptr;
}

// Writes Message (not forced) and marks the command as failed.
void Failed(TMailAdm& program, const std::string& message) {
    program.WriteResult(message, false);
    program.ExitCode = kExitFailed;
}

}  // namespace

void TablesCommand(TMailAdm& program, TProcessItem verb, std::int32_t databaseId,
                   const std::string& connection) {
    if (verb != piCreate && verb != piDelete) return;
    TAPIObject* server = ServerObject(program);
    if (!server) return;
    // The id word was no whole number: there is no table set to act on.
    if (databaseId < 0) {
        program.WriteResult("Parameters error.", false);
        program.ExitCode = kExitParameters;
        return;
    }
    const bool done = verb == piCreate ? server->CreateTables(databaseId, connection)
                                       : server->DropTables(databaseId);
    // The groupware tables say which of them were made.
    const std::string report = verb == piCreate && databaseId == ServerTables::tkGroupware
                                   ? ServerTables::LastGroupwareTablesReport()
                                   : std::string();
    if (done)
        program.WriteResult(report.empty() ? "Settings updated." : report, false);
    else
        Failed(program, "Settings save problem.");
}

void UserStatisticsCommand(TMailAdm& program, const std::string& fromDate,
                           const std::string& toDate, const std::string& filter) {
    TAPIObject* server = ServerObject(program);
    if (!server) return;
    program.WriteResult(server->GetUserStatistics(fromDate, toDate, filter), false);
}

void BackupCommand(TMailAdm& program, TProcessItem verb, const std::string& fileName,
                   std::int32_t firstParam) {
    if (verb != piCreate && verb != piExport && verb != piImport) return;
    TAPIObject* server = ServerObject(program);
    if (!server) return;
    if (verb == piImport) {
        // The archive's password is the word after the file name.
        const std::string password = program.ArgStr(program.LastOptionIndex + firstParam);
        if (server->RestoreConfig(fileName, password))
            program.WriteResult("Restore from " + fileName + " finished.", false);
        else
            Failed(program, "Restore problem");
        return;
    }
    if (server->BackupConfig(fileName))
        program.WriteResult("Backup to " + fileName + " finished.", false);
    else
        Failed(program, "Backup problem.");
}

void StorageCommand(TMailAdm& program, TProcessItem verb, const std::string& value,
                    std::int32_t /*firstParam*/) {
    if (verb != piModify) return;
    TAPIObject* server = ServerObject(program);
    if (!server) return;
    if (!server->ConvertStorage(value == "1")) {
        Failed(program, "Storage conversion problem.");
        return;
    }
    program.WriteResult("Storage conversion finished.", false);
    // The services read the accounts again; one that is not running reads
    // them when it starts.
    server->UpdateConfiguration();
}

void SearchCommand(TMailAdm& program, const std::string& keyword) {
    // Without an installation the search has no server object, and needs
    // none: the variable table is the program's own.
    TAPIObject* server = ServerObject(program);
    program.WriteResult(server ? server->FindConstants(keyword) : FindAPIConstantLines(keyword),
                        false);
}

void UpgradeCommand(TMailAdm& program, const std::string& oldVersion) {
    // A word that is no version would count as older than every step.
    if (!IsUpgradeVersion(oldVersion)) {
        Failed(program, "Invalid version " + oldVersion + ".");
        return;
    }
    TAPIObject* server = ServerObject(program);
    if (!server) return;
    if (!server->ProcessUpgradeTasks(oldVersion)) Failed(program, "Upgrade problem.");
}

}  // namespace corvane
