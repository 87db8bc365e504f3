// A capture of the central log's error lines for tests: every ltError line
// logged while the object lives, in order (through the log's tap, so the
// log's own outputs are not needed).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/LogUnit.h"

namespace corvane::testing {

class ErrorLogTap {
  public:
    ErrorLogTap() : previous_(GetLogTapProc()) {
        std::lock_guard<std::mutex> g(Mutex());
        Store().clear();
        SetLogTapProc(&Tap);
    }
    ~ErrorLogTap() { SetLogTapProc(previous_); }
    ErrorLogTap(const ErrorLogTap&) = delete;
    ErrorLogTap& operator=(const ErrorLogTap&) = delete;

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> g(Mutex());
        return Store();
    }
    // Lines that begin with Prefix.
    std::vector<std::string> With(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const std::string& m : Lines())
            if (m.rfind(prefix, 0) == 0) out.push_back(m);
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
    static std::vector<std::string>& Store() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Tap(std::int32_t, TLogType kind, std::string_view, std::string_view text,
                    std::uint8_t) {
        if (kind != ltError) return;
        std::lock_guard<std::mutex> g(Mutex());
        Store().emplace_back(text);
    }

    TLogTapProc previous_;
};

}  // namespace corvane::testing
