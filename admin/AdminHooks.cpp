#include "admin/AdminHooks.h"

#include <mutex>

#include "admin/AccountObject.h"
#include "admin/ServerTriggers.h"
#include "config/ConfigHooks.h"
#include "mail/remote/AccountMigration.h"
#include "store/AccountRecord.h"

namespace corvane {

void InstallAdminHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallConfigHooks();
        InstallAccountObjectHooks();
        // The account migration: its queue and finishing phase for the
        // server object, its log-in fall-back for the account object (the
        // log-in reached no server address of its own here).
        MigrationQueueHook().Set(&QueueAccountMigration);
        MigrationFinishHook().Set([] { return static_cast<std::int32_t>(FinishMigration()); });
        MigrationLoginHook().Set([](std::string_view login, std::string_view password,
                                    std::string_view, TUserSetting& setting, bool imap) {
            bool active = false, queued = false;
            TMigrateRecord rec{};
            return CheckMigrationLogin(active, rec, queued, setting, login, password, {}, imap);
        });
    });
}

}  // namespace corvane
