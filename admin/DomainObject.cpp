#include "admin/DomainObject.h"

#include <cstring>

#include "admin/PropertyList.h"
#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/AccountOperations.h"
#include "config/DomainOperations.h"
#include "config/DomainVariables.h"
#include "core/AccessGate.h"
#include "platform/text/StringUnit.h"
#include "store/AccountTemplates.h"
#include "store/AccountUnit.h"
#include "store/DomainSideFiles.h"

namespace corvane {

namespace {
static_assert(sizeof(TDomainConfig) == 1179);
constexpr const char* kDefaultPostmasters =
    "postmaster;admin;administrator;supervisor;hostmaster;webmaster;abuse";
// The class whose objects the domain hands out for its accounts.
constexpr const char* kAccountProgID = "CorvaneServer.AccountObject";
}  // namespace

void TDomainObject::Initialize() {
    EnsureAPISettingsLoaded();
    Token = nullptr;
    Handle = 0;
    LastError = 0;
    Reset();
    New("");
    ChangeLiveObjectCount(1);
}

TDomainObject::~TDomainObject() {
    TRemoteAutoObject::SetToken(nullptr);
    ChangeLiveObjectCount(-1);
}

void TDomainObject::Reset() {
    std::memset(static_cast<void*>(&Config), 0, sizeof Config);
    Name.clear();
    IsNew = true;
    IPAddress.clear();
    Index = -1;
}

void TDomainObject::MirrorIn() {
    const TVariant backup = RemoteCall<&TDomainObject::GetProperty>(TVariant("D_Backup"));
    SetProperty(TVariant("D_Backup"), TVariant(VariantToText(backup)));
}

bool TDomainObject::New(std::string_view domainName) {
    if (Token) {
        const bool ok = RemoteMethod<&TDomainObject::New>(domainName);
        MirrorIn();
        return ok;
    }
    Reset();
    Config.D_PostMaster = kDefaultPostmasters;
    LastError = 0;
    Name = std::string(domainName);
    return true;
}

bool TDomainObject::Open(std::string_view domainName) {
    if (Token) {
        const bool ok = RemoteMethod<&TDomainObject::Open>(domainName);
        MirrorIn();
        return ok;
    }
    Reset();
    Name = std::string(domainName);
    IsNew = false;
    Index = GetDomainIndex(Name, true);
    LastError = Index;
    if (Index >= 0) {
        LastError = APILoadDomainConfig(Index, Config);
        IPAddress = GetDomainBindIP(Index);
    }
    return Succeeded(LastError);
}

bool TDomainObject::Save() {
    if (Token) {
        const TVariant backup = GetProperty(TVariant("D_Backup"));
        // A twin that refused the record must not store its old one.
        if (!RemoteMethod<&TDomainObject::SetProperty>(TVariant("D_Backup"), backup)) return false;
        return RemoteMethod<&TDomainObject::Save>();
    }
    if (IsNew) {
        LastError = APIAddDomain(Name, Config);
        if (Succeeded(LastError)) Index = GetDomainIndex(Name, false);
        IsNew = false;
    } else {
        LastError = APISaveDomainConfig(Index, Config);
    }
    if (Succeeded(LastError)) {
        SetDomainBindIP(Index, IPAddress, false);
        SaveAPISettings(true, true);
    }
    return Succeeded(LastError);
}

bool TDomainObject::Delete() {
    if (Token) return RemoteMethod<&TDomainObject::Delete>();
    bool ok = false;
    try {
        TGlobalLockGuard lock(tlStandard);
        // The list may have changed since Open: only the very domain that
        // was opened, in its stored letter case, is deleted.
        if (Index >= 0 && GetDomainName(Index) == Name) {
            LastError = APIDeleteDomain(Index);
            ok = Succeeded(LastError);
        }
    } catch (...) {
        ok = false;
    }
    Reset();
    return ok;
}

TVariant TDomainObject::GetProperty(const TVariant& name) {
    const TObjectVariable variable = ResolveObjectVariable(name);
    if (Token && IsRemoteOnlyVariable(variable.Id, csDomain))
        return RemoteMethod<&TDomainObject::GetProperty>(name);
    const auto get = [this](std::int32_t id, void* buf, std::int32_t& size) {
        return GetDomainValue(Config, id, buf, size, Name);
    };
    return ReadProperty(variable, get, LastError);
}

bool TDomainObject::SetProperty(const TVariant& name, const TVariant& value) {
    const TObjectVariable variable = ResolveObjectVariable(name);
    if (Token && IsRemoteOnlyVariable(variable.Id, csDomain))
        return RemoteMethod<&TDomainObject::SetProperty>(name, value);
    const auto set = [this](std::int32_t id, const void* buf, std::int32_t size) {
        return SetDomainValue(Config, id, buf, size, Name);
    };
    return WriteProperty(variable, value, set, LastError);
}

std::string TDomainObject::GetProperties(std::string_view mask) {
    return ListObjectProperties("d_", mask,
                                [this](const std::string& n) { return GetProperty(TVariant(n)); });
}

std::int32_t TDomainObject::GetAccountCount() {
    if (Token) return RemoteMethod<&TDomainObject::GetAccountCount>();
    LastError = APIGetAccountCount(Name);
    return LastError;
}

std::string TDomainObject::GetAccountList() {
    if (Token) return RemoteMethod<&TDomainObject::GetAccountList>();
    const std::int32_t count = APIGetAccountCount(Name);
    if (count <= 0) {
        LastError = count;
        return {};
    }
    std::string buffer;
    LastError = APIListAccounts(Name, buffer);
    if (LastError <= 0) return {};
    // The NUL-ended items joined by ';', the text ending with one NUL.
    std::string out;
    std::size_t start = 0;
    while (start < buffer.size()) {
        const std::size_t end = std::min(buffer.find('\0', start), buffer.size());
        if (end == start) break;
        if (!out.empty()) out += ';';
        out.append(buffer, start, end - start);
        start = end + 1;
    }
    if (out.empty()) return {};
    out += '\0';
    return out;
}

std::string TDomainObject::GetAccount(std::int32_t index) {
    if (Token) return RemoteMethod<&TDomainObject::GetAccount>(index);
    TUserSetting setting;
    LastError = index < 0 ? E_FAILURE : GetAccountByIndex(Name, setting, index);
    // A position the store has no record for leaves the cleared record
    // without aliases.
    if (LastError < 0 || setting.Aliases.empty()) {
        LastError = E_FAILURE;
        return {};
    }
    const std::string_view aliases = setting.Aliases.view();
    return std::string(aliases.substr(0, aliases.find(';')));
}

bool TDomainObject::DeleteAccount(std::string_view address) {
    if (Token) return RemoteMethod<&TDomainObject::DeleteAccount>(address);
    bool ok = false;
    try {
        std::string alias;
        std::string domain;
        SplitAccountAddress(address, Name, alias, domain);
        const TAccountFileLock lock(domain, true);
        const std::int32_t recordNo = APIFindAccountRecordNo(domain, alias);
        LastError = recordNo < 0 ? E_FAILURE : APIDeleteAccount(domain, recordNo);
        ok = Succeeded(LastError);
    } catch (...) {
        ok = false;
    }
    return ok;
}

bool TDomainObject::DeleteAccountID(std::int32_t recordNo) {
    if (Token) return RemoteMethod<&TDomainObject::DeleteAccountID>(recordNo);
    bool ok = false;
    try {
        TGlobalLockGuard lock(tlStandard);
        LastError = recordNo < 0 ? E_FAILURE : APIDeleteAccount(Name, recordNo);
        ok = Succeeded(LastError);
    } catch (...) {
        ok = false;
    }
    return ok;
}

std::int32_t TDomainObject::GetAccountIndexByAlias(std::string_view address) {
    if (Token) return RemoteMethod<&TDomainObject::GetAccountIndexByAlias>(address);
    std::string alias;
    std::string domain;
    SplitAccountAddress(address, Name, alias, domain);
    if (domain.empty()) domain = Name;
    LastError = APIFindAccountRecordNo(domain, alias);
    return LastError;
}

bool TDomainObject::ApplyTemplate(std::string_view templateName) {
    if (Token) {
        const bool ok = RemoteMethod<&TDomainObject::ApplyTemplate>(templateName);
        if (ok) MirrorIn();
        return ok;
    }
    return ApplyDomainTemplate(templateName, Config);
}

TVariant TDomainObject::AccountObject(std::string_view address, std::string_view method) {
    std::string alias;
    std::string domain;
    SplitAccountAddress(address, Name, alias, domain);
    const TVariant object = CreateObjectVariant(kAccountProgID);
    const auto reference = static_cast<std::uint32_t>(VarToInt(object));
    // Without the account class there is nothing to hand out.
    auto* account = dynamic_cast<TRemoteAutoObject*>(FindHeldObject(reference));
    if (!account) {
        if (reference) FreeHeldObject(reference);
        LastError = E_FAILURE;
        return TVariant(std::int32_t{0});
    }
    if (Token) account->SetToken(Token);
    const TVariant args[] = {TVariant(alias + "@" + domain)};
    TVariant done;
    CallMethodByName(reference, method, args, done);
    TVariant code;
    CallMethodByName(reference, "lasterr", {}, code);
    LastError = VarToInt(code);
    if (!VariantToBool(done)) {
        FreeHeldObject(reference);
        return TVariant(std::int32_t{0});
    }
    return object;
}

TVariant TDomainObject::NewAccount(std::string_view address) {
    return AccountObject(address, "new");
}

TVariant TDomainObject::OpenAccount(std::string_view address) {
    return AccountObject(address, "open");
}

template <auto M>
TVariant TDomainObject::AccessText(std::string& field, std::string_view value) {
    if (value.empty()) {
        if (Token) return TVariant(VariantToText(CallRemote(kRemoteName<M>, {})));
        LastError = 0;
        return TVariant(field);
    }
    if (Token) {
        RemoteCall<M>(value);
    } else {
        LastError = 0;
        field = Trim(value);
    }
    return TVariant(std::int32_t{0});
}

TVariant TDomainObject::AccessIPAddress(std::string_view value) {
    return AccessText<&TDomainObject::AccessIPAddress>(IPAddress, value);
}

TVariant TDomainObject::AccessName(std::string_view value) {
    return AccessText<&TDomainObject::AccessName>(Name, value);
}

std::span<const TMethodRow> TDomainObject::MethodTable() const {
    static constexpr auto kRows = RowArray(MethodRows());
    return kRows;
}

}  // namespace corvane
