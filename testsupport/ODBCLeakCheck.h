// For a test program that connects through unixODBC: the leak check's view
// of the driver manager's own memory. Include it in one source of the test
// program only (it defines the leak check's suppressions).
#pragma once

#include "platform/os/OSLayer.h"

// unixODBC's configuration reader keeps the parsed odbc.ini and
// odbcinst.ini for the life of the process and never frees them; that is
// the driver manager's own memory, not a leak of this code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libodbcinst.so\n";
}

namespace corvane::testing {
// The library is a dependency of the SQLite ODBC driver, which the driver
// manager unloads at disconnect; kept loaded here, its memory stays
// attributable to it when the leak check runs at exit.
[[maybe_unused]] inline const TLibHandle gKeepODBCInst = LoadLibrary("libodbcinst.so.2");
}  // namespace corvane::testing
