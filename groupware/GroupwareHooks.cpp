#include "groupware/GroupwareHooks.h"

#include <mutex>

#include "config/ConfigHooks.h"
#include "groupware/directory/LocalDirectory.h"
#include "groupware/store/ChangeNotifications.h"
#include "groupware/store/GWConfig.h"

namespace corvane {

void InstallGroupwareHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallConfigHooks();
        InstallGWConfigHooks();
        InstallChangeNotificationHooks();
        InstallLocalDirectoryHooks();
    });
}

}  // namespace corvane
