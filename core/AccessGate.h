// Entering and leaving the process-wide locks by kind, the database gate,
// and the storage test of the code that takes in mail.
//
// Every enter is paired with a leave on the same thread, also when an error
// interrupts the work: use TGlobalLockGuard and TDBAccessGuard. Threads
// that need two kinds take them in one fixed order of their own, and a
// global lock before the database gate.
#pragma once

#include "core/DataModel.h"

namespace corvane {

// Enters the lock of Kind (re-entrant for the holding thread); nothing
// while the lock table does not exist.
void EnterGlobalLock(TThreadLockType kind);
// Leaves the lock of Kind; nothing while the lock table does not exist.
void LeaveGlobalLock(TThreadLockType kind);

// Enter true: takes one slot of the database gate unless the calling
// thread already holds one, and counts the nesting; false: counts down and
// gives the slot back at the outermost leave. Always false.
bool DBAccessGate(bool enter);

// Whether either storage-check switch of the settings record is on (the
// Boolean bytes at offsets 3629 and 3900).
bool StorageCheckEnabled();

// When either storage-check setting is on, the storage-available flag;
// otherwise true.
bool IsStorageAvailable();

// Holds the global lock of one kind for its lifetime.
class TGlobalLockGuard {
  public:
    explicit TGlobalLockGuard(TThreadLockType kind) : kind_(kind) { EnterGlobalLock(kind_); }
    ~TGlobalLockGuard() { LeaveGlobalLock(kind_); }
    TGlobalLockGuard(const TGlobalLockGuard&) = delete;
    TGlobalLockGuard& operator=(const TGlobalLockGuard&) = delete;

  private:
    TThreadLockType kind_;
};

// Holds the calling thread's place in the database gate for its lifetime.
class TDBAccessGuard {
  public:
    TDBAccessGuard() { DBAccessGate(true); }
    ~TDBAccessGuard() { DBAccessGate(false); }
    TDBAccessGuard(const TDBAccessGuard&) = delete;
    TDBAccessGuard& operator=(const TDBAccessGuard&) = delete;
};

}  // namespace corvane
