// Account migration: the mailboxes of another mail server (the migration
// server) are moved into this one. Accounts wait in the queue file
// config/migrate.dat (fixed 256-byte records, no header, in queueing
// order, the password bytes 64-111 scrambled with ScrambleBuffer from 0);
// the POP3 and IMAP service works through it, runs a download session
// against the migration server for each account, creates the local account
// and moves the downloaded messages into it.
//
// migrate.dat is changed only by whole-record appends and in-place
// rewrites, each under tlFile and the inter-process lock migrate.dat.lock
// (the administration program and the service both write it); it is
// created with mode 0600 since it holds passwords. The migration log
// (C_System_Tools_Migration_LogFile) and config/migrate.err are appended
// under tlFile. Nothing here raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/DataModel.h"
#include "mail/remote/RemoteScheduling.h"
#include "net/pipe/PipeUnit.h"
#include "platform/rtl/Hook.h"

namespace corvane {

struct TUserSetting;

enum TMigrateStatus : std::uint8_t { msNew = 0, msCreated = 1, msFinished = 2 };

#pragma pack(push, 1)
struct TMigrateRecord {
    ShortString<63> Name;       // log-in name on the migration server
    ShortString<47> Password;   // stored scrambled
    ShortString<14> IPAddress;  // the server address the user's log-in reached
    ByteBool IMAP;              // read by IMAP, else POP3
    TMigrateStatus Status;
    ShortString<126> LocalAddress;  // alias@domain of the local account
};
#pragma pack(pop)
static_assert(sizeof(TMigrateRecord) == 256);
static_assert(offsetof(TMigrateRecord, Password) == 64);
static_assert(offsetof(TMigrateRecord, IPAddress) == 112);
static_assert(offsetof(TMigrateRecord, IMAP) == 127);
static_assert(offsetof(TMigrateRecord, Status) == 128);
static_assert(offsetof(TMigrateRecord, LocalAddress) == 129);

// ConfigFolder + "migrate.dat" and "migrate.err".
std::string MigrationQueueFile();
std::string MigrationErrorFile();

// The queue state of the service process.
struct TMigrationQueueState {
    std::int32_t Cursor = 0;     // 1-based number of the record returned last
    std::int64_t FileTime = -1;  // migrate.dat's time when the cursor was valid
};
TMigrationQueueState& MigrationQueueState();

// The next record after the cursor whose Status is Wanted and whose Name is
// not empty (the cursor restarts when migrate.dat changed from outside).
bool GetNextMigrationRecord(TMigrateRecord& rec, TMigrateStatus wanted);
// Mode 0 or 3: load the record whose Name and Password equal Rec's into
// Rec; 1: append Rec; 2: rewrite that record with Rec. False for an empty
// Name, no match, or a failed write.
bool UpdateMigrationQueue(std::uint8_t mode, TMigrateRecord& rec);
// Whether every record is msFinished (also when there is no queue).
bool AllMigrationsFinished();
// The process's statistics (MigrationCounters and the answer of pipe
// request 4100): zeroed, TotalUsers = the records created or finished,
// Start = the settings' migration start.
void InitMigrationStatistics();
// Copies MigrationCounters into the answer of request 4100.
void PublishMigrationStatistics();
// The statistics of the running POP3 service (pipe request 4100); zeros
// and false when migration is off or the service does not answer.
bool GetMigrationStatistics(TMigrateStatistics& stats, std::int32_t timeoutMs = 0);
// One line of the migration log; false when no log is set.
bool WriteMigrationLog(std::int32_t threadNumber, std::string_view text);
// Appends Text and a line end to migrate.err.
bool AppendMigrationError(std::string_view text);

// Starts a credential test of the migration server (a download client in
// mode mcAuth) and waits for it; installed by the POP3 and IMAP service.
using TMigrationLoginTestHook = THook<bool(const TRemoteConfig& config, std::string_view host,
                                           std::string_view address, std::uint16_t port)>;
TMigrationLoginTestHook& MigrationLoginTestHook();
// Whether the migration server accepts Name and Password (by IMAP, else
// POP3).
bool CheckRemoteLogin(std::string_view name, std::string_view password, bool imap);

// The work after a migration session (Outcome kRemoteOutcome*): the queue
// record advanced, in mcMigrate the local account created and the
// downloaded messages moved into it. True when an account was created.
bool MigrateRemoteAccount(TPOP3ClientConnection& conn, TMigrateConnection mode,
                          std::uint8_t outcome);

// The later phases (mcFinish, mcMigrateMessages) download into the local
// account of Config's queue record: writes that account's subscribed.dat
// when it is missing, as the IMAP service shows its subscriptions then
// (EnsureAccountSubscriptionFile), so that the remote subscriptions merged
// into it join them. False without a record, an account or a written file.
bool EnsureMigratedAccountSubscriptions(const TRemoteConfig& config);

// The log-in fall-back: Name and Password failed locally. True when the
// log-in may go on with Account (the information account, or the user's
// own after a password take-over).
bool CheckMigrationLogin(bool& active, TMigrateRecord& rec, bool& alreadyQueued,
                         TUserSetting& account, std::string_view name, std::string_view password,
                         std::string_view ipAddress, bool imap);

// Queues accounts (Single: Name:Password:Third; else every line of List)
// and signals the service; false when an entry failed or the signal was
// not delivered.
bool QueueAccountMigration(bool single, std::string_view name, std::string_view password,
                           std::string_view third, std::string_view list, bool accountsMode);
// 0 finishing started, 1 accounts still wait, 2 everything finished.
std::uint8_t FinishMigration();

// Sets the service's migration-pending flag (installed by the POP3 and
// IMAP service; nothing while unset).
using TMigrationPendingHook = THook<void()>;
TMigrationPendingHook& MigrationPendingHook();

}  // namespace corvane
