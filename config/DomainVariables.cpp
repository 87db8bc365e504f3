/*
 * Maps variable ids to places in a caller's domain record and moves values between them and raw
 * buffers. Getter and setter first pass the call through VariableForCall, which checks it and
 * finds the table row, then branch on the row's special kind; plain rows go straight to the
 * generic field conversion. Special rows convert dates, pack the whole record, compute the
 * anti-spam answers from global settings, or reach the domain's files through its list index. The
 * record itself is never stored here, while the bound address and the rules file are written at
 * once.
 */
#include "config/DomainVariables.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/ContentFilterXML.h"
#include "config/DomainOperations.h"
#include "config/SystemVariables.h"
#include "config/ValueBuffers.h"
#include "config/internal/VariableTables.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServiceNotices.h"
#include "platform/codec/BufferPacking.h"
#include "platform/text/DateUtils.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

// The smallest record size a call may pass; signed, because callers hand over a 32-bit signed
// size.
constexpr std::int32_t kConfigSize = static_cast<std::int32_t>(sizeof(TDomainConfig));

// The variables that are more than their field, or not a field at all.
enum class TDomainSpecial : std::uint8_t {
    // The default for rows that name only a field; these need no code of their own in the two
    // switches.
    None,
    ExpiresOn,      // the expiry date as whole days
    ExpiresOnDate,  // the expiry date as yyyy/mm/dd
    Backup,
    IPAddress,
    RulesContentXML,
    ASSupport,
    QuarantineSupport,
};

// One row of the table. Rows whose value lies outside the record, or covers all of it, leave Field
// empty, so their cases must not use it.
struct TDomainVariable {
    std::int32_t Id;
    TRecordField Field;
    TDomainSpecial Special = TDomainSpecial::None;
};

// These macros only shorten the table and are undefined after it. An access row describes the same
// single byte each time and differs only in its mask, so writing one switch leaves the others as
// they are.
#define DOMAIN_FIELD(field, kind) CORVANE_RECORD_FIELD(TDomainConfig, field, kind)
#define ACCESS_BIT(mask) FieldAt(offsetof(TDomainConfig, D_OtherAccess), 1, TFieldKind::Bits, mask)

// clang-format off
constexpr TDomainVariable kDomainVariables[] = {
    {0x00, DOMAIN_FIELD(D_Description, Text)},
    {0x01, DOMAIN_FIELD(D_Type, Byte)},
    {0x03, DOMAIN_FIELD(D_DomainValue, Text)},
    {0x04, DOMAIN_FIELD(D_PostMaster, Text)},
    {0x05, DOMAIN_FIELD(D_AdminEmail, Text)},
    {0x06, DOMAIN_FIELD(D_UnknownUsersType, Byte)},
    {0x07, DOMAIN_FIELD(D_UnknownForwardTo, Text)},
    {0x08, DOMAIN_FIELD(D_InfoToAdmin, Boolean)},
    {0x09, DOMAIN_FIELD(D_AccountNumber, Word)},
    {0x0A, ACCESS_BIT(doaAVScan)},
    {0x22, ACCESS_BIT(doaSIP)},
    {0x29, ACCESS_BIT(doaSyncML)},
    {0x2C, ACCESS_BIT(doaActiveSync)},
    {0x2B, ACCESS_BIT(doaSMS)},
    {0x2A, ACCESS_BIT(doaFTP)},
    {0x2D, ACCESS_BIT(doaWebDAV)},
    {0x0B, DOMAIN_FIELD(D_DiskQuota, LongWord)},
    {0x21, DOMAIN_FIELD(D_VerifyType, Byte)},
    {0x13, DOMAIN_FIELD(D_IM, Boolean)},
    {0x12, DOMAIN_FIELD(D_Calendar, Boolean)},
    {0x14, DOMAIN_FIELD(D_ChallengeResponse, Boolean)},
    {0x11, DOMAIN_FIELD(D_AntiSpam, Boolean)},
    {0x10, DOMAIN_FIELD(D_DisableLogin, Boolean)},
    {0x0C, DOMAIN_FIELD(D_UserMailbox, LongWord)},
    {0x0D, DOMAIN_FIELD(D_UserMB, LongWord)},
    {0x0E, DOMAIN_FIELD(D_UserNumber, LongWord)},
    {0x0F, DOMAIN_FIELD(D_UserMsg, LongWord)},
    {0x15, DOMAIN_FIELD(D_Expires, Boolean)},
    {0x16, DOMAIN_FIELD(D_ExpiresOn, DateTime), TDomainSpecial::ExpiresOn},
    {0x292, DOMAIN_FIELD(D_ExpiresOn, DateTime), TDomainSpecial::ExpiresOnDate},
    {0x17, DOMAIN_FIELD(D_NotifyExpire, Boolean)},
    {0x18, DOMAIN_FIELD(D_NotifyBeforeExpires, LongWord)},
    {0x19, DOMAIN_FIELD(D_DeleteExpired, Boolean)},
    {0x23, DOMAIN_FIELD(D_Hostname, Text)},
    {0x24, DOMAIN_FIELD(D_Folderpath, Text)},
    {0x28, DOMAIN_FIELD(D_VolumeLimit, LongWord)},
    {0x27, DOMAIN_FIELD(D_NumberLimit, LongWord)},
    {0x20, {}, TDomainSpecial::Backup},
    {0x25, {}, TDomainSpecial::IPAddress},
    {0x26, {}, TDomainSpecial::RulesContentXML},
    {0x283, {}, TDomainSpecial::ASSupport},
    {0x284, {}, TDomainSpecial::QuarantineSupport},
};
// clang-format on
static_assert(StoredFieldsWellFormed(kDomainVariables));

