#include "platform/os/LoggingHook.h"

#include <unistd.h>

#include <cstring>
#include <string>

namespace corvane {
TLoggingHook& LoggingHook() {
    static TLoggingHook* const hook = new TLoggingHook;
    return *hook;
}

void SetLoggingProc(TLoggingProc proc) {
    // A null function pointer makes an empty function: the hook is removed.
    LoggingHook().Set(proc);
}

TLoggingProc GetLoggingProc() {
    return LoggingHook().Target<TLoggingProc>();
}

bool CallLoggingProc(std::string_view msg) {
    if (!LoggingHook().IsSet()) return false;
    const std::string text(msg);
    try {
        return LoggingHook().CallOr(false, text.c_str());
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
