// The account record: one TUserSetting of 2,848 bytes per account of a
// domain (a user, a mailing list, an executable, a notification, a static
// route, a catalog, a list server or a group).
//
// The record has a common part (bytes 0..515) and a variant part (bytes
// 516..2847) whose layout the kind byte selects. The variant part is a
// union of one struct per layout; a list server and a group share the
// mailing list's layout. Reserved bytes are kept as read and are zero in
// new records.
//
// Strings are ShortString<N> (a length byte and N characters). Booleans are
// ByteBool. Integers are little-endian, dates TDateTime (8-byte doubles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/DataModel.h"
#include "store/CacheUnit.h"

namespace corvane {

// Bits of TUserSetting::AccessFlags.
enum : std::uint8_t {
    uafAVScan = 0x01,  // all kinds: anti-virus scanning on
    // User accounts: a set bit denies the service.
    uafNoSIP = 0x02,
    uafNoSyncML = 0x04,
    uafNoActiveSync = 0x08,
    uafNoSMS = 0x10,
    uafNoFTP = 0x20,
    uafNoWebDAV = 0x40,
    // Other kinds.
    uafNoAntiSpam = 0x02,
    uafNoQuarantine = 0x04,
};

// Bits of TUserAccount::ClientFlags: a set bit forbids the client.
enum : std::uint16_t {
    ucfNoConnector = 0x0001,
    ucfNoDesktop = 0x0002,
};

// Bits of TUserAccount::CopyFilterFlags.
enum : std::uint8_t {
    ucfFilterIncomingCopies = 0x01,
    ucfFilterOutgoingCopies = 0x02,
};

// Bits of TUserAccount::ServiceFlags (SQL column U_ServicesAccess).
enum : std::uint8_t {
    usfLocalDomainOnly = 0x01,  // may send to local domains only
    // A set bit denies the service.
    usfNoSMTP = 0x02,
    usfNoPOP3IMAP = 0x04,
    usfNoIM = 0x08,
    usfNoWebMail = 0x10,
    usfNoAntiSpam = 0x20,
    usfNoGroupware = 0x40,
    usfNoQuarantine = 0x80,
};

// Bits of TMailingListAccount::ListFlags.
enum : std::uint8_t {
    mlfPersonalized = 0x01,
    mlfNoBlacklistRight = 0x02,
    mlfNoWhitelistRight = 0x04,
    mlfNoVacationRight = 0x08,
    mlfLDAPSync = 0x10,
};

// Bits of TMailingListAccount::GroupFlags.
enum : std::uint8_t {
    mgfGroupwareShared = 0x01,
    mgfGroupwareMembers = 0x02,
    mgfGroupwareMailDelivery = 0x04,
};

// Bits of TMailingListAccount::NotifyFlags and DefaultRights.
enum : std::uint8_t {
    mnfNotifyJoin = 0x01,
    mnfNotifyLeave = 0x02,
    mdrReceive = 0x01,
    mdrPost = 0x02,
    mdrDigest = 0x04,
};

#pragma pack(push, 1)

// Variant of aaUser (offsets in comments are those of the whole record).
struct TUserAccount {
    VeryShortString Mailbox;  // 516, log-in user name
    TUserState State;         // 644
    ByteBool ExpiryOn;        // 645
    std::uint8_t Reserved646[2];
    TDateTime ExpiryDate;    // 648
    ByteBool AddEnvelopeTo;  // 656
    std::uint8_t Reserved657;
    ByteBool ExpiryNotice;  // 658
    std::uint8_t Reserved659;
    // Low 16 bits: days of notice before expiry; high 16 bits: inactivity
    // limit in days (0 = none).
    std::uint32_t NoticeAndInactivity;  // 660
    TAuthMode AuthMode;                 // 664
    TAccountType Protocols;             // 665
    ShortString<91> IMAPMailbox;        // 666
    std::uint16_t ClientFlags;          // 758, ucf* bits
    std::uint32_t MaxMessageSize;       // 760, kB
    ByteBool SpamAdmin;                 // 764
    ByteBool NoMailingLists;            // 765
    TSpamFoldermode SpamFolder;         // 766
    TReportMode QuarantineReports;      // 767
    std::uint8_t Reserved768;
    ByteBool ETRN;                   // 769
    ByteBool DeleteWhenExpired;      // 770
    ByteBool NullAccount;            // 771
    VeryShortString Password;        // 772, coded in storage, plain in memory
    ShortString<116> AuthModeValue;  // 900
    std::uint8_t Reserved1017;
    std::uint16_t SendLimitHigh;  // 1018
    std::uint16_t Reserved1020;
    ByteBool DomainAdmin;            // 1022
    std::uint8_t CopyFilterFlags;    // 1023, ucfFilter* bits
    std::uint16_t SendLimitLow;      // 1024
    std::uint16_t SendVolumeLimit;   // 1026, MB per day
    VeryShortString MailboxPath;     // 1028
    VeryShortString AlternateEmail;  // 1156
    ByteBool Admin;                  // 1284
    ByteBool MailboxLimitOn;         // 1285
    std::uint8_t Reserved1286[2];
    std::int32_t MailboxLimit;      // 1288, kB
    ByteBool RespondOnlyIfToMe;     // 1292
    std::uint8_t Responder;         // 1293, bits 0-1 mode, bits 2-7 period in days
    std::uint8_t ServiceFlags;      // 1294, usf* bits
    ByteBool UseRemoteAddress;      // 1295
    ShortString<255> ForwardTo;     // 1296
    VeryShortString ResponderFile;  // 1552, file;from-to
    VeryVeryShortString ReplyFrom;  // 1680
    VeryVeryShortString Reserved1744;
    VeryShortString CopyIncomingTo;     // 1808
    VeryShortString CopyOutgoingTo;     // 1936
    ShortString<255> NotificationFile;  // 2064
    ByteBool DeleteOlder;               // 2320
    std::uint8_t Reserved2321[3];
    std::int32_t DeleteOlderDays;  // 2324
    ByteBool ForwardOlder;         // 2328
    std::uint8_t Reserved2329[3];
    std::int32_t ForwardOlderDays;    // 2332
    ShortString<255> ForwardOlderTo;  // 2336
    VeryShortString RemoteAddress;    // 2592
    VeryShortString Reserved2720;
};

// Variant of aaMailingList, aaListServer and aaGroup.
struct TMailingListAccount {
    ShortString<255> OwnerAddress;      // 516
    ByteBool CopyToOwner;               // 772
    std::uint8_t Digest;                // 773
    ShortString<255> ListFile;          // 774, list file or members source;allow-subscribers file
    ByteBool ListServer;                // 1030
    ByteBool SendToSender;              // 1031
    ShortString<255> JoinLeaveFiles;    // 1032, join file;leave file
    TAllList SendAllLists;              // 1288
    ShortString<255> HeaderFile;        // 1289
    ShortString<255> FooterFile;        // 1545
    ByteBool ClientModerated;           // 1801
    VeryShortString ModeratedPassword;  // 1802
    ByteBool DenyEXPN;                  // 1930
    ByteBool MaxListOn;                 // 1931
    std::int32_t MaxListSize;           // 1932, kB
    TMailHeaderSet SetValue;            // 1936
    VeryShortString HeaderValue;        // 1937, From|Reply-To
    ShortString<255> HelpFile;          // 2065
    ByteBool MembersOnly;               // 2321
    TMailHeaderSet SetSender;           // 2322
    TMailHeaderValue ValueMode;         // 2323
    VeryShortString SubjectAndHeaders;  // 2324
    ByteBool JoinRight;                 // 2452
    ByteBool LeaveRight;                // 2453
    ByteBool ListsRight;                // 2454
    ByteBool WhichRight;                // 2455
    ByteBool ReviewRight;               // 2456
    ByteBool ListSubject;               // 2457
    TListSender ListSender;             // 2458
    ByteBool SeparateTo;                // 2459
    ByteBool ServerModerated;           // 2460, wins over ClientModerated
    std::uint8_t NotifyFlags;           // 2461, mnf* bits
    ByteBool RemoveDead;                // 2462
    std::uint8_t DefaultRights;         // 2463, mdr* bits
    std::uint32_t ListBatch;            // 2464, messages per minute
    std::uint8_t ListFlags;             // 2468, mlf* bits
    std::uint8_t GroupFlags;            // 2469, mgf* bits
    char GroupwareDefaultRights;        // 2470
    std::int32_t MaxMembers;            // 2471
    std::uint8_t Reserved2475[373];
};

// Variant of aaExecutable.
struct TExecutableAccount {
    ShortString<255> Application;      // 516
    ShortString<255> Parameters;       // 772
    ShortString<255> ExecForwardCopy;  // 1028
    TExecutableType ExecType;          // 1284
    ShortString<255> ExecPass;         // 1285
    std::uint8_t Reserved1541[1307];
};

// Variant of aaNotification.
struct TNotificationAccount {
    ShortString<255> NotifyTo;  // 516
    ByteBool IntoSubject;       // 772
    std::uint8_t Reserved773[3];
    std::int32_t Size;             // 776, bytes
    ByteBool SendTo;               // 780
    ByteBool SendFrom;             // 781
    ByteBool SendSubject;          // 782
    ByteBool SendBody;             // 783
    ByteBool SendDateTime;         // 784
    std::uint8_t FilterType;       // 785, 0 all, 1 none, 2 filter
    std::uint8_t Send;             // 786
    std::uint8_t Kept787;          // 787..1044 and 1301: kept and stored, no meaning here
    std::uint8_t Kept788;          // 788
    ShortString<255> KeptText789;  // 789
    ShortString<255> ForwardCopy;  // 1045
    ByteBool Kept1301;             // 1301
    TListSender Sender;            // 1302
    std::uint8_t Count;            // 1303
    ShortString<255> FilterFile;   // 1304
    ShortString<255> Subject;      // 1560
    ShortString<255> Body;         // 1816
    ShortString<255> File;         // 2072
    ShortString<255> From;         // 2328
    ByteBool IMNotification;       // 2584
    std::uint8_t Reserved2585[263];
};

// Variant of aaStaticRoute.
struct TStaticRouteAccount {
    TStaticRouteActivity Activity;           // 516
    ShortString<255> ActivityValue;          // 517
    ShortString<255> FilterFile;             // 773
    TRouteFilter ExternalFilter;             // 1029
    ShortString<255> ExternalFilterFile;     // 1030
    ByteBool ExternalDomain;                 // 1286
    ShortString<255> SaveTo;                 // 1287
    TExternalFilterType ExternalFilterType;  // 1543
    std::uint8_t Reserved1544[1304];
};

// Variant of aaCatalog.
struct TCatalogAccount {
    ShortString<255> CatalogFile;  // 516
    TListSender CatalogSender;     // 772
    ByteBool CatalogGet;           // 773
    ByteBool CatalogDir;           // 774
    ByteBool CatalogSubject;       // 775
    VeryShortString CatalogPass;   // 776
    ByteBool CatalogSendTo;        // 904
    std::uint8_t Reserved905[1943];
};

// The size of the variant part.
constexpr std::size_t kAccountVariantSize = 2332;

// The variant part; Kind says which member is meant.
union TAccountVariant {
    TAccountVariant() noexcept { std::memset(Raw, 0, sizeof Raw); }
    std::uint8_t Raw[kAccountVariantSize];
    TUserAccount User;
    TMailingListAccount List;  // also list servers and groups
    TExecutableAccount Executable;
    TNotificationAccount Notification;
    TStaticRouteAccount Route;
    TCatalogAccount Catalog;
};

// One account.
struct TUserSetting {
    TAliasAttribute Kind;  // 0, U_Type, selects the variant
    std::uint8_t Reserved1;
    std::uint16_t AntiSpamIndex;   // 2
    ShortString<250> NameComment;  // 4, name;comment
    // Domain table index + 1 of the account's domain, 0 = not set; set by
    // the lookups after a record is found, never relied on as stored.
    std::int32_t DomainIndex;  // 255
    std::uint8_t AccessFlags;  // 259, uaf* bits
    ShortString<255> Aliases;  // 260, ';'-list, the first is the main alias
    TAccountVariant Variant;   // 516

