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
//   core/LogUnit                 LogDatabaseHook()        InstallDBRoutineTable
//       in store/DBRoutineTable (the database log rows).
//   core/LogUnit                 LogServiceNameHook()     the service programs
//       (not built yet: the program's file name until then).
//   core/LogUnit                 LogDaemonModeHook(), LogSystemLogHook(),
//       LogTapHook(), LogClockHook()                      tests only (the
//       command line, syslog(3), nothing and Now() otherwise).
//   core/ServerRoutines          PatternGroupMatcherHook() InstallPatternGroupHooks
//       in mail/rules/PatternGroups, from InitServerProcess.
//   core/ServiceListeners        PatternGroupMembersHook() InstallPatternGroupHooks.
//   core/AccessLists             LocalDomainHook()        InstallDomainStoreHooks.
//   net/service/ServiceTable     ServicePipeCallHook()    InstallServiceControlHooks
//       in core/ServiceControl (numbered pipe calls 4096/4099).
//   net/pipe/PipeUnit            PipeFolderHook()         InstallServiceControlHooks.
//   core/ServiceProcess          ServicePipeAnswersHook(), ServiceControlHook()
//                                                          InstallServiceControlHooks.
//   platform/os/FileNames        FileNameSettingsHook()   InstallServiceProcessHooks
//       in core/ServiceProcess; net/service ChrootPathsHook() the same.
//   net/service/ServicesUnit     KeepBindCapabilityHook() InitServerProcess
//       (RaiseBindServiceCapability of the libcap binding).
//   store/AccountUnit            AccountFolderHook()      InstallAccountFolderHook
//       in store/AccountStorage; AccountStoreDatabase(), DomainIPDatabaseHook()
//       InstallDBRoutineTable.
//   store/AccountAccess          AccountAccessRecordHook() InitServerProcess
//       (WriteUserAccess of store/AccountStateFiles).
//   db/MySQLDB                   the MySQL character set from the settings:
//       InstallMySQLSettingsHook (a DefaultsApplied settings hook).
//   core/SettingsUnit            SettingsHooks(point)     InstallDomainStoreHooks
//       in store/DomainUnit (DefaultsApplied, ComponentsRefresh, CachesInit),
//       from InitServerProcess.
//   core/SettingsUnit            DomainTableHook()        InstallDomainStoreHooks.
//   core/SettingsUnit            DatabaseLoadHook(), DatabaseInitialiseHook(),
//       DatabaseInstallFolderHook(), DatabaseTestConnectionHook()
//       InstallDBRoutineTable in store/DBRoutineTable, from InitServerProcess.
//   store/DomainUnit             LocalAddressHook()       tests only
//       (GetLocalIPAddresses otherwise).
//   store/DomainUnit             DomainClusterLoaderHook() InstallDomainStoreHooks
//       (the cluster loader of store/ClusterUnit).
//   store/DomainUnit             DomainStoreDatabase()    InstallDBRoutineTable.
//   store/AccountTemplates       TemplateVariablesHook()  InstallAccountObjectHooks
//       in api/AccountObject, from InitServerProcess and from the first use
//       of the object factory (RegisterAdministrationClasses).
//   api/AccountObject            MigrationLoginHook()     the account
//       migration (not built yet: no migrated log-in succeeds).
//   store/AccountUnit            AccountFilterHook()      APIFindInitQuery in
//       api/AccountOperations, at the first filtered enumeration (it asks
//       AccountFilterRoutineHook()).
//   api/AccountOperations        AccountFilterRoutineHook() APIFindInitQuery
//       (InstallAccountFilterRoutine of api/AccountFilter), at the first
//       filtered enumeration.
//   api/AccountOperations        UserStatisticsExportHook() the user-statistics
//       export (not built yet: the export fails).
//   api/ContentFilterXML         RuleLinesToContentXMLHook(),
//       ContentXMLToRuleLinesHook()                       the rules code (not
//       built yet: the domain and remote-account rules variables fail, and
//       the upgrade's rule-file conversion reports failure).
//   store/AuthUnit               LoginDatabase()          InstallDBRoutineTable.
//   store/DomainRename           DomainStorageServices() (the SQL rename,
//       delete and domain order)                          InstallDBRoutineTable;
//       its sender-database hooks stay with the anti-spam code.
//   db/SQLSchema                 MigrateDatabaseHook()    InstallDBRoutineTable
//       (MigrateDatabase of db/DBMigration).
//   core/SettingsUnit            SettingsHooks(SideFilesRead) InstallSpamSettingsHooks
//       in mail/antispam/SpamSettings (the read of spam.dat), from InstallMailHooks.
//   config/SystemVariables       AntiSpamSettingsHook()   InstallAntiSpamSettingsHook
//       (spam.dat through mail/antispam/SpamSettings), from InstallConfigHooks.
//   store/AccountServices        EncodeIMAPUTF7           the IMAP folder-name codec
//       (not built yet: the derived spam-folder name stays in UTF-8).
// Hooks for parts not built yet (delivery, anti-spam, groupware, IMAP, the
// services) are declared beside the code that calls them and stay empty;
// that code answers as its header says until they are installed.
//   api/ServerTriggers           MigrationQueueHook(), MigrationFinishHook()
//       (the account-migration queue), ParcelLinkHook() (the content
//       filters' parcel-link action): not built yet.
//   store/CacheUnit              CacheClockHook()         tests only.
//   api/AccountVariables         AccountAntiSpamTestHook() (the anti-spam code),
//       WebServiceEnabledHook() (the web server): not built yet.
//   api/IMMessage                IMReadLastValueHook(), IMSendMessageHook()
//                                                         the IM service.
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

// The start of an administration program (mailadm), after
// SetCommandLineArgs: the platform layer, the global locks and gates and
// the components that take part in every settings load, as for a server
// process; the installation is found and loaded by the administration
// interface's own start.
void InitAdministrationProcess();

// The end of an administration program: the interface's end (a pending
// configuration-update notice is posted), then DoneServerProcess.
void DoneAdministrationProcess();

// The end of a server process, once every other thread has ended: removes
// the platform logging hook and frees the global locks and gates.
void DoneServerProcess();

}  // namespace corvane
