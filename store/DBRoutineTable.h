// The database routine table: every piece of SQL-storage work (accounts,
// domains, the database log, the challenge-response senders and IP
// addresses, list members, table maintenance) is reached through one of its
// 59 numbered entries, plus the migration of the account tables kept apart.
//
// Users make sure the table is loaded (EnsureDatabaseLoaded, which also
// sets the default connection and the install folder) and call an entry,
// inside the database-access gate where the routine touches shared account
// data. The sender and IP entries are the routines of store/SenderTables.h.
//
// Start-up calls InstallDBRoutineTable once: it gives the settings load its
// database layer (load, initialise, install folder, connection test), the
// central log its database row writer, and the account store, the domain
// store and the domain binding their SQL routines, each of which calls its
// entry here. Process end calls ReleaseDBRoutineTable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"
#include "platform/rtl/SysDateTime.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

class TDBQuery;

// A Senders row to add (DBAddSender): the day, the time and the owner's
// domain are filled in by the routine.
struct TSenderRow {
    std::string Email;
    std::string Owner;
    std::string Authorized;  // status character: "0", "1", "2", ...
    std::string Folder;
    std::string IP;
    std::string Word;
    std::string Subject;
};

// The folder and owner of an unauthorised sender.
struct TExpiredSender {
    std::string Folder;
    std::string Owner;
};

struct TDBRoutineTable {
    // clang-format off
    /* 0 */ void (*DBGetLastError)(std::string& text);
    /* 1 */ bool (*DBTestConnection)(std::string_view connection);
    /* 2 */ void (*DBCloseAllConnections)();
    /* 3 */ void (*DBSetDefaultConnection)(std::string_view connection);
    /* 4 */ void (*DBGetDefaultConnection)(std::string& connection);
    /* 5 */ bool (*DBCreateAccountTables)();
    /* 6 */ bool (*DBDropAccountTables)();
    /* 7 */ bool (*DBSaveAccount)(std::string_view domain, TUserSetting& setting, std::int32_t& id);
    /* 8 */ bool (*DBDeleteAccount)(std::int32_t id);
    /* 9 */ bool (*DBFindAccount)(std::string_view address, TUserSetting& setting);
    /* 10 */ TDBQuery* (*DBFindLoginAccount)(std::string_view login, bool anyDomain);
    /* 11 */ bool (*DBReadLoginColumns)(TDBQuery* candidates, bool flag, TUserSetting& setting,
                                        std::string& domain, std::int32_t& id);
    /* 12 */ bool (*DBLoadAccountByID)(TDBQuery*& candidates, bool success, std::int32_t id,
                                       TUserSetting& setting, std::string& domain);
    /* 13 */ bool (*DBFindAccountByName)(std::string_view name, TUserSetting& setting,
                                         std::string& domain);
    /* 14 */ std::int32_t (*DBGetAccountCount)(std::string_view domain);
    /* 15 */ std::int32_t (*DBLoadAccountRecord)(std::string_view domain, TUserSetting& setting,
                                                 std::int32_t recordNo);
    /* 16 */ std::int32_t (*DBGetAccountByIndex)(std::string_view domain, TUserSetting& setting,
                                                 std::int32_t index);
    /* 17 */ std::int32_t (*DBFindAccountID)(std::string_view domain, std::string_view alias);
    /* 18 */ bool (*DBLoadDomainConfig)(std::string_view domain, TDomainConfig& config);
    /* 19 */ bool (*DBSaveDomainConfig)(std::string_view domain, const TDomainConfig& config);
    /* 20 */ bool (*DBFindFirstAccount)(std::string_view domain, TUserInfo& info, std::int32_t kind,
                                        std::int32_t skip);
    /* 21 */ bool (*DBFindNextAccount)(TUserInfo& info);
    /* 22 */ void (*DBFindCloseAccount)(TUserInfo& info);
    /* 23 */ bool (*DBIsAliasFree)(std::string_view domain, std::string_view alias, bool checkCluster);
    /* 24 */ bool (*DBIsMailboxPasswordInUse)(std::string_view mailbox, std::string_view password,
                                              std::string_view aliases, std::string_view domain,
                                              bool sameDomainOnly);
    /* 25 */ bool (*DBLoadDomainList)(std::vector<TDomainListRow>& rows);
    /* 26 */ std::int32_t (*DBGetDomainCount)();
    /* 27 */ bool (*DBAddDomain)(std::string_view domain, std::string_view ip);
    /* 28 */ bool (*DBRenameDomain)(std::string_view oldName, std::string_view newName);
    /* 29 */ bool (*DBDeleteDomain)(std::string_view domain);
    /* 30 */ bool (*DBSetDomainIP)(std::string_view domain, std::string_view ip);
    /* 31 */ bool (*DBSetDomainOrder)(std::string_view newPrimary, std::string_view oldPrimary);
    /* 32 */ bool (*DBWriteQueryFile)(std::string_view connection, std::string_view source,
                                      std::string_view fileName, std::string_view fieldNames);
    /* 33 */ bool (*DBExecListStatement)(std::string_view connection, std::string_view source,
                                         std::string_view value);
    /* 34 */ bool (*DBWriteLogRow)(std::string_view connection, TLogType kind, std::uint8_t level,
                                   std::string_view serverID, std::string_view who,
                                   std::string_view threadID, std::string_view timeString,
                                   std::string_view value);
    /* 35 */ bool (*DBCreateLogTable)();
    /* 36 */ bool (*DBDropLogTable)();
    /* 37 */ void (*DBSetInstallFolder)(std::string_view folder);
    /* 38 */ bool (*DBDeleteExpiredIPs)(std::string_view connection, std::string_view authorized,
                                        std::int32_t days);
    /* 39 */ std::int32_t (*DBGetIPRecord)(std::string_view connection, std::string_view address,
                                           std::string_view email, std::string& authorized,
                                           TDateTime& time);
    /* 40 */ bool (*DBSetIPRecord)(std::string_view connection, std::string_view address,
                                   std::string_view email, std::string_view authorized,
                                   TDateTime time, bool update, bool remove);
    /* 41 */ bool (*DBConvertStorage)(bool toDatabase, std::string& errorText);
    /* 42 */ bool (*DBExecOnConnection)(std::string_view connection, std::string_view sql,
                                        bool openResult);
    /* 43 */ std::int32_t (*DBFindSender)(std::string_view connection, std::string_view sender,
                                          std::string_view owner, std::int32_t separateUsers,
                                          std::string& authorized, std::string& folder,
                                          std::string* foundOwner);
    /* 44 */ bool (*DBAddSender)(std::string_view connection, const TSenderRow& row);
    /* 45 */ bool (*DBAuthorizeSender)(std::string_view connection, std::string_view email,
                                       std::string_view owner, std::string_view authorized,
                                       std::int32_t separateUsers);
    /* 46 */ bool (*DBUpgradeSchema)(std::string_view connection, std::int32_t step);
    /* 47 */ std::vector<TExpiredSender> (*DBGetExpiredSenders)(std::string_view connection,
                                                                 TDateTime date);
    /* 48 */ bool (*DBDeleteSendersByFolder)(std::string_view connection, std::string_view folder);
    /* 49 */ bool (*DBCreateSenderTables)(std::string_view connection);
    /* 50 */ bool (*DBDropSenderTables)(std::string_view connection);
    /* 51 */ bool (*DBListSenders)(std::string_view connection, std::string_view owner,
                                   std::string_view filter, std::string& buffer,
                                   std::int32_t count, std::int32_t start);
    /* 52 */ void (*DBFreeResultBuffer)(std::string& buffer);
    /* 53 */ bool (*DBDeleteSender)(std::string_view connection, std::string_view owner,
                                    std::string_view email);
    /* 54 */ bool (*DBGetSendersByFolder)(std::string_view connection, std::string_view folder,
                                          std::string& authorized, std::string& owner);
    /* 55 */ bool (*DBListIPs)(std::string_view connection, std::string_view email,
                               std::string_view filter, std::string& buffer, std::int32_t count,
                               std::int32_t start);
    /* 56 */ bool (*DBReassignSenderOwner)(std::string_view connection, std::string_view oldOwner,
                                           std::string_view newOwner, bool remove);
    /* 57 */ bool (*DBDeleteSendersByDomain)(std::string_view connection, std::string_view domain);
    /* 58 */ bool (*DBRenameSenderDomain)(std::string_view connection, std::string_view oldDomain,
                                          std::string_view newDomain);
    // clang-format on
};

