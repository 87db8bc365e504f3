// The vocabulary of the whole server: the fixed-length string types, the
// enumerations that settings, accounts, domains, logs and services are
// expressed in, the small records stored inside larger records and files,
// a few in-memory records, and the record scrambler through which every
// persisted record passes on its way to and from disk.
//
// Persisted records are packed (no filler bytes), little-endian, and hold
// their texts as ShortString<N>. A Boolean inside a record is one byte
// (ByteBool) so that any stored non-zero value reads as true without the
// undefined behaviour a C++ bool would have; LongBool is the 4-byte form.
// Every enumeration has a one-byte underlying type and its members in
// ordinal order, the first being 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/service/ServiceTable.h"
#include "platform/rtl/ShortString.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

// A stored Boolean of one byte: 0 false, any other value true.
using ByteBool = std::uint8_t;
// A stored Boolean of four bytes: 0 false, any other value true.
using LongBool = std::uint32_t;

// ---------------------------------------------------------------------------
// Fixed-length string types (capacity in characters; stored in capacity + 1
// bytes, the length byte first).

using VeryShortString = ShortString<127>;
using DomainString = ShortString<95>;
using VeryVeryShortString = ShortString<63>;
using VeryVeryVeryShortString = ShortString<31>;

// ---------------------------------------------------------------------------
// Enumerations.

// The log a line goes to.
enum TLogType : std::uint8_t {
    ltSMTP,
    ltPOP3,
    ltIMAP,
    ltControl,
    ltAV,
    ltIM,
    ltIMArchive,
    ltCalendar,
    ltFTP,
    ltAS,
    ltSIP,
    ltMaintenance,
    ltError,
    ltSpamReport,
    ltWebClient,
    ltSyncML,
    ltIMPresence,
    ltCalDAV,
    ltNone,
    ltOther,
    ltMailQueue,
    ltSMS,
    ltLDAP,
    ltPHPError,
    ltSyncPush,
    ltActiveSync,
    ltLogAnalyzer,
    ltSIPCalls,
    ltAPI,
    ltDNS,
    ltPurple
};

// TServiceType, the services by kind, lives with the service table.

// Index into the global lock table.
enum TThreadLockType : std::uint8_t {
    tlStandard,
    tlQueue,
    tlListServer,
    tlFile,
    tlCache,
    tlDB,
    tlProxy,
    tlHash,
    tlPurple,
    tlLog,
    tlPOPSMTP
};

// Outcome of processing one message.
enum TDeliveryErr : std::uint8_t {
    deNone,
    deError,
    deTooData,
    deContentFilter,
    deVirus,
    deStaticFilter,
    deBWFilter,
    deSpam,
    deSession
};

// A service's logging level.
enum TLoggingType : std::uint8_t { ltNo, ltDebug, ltSummary, ltDebugSummary, ltExtended };

// Timing of one schedule entry.
enum TScheduleType : std::uint8_t { stEvery, stOnce, stDisabled, stMonthlyEvery, stMonthlyOnce };

// Anti-virus update timing.
enum TAVScheduleType : std::uint8_t { astDisabled, astOnce, astEvery };

// Account storage mode: cached file store, plain file store, SQL database.
enum TDBSetting : std::uint8_t { dbCache, dbStandard, dbDB };

// Which mail the archive keeps.
enum TArchiveMailMode : std::uint8_t { ammBoth, ammInbox, ammBothRoot, ammInboxRoot };

// Media relay mode of the SIP service.
enum TRTPProxy : std::uint8_t { rtpExternal, rtpNone, rtpAll };

// How domains are listed.
enum TDomainListType : std::uint8_t { dltDomain, dltDescDomain, dltDomainDesc };

// Start mode of a service.
enum TServiceStartup : std::uint8_t { ssAutomatic, ssManual };

// Anti-virus action.
enum TAttachmentActionType : std::uint8_t { vtNone, vtReject, vtRemove, vtDelete };

// Platform the settings were written on.
enum TPlatform : std::uint8_t { pWindows, pLinux };

