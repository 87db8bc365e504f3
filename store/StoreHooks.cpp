#include "store/StoreHooks.h"

#include <mutex>

#include "db/DBHooks.h"
#include "store/AccountAccess.h"
#include "store/AccountStateFiles.h"
#include "store/AccountStorage.h"
#include "store/DBRoutineTable.h"
#include "store/DomainUnit.h"

namespace corvane {

void InstallStoreHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallDBHooks();
        InstallDomainStoreHooks();
        InstallDBRoutineTable();
        InstallAccountFolderHook();
        AccountAccessRecordHook().Set(
            [](const TUserSetting& setting, std::int32_t kind, std::string_view address) {
                WriteUserAccess(setting, static_cast<TAccessType>(kind), address);
                return true;
            });
    });
}

}  // namespace corvane
