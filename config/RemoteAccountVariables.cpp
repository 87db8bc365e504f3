#include "config/RemoteAccountVariables.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/ContentFilterXML.h"
#include "config/ValueBuffers.h"
#include "config/internal/RecordFields.h"
#include "config/internal/VariableTables.h"
#include "core/ServerPaths.h"
#include "core/ServiceNotices.h"
#include "platform/codec/BufferPacking.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStorage.h"
#include "store/RemoteAccounts.h"

namespace corvane {

namespace {

constexpr std::int32_t kConfigSize = static_cast<std::int32_t>(sizeof(TRemoteConfig));

// How a variable is kept.
enum class TPlace : std::uint8_t {
    Text,      // a counted string of capacity Arg
    Bool,      // a byte, 0 or 1
    Byte,      // a number of 8 bits
    Word,      // a number of 16 bits
    Inverted,  // a byte that is 1 when the value is false
    Schedule,  // the TSchedule, raw
    Backup,
    RulesContentXML,
};

struct TRemoteVariable {
    std::int32_t Id;
    TPlace Place;
    std::size_t Offset;
    std::uint8_t Arg;
};

#define REMOTE_FIELD(field) offsetof(TRemoteConfig, field)

// clang-format off
constexpr TRemoteVariable kRemoteVariables[] = {
    {0xE0,  TPlace::Text, REMOTE_FIELD(Name), 63},
    {0xE1,  TPlace::Text, REMOTE_FIELD(ForwardTo), 191},
    {0xF6,  TPlace::Schedule, REMOTE_FIELD(Schedule), 0},
    {0xE2,  TPlace::Text, REMOTE_FIELD(Server), 255},
    {0xE3,  TPlace::Text, REMOTE_FIELD(UserName), 127},
    {0xE4,  TPlace::Bool, REMOTE_FIELD(DomainPOP), 0},
    {0xE5,  TPlace::Text, REMOTE_FIELD(ExtraForward), 63},
    {0xE6,  TPlace::Text, REMOTE_FIELD(MatchEmail), 60},
    {0xF5,  TPlace::Bool, REMOTE_FIELD(UseIMAP), 0},
    {0xE7,  TPlace::Bool, REMOTE_FIELD(NoReceived), 0},
    {0xE8,  TPlace::Bool, REMOTE_FIELD(ParseHeaders), 0},
    {0xE9,  TPlace::Bool, REMOTE_FIELD(NoNames), 0},
    {0xEA,  TPlace::Text, REMOTE_FIELD(Password), 127},
    {0xEB,  TPlace::Text, REMOTE_FIELD(AccountDomain), 63},
    {0x225, TPlace::Inverted, REMOTE_FIELD(Disabled), 0},
    {0xF9,  TPlace::Bool, REMOTE_FIELD(NotifyAdmin), 0},
    {0xF7,  TPlace::Byte, REMOTE_FIELD(TLSMode), 0},
    {0xEC,  TPlace::Bool, REMOTE_FIELD(ReceiveAll), 0},
    {0xED,  TPlace::Bool, REMOTE_FIELD(ConvertDomains), 0},
    {0xEE,  TPlace::Bool, REMOTE_FIELD(Routing), 0},
    {0xEF,  TPlace::Bool, REMOTE_FIELD(Dedupe), 0},
    {0xF0,  TPlace::Word, REMOTE_FIELD(DeleteOlderDays), 0},
    {0xF1,  TPlace::Word, REMOTE_FIELD(DeleteCount), 0},
    {0xF2,  TPlace::Bool, REMOTE_FIELD(APOP), 0},
    {0xF3,  TPlace::Bool, REMOTE_FIELD(LeaveOnServer), 0},
    {0xF4,  TPlace::Text, REMOTE_FIELD(DataFile), 255},
    {0xF8,  TPlace::Backup, 0, 0},
    {0xFA,  TPlace::RulesContentXML, 0, 0},
};
// clang-format on

#undef REMOTE_FIELD

// The rules file of the account: its data-file name + ".rules.dat",
// against the installation folder when relative, as the account's other
// data files; '' when it would lie outside the installation (the name
// comes from the record, which callers set) or the interface runs in
// memory.
std::string RulesFileName(const TRemoteConfig& config) {
    if (IsAPIInMemory()) return {};  // the name is of another server's folder
    const std::string install = InstallFolder();
    const std::string file = ResolvePath(config.DataFile.str() + ".rules.dat", install, false);
    if (PathClimbsOut(file) || !IsRealPathInside(install, file, true)) return {};
    return file;
}

}  // namespace

std::int32_t GetRemoteAccountValue(const void* config, std::int32_t configSize, std::int32_t id,
                                   void* buf, std::int32_t& size) {
    std::int32_t code = 0;
    const TRemoteVariable* v = VariableForCall(kRemoteVariables, configSize, kConfigSize, id, code);
    if (!v) return code;
    const auto* base = static_cast<const std::uint8_t*>(config);
    switch (v->Place) {
        case TPlace::Text:
            return StringToValueBuffer(recordfields::ReadText(base, v->Offset, v->Arg), buf, size);
        case TPlace::Bool:
            return BoolToValueBuffer(base[v->Offset] != 0, buf, size);
        case TPlace::Byte:
            return IntToValueBuffer(base[v->Offset], buf, size);
        case TPlace::Word:
            return IntToValueBuffer(recordfields::ReadNumber(base, v->Offset, 2), buf, size);
        case TPlace::Inverted:
            return BoolToValueBuffer(base[v->Offset] == 0, buf, size);
        case TPlace::Schedule:
            if (size < static_cast<std::int32_t>(sizeof(TSchedule))) {
                size = sizeof(TSchedule);
                return E_PARAMS;
            }
            std::memcpy(buf, base + v->Offset, sizeof(TSchedule));
            return sizeof(TSchedule);
        case TPlace::Backup:
            return StringToValueBuffer(PackBuffer(config, kConfigSize), buf, size);
        case TPlace::RulesContentXML: {
            TRemoteConfig record;
            std::memcpy(&record, config, sizeof record);
            const std::string file = RulesFileName(record);
            if (file.empty()) return E_FAILURE;
            return GetRulesFileAsXML(file, true, buf, size);
        }
    }
    return E_FAILURE;
}

std::int32_t SetRemoteAccountValue(void* config, std::int32_t configSize, std::int32_t id,
                                   const void* buf, std::int32_t size) {
    std::int32_t code = 0;
    const TRemoteVariable* v = VariableForCall(kRemoteVariables, configSize, kConfigSize, id, code);
    if (!v) return code;
    auto* base = static_cast<std::uint8_t*>(config);
    switch (v->Place) {
        case TPlace::Text:
            recordfields::WriteText(base, v->Offset, v->Arg, ValueBufferToString(buf, size));
            return S_OK;
        case TPlace::Bool:
            base[v->Offset] = ValueBufferToBool(buf, size) ? 1 : 0;
            return S_OK;
        case TPlace::Byte:
            recordfields::WriteNumber(base, v->Offset, 1, ValueBufferToInt(buf, size));
            return S_OK;
        case TPlace::Word:
            recordfields::WriteNumber(base, v->Offset, 2, ValueBufferToInt(buf, size));
            return S_OK;
        case TPlace::Inverted:
            base[v->Offset] = ValueBufferToBool(buf, size) ? 0 : 1;
            return S_OK;
        case TPlace::Schedule: {
            const std::int32_t n =
                std::min<std::int32_t>(size, static_cast<std::int32_t>(sizeof(TSchedule)));
            if (n > 0) std::memcpy(base + v->Offset, buf, static_cast<std::size_t>(n));
            return S_OK;
        }
        case TPlace::Backup:
            return UnpackBuffer(ValueBufferToString(buf, size), config, kConfigSize) ? S_OK
                                                                                     : E_FAILURE;
        case TPlace::RulesContentXML: {
            if (!ContentXMLToRuleLinesHook().IsSet()) return E_FAILURE;
            TRemoteConfig record;
            std::memcpy(&record, config, sizeof record);
            if (record.DataFile.empty())
                record.DataFile =
                    MakeRemoteDataFileName(record.AccountDomain.view(), record.Name.view());
            const std::string file = RulesFileName(record);
            if (file.empty()) return E_FAILURE;
            const std::int32_t result = SetRulesFileFromXML(file, true, buf, size);
            // The new data-file name is the caller's to store with the record.
            if (result == S_OK) std::memcpy(config, &record, sizeof record);
            return result;
        }
    }
    return E_FAILURE;
}

// ---------------------------------------------------------------------------
// Operations

std::int32_t APIGetRemoteAccountCount() {
    if (!IsAPIStarted()) return E_CONFIG;
    TRemoteConfig scratch;
    return LoadRemoteAccount(scratch, 0);
}

std::int32_t APILoadRemoteAccount(std::int32_t index, TRemoteConfig& out) {
    if (!IsAPIStarted()) return E_CONFIG;
    TRemoteConfig config;
    const std::int32_t count = LoadRemoteAccount(config, index);
    if (count < 1 || index < 0 || index >= count) return E_FAILURE;
    out = config;
    return kConfigSize;
}

std::int32_t APISaveRemoteAccount(std::int32_t index, const TRemoteConfig& config,
                                  std::string_view expectedName,
                                  std::string_view expectedDataFile) {
    if (!IsAPIStarted()) return E_CONFIG;
    if (!expectedName.empty()) {
        TRemoteConfig stored;
        const std::int32_t count = LoadRemoteAccount(stored, index);
        if (index < 0 || index >= count || stored.Name.view() != expectedName ||
            stored.DataFile.view() != expectedDataFile)
            return E_FAILURE;
    }
    return SaveRemoteAccount(config, index, GetAPICaller()) ? S_OK : E_FAILURE;
}

std::int32_t APIAddRemoteAccount(const TRemoteConfig& config) {
    return APISaveRemoteAccount(-1, config);
}

std::int32_t APIDeleteRemoteAccount(std::int32_t index) {
    if (!IsAPIStarted()) return E_CONFIG;
    return DeleteRemoteAccount(index, GetAPICaller()) ? S_OK : E_FAILURE;
}

std::int32_t GetRemoteAccountValue(const TRemoteConfig& config, std::int32_t id, void* buf,
                                   std::int32_t& size) {
    return GetRemoteAccountValue(&config, kConfigSize, id, buf, size);
}

std::int32_t SetRemoteAccountValue(TRemoteConfig& config, std::int32_t id, const void* buf,
                                   std::int32_t size) {
    return SetRemoteAccountValue(&config, kConfigSize, id, buf, size);
}

}  // namespace corvane