// Protocols used by the mailbox migration.
enum TMigrateService : std::uint8_t { msvBoth, msvPOP3, msvIMAP };

// Message handling of the mailbox migration.
enum TMessageProcessType : std::uint8_t { mptStd, mptExtended, mptUsername };

// Which senders get bounces.
enum TBounceBackMode : std::uint8_t { bbmAll, bbmNone, bbmLocal };

// Time stamp style of log lines.
enum TServiceLogTimeFormat : std::uint8_t { sltfTime, sltfScientific, sltfRFC822 };

// Folder-size cache mode.
enum TDirectoryCacheType : std::uint8_t { dctDirect, dctNone, dctWave };

// TLS use of a remote-account or remote-server connection.
enum TRemoteSSL : std::uint8_t { rsDetect, rsDirect, rsDisable };

// Action of a static-route account.
enum TStaticRouteActivity : std::uint8_t {
    sraForwardAddress,
    sraForwardDomain,
    sraForwardHost,
    sraDelete,
    sraDeliverToThisDomain
};

// How an external filter is called.
enum TExternalFilterType : std::uint8_t { eftStdCall, eftCdecl, eftExecutable, eftURL };

// How an executable account or task is called.
enum TExecutableType : std::uint8_t { etExecutable, etStdCall, etCdecl, etURL };

// Which messages a filter applies to.
enum TFilterType : std::uint8_t { ftAll, ftNone, ftFilter };

// The item a content-filter condition tests.
enum THeaderType : std::uint8_t {
    htFrom,
    htTo,
    htSubject,
    htCc,
    htBcc,
    htDate,
    htBody,
    htReplyTo,
    htAttachment,
    htRecipient,
    htSender,
    htCustom,
    htAny,
    htBodyA,
    htHasAttachment,
    htIP,
    htHostName,
    htStripAttachment,
    htRenameAttachment,
    htPTRRecord,
    htIsSpam,
    htSpamProcess,
    htHasCharset,
    htSMTPAuth,
    htAVChecked,
    htAll,
    htSizeLower,
    htSizeGreater,
    htLocalIP,
    htIPSender,
    htPriority,
    htScore,
    htSenderRecipient,
    htTimeCondition
};

// The comparison of a content-filter condition.
enum TContainType : std::uint8_t {
    ctIs,
    ctIsNot,
    ctStart,
    ctEnd,
    ctContain,
    ctNoContain,
    ctNoStart,
    ctNoEnd,
    ctContainList,
    ctNoContainList,
    ctRegEx,
    ctNoRegEx,
    ctContainFile,
    ctNoContainFile
};

// Account kind, the first byte of an account record.
enum TAliasAttribute : std::uint8_t {
    aaUser,
    aaMailingList,
    aaExecutable,
    aaNotification,
    aaStaticRoute,
    aaCatalog,
    aaListServer,
    aaGroup
};

// An account's state.
enum TUserState : std::uint8_t { usNone, usDisabledPickup, usDisabledReceive, usTarpit };

// Sender of mailing-list copies.
enum TListSender : std::uint8_t { lsEmpty, lsSender, lsOwner };

// Members of a mailing list.
enum TAllList : std::uint8_t { alListFile, alDomain, alAll, alDomainAdmins, alAdmins, alODBC };

// Autoresponder mode.
enum TResponder : std::uint8_t { rNone, rAll, rOnce, rPeriod };

// Protocols an account may use.
enum TAccountType : std::uint8_t { atPOP3, atIMAPPOP3, atIMAP };

// Filtering of a static route.
enum TRouteFilter : std::uint8_t { rfFilter, rfExternal, rfAll };

// Spam folder use of an account.
enum TSpamFoldermode : std::uint8_t { sfmDefault, sfmNoFolder, sfmFolder };

// An account's authentication mode.
enum TAuthMode : std::uint8_t { amStandard, amNT, amAD, amAny };

// Spam report mode of an account.
enum TReportMode : std::uint8_t { rmDisabled, rmDefault, rmNew, rmAll };

// Which header a list sets.
enum TMailHeaderValue : std::uint8_t { mhvFrom, mhvReplyTo };

