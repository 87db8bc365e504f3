// The hooks that the network layer's own code fills: the host-name lookups
// of the address helpers and sockets (through the DNS client), the
// capability kept across a privilege drop (through the libcap binding) and
// the sockets' TLS session operations (through the TLS unit).
#pragma once

namespace corvane {

// Installs the network layer's hooks once per process; later calls do
// nothing. Called by the start-up, directly or through a higher layer's
// installer.
void InstallNetHooks();

}  // namespace corvane
