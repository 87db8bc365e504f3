// The hooks that the account and domain store fills: the domain store's
// settings hooks, the database routine table, the account folders, the
// recording of account access, the primary domain of the generated
// messages' sender and the account figures of the system statistics.
#pragma once

namespace corvane {

// Installs the database layer's hooks (and those below), then the store's,
// once per process; later calls do nothing.
void InstallStoreHooks();

}  // namespace corvane
