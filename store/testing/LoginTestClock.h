// Test helpers of the log-in checks: a clock and waits that do not wait,
// and a tap that keeps the log lines written.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/LogUnit.h"
#include "store/LoginPolicy.h"

namespace corvane::testing {

// Replaces the log-in clock while it lives: Now reads `now`, and every
// wait is recorded in `sleeps` instead of taken.
class LoginTestClock {
  public:
    LoginTestClock() {
        LoginClock().Now.Set([this] { return now; });
        LoginClock().Sleep.Set([this](std::uint32_t ms) {
            std::lock_guard<std::mutex> g(mutex_);
            sleeps.push_back(ms);
        });
    }
    ~LoginTestClock() {
        LoginClock().Now.Reset();
        LoginClock().Sleep.Reset();
    }
    LoginTestClock(const LoginTestClock&) = delete;
    LoginTestClock& operator=(const LoginTestClock&) = delete;

    double now = 46000.5;  // 2025-12-09 12:00
    std::vector<std::uint32_t> sleeps;

  private:
    std::mutex mutex_;
};

// Keeps the lines given to WriteLog while it lives.
class LoginLogTap {
  public:
    LoginLogTap() : previous_(GetLogTapProc()) {
        Clear();
        SetLogTapProc(&Tap);
    }
    ~LoginLogTap() { SetLogTapProc(previous_); }
    LoginLogTap(const LoginLogTap&) = delete;
    LoginLogTap& operator=(const LoginLogTap&) = delete;

    std::vector<std::string> Lines(TLogType kind) const {
        std::lock_guard<std::mutex> g(Mutex());
        std::vector<std::string> out;
        for (const auto& [k, text] : Store())
            if (k == kind) out.push_back(text);
        return out;
    }
    std::vector<std::string> AllText() const {
        std::lock_guard<std::mutex> g(Mutex());
        std::vector<std::string> out;
        for (const auto& entry : Store()) out.push_back(entry.second);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(Mutex());
        Store().clear();
    }

  private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<TLogType, std::string>>& Store() {
        static std::vector<std::pair<TLogType, std::string>> lines;
        return lines;
    }
    static void Tap(std::int32_t, TLogType kind, std::string_view, std::string_view text,
                    std::uint8_t) {
        std::lock_guard<std::mutex> g(Mutex());
        Store().emplace_back(kind, std::string(text));
    }
    TLogTapProc previous_;
};

}  // namespace corvane::testing
