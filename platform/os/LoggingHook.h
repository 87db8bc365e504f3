// The process-wide logging hook.
//
// The lowest units (library loaders, the zone-file reader, the archive
// packer, the network-settings reader, ...) report failures through this
// hook so they need not depend on the logging subsystem. The settings load
// installs a hook that writes into the error log; until then no hook is set
// and reports are dropped.
#pragma once

#include <string_view>

#include "platform/rtl/Hook.h"

namespace corvane {

// A logging hook: takes the message as a NUL-terminated text and returns
// true when it handled it. It must not throw.
using TLoggingProc = bool (*)(const char* msg);

// The process's hook; installed by the settings load (LogPlatformMessage).
using TLoggingHook = THook<bool(const char* msg)>;
TLoggingHook& LoggingHook();

// Installs proc as the process's hook; nullptr removes it. (Shorthands for
// LoggingHook(), which many callers and tests use.)
void SetLoggingProc(TLoggingProc proc);

// The plain function installed now, nullptr when none.
TLoggingProc GetLoggingProc();

// Passes msg to the hook and returns its result; false, doing nothing else,
// when no hook is set. A message holding NUL bytes reaches the hook cut at
// the first of them.
bool CallLoggingProc(std::string_view msg);

// A hook for programs that run before the settings are loaded: writes msg as
// one line to standard error (never to standard output, which carries a
// program's results) and returns true.
bool DefaultLoggingProc(const char* msg);

}  // namespace corvane
