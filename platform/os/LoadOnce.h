// Loading a run-time library binding once per process.
#pragma once

#include <atomic>
#include <mutex>

namespace corvane {

// Answers at once when Loaded is set. Otherwise, holding Lock, runs Load
// (which fills the binding's table and answers whether it is usable) and,
// when it answers false or throws, Release (which empties the table again).
// True when the binding is loaded. Threads that race here load it once.
template <class LoadFn, class ReleaseFn>
bool LoadBindingOnce(std::atomic<bool>& loaded, std::mutex& lock, LoadFn load, ReleaseFn release) {
    if (loaded.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> guard(lock);
    if (!loaded.load(std::memory_order_relaxed)) {
        bool ok = false;
        try {
            ok = load();
        } catch (...) {
            // A loader that throws has not loaded the library; the caller
            // sees false like for any other failure.
            ok = false;
        }
        if (ok)
            loaded.store(true, std::memory_order_release);
        else
            release();
    }
    return loaded.load(std::memory_order_relaxed);
}

}  // namespace corvane
