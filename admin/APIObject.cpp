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
    const TObjectVariable variable = ResolveObjectVariable(name);
    if (Token && IsRemoteOnlyVariable(variable.Id, csGlobal))
        return RemoteMethod<&TAPIObject::GetProperty>(name);
    return ReadProperty(variable, GetConfigValue, LastError);
}

bool TAPIObject::SetProperty(const TVariant& name, const TVariant& value) {
    const TObjectVariable variable = ResolveObjectVariable(name);
    if (Token && IsRemoteOnlyVariable(variable.Id, csGlobal))
        return RemoteMethod<&TAPIObject::SetProperty>(name, value);
    return WriteProperty(variable, value, SetConfigValue, LastError);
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
