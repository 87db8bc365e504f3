// The one place where the database layer writes its error lines.
//
// Every database error the layer reports goes out as one error-log line
// "DB lib " + text through the central log (kind ltError, source "SYSTEM",
// the calling thread's number, the whole text kept).
#pragma once

#include <string_view>

namespace corvane {

// Writes "DB lib " + Text to the error log. Never raises.
void WriteDBLibLine(std::string_view text) noexcept;

}  // namespace corvane
