// A bounded wait for a condition that another thread or process makes true,
// so a test never hangs on a peer that does not answer.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace corvane::testing {

// Polls Condition every 2 ms for up to TimeoutMs (ten seconds by default);
// true as soon as it holds, else its answer at the end.
inline bool Eventually(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace corvane::testing
