#include "config/ConfigHooks.h"

#include <mutex>

#include "config/SystemVariables.h"
#include "mail/MailHooks.h"

namespace corvane {

void InstallConfigHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallMailHooks();
        InstallAntiSpamSettingsHook();
    });
}

}  // namespace corvane
