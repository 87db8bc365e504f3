// The hooks that the shared data model fills: the service-process and
// service-control hooks of the network layer, and the settings hooks that
// keep the services' enabled flags.
#pragma once

namespace corvane {

// Installs the network layer's hooks, then the core layer's, once per
// process; later calls do nothing.
void InstallCoreHooks();

}  // namespace corvane
