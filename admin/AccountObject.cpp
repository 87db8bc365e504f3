#include "admin/AccountObject.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "admin/PropertyList.h"
#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/AccountOperations.h"
#include "config/AccountVariables.h"
#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "platform/codec/BufferPacking.h"
#include "platform/text/StringUnit.h"
#include "store/AccountAccess.h"
#include "store/AccountStorage.h"
#include "store/AccountTemplates.h"
#include "store/AccountUnit.h"
#include "store/AuthUnit.h"
#include "store/ClusterUnit.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"
#include "store/PasswordUnit.h"

namespace corvane {

namespace {

constexpr std::int32_t kRecordSize = static_cast<std::int32_t>(sizeof(TUserSetting));
constexpr std::string_view kBackupName = "U_Backup";

std::string PrimaryDomain() {
    return LowerCase(GetDomainName(0));
}

// Whether a name names anything: no name and an empty text would fall on
// the variable with id 0.
bool IsNamed(const TAPIName& name) {
    if (std::holds_alternative<std::monostate>(name)) return false;
    if (const auto* text = std::get_if<std::string>(&name)) return !Trim(*text).empty();
    return true;
}

// The value kind a value brings for an id the table does not know.
TCommandType KindOfValue(const TVariant& value) {
    switch (value.VType()) {
        case varDouble:
        case varDate:
            return ctDate;
        case varString:
        case varOleStr:
        case varEmpty:
            return ctString;
        default:
            return ctNumber;
    }
}

std::string Cut(std::string_view text, std::size_t length) {
    return std::string(text.substr(0, length));
}

// The letter of the variables of an account kind ('\0' for none).
char KindLetter(std::uint8_t kind) {
    switch (kind) {
        case aaUser:
            return 'u';
        case aaMailingList:
            return 'm';
        case aaExecutable:
            return 'e';
        case aaNotification:
            return 'n';
        case aaStaticRoute:
            return 'r';
        case aaCatalog:
            return 't';
        case aaListServer:
            return 'l';
        case aaGroup:
            return 'g';
        default:
            return '\0';
    }
}

// An answer of a remote call as a 32-bit integer (0 when it is none).
std::int32_t AnswerToInt(const TVariant& answer) {
    const std::string text = Trim(VarToStr(answer));
    std::int32_t value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() ? value : 0;
}

bool AnswerToBool(const TVariant& answer) {
    try {
        return VariantToBool(answer);
    } catch (const EVariantError&) {
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

TAccountObject::~TAccountObject() {
    SetToken(static_cast<TRemoteToken*>(nullptr));
    if (counted_) ChangeLiveObjectCount(-1);
    if (Query) FindDone();
}

void TAccountObject::Initialize() {
    EnsureAPISettingsLoaded();
    Token = nullptr;
    LastError = 0;
    Reset();
    ChangeLiveObjectCount(1);
    counted_ = true;
    TRemoteAutoObject::Initialize();
}

void TAccountObject::Reset() {
    Query = nullptr;
    std::memset(static_cast<void*>(&Setting), 0, sizeof Setting);
    IsNew = true;
    Domain.clear();
    RecordNo = -1;
    DefaultsApplied = false;
    loadedAliases_.clear();
}

void TAccountObject::ApplyDefaultsOnce() {
    if (!IsNew || DefaultsApplied) return;
    DefaultsApplied = true;
    InitAccountDefaults(Setting);
}

void TAccountObject::MarkLoaded() {
    IsNew = false;
    loadedAliases_ = Setting.Aliases.str();
}

void TAccountObject::HoldAccount(const TUserSetting& setting, std::string_view domain,
                                 std::int32_t recordNo) {
    Setting = setting;
    Domain = LowerCase(domain);
    RecordNo = recordNo;
    MarkLoaded();
}

void TAccountObject::HoldRemoteAccount(bool loaded) {
    IsNew = false;
    RecordNo = -1;
    MirrorIn();
    loadedAliases_ = loaded ? Setting.Aliases.str() : std::string();
}

bool TAccountObject::RecordStillLoaded() const {
    if (RecordNo < 0 || loadedAliases_.empty()) return false;
    TUserSetting stored;
    if (APILoadAccountRecord(Domain, RecordNo, stored) < 0) return false;
    return SameText(stored.Aliases.view(), loadedAliases_);
}

// ---------------------------------------------------------------------------
// Remote helpers

template <auto M, class... A>
TVariant TAccountObject::OwnCall(const A&... args) {
    remoteLastErr_.reset();
    return RemoteCall<M>(args...);
}

template <auto M, class... A>
bool TAccountObject::OwnBool(const A&... args) {
    return AnswerToBool(OwnCall<M>(args...));
}

void TAccountObject::MirrorIn() {
    // The mirror's own calls change the twin's last code: the code of the
    // call that is mirrored is read first and answered by LastErr until the
    // next remote call.
    const std::int32_t code = AnswerToInt(RemoteCall<&TAccountObject::LastErr>());
    const TVariant packed = RemoteCall<&TAccountObject::GetProperty>(TVariant(kBackupName));
    // The twin's record is taken as it is: no defaults are filled into the
    // mirror on the way in.
    const bool wasNew = IsNew;
    IsNew = false;
    SetProperty(TVariant(kBackupName), packed);
    IsNew = wasNew;
    Domain = LowerCase(VarToStr(RemoteCall<&TAccountObject::GetDomain>()));
    remoteLastErr_ = code;
}

bool TAccountObject::MirrorOut() {
    const TVariant packed = GetProperty(TVariant(kBackupName));
    return OwnBool<&TAccountObject::SetProperty>(TVariant(kBackupName), packed);
}

// ---------------------------------------------------------------------------
// Record operations

bool TAccountObject::New(std::string_view address) {
    if (IsRemote()) {
        Reset();
        const bool result = OwnBool<&TAccountObject::New>(address);
        MirrorIn();
        // The twin holds an empty new record: the type defaults are still to
        // come, from the first property set or the Save, as they would
        // locally.
        DefaultsApplied = false;
        return result;
    }
    Reset();
    LastError = 0;
    std::string mailbox;
    SplitAccountAddress(address, PrimaryDomain(), mailbox, Domain);
    Setting.Aliases = mailbox;
    return true;
}

bool TAccountObject::Open(std::string_view address) {
    if (IsRemote()) {
        Reset();
        const bool result = OwnBool<&TAccountObject::Open>(address);
        HoldRemoteAccount(result);
        return result;
    }
    Reset();
    std::string mailbox, domain;
    SplitAccountAddress(address, PrimaryDomain(), mailbox, domain);
    GetAccountClusterDomain(domain, mailbox + "@" + domain, Domain);
    Domain = LowerCase(Domain);
    {
        // The number found is the number loaded.
        const TAccountFileLock lock(Domain, true);
        RecordNo = APIFindAccountRecordNo(Domain, mailbox);
        LastError = RecordNo;
        if (RecordNo >= 0) LastError = APILoadAccountRecord(Domain, RecordNo, Setting);
    }
    IsNew = false;
    if (LastError < 0) {
        // Nothing was loaded: no later Save or Delete may act on that number.
        RecordNo = -1;
        std::memset(static_cast<void*>(&Setting), 0, sizeof Setting);
        return false;
    }
    MarkLoaded();
    return true;
}

bool TAccountObject::Save() {
    if (IsRemote()) {
        if (IsNew) ApplyDefaultsOnce();
        // A twin that refused the record must not be told to save its own.
        if (!MirrorOut()) return false;
        const bool result = OwnBool<&TAccountObject::Save>();
        if (result) MarkLoaded();
        return result;
    }
    if (Domain.empty()) Domain = PrimaryDomain();
    if (IsNew) {
        ApplyDefaultsOnce();
        LastError = APIAddAccount(Domain, Setting);
        if (LastError < 0) return false;  // still new: a second Save adds again
        RecordNo = LastError;
        MarkLoaded();
        return true;
    }
    // An update goes only over the record that was loaded, found again by
    // the aliases it was loaded with when its number is not known, and only
    // while that record still carries them.
    if (loadedAliases_.empty()) {
        LastError = E_FAILURE;
        return false;
    }
    if (RecordNo < 0) RecordNo = APIFindAccountRecordNo(Domain, loadedAliases_);
    if (RecordNo < 0) {
        RecordNo = -1;
        LastError = E_FAILURE;
        return false;
    }
    LastError = APIUpdateAccount(Domain, RecordNo, Setting, loadedAliases_);
    if (LastError < 0) return false;
    MarkLoaded();
    return true;
}

bool TAccountObject::Delete() {
    if (IsRemote()) {
        const bool result = OwnBool<&TAccountObject::Delete>();
        Reset();
        return result;
    }
    bool result = false;
    try {
        // A loaded account is deleted only while its record still carries
        // the aliases it was loaded with; after the records moved it is
        // found again by them. The check, the search and the removal are
        // made under one lock, which holds between processes.
        const TAccountFileLock lock(Domain, true);
        if (RecordNo >= 0 && !RecordStillLoaded()) RecordNo = -1;
        const std::string aliases = loadedAliases_.empty() ? Setting.Aliases.str() : loadedAliases_;
        if (RecordNo < 0 && !aliases.empty()) {
            RecordNo = APIFindAccountRecordNo(Domain, aliases);
            if (RecordNo < 0) RecordNo = -1;
        }
        if (RecordNo >= 0) {
            LastError = APIDeleteAccount(Domain, RecordNo);
            result = LastError >= 0;
        }
    } catch (...) {
        result = false;
    }
    Reset();
    return result;
}

// ---------------------------------------------------------------------------
// Properties

TVariant TAccountObject::GetProperty(const TVariant& name) {
    std::int32_t id = 0;
    TCommandType kind = ctNumber;
    const TAPIName apiName = VariantToAPIName(name);
    if (!IsNamed(apiName)) {
        LastError = E_FAILURE;
        return TVariant(std::int32_t{0});
    }
    ResolveAPIVariable(apiName, id, kind);
    if (IsRemote() && IsRemoteOnlyVariable(id, csAccount))
        return OwnCall<&TAccountObject::GetProperty>(name);
    const auto get = [this](std::int32_t varId, void* buf, std::int32_t& size) {
        return GetAccountValue(Setting, varId, buf, size,
                               Domain.empty() ? nullptr : Domain.c_str());
    };
    const TVariant value = ReadProperty({id, kind}, get, LastError);
    // A date is handed out as a date, so that its text is the Unix time.
    if (LastError >= 0 && kind == ctDate) return TVariant::Date(value.DoubleValue());
    return value;
}

bool TAccountObject::SetProperty(const TVariant& name, const TVariant& value) {
    std::int32_t id = 0;
    TCommandType kind = ctNumber;
    const TAPIName apiName = VariantToAPIName(name);
    if (!IsNamed(apiName)) {
        LastError = E_FAILURE;
        return false;
    }
    const std::int32_t index = ResolveAPIVariable(apiName, id, kind, KindOfValue(value));
    if (IsRemote() && IsRemoteOnlyVariable(id, csAccount))
        return OwnBool<&TAccountObject::SetProperty>(name, value);
    // A value that does not convert reaches no setter and changes nothing.
    bool converted = false;
    const auto set = [&](std::int32_t varId, const void* buf, std::int32_t size) {
        converted = true;
        return SetAccountValue(Setting, varId, buf, size,
                               Domain.empty() ? nullptr : Domain.c_str());
    };
    const bool stored = WriteProperty({id, kind}, value, set, LastError, E_FAILURE);
    if (!converted) return false;
    // The whole record came: it carries its own defaults. A refused record
    // changes nothing, so the defaults are still to come.
    if (stored && index >= 0 && APIVariables()[static_cast<std::size_t>(index)].Name == "u_backup")
        DefaultsApplied = true;
    ApplyDefaultsOnce();
    return stored;
}

std::string TAccountObject::GetProperties(std::string_view mask) {
    const char letter = KindLetter(Setting.Kind);
    if (letter == '\0') return {};
    return ListObjectProperties(std::string{letter, '_'}, mask, [this](const std::string& name) {
        return GetProperty(TVariant(name));
    });
}

std::int32_t TAccountObject::LastErr() {
    if (IsRemote())
        return remoteLastErr_ ? *remoteLastErr_ : AnswerToInt(OwnCall<&TAccountObject::LastErr>());
    return LastError < 0 ? LastError : 0;
}

std::string TAccountObject::GetDomain() {
    if (IsRemote()) return VarToStr(OwnCall<&TAccountObject::GetDomain>());
    LastError = 0;
    return Domain;
}

// ---------------------------------------------------------------------------
// Log-in checks and validation

bool TAccountObject::AuthenticateUser(std::string_view login, std::string_view password,
                                      std::string_view clientAddress) {
    if (IsRemote()) {
        const bool result =
            OwnBool<&TAccountObject::AuthenticateUser>(login, password, clientAddress);
        if (result) HoldRemoteAccount(true);
        return result;
    }
    std::int32_t domainIndex = -1;
    TUserSetting found;
    LastError = APIAuthenticateAccount(login, password, clientAddress, domainIndex, found);
    if (LastError < 0) return false;
    HoldAccount(found, GetDomainName(domainIndex), -1);
    return true;
}

bool TAccountObject::AuthenticateUserHash(std::string_view login, std::string_view response,
                                          std::string_view clientAddress, std::string_view method,
                                          std::int32_t flags) {
    if (IsRemote()) {
        const bool result = OwnBool<&TAccountObject::AuthenticateUserHash>(
            login, response, clientAddress, method, flags);
        if (result) HoldRemoteAccount(true);
        return result;
    }
    const std::size_t bar = method.find('|');
    const std::string methodName(method.substr(0, bar));
    const std::string methodData(bar == std::string_view::npos ? std::string_view()
                                                               : method.substr(bar + 1));
    const TAuthenticationType type =
        methodName.empty() ? gmPASS : StrToAuthenticationType(methodName);
    const TMailServer& s = MailServer();

    std::string name(login);
    // A bare name is an account of the primary domain, not an alias looked
    // up in every domain (a super-user log-in keeps its own rules).
    if ((flags & 1) != 0 && !name.empty() && name.front() != '|' &&
        name.find('@') == std::string::npos)
        name += '@' + PrimaryDomain();

    TUserSetting found;
    std::string domain;
    bool result = AuthenticateAccount(type, name, response, methodData, found, domain, {}, false,
                                      false, true, nullptr, Cut(clientAddress, 255));
    if (result) domain = Cut(domain, 255);

    if (!result && (flags & 2) != 0 && s.C_System_Tools_Migration_Active) {
        found = TUserSetting();
        auto tryMigration = [&](bool imap) {
            return MigrationLoginHook().CallOr(false, login, response, clientAddress, found, imap);
        };
        switch (s.C_System_Tools_Migration_MigrateService) {
            case msvPOP3:
                result = tryMigration(false);
                break;
            case msvIMAP:
                result = tryMigration(true);
                break;
            default:
                result = tryMigration(true) || tryMigration(false);
                break;
        }
        if (result) {
            std::string mailbox, loginDomain;
            const std::size_t at = login.find('@');
            mailbox = std::string(login.substr(0, at));
            if (at != std::string_view::npos) loginDomain = LowerCase(login.substr(at + 1));
            found.Aliases = mailbox;
            found.Variant.User.Mailbox = Cut(mailbox, 127);
            domain = loginDomain;
            if (domain.empty()) {
                const std::string info = s.C_System_Tools_Migration_InfoAccount.str();
                const std::size_t infoAt = info.find('@');
                if (infoAt != std::string::npos) domain = LowerCase(info.substr(infoAt + 1));
            }
            if (domain.empty()) domain = PrimaryDomain();
        }
    }
    if (!result) return false;
    HoldAccount(found, domain, -1);
    return true;
}

bool TAccountObject::ValidateUser(std::int32_t kind) {
    if (IsRemote()) {
        MirrorOut();
        return OwnBool<&TAccountObject::ValidateUser>(kind);
    }
    if (kind == -1) kind = catOther;
    if (kind < 0 || kind > catFernvale) return false;
    return ValidateAccountAccess(Setting, static_cast<TCheckAccountType>(kind), Domain, {});
}

bool TAccountObject::ValidateData(std::string_view kind) {
    if (IsRemote()) {
        MirrorOut();
        return OwnBool<&TAccountObject::ValidateData>(kind);
    }
    if (LowerCase(kind) == "passpolicy" && Setting.Kind == aaUser &&
        MailServer().Config.C_Accounts_Policies_Pass_Enable)
        return CheckPasswordPolicy(Setting.Variant.User.Password.view(),
                                   Setting.Variant.User.Mailbox.view(), MainAlias(Setting));
    return true;
}

// ---------------------------------------------------------------------------
// Searches

bool TAccountObject::FindInitQuery(std::string_view searchDomain, std::string_view queryText) {
    if (IsRemote()) {
        const bool result = OwnBool<&TAccountObject::FindInitQuery>(searchDomain, queryText);
        // The twin reset itself for the search.
        Reset();
        return result;
    }
    if (Query) FindDone();
    Reset();
    const bool started = APIFindInitQuery(Query, searchDomain, Cut(queryText, 255));
    if (!started) Query = nullptr;
    LastError = started ? 1 : 0;
    return started;
}

bool TAccountObject::FindInit(std::string_view searchDomain) {
    if (IsRemote()) {
        const bool result = OwnBool<&TAccountObject::FindInit>(searchDomain);
        Reset();
        return result;
    }
    return FindInitQuery(searchDomain, {});
}

bool TAccountObject::FindNext() {
    if (IsRemote()) {
        const bool result = OwnBool<&TAccountObject::FindNext>();
        HoldRemoteAccount(result);
        return result;
    }
    TUserSetting next;
    const bool found = Query && APIFindNext(Query, next);
    if (found) HoldAccount(next, APIFindDomain(Query), APIFindRecordNo(Query));
    LastError = found ? 1 : 0;
    return found;
}

void TAccountObject::FindDone() {
    if (IsRemote()) {
        OwnCall<&TAccountObject::FindDone>();
        return;
    }
    if (Query) APIFindDone(Query);
    Query = nullptr;
    LastError = 0;
}

// ---------------------------------------------------------------------------
// Queries and templates

std::string TAccountObject::GetUserGroups(std::string_view address) {
    if (IsRemote()) return VarToStr(OwnCall<&TAccountObject::GetUserGroups>(address));
    return GetAccountGroups(Cut(address, 255), false);
}

bool TAccountObject::CanCreateMailbox(std::string_view alias, std::string_view mailbox,
                                      std::string_view password, std::string_view mailboxDomain) {
    if (IsRemote())
        return OwnBool<&TAccountObject::CanCreateMailbox>(alias, mailbox, password, mailboxDomain);
    LastError = 0;
    const std::string domain = LowerCase(mailboxDomain.empty() ? Domain : mailboxDomain);
    if (domain.empty() || GetDomainIndex(domain, true) < 0) return false;
    // The domain tested is the one searched for an ambiguous log-in.
    return !IsMailboxPasswordInUse(mailbox, password, alias, domain);
}

std::string TAccountObject::EmailAddress() {
    if (IsRemote()) {
        MirrorOut();
        return VarToStr(OwnCall<&TAccountObject::EmailAddress>());
    }
    return AccountEmailAddress(Setting.Aliases.view(), Domain);
}

std::string AccountEmailAddress(std::string_view aliases, std::string_view domain) {
    std::string name = LowerCase(domain);
    std::int32_t cluster = -1;
    std::int32_t master = -1;
    if (FindDomainCluster(name, cluster) && GetClusterMasterIndex(cluster, master))
        name = GetDomainName(master);
    return MainAlias(aliases) + "@" + name;
}

bool TAccountObject::ApplyTemplate(std::string_view name) {
    if (IsRemote()) {
        MirrorOut();
        const bool result = OwnBool<&TAccountObject::ApplyTemplate>(name);
        if (result) MirrorIn();
        return result;
    }
    ApplyDefaultsOnce();
    const std::string domain = GetDomain();
    std::string templateName(name);
    if (!domain.empty()) templateName += "|" + domain;
    const bool applied = ApplyAccountTemplate(templateName, Setting);
    if (applied) DefaultsApplied = true;
    return applied;
}

// ---------------------------------------------------------------------------
// Dispatch by name

void TAccountObject::DispatchValidateUser(TAccountObject& object, const TDispatchArgs& args,
                                          TVariant& result) {
    result = object.ValidateUser(args.Count() == 0 ? -1 : args.Int(0));
}

std::span<const TMethodRow> TAccountObject::MethodTable() const {
    static constexpr auto kRows = RowArray(MethodRows());
    return kRows;
}

// ---------------------------------------------------------------------------
// Hooks

TMigrationLoginHook& MigrationLoginHook() {
    static TMigrationLoginHook hook;
    return hook;
}

namespace {

// Copies the named variables of a group template's record onto an
// account's record, through two account objects.
void CopyTemplateVariables(std::string_view templateData, const std::vector<std::string>& names,
                           TUserSetting& setting) {
    auto source = TAutoObject::Create<TAccountObject>();
    auto target = TAutoObject::Create<TAccountObject>();
    // The template's record as far as its data goes.
    UnpackBuffer(templateData, &source->Setting, kRecordSize);
    source->DefaultsApplied = true;
    target->Setting = setting;
    target->DefaultsApplied = true;
    for (const std::string& name : names) {
        try {
            const TVariant value = source->GetProperty(TVariant(name));
            if (source->LastError < 0) continue;
            target->SetProperty(TVariant(name), value);
        } catch (...) {
            // A variable that cannot be copied is passed over.
        }
    }
    setting = target->Setting;
}

}  // namespace

void InstallAccountObjectHooks() {
    TemplateVariablesHook().Set(&CopyTemplateVariables);
}

}  // namespace corvane