// Whether a list sets it.
enum TMailHeaderSet : std::uint8_t { mhsOff, mhsOn, mhsBoth };

// How a task sends its result.
enum TSendSendType : std::uint8_t { sstEmail, sstIM, sstEmailIM };

// Kind of a domain.
enum TDomainType : std::uint8_t { dtStandard, dtETRNQue, dtAlias, dtBackup, dtDistributed };

// Handling of mail to unknown users of a domain.
enum TUnknownUsersType : std::uint8_t { uutReject, uutForward, uutDelete };

// How a backup domain verifies recipients.
enum TDomainVerifyType : std::uint8_t { dvtDefault, dvtRCPT, dvtVRFY };

// Event that triggers a task.
enum TEventID : std::uint8_t { eidStart, eidStop, eidSettings, eidNone };

// Service of a statistics record.
enum TStatServiceType : std::uint8_t { ssSMTP, ssPOP3, ssIMAP };

// Which time stamp of TUserAccess an access updates.
enum TAccessType : std::uint8_t { atLastSent, atLastReceived, atLastLogin, atLastPOPIMAPLogin };

// Ordinals that files, pipe requests and tables rely on.
static_assert(ltPurple == 30 && stNone == 24 && tlPOPSMTP == 10 && htTimeCondition == 33);
static_assert(ctNoContainFile == 13 && aaGroup == 7 && atLastPOPIMAPLogin == 3);
static_assert(sizeof(TLogType) == 1 && sizeof(TServiceType) == 1 && sizeof(THeaderType) == 1);

// ---------------------------------------------------------------------------
// Small persisted records.

#pragma pack(push, 1)

// One entry of a schedule.
struct TItemSchedule {
    // Sunday first. For the monthly kinds the first four bytes hold instead
    // the month-day set: a little-endian word with bit d set for day d.
    ByteBool WeekDays[7];
    TScheduleType ScheduleType;
    TDateTime OnceAt;    // time of day of the once kinds
    std::int32_t Every;  // interval in seconds of the every kinds
    ByteBool WholeDay;   // no time window for the every kinds
    std::uint8_t Reserved[3];
    TDateTime BetweenFrom;
    TDateTime BetweenTo;
};
static_assert(sizeof(TItemSchedule) == 40);
static_assert(offsetof(TItemSchedule, ScheduleType) == 7);
static_assert(offsetof(TItemSchedule, OnceAt) == 8);
static_assert(offsetof(TItemSchedule, Every) == 16);
static_assert(offsetof(TItemSchedule, WholeDay) == 20);
static_assert(offsetof(TItemSchedule, Reserved) == 21);
static_assert(offsetof(TItemSchedule, BetweenFrom) == 24);
static_assert(offsetof(TItemSchedule, BetweenTo) == 32);

// Up to seven schedule entries, Count of them in use.
struct TSchedule {
    std::uint16_t Count;
    ByteBool ForceDial;
    ByteBool Flag3;
    TItemSchedule Items[7];
};
static_assert(sizeof(TSchedule) == 284);
static_assert(offsetof(TSchedule, ForceDial) == 2);
static_assert(offsetof(TSchedule, Flag3) == 3);
static_assert(offsetof(TSchedule, Items) == 4);

// A record of popsmtp.dat: a client address and its last POP3 or IMAP login.
struct TPOPSMTPRecord {
    ShortString<55> ClientAddress;
    TDateTime LastLogin;
};
static_assert(sizeof(TPOPSMTPRecord) == 64);
static_assert(offsetof(TPOPSMTPRecord, LastLogin) == 56);

// A key and its value; the per-address server-title list holds these.
struct TServerString {
    ShortString<255> Key;
    ShortString<255> Value;
};
static_assert(sizeof(TServerString) == 512);
static_assert(offsetof(TServerString, Value) == 256);

// Traffic monitor figures of one service, kept in the settings record.
struct TServiceMonitor {
    std::uint32_t Data;
    std::uint32_t Conn;
};
static_assert(sizeof(TServiceMonitor) == 8);
static_assert(offsetof(TServiceMonitor, Conn) == 4);

