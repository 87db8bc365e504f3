// The hooks that the mail layer fills: the pattern groups that the access
// lists and listeners of the core layer match against, and the read of
// spam.dat at every settings load.
#pragma once

namespace corvane {

// Installs the store's hooks (and those below), then the mail layer's, once
// per process; later calls do nothing.
void InstallMailHooks();

}  // namespace corvane
