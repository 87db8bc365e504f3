// The one place where the database layer writes its error lines.
//
// Every database error the layer reports goes out as one error-log line
// "DB lib " + text. The line goes to the process logging hook
// (platform/os/LoggingHook.h), which the settings load points at the
// server's error log; the central log takes this routine over with
// WriteLog(thread number, ltError, "SYSTEM", "DB lib " + text, ...,
// keep-whole-text).
#pragma once

#include <string_view>

namespace corvane {

// Writes "DB lib " + Text to the error log. Never raises.
void WriteDBLibLine(std::string_view text) noexcept;

}  // namespace corvane
