#include "core/CoreHooks.h"

#include <mutex>

#include "core/ServiceControl.h"
#include "core/ServiceProcess.h"
#include "core/SettingsUnit.h"
#include "net/NetHooks.h"

namespace corvane {

void InstallCoreHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallNetHooks();
        InstallServiceProcessHooks();
        InstallServiceControlHooks();
        SettingsHooks(TSettingsHookPoint::DefaultsApplied).Add([](const TSettingsHookInfo&) {
            StoreServiceEnabledFlags();
        });
        SettingsHooks(TSettingsHookPoint::SettingsSaved).Add([](const TSettingsHookInfo&) {
            ApplyServiceEnabledChanges();
        });
    });
}

}  // namespace corvane
