// A counting semaphore between the threads of one process whose waiters are
// served first come, first served.
//
// A new pool is unlimited: Acquire and Release do nothing until SetLimit
// gives it a positive number of slots, once. A released slot goes straight
// to the oldest waiting thread. The counted gates of the lock table (the
// database gate among them) are built on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/rtl/TObject.h"

namespace corvane {

class TPoolSemaphore : public TObject {
  public:
    // The most spare wait events kept for reuse.
    static constexpr std::size_t kMaxSpareEvents = 300;

    TPoolSemaphore() = default;
    ~TPoolSemaphore() override = default;
    TPoolSemaphore(const TPoolSemaphore&) = delete;
    TPoolSemaphore& operator=(const TPoolSemaphore&) = delete;

    // Gives the pool Limit slots, but only while it is still unlimited and
    // only for Limit above 0; later calls change nothing. Always true.
    bool SetLimit(std::int32_t limit);
    // Takes one slot, waiting without time limit while none is free; returns
    // at once on an unlimited pool.
    void Acquire();
    // Gives one slot back: to the oldest waiter when there is one, else to
    // the free count (which has no upper bound). Nothing on an unlimited
    // pool.
    void Release();

    // The free slots, -1 while unlimited.
    std::int32_t FreeSlots() const;
    // The threads waiting for a slot.
    std::size_t WaiterCount() const;
    // The wait events kept for reuse (at most kMaxSpareEvents).
    std::size_t SpareEventCount() const;

  private:
    // A manual-reset event: once signalled it stays signalled until reset,
    // so a signal that comes before the wait is not lost.
    class Event {
      public:
        void Signal();
        void Wait();
        void Reset();

      private:
        std::mutex m_;
        std::condition_variable cv_;
        bool signalled_ = false;
    };

    mutable std::recursive_mutex guard_;
    std::int32_t free_ = -1;
    // Events of the waiting threads, oldest first; each waiting thread owns
    // its own event while it waits.
    std::deque<Event*> waiters_;
    std::deque<std::unique_ptr<Event>> spareEvents_;
};

}  // namespace corvane
