// The failed-log-in policy: every account counts its failed log-ins in
// login.dat, a 24-byte file in its mailbox folder. Reaching
// C_Accounts_Policies_Login_Attempts failures within
// C_Accounts_Policies_Login_BlockPeriod minutes blocks further log-ins
// (C_Accounts_Policies_Login_Block on) or delays the successful ones by 20
// seconds. Driven by AuthenticateAccount only.
//
// The clock and the waits of the log-in code go through LoginClock(), so
// tests can run the delays without waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Hook.h"
#include "platform/rtl/SysDateTime.h"
#include "store/AccountRecord.h"

namespace corvane {

#pragma pack(push, 1)
// login.dat, little-endian. The reserved bytes are zero in a new file and
// written back as read.
struct TLoginPolicyRecord {
    std::int32_t FailedCount;  // 0
    std::uint8_t Reserved4[4];
    TDateTime LastUpdate;  // 8, of the last write
    std::uint8_t Reserved16[8];
};
#pragma pack(pop)
static_assert(sizeof(TLoginPolicyRecord) == 24);
static_assert(offsetof(TLoginPolicyRecord, FailedCount) == 0);
static_assert(offsetof(TLoginPolicyRecord, LastUpdate) == 8);
static_assert(offsetof(TLoginPolicyRecord, Reserved16) == 16);

// The wait before the answer to a log-in of an account at its limit in
// delay mode, and before a failed top-level log-in.
constexpr std::uint32_t kLoginPolicyDelayMs = 20000;
constexpr std::uint32_t kFailedLoginDelayMs = 3000;

// The clock and the waits of the log-in code. While unset: Now() and
// Sleep().
struct TLoginClock {
    THook<TDateTime()> Now;
    THook<void(std::uint32_t milliseconds)> Sleep;
};
TLoginClock& LoginClock();
TDateTime LoginNow();
void LoginSleep(std::uint32_t milliseconds);

// The mailbox folder of an account, with a trailing '/': its MailboxPath
// ('\' read as '/') below the mail root, or as it is when absolute; '' for
// an empty MailboxPath.
std::string AccountMailboxFolder(const TUserSetting& setting);

// The path of the account's login.dat; '' for an empty MailboxPath.
std::string LoginPolicyFileName(const TUserSetting& setting);

// Applies the policy; true when the account is at its limit.
// Delay (after a successful log-in of an account at its limit): waits
// kLoginPolicyDelayMs unless block mode is on; false; no file is touched.
// Otherwise Failed on entry selects the failure form (true, after a wrong
// response: the count grows) or the check form (false, after a correct
// one). Both do nothing and answer false when the attempts setting is 0 or
// the account has no MailboxPath. At the limit in block mode Failed
// becomes true (the log-in is refused); the check form below the limit
// deletes login.dat. Address is the server address of the log-in, shown in
// the maintenance log. login.dat is read, changed and written in place
// under a lock on the file that holds between processes, so concurrent
// failures of one account are all counted; the count stops at INT32_MAX.
// File errors never propagate: an unreadable file (or one whose lock
// cannot be had within 10 seconds) counts as zero, and a failed write
// leaves the previous state.
bool ApplyLoginPolicy(const TUserSetting& setting, bool delay, bool& failed,
                      std::string_view address);

}  // namespace corvane
