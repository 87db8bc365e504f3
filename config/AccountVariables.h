// The account variables (U_, G_, M_, L_, E_, N_, R_ and T_) read and
// written by id inside an account record that the caller holds, through raw
// value buffers (api/ValueBuffers.h).
//
// Each id has one place: a field of the record's common part (any kind of
// account), a field of the variant part of one layout (users; mailing
// lists, list servers and groups; executables; notifications; static
// routes; catalogs), a file of the account's folder, or a value computed
// from the record and the settings. Several ids share one stored field
// (name;comment, the alias list, the responder field, the list-source
// field, ...); setting one part rebuilds the field from its current other
// parts. A service switch is stored as a "denied" bit (set = off); the
// "on" bits are U_AVScan, U_LocalDomain, U_MailInUseCF, U_MailOutUseCF,
// M_NotifyJoin, M_NotifyLeave, M_Personalized, M_LDAPSync and the
// G_Groupware switches.
//
// The routines change the caller's copy only; the account operations save
// it. Files of the account's folder (filter.dat, responder.dat,
// norespond.dat) are read and written at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Hook.h"
#include "store/AccountRecord.h"

namespace corvane {

// Reads account variable Id of the record at Setting (SettingSize bytes)
// into Buf. Domain is the account's domain (nullptr when unknown); only the
// filter rules and the computed support and quota values use it.
//
// Result: the bytes written into Buf (strings without length or
// terminator, Booleans one byte, integers up to 4 bytes), or
//   E_CONFIG (-5)  the interface is not started;
//   E_PARAMS (-3)  SettingSize below the record size, or Size too small for
//                  the value (Size then holds the size needed);
//   E_FAILURE (-1) a negative or unknown id, a variable of the variant
//                  part of another kind of account than the record's, or
//                  U_RulesContentXML without Domain or without the rules
//                  converter.
std::int32_t GetAccountValue(const void* setting, std::int32_t settingSize, std::int32_t id,
                             void* buf, std::int32_t& size, const char* domain);

// Writes account variable Id of the record at Setting from Buf (Size
// bytes). Texts longer than their field are cut; integers keep the low
// bits that fit. Result S_OK (0), or E_CONFIG, E_PARAMS (SettingSize below
// the record size; nothing changes), E_FAILURE for a negative, unknown or
// read-only id, a variable of another kind of account than the record's,
// a U_Backup text that does not unpack to exactly one record, or a file of
// the account's folder that cannot be written (a user without a mailbox
// path has no folder yet; a folder outside the installation and the mail
// root is never used). Nothing changes on a failure. U_RulesContentXML
// without Domain writes nothing and answers S_OK.
std::int32_t SetAccountValue(void* setting, std::int32_t settingSize, std::int32_t id,
                             const void* buf, std::int32_t size, const char* domain);

// The same on a whole record.
inline std::int32_t GetAccountValue(const TUserSetting& setting, std::int32_t id, void* buf,
                                    std::int32_t& size, const char* domain = nullptr) {
    return GetAccountValue(&setting, sizeof(TUserSetting), id, buf, size, domain);
}
inline std::int32_t SetAccountValue(TUserSetting& setting, std::int32_t id, const void* buf,
                                    std::int32_t size, const char* domain = nullptr) {
    return SetAccountValue(&setting, sizeof(TUserSetting), id, buf, size, domain);
}

// Whether GetAccountValue serves Id on a record of kind Kind (a common or
// computed variable, or one of the variant part of Kind's layout).
bool IsAccountVariableOfKind(std::int32_t id, std::uint8_t kind);

// The id of the variable of norespond.dat, which has no name in the
// variable table.
inline constexpr std::int32_t kNoRespondContentId = 0x321;

// ---------------------------------------------------------------------------
// Hooks to the subsystems above that own some of the values. Installed by
// the start-up code of the process; without them the values below apply.

// U_RulesContentXML converts an account's filter.dat through the rules
// conversions of api/ContentFilterXML (account form); without them it
// fails (-1) in both directions.

// The anti-spam account tests: whether anti-spam filtering (Quarantine
// false) or the quarantine (Quarantine true) applies to Address, the
// account's main alias at its domain, by the per-user anti-spam mode.
// Without a hook the account's own switch answers (U_AS, U_Quarantine).
using TAccountAntiSpamTestHook =
    THook<bool(std::string_view address, const TUserSetting& setting, bool quarantine)>;
TAccountAntiSpamTestHook& AccountAntiSpamTestHook();

// The services of the web server whose settings file can mark them
// disabled.
enum TWebServiceKind : std::uint8_t { wskSyncML, wskActiveSync, wskWebDAV };
// Whether the web server's service is enabled (its settings file is not
// marked disabled). Without a hook: enabled.
using TWebServiceEnabledHook = THook<bool(TWebServiceKind service)>;
TWebServiceEnabledHook& WebServiceEnabledHook();

}  // namespace corvane
