// The small files an account keeps in its folder beside its mail, and the
// checks built on them:
//   useraccess.dat  TUserAccess (160 bytes): last send, receipt and log-in
//                   with the client address;
//   limits.dat      TUserLimit (16 bytes): the day and the messages and
//                   kilobytes sent that day (a domain's own counter lies
//                   in mail root + domain + "/limits.dat");
//   flags.dat       "0" or "1": a quota warning was sent;
//   passchg.dat     empty, its time is the last password change;
//   active.dat      empty, its time is the last activity.
// Records are not scrambled. Every write replaces the file atomically, so a
// service reading it in another process sees the old or the new record;
// concurrent updates of one account may still lose an increment (no lock
// is taken). A file that cannot be read counts as zeros; write failures
// are silent. Nothing here raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DataModel.h"

namespace corvane {

struct TUserSetting;

inline constexpr std::string_view kUserAccessFileName = "useraccess.dat";
inline constexpr std::string_view kUserLimitFileName = "limits.dat";
inline constexpr std::string_view kQuotaFlagFileName = "flags.dat";
inline constexpr std::string_view kPasswordChangeFileName = "passchg.dat";
inline constexpr std::string_view kActiveFileName = "active.dat";

// The folder holding a user's state files (GetAccountMailboxPath of its
// MailboxPath); '' for other kinds and for a user without a mailbox path.
std::string AccountStateFolder(const TUserSetting& setting);

// Records an access of Kind now: atLastSent and atLastReceived their time;
// atLastLogin and atLastPOPIMAPLogin the log-in time and, when Address is
// not empty, the client address; atLastPOPIMAPLogin copies both to the
// POP3/IMAP fields too and, with C_Mail_Security_Relay_POPSMTP and
// C_Mail_Security_Relay_POPSMTPGlobal on, registers the address in the
// global POP-before-SMTP list. Nothing without a mailbox path.
void WriteUserAccess(const TUserSetting& setting, TAccessType kind, std::string_view address);

// Whether IP may relay after a POP3 or IMAP log-in: with CheckAccount, the
// account's last such log-in came from exactly IP no longer than
// C_Mail_Security_Relay_POPSMTPInt minutes ago; else, with
// C_Mail_Security_Relay_POPSMTPGlobal, the global list's answer.
bool IsPOPBeforeSMTPAllowed(const TUserSetting& setting, std::string_view ip, bool checkAccount);

// Reads Folder + "limits.dat" into Limit; a record of another day than Day
// (or none) reads as zeros. True when the file was read.
bool ReadUserLimit(std::string_view folder, TUserLimit& limit, TDateTime day);

// Today's counters of the account and, with
// C_Accounts_Global_Domains_UseDomainLimits and a Domain, of the domain
// (zeros otherwise).
void ReadAccountLimits(const TUserSetting& setting, std::string_view domain,
                       TUserLimit& accountLimit, TUserLimit& domainLimit);

// Counts Count messages of Size bytes each as sent today: Count messages
// and (Count x Size) div 1,024 kB (the product in 64 bits), in the
// account's limits.dat and, with domain limits on, the domain's. A counter
// stops at its largest value instead of wrapping.
void AddToUserLimits(const TUserSetting& setting, std::string_view domain, std::uint32_t count,
                     std::uint32_t size);

// Whether the account of Address (the primary domain for an address
// without '@') may still send today under the domain's limits
// (D_VolumeLimit kB, D_NumberLimit messages) and its own (U_MegabyteSendLimit
// MB and U_NumberSendLimit messages, a 0 taking the domain's D_UserMB and
// D_UserNumber).
bool CheckSendLimits(const TUserSetting& setting, std::string_view address);

// Whether a message of Size bytes still fits the account's mailbox limit
// (U_MaxBoxSize, or the domain's D_UserMailbox with user limits on) and the
// domain's disk quota. With C_Accounts_Global_Domains_WarnMailboxUsage set
// the usage is compared with that percentage (at most 100): the first
// check at or above it sends one quota warning to Address (and
// U_AlternateEmail) and sets flags.dat, a check below it clears the flag.
bool CheckAccountQuota(const TUserSetting& setting, std::string_view address,
                       std::string_view domain, std::int64_t size);

// With C_Accounts_Policies_Pass_Expiration on and
// C_Accounts_Policies_Pass_ExpireAfter at least 1. Without CheckOnly (a
// password was just changed) passchg.dat is written anew; true. With
// CheckOnly: true when today is later than the day of passchg.dat plus
// ExpireAfter days; DaysLeft, when given, the days left (negative once
// expired). A missing passchg.dat is created with the time of the first
// entry of the account folder, so the age counts from then. False when
// expiry is off.
bool CheckPasswordExpiry(const TUserSetting& setting, bool checkOnly,
                         std::int32_t* daysLeft = nullptr);

// With Write, FileName is written anew (its folder created when needed),
// holding Text when given; 0. Without, the days (with fraction) since its
// modification; a missing file counts as modified at the epoch.
double GetFileAgeDays(std::string_view fileName, bool write, const std::string* text = nullptr);

// A one-line "0"/"1" flag file under the global lock tlFile. Read (Write
// false): the flag, false for a missing file. Write: stores Value; true
// when it was written.
bool ReadWriteFlagFile(std::string_view fileName, bool write, bool value = false);

}  // namespace corvane
