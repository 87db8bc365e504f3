/*
 * Lets lower layers ask about web settings through callbacks registered here. The callbacks read
 * the settings when they are called, not when they are installed.
 */
#include "web/WebHooks.h"

#include "config/AccountVariables.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/contentfilter/ParcelLink.h"
#include "web/ScriptServerPool.h"
#include "web/WebServiceSwitches.h"

namespace corvane {

void InstallWebHooks() {
    // The static variable is handed to ReplaceSettingsHook again on a repeated call, so the
    // earlier hook is replaced and not doubled.
    static std::int32_t settingsLoaded = 0;
    ReplaceSettingsHook(TSettingsHookPoint::SettingsLoaded, settingsLoaded,
                        [](const TSettingsHookInfo&) {
                            WebAppMaxThreads() = MailServer().C_WebService_AppMaxThreads;
                        });
    static std::int32_t componentsRefresh = 0;
    ReplaceSettingsHook(TSettingsHookPoint::ComponentsRefresh, componentsRefresh,
                        [](const TSettingsHookInfo&) { LoadWebServiceSwitches(true); });
    WebServiceEnabledHook().Set([](TWebServiceKind service) {
        // A fresh snapshot for each question, so reloaded switches count at once.
        const TWebServicesList on = WebServicesSnapshot().ServiceEnabled;
        switch (service) {
            case wskSyncML:
                return on.SyncML != 0;
            case wskActiveSync:
                return on.ActiveSync != 0;
            case wskWebDAV:
                return on.CalDAV != 0;
        }
        // A service kind without a case above counts as enabled.
        return true;
    });
    IsCalDAVEnabledHook().Set([] { return WebServicesSnapshot().ServiceEnabled.CalDAV != 0; });
}

}  // namespace corvane
