#include "groupware/GroupwareHooks.h"

#include <mutex>

#include "config/ConfigHooks.h"
#include "groupware/store/ChangeNotifications.h"
#include "groupware/store/GWConfig.h"
#include "groupware/store/GWMails.h"

namespace corvane {

void InstallGroupwareHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallConfigHooks();
        InstallGWConfigHooks();
        InstallChangeNotificationHooks();
        InstallGWMailHooks();
    });
}

}  // namespace corvane
