#include "db/DBLibLog.h"

#include <string>

#include "core/LogUnit.h"
#include "platform/os/OSLayer.h"

namespace corvane {

void WriteDBLibLine(std::string_view text) noexcept {
    try {
        std::string line = "DB lib ";
        line += text;
        WriteLog(GetThreadNumber(), ltError, "SYSTEM", line, 1, kLogWholeText);
    } catch (...) {
        // Logging is noexcept; a line that cannot be written is lost.
    }
}

}  // namespace corvane
