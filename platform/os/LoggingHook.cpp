#include "platform/os/LoggingHook.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace corvane {
namespace {

std::atomic<TLoggingProc> gLoggingProc{nullptr};

}  // namespace

void SetLoggingProc(TLoggingProc proc) {
    gLoggingProc.store(proc, std::memory_order_release);
}

TLoggingProc GetLoggingProc() {
    return gLoggingProc.load(std::memory_order_acquire);
}

bool CallLoggingProc(std::string_view msg) {
    const TLoggingProc proc = GetLoggingProc();
    if (!proc) return false;
    const std::string text(msg);
    try {
        return proc(text.c_str());
    } catch (...) {
        // A hook must not throw; one that does has not handled the message.
        return false;
    }
}

bool DefaultLoggingProc(const char* msg) {
    std::string line = msg ? msg : "";
    line += '\n';
    // One write, so lines of different threads do not interleave.
    size_t pos = 0;
    while (pos < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + pos, line.size() - pos);
        if (n <= 0) break;
        pos += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace corvane
