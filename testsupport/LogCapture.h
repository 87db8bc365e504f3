// A capture of the process's logging hook for tests: every message passed
// to the hook while the object lives, in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/os/LoggingHook.h"

namespace corvane::testing {

// Every message passed to the logging hook while the object lives.
class LogCapture {
  public:
    LogCapture() : previous_(GetLoggingProc()) {
        std::lock_guard<std::mutex> g(Mutex());
        Lines().clear();
        SetLoggingProc(&Hook);
    }
    ~LogCapture() { SetLoggingProc(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Messages() const {
        std::lock_guard<std::mutex> g(Mutex());
        return Lines();
    }
    // Messages that begin with Prefix.
    std::vector<std::string> With(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& m : Messages())
            if (m.rfind(prefix, 0) == 0) out.push_back(m);
        return out;
    }

  private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static bool Hook(const char* msg) {
        std::lock_guard<std::mutex> g(Mutex());
        Lines().push_back(msg);
        return true;
    }
    TLoggingProc previous_;
};

}  // namespace corvane::testing
