#include "db/DBHooks.h"

#include <mutex>

#include "core/CoreHooks.h"
#include "db/MySQLDB.h"

namespace corvane {

void InstallDBHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallCoreHooks();
        InstallMySQLSettingsHook();
    });
}

}  // namespace corvane
