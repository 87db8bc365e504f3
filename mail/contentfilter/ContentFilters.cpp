// The global content filter snapshot: see ContentFilters.h.
#include "mail/contentfilter/ContentFilters.h"

#include <mutex>

namespace corvane {

namespace {

// Both statics are built on first use, so code running during static initialisation can already
// call the accessors.
std::mutex& SnapshotLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const TContentFilters>& Snapshot() {
    static std::shared_ptr<const TContentFilters> snapshot =
        std::make_shared<const TContentFilters>();
    return snapshot;
}

}  // namespace

std::shared_ptr<const TContentFilters> GlobalContentFilters() {
    std::lock_guard<std::mutex> hold(SnapshotLock());
    return Snapshot();
}

void SetGlobalContentFilters(std::shared_ptr<const TContentFilters> filters) {
    if (!filters) filters = std::make_shared<const TContentFilters>();
    // The replaced list ends up in the parameter, which outlives the lock, so freeing a long list
    // holds up no reader.
    std::lock_guard<std::mutex> hold(SnapshotLock());
    Snapshot().swap(filters);
}

}  // namespace corvane
