// The hooks that the configuration-variable interface fills for the store:
// the account filter expressions decided record by record.
#pragma once

namespace corvane {

// Installs the mail layer's hooks (and those below), then the interface's,
// once per process; later calls do nothing.
void InstallConfigHooks();

}  // namespace corvane
