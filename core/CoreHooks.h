// The hooks that the shared data model fills: the service-process and
// service-control hooks of the network layer, the settings hooks that keep
// the services' enabled flags, the DNS check through the DNS client and the
// Control service's text call through the pipe client.
#pragma once

namespace corvane {

// Installs the network layer's hooks, then the core layer's, once per
// process; later calls do nothing.
void InstallCoreHooks();

}  // namespace corvane
