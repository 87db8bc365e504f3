// Remote accounts: mailboxes on other servers that the POP3/IMAP collection
// service downloads into a local account or domain. All of them live in
// config/remote.cfg as fixed records of 1,828 bytes, each scrambled with
// ScrambleBuffer from offset 0, no header; record n starts at n x 1,828.
//
// Writers hold global lock tlStandard and, between processes, a lock on
// the configuration folder (a writer that cannot have it within 30 seconds
// fails), and replace remote.cfg atomically
// (ReplaceFileAtomic), so a reader sees the old file or the new one, never
// a part and never none. After a change the POP3 service is told to reload
// its list (WM_ServiceReload to stPOP3). Readers take no lock. Nothing here
// raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/DataModel.h"

namespace corvane {

constexpr std::size_t kRemoteConfigSize = 1828;

#pragma pack(push, 1)

// One remote account.
struct TRemoteConfig {
    ShortString<63> Name;           // RA_Name; first ';'-item names it in the change log
    ShortString<191> ForwardTo;     // RA_ForwardTo: local address or domain
    TSchedule Schedule;             // RA_Schedule
    ShortString<255> Server;        // RA_Server: host (and port)
    ShortString<127> UserName;      // RA_UserName
    ByteBool DomainPOP;             // RA_DomainPOP
    ShortString<63> ExtraForward;   // RA_ExtraForward
    ShortString<60> MatchEmail;     // RA_MatchEmail
    ByteBool UseIMAP;               // RA_IMAP
    ByteBool NoReceived;            // RA_NoReceived
    ByteBool ParseHeaders;          // RA_XEnvelopeTo
    ByteBool NoNames;               // RA_NoNames
    ShortString<127> Password;      // RA_Password
    ShortString<63> AccountDomain;  // RA_DomainString
    std::uint8_t Reserved1[21];
    ByteBool Disabled;     // RA_Enabled is its negation
    ByteBool NotifyAdmin;  // RA_NotifyAdmin
    TRemoteSSL TLSMode;    // RA_TLSSSL: rsDetect, rsDirect or rsDisable
    ByteBool ReceiveAll;   // RA_ReceiveAll
    ByteBool ConvertDomains;
    ByteBool Routing;
    ByteBool Dedupe;
    std::uint16_t DeleteOlderDays;  // RA_DeleteOlder, 0 = off
    std::uint16_t DeleteCount;      // RA_DeleteCount
    ShortString<31> Reserved2;
    ByteBool APOP;
    ByteBool LeaveOnServer;     // RA_LeaveMessagesOnServer
    ShortString<255> DataFile;  // RA_LeaveMessageFile: base name of the data files
    // The folder downloaded messages are filed into instead of being
    // delivered (set by the migration and for a folder in ForwardTo).
    ShortString<255> TargetFolder;
    std::uint32_t Reserved4;
};

#pragma pack(pop)

static_assert(sizeof(TRemoteConfig) == kRemoteConfigSize);
static_assert(alignof(TRemoteConfig) == 1);
static_assert(offsetof(TRemoteConfig, Name) == 0);
static_assert(offsetof(TRemoteConfig, ForwardTo) == 64);
static_assert(offsetof(TRemoteConfig, Schedule) == 256);
static_assert(offsetof(TRemoteConfig, Server) == 540);
static_assert(offsetof(TRemoteConfig, UserName) == 796);
static_assert(offsetof(TRemoteConfig, DomainPOP) == 924);
static_assert(offsetof(TRemoteConfig, ExtraForward) == 925);
static_assert(offsetof(TRemoteConfig, MatchEmail) == 989);
static_assert(offsetof(TRemoteConfig, UseIMAP) == 1050);
static_assert(offsetof(TRemoteConfig, NoReceived) == 1051);
static_assert(offsetof(TRemoteConfig, ParseHeaders) == 1052);
static_assert(offsetof(TRemoteConfig, NoNames) == 1053);
static_assert(offsetof(TRemoteConfig, Password) == 1054);
static_assert(offsetof(TRemoteConfig, AccountDomain) == 1182);
static_assert(offsetof(TRemoteConfig, Reserved1) == 1246);
static_assert(offsetof(TRemoteConfig, Disabled) == 1267);
static_assert(offsetof(TRemoteConfig, NotifyAdmin) == 1268);
static_assert(offsetof(TRemoteConfig, TLSMode) == 1269);
static_assert(offsetof(TRemoteConfig, ReceiveAll) == 1270);
static_assert(offsetof(TRemoteConfig, ConvertDomains) == 1271);
static_assert(offsetof(TRemoteConfig, Routing) == 1272);
static_assert(offsetof(TRemoteConfig, Dedupe) == 1273);
static_assert(offsetof(TRemoteConfig, DeleteOlderDays) == 1274);
static_assert(offsetof(TRemoteConfig, DeleteCount) == 1276);
static_assert(offsetof(TRemoteConfig, Reserved2) == 1278);
static_assert(offsetof(TRemoteConfig, APOP) == 1310);
static_assert(offsetof(TRemoteConfig, LeaveOnServer) == 1311);
static_assert(offsetof(TRemoteConfig, DataFile) == 1312);
static_assert(offsetof(TRemoteConfig, TargetFolder) == 1568);
static_assert(offsetof(TRemoteConfig, Reserved4) == 1824);

// ConfigFolder + "remote.cfg".
std::string RemoteConfigFileName();

// The number of records of remote.cfg (0 when it cannot be read). When
// Index is below it (as unsigned: a negative Index never is), record Index
// is read and unscrambled into Config; otherwise Config is left alone.
std::int32_t LoadRemoteAccount(TRemoteConfig& config, std::int32_t index);

// What a caller read a remote account with: the record it means to
// replace must still carry this name and data file.
struct TRemoteIdentity {
    std::string_view Name;
    std::string_view DataFile;
};

// Writes Config as record Index (-1, or the record count, appends; an Index
// past the end is refused). Expected, when given, must match record Index
// (exactly) under the writers' lock, else nothing is written (and nothing
// told) and the result is false. Who is the change log's author. Otherwise
// the POP3 service is told to reload whatever the result.
bool SaveRemoteAccount(const TRemoteConfig& config, std::int32_t index, std::string_view who,
                       const TRemoteIdentity* expected = nullptr);

// Removes record Index (later records move down one place) and its data
// files: DataFile and DataFile + ".hdr", ".dom", ".rt", ".rules.dat",
// resolved against the installation and deleted only when they lie inside
// it. False, with remote.cfg unchanged, when there is no such record. The
// POP3 service is told to reload after a removal.
bool DeleteRemoteAccount(std::int32_t index, std::string_view who);

// Removes every record whose AccountDomain is Domain (without regard to
// case), keeping the order of the others; their data files stay. True when
// there is no remote.cfg or it was rewritten (or nothing had to go).
bool DeleteDomainRemoteAccounts(std::string_view domain);

// Sets AccountDomain to NewName in every record whose AccountDomain is
// OldName (without regard to case). True when nothing had to change or
// remote.cfg was rewritten.
bool RenameRemoteAccountsDomain(std::string_view oldName, std::string_view newName);

// The account's name in the change log: the first ';'-item of Name + "@"
// + AccountDomain.
std::string RemoteAccountAddress(const TRemoteConfig& config);

}  // namespace corvane
