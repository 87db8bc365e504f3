/*
 * Lists the program's hooks in one constant table, each row with its accessor, the part of it that
 * is meant, the header, the state that says when the hook is set, and a text about who sets it or
 * what stands in for it. A row also carries a small function that asks the live hook whether it is
 * set, so the table stores no answer of its own. Simple hooks get their row from a macro; records
 * with several hooks are spelled out and combine their members with AllSet. Callers reach the rows
 * through HookTable and print a state with HookStateName.
 */
#include "startup/HookTable.h"

#include "admin/AccountObject.h"
#include "admin/IMMessage.h"
#include "admin/ServerTriggers.h"
#include "config/APIConfiguration.h"
#include "config/AccountOperations.h"
#include "config/AccountVariables.h"
#include "config/ContentFilterXML.h"
#include "config/SystemVariables.h"
#include "core/AccessLists.h"
#include "core/ConfigBackup.h"
#include "core/LogUnit.h"
#include "core/ServerRoutines.h"
#include "core/ServiceListeners.h"
#include "core/ServiceMonitor.h"
#include "core/ServiceNotices.h"
#include "core/ServiceProcess.h"
#include "core/SettingsUnit.h"
#include "core/SystemSender.h"
#include "db/SQLSchema.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/service/CalendarService.h"
#include "groupware/session/GWTransactions.h"
#include "im/IMPipeCalls.h"
#include "im/IMService.h"
#include "imap/IMAPServerThread.h"
#include "imap/POP3Service.h"
#include "mail/antispam/ChallengeImage.h"
#include "mail/antispam/SpamStageHooks.h"
#include "mail/antispam/rules/RuleEvaluation.h"
#include "mail/antispam/rules/RuleSet.h"
#include "mail/antivirus/AntiVirusEngines.h"
#include "mail/antivirus/AntiVirusSeams.h"
#include "mail/contentfilter/ContentFilterConditions.h"
#include "mail/contentfilter/ParcelLink.h"
#include "mail/delivery/IMAPFolderNames.h"
#include "mail/imap/GWFolderSeams.h"
#include "mail/lists/ListThread.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/remote/AccountMigration.h"
#include "mail/rules/Tarpit.h"
#include "net/dns/DNSQueryCache.h"
#include "net/dns/DNSQueryUnit.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/service/ServicesUnit.h"
#include "net/socket/SocketsUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/IPAddressText.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/MessageQueue.h"
#include "sip/SIPCalls.h"
#include "sip/SIPServices.h"
#include "smtp/SMTPClientStart.h"
#include "smtp/SMTPService.h"
#include "smtp/SMTPServiceCommands.h"
#include "smtp/SMTPSessionCommands.h"
#include "store/AccountAccess.h"
#include "store/AccountServices.h"
#include "store/AccountTemplates.h"
#include "store/AccountUnit.h"
#include "store/AuthUnit.h"
#include "store/CacheUnit.h"
#include "store/DomainRename.h"
#include "store/DomainSideFiles.h"
#include "store/DomainUnit.h"
#include "store/LoginPolicy.h"
#include "store/SenderTables.h"

