// The server object's domain methods (count, index, name, list, delete,
// rename, make primary), the domain and schedule objects it hands out, and
// its helpers on names and the host (IDN conversion, local addresses, the
// DNS check).
//
// Bound to a token, each method except the count and the schedules is one
// remote call of its own name; the count and the schedules work on the
// settings record, which then mirrors the remote server's. The domain
// objects handed out in remote mode are bound to the same token.
#include <string>

#include "admin/APIObject.h"
#include "admin/DomainObject.h"
#include "admin/ScheduleObject.h"
#include "admin/ServerDispatch.h"
#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/DomainOperations.h"
#include "config/SystemVariables.h"
#include "core/AccessGate.h"
#include "core/ServerRoutines.h"
#include "platform/os/IPAddressText.h"
#include "platform/text/Punycode.h"
#include "platform/text/StringUnit.h"
#include "store/DomainRename.h"
#include "store/DomainUnit.h"

namespace corvane {
namespace {

constexpr std::size_t kMaxNameLength = 255;
constexpr const char* kDomainProgID = "CorvaneServer.DomainObject";

std::string_view Cut(std::string_view text) {
    return text.substr(0, kMaxNameLength);
}

const TVariant kNoObject(std::int32_t{0});

}  // namespace

// ---------------------------------------------------------------------------
// The domain list

std::int32_t TAPIObject::GetDomainCount() {
    const std::int32_t count = APIGetDomainCount();
    LastError = count;
    return count;
}

std::int32_t TAPIObject::GetDomainIndex(std::string_view domain) {
    if (Token) return RemoteMethod<&TAPIObject::GetDomainIndex>(domain);
    const std::int32_t index = corvane::GetDomainIndex(Cut(domain), true);
    LastError = index;
    return index;
}

std::string TAPIObject::GetDomain(std::int32_t index) {
    if (Token) return RemoteMethod<&TAPIObject::GetDomain>(index);
    LastError = S_OK;
    return GetDomainName(index);
}

std::string TAPIObject::GetDomainList() {
    if (Token) return RemoteMethod<&TAPIObject::GetDomainList>();
    const std::int32_t count = APIGetDomainCount();
    if (count < 0) {
        LastError = count;
        return {};
    }
    std::string list;
    const std::int32_t code = APIGetDomainList(list);
    if (code <= 0) {
        LastError = code;
        return {};
    }
    // Every name ends with a NUL and the list with one more: drop the last
    // and make the others separators.
    list.pop_back();
    for (char& c : list)
        if (c == '\0') c = ';';
    LastError = static_cast<std::int32_t>(list.size());
    return list;
}

bool TAPIObject::DeleteDomain(std::string_view domain) {
    if (Token) return RemoteMethod<&TAPIObject::DeleteDomain>(domain);
    {
        TGlobalLockGuard lock(tlStandard);
        try {
            const std::int32_t index = corvane::GetDomainIndex(Cut(domain), true);
            LastError = APIDeleteDomain(index);
        } catch (...) {
            // The last error keeps what it held.
        }
    }
    return Succeeded(LastError);
}

bool TAPIObject::RenameDomain(std::string_view oldName, std::string_view newName) {
    if (Token) return RemoteMethod<&TAPIObject::RenameDomain>(oldName, newName);
    LastError = APIRenameDomain(oldName, newName);
    return Succeeded(LastError);
}

bool TAPIObject::MakePrimaryDomain(std::string_view domain) {
    if (Token) return RemoteMethod<&TAPIObject::MakePrimaryDomain>(domain);
    bool done = false;
    {
        TGlobalLockGuard lock(tlStandard);
        const std::int32_t index = FindDomainIndex(LowerCase(Cut(domain)), false);
        if (index >= 0) done = corvane::MakePrimaryDomain(index);
    }
    // Saved (and the services told) in every case.
    SaveAPISettings(true, true);
    return done;
}

// ---------------------------------------------------------------------------
// Handed-out objects

namespace {

// A domain object on which New or Open of Name ran (bound to Token when
// there is one): its reference, or the integer 0 with the object freed.
TVariant HandOutDomain(TRemoteToken* token, std::string_view name, bool isNew,
                       std::int32_t& lastError) {
    const TVariant object = CreateObjectVariant(kDomainProgID);
    const auto reference = static_cast<std::uint32_t>(VarToInt(object));
    auto* domain = dynamic_cast<TDomainObject*>(FindHeldObject(reference));
    if (!domain) {
        if (reference) FreeHeldObject(reference);
        lastError = E_FAILURE;
        return kNoObject;
    }
    bool done = false;
    try {
        if (token) domain->SetToken(token);
        done = isNew ? domain->New(name) : domain->Open(name);
        lastError = domain->LastErr();
    } catch (...) {
        FreeHeldObject(reference);
        throw;
    }
    if (!done) {
        FreeHeldObject(reference);
        return kNoObject;
    }
    return object;
}

}  // namespace

TVariant TAPIObject::NewDomain(std::string_view domain) {
    return HandOutDomain(Token, domain, true, LastError);
}

TVariant TAPIObject::OpenDomain(std::string_view domain) {
    return HandOutDomain(Token, domain, false, LastError);
}

TVariant TAPIObject::GetSchedule(const TVariant& variable) {
    return ReadScheduleVariable(variable, GetConfigValue);
}

bool TAPIObject::SetSchedule(const TVariant& variable, const TVariant& schedule) {
    try {
        return WriteScheduleVariable(variable, schedule, SetConfigValue);
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// Names and the host

std::string TAPIObject::IDNToUTF8(std::string_view domain) {
    if (Token) return RemoteMethod<&TAPIObject::IDNToUTF8>(domain);
    return WideToUtf8(IDNToUnicode(domain));
}

std::string TAPIObject::UTF8ToIDN(std::string_view domain) {
    if (Token) return RemoteMethod<&TAPIObject::UTF8ToIDN>(domain);
    return IDNToASCII(Utf8ToWide(domain));
}

std::string TAPIObject::GetLocalIPs() {
    if (Token) return RemoteMethod<&TAPIObject::GetLocalIPs>();
    return GetLocalIPAddresses();
}

bool TAPIObject::CheckDNS(std::string_view server) {
    // The servers' dispatchers know this method as "checkdnsserver" only.
    if (Token) return RemoteMethod<&TAPIObject::CheckDNS>(server);
    return CheckDNSWorking();
}

}  // namespace corvane
