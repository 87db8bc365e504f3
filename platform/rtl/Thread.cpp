#include "platform/rtl/Thread.h"

#include <chrono>

namespace corvane {

// ---------------------------------------------------------------------------
// TEvent

void TEvent::SetEvent() {
    {
        std::lock_guard<std::mutex> g(m_);
        set_ = true;
    }
    cv_.notify_all();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> g(m_);
    set_ = false;
}

TWaitResult TEvent::WaitFor(std::int32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_);
    if (timeoutMs < 0) {
        cv_.wait(lock, [this] { return set_; });
        return wrSignaled;
    }
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; })
               ? wrSignaled
               : wrTimeout;
}

bool TEvent::IsSet() const {
    std::lock_guard<std::mutex> g(m_);
    return set_;
}

// ---------------------------------------------------------------------------
// Self-freeing threads that have ended wait in this one slot until the next
// one ends (or ReapFinishedThreads runs) and joins them: at most one ended
// thread is ever left unjoined.

namespace {

std::mutex& RetiredMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
TThread*& RetiredSlot() {
    static TThread* slot = nullptr;
    return slot;
}

void JoinAndFree(TThread* t) {
    if (t == nullptr) return;
    t->WaitFor();
    delete t;
}

void RetireThread(TThread* t) {
    TThread* previous;
    {
        std::lock_guard<std::mutex> g(RetiredMutex());
        previous = RetiredSlot();
        RetiredSlot() = t;
    }
    JoinAndFree(previous);
}

// Frees the last ended thread when the program ends.
struct RetiredThreadsAtExit {
    ~RetiredThreadsAtExit() { ReapFinishedThreads(); }
} gRetiredAtExit;

}  // namespace

void ReapFinishedThreads() {
    TThread* previous;
    {
        std::lock_guard<std::mutex> g(RetiredMutex());
        previous = RetiredSlot();
        RetiredSlot() = nullptr;
    }
    JoinAndFree(previous);
}

// ---------------------------------------------------------------------------
// TThread

TThread::TThread(std::size_t stackSize) : stackSize_(stackSize) {}

TThread::~TThread() {
    if (!IsCurrentThread()) TerminateAndWait();
}

bool TThread::Start() {
    std::lock_guard<std::mutex> g(joinMutex_);
    if (started_) return true;
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    ::pthread_attr_setstacksize(&attr, stackSize_);
    const int rc = ::pthread_create(&thread_, &attr, &TThread::ThreadProc, this);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    started_ = true;
    return true;
}

void TThread::WaitFor() {
    if (IsCurrentThread()) return;
    std::lock_guard<std::mutex> g(joinMutex_);
    if (!started_ || joined_) return;
    ::pthread_join(thread_, nullptr);
    joined_ = true;
}

void TThread::TerminateAndWait() {
    Terminate();
    WaitFor();
}

bool TThread::IsCurrentThread() const noexcept {
    return started_ && ::pthread_equal(thread_, ::pthread_self()) != 0;
}

void* TThread::ThreadProc(void* arg) {
    auto* self = static_cast<TThread*>(arg);
    try {
        self->Execute();
    } catch (...) {
        // Nothing may escape a thread; Execute reports its own failures.
    }
    try {
        self->DoTerminate();
    } catch (...) {
        // Nothing may escape a thread; the thread ends either way.
    }
    // Read only now: an owner that takes the thread over clears the flag
    // while the thread is still registered with it, before DoTerminate.
    const bool freeIt = self->freeOnTerminate_;
    self->finished_ = true;
    if (freeIt) RetireThread(self);
    return nullptr;
}

}  // namespace corvane