namespace corvane {

namespace {

using S = THookState;
using P = TSettingsHookPoint;

// Whether every hook given is set.
template <class... Hooks>
bool AllSet(const Hooks&... hooks) {
    // The fold joins the answers with && from left to right and stops at the first hook that is
    // empty, so a row counts as set only when its whole group is. With two hooks of which the
    // second is missing, the answer is false, and it does not tell which one failed. An empty
    // argument list would give true, as a fold over && does by definition, so a row has to name
    // its members. The hooks come in by const reference and are only asked, never called.
    return (hooks.IsSet() && ...);
}

// clang-format off
// A row whose whole accessor is one hook.
#define CORVANE_HOOK(name, header, state, owner) \
    THookEntry{#name, "", header, state, owner, [] { return name().IsSet(); }}

// Building the table calls no accessor; the lambdas capture nothing and look at the hook when a
// reader invokes them, so the same row can answer false before the installers ran and true
// afterwards. The macro makes the name from the identifier it calls, so a renamed hook fails to
// compile instead of leaving an old name behind. In rows written by hand the name and the part are
// plain strings that the compiler can't compare with the lambda; change them together. An empty
// part means that the row stands for the whole accessor.
const THookEntry kHookTable[] = {
    // platform
    CORVANE_HOOK(LoggingHook, "platform/os/LoggingHook.h", S::Installed,
                 "LoadSettings (core/SettingsUnit), at every load; DoneServerProcess removes it"),
    CORVANE_HOOK(FileSyncedHook, "platform/os/FileFolderUtils.h", S::TestsOnly,
                 "nothing: tests record which files reached the disk"),
    CORVANE_HOOK(FileNameSettingsHook, "platform/os/FileNames.h", S::Installed,
                 "InstallCoreHooks (InstallServiceProcessHooks)"),
    CORVANE_HOOK(IPv6HostLookupHook, "platform/os/IPAddressText.h", S::Installed,
                 "InstallNetHooks (InitDnsQueryCacheUnit)"),
    CORVANE_HOOK(SignalApplicationHook, "platform/os/MessageQueue.h", S::WhileRunning,
                 "the service programs: GetDaemonApplication (net/service/DaemonApplication) "
                 "sets it when it makes the daemon application"),

    // net
    CORVANE_HOOK(IPv4HostLookupHook, "net/socket/SocketsUnit.h", S::Installed,
                 "InstallNetHooks (InitDnsQueryCacheUnit)"),
    {"SocketTLSOps", "", "net/socket/SocketsUnit.h", S::Installed,
     "InstallNetHooks (InstallSocketTLSOps of net/tls/SSLUseUnit)", [] {
         // The TLS operations are installed as one set, so one row covers the record. A member
         // added to the record is not noticed here by itself: it has to be added to the list
         // below, or the row stays true while the new operation is empty.
         const TSocketTLSOps& o = SocketTLSOps();
         // Covers a connection from making the session over the handshake of either side, reading,
         // writing and pending data to freeing it, and the connect to a host besides.
         return AllSet(o.NewSession, o.Accept, o.Connect, o.Read, o.Write, o.Pending, o.Free,
                       o.ConnectToHost);
     }},
    CORVANE_HOOK(DnsLogHook, "net/dns/DNSQueryUnit.h", S::WhileSetting,
                 "C_System_Log_DNS: ApplyDnsSettings (core/NetSettings) at every settings load"),
    CORVANE_HOOK(DnsClockHook, "net/dns/DNSQueryCache.h", S::TestsOnly, "Now()"),
    CORVANE_HOOK(PipeStatisticsProcedure, "net/pipe/PipeUnit.h", S::WhileRunning,
                 "the SMTP, POP3 and IM services once started (their statistics for requests "
                 "4098 and 4102); ResetServicePipeProcedures removes it"),
    CORVANE_HOOK(PipeSessionsProcedure, "net/pipe/PipeUnit.h", S::WhileRunning,
                 "the SMTP, POP3 and IM services once started (their session texts for request "
                 "4110); ResetServicePipeProcedures removes it"),
    CORVANE_HOOK(PipeFolderHook, "net/pipe/PipeUnit.h", S::Installed,
                 "InstallCoreHooks (InstallServiceControlHooks)"),
    CORVANE_HOOK(ServicePipeCallHook, "net/service/ServiceTable.h", S::Installed,
                 "InstallCoreHooks (InstallServiceControlHooks)"),
    CORVANE_HOOK(ChrootPathsHook, "net/service/ServicesUnit.h", S::Installed,
                 "InstallCoreHooks (InstallServiceProcessHooks)"),
    CORVANE_HOOK(KeepBindCapabilityHook, "net/service/ServicesUnit.h", S::Installed,
                 "InstallNetHooks (RaiseBindServiceCapability of the libcap binding)"),

    // core
    CORVANE_HOOK(LogDatabaseHook, "core/LogUnit.h", S::Installed,
                 "InstallStoreHooks (InstallDBRoutineTable)"),
    CORVANE_HOOK(LogServiceNameHook, "core/LogUnit.h", S::Installed,
                 "InstallCoreHooks (InstallServiceProcessHooks: the running service's name)"),
    CORVANE_HOOK(LogDaemonModeHook, "core/LogUnit.h", S::TestsOnly, "the command line"),
    CORVANE_HOOK(LogSystemLogHook, "core/LogUnit.h", S::TestsOnly, "syslog(3)"),
    CORVANE_HOOK(LogTapHook, "core/LogUnit.h", S::TestsOnly, "nothing"),
    CORVANE_HOOK(LogClockHook, "core/LogUnit.h", S::TestsOnly, "Now()"),
    CORVANE_HOOK(PatternGroupMatcherHook, "core/ServerRoutines.h", S::Installed,
                 "InstallMailHooks (InstallPatternGroupHooks)"),
    CORVANE_HOOK(DNSCheckHook, "core/ServerRoutines.h", S::Installed,
                 "InstallCoreHooks (DnsCheckMX of net/dns/DNSQueryCache)"),
    CORVANE_HOOK(DatabaseRoutinesHook, "core/ServerRoutines.h", S::Installed,
                 "InstallStoreHooks (InstallDBRoutineTable)"),
    CORVANE_HOOK(PatternGroupMembersHook, "core/ServiceListeners.h", S::Installed,
                 "InstallMailHooks (InstallPatternGroupHooks)"),
    CORVANE_HOOK(LocalDomainHook, "core/AccessLists.h", S::Installed,
                 "InstallStoreHooks (InstallDomainStoreHooks)"),
    CORVANE_HOOK(MonitorClockHook, "core/ServiceMonitor.h", S::TestsOnly, "Now()"),
    CORVANE_HOOK(ControlTextCallHook, "core/ServiceNotices.h", S::Installed,
                 "InstallCoreHooks (PipeCallControl of net/pipe/PipeUnit)"),
    CORVANE_HOOK(SysStatsAccountsHook, "core/ServiceNotices.h", S::Installed, "InstallStoreHooks"),
    CORVANE_HOOK(ServicePipeAnswersHook, "core/ServiceProcess.h", S::Installed,
                 "InstallCoreHooks (InstallServiceControlHooks)"),
    CORVANE_HOOK(ServiceControlHook, "core/ServiceProcess.h", S::Installed,
                 "InstallCoreHooks (InstallServiceControlHooks)"),
    {"SettingsHooks", "DefaultsApplied", "core/SettingsUnit.h", S::Installed,
     "InstallCoreHooks (the services' switches), InstallDBHooks (the MySQL character set), "
     "InstallStoreHooks (the primary-domain binding)",
     [] { return !SettingsHooks(P::DefaultsApplied).IsEmpty(); }},
    {"SettingsHooks", "SideFilesRead", "core/SettingsUnit.h", S::Installed,
     "InstallMailHooks (InstallSpamSettingsHooks: spam.dat; InstallIMAPFolderHooks: "
     "RefreshSharedFolderSettings, the archive name and the shared folders)",
     [] { return !SettingsHooks(P::SideFilesRead).IsEmpty(); }},
    {"SettingsHooks", "SettingsLoaded", "core/SettingsUnit.h", S::Installed,
     "InstallWebHooks (WebAppMaxThreads of the FastCGI start commands); the other service "
     "programs add what they take from every load, also one without refresh",
     [] { return !SettingsHooks(P::SettingsLoaded).IsEmpty(); }},
    {"SettingsHooks", "ComponentsRefresh", "core/SettingsUnit.h", S::Installed,
     "InstallStoreHooks (the domain list), InstallWebHooks (LoadWebServiceSwitches)",
     [] { return !SettingsHooks(P::ComponentsRefresh).IsEmpty(); }},
    {"SettingsHooks", "CachesInit", "core/SettingsUnit.h", S::Installed,
     "InstallStoreHooks (the account and domain caches)",
     [] { return !SettingsHooks(P::CachesInit).IsEmpty(); }},
    {"SettingsHooks", "SettingsSaved", "core/SettingsUnit.h", S::Installed,
     "InstallCoreHooks (the services' switches)",
     [] { return !SettingsHooks(P::SettingsSaved).IsEmpty(); }},
    {"SettingsHooks", "ConfigurationRestored", "core/SettingsUnit.h", S::Installed,
     "InstallCoreHooks (NotifyServicesReload: the reload notice to the services)",
     [] { return !SettingsHooks(P::ConfigurationRestored).IsEmpty(); }},
    CORVANE_HOOK(DatabaseLoadHook, "core/SettingsUnit.h", S::Installed,
                 "InstallStoreHooks (InstallDBRoutineTable)"),
    CORVANE_HOOK(DatabaseInitialiseHook, "core/SettingsUnit.h", S::Installed,
                 "InstallStoreHooks (InstallDBRoutineTable)"),
    CORVANE_HOOK(DatabaseInstallFolderHook, "core/SettingsUnit.h", S::Installed,
                 "InstallStoreHooks (InstallDBRoutineTable)"),
    CORVANE_HOOK(DatabaseTestConnectionHook, "core/SettingsUnit.h", S::Installed,
                 "InstallStoreHooks (InstallDBRoutineTable)"),
    CORVANE_HOOK(DomainTableHook, "core/SettingsUnit.h", S::Installed,
                 "InstallStoreHooks (InstallDomainStoreHooks)"),
    CORVANE_HOOK(PrimaryDomainHook, "core/SystemSender.h", S::Installed, "InstallStoreHooks"),
    CORVANE_HOOK(SendGeneratedMessageHook, "core/SystemSender.h", S::Installed,
                 "InstallMailHooks (InstallMessageTransformHooks: SendGeneratedMessage)"),
    CORVANE_HOOK(GroupwareBackupPathsHook, "core/ConfigBackup.h", S::Installed,
                 "InstallGroupwareHooks (InstallGWConfigHooks)"),

    // db
    CORVANE_HOOK(MigrateDatabaseHook, "db/SQLSchema.h", S::Installed,
                 "InstallStoreHooks (InstallDBRoutineTable: MigrateDatabase of db/DBMigration)"),

    // store
    CORVANE_HOOK(AccountFilterHook, "store/AccountUnit.h", S::Installed,
                 "InstallConfigHooks (InstallAccountFilterHooks)"),
    {"AccountFileDamageHook", "", "store/AccountUnit.h", S::TestsOnly,
     "the log line alone; mailadm adds its message while it runs",
     [] { return !AccountFileDamageHook().IsEmpty(); }},
    CORVANE_HOOK(AccountMoveStepHook, "store/AccountUnit.h", S::TestsOnly,
                 "nothing: tests stop a removal in place at a step as a crash would"),
    {"AccountStoreDatabase", "", "store/AccountUnit.h", S::Installed,
     "InstallStoreHooks (InstallDBRoutineTable)", [] {
         // The account store's database side is one record that InstallDBRoutineTable fills. The
         // row has no part name because the lambda asks for the lookups, the walk over the
         // accounts, the loading, the saving, the deleting and the alias questions together; one
         // empty member turns the whole row false.
         const TAccountStoreDatabase& d = AccountStoreDatabase();
         // The three members of the walk, FindFirstAccount, FindNextAccount and FindCloseAccount,
         // are listed side by side, as a search needs its start, its steps and its end.
         return AllSet(d.FindAccount, d.FindAccountByName, d.GetAccountCount,
                       d.LoadAccountRecord, d.ReadAccountRecord, d.GetAccountByIndex,
                       d.FindAccountID,
                       d.FindFirstAccount, d.FindNextAccount, d.FindCloseAccount, d.IsAliasFree,
                       d.IsMailboxPasswordInUse, d.SaveAccount, d.DeleteAccount,
                       d.DeleteAccounts, d.ListAccountAliases);
     }},
    CORVANE_HOOK(AccountAccessRecordHook, "store/AccountAccess.h", S::Installed,
                 "InstallStoreHooks (WriteUserAccess of store/AccountStateFiles)"),
    CORVANE_HOOK(SpamFolderCheckHook, "store/AccountAccess.h", S::Installed,
                 "InstallMailHooks (InstallBayesUpkeepHooks: PurgeSpamFolder)"),
    {"CalendarServiceWork", "TimerPass, SendDueReminders", "groupware/service/CalendarService.h",
     S::Installed, "InstallGroupwareHooks (RunGroupwareTimerPass, SendDueReminders)", [] {
         // Both members are named in the part text as well as in the check, so a false answer
         // narrows the search to two hooks. The owner text gives the routines in the same order:
         // RunGroupwareTimerPass for TimerPass, and SendDueReminders under its own name.
         const TCalendarServiceWork& w = CalendarServiceWork();
         return AllSet(w.TimerPass, w.SendDueReminders);
     }},
    {"TransactionEffects", "SyncContact, UpdateReminders", "groupware/session/GWTransactions.h",
     S::Installed, "InstallGroupwareHooks (SyncContactsToLDAP, UpdateEventReminders)", [] {
         // Two effects of the groupware session's transactions, both filled by
         // InstallGroupwareHooks. The owner names the routine behind each, in the order of the
         // part text: SyncContactsToLDAP for SyncContact, then UpdateEventReminders for
         // UpdateReminders.
         const TTransactionEffects& e = TransactionEffects();
         return AllSet(e.SyncContact, e.UpdateReminders);
     }},
    {"AccountStoreServices", "GroupwareCall", "store/AccountServices.h", S::Installed,
     "InstallGroupwareHooks (the pipe call 4105; DispatchGroupWareCall inside the service)",
     [] { return AccountStoreServices().GroupwareCall.IsSet(); }},
    {"AccountStoreServices", "SendWelcomeMessages, MoveSpamFolderFiles",
     "store/AccountServices.h", S::Installed,
     "InstallMailHooks (DeliverWelcomeMessage, ConvertMailboxStorage)", [] {
         // AccountStoreServices is one record filled by several installers, so it is spread over
         // rows by who fills it. A single row for the record could only say that something is
         // missing; split like this, a false answer points to the install function in the owner
         // text. These two members belong to InstallMailHooks, as the quota warning in the next
         // row does, which has its own row because InstallSystemNoticeHooks sets it.
         const TAccountStoreServices& s = AccountStoreServices();
         return AllSet(s.SendWelcomeMessages, s.MoveSpamFolderFiles);
     }},
    {"AccountStoreServices", "SendQuotaWarning", "store/AccountServices.h", S::Installed,
     "InstallMailHooks (InstallSystemNoticeHooks: SendQuotaWarning)",
     [] { return AccountStoreServices().SendQuotaWarning.IsSet(); }},
    {"AccountStoreServices", "ChangeSenderDBOwner", "store/AccountServices.h", S::Installed,
     "InstallStoreHooks (InstallDBRoutineTable: InstallSenderStoreHooks)",
     [] { return AccountStoreServices().ChangeSenderDBOwner.IsSet(); }},
    {"AccountStoreServices", "SyncLDAPDomain", "store/AccountServices.h", S::Installed,
     "InstallGroupwareHooks (InstallLocalDirectoryHooks: SyncLDAPDomain)",
     [] { return AccountStoreServices().SyncLDAPDomain.IsSet(); }},
    {"AccountStoreServices", "UpdateSharedFolder, RightsToFolderRights",
     "store/AccountServices.h", S::Installed,
     "InstallMailHooks (InstallIMAPFolderHooks: UpdateSharedFolder, ConvertACLRights)", [] {
         // The folder update and the conversion of rights come from InstallIMAPFolderHooks
         // together, so they share a row. ConvertACLRights is the routine behind
         // RightsToFolderRights; the two names differ, which matters when searching for the code
         // that runs.
         const TAccountStoreServices& s = AccountStoreServices();
         return AllSet(s.UpdateSharedFolder, s.RightsToFolderRights);
     }},
    {"AccountStoreServices", "EncodeIMAPUTF7", "store/AccountServices.h", S::Installed,
     "InstallStoreHooks", [] { return AccountStoreServices().EncodeIMAPUTF7.IsSet(); }},
    CORVANE_HOOK(TemplateVariablesHook, "store/AccountTemplates.h", S::Installed,
                 "InstallAdminHooks (InstallAccountObjectHooks)"),
    CORVANE_HOOK(DirectoryBindHook, "store/AuthUnit.h", S::TestsOnly,
                 "the OpenLDAP client library"),
    {"LoginDatabase", "", "store/AuthUnit.h", S::Installed,
     "InstallStoreHooks (InstallDBRoutineTable)", [] {
         // The three steps of a login against the database: finding the account, reading its login
         // columns and loading the account by its id. They are set by the same
         // InstallDBRoutineTable that fills the account and the domain store records, so when that
         // call is left out, those rows turn false together.
         const TLoginDatabase& d = LoginDatabase();
         return AllSet(d.FindLoginAccount, d.ReadLoginColumns, d.LoadAccountByID);
     }},
    CORVANE_HOOK(CacheClockHook, "store/CacheUnit.h", S::TestsOnly, "Unix time"),
    {"DomainStorageServices", "RenameDomainSQL, DeleteDomainSQL, SetDomainOrderSQL",
     "store/DomainRename.h", S::Installed, "InstallStoreHooks (InstallDBRoutineTable)", [] {
         // The record DomainStorageServices has two rows. This one asks for the members that act
         // on the domains in SQL, and deliberately says nothing about the sender members of the
         // same record, which the next row covers.
         const TDomainStorageServices& s = DomainStorageServices();
         return AllSet(s.RenameDomainSQL, s.DeleteDomainSQL, s.SetDomainOrderSQL);
     }},
    {"DomainStorageServices", "RenameSenderDomain, DeleteSenderDomain", "store/DomainRename.h",
     S::Installed, "InstallStoreHooks (InstallDBRoutineTable: InstallSenderStoreHooks)", [] {
         // The other part of the record read in the row above. Both rows lead to
         // InstallDBRoutineTable, but these two members are set one level deeper, by
         // InstallSenderStoreHooks. If that inner step were left out, this row would be false
         // while the one above stayed true. ChangeSenderDBOwner in AccountStoreServices names the
         // same inner step as its owner.
         const TDomainStorageServices& s = DomainStorageServices();
         return AllSet(s.RenameSenderDomain, s.DeleteSenderDomain);
     }},
    CORVANE_HOOK(AccountFolderHook, "store/DomainSideFiles.h", S::Installed,
                 "InstallStoreHooks (InstallAccountFolderHook)"),
    CORVANE_HOOK(SenderConnectionHook, "store/SenderTables.h", S::Installed,
                 "InstallMailHooks (the anti-spam settings' SpamChallengeConnection)"),
    CORVANE_HOOK(DomainIPDatabaseHook, "store/DomainSideFiles.h", S::Installed,
                 "InstallStoreHooks (InstallDBRoutineTable)"),
    CORVANE_HOOK(LocalAddressHook, "store/DomainUnit.h", S::TestsOnly, "GetLocalIPAddresses"),
    CORVANE_HOOK(DomainClusterLoaderHook, "store/DomainUnit.h", S::Installed,
                 "InstallStoreHooks (InstallDomainStoreHooks: the cluster loader)"),
    {"DomainStoreDatabase", "", "store/DomainUnit.h", S::Installed,
     "InstallStoreHooks (InstallDBRoutineTable)", [] {
         // Counterpart of the account store's row for domains: counting them, loading the list,
         // and loading, saving and adding a single one. The lookups of the IP addresses have a row
         // of their own under DomainIPDatabaseHook, so this row can be true without them.
         const TDomainStoreDatabase& d = DomainStoreDatabase();
         return AllSet(d.GetDomainCount, d.LoadDomainList, d.LoadDomainConfig,
                       d.SaveDomainConfig, d.AddDomain);
     }},
    {"LoginClock", "", "store/LoginPolicy.h", S::TestsOnly, "Now() and Sleep()", [] {
         // The state is TestsOnly, so the owner text names what is used when the hooks are empty,
         // Now() and Sleep(), and false is the ordinary answer in a running server. AllSet reports
         // true only once a test has replaced both; with the clock replaced and the sleep left
         // alone the row still reads false.
         const TLoginClock& c = LoginClock();
         return AllSet(c.Now, c.Sleep);
     }},

    // mail
    CORVANE_HOOK(SpamRazor2ReadyHook, "mail/antispam/rules/RuleSet.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(SpamRazor2CheckHook, "mail/antispam/rules/RuleSet.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(SpamEvalTestHook, "mail/antispam/rules/RuleEvaluation.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(SpamWriteHeadersHook, "mail/antispam/rules/RuleEvaluation.h", S::Installed, "InstallMailHooks (InstallSpamReportHooks)"),
    CORVANE_HOOK(PrepareSpamScanHook, "mail/antispam/SpamStageHooks.h", S::Installed, "InstallMailHooks (PrepareContentFilterRecord)"),
    CORVANE_HOOK(BayesStoreHook, "mail/antispam/SpamStageHooks.h", S::Installed, "InstallMailHooks (InstallBayesUpkeepHooks: BayesStore)"),
    CORVANE_HOOK(LoadSpamRulesHook, "mail/antispam/SpamStageHooks.h", S::Installed, "InstallMailHooks (InstallBayesUpkeepHooks: LoadSpamRules)"),
    CORVANE_HOOK(RunSpamBodyTestsHook, "mail/antispam/SpamStageHooks.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(RunSpamSenderTestsHook, "mail/antispam/SpamStageHooks.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(CheckContentHashHook, "mail/antispam/SpamStageHooks.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(RunSpamCloudCheckHook, "mail/antispam/SpamStageHooks.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(LookupSenderListsForRecipientHook, "mail/antispam/SpamStageHooks.h", S::Installed, "InstallMailHooks (InstallSenderListHooks)"),
    CORVANE_HOOK(LookupSenderListsForMessageHook, "mail/antispam/SpamStageHooks.h", S::Installed, "InstallMailHooks (InstallSenderListHooks)"),
    CORVANE_HOOK(CheckGlobalAddressBookHook, "mail/antispam/SpamStageHooks.h", S::Installed, "InstallMailHooks (InstallSenderListHooks)"),
    CORVANE_HOOK(CheckRecipientAddressBookHook, "mail/antispam/SpamStageHooks.h", S::Installed, "InstallMailHooks (InstallSenderListHooks)"),
    CORVANE_HOOK(GetMessageSenderKeyHook, "mail/antispam/SpamStageHooks.h", S::Installed, "InstallMailHooks (InstallQuarantineHooks)"),
    CORVANE_HOOK(SpamLearningDayHook, "mail/antispam/SpamStageHooks.h", S::TestsOnly, "BayesToday()"),
    CORVANE_HOOK(StartIncomingQueueThreadHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(ScanMessageForVirusesHook, "mail/queue/DeliverySeams.h", S::Installed,
                 "InstallMailHooks (InstallAntiVirusHooks)"),
    CORVANE_HOOK(AVScanFileHook, "mail/antivirus/AntiVirusSeams.h", S::Installed,
                 "InstallMailHooks (InstallAntiVirusHooks)"),
    CORVANE_HOOK(AVRepairFileHook, "mail/antivirus/AntiVirusSeams.h", S::Installed,
                 "InstallMailHooks (InstallAntiVirusHooks)"),
    CORVANE_HOOK(RemoveInfectedAttachmentsHook, "mail/antivirus/AntiVirusSeams.h", S::Installed,
                 "InstallMailHooks (InstallAntiVirusHooks)"),
    CORVANE_HOOK(SendVirusNotificationsHook, "mail/antivirus/AntiVirusSeams.h", S::Installed,
                 "InstallMailHooks (InstallAntiVirusHooks)"),
    {"AvastEngineSeams", "Engine", "mail/antivirus/AntiVirusEngines.h", S::Installed,
     "InstallMailHooks (InstallAvastEngineHooks)", [] {
         // The part name Engine stands for the whole life of the scanner library as the program
         // uses it: loading and unloading, scanning and repairing, asking for information, and
         // looking for and applying updates.
         const TAvastEngineSeams& a = AvastEngineSeams();
         // Written out as a chain of && with the same result as AllSet: evaluated from the left,
         // ended by the first empty hook, true only when each of the seven is set.
         return a.Load.IsSet() && a.Unload.IsSet() && a.Scan.IsSet() && a.Repair.IsSet() &&
                a.GetInfo.IsSet() && a.CheckUpdate.IsSet() && a.ApplyUpdate.IsSet();
     }},
    CORVANE_HOOK(RunSpamChecksHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(ApplySpamScoreHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallSpamPipelineHooks)"),
    CORVANE_HOOK(ClampSpamScoreHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallSpamPipelineHooks)"),
    CORVANE_HOOK(ProcessQuarantineHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallQuarantineHooks)"),
    CORVANE_HOOK(RecordTrainedSenderHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallSenderListHooks)"),
    CORVANE_HOOK(LogSpamResultHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(SharedIMAPFolderHook, "mail/delivery/IMAPFolderNames.h", S::Installed,
                 "InstallMailHooks (InstallIMAPFolderHooks: GetSharedFolderPath)"),
    CORVANE_HOOK(SendACLNotificationHook, "mail/imap/GWFolderSeams.h", S::Installed,
                 "InstallGroupwareHooks (InstallGWMailHooks: SendRightsNotification)"),
    {"GWFolderSeams", "", "mail/imap/GWFolderSeams.h", S::Installed,
     "InstallGroupwareHooks (InstallIMAPGWLinkHooks: TIMAPGWLink)", [] {
         // These seams lead from the mail side to the groupware folders. The single owner,
         // InstallIMAPGWLinkHooks, fills the record, so one row without a part name is enough.
         const TGWFolderSeams& s = GWFolderSeams();
         // Three groups are asked for at once: what is in a mailbox and which folders exist, the
         // items and their removal, and the rights, to list, to read for a group and to set.
         // Listing folders without being able to read their rights would count as not installed.
         return AllSet(s.GetGWMailboxInfo, s.ListGWFolders, s.GetGWFolderItems, s.DeleteGWFolderItem,
                       s.GetGWFolderRightList, s.GetGWGroupAccessRights, s.SetGWFolderRight);
     }},
    CORVANE_HOOK(FormatReasonTextHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(MakeSpamTaggedCopyHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(IsAntiSpamSupportedHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(IsQuarantineSupportedHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(GetChallengeRecipientHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallQuarantineHooks)"),
    CORVANE_HOOK(GetAddressMailboxPathHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallQuarantineHooks)"),
    CORVANE_HOOK(GlobalFilterConditionsHook, "mail/contentfilter/ContentFilterConditions.h", S::Installed, "InstallMailHooks (InstallContentFilterStorageHooks)"),
    CORVANE_HOOK(IsCalDAVEnabledHook, "mail/contentfilter/ParcelLink.h", S::Installed, "InstallWebHooks (the CalDAV switch of LoadWebServiceSwitches)"),
    CORVANE_HOOK(EditAttachmentHook, "mail/contentfilter/ContentFilterConditions.h", S::Installed, "InstallMailHooks (InstallContentFilterActionHooks)"),
    CORVANE_HOOK(StaticFiltersLoadedHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallStaticFilterHooks)"),
    CORVANE_HOOK(RunStaticFiltersHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallStaticFilterHooks)"),
    CORVANE_HOOK(ApplyContentFiltersHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallContentFilterActionHooks)"),
    CORVANE_HOOK(ApplyMessageRulesHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallMessageRuleHooks)"),
    CORVANE_HOOK(PassesListFileHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallListFileHooks)"),
    CORVANE_HOOK(TarpitAppliesHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallListFileHooks)"),
    CORVANE_HOOK(TarpitAddressHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallTarpitHooks)"),
    CORVANE_HOOK(IsTarpittedHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallTarpitHooks)"),
    CORVANE_HOOK(CountTarpitEventHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallTarpitHooks)"),
    CORVANE_HOOK(DecrementTarpitCountHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallTarpitHooks)"),
    CORVANE_HOOK(ExpandMessageVariablesHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallMessageTemplateHooks)"),
    CORVANE_HOOK(ConvertSenderDomainHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallMessageTransformHooks)"),
    CORVANE_HOOK(GetAttachmentNamesHook, "mail/queue/DeliverySeams.h", S::Installed,
                 "InstallMailHooks (InstallAntiVirusHooks)"),
    CORVANE_HOOK(GetVirusDatabaseDateHook, "mail/queue/DeliverySeams.h", S::Installed,
                 "InstallMailHooks (InstallAntiVirusHooks)"),
    CORVANE_HOOK(DeliverLocalHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(StoreInMailboxHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(SendMessageCopiesHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(DeliverToAccountHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(DeliverToUnknownRecipientHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(ArchiveMessageHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(ExpandAccountVariablesHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallMessageTemplateHooks)"),
    CORVANE_HOOK(LoadTagsFileHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallMessageTransformHooks)"),
    CORVANE_HOOK(TagsApplyToRecipientHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallMessageTransformHooks)"),
    CORVANE_HOOK(ApplyTagsHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallMessageTransformHooks)"),
    CORVANE_HOOK(SendMessageAsIMHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallExecutableAccountHooks: SendMessageAsIM)"),
    CORVANE_HOOK(SendMessageAsSMSHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallExecutableAccountHooks: SendMessageAsSMS)"),
    CORVANE_HOOK(SetConnectionRecipientsHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(PutIntoOutgoingQueueHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(DeliverMessageFileHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(BounceMessageHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(SendDSNHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(ReverseDNSNameHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallDNSCheckHooks)"),
    CORVANE_HOOK(MakeSRSAddressHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallSRSHooks: BuildSRSAddress)"),
    CORVANE_HOOK(CheckDialupTriggerHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(SMTPServiceStateHook, "mail/queue/DeliverySeams.h", S::WhileRunning, "corvane-smtpd: TSMTPForm sets it once the service has started and removes it when it stops"),
    CORVANE_HOOK(ShouldBounceHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallSMTPHooks"),
    CORVANE_HOOK(FormatMessageSummaryHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallSMTPHooks"),
    CORVANE_HOOK(IsNoReplyAddressHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallSMTPHooks"),
    CORVANE_HOOK(EvaluateRecipientRulesHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallMessageRuleHooks)"),
    CORVANE_HOOK(ApplyRedirectHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (RouteAddressByFile with redirect.dat)"),
    CORVANE_HOOK(ValidateSRSAddressHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallSRSHooks: IsValidSRSAddress)"),
    CORVANE_HOOK(SenderDomainHasMXHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (CheckDomainMX)"),
    CORVANE_HOOK(CheckDNSBLHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (CheckDNSBlockLists with rbl.dat)"),
    CORVANE_HOOK(CheckListPostingRightsHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallMailingListHooks)"),
    CORVANE_HOOK(CheckGreylistHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallGreylistHooks)"),
    CORVANE_HOOK(VerifyAddressByCalloutHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallSMTPHooks"),
    CORVANE_HOOK(CheckPOPBeforeSMTPHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (IsPOPBeforeSMTPAllowed)"),
    CORVANE_HOOK(CheckAccountSendLimitsHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (CheckSendLimits)"),
    CORVANE_HOOK(SendUnknownRecipientNoticeHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallSystemNoticeHooks: SendUnknownRecipientNotice)"),
    CORVANE_HOOK(MakeNoReplyAddressHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallSMTPHooks"),
    CORVANE_HOOK(SendIMMessageHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallIMHooks (SendIMMessage)"),
    CORVANE_HOOK(DecodeSMSQueueTextHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallSMTPHooks (DecodeSMSQueueText of smtp/sms/SMSClassUnit)"),
    CORVANE_HOOK(EncryptMessageSMIMEHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallGroupwareHooks (InstallSMIMEHooks: EncryptMessageSMIME)"),
    CORVANE_HOOK(NotifyMailboxChangeHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallGroupwareHooks (InstallChangeNotificationHooks: SendChangeNotification)"),
    CORVANE_HOOK(TarpitClockHook, "mail/rules/Tarpit.h", S::TestsOnly, "Now()"),
    CORVANE_HOOK(ListRateClockHook, "mail/lists/ListThread.h", S::TestsOnly, "the steady clock"),
    CORVANE_HOOK(ResolveIMAPFolderHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallIMAPFolderHooks: shared and public folders with the insert right)"),
    CORVANE_HOOK(DeliverToExecutableHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallExecutableAccountHooks: DeliverToExecutable)"),
    CORVANE_HOOK(DeliverToNotificationHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallExecutableAccountHooks: DeliverToNotification)"),
    CORVANE_HOOK(DeliverToCatalogHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),
    CORVANE_HOOK(DeliverToListServerHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallListServerHooks)"),
    CORVANE_HOOK(RunAutoresponderHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (RunAutoresponder)"),
    CORVANE_HOOK(MatchContentFilterFileHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks (InstallContentFilterStorageHooks)"),
    CORVANE_HOOK(RunExternalFilterConditionHook, "mail/queue/DeliverySeams.h", S::Installed, "InstallMailHooks"),

    // config
    CORVANE_HOOK(ServiceIdentitySwitchHook, "config/APIConfiguration.h", S::TestsOnly,
                 "setgroups, setgid and setuid of the process"),
    CORVANE_HOOK(SpamIndexFolderHook, "config/APIConfiguration.h", S::Installed,
                 "InstallConfigHooks (MarkFolderForTraining)"),
    CORVANE_HOOK(AccountFilterRoutineHook, "config/AccountOperations.h", S::Installed,
                 "InstallConfigHooks (InstallAccountFilterHooks: MatchAccountFilter)"),
    CORVANE_HOOK(UserStatisticsExportHook, "config/AccountOperations.h", S::Installed,
                 "InstallConfigHooks (ExportUserStatistics of store/UserStatistics)"),
    CORVANE_HOOK(AccountAntiSpamTestHook, "config/AccountVariables.h", S::Installed,
                 "InstallConfigHooks (the anti-spam applicability)"),
    CORVANE_HOOK(WebServiceEnabledHook, "config/AccountVariables.h", S::Installed,
                 "InstallWebHooks (the switches of LoadWebServiceSwitches)"),
    CORVANE_HOOK(RuleLinesToContentXMLHook, "config/ContentFilterXML.h", S::Installed,
                 "InstallConfigHooks (the rule conversion)"),
    CORVANE_HOOK(ContentXMLToRuleLinesHook, "config/ContentFilterXML.h", S::Installed,
                 "InstallConfigHooks (the rule conversion)"),
    CORVANE_HOOK(AntiSpamSettingsHook, "config/SystemVariables.h", S::Installed,
                 "InstallConfigHooks (InstallAntiSpamSettingsHook: spam.dat)"),
    CORVANE_HOOK(AntiSpamInfoHook, "config/SystemVariables.h", S::Installed,
                 "InstallConfigHooks (GetBayesInfo: the header of spam.db)"),
    CORVANE_HOOK(AntiVirusInfoHook, "config/SystemVariables.h", S::Installed,
                 "InstallConfigHooks"),
    CORVANE_HOOK(GroupwareSettingsHook, "config/SystemVariables.h", S::Installed,
                 "InstallGroupwareHooks (InstallGWConfigHooks: calendar.dat)"),
    CORVANE_HOOK(GroupwareTableNamesHook, "config/SystemVariables.h", S::Installed,
                 "InstallGroupwareHooks (InstallGWConfigHooks: the CREATETABLE statements)"),
    CORVANE_HOOK(RuleLinesToXMLHook, "config/SystemVariables.h", S::Installed,
                 "InstallConfigHooks (the rule conversion)"),
    CORVANE_HOOK(XMLToRuleLinesHook, "config/SystemVariables.h", S::Installed,
                 "InstallConfigHooks (the rule conversion)"),
    CORVANE_HOOK(MigrationStatisticsHook, "config/SystemVariables.h", S::Installed,
                 "InstallConfigHooks (the account migration's statistics request)"),

    // groupware
    CORVANE_HOOK(GWStatementHook, "groupware/database/GWDatabase.h", S::TestsOnly, "nothing"),

    // smtp
    CORVANE_HOOK(StartSMTPClientThreadHook, "smtp/SMTPClientStart.h", S::Installed, "InstallSMTPHooks"),
    {"SMTPSessionCommands", "Mail", "smtp/SMTPSessionCommands.h", S::Installed,
     "InstallSMTPHooks", [] { return SMTPSessionCommands().Mail.IsSet(); }},
    {"SMTPSessionCommands", "Rcpt", "smtp/SMTPSessionCommands.h", S::Installed,
     "InstallSMTPHooks", [] { return SMTPSessionCommands().Rcpt.IsSet(); }},
    {"SMTPSessionCommands", "Data", "smtp/SMTPSessionCommands.h", S::Installed,
     "InstallSMTPHooks", [] { return SMTPSessionCommands().Data.IsSet(); }},
    {"SMTPSessionCommands", "Bdat", "smtp/SMTPSessionCommands.h", S::Installed,
     "InstallSMTPHooks", [] { return SMTPSessionCommands().Bdat.IsSet(); }},
    {"SMTPServiceSeams", "ReloadContentFilters", "smtp/SMTPService.h", S::Installed,
     "InstallSMTPHooks", [] { return SMTPServiceSeams().ReloadContentFilters.IsSet(); }},
    {"SMTPServiceSeams", "StaticFilters", "smtp/SMTPService.h", S::Installed, "InstallSMTPHooks", [] {
         // Loading and freeing belong together, because what the first builds the second has to
         // release; the row is true only with both in place. StaticFilters in the part text is the
         // name of the pair and not of a member, so searching the record for it finds nothing.
         // AVTables, AntiSpam and ServiceCommands further down are group names of the same kind.
         const TSMTPServiceSeams& s = SMTPServiceSeams();
         return AllSet(s.LoadStaticFilters, s.FreeStaticFilters);
     }},
    {"SMTPServiceSeams", "AVTables", "smtp/SMTPService.h", S::Installed, "InstallSMTPHooks", [] {
         // AVTables covers the reload of the configuration and the loading of the filters.
         // Starting the engines is a separate row, InitAVEngines, so tables that are ready and
         // engines that are not can be told apart.
         const TSMTPServiceSeams& s = SMTPServiceSeams();
         return AllSet(s.ReloadAVConfig, s.LoadAVFilters);
     }},
    {"SMTPServiceSeams", "InitAVEngines", "smtp/SMTPService.h", S::Installed,
     "InstallSMTPHooks", [] { return SMTPServiceSeams().InitAVEngines.IsSet(); }},
    {"SMTPServiceSeams", "AntiSpam", "smtp/SMTPService.h", S::Installed,
     "InstallSMTPHooks (mail/antispam/BayesUpkeep)", [] {
         // The upkeep the SMTP service runs for the spam filter: training from folders, writing
         // out the database and saving the statistics.
         const TSMTPServiceSeams& s = SMTPServiceSeams();
         // The three come from one module, named in the owner text, so they are expected to be set
         // or empty together. A single false among them has the same effect on the row as three.
         return AllSet(s.ProcessSpamTrainingFolders, s.FlushBayesDatabase,
                       s.SaveSpamAssassinStatistics);
     }},
    {"SMTPServiceSeams", "HandleChallengeCall", "smtp/SMTPService.h", S::Installed,
     "InstallSMTPHooks (HandleChallengeCall)",
     [] { return SMTPServiceSeams().HandleChallengeCall.IsSet(); }},
    {"SMTPServiceCommandSeams", "AppendListMembersForEXPN", "smtp/SMTPServiceCommands.h",
     S::Installed, "InstallSMTPHooks (AppendExpandedListMembers)",
     [] { return SMTPServiceCommandSeams().AppendListMembersForEXPN.IsSet(); }},
    {"SMTPServiceCommandSeams", "IsDomainAdministeredBy", "smtp/SMTPServiceCommands.h",
     S::Installed, "InstallSMTPHooks (IsDomainAllowedForAccount: domain.dat of the mailbox)",
     [] { return SMTPServiceCommandSeams().IsDomainAdministeredBy.IsSet(); }},
    {"SMTPSessionCommands", "ServiceCommands", "smtp/SMTPSessionCommands.h", S::Installed,
     "InstallSMTPHooks", [] {
         // The commands outside the transfer of a message share this row, while MAIL, RCPT, DATA
         // and BDAT have a row each in the same record. A missing DATA handler is therefore named
         // exactly, and a missing VRFY only as one of five. ServiceCommands is a group name for
         // Help, Expn, Vrfy, Etrn and Atrn.
         const TSMTPSessionCommands& c = SMTPSessionCommands();
         return AllSet(c.Help, c.Expn, c.Vrfy, c.Etrn, c.Atrn);
     }},

    // imap
    {"POP3ServiceSeams", "LoadCalendarConfig", "imap/POP3Service.h", S::Installed,
     "InstallIMAPHooks (the groupware layer's LoadCalendarConfig and LoadCalendarConstants)", [] {
         // The configuration and the constants of the groupware layer are loaded by two hooks that
         // InstallIMAPHooks sets. The download scheduler of the same record is in the next row,
         // since its owner is another one and it can be missing by itself.
         const TPOP3ServiceSeams& s = POP3ServiceSeams();
         return AllSet(s.LoadCalendarConfig, s.LoadCalendarConstants);
     }},
    {"POP3ServiceSeams", "RunDownloadScheduler", "imap/POP3Service.h", S::Installed,
     "the remote-account download scheduler of the POP3 and IMAP service",
     [] { return POP3ServiceSeams().RunDownloadScheduler.IsSet(); }},
    {"IMAPCommandHandlers", "", "imap/IMAPServerThread.h", S::Installed,
     "InstallIMAPHooks (the mailbox, message, quota, ACL, metadata, IDLE and APPEND commands and the groupware mode)", [] {
         // The largest record of the table, with 33 handlers. One row is enough because
         // InstallIMAPHooks is named as the owner of the whole record, but it also means that one
         // missing command makes the row false without naming the command; to find it, go through
         // the list below member by member.
         const TIMAPCommandHandlers& h = IMAPCommandHandlers();
         // Most of the members answer an IMAP command of the same name. NotifyMailboxChanges,
         // CloseMailbox and EnableGroupwareLink are not commands of the protocol but steps that
         // the session takes itself, and they are needed just as much for the row to be true. A
         // new handler has to be added here by hand, as nothing ties this list to the record.
         return AllSet(h.XCorvaneServer, h.Unselect, h.Select, h.Create, h.Delete, h.Rename,
                       h.Close, h.Check, h.Subscribe, h.Unsubscribe, h.List, h.Status, h.Append,
                       h.Expunge, h.Copy, h.Store, h.Search, h.Sort, h.Thread, h.Fetch,
                       h.GetQuotaRoot, h.GetQuota, h.MyRights, h.ListRights, h.SetACL, h.GetACL,
                       h.GetMetadata, h.SetMetadata, h.Idle, h.Namespace, h.NotifyMailboxChanges,
                       h.CloseMailbox, h.EnableGroupwareLink);
     }},
    CORVANE_HOOK(IMAPMigrationLoginHook, "imap/IMAPServerThread.h", S::Installed,
                 "InstallIMAPHooks (InstallDownloadScheduler: CheckMigrationLogin)"),
    CORVANE_HOOK(MigrationLoginTestHook, "mail/remote/AccountMigration.h", S::Installed,
                 "InstallIMAPHooks (InstallDownloadScheduler: the credential test)"),
    CORVANE_HOOK(MigrationPendingHook, "mail/remote/AccountMigration.h", S::Installed,
                 "InstallIMAPHooks (InstallDownloadScheduler)"),

    // im and sip
    {"IMSIPSeams", "", "im/IMService.h", S::Installed,
     "InstallIMSIPSeams (startup/ServerStartup.cpp: the SIP side's entries)", [] {
         // The entries through which the messaging service runs the SIP side: starting and
         // housekeeping, datagrams and connections, closed listeners, statistics and the session
         // list, and the closing. The opposite direction is the SIPServiceSeams row that follows;
         // it has no part name either, but asks only for its Statistics member.
         const TIMSIPSeams& h = IMSIPSeams();
         return AllSet(h.StartSIPServices, h.RunSIPHousekeeping, h.SIPDatagram,
                       h.SIPListenersClosed, h.SIPConnectionThread, h.SIPStatistics, h.SIPSessionList, h.SIPClose);
     }},
    {"SIPServiceSeams", "", "sip/SIPServices.h", S::Installed,
     "InstallIMSIPSeams (startup/ServerStartup.cpp: the IM side's SIP statistics record)",
     [] { return SIPServiceSeams().Statistics.IsSet(); }},
    {"SIPProxySeams", "LogFinishedCall", "sip/SIPCalls.h", S::Installed,
     "InstallSIPRuleSeams (startup/ServerStartup.cpp: the call logs and SIP rules)", [] {
         // SIPProxySeams is divided among five rows, since separate functions of ServerStartup.cpp
         // fill it. The part text names only the first member, LogFinishedCall; the row also
         // stands for applying and loading the SIP rules. If LoadSIPRules alone is empty, the row
         // that turns false is still the one called LogFinishedCall.
         const TSIPProxySeams& h = SIPProxySeams();
         return AllSet(h.LogFinishedCall, h.ApplySIPRules, h.LoadSIPRules);
     }},
    {"SIPProxySeams", "RouteToGateway", "sip/SIPCalls.h", S::Installed,
     "InstallSIPGatewaySeams (startup/ServerStartup.cpp: the SIP gateways)", [] {
         // Again named after the first of its members, here for the gateways: choosing one and
         // finding it, handling responses, loading the list and refreshing the registrations. The
         // relay, the dialer and the host of the primary node follow as rows with one member each,
         // so each can be missing without touching this one.
         const TSIPProxySeams& h = SIPProxySeams();
         return AllSet(h.RouteToGateway, h.FindGateway, h.GatewayResponse, h.OwnResponse,
                       h.LoadGateways, h.RefreshGatewayRegistrations);
     }},
    {"SIPProxySeams", "StartRTPRelay", "sip/SIPCalls.h", S::Installed,
     "InstallRTPRelaySeam (startup/ServerStartup.cpp: the media relay)",
     [] { return SIPProxySeams().StartRTPRelay.IsSet(); }},
    {"SIPProxySeams", "DialerHousekeeping", "sip/SIPCalls.h", S::Installed,
     "InstallSIPDialerSeams (startup/ServerStartup.cpp: the call dialer's expiry)",
     [] { return SIPProxySeams().DialerHousekeeping.IsSet(); }},
    {"SIPProxySeams", "PrimaryNodeHost", "sip/SIPCalls.h", S::Installed,
     "InstallIMSIPSeams (startup/ServerStartup.cpp: SIPClusterPrimaryHost)",
     [] { return SIPProxySeams().PrimaryNodeHost.IsSet(); }},
    CORVANE_HOOK(SIPReferCallHook, "im/IMPipeCalls.h", S::Installed,
                 "InstallIMSIPSeams (startup/ServerStartup.cpp: the call dialer)"),

    // admin
    CORVANE_HOOK(MigrationLoginHook, "admin/AccountObject.h", S::Installed,
                 "InstallAdminHooks (CheckMigrationLogin)"),
    CORVANE_HOOK(IMReadLastValueHook, "admin/IMMessage.h", S::Installed,
                 "InstallIMMessageHooks (startup/ServerStartup.cpp: ReadIMLastValue)"),
    CORVANE_HOOK(IMSendMessageHook, "admin/IMMessage.h", S::Installed,
                 "InstallIMMessageHooks (startup/ServerStartup.cpp: SendIMMessage)"),
    CORVANE_HOOK(MigrationQueueHook, "admin/ServerTriggers.h", S::Installed,
                 "InstallAdminHooks (QueueAccountMigration)"),
    CORVANE_HOOK(MigrationFinishHook, "admin/ServerTriggers.h", S::Installed,
                 "InstallAdminHooks (FinishMigration)"),
    CORVANE_HOOK(ParcelLinkHook, "admin/ServerTriggers.h", S::Installed,
                 "InstallAdminHooks (ApplyParcelLink of mail/contentfilter)"),
};
// clang-format on

#undef CORVANE_HOOK

}  // namespace

// Gives access to the rows without copying them. The array has static storage, so the span and the
// string literals in the rows stay valid while main runs, and a caller may keep them. The rows are
// const, yet two calls of the same row's function can differ, because each call asks the hook as
// it is at that moment.
std::span<const THookEntry> HookTable() {
    // The span takes its length from the array, so a row added to the table is seen by each reader
    // without a count to keep up to date. The order is that of the table, by layer from platform
    // to admin. One accessor can appear in several rows, as SettingsHooks does once for each hook
    // point, so a row is identified by name and part together, not by the name alone.
    return kHookTable;
}

// Returns the enumerator's own spelling for reports and test messages. The views point to string
// literals, so they need no owner and can be kept. The cases are spelled out by hand, so a renamed
// state needs its text changed here as well.
std::string_view HookStateName(THookState state) {
    // There is no default case on purpose of the switch: compilers that check enumerations can
    // then warn when a new state has no text here. Adding a default would silence that warning.
    switch (state) {
        // The state of most rows: the hook is expected to be filled after the install functions
        // have run, and the owner text says by which one. For LoggingHook that is not an install
        // function but each load of the settings, and DoneServerProcess takes it away again.
        case THookState::Installed:
            return "Installed";
        // Used by one row, DnsLogHook. Whether that hook is set follows a system setting,
        // C_System_Log_DNS, which is applied at each load of the settings, so an empty hook is no
        // sign of a forgotten install call.
        case THookState::WhileSetting:
            return "WhileSetting";
        // In normal running these hooks stay empty, and the owner text has a different meaning: it
        // names what is used in place of the hook, such as Now() for a clock or syslog(3) for the
        // log. AccountFileDamageHook is the special case, as mailadm adds its message to it while
        // it runs.
        case THookState::TestsOnly:
            return "TestsOnly";
        // Four rows have this state. Their hooks are filled by a service program in the course of
        // its start, so they are empty in a program that has only run the install functions. The
        // SMTP state hook is removed when the service stops, and the two pipe procedures by
        // ResetServicePipeProcedures.
        case THookState::WhileRunning:
            return "WhileRunning";
        // No row of the table above has this state at present. The case keeps the switch complete
        // for the enumeration, so the name comes out right as soon as a row uses it.
        case THookState::Awaiting:
            return "Awaiting";
    }
    // Reached only by a value that is none of the enumerators above, for example one made by a
    // cast from a number. The empty text keeps the function defined for it, since running off the
    // end without a return would be undefined behaviour; callers that print the name then show
    // nothing in its place.
    return "";
}

}  // namespace corvane
