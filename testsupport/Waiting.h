// A bounded wait for a condition that another thread or process makes true,
// so a test never hangs on a peer that does not answer.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace corvane::testing {

// Polls Condition for up to TimeoutMs (ten seconds by default); true as
// soon as it holds, else its answer at the end. The first polls follow each
// other within milliseconds; the pause between them then grows to at most
// 20 ms, so that a long wait on a condition that starts a tool or scans a
// folder leaves the processor to the process it waits for.
inline bool Eventually(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto pause = std::chrono::microseconds(500);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 3 / 2, std::chrono::milliseconds(20));
    }
    return condition();
}

}  // namespace corvane::testing
