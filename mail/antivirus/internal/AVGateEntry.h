// The calling thread's entry into the process-wide anti-virus gate, shared
// by the scan of a message and the engine dispatcher inside this folder.
#pragma once

#include <cstdint>

#include "core/GlobalLocks.h"

namespace corvane {

// Takes one slot of the anti-virus gate for the calling thread's first
// entry (nested entries of the same thread only count) and gives it back
// when destroyed. Without a gate nothing is taken.
class TAVGateEntry {
  public:
    TAVGateEntry() {
        TThreadSession* gate = AntiVirusGate();
        pool_ = gate ? gate->Pool.get() : nullptr;
        GateEnterLeave(pool_, true, Nest());
    }
    ~TAVGateEntry() { GateEnterLeave(pool_, false, Nest()); }
    TAVGateEntry(const TAVGateEntry&) = delete;
    TAVGateEntry& operator=(const TAVGateEntry&) = delete;

  private:
    static std::int32_t& Nest() {
        thread_local std::int32_t nest = 0;
        return nest;
    }
    TPoolSemaphore* pool_;
};

}  // namespace corvane
