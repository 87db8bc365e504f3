#include "db/DBLibLog.h"

#include <string>

#include "platform/os/LoggingHook.h"

namespace corvane {

void WriteDBLibLine(std::string_view text) noexcept {
    try {
        std::string line = "DB lib ";
        line += text;
        CallLoggingProc(line);
    } catch (...) {
    }
}

}  // namespace corvane
