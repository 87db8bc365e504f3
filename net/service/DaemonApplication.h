// The daemon application of a service process: it detaches from the
// terminal, takes over the stop and reload signals and runs the main loop.
//
// Signals are never handled in signal context: the handler only writes the
// signal's number into a pipe of the process (the self-pipe), and the main
// loop (Run, or ProcessSignals) reads it and calls HandleSignal and the
// OnSignal event in ordinary thread context, where they may lock, log and
// allocate.
//
// One instance per process, made on first use by GetDaemonApplication and
// freed by FreeDaemonApplication.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/rtl/Component.h"

namespace corvane {

// A component made by the daemon application that wants to hear of it:
// DaemonCreated runs right after the component is made.
class IrwDaemon {
  public:
    virtual ~IrwDaemon() = default;
    virtual void DaemonCreated() = 0;
};

class TrwDaemonApplication : public TComponent {
  public:
    using TNotifyEvent = std::function<void(TObject* sender)>;

    // Not running, Interval 1000, no OnSignal, LastSignal 0.
    explicit TrwDaemonApplication(TComponent* owner = nullptr);
    // Frees the components, clears the global reference and gives the
    // signals back to the actions they had before.
    ~TrwDaemonApplication() override;

    // Stores LastSignal; SIGINT, SIGQUIT and SIGTERM clear Running; then
    // OnSignal with the application as sender. Runs in thread context.
    virtual void HandleSignal(std::int32_t signal);

    // Makes a T with the application as owner, stores it in Reference,
    // tells it through IrwDaemon when it implements that, and keeps it in
    // the component list (freed by Shutdown).
    template <class T, class... Args>
    T* CreateOwnedComponent(T*& reference, Args&&... args) {
        T* component = new T(this, std::forward<Args>(args)...);
        reference = component;
        if (auto* daemon = dynamic_cast<IrwDaemon*>(component)) daemon->DaemonCreated();
        ownedComponents_.push_back(component);
        return component;
    }

    // Detaches when Fork is set: forks (the parent prints "<program> daemon
    // started." and ends with 0), closes every inherited descriptor and
    // opens 0, 1 and 2 on /dev/null, sets umask 002 and starts a session.
    // As root, keeps the capabilities over a later user switch. Then takes
    // over the selected signals and sets Running. A failing fork, setsid or
    // prctl ends the process with exit code 1.
    virtual void Daemonize(bool fork, bool sigHup, bool sigTerm, bool sigInt, bool sigQuit,
                           bool sigChld);
    // Handles signals while Running, waking at least every Interval ms;
    // then waits 500 ms once more, calls Shutdown and returns.
    virtual void Run();
    // Gives the signals back, then frees every component of the list.
    virtual void Shutdown();

    // Handles the signals that have arrived, waiting up to TimeoutMs for
    // the first (0: only those already there). True when any was handled.
    bool ProcessSignals(std::int32_t timeoutMs);

    std::atomic<bool> Running{false};
    std::atomic<std::int32_t> Interval{1000};
    TNotifyEvent OnSignal;
    std::atomic<std::int32_t> LastSignal{0};

  private:
    void RestoreSignals();

    static constexpr int kSignalCount = 5;
    struct SavedAction {
        bool Taken = false;
        struct sigaction Action {};
    };
    SavedAction saved_[kSignalCount];
    std::vector<TComponent*> ownedComponents_;
};

// The process's daemon application, made on first use.
TrwDaemonApplication* GetDaemonApplication();
// Frees it (a later GetDaemonApplication makes a new one).
void FreeDaemonApplication();
// Hands Signal to the application as if it had arrived: through the
// self-pipe once Daemonize has set it up (the main loop handles it), else
// straight to HandleSignal; nothing when there is no application.
// TerminateApplication uses it.
void SignalDaemonApplication(std::int32_t signal);

}  // namespace corvane
