// The remote-account download scheduler of the POP3 and IMAP service: each
// pass starts download threads for the due remote accounts of the
// service's list while free download slots remain (the POP3 and IMAP
// maximum outgoing connections together, each 5 when 0). Every thread,
// when it ends, clears its account's running flag, sends the problem
// notice when needed and posts message 1536 so that the freed slot is used
// at once. The scheduler owns its threads and joins finished ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "mail/remote/RemoteAccountList.h"

namespace corvane {

// The migration state of the process: pending (the queue is to be worked
// on) and the phase (mcMigrate, mcFinish or mcMigrateMessages). Service
// message 1536 and the configuration reload set them.
struct TMigrationJobState {
    std::atomic<bool> Pending{false};
    std::atomic<TMigrateConnection> Phase{mcMigrate};
};
TMigrationJobState& MigrationJobState();
// What message 1536 does to it by WParam: 1 pending, 2 the finishing
// phase, 3 the message phase (both from the queue's first record on).
void ApplyMigrationMessage(std::int32_t wParam);

// One pass: while slots are free, first the next record of the migration
// queue while migration is pending (its download runs in the current
// phase; a record whose work folder is being downloaded waits), then the
// due remote accounts of List (PickNextRemoteAccount): each is marked
// running, its run-now flag cleared and its LastRun set, and a download
// thread (IMAP or POP3 by the account) started for it. List must outlive
// the threads it started. Never raises.
void RunDownloadPass(TRemoteAccountList& list);
// RunDownloadPass over POP3Form()'s remote accounts (nothing without a
// service object).
void RunDownloadScheduler();

// The download threads running now.
std::int32_t RunningDownloadThreads();

// Stops and joins every download thread (service stop, tests).
void StopDownloadThreads();

// The credential test of the account migration: a download client of the
// account's kind in mode mcAuth, waited for; true when it logged in.
bool TestMigrationLogin(const TRemoteConfig& config, std::string_view host,
                        std::string_view address, std::uint16_t port);

// Installs RunDownloadScheduler into the service's seam, the migration's
// credential test and pending flag, and the IMAP log-in's migration
// fall-back.
void InstallDownloadScheduler();

}  // namespace corvane
