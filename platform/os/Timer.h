// The periodic timer of a service process.
//
// One timer per process works: the most recently created TTimer is the
// current timer, and only its event ever runs. Its period is whole
// seconds, Interval / 1000 truncated: 1,500 ms fires every second, 60,000
// ms every minute, and anything below 1,000 ms never fires. The event runs
// on the process's timer thread, one call at a time, and the next period
// is counted from the end of the event, so a long event delays the ticks
// after it. An event left unassigned when the period ends stops the timer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/rtl/Component.h"

namespace corvane {

class TTimer;
using TTimerEvent = std::function<void(TObject* sender)>;

class TTimer : public TComponent {
  public:
    // Disabled, Interval 1000, no event; becomes the current timer and
    // cancels any pending period of the timer before it.
    explicit TTimer(TComponent* owner = nullptr);
    // Disables the timer and waits for a running event of it to finish
    // (unless called from that event).
    ~TTimer() override;

    bool Enabled() const noexcept { return enabled_; }
    // Enabling arms the first period (nothing when Interval is below 1000);
    // disabling cancels the pending one. Setting the state it already has
    // does nothing.
    void SetEnabled(bool value);
    std::int32_t Interval() const noexcept { return interval_; }
    // Takes effect with the next period armed.
    void SetInterval(std::int32_t value) noexcept { interval_ = value; }
    // Sets the event; may be called while the timer runs.
    void SetOnTimer(TTimerEvent event);
    TTimerEvent OnTimer() const;

  private:
    std::atomic<bool> enabled_{false};
    std::atomic<std::int32_t> interval_{1000};
    mutable std::mutex eventMutex_;
    TTimerEvent onTimer_;
};

// The current timer; nullptr when none exists.
TTimer* CurrentTimer() noexcept;

}  // namespace corvane
