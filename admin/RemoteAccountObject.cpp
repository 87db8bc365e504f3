#include "admin/RemoteAccountObject.h"

#include <cstring>

#include "admin/PropertyList.h"
#include "admin/ScheduleObject.h"
#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/RemoteAccountVariables.h"
#include "core/ServiceNotices.h"
#include "store/AccountTemplates.h"
#include "store/DomainUnit.h"

namespace corvane {

void TRemoteAccountObject::Initialize() {
    EnsureAPISettingsLoaded();
    Token = nullptr;
    Handle = 0;
    LastError = 0;
    Reset();
    ChangeLiveObjectCount(1);
}

TRemoteAccountObject::~TRemoteAccountObject() {
    TRemoteAutoObject::SetToken(nullptr);
    ChangeLiveObjectCount(-1);
}

void TRemoteAccountObject::Reset() {
    std::memset(static_cast<void*>(&Remote), 0, sizeof Remote);
    IsNew = true;
    RecordNo = -1;
    known_ = false;
    knownName_.clear();
    knownDataFile_.clear();
}

void TRemoteAccountObject::MirrorIn() {
    const TVariant backup = RemoteCall<&TRemoteAccountObject::GetProperty>(TVariant("RA_Backup"));
    SetProperty(TVariant("RA_Backup"), TVariant(VariantToText(backup)));
}

bool TRemoteAccountObject::New() {
    if (Token) {
        const bool ok = RemoteMethod<&TRemoteAccountObject::New>();
        MirrorIn();
        return ok;
    }
    Reset();
    LastError = 0;
    return true;
}

bool TRemoteAccountObject::Open(std::int32_t position) {
    if (Token) {
        const bool ok = RemoteMethod<&TRemoteAccountObject::Open>(position);
        MirrorIn();
        return ok;
    }
    LastError = APILoadRemoteAccount(position, Remote);
    IsNew = false;
    RecordNo = position;
    known_ = Succeeded(LastError);
    knownName_ = known_ ? Remote.Name.str() : std::string();
    knownDataFile_ = known_ ? Remote.DataFile.str() : std::string();
    return Succeeded(LastError);
}

bool TRemoteAccountObject::Save() {
    if (Token) {
        const TVariant backup = GetProperty(TVariant("RA_Backup"));
        // A twin that refused the record must not store its old one.
        if (!RemoteMethod<&TRemoteAccountObject::SetProperty>(TVariant("RA_Backup"), backup))
            return false;
        return RemoteMethod<&TRemoteAccountObject::Save>();
    }
    if (Remote.AccountDomain.empty()) Remote.AccountDomain = GetDomainName(0);
    if (Remote.DataFile.empty())
        Remote.DataFile = MakeRemoteDataFileName(Remote.AccountDomain.view(), Remote.Name.view());
    if (IsNew) {
        LastError = APIAddRemoteAccount(Remote);
        if (Succeeded(LastError)) RecordNo = APIGetRemoteAccountCount() - 1;
        IsNew = false;
    } else if (known_) {
        // The list may have moved since the record was read: the position
        // must still hold this remote account, or the save lands on another.
        LastError = APISaveRemoteAccount(RecordNo, Remote, knownName_, knownDataFile_);
    } else {
        LastError = APISaveRemoteAccount(RecordNo, Remote);
    }
    if (Succeeded(LastError)) {
        known_ = RecordNo >= 0;
        knownName_ = Remote.Name.str();
        knownDataFile_ = Remote.DataFile.str();
    }
    return Succeeded(LastError);
}

bool TRemoteAccountObject::Delete() {
    if (Token) return RemoteMethod<&TRemoteAccountObject::Delete>();
    LastError = APIDeleteRemoteAccount(RecordNo);
    const bool ok = Succeeded(LastError);
    Reset();
    return ok;
}

bool TRemoteAccountObject::DeleteIndex(std::int32_t position) {
    if (Token) return RemoteMethod<&TRemoteAccountObject::DeleteIndex>(position);
    LastError = APIDeleteRemoteAccount(position);
    return Succeeded(LastError);
}

std::int32_t TRemoteAccountObject::Count() {
    if (Token) return RemoteMethod<&TRemoteAccountObject::Count>();
    return APIGetRemoteAccountCount();
}

TVariant TRemoteAccountObject::GetProperty(const TVariant& name) {
    const auto get = [this](std::int32_t id, void* buf, std::int32_t& size) {
        return GetRemoteAccountValue(Remote, id, buf, size);
    };
    return ReadProperty(ResolveObjectVariable(name), get, LastError);
}

bool TRemoteAccountObject::SetProperty(const TVariant& name, const TVariant& value) {
    const auto set = [this](std::int32_t id, const void* buf, std::int32_t size) {
        return SetRemoteAccountValue(Remote, id, buf, size);
    };
    return WriteProperty(ResolveObjectVariable(name), value, set, LastError);
}

std::string TRemoteAccountObject::GetProperties(std::string_view mask) {
    return ListObjectProperties("ra_", mask,
                                [this](const std::string& n) { return GetProperty(TVariant(n)); });
}

TVariant TRemoteAccountObject::GetSchedule(const TVariant& name) {
    return ReadScheduleVariable(name, [this](std::int32_t id, void* buf, std::int32_t& size) {
        return GetRemoteAccountValue(Remote, id, buf, size);
    });
}

bool TRemoteAccountObject::SetSchedule(const TVariant& name, const TVariant& schedule) {
    return WriteScheduleVariable(name, schedule,
                                 [this](std::int32_t id, const void* buf, std::int32_t size) {
                                     return SetRemoteAccountValue(Remote, id, buf, size);
                                 });
}

bool TRemoteAccountObject::ApplyTemplate(std::string_view templateName) {
    if (Token) {
        const bool ok = RemoteMethod<&TRemoteAccountObject::ApplyTemplate>(templateName);
        if (ok) MirrorIn();
        return ok;
    }
    return ApplyRemoteAccountTemplate(templateName, Remote);
}

std::span<const TMethodRow> TRemoteAccountObject::MethodTable() const {
    static constexpr auto kRows = RowArray(MethodRows());
    return kRows;
}

}  // namespace corvane
