#include "mail/MailHooks.h"

#include <mutex>

#include "mail/antispam/SpamSettings.h"
#include "mail/messages/ListFiles.h"
#include "mail/rules/DNSChecks.h"
#include "mail/rules/PatternGroups.h"
#include "mail/rules/Tarpit.h"
#include "store/StoreHooks.h"

namespace corvane {

void InstallMailHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallStoreHooks();
        InstallPatternGroupHooks();
        InstallSpamSettingsHooks();
        InstallListFileHooks();
        InstallTarpitHooks();
        InstallDNSCheckHooks();
    });
}

}  // namespace corvane
