// The remote-account download scheduler of the POP3 and IMAP service: each
// pass starts download threads for the due remote accounts of the
// service's list while free download slots remain (the POP3 and IMAP
// maximum outgoing connections together, each 5 when 0). Every thread,
// when it ends, clears its account's running flag, sends the problem
// notice when needed and posts message 1536 so that the freed slot is used
// at once. The scheduler owns its threads and joins finished ones.
#pragma once

#include <cstdint>

#include "mail/remote/RemoteAccountList.h"

namespace corvane {

// One pass over List: while slots are free, the next due account
// (PickNextRemoteAccount) is marked running, its run-now flag cleared and
// its LastRun set, and a download thread started for it. List must outlive
// the threads it started. Never raises.
void RunDownloadPass(TRemoteAccountList& list);
// RunDownloadPass over POP3Form()'s remote accounts (nothing without a
// service object).
void RunDownloadScheduler();

// The download threads running now.
std::int32_t RunningDownloadThreads();

// Stops and joins every download thread (service stop, tests).
void StopDownloadThreads();

// Installs RunDownloadScheduler into the service's seam.
void InstallDownloadScheduler();

}  // namespace corvane