// Four 32-bit values and 240 reserved bytes; the settings record holds one,
// so its fields carry the names of the settings stored in them.
struct TRecordExtension {
    std::int32_t Value1;
    std::int32_t Value2;
    // Values above 5,242,880 become 0 at every load.
    std::int32_t C_System_Logging_General_LogCache;
    std::int32_t C_System_Conn_DialOnDemandExceed;
    std::uint8_t Reserved[240];
};
static_assert(sizeof(TRecordExtension) == 256);
static_assert(offsetof(TRecordExtension, Value2) == 4);
static_assert(offsetof(TRecordExtension, C_System_Logging_General_LogCache) == 8);
static_assert(offsetof(TRecordExtension, C_System_Conn_DialOnDemandExceed) == 12);
static_assert(offsetof(TRecordExtension, Reserved) == 16);

// Per-account send limits of one day (limits.dat).
struct TUserLimit {
    TDateTime Day;  // whole date, time 0
    std::uint32_t SentMessages;
    std::uint32_t SentKBytes;
};
static_assert(sizeof(TUserLimit) == 16);
static_assert(offsetof(TUserLimit, SentMessages) == 8);
static_assert(offsetof(TUserLimit, SentKBytes) == 12);

// One day of one account's traffic (userstat.dat).
struct TUserStat {
    TDateTime Day;
    std::uint32_t MessagesReceived;
    std::uint32_t MessagesSent;
    std::uint32_t MessagesSentOut;
    std::uint32_t BytesReceived;
    std::uint32_t BytesSent;
    std::uint32_t BytesSentOut;
};
static_assert(sizeof(TUserStat) == 32);
static_assert(offsetof(TUserStat, MessagesReceived) == 8);
static_assert(offsetof(TUserStat, MessagesSent) == 12);
static_assert(offsetof(TUserStat, MessagesSentOut) == 16);
static_assert(offsetof(TUserStat, BytesReceived) == 20);
static_assert(offsetof(TUserStat, BytesSent) == 24);
static_assert(offsetof(TUserStat, BytesSentOut) == 28);

// The six counters of TUserStat as 64-bit totals, without the day.
struct TUserStat64 {
    std::int64_t MessagesReceived;
    std::int64_t MessagesSent;
    std::int64_t MessagesSentOut;
    std::int64_t BytesReceived;
    std::int64_t BytesSent;
    std::int64_t BytesSentOut;
};
static_assert(sizeof(TUserStat64) == 48);
static_assert(offsetof(TUserStat64, BytesSentOut) == 40);

// Per-account access stamps (useraccess.dat), selected by TAccessType.
struct TUserAccess {
    TDateTime LastSent;
    TDateTime LastReceived;
    TDateTime LastLogin;  // any kind of log-in
    VeryVeryShortString LastLoginAddress;
    TDateTime LastPOPIMAPLogin;
    VeryVeryShortString LastPOPIMAPLoginAddress;
};
static_assert(sizeof(TUserAccess) == 160);
static_assert(offsetof(TUserAccess, LastReceived) == 8);
static_assert(offsetof(TUserAccess, LastLogin) == 16);
static_assert(offsetof(TUserAccess, LastLoginAddress) == 24);
static_assert(offsetof(TUserAccess, LastPOPIMAPLogin) == 88);
static_assert(offsetof(TUserAccess, LastPOPIMAPLoginAddress) == 96);

// System statistics (kept in memory only, but packed in this order).
struct TSysStats {
    std::uint32_t DomainCount;
    std::uint32_t AccountCount;
    std::uint32_t MailFiles;
    std::uint32_t QueueFiles;
    std::int64_t MailBytes;
    std::int64_t MailFreeBytes;
    std::int64_t QueueBytes;
    std::uint32_t DomainAccounts;
    std::uint32_t DomainFiles;
    std::int64_t DomainBytes;
    std::int64_t MailBytesAgain;  // the same value as MailBytes
    std::uint32_t AccountFiles;
    std::int64_t AccountBytes;
    std::int64_t AccountDomainBytes;
    std::int64_t MailTotalBytes;
};
static_assert(sizeof(TSysStats) == 92);
static_assert(offsetof(TSysStats, MailBytes) == 16);
static_assert(offsetof(TSysStats, DomainAccounts) == 40);
static_assert(offsetof(TSysStats, DomainBytes) == 48);
static_assert(offsetof(TSysStats, AccountFiles) == 64);
static_assert(offsetof(TSysStats, AccountBytes) == 68);
static_assert(offsetof(TSysStats, MailTotalBytes) == 84);

