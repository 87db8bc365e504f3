#include "mail/MailHooks.h"

#include <mutex>

#include "mail/antispam/SpamSettings.h"
#include "mail/rules/PatternGroups.h"
#include "store/StoreHooks.h"

namespace corvane {

void InstallMailHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallStoreHooks();
        InstallPatternGroupHooks();
        InstallSpamSettingsHooks();
    });
}

}  // namespace corvane
