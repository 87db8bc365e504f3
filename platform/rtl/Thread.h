// The thread base class and the manual-reset event of the socket layer.
//
// A TThread runs its Execute on its own POSIX thread with a stack of a fixed
// size. Threads are never detached: a thread is joined by whoever destroys
// it, and a thread that frees itself when it ends (FreeOnTerminate) is
// joined and destroyed by the next self-freeing thread that ends, or by
// ReapFinishedThreads. Nothing thrown inside a thread leaves it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/rtl/TObject.h"

namespace corvane {

// The results of a wait, in the order callers test their values: signalled
// (0), time-out (1), abandoned (2, never produced here), error (3).
enum TWaitResult : std::uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError };

// An event that stays set until it is reset, so a signal given before the
// wait is not lost. Any thread may set it.
class TEvent : public TObject {
  public:
    explicit TEvent(bool initialState = false) : set_(initialState) {}
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // Waits until the event is set or TimeoutMs has passed (a negative time
    // waits without limit); wrSignaled or wrTimeout. The event stays set.
    TWaitResult WaitFor(std::int32_t timeoutMs = -1);
    bool IsSet() const;

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool set_;
};

class TThread : public TObject {
  public:
    // The stack of every socket-layer thread.
    static constexpr std::size_t kSocketThreadStackSize = 262144;

    // Makes the thread object; the thread itself runs from Start on, once
    // the whole object (the derived parts too) is built.
    explicit TThread(std::size_t stackSize = kSocketThreadStackSize);
    // Terminates the thread and waits for it to end (unless called on the
    // thread itself). A derived class whose Execute uses its own fields
    // calls TerminateAndWait in its destructor, before they go.
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the thread once; later calls do nothing. False when the system
    // could not create the thread (the object then stays unstarted).
    bool Start();
    // Asks Execute to stop; Execute polls Terminated.
    void Terminate() noexcept { terminated_ = true; }
    bool Terminated() const noexcept { return terminated_; }
    // Waits for the thread to end and joins it; returns at once when it was
    // never started, is already joined, or when called on the thread itself.
    void WaitFor();
    // Terminate, then WaitFor.
    void TerminateAndWait();

    bool Started() const noexcept { return started_; }
    // True once Execute and DoTerminate have returned.
    bool Finished() const noexcept { return finished_; }
    // Whether the object is destroyed when the thread ends. Cleared by an
    // owner that wants to wait for the thread and free it itself; read only
    // after DoTerminate has run.
    bool FreeOnTerminate() const noexcept { return freeOnTerminate_; }
    void SetFreeOnTerminate(bool value) noexcept { freeOnTerminate_ = value; }
    std::size_t StackSize() const noexcept { return stackSize_; }
    // True when called on this object's own thread.
    bool IsCurrentThread() const noexcept;

  protected:
    // The thread's work. Exceptions that leave it are swallowed.
    virtual void Execute() = 0;
    // Runs on the thread after Execute, before a self-freeing thread is
    // handed over to be freed.
    virtual void DoTerminate() {}

  private:
    static void* ThreadProc(void* arg);

    std::size_t stackSize_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> freeOnTerminate_{false};
    std::mutex joinMutex_;
    bool joined_ = false;
    pthread_t thread_{};
};

// Joins and destroys the self-freeing thread that ended last and has not
// been freed yet (each one that ends frees the one before it). Programs and
// listeners call it when they stop so no ended thread is left behind.
void ReapFinishedThreads();

}  // namespace corvane
