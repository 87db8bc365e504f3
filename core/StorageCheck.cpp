#include "core/StorageCheck.h"

#include <atomic>

#include "core/MailServerRecord.h"

namespace corvane {

namespace {
std::atomic<bool> storageAvailable{true};
}  // namespace

bool StorageCheckEnabled() {
    const TMailServer& s = MailServer();
    return s.Config.DialOnDemandRouter != 0 || s.Config.C_System_Conn_Type != 0;
}

bool StorageAvailableFlag() {
    return storageAvailable.load(std::memory_order_acquire);
}

void SetStorageAvailableFlag(bool available) {
    storageAvailable.store(available, std::memory_order_release);
}

}  // namespace corvane
