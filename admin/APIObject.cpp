#include "admin/APIObject.h"

#include "admin/ServerDispatch.h"

#include "admin/PropertyList.h"
#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/SystemVariables.h"
#include "core/AccessGate.h"
#include "platform/text/StringUnit.h"
#include "store/DBRoutineTable.h"

namespace corvane {

void TAPIObject::Initialize() {
    EnsureAPISettingsLoaded();
    Token = nullptr;
    Handle = 0;
    LastError = 0;
    ChangeLiveObjectCount(1);
}

TAPIObject::~TAPIObject() {
    TRemoteAutoObject::SetToken(nullptr);
    ChangeLiveObjectCount(-1);
}

void TAPIObject::SetToken(TRemoteToken* newToken) {
    TRemoteAutoObject::SetToken(newToken);
    if (!Token) return;
    // The remote settings become the local mirror; C_Backup is not a
    // remote-only variable, so this write stays local.
    const TVariant backup = RemoteCall<&TAPIObject::GetProperty>(TVariant("C_Backup"));
    SetProperty(TVariant("C_Backup"), TVariant(VariantToText(backup)));
}

bool TAPIObject::Init(std::string_view path) {
    if (Token) return RemoteMethod<&TAPIObject::Init>(path);
    SetAPICaller("");
    const std::int32_t code = InitAPIConfiguration(path);
    LastError = code;
    return Succeeded(code);
}

bool TAPIObject::Done() {
    if (Token) {
        RemoteCall<&TAPIObject::Done>();
        if (DBRoutineTableLoaded()) ReleaseDBRoutineTable();
        return true;
    }
    bool last = false;
    try {
        last = LiveObjectCount() == 1;
    } catch (...) {
        last = false;
    }
    if (APISettingsModified()) SaveAndNotifySettings();
    if (last && DBRoutineTableLoaded()) ReleaseDBRoutineTable();
    LastError = 0;
    return true;
}

TVariant TAPIObject::GetProperty(const TVariant& name) {
    std::int32_t id = 0;
    TCommandType kind = ctNumber;
    ResolveAPIVariable(VariantToAPIName(name), id, kind);
    if (Token && IsRemoteOnlyVariable(id, csGlobal))
        return RemoteMethod<&TAPIObject::GetProperty>(name);
    std::string buffer;
    const std::int32_t code = FetchLocalProperty(id, buffer, psSystem);
    LastError = code;
    if (code < 0) return TVariant(std::int32_t{0});
    return RawValueToVariant(kind, buffer);
}

bool TAPIObject::SetProperty(const TVariant& name, const TVariant& value) {
    std::int32_t id = 0;
    TCommandType kind = ctNumber;
    ResolveAPIVariable(VariantToAPIName(name), id, kind);
    if (Token && IsRemoteOnlyVariable(id, csGlobal))
        return RemoteMethod<&TAPIObject::SetProperty>(name, value);
    std::string buffer;
    if (!VariantToRawValue(value, kind, buffer)) {
        LastError = E_INVALID;
        return false;
    }
    const std::int32_t code =
        SetConfigValue(id, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    LastError = code;
    return Succeeded(code);
}

std::string TAPIObject::GetProperties(std::string_view mask) {
    return ListObjectProperties(
        "c_", mask, [this](const std::string& name) { return GetProperty(TVariant(name)); });
}

bool TAPIObject::Save() {
    if (Token) {
        const TVariant backup = GetProperty(TVariant("C_Backup"));
        // A server that refused the settings must not be told to save them.
        if (!RemoteMethod<&TAPIObject::SetProperty>("C_Backup", backup)) return false;
        return RemoteMethod<&TAPIObject::Save>();
    }
    const std::int32_t code = SaveAndNotifySettings();
    LastError = code;
    return Succeeded(code);
}

std::string TAPIObject::FindConstants(std::string_view mask) {
    return FindAPIConstantLines(mask);
}

}  // namespace corvane
