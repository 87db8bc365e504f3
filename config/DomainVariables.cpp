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
#include "config/internal/RecordFields.h"
#include "config/internal/VariableTables.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServiceNotices.h"
#include "platform/codec/BufferPacking.h"
#include "platform/text/DateUtils.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

constexpr std::int32_t kConfigSize = static_cast<std::int32_t>(sizeof(TDomainConfig));

// How a variable is kept.
enum class TPlace : std::uint8_t {
    Text,       // a counted string of capacity Arg
    Byte,       // a number of 8 bits
    Word,       // a number of 16 bits
    Long,       // a number of 32 bits
    Bool,       // a byte, 0 or 1
    AccessBit,  // bit Arg of the access byte, set = on
    ExpiresOn,  // the expiry date as whole days
    ExpiresOnDate,
    Backup,
    IPAddress,
    RulesContentXML,
    ASSupport,
    QuarantineSupport,
};

struct TDomainVariable {
    std::int32_t Id;
    TPlace Place;
    std::size_t Offset;
    std::uint8_t Arg;
};

#define DOMAIN_FIELD(field) offsetof(TDomainConfig, field)

// clang-format off
constexpr TDomainVariable kDomainVariables[] = {
    {0x00,  TPlace::Text,  DOMAIN_FIELD(D_Description), 56},
    {0x01,  TPlace::Byte,  DOMAIN_FIELD(D_Type), 0},
    {0x03,  TPlace::Text,  DOMAIN_FIELD(D_DomainValue), 62},
    {0x04,  TPlace::Text,  DOMAIN_FIELD(D_PostMaster), 255},
    {0x05,  TPlace::Text,  DOMAIN_FIELD(D_AdminEmail), 255},
    {0x06,  TPlace::Byte,  DOMAIN_FIELD(D_UnknownUsersType), 0},
    {0x07,  TPlace::Text,  DOMAIN_FIELD(D_UnknownForwardTo), 233},
    {0x08,  TPlace::Bool,  DOMAIN_FIELD(D_InfoToAdmin), 0},
    {0x09,  TPlace::Word,  DOMAIN_FIELD(D_AccountNumber), 0},
    {0x0A,  TPlace::AccessBit, DOMAIN_FIELD(D_OtherAccess), doaAVScan},
    {0x22,  TPlace::AccessBit, DOMAIN_FIELD(D_OtherAccess), doaSIP},
    {0x29,  TPlace::AccessBit, DOMAIN_FIELD(D_OtherAccess), doaSyncML},
    {0x2C,  TPlace::AccessBit, DOMAIN_FIELD(D_OtherAccess), doaActiveSync},
    {0x2B,  TPlace::AccessBit, DOMAIN_FIELD(D_OtherAccess), doaSMS},
    {0x2A,  TPlace::AccessBit, DOMAIN_FIELD(D_OtherAccess), doaFTP},
    {0x2D,  TPlace::AccessBit, DOMAIN_FIELD(D_OtherAccess), doaWebDAV},
    {0x0B,  TPlace::Long,  DOMAIN_FIELD(D_DiskQuota), 0},
    {0x21,  TPlace::Byte,  DOMAIN_FIELD(D_VerifyType), 0},
    {0x13,  TPlace::Bool,  DOMAIN_FIELD(D_IM), 0},
    {0x12,  TPlace::Bool,  DOMAIN_FIELD(D_Calendar), 0},
    {0x14,  TPlace::Bool,  DOMAIN_FIELD(D_ChallengeResponse), 0},
    {0x11,  TPlace::Bool,  DOMAIN_FIELD(D_AntiSpam), 0},
    {0x10,  TPlace::Bool,  DOMAIN_FIELD(D_DisableLogin), 0},
    {0x0C,  TPlace::Long,  DOMAIN_FIELD(D_UserMailbox), 0},
    {0x0D,  TPlace::Long,  DOMAIN_FIELD(D_UserMB), 0},
    {0x0E,  TPlace::Long,  DOMAIN_FIELD(D_UserNumber), 0},
    {0x0F,  TPlace::Long,  DOMAIN_FIELD(D_UserMsg), 0},
    {0x15,  TPlace::Bool,  DOMAIN_FIELD(D_Expires), 0},
    {0x16,  TPlace::ExpiresOn, DOMAIN_FIELD(D_ExpiresOn), 0},
    {0x292, TPlace::ExpiresOnDate, DOMAIN_FIELD(D_ExpiresOn), 0},
    {0x17,  TPlace::Bool,  DOMAIN_FIELD(D_NotifyExpire), 0},
    {0x18,  TPlace::Long,  DOMAIN_FIELD(D_NotifyBeforeExpires), 0},
    {0x19,  TPlace::Bool,  DOMAIN_FIELD(D_DeleteExpired), 0},
    {0x23,  TPlace::Text,  DOMAIN_FIELD(D_Hostname), 127},
    {0x24,  TPlace::Text,  DOMAIN_FIELD(D_Folderpath), 127},
    {0x28,  TPlace::Long,  DOMAIN_FIELD(D_VolumeLimit), 0},
    {0x27,  TPlace::Long,  DOMAIN_FIELD(D_NumberLimit), 0},
    {0x20,  TPlace::Backup, 0, 0},
    {0x25,  TPlace::IPAddress, 0, 0},
    {0x26,  TPlace::RulesContentXML, 0, 0},
    {0x283, TPlace::ASSupport, 0, 0},
    {0x284, TPlace::QuarantineSupport, 0, 0},
};
// clang-format on

