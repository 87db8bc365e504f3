// The hooks that the configuration-variable interface fills: the account
// filter expressions decided record by record, and the anti-spam settings
// of spam.dat behind the anti-spam variables.
#pragma once

namespace corvane {

// Installs the mail layer's hooks (and those below), then the interface's,
// once per process; later calls do nothing.
void InstallConfigHooks();

}  // namespace corvane