    // A record of all zeros: a user account without any setting.
    TUserSetting() noexcept
        : Kind(aaUser), Reserved1(0), AntiSpamIndex(0), DomainIndex(0), AccessFlags(0) {}

    // The daily message limit: SendLimitLow + 65,536 x SendLimitHigh.
    std::uint32_t SendLimit() const noexcept {
        return Variant.User.SendLimitLow + 65536u * Variant.User.SendLimitHigh;
    }
    // Stores the daily message limit in its two halves.
    void SetSendLimit(std::uint32_t limit) noexcept {
        Variant.User.SendLimitLow = static_cast<std::uint16_t>(limit & 0xFFFF);
        Variant.User.SendLimitHigh = static_cast<std::uint16_t>(limit >> 16);
    }
};

#pragma pack(pop)

// With SetIt stores Value as the account's messages-per-day limit (its two
// 16-bit halves) and returns 0; otherwise returns the stored limit.
inline std::uint32_t AccessNumberSendLimit(TUserSetting& account, std::uint32_t value, bool setIt) {
    if (!setIt) return account.SendLimit();
    account.SetSendLimit(value);
    return 0;
}

static_assert(std::is_trivially_copyable_v<TUserSetting>);
static_assert(sizeof(TUserSetting) == 2848);
static_assert(sizeof(TUserSetting) == kUserSettingRecordSize);
static_assert(alignof(TUserSetting) == 1);
static_assert(sizeof(TAccountVariant) == kAccountVariantSize);
static_assert(sizeof(TUserAccount) == kAccountVariantSize);
static_assert(sizeof(TMailingListAccount) == kAccountVariantSize);
static_assert(sizeof(TExecutableAccount) == kAccountVariantSize);
static_assert(sizeof(TNotificationAccount) == kAccountVariantSize);
static_assert(sizeof(TStaticRouteAccount) == kAccountVariantSize);
static_assert(sizeof(TCatalogAccount) == kAccountVariantSize);

// clang-format off
// Common part.
static_assert(offsetof(TUserSetting, Kind) == 0);
static_assert(offsetof(TUserSetting, Reserved1) == 1);
static_assert(offsetof(TUserSetting, AntiSpamIndex) == 2);
static_assert(offsetof(TUserSetting, NameComment) == 4);
static_assert(offsetof(TUserSetting, DomainIndex) == 255);
static_assert(offsetof(TUserSetting, AccessFlags) == 259);
static_assert(offsetof(TUserSetting, Aliases) == 260);
static_assert(offsetof(TUserSetting, Variant) == 516);

// User accounts.
static_assert(offsetof(TUserSetting, Variant.User.Mailbox) == 516);
static_assert(offsetof(TUserSetting, Variant.User.State) == 644);
static_assert(offsetof(TUserSetting, Variant.User.ExpiryOn) == 645);
static_assert(offsetof(TUserSetting, Variant.User.Reserved646) == 646);
static_assert(offsetof(TUserSetting, Variant.User.ExpiryDate) == 648);
static_assert(offsetof(TUserSetting, Variant.User.AddEnvelopeTo) == 656);
static_assert(offsetof(TUserSetting, Variant.User.Reserved657) == 657);
static_assert(offsetof(TUserSetting, Variant.User.ExpiryNotice) == 658);
static_assert(offsetof(TUserSetting, Variant.User.Reserved659) == 659);
static_assert(offsetof(TUserSetting, Variant.User.NoticeAndInactivity) == 660);
static_assert(offsetof(TUserSetting, Variant.User.AuthMode) == 664);
static_assert(offsetof(TUserSetting, Variant.User.Protocols) == 665);
static_assert(offsetof(TUserSetting, Variant.User.IMAPMailbox) == 666);
static_assert(offsetof(TUserSetting, Variant.User.ClientFlags) == 758);
static_assert(offsetof(TUserSetting, Variant.User.MaxMessageSize) == 760);
static_assert(offsetof(TUserSetting, Variant.User.SpamAdmin) == 764);
static_assert(offsetof(TUserSetting, Variant.User.NoMailingLists) == 765);
static_assert(offsetof(TUserSetting, Variant.User.SpamFolder) == 766);
static_assert(offsetof(TUserSetting, Variant.User.QuarantineReports) == 767);
static_assert(offsetof(TUserSetting, Variant.User.Reserved768) == 768);
static_assert(offsetof(TUserSetting, Variant.User.ETRN) == 769);
static_assert(offsetof(TUserSetting, Variant.User.DeleteWhenExpired) == 770);
static_assert(offsetof(TUserSetting, Variant.User.NullAccount) == 771);
static_assert(offsetof(TUserSetting, Variant.User.Password) == 772);
static_assert(offsetof(TUserSetting, Variant.User.AuthModeValue) == 900);
static_assert(offsetof(TUserSetting, Variant.User.Reserved1017) == 1017);
static_assert(offsetof(TUserSetting, Variant.User.SendLimitHigh) == 1018);
static_assert(offsetof(TUserSetting, Variant.User.Reserved1020) == 1020);
static_assert(offsetof(TUserSetting, Variant.User.DomainAdmin) == 1022);
static_assert(offsetof(TUserSetting, Variant.User.CopyFilterFlags) == 1023);
static_assert(offsetof(TUserSetting, Variant.User.SendLimitLow) == 1024);
static_assert(offsetof(TUserSetting, Variant.User.SendVolumeLimit) == 1026);
static_assert(offsetof(TUserSetting, Variant.User.MailboxPath) == 1028);
static_assert(offsetof(TUserSetting, Variant.User.AlternateEmail) == 1156);
static_assert(offsetof(TUserSetting, Variant.User.Admin) == 1284);
static_assert(offsetof(TUserSetting, Variant.User.MailboxLimitOn) == 1285);
static_assert(offsetof(TUserSetting, Variant.User.Reserved1286) == 1286);
static_assert(offsetof(TUserSetting, Variant.User.MailboxLimit) == 1288);
static_assert(offsetof(TUserSetting, Variant.User.RespondOnlyIfToMe) == 1292);
static_assert(offsetof(TUserSetting, Variant.User.Responder) == 1293);
static_assert(offsetof(TUserSetting, Variant.User.ServiceFlags) == 1294);
static_assert(offsetof(TUserSetting, Variant.User.UseRemoteAddress) == 1295);
static_assert(offsetof(TUserSetting, Variant.User.ForwardTo) == 1296);
static_assert(offsetof(TUserSetting, Variant.User.ResponderFile) == 1552);
static_assert(offsetof(TUserSetting, Variant.User.ReplyFrom) == 1680);
static_assert(offsetof(TUserSetting, Variant.User.Reserved1744) == 1744);
static_assert(offsetof(TUserSetting, Variant.User.CopyIncomingTo) == 1808);
static_assert(offsetof(TUserSetting, Variant.User.CopyOutgoingTo) == 1936);
static_assert(offsetof(TUserSetting, Variant.User.NotificationFile) == 2064);
static_assert(offsetof(TUserSetting, Variant.User.DeleteOlder) == 2320);
static_assert(offsetof(TUserSetting, Variant.User.Reserved2321) == 2321);
static_assert(offsetof(TUserSetting, Variant.User.DeleteOlderDays) == 2324);
static_assert(offsetof(TUserSetting, Variant.User.ForwardOlder) == 2328);
static_assert(offsetof(TUserSetting, Variant.User.Reserved2329) == 2329);
static_assert(offsetof(TUserSetting, Variant.User.ForwardOlderDays) == 2332);
static_assert(offsetof(TUserSetting, Variant.User.ForwardOlderTo) == 2336);
static_assert(offsetof(TUserSetting, Variant.User.RemoteAddress) == 2592);
static_assert(offsetof(TUserSetting, Variant.User.Reserved2720) == 2720);

// Mailing lists, list servers and groups.
static_assert(offsetof(TUserSetting, Variant.List.OwnerAddress) == 516);
static_assert(offsetof(TUserSetting, Variant.List.CopyToOwner) == 772);
static_assert(offsetof(TUserSetting, Variant.List.Digest) == 773);
static_assert(offsetof(TUserSetting, Variant.List.ListFile) == 774);
static_assert(offsetof(TUserSetting, Variant.List.ListServer) == 1030);
static_assert(offsetof(TUserSetting, Variant.List.SendToSender) == 1031);
static_assert(offsetof(TUserSetting, Variant.List.JoinLeaveFiles) == 1032);
static_assert(offsetof(TUserSetting, Variant.List.SendAllLists) == 1288);
static_assert(offsetof(TUserSetting, Variant.List.HeaderFile) == 1289);
static_assert(offsetof(TUserSetting, Variant.List.FooterFile) == 1545);
static_assert(offsetof(TUserSetting, Variant.List.ClientModerated) == 1801);
static_assert(offsetof(TUserSetting, Variant.List.ModeratedPassword) == 1802);
static_assert(offsetof(TUserSetting, Variant.List.DenyEXPN) == 1930);
static_assert(offsetof(TUserSetting, Variant.List.MaxListOn) == 1931);
static_assert(offsetof(TUserSetting, Variant.List.MaxListSize) == 1932);
static_assert(offsetof(TUserSetting, Variant.List.SetValue) == 1936);
static_assert(offsetof(TUserSetting, Variant.List.HeaderValue) == 1937);
static_assert(offsetof(TUserSetting, Variant.List.HelpFile) == 2065);
static_assert(offsetof(TUserSetting, Variant.List.MembersOnly) == 2321);
static_assert(offsetof(TUserSetting, Variant.List.SetSender) == 2322);
static_assert(offsetof(TUserSetting, Variant.List.ValueMode) == 2323);
static_assert(offsetof(TUserSetting, Variant.List.SubjectAndHeaders) == 2324);
static_assert(offsetof(TUserSetting, Variant.List.JoinRight) == 2452);
static_assert(offsetof(TUserSetting, Variant.List.LeaveRight) == 2453);
static_assert(offsetof(TUserSetting, Variant.List.ListsRight) == 2454);
static_assert(offsetof(TUserSetting, Variant.List.WhichRight) == 2455);
static_assert(offsetof(TUserSetting, Variant.List.ReviewRight) == 2456);
static_assert(offsetof(TUserSetting, Variant.List.ListSubject) == 2457);
static_assert(offsetof(TUserSetting, Variant.List.ListSender) == 2458);
static_assert(offsetof(TUserSetting, Variant.List.SeparateTo) == 2459);
static_assert(offsetof(TUserSetting, Variant.List.ServerModerated) == 2460);
static_assert(offsetof(TUserSetting, Variant.List.NotifyFlags) == 2461);
static_assert(offsetof(TUserSetting, Variant.List.RemoveDead) == 2462);
static_assert(offsetof(TUserSetting, Variant.List.DefaultRights) == 2463);
static_assert(offsetof(TUserSetting, Variant.List.ListBatch) == 2464);
static_assert(offsetof(TUserSetting, Variant.List.ListFlags) == 2468);
static_assert(offsetof(TUserSetting, Variant.List.GroupFlags) == 2469);
static_assert(offsetof(TUserSetting, Variant.List.GroupwareDefaultRights) == 2470);
static_assert(offsetof(TUserSetting, Variant.List.MaxMembers) == 2471);
static_assert(offsetof(TUserSetting, Variant.List.Reserved2475) == 2475);

// Executables.
static_assert(offsetof(TUserSetting, Variant.Executable.Application) == 516);
static_assert(offsetof(TUserSetting, Variant.Executable.Parameters) == 772);
static_assert(offsetof(TUserSetting, Variant.Executable.ExecForwardCopy) == 1028);
static_assert(offsetof(TUserSetting, Variant.Executable.ExecType) == 1284);
static_assert(offsetof(TUserSetting, Variant.Executable.ExecPass) == 1285);
static_assert(offsetof(TUserSetting, Variant.Executable.Reserved1541) == 1541);

// Notifications.
static_assert(offsetof(TUserSetting, Variant.Notification.NotifyTo) == 516);
static_assert(offsetof(TUserSetting, Variant.Notification.IntoSubject) == 772);
static_assert(offsetof(TUserSetting, Variant.Notification.Reserved773) == 773);
static_assert(offsetof(TUserSetting, Variant.Notification.Size) == 776);
static_assert(offsetof(TUserSetting, Variant.Notification.SendTo) == 780);
static_assert(offsetof(TUserSetting, Variant.Notification.SendFrom) == 781);
static_assert(offsetof(TUserSetting, Variant.Notification.SendSubject) == 782);
static_assert(offsetof(TUserSetting, Variant.Notification.SendBody) == 783);
static_assert(offsetof(TUserSetting, Variant.Notification.SendDateTime) == 784);
static_assert(offsetof(TUserSetting, Variant.Notification.FilterType) == 785);
static_assert(offsetof(TUserSetting, Variant.Notification.Send) == 786);
static_assert(offsetof(TUserSetting, Variant.Notification.Kept787) == 787);
static_assert(offsetof(TUserSetting, Variant.Notification.Kept788) == 788);
static_assert(offsetof(TUserSetting, Variant.Notification.KeptText789) == 789);
static_assert(offsetof(TUserSetting, Variant.Notification.ForwardCopy) == 1045);
static_assert(offsetof(TUserSetting, Variant.Notification.Kept1301) == 1301);
static_assert(offsetof(TUserSetting, Variant.Notification.Sender) == 1302);
static_assert(offsetof(TUserSetting, Variant.Notification.Count) == 1303);
static_assert(offsetof(TUserSetting, Variant.Notification.FilterFile) == 1304);
static_assert(offsetof(TUserSetting, Variant.Notification.Subject) == 1560);
static_assert(offsetof(TUserSetting, Variant.Notification.Body) == 1816);
static_assert(offsetof(TUserSetting, Variant.Notification.File) == 2072);
static_assert(offsetof(TUserSetting, Variant.Notification.From) == 2328);
static_assert(offsetof(TUserSetting, Variant.Notification.IMNotification) == 2584);
static_assert(offsetof(TUserSetting, Variant.Notification.Reserved2585) == 2585);

// Static routes.
static_assert(offsetof(TUserSetting, Variant.Route.Activity) == 516);
static_assert(offsetof(TUserSetting, Variant.Route.ActivityValue) == 517);
static_assert(offsetof(TUserSetting, Variant.Route.FilterFile) == 773);
static_assert(offsetof(TUserSetting, Variant.Route.ExternalFilter) == 1029);
static_assert(offsetof(TUserSetting, Variant.Route.ExternalFilterFile) == 1030);
static_assert(offsetof(TUserSetting, Variant.Route.ExternalDomain) == 1286);
static_assert(offsetof(TUserSetting, Variant.Route.SaveTo) == 1287);
static_assert(offsetof(TUserSetting, Variant.Route.ExternalFilterType) == 1543);
static_assert(offsetof(TUserSetting, Variant.Route.Reserved1544) == 1544);

// Catalogs.
static_assert(offsetof(TUserSetting, Variant.Catalog.CatalogFile) == 516);
static_assert(offsetof(TUserSetting, Variant.Catalog.CatalogSender) == 772);
static_assert(offsetof(TUserSetting, Variant.Catalog.CatalogGet) == 773);
static_assert(offsetof(TUserSetting, Variant.Catalog.CatalogDir) == 774);
static_assert(offsetof(TUserSetting, Variant.Catalog.CatalogSubject) == 775);
static_assert(offsetof(TUserSetting, Variant.Catalog.CatalogPass) == 776);
static_assert(offsetof(TUserSetting, Variant.Catalog.CatalogSendTo) == 904);
static_assert(offsetof(TUserSetting, Variant.Catalog.Reserved905) == 905);
// clang-format on

// The layout that Kind selects; a kind byte outside the known kinds has
// no string fields beyond the common part.
enum class TAccountLayout : std::uint8_t {
    User,
    List,
    Executable,
    Notification,
    Route,
    Catalog,
    Unknown
};
TAccountLayout AccountLayoutOf(std::uint8_t kind) noexcept;

// Sets the bytes behind the length of every string field of the record's
// common part and of the variant its kind selects to zero (a stored length
// above the capacity is left alone; it reads as the capacity). Records
// written to users.cfg pass through here, so no bytes of an older, longer
// value are left behind in the file.
void ZeroStringTails(TUserSetting& setting) noexcept;

// The first ';'-item of the alias list (the main alias), trimmed.
std::string MainAlias(const TUserSetting& setting);
// The main alias of the ';'-list Aliases.
std::string MainAlias(std::string_view aliases);

// The account's full name: the text before the first ';' of NameComment.
std::string AccountFullName(const TUserSetting& setting);

}  // namespace corvane