// One task event. The roles of the texts and flags belong to the task code.
struct TTaskEventItem {
    ShortString<255> Text0;
    ShortString<255> Text256;
    TSchedule Schedule;
    TDateTime Time796;
    TExecutableType ExecutableType;
    ByteBool Flag805;
    ShortString<255> Text806;
    ShortString<255> Text1062;
    ShortString<255> Text1318;
    ShortString<255> Text1574;
    ByteBool Flag1830;
    TSendSendType SendType;
    ByteBool Flag1832;
    TEventID EventID;
};
static_assert(sizeof(TTaskEventItem) == 1834);
static_assert(offsetof(TTaskEventItem, Text256) == 256);
static_assert(offsetof(TTaskEventItem, Schedule) == 512);
static_assert(offsetof(TTaskEventItem, Time796) == 796);
static_assert(offsetof(TTaskEventItem, ExecutableType) == 804);
static_assert(offsetof(TTaskEventItem, Flag805) == 805);
static_assert(offsetof(TTaskEventItem, Text806) == 806);
static_assert(offsetof(TTaskEventItem, Text1062) == 1062);
static_assert(offsetof(TTaskEventItem, Text1318) == 1318);
static_assert(offsetof(TTaskEventItem, Text1574) == 1574);
static_assert(offsetof(TTaskEventItem, Flag1830) == 1830);
static_assert(offsetof(TTaskEventItem, SendType) == 1831);
static_assert(offsetof(TTaskEventItem, Flag1832) == 1832);
static_assert(offsetof(TTaskEventItem, EventID) == 1833);

// One flag per web service, in this order.
struct TWebServicesList {
    ByteBool CalDAV;
    ByteBool SyncML;
    ByteBool ActiveSync;
    ByteBool WebClient;
};
static_assert(sizeof(TWebServicesList) == 4);

struct TWebServicesStruct {
    TWebServicesList ServiceEnabled;
    TWebServicesList ServiceDisable;
};
static_assert(sizeof(TWebServicesStruct) == 8);

// One entry of the old ETRN list of the settings record.
struct TETRNItem {
    VeryVeryShortString Host;
    ShortString<62> Domains;
    ByteBool Flag;
};
static_assert(sizeof(TETRNItem) == 128);
static_assert(offsetof(TETRNItem, Domains) == 64);
static_assert(offsetof(TETRNItem, Flag) == 127);

#pragma pack(pop)

// The old ETRN list inside the settings record: 16 entries.
using TETRNConfig = TETRNItem[16];
static_assert(sizeof(TETRNConfig) == 2048);

// The domain list of old settings files, inside the settings record.
using TMailOldDomain = VeryShortString[100];
static_assert(sizeof(TMailOldDomain) == 12800);

// A growable list of task events.
using TTaskEventList = std::vector<TTaskEventItem>;

// ---------------------------------------------------------------------------
// In-memory records.

// One child process started by a service.
struct TProcessInformation {
    std::int32_t Pid = 0;  // 0 when none is known
    std::string PidFile;   // relative to the installation folder
    TServiceType ServiceType = stNone;
};

// ---------------------------------------------------------------------------
// The record scrambler.

// Scrambles or unscrambles `count` bytes of `buffer` in place: byte i is
// XORed with entry (start + i) mod 16 of a fixed table, so applying it twice
// with the same start restores the data. `start` is the position of the
// first byte within the scrambled whole (a block read from the middle of a
// scrambled file is unscrambled with its file offset as start).
void ScrambleBuffer(void* buffer, std::uint32_t count, std::uint32_t start);

}  // namespace corvane
