// What the settings load hands the network layer.
//
// The socket, TLS and DNS code take plain values; these routines read them
// from the settings record and pass them on. The settings load calls them
// (ApplySocketSettings with the defaults, the other two once the load is
// done); tests call them with a record of their own.
#pragma once

#include <string_view>

namespace corvane {

struct TMailServer;

// The session time-out (seconds, 300 when 0) as the default socket
// time-out, and the IPv6 switch.
void ApplySocketSettings(const TMailServer& settings);

// The cipher list; the listener and client methods (a setting above 0 gives
// the method setting - 1; a value beyond the known methods is ignored); the
// configuration folder as the certificate base folder, "ca.pem" and
// "_certs/".
void ApplyTLSSettings(const TMailServer& settings, std::string_view configFolder);

// The DNS query log (LogDnsQuery while C_System_Log_DNS is on, none
// otherwise), the cache limit (when the setting is above 0) and the
// process-wide query properties refilled from the DNS server list, time-out,
// cache switch and retry count.
void ApplyDnsSettings(const TMailServer& settings);

}  // namespace corvane