#undef ACCESS_BIT
#undef DOMAIN_FIELD

// Whole days of a date, as a 32-bit number (0 for a value that is none).
std::int32_t WholeDays(TDateTime value) {
    // The range is tested before the cast, since converting a NaN or a too large double to a
    // 32-bit integer is undefined in C++. A value of 100.75 gives 100, and -0.5 gives 0, because
    // trunc cuts toward zero.
    if (!std::isfinite(value) || value >= 2147483647.0 || value <= -2147483648.0) return 0;
    return static_cast<std::int32_t>(std::trunc(value));
}

// The domain of the list that Domain names exactly (no primary-domain
// fallback); -1 when none.
std::int32_t KnownDomainIndex(std::string_view domain) {
    return domain.empty() ? -1 : APIGetDomainIndex(domain);
}

// Index must be a valid one, as KnownDomainIndex returns it. ConfigFolder is expected to end with
// a separator, as none is added before the name.
std::string DomainRulesFile(std::int32_t index) {
    return ConfigFolder() + GetDomainName(index) + "/filter.dat";
}

// Whether the domain has the anti-spam feature: its own switch Flag when
// the processing mode lets the domain decide, else the global switch.
bool DomainFeature(std::uint8_t mode, bool enabled, bool flag) {
    // The access check is asked twice, differing only in the fourth argument. If the first call
    // grants access, the domain's flag decides; otherwise the second call gives the answer for all
    // domains. With mode 1 and the feature enabled, a cleared flag gives false; with mode 0 the
    // same flag is ignored and the answer is true.
    if (CheckDomainFeatureAccess(mode, enabled, false, true, false, false)) return flag;
    return CheckDomainFeatureAccess(mode, enabled, false, false, false, false);
}

bool QuarantineSupport(const TDomainConfig& config) {
    TAntiSpamSettings spam;
    // The last argument asks for loading, not saving. Without an installed hook the call falls
    // back to false and the settings keep their defaults, which leaves quarantine off.
    AntiSpamSettingsHook().CallOr(false, spam, false);
    const TMailServer& s = MailServer();
    // Quarantine needs both the general anti-spam switch and the challenge switch of the spam
    // settings; only then can the domain's own flag count.
    return DomainFeature(s.C_AS_Challenge_ProcessingMode,
                         s.C_AS_General_Enable && spam.SpamChallenge, config.D_ChallengeResponse);
}

}  // namespace

