// The start-up and the end of a server process.
//
// This is the one place that wires the layers together: lower modules
// declare hooks (platform/rtl/Hook.h) for the code built above them, and
// the start-up installs them. Every hook of the library, where it is
// declared, and who installs it:
//
//   platform/os/LoggingHook      LoggingHook()            LoadSettings
//       (LogPlatformMessage); removed by DoneServerProcess.
//   platform/os/IPAddressText    IPv6HostLookupHook()     InitDnsQueryCacheUnit
//       (the DNS client's AAAA lookup), from InitServerProcess.
//   net/socket/SocketsUnit       IPv4HostLookupHook()     InitDnsQueryCacheUnit
//       (the DNS client's A lookup), from InitServerProcess.
//   net/socket/SocketsUnit       SocketTLSOps()           StartTLS in
//       net/tls/SSLUseUnit, when the first TLS context is made.
//   net/dns/DNSQueryUnit         DnsLogHook()             ApplyDnsSettings in
//       core/NetSettings at every settings load (LogDnsQuery while DNS
//       logging is on).
//   net/dns/DNSQueryCache        DnsClockHook()           tests only.
//   core/LogUnit                 LogDatabaseHook()        the database log
//       writer (not built yet: no database output until then).
//   core/LogUnit                 LogServiceNameHook()     the service programs
//       (not built yet: the program's file name until then).
//   core/LogUnit                 LogDaemonModeHook(), LogSystemLogHook(),
//       LogTapHook(), LogClockHook()                      tests only (the
//       command line, syslog(3), nothing and Now() otherwise).
//   core/ServerRoutines          PatternGroupMatcherHook() the rules code (not
//       built yet: no group matches until then).
//   core/SettingsUnit            SettingsHooks(point)     InstallDomainStoreHooks
//       in store/DomainUnit (DefaultsApplied, ComponentsRefresh, CachesInit),
//       from InitServerProcess.
//   core/SettingsUnit            DomainTableHook()        InstallDomainStoreHooks.
//   core/SettingsUnit            DatabaseLoadHook(), DatabaseInitialiseHook(),
//       DatabaseInstallFolderHook(), DatabaseTestConnectionHook()  the
//       database routine table (not built yet: file storage until then).
//   store/DomainUnit             LocalAddressHook()       tests only
//       (GetLocalIPAddresses otherwise).
//   store/DomainUnit             DomainClusterLoaderHook() the cluster code (not
//       built yet).
//   store/DomainUnit             DomainStoreDatabase()    the database routine
//       table (not built yet: the file path until then).
//   store/CacheUnit              CacheClockHook()         tests only.
#pragma once

#include <string_view>

namespace corvane {

// The start of a server process, after SetCommandLineArgs: the platform
// layer (InitOSLayer), the global locks and gates (CreateGlobalLocks), the
// components that take part in every settings load (the DNS unit, the
// domain store's hooks), the installation folder (InstallFolder when not
// empty, else the "InstallDir" option or the program's folder) with the
// paths derived from it and path.dat (InitServerPaths), then
// LoadSettings(MustExist). The result of the load.
bool InitServerProcess(std::string_view installFolder, bool mustExist);

// The end of a server process, once every other thread has ended: removes
// the platform logging hook and frees the global locks and gates.
void DoneServerProcess();

}  // namespace corvane
