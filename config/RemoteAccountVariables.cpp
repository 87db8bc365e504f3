#include "config/RemoteAccountVariables.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/ContentFilterXML.h"
#include "config/ValueBuffers.h"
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

// The variables that are not a field of the record.
enum class TRemoteSpecial : std::uint8_t { None, Backup, RulesContentXML };

struct TRemoteVariable {
    std::int32_t Id;
    TRecordField Field;
    TRemoteSpecial Special = TRemoteSpecial::None;
};

#define REMOTE_FIELD(field, kind) CORVANE_RECORD_FIELD(TRemoteConfig, field, kind)
// A byte that is 1 when the value is false.
#define REMOTE_NEGATED(field) \
    FieldAt(offsetof(TRemoteConfig, field), 1, TFieldKind::Boolean, 0, true)

// clang-format off
constexpr TRemoteVariable kRemoteVariables[] = {
    {0xE0, REMOTE_FIELD(Name, Text)},
    {0xE1, REMOTE_FIELD(ForwardTo, Text)},
    {0xF6, REMOTE_FIELD(Schedule, Schedule)},
    {0xE2, REMOTE_FIELD(Server, Text)},
    {0xE3, REMOTE_FIELD(UserName, Text)},
    {0xE4, REMOTE_FIELD(DomainPOP, Boolean)},
    {0xE5, REMOTE_FIELD(ExtraForward, Text)},
    {0xE6, REMOTE_FIELD(MatchEmail, Text)},
    {0xF5, REMOTE_FIELD(UseIMAP, Boolean)},
    {0xE7, REMOTE_FIELD(NoReceived, Boolean)},
    {0xE8, REMOTE_FIELD(ParseHeaders, Boolean)},
    {0xE9, REMOTE_FIELD(NoNames, Boolean)},
    {0xEA, REMOTE_FIELD(Password, Text)},
    {0xEB, REMOTE_FIELD(AccountDomain, Text)},
    {0x225, REMOTE_NEGATED(Disabled)},
    {0xF9, REMOTE_FIELD(NotifyAdmin, Boolean)},
    {0xF7, REMOTE_FIELD(TLSMode, Byte)},
    {0xEC, REMOTE_FIELD(ReceiveAll, Boolean)},
    {0xED, REMOTE_FIELD(ConvertDomains, Boolean)},
    {0xEE, REMOTE_FIELD(Routing, Boolean)},
    {0xEF, REMOTE_FIELD(Dedupe, Boolean)},
    {0xF0, REMOTE_FIELD(DeleteOlderDays, Word)},
    {0xF1, REMOTE_FIELD(DeleteCount, Word)},
    {0xF2, REMOTE_FIELD(APOP, Boolean)},
    {0xF3, REMOTE_FIELD(LeaveOnServer, Boolean)},
    {0xF4, REMOTE_FIELD(DataFile, Text)},
    {0xF8, {}, TRemoteSpecial::Backup},
    {0xFA, {}, TRemoteSpecial::RulesContentXML},
};
// clang-format on
static_assert(StoredFieldsWellFormed(kRemoteVariables));

#undef REMOTE_NEGATED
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
    switch (v->Special) {
        case TRemoteSpecial::None:
            return FieldToValueBuffer(config, v->Field, buf, size);
        case TRemoteSpecial::Backup:
            return StringToValueBuffer(PackBuffer(config, kConfigSize), buf, size);
        case TRemoteSpecial::RulesContentXML: {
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
    switch (v->Special) {
        case TRemoteSpecial::None:
            return ValueBufferToField(config, v->Field, buf, size);
        case TRemoteSpecial::Backup:
            return UnpackBuffer(ValueBufferToString(buf, size), config, kConfigSize) ? S_OK
                                                                                     : E_FAILURE;
        case TRemoteSpecial::RulesContentXML: {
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
    // The record's identity is checked by the store under the same lock as
    // the write.
    const TRemoteIdentity identity{expectedName, expectedDataFile};
    return SaveRemoteAccount(config, index, GetAPICaller(),
                             expectedName.empty() ? nullptr : &identity)
               ? S_OK
               : E_FAILURE;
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
