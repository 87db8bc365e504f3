// The hooks that the database layer fills: the MySQL character set taken
// from every settings load.
#pragma once

namespace corvane {

// Installs the core layer's hooks (and those below), then the database
// layer's, once per process; later calls do nothing.
void InstallDBHooks();

}  // namespace corvane
