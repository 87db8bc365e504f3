#include "admin/AdminHooks.h"

#include <mutex>

#include "admin/AccountObject.h"
#include "admin/ServerTriggers.h"
#include "config/ConfigHooks.h"
#include "mail/contentfilter/ContentFilters.h"
#include "mail/contentfilter/ParcelLink.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/remote/AccountMigration.h"
#include "platform/os/FileFolderUtils.h"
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
        // The server object's parcel-link call runs the content filters'
        // action on a message record that holds only the file name.
        ParcelLinkHook().Set([](const TParcelLinkRequest& request) {
            TContentFilterParcelLink action;
            action.Active = true;
            action.Account = request.Account;
            action.Folder = request.Folder;
            action.Expiration = request.Expiration;
            action.Anonymous = request.Anonymous;
            action.HeaderFile = request.HeaderFile;
            action.FooterFile = request.FooterFile;
            action.GWParams = request.GroupwareParams;
            TSMTPConnection conn{};
            conn.FileName = request.File;
            const bool stored = ApplyParcelLink(conn, action);
            // The linked message is a new file: it takes the caller's name,
            // so the links are not lost beside a stripped message.
            if (conn.FileName.view() != request.File &&
                !MoveFile(conn.FileName.view(), request.File))
                return false;
            return stored;
        });
    });
}

}  // namespace corvane
