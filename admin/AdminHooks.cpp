#include "admin/AdminHooks.h"

#include <mutex>

#include "admin/AccountObject.h"
#include "config/ConfigHooks.h"

namespace corvane {

void InstallAdminHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallConfigHooks();
        InstallAccountObjectHooks();
    });
}

}  // namespace corvane
