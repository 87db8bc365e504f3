#include "platform/os/PoolSemaphore.h"

namespace corvane {

void TPoolSemaphore::Event::Signal() {
    std::lock_guard<std::mutex> lock(m_);
    signalled_ = true;
    cv_.notify_all();
}

void TPoolSemaphore::Event::Wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return signalled_; });
}

void TPoolSemaphore::Event::Reset() {
    std::lock_guard<std::mutex> lock(m_);
    signalled_ = false;
}

bool TPoolSemaphore::SetLimit(std::int32_t limit) {
    std::lock_guard<std::recursive_mutex> lock(guard_);
    if (free_ == -1 && limit > 0) free_ = limit;
    return true;
}

void TPoolSemaphore::Acquire() {
    std::unique_ptr<Event> event;
    {
        std::lock_guard<std::recursive_mutex> lock(guard_);
        if (free_ == -1) return;
        if (free_ > 0) {
            --free_;
            return;
        }
        try {
            if (!spareEvents_.empty()) {
                event = std::move(spareEvents_.front());
                spareEvents_.pop_front();
            } else {
                event = std::make_unique<Event>();
            }
            waiters_.push_back(event.get());
        } catch (...) {
            // Without an event to wait on the thread goes on without a slot,
            // as it would on an unlimited pool.
            return;
        }
    }
    event->Wait();
    std::lock_guard<std::recursive_mutex> lock(guard_);
    try {
        if (spareEvents_.size() < kMaxSpareEvents) {
            event->Reset();
            spareEvents_.push_back(std::move(event));
        }
    } catch (...) {
        // The event is simply destroyed.
    }
}

void TPoolSemaphore::Release() {
    std::lock_guard<std::recursive_mutex> lock(guard_);
    if (free_ == -1) return;
    if (!waiters_.empty()) {
        Event* oldest = waiters_.front();
        waiters_.pop_front();
        oldest->Signal();  // the slot passes straight to that thread
    } else {
        ++free_;
    }
}

std::int32_t TPoolSemaphore::FreeSlots() const {
    std::lock_guard<std::recursive_mutex> lock(guard_);
    return free_;
}

std::size_t TPoolSemaphore::WaiterCount() const {
    std::lock_guard<std::recursive_mutex> lock(guard_);
    return waiters_.size();
}

std::size_t TPoolSemaphore::SpareEventCount() const {
    std::lock_guard<std::recursive_mutex> lock(guard_);
    return spareEvents_.size();
}

}  // namespace corvane
