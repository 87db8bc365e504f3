// The process-wide lock table and the counted gates.
//
// One re-entrant lock per TThreadLockType, entered and left by kind
// (EnterGlobalLock / LeaveGlobalLock in core/AccessGate.h), and five
// gates that bound how many threads run one kind of expensive work at the
// same time: anti-virus scanning, spam checking, content filtering, web
// service applications and database access. Each gate is a TPoolSemaphore
// (unlimited until the settings load limits it once) and a critical
// section; the database gate's critical section is the tlDB lock.
//
// CreateGlobalLocks(true) runs once at start-up, before any other thread;
// the objects then live until the process ends.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/DataModel.h"
#include "platform/os/PoolSemaphore.h"

namespace corvane {

// One counted gate: its slot pool and its critical section.
struct TThreadSession {
    std::unique_ptr<TPoolSemaphore> Pool;
    // The gate's critical section; for the database gate the tlDB lock.
    std::recursive_mutex* Lock = nullptr;
    // The critical section when the gate has one of its own.
    std::unique_ptr<std::recursive_mutex> OwnLock;
};

// True: makes every missing lock of the table (tlStandard to tlPOPSMTP) and
// the five gates, all unlimited. False: frees them and empties the table,
// after which entering and leaving do nothing. Only while no other thread
// uses them.
void CreateGlobalLocks(bool create);

// The lock of Kind, nullptr when the table entry is empty (before
// CreateGlobalLocks(true), after CreateGlobalLocks(false), or a kind
// outside the table).
std::recursive_mutex* GlobalLockOf(TThreadLockType kind);

// The gates; nullptr while they do not exist.
TThreadSession* AntiVirusGate();
TThreadSession* AntiSpamGate();
TThreadSession* ContentFilterGate();
TThreadSession* WebServiceGate();
TThreadSession* DatabaseGate();

// The anti-spam thread limit that the settings load gives to the anti-spam
// gate: 8 until the anti-spam settings set another (values of 0 or less
// are ignored).
constexpr std::int32_t kDefaultAntiSpamThreadLimit = 8;
std::int32_t AntiSpamThreadLimit();
void SetAntiSpamThreadLimit(std::int32_t limit);

// Counted entry into a gate for the calling thread. Enter: when NestCount
// is 0, one slot of Gate is acquired (waiting while none is free); then
// NestCount goes up. Leave: NestCount goes down and at 0 the slot is
// released. Nested enters of one thread hold one slot. A null Gate only
// counts. Always false.
bool GateEnterLeave(TPoolSemaphore* gate, bool enter, std::int32_t& nestCount);

}  // namespace corvane