#undef DOMAIN_FIELD

std::size_t NumberWidth(TPlace place) {
    return place == TPlace::Byte ? 1 : place == TPlace::Word ? 2 : 4;
}

TDateTime ReadDate(const std::uint8_t* base, const TDomainVariable& v) {
    TDateTime value = 0;
    std::memcpy(&value, base + v.Offset, sizeof value);
    return value;
}

void WriteDate(std::uint8_t* base, const TDomainVariable& v, TDateTime value) {
    std::memcpy(base + v.Offset, &value, sizeof value);
}

// Whole days of a date, as a 32-bit number (0 for a value that is none).
std::int32_t WholeDays(TDateTime value) {
    if (!std::isfinite(value) || value >= 2147483647.0 || value <= -2147483648.0) return 0;
    return static_cast<std::int32_t>(std::trunc(value));
}

// The domain of the list that Domain names exactly (no primary-domain
// fallback); -1 when none.
std::int32_t KnownDomainIndex(std::string_view domain) {
    return domain.empty() ? -1 : APIGetDomainIndex(domain);
}

std::string DomainRulesFile(std::int32_t index) {
    return ConfigFolder() + GetDomainName(index) + "/filter.dat";
}

// Whether the domain has the anti-spam feature: its own switch Flag when
// the processing mode lets the domain decide, else the global switch.
bool DomainFeature(std::uint8_t mode, bool enabled, bool flag) {
    if (CheckDomainFeatureAccess(mode, enabled, false, true, false, false)) return flag;
    return CheckDomainFeatureAccess(mode, enabled, false, false, false, false);
}

bool QuarantineSupport(const TDomainConfig& config) {
    TAntiSpamSettings spam;
    AntiSpamSettingsHook().CallOr(false, spam, false);
    const TMailServer& s = MailServer();
    return DomainFeature(s.C_AS_Challenge_ProcessingMode,
                         s.C_AS_General_Enable && spam.SpamChallenge, config.D_ChallengeResponse);
}

}  // namespace

