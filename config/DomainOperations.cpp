#include "config/DomainOperations.h"

#include <string>
#include <utility>

#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStorage.h"
#include "store/DomainRename.h"
#include "store/DomainSideFiles.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

constexpr std::int32_t kConfigSize = static_cast<std::int32_t>(sizeof(TDomainConfig));
constexpr std::size_t kMaxDomainNameLength = 95;
constexpr std::size_t kMaxBindIPLength = 255;

bool ValidIndex(std::int32_t index) {
    return index >= 0 && index < GetDomainCount();
}

// Text as the caller's: its length.
std::int32_t HandOutText(std::string text, std::string& out) {
    out = std::move(text);
    return static_cast<std::int32_t>(out.size());
}

bool SQLStorage() {
    return MailServer().Config.C_System_Storage_Accounts_StorageMode == dbDB;
}

// Takes a domain that was just appended at Index out of the list again
// (and its SQL row), and saves the list.
void TakeBackNewDomain(std::int32_t index, const std::string& name) {
    TGlobalLockGuard lock(tlStandard);
    try {
        const TDomainStorageServices& storage = DomainStorageServices();
        if (SQLStorage() && storage.DeleteDomainSQL.IsSet() && EnsureDatabaseLoaded(false)) {
            TDBAccessGuard gate;
            storage.DeleteDomainSQL.CallOr(false, name);
        }
    } catch (...) {
    }
    if (GetDomainName(index) == name) RemoveDomainFromList(index);
    SaveAndNotifySettings();
}

}  // namespace

std::int32_t APIGetDomainCount() {
    // The count is a field of the settings record: in memory it is the
    // mirrored one.
    if (!APIVariablesReady()) return E_CONFIG;
    return GetDomainCount();
}

std::int32_t APIGetDomainList(std::string& out) {
    if (!IsAPIStarted()) return E_CONFIG;
    std::string list;
    {
        TGlobalLockGuard lock(tlStandard);
        const std::int32_t count = GetDomainCount();
        for (std::int32_t i = 0; i < count; ++i) {
            list += GetDomainName(i);
            list += '\0';
        }
    }
    list += '\0';
    return HandOutText(std::move(list), out);
}

std::int32_t APIGetDomainName(std::int32_t index, std::string& name) {
    if (!IsAPIStarted()) return E_CONFIG;
    if (!ValidIndex(index)) return E_PARAMS;
    return HandOutText(GetDomainName(index), name);
}

std::int32_t APIGetDomainIndexByName(std::string_view name) {
    if (!IsAPIStarted()) return E_CONFIG;
    return APIGetDomainIndex(name);
}

std::int32_t APILoadDomainConfig(std::int32_t index, TDomainConfig& out) {
    if (!IsAPIStarted()) return E_CONFIG;
    if (!ValidIndex(index)) return E_PARAMS;
    TDomainConfig config;
    if (!GetDomainConfigByIndex(config, index)) return E_FAILURE;
    out = config;
    return kConfigSize;
}

std::int32_t APISaveDomainConfig(std::int32_t index, const TDomainConfig& config) {
    if (!IsAPIStarted()) return E_CONFIG;
    if (!ValidIndex(index)) return E_PARAMS;
    if (!SaveDomainConfig(config, index, false, GetAPICaller())) return E_FAILURE;
    ScheduleConfigUpdateNotice();
    return S_OK;
}

std::int32_t APIAddDomain(std::string_view nameIn, const TDomainConfig& config) {
    if (!IsAPIStarted()) return E_CONFIG;
    if (nameIn.size() > kMaxDomainNameLength || IsLocalDomain(nameIn, true)) return E_CONFLICT;
    if (nameIn.empty() || !IsValidDomainName(nameIn)) return E_INVALID;
    const std::string name = LowerCase(nameIn);

    std::int32_t index = -1;
    {
        TGlobalLockGuard lock(tlStandard);
        try {
            AddDomainToTable(name, 1);
            index = GetDomainCount() - 1;
            AddDomainRecordSQL(name, "");
        } catch (...) {
        }
    }
    if (index < 0 || GetDomainName(index) != name) return E_FAILURE;
    SaveAndNotifySettings();
    if (SaveDomainConfig(config, index, true, GetAPICaller())) return S_OK;
    // A domain without its record is no domain: the list goes back to what
    // it was.
    TakeBackNewDomain(index, name);
    return E_FAILURE;
}

std::int32_t APIRenameDomain(std::string_view oldName, std::string_view newName) {
    if (!IsAPIStarted()) return E_CONFIG;
    if (oldName.empty() || newName.empty() || SameText(oldName, newName)) return E_PARAMS;
    // A name the domain list cannot hold whole would leave the list and the
    // folders under two different names.
    if (newName.size() > kMaxDomainNameLength || !IsValidDomainName(newName)) return E_CONFLICT;
    // Renaming onto another local domain would merge the two.
    if (IsLocalDomain(newName, true)) return E_CONFLICT;
    const std::int32_t index = APIGetDomainIndex(oldName);
    if (index < 0) return E_FAILURE;
    const std::string bindIP = GetDomainBindIP(index);
    bool renamed = false;
    {
        TGlobalLockGuard lock(tlStandard);
        try {
            renamed = RenameDomainStorage(oldName, newName);
        } catch (...) {
            renamed = false;
        }
    }
    // Once the list entry carries the new name the list is saved (with the
    // bound address put back), whether or not a later step failed.
    if (renamed || GetDomainName(index) == LowerCase(newName)) APISetDomainBindIP(index, bindIP);
    return renamed ? S_OK : E_FAILURE;
}

std::int32_t APIDeleteDomain(std::int32_t index) {
    if (!IsAPIStarted()) return E_CONFIG;
    if (!ValidIndex(index)) return E_PARAMS;
    const std::string name = GetDomainName(index);
    {
        TGlobalLockGuard lock(tlStandard);
        try {
            // The data goes first: when it cannot be deleted the domain
            // keeps its mail.
            if (!DeleteDomainData(index, GetAPICaller())) return E_FAILURE;
            RemoveDomainFromList(index);
            SaveAndNotifySettings();
        } catch (...) {
            return E_FAILURE;
        }
    }
    const std::string mailPath = MailServer().C_System_Storage_Dir_MailPath.str();
    if (!mailPath.empty() && !name.empty())
        DeleteAccountStorage(SetTrailingSlash(mailPath) + name + "/", {});
    return S_OK;
}

std::int32_t APIGetDomainBindIP(std::int32_t index, std::string& ip) {
    if (!IsAPIStarted()) return E_CONFIG;
    if (!ValidIndex(index)) return E_PARAMS;
    return HandOutText(GetDomainBindIP(index), ip);
}

std::int32_t APISetDomainBindIP(std::int32_t index, std::string_view ip) {
    if (!IsAPIStarted()) return E_CONFIG;
    if (!ValidIndex(index)) return E_PARAMS;
    {
        TGlobalLockGuard lock(tlStandard);
        SetDomainBindIP(index, ip.substr(0, kMaxBindIPLength), false);
    }
    SaveAPISettings(true, true);
    return S_OK;
}

}  // namespace corvane
