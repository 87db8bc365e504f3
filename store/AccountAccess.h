// Whether an authenticated account may use a service now: its state and
// validity, the IP restriction list, the per-service bits of the record
// against the server's processing modes, and the domain's log-in and
// expiry settings; the access is then recorded.
//
// Decisions fail closed: a domain record that the check needs but cannot
// be loaded denies the access, and the refusal is logged.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/rtl/Hook.h"
#include "store/AccountRecord.h"
#include "store/DomainUnit.h"

namespace corvane {

// The service that asks (one byte).
enum TCheckAccountType : std::uint8_t {
    catSMTP,
    catPOP3,
    catIMAP,
    catIM,
    catWebClient,
    catGW,
    catControl,
    catFTP,
    catSIP,
    catOther,
    catSyncML,
    catAV,
    catActiveSync,
    catWebDAV,
    catSMS,
    catLinkbridge,
    catFernvale
};

// Whether the account Setting of Domain may use the service CheckType now;
// ClientIP is the client's address. Records other than users are always
// allowed. False on any error.
bool ValidateAccountAccess(const TUserSetting& setting, TCheckAccountType checkType,
                           std::string_view domain, std::string_view clientIP);

// The processing-mode rule of the service: with the mode's bit 0 clear
// every account may use it; otherwise the rule (0 all except the selected,
// 2 a group, 4 selected domains only, 8 selected accounts only) decides
// from the account's bit, the domain's flag (DomainConfig, else the
// domain's record loaded by index) and the group setting. Services without
// a mode are allowed. When the domain's record is needed and cannot be
// loaded, false (logged).
bool IsServiceAllowed(const TUserSetting& setting, std::string_view domain,
                      TCheckAccountType checkType, const TDomainConfig* domainConfig = nullptr);

// False when the account has expired (ExpiryOn, ExpiryDate > 0 and before
// today) or has been inactive longer than its inactivity limit (days since
// active.dat was written; a missing file counts as 0 days).
bool IsAccountValid(const TUserSetting& setting);

// Records an access of Kind (2 log-in, 3 POP3/IMAP log-in) with the client
// address in the account's useraccess.dat; installed by the per-account
// state files code. False when not recorded; while unset nothing is
// recorded (so no POP-before-SMTP relay right is granted) and the error
// log says so.
using TAccountAccessRecordHook =
    THook<bool(const TUserSetting& setting, std::int32_t kind, std::string_view address)>;
TAccountAccessRecordHook& AccountAccessRecordHook();

// The anti-spam routine for an account's spam folder, run after a POP3,
// IMAP, IM or web-client log-in; installed by the anti-spam code.
using TSpamFolderCheckHook = THook<void(const TUserSetting& setting)>;
TSpamFolderCheckHook& SpamFolderCheckHook();

}  // namespace corvane
