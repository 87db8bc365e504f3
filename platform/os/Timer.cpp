#include "platform/os/Timer.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// The process's alarm: one pending period at most, served by one thread.
// The thread is made on first use and joined when the program ends; a
// child made by fork (a daemon) makes its own.
struct TimerEngine {
    std::mutex m;
    std::condition_variable cv;
    TTimer* current = nullptr;
    bool armed = false;
    Clock::time_point due{};
    bool stop = false;
    bool running = false;
    pid_t threadPid = 0;
    pthread_t thread{};
    TTimer* firing = nullptr;
    pthread_t firingThread{};

    ~TimerEngine() {
        {
            std::lock_guard<std::mutex> guard(m);
            stop = true;
        }
        cv.notify_all();
        if (running && threadPid == ::getpid()) ::pthread_join(thread, nullptr);
    }

    // Arms a period of Seconds (0 cancels); called with m held.
    void Alarm(std::int32_t seconds) {
        armed = seconds > 0;
        if (armed) due = Clock::now() + std::chrono::seconds(seconds);
        EnsureThread();
        cv.notify_all();
    }

    void EnsureThread() {
        if (running && threadPid == ::getpid()) return;
        if (!armed) return;
        running = false;
        pthread_attr_t attr;
        ::pthread_attr_init(&attr);
        ::pthread_attr_setstacksize(&attr, 262144);
        if (::pthread_create(&thread, &attr, &TimerEngine::Run, this) == 0) {
            running = true;
            threadPid = ::getpid();
        }
        ::pthread_attr_destroy(&attr);
    }

    static void* Run(void* arg) {
        static_cast<TimerEngine*>(arg)->Loop();
        return nullptr;
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(m);
        while (!stop) {
            if (!armed) {
                cv.wait(lock);
                continue;
            }
            if (Clock::now() < due) {
                cv.wait_until(lock, due);
                continue;
            }
            armed = false;
            TTimer* timer = current;
            if (timer == nullptr) continue;
            TTimerEvent event = timer->OnTimer();
            if (!event) continue;  // nothing re-armed: the timer stops
            firing = timer;
            firingThread = ::pthread_self();
            lock.unlock();
            try {
                event(timer);
            } catch (...) {
                // An event's failure must not end the timer thread.
            }
            lock.lock();
            firing = nullptr;
            cv.notify_all();
            // The next period is the current timer's, counted from now; a
            // timer disabled by its own event stays disabled.
            if (current != nullptr && current->Enabled() && !armed)
                Alarm(current->Interval() / 1000);
        }
    }
};

TimerEngine& Engine() {
    static TimerEngine engine;
    return engine;
}

}  // namespace

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
    TimerEngine& e = Engine();
    std::lock_guard<std::mutex> guard(e.m);
    e.current = this;
    e.Alarm(0);
}

TTimer::~TTimer() {
    SetEnabled(false);
    TimerEngine& e = Engine();
    std::unique_lock<std::mutex> lock(e.m);
    if (e.current == this) e.current = nullptr;
    while (e.firing == this && !::pthread_equal(e.firingThread, ::pthread_self())) e.cv.wait(lock);
}

void TTimer::SetEnabled(bool value) {
    TimerEngine& e = Engine();
    std::lock_guard<std::mutex> guard(e.m);
    if (value == enabled_) return;
    enabled_ = value;
    e.Alarm(value ? interval_.load() / 1000 : 0);
}

void TTimer::SetOnTimer(TTimerEvent event) {
    std::lock_guard<std::mutex> guard(eventMutex_);
    onTimer_ = std::move(event);
}

TTimerEvent TTimer::OnTimer() const {
    std::lock_guard<std::mutex> guard(eventMutex_);
    return onTimer_;
}

TTimer* CurrentTimer() noexcept {
    TimerEngine& e = Engine();
    std::lock_guard<std::mutex> guard(e.m);
    return e.current;
}

}  // namespace corvane
