// Calls made by several threads at once, for benches that report calls per
// second and the 99th percentile of one call: each thread gets its call
// from a maker (which may open a connection first and gives nullptr when it
// cannot) and makes a fixed number of them; the run's wall time is the
// iteration time (register the bench with UseManualTime).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::bench {

// One call of one thread; true when the answer was the expected one.
using TConcurrentCall = std::function<bool()>;
// Makes the call of thread T.
using TMakeConcurrentCall = std::function<TConcurrentCall(int t)>;

// Runs Threads threads at once, each making CallsPerThread calls; the
// counters "calls/s", "p99_us" (microseconds) and "failed" go to State.
inline void RunConcurrentCalls(benchmark::State& state, int threads, int callsPerThread,
                               const TMakeConcurrentCall& makeCall) {
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        std::vector<double> all;
        all.reserve(static_cast<std::size_t>(threads) * static_cast<std::size_t>(callsPerThread));
        std::mutex lock;
        std::atomic<int> failures{0};
        bool unconnected = false;
        const auto start = Clock::now();
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t) {
            running.emplace_back([&, t] {
                const TConcurrentCall call = makeCall(t);
                std::vector<double> mine;
                mine.reserve(static_cast<std::size_t>(callsPerThread));
                for (int i = 0; call && i < callsPerThread; ++i) {
                    const auto from = Clock::now();
                    const bool ok = call();
                    mine.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - from).count());
                    if (!ok) ++failures;
                }
                std::lock_guard<std::mutex> g(lock);
                all.insert(all.end(), mine.begin(), mine.end());
                if (!call) unconnected = true;
            });
        }
        for (std::thread& th : running) th.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (unconnected || all.empty()) {
            state.SkipWithError("a thread could not make its call");
            return;
        }
        std::sort(all.begin(), all.end());
        state.counters["failed"] = failures.load();
        state.counters["calls/s"] = static_cast<double>(all.size()) / seconds;
        state.counters["p99_us"] = all[static_cast<std::size_t>(0.99 * (all.size() - 1))];
    }
}

}  // namespace corvane::bench
