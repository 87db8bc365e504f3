// The hooks that the configuration-variable interface fills for the store
// and for itself: the account filter expressions decided record by record,
// the user-statistics export of the account operations, and the anti-spam
// settings of spam.dat behind the anti-spam variables.
#pragma once

namespace corvane {

// Installs the mail layer's hooks (and those below), then the interface's,
// once per process; later calls do nothing.
void InstallConfigHooks();

}  // namespace corvane
