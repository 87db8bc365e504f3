#include "web/WebHooks.h"

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "web/ScriptServerPool.h"

namespace corvane {

void InstallWebHooks() {
    static std::int32_t settingsLoaded = 0;
    ReplaceSettingsHook(TSettingsHookPoint::SettingsLoaded, settingsLoaded,
                        [](const TSettingsHookInfo&) {
                            WebAppMaxThreads() = MailServer().C_WebService_AppMaxThreads;
                        });
}

}  // namespace corvane