// The number of numbered entries.
constexpr std::int32_t kDBRoutineCount = 59;
static_assert(sizeof(TDBRoutineTable) == kDBRoutineCount * sizeof(void (*)()));

// The migration of the account tables, kept apart from the table (see
// DBMigrateDatabase in db/SQLSchema.h).
using TDBMigrateRoutine = bool (*)(std::string_view source, std::string_view target,
                                   std::string_view logFile, std::int32_t kind);

// The table's entries; all of them are filled from the first
// LoadDBRoutineTable on, and they stay filled after a release.
const TDBRoutineTable& DBRoutines();
TDBMigrateRoutine DBMigrateRoutine();
// The name of entry Index ("DBSaveAccount" for 7); '' outside 0..58.
std::string DBRoutineName(std::int32_t index);

// Fills every entry and the migration routine (the same addresses each
// time) and marks the table loaded. Never fails.
bool LoadDBRoutineTable();
// When loaded: marks it unloaded and closes every pooled connection.
void ReleaseDBRoutineTable();
bool DBRoutineTableLoaded();

// Start-up wiring (see above); again it does nothing. RemoveDBRoutineTable
// takes every hook out again (for tests).
void InstallDBRoutineTable();
void RemoveDBRoutineTable();

// The central log's database output: false when the database layer cannot
// be started, else entry 34.
bool WriteLogRowToDatabase(std::string_view connection, TLogType kind, std::uint8_t level,
                           std::string_view serverID, std::string_view who,
                           std::string_view threadID, std::string_view timeString,
                           std::string_view value);

}  // namespace corvane
