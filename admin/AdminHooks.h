// The hooks that the administration objects fill: the template variables
// of the account store, set through the account object.
#pragma once

namespace corvane {

// Installs the interface's hooks (and those below), then the administration
// objects', once per process; later calls do nothing.
void InstallAdminHooks();

}  // namespace corvane
