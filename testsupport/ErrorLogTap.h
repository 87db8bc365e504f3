// A capture of the central log's lines of one kind for tests: every line of
// that kind logged while the object lives, in order (through the log's tap,
// so the log's own outputs are not needed). ErrorLogTap takes the ltError
// lines.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/LogUnit.h"

namespace corvane::testing {

template <TLogType Kind>
class LogKindTap {
  public:
    LogKindTap() : previous_(GetLogTapProc()) {
        std::lock_guard<std::mutex> g(Mutex());
        Store().clear();
        SetLogTapProc(&Tap);
    }
    ~LogKindTap() { SetLogTapProc(previous_); }
    LogKindTap(const LogKindTap&) = delete;
    LogKindTap& operator=(const LogKindTap&) = delete;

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
    // Every line, joined with LF.
    std::string Text() const {
        std::string all;
        for (const std::string& l : Lines()) all += l + "\n";
        return all;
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
        if (kind != Kind) return;
        std::lock_guard<std::mutex> g(Mutex());
        Store().emplace_back(text);
    }

    TLogTapProc previous_;
};

using ErrorLogTap = LogKindTap<ltError>;

}  // namespace corvane::testing
