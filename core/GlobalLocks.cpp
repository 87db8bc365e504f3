/*
 * Keeps one process-wide table of locks and gates, reached through pointers that are null while
 * the table is empty. CreateGlobalLocks fills or empties it, and the lookups read atomics instead
 * of taking a lock. GateEnterLeave doesn't consult the table: it works on the pool and counter it
 * is given.
 */
#include "core/GlobalLocks.h"

#include <array>
#include <atomic>

namespace corvane {

namespace {

constexpr std::size_t kLockKinds = static_cast<std::size_t>(tlPOPSMTP) + 1;

// kDatabase must stay last before kGates: the creation loop gives the gates below it locks of
// their own.
enum GateIndex : std::size_t {
    kAntiVirus,
    kAntiSpam,
    kContentFilter,
    kWebService,
    kDatabase,
    kGates
};

struct LockTable {
    std::array<std::unique_ptr<std::recursive_mutex>, kLockKinds> owned;
    // What the enter and leave routines read; filled after the lock exists
    // and cleared before it goes.
    std::array<std::atomic<std::recursive_mutex*>, kLockKinds> entries{};
    std::array<TThreadSession, kGates> gates;
    std::atomic<bool> gatesMade{false};
};

// The table outlives every static object: code that runs while the
// process ends (destructors of other modules' state) may still enter and
// leave the locks, so it is never destroyed.
LockTable& Table() {
    static LockTable* const table = new LockTable;
    return *table;
}

}  // namespace

void CreateGlobalLocks(bool create) {
    LockTable& t = Table();
    if (create) {
        for (std::size_t i = 0; i < kLockKinds; ++i) {
            // An existing lock keeps its address, so a repeated call leaves pointers already
            // handed out valid.
            if (t.owned[i]) continue;
            t.owned[i] = std::make_unique<std::recursive_mutex>();
            t.entries[i].store(t.owned[i].get(), std::memory_order_release);
        }
        if (!t.gatesMade.load(std::memory_order_acquire)) {
            for (std::size_t g = 0; g < kDatabase; ++g) {
                t.gates[g] = TThreadSession{};
                t.gates[g].OwnLock = std::make_unique<std::recursive_mutex>();
                t.gates[g].Lock = t.gates[g].OwnLock.get();
                t.gates[g].Pool = std::make_unique<TPoolSemaphore>();
            }
            t.gates[kDatabase] = TThreadSession{};
            // Borrowed, so OwnLock stays null and the mutex has one owner. The loop over the lock
            // kinds must have made it first.
            t.gates[kDatabase].Lock = t.owned[tlDB].get();
            t.gates[kDatabase].Pool = std::make_unique<TPoolSemaphore>();
            t.gatesMade.store(true, std::memory_order_release);
        }
        return;
    }
    // Gates go before the locks, because the database gate points at the tlDB mutex freed below.
    t.gatesMade.store(false, std::memory_order_release);
    for (auto& gate : t.gates) gate = TThreadSession{};  // the tlDB lock goes once, with the table
    for (std::size_t i = 0; i < kLockKinds; ++i) {
        t.entries[i].store(nullptr, std::memory_order_release);
        t.owned[i].reset();
    }
}

std::recursive_mutex* GlobalLockOf(TThreadLockType kind) {
    const auto i = static_cast<std::size_t>(kind);
    // The unsigned cast makes a negative value huge, so this one test covers both ends.
    if (i >= kLockKinds) return nullptr;
    return Table().entries[i].load(std::memory_order_acquire);
}

namespace {
TThreadSession* Gate(GateIndex g) {
    LockTable& t = Table();
    return t.gatesMade.load(std::memory_order_acquire) ? &t.gates[g] : nullptr;
}
}  // namespace

namespace {
std::atomic<std::int32_t> gAntiSpamThreadLimit{kDefaultAntiSpamThreadLimit};
}  // namespace

std::int32_t AntiSpamThreadLimit() {
    return gAntiSpamThreadLimit.load(std::memory_order_acquire);
}

// Changes the stored number only; the pool of an existing gate is not resized here.
void SetAntiSpamThreadLimit(std::int32_t limit) {
    if (limit > 0) gAntiSpamThreadLimit.store(limit, std::memory_order_release);
}

TThreadSession* AntiVirusGate() {
    return Gate(kAntiVirus);
}
TThreadSession* AntiSpamGate() {
    return Gate(kAntiSpam);
}
TThreadSession* ContentFilterGate() {
    return Gate(kContentFilter);
}
TThreadSession* WebServiceGate() {
    return Gate(kWebService);
}
TThreadSession* DatabaseGate() {
    return Gate(kDatabase);
}

// nestCount is changed without synchronisation, so threads must not share one. Each leave needs an
// earlier enter.
bool GateEnterLeave(TPoolSemaphore* gate, bool enter, std::int32_t& nestCount) {
    if (enter) {
        if (nestCount == 0 && gate) gate->Acquire();
        ++nestCount;
    } else {
        --nestCount;
        if (nestCount == 0 && gate) gate->Release();
    }
    return false;
}

}  // namespace corvane
