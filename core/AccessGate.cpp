#include "core/AccessGate.h"

#include <cstdint>

#include "core/GlobalLocks.h"
#include "core/SettingsUnit.h"

namespace corvane {

namespace {
// The calling thread's nesting in the database gate.
thread_local std::int32_t dbGateNesting = 0;
}  // namespace

void EnterGlobalLock(TThreadLockType kind) {
    if (std::recursive_mutex* lock = GlobalLockOf(kind)) lock->lock();
}

void LeaveGlobalLock(TThreadLockType kind) {
    if (std::recursive_mutex* lock = GlobalLockOf(kind)) lock->unlock();
}

bool DBAccessGate(bool enter) {
    TThreadSession* gate = DatabaseGate();
    return GateEnterLeave(gate ? gate->Pool.get() : nullptr, enter, dbGateNesting);
}

bool IsStorageAvailable() {
    return StorageCheckEnabled() ? StorageAvailableFlag() : true;
}

}  // namespace corvane
