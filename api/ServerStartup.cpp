#include "api/ServerStartup.h"

#include <mutex>

#include "api/APIConfiguration.h"
#include "api/AccountObject.h"
#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "core/ServerPaths.h"
#include "core/ServiceControl.h"
#include "core/ServiceProcess.h"
#include "core/SettingsUnit.h"
#include "db/MySQLDB.h"
#include "mail/rules/PatternGroups.h"
#include "net/dns/DNSQueryCache.h"
#include "net/service/ServicesUnit.h"
#include "platform/os/LibcapBinding.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "store/AccountAccess.h"
#include "store/AccountStateFiles.h"
#include "store/AccountStorage.h"
#include "store/DBRoutineTable.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

// The components that take part in every settings load, started once per
// process in this order.
void InitComponentUnits() {
    static std::once_flag once;
    std::call_once(once, [] {
        InitDnsQueryCacheUnit();
        InstallDomainStoreHooks();
        InstallDBRoutineTable();
        InstallAccountFolderHook();
        AccountAccessRecordHook().Set(
            [](const TUserSetting& setting, std::int32_t kind, std::string_view address) {
                WriteUserAccess(setting, static_cast<TAccessType>(kind), address);
                return true;
            });
        InstallPatternGroupHooks();
        InstallAccountObjectHooks();
        InstallMySQLSettingsHook();
        InstallServiceProcessHooks();
        KeepBindCapabilityHook().Set(&RaiseBindServiceCapability);
        InstallServiceControlHooks();
        SettingsHooks(TSettingsHookPoint::DefaultsApplied).Add([](const TSettingsHookInfo&) {
            StoreServiceEnabledFlags();
        });
        SettingsHooks(TSettingsHookPoint::SettingsSaved).Add([](const TSettingsHookInfo&) {
            ApplyServiceEnabledChanges();
        });
    });
}

}  // namespace

bool InitServerProcess(std::string_view installFolder, bool mustExist) {
    InitOSLayer();
    CreateGlobalLocks(true);
    InitComponentUnits();
    {
        TGlobalLockGuard standardLock(tlStandard);
        if (!installFolder.empty()) SetInstallFolder(installFolder);
        InitServerPaths();
    }
    return LoadSettings(mustExist, false, true);
}

void InitAdministrationProcess() {
    InitOSLayer();
    CreateGlobalLocks(true);
    InitComponentUnits();
}

void DoneAdministrationProcess() {
    DoneAPIConfiguration();
    DoneServerProcess();
}

void DoneServerProcess() {
    ReleaseDBRoutineTable();
    SetLoggingProc(nullptr);
    CreateGlobalLocks(false);
}

}  // namespace corvane