std::int32_t GetDomainValue(const void* config, std::int32_t configSize, std::int32_t id, void* buf,
                            std::int32_t& size, std::string_view domain) {
    std::int32_t code = 0;
    // Code holds the error answer when no row comes back. This must stay ahead of the copy below,
    // which reads a full record and relies on the size having been checked.
    const TDomainVariable* v = VariableForCall(kDomainVariables, configSize, kConfigSize, id, code);
    if (!v) return code;
    TDomainConfig record;
    // The caller's pointer is untyped, so the computed variables read their flags from this typed
    // copy; the field cases work on the original bytes.
    std::memcpy(&record, config, sizeof record);
    switch (v->Special) {
        case TDomainSpecial::None:
            return FieldToValueBuffer(config, v->Field, buf, size);
        case TDomainSpecial::ExpiresOn:
            return IntToValueBuffer(WholeDays(ReadFieldDate(config, v->Field)), buf, size);
        case TDomainSpecial::ExpiresOnDate:
            // Same stored date as the whole-days variable, only written as text.
            return StringToValueBuffer(FormatYMDDate(true, ReadFieldDate(config, v->Field)), buf,
                                       size);
        case TDomainSpecial::Backup:
            return StringToValueBuffer(PackBuffer(config, kConfigSize), buf, size);
        case TDomainSpecial::IPAddress: {
            // The getter reports a missing domain as a failure; the setter below accepts the same
            // call and does nothing.
            const std::int32_t index = KnownDomainIndex(domain);
            if (index < 0) return E_FAILURE;
            return StringToValueBuffer(GetDomainBindIP(index), buf, size);
        }
        case TDomainSpecial::RulesContentXML: {
            const std::int32_t index = KnownDomainIndex(domain);
            if (index < 0) return E_FAILURE;
            // The false marks the file as a domain's, not an account's, and is passed on to the
            // rules converter.
            return GetRulesFileAsXML(DomainRulesFile(index), false, buf, size);
        }
        case TDomainSpecial::ASSupport: {
            const TMailServer& s = MailServer();
            return BoolToValueBuffer(DomainFeature(s.C_AS_General_ProcessingMode,
                                                   s.C_AS_General_Enable, record.D_AntiSpam),
                                     buf, size);
        }
        case TDomainSpecial::QuarantineSupport:
            return BoolToValueBuffer(QuarantineSupport(record), buf, size);
    }
    // Each special kind returns inside the switch, so this is reached only for a value outside the
    // enumeration.
    return E_FAILURE;
}

std::int32_t SetDomainValue(void* config, std::int32_t configSize, std::int32_t id, const void* buf,
                            std::int32_t size, std::string_view domain) {
    std::int32_t code = 0;
    const TDomainVariable* v = VariableForCall(kDomainVariables, configSize, kConfigSize, id, code);
    if (!v) return code;
    switch (v->Special) {
        case TDomainSpecial::None:
            return ValueBufferToField(config, v->Field, buf, size);
        case TDomainSpecial::ExpiresOn:
            // The number is taken as whole days, so a time of day stored earlier is lost.
            WriteFieldDate(config, v->Field, static_cast<TDateTime>(ValueBufferToInt(buf, size)));
            return S_OK;
        case TDomainSpecial::ExpiresOnDate:
            // Text that is not a date is not refused: it stores 0 and the answer is still success.
            WriteFieldDate(config, v->Field, ParseYMDDate(ValueBufferToString(buf, size)));
            return S_OK;
        case TDomainSpecial::Backup:
            // Replaces the entire record, including fields that have no variable of their own.
            return UnpackBuffer(ValueBufferToString(buf, size), config, kConfigSize) ? S_OK
                                                                                     : E_FAILURE;
        case TDomainSpecial::IPAddress: {
            const std::int32_t index = KnownDomainIndex(domain);
            // Without a known domain there is nowhere to store the value; the call still answers
            // success, so a caller cannot tell from the result that nothing was written.
            if (index < 0) return S_OK;
            // Takes effect at once and saves the settings, whether or not the caller later stores
            // the record.
            return APISetDomainBindIP(index, ValueBufferToString(buf, size));
        }
        case TDomainSpecial::RulesContentXML: {
            const std::int32_t index = KnownDomainIndex(domain);
            if (index < 0) return S_OK;
            return SetRulesFileFromXML(DomainRulesFile(index), false, buf, size);
        }
        case TDomainSpecial::ASSupport:
        case TDomainSpecial::QuarantineSupport:
            break;  // read-only
    }
    return E_FAILURE;
}

// The typed overloads supply the true record size, so the size check cannot fail for them.
std::int32_t GetDomainValue(const TDomainConfig& config, std::int32_t id, void* buf,
                            std::int32_t& size, std::string_view domain) {
    return GetDomainValue(&config, kConfigSize, id, buf, size, domain);
}

std::int32_t SetDomainValue(TDomainConfig& config, std::int32_t id, const void* buf,
                            std::int32_t size, std::string_view domain) {
    return SetDomainValue(&config, kConfigSize, id, buf, size, domain);
}

}  // namespace corvane