std::int32_t GetDomainValue(const void* config, std::int32_t configSize, std::int32_t id, void* buf,
                            std::int32_t& size, std::string_view domain) {
    std::int32_t code = 0;
    const TDomainVariable* v = VariableForCall(kDomainVariables, configSize, kConfigSize, id, code);
    if (!v) return code;
    const auto* base = static_cast<const std::uint8_t*>(config);
    TDomainConfig record;
    std::memcpy(&record, config, sizeof record);
    switch (v->Place) {
        case TPlace::Text:
            return StringToValueBuffer(recordfields::ReadText(base, v->Offset, v->Arg), buf, size);
        case TPlace::Byte:
        case TPlace::Word:
        case TPlace::Long:
            return IntToValueBuffer(
                recordfields::ReadNumber(base, v->Offset, NumberWidth(v->Place)), buf, size);
        case TPlace::Bool:
            return BoolToValueBuffer(base[v->Offset] != 0, buf, size);
        case TPlace::AccessBit:
            return BoolToValueBuffer((base[v->Offset] & v->Arg) != 0, buf, size);
        case TPlace::ExpiresOn:
            return IntToValueBuffer(WholeDays(ReadDate(base, *v)), buf, size);
        case TPlace::ExpiresOnDate:
            return StringToValueBuffer(FormatYMDDate(true, ReadDate(base, *v)), buf, size);
        case TPlace::Backup:
            return StringToValueBuffer(PackBuffer(config, kConfigSize), buf, size);
        case TPlace::IPAddress: {
            const std::int32_t index = KnownDomainIndex(domain);
            if (index < 0) return E_FAILURE;
            return StringToValueBuffer(GetDomainBindIP(index), buf, size);
        }
        case TPlace::RulesContentXML: {
            const std::int32_t index = KnownDomainIndex(domain);
            if (index < 0) return E_FAILURE;
            return GetRulesFileAsXML(DomainRulesFile(index), false, buf, size);
        }
        case TPlace::ASSupport: {
            const TMailServer& s = MailServer();
            return BoolToValueBuffer(DomainFeature(s.C_AS_General_ProcessingMode,
                                                   s.C_AS_General_Enable, record.D_AntiSpam),
                                     buf, size);
        }
        case TPlace::QuarantineSupport:
            return BoolToValueBuffer(QuarantineSupport(record), buf, size);
    }
    return E_FAILURE;
}

std::int32_t SetDomainValue(void* config, std::int32_t configSize, std::int32_t id, const void* buf,
                            std::int32_t size, std::string_view domain) {
    std::int32_t code = 0;
    const TDomainVariable* v = VariableForCall(kDomainVariables, configSize, kConfigSize, id, code);
    if (!v) return code;
    auto* base = static_cast<std::uint8_t*>(config);
    switch (v->Place) {
        case TPlace::Text:
            recordfields::WriteText(base, v->Offset, v->Arg, ValueBufferToString(buf, size));
            return S_OK;
        case TPlace::Byte:
        case TPlace::Word:
        case TPlace::Long:
            recordfields::WriteNumber(base, v->Offset, NumberWidth(v->Place),
                                      ValueBufferToInt(buf, size));
            return S_OK;
        case TPlace::Bool:
            base[v->Offset] = ValueBufferToBool(buf, size) ? 1 : 0;
            return S_OK;
        case TPlace::AccessBit:
            if (ValueBufferToBool(buf, size))
                base[v->Offset] |= v->Arg;
            else
                base[v->Offset] &= static_cast<std::uint8_t>(~v->Arg);
            return S_OK;
        case TPlace::ExpiresOn:
            WriteDate(base, *v, static_cast<TDateTime>(ValueBufferToInt(buf, size)));
            return S_OK;
        case TPlace::ExpiresOnDate:
            WriteDate(base, *v, ParseYMDDate(ValueBufferToString(buf, size)));
            return S_OK;
        case TPlace::Backup:
            return UnpackBuffer(ValueBufferToString(buf, size), config, kConfigSize) ? S_OK
                                                                                     : E_FAILURE;
        case TPlace::IPAddress: {
            const std::int32_t index = KnownDomainIndex(domain);
            if (index < 0) return S_OK;
            return APISetDomainBindIP(index, ValueBufferToString(buf, size));
        }
        case TPlace::RulesContentXML: {
            const std::int32_t index = KnownDomainIndex(domain);
            if (index < 0) return S_OK;
            return SetRulesFileFromXML(DomainRulesFile(index), false, buf, size);
        }
        case TPlace::ASSupport:
        case TPlace::QuarantineSupport:
            break;  // read-only
    }
    return E_FAILURE;
}

std::int32_t GetDomainValue(const TDomainConfig& config, std::int32_t id, void* buf,
                            std::int32_t& size, std::string_view domain) {
    return GetDomainValue(&config, kConfigSize, id, buf, size, domain);
}

std::int32_t SetDomainValue(TDomainConfig& config, std::int32_t id, const void* buf,
                            std::int32_t size, std::string_view domain) {
    return SetDomainValue(&config, kConfigSize, id, buf, size, domain);
}

}  // namespace corvane
