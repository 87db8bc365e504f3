#include "core/CoreHooks.h"

#include <mutex>

#include "core/ServerRoutines.h"
#include "core/ServiceControl.h"
#include "core/ServiceNotices.h"
#include "core/ServiceProcess.h"
#include "core/SettingsUnit.h"
#include "net/NetHooks.h"
#include "net/dns/DNSQueryCache.h"
#include "net/pipe/PipeUnit.h"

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
        // A restored configuration reaches the running services; the
        // control service is left out, as it may be the one restoring.
        SettingsHooks(TSettingsHookPoint::ConfigurationRestored).Add([](const TSettingsHookInfo&) {
            NotifyServicesReload(false);
        });
        DNSCheckHook().Set(&DnsCheckMX);
        ControlTextCallHook().Set(
            [](std::string& reply, std::string_view function, std::string_view argument) {
                return PipeCallControl(reply, function, argument);
            });
    });
}

}  // namespace corvane
