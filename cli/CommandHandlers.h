// The handlers of mailadm's object words, called by DispatchCommand. Each
// reads its parameters from the program's words behind the options:
// FirstParam is the position of the first parameter relative to
// LastOptionIndex.
#pragma once

#include <cstdint>
#include <string>

#include "cli/Commands.h"

namespace corvane {

class TMailAdm;

// Accounts and remote accounts: Name is the address, index or mask.
void AccountCommand(TMailAdm& program, TProcessItem verb, const std::string& name,
                    std::int32_t firstParam);
void RemoteAccountCommand(TMailAdm& program, TProcessItem verb, const std::string& name,
                          std::int32_t firstParam);
// Domains: Name is the domain name or a mask.
void DomainCommand(TMailAdm& program, TProcessItem verb, const std::string& name,
                   std::int32_t firstParam);
// The tables of database DatabaseId (0 accounts, 1 logs, 2 groupware, 3
// anti-spam; -1 when the word was no whole number) on the connection
// string.
void TablesCommand(TMailAdm& program, TProcessItem verb, std::int32_t databaseId,
                   const std::string& connection);
// System variables: display and modify.
void SystemCommand(TMailAdm& program, TProcessItem verb, std::int32_t firstParam);
// The user statistics between two dates with a filter, for every verb.
void UserStatisticsCommand(TMailAdm& program, const std::string& fromDate,
                           const std::string& toDate, const std::string& filter);
// A service's variables (display).
void ServiceCommand(TMailAdm& program, TProcessItem verb, const std::string& service,
                    std::int32_t firstParam);
// Configuration backup and restore.
void BackupCommand(TMailAdm& program, TProcessItem verb, const std::string& fileName,
                   std::int32_t firstParam);
// Account storage conversion (modify).
void StorageCommand(TMailAdm& program, TProcessItem verb, const std::string& value,
                    std::int32_t firstParam);
// The batch file FileName, each line behind Prefix.
void BatchCommand(TMailAdm& program, const std::string& fileName, const std::string& prefix);
// The lines of the variable table holding Keyword.
void SearchCommand(TMailAdm& program, const std::string& keyword);
// The upgrade tasks from version OldVersion on: "Upgrade problem." and exit
// code 3 when a step failed; "Invalid version <word>." and exit code 3,
// with nothing run, when OldVersion is no version.
void UpgradeCommand(TMailAdm& program, const std::string& oldVersion);

// The answer of a command that this build does not offer: a message naming
// the object word, and exit code 3.
void CommandNotAvailable(TMailAdm& program, std::string_view objectWord);

}  // namespace corvane
