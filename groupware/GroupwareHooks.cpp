#include "groupware/GroupwareHooks.h"

#include <mutex>

#include "config/ConfigHooks.h"

namespace corvane {

void InstallGroupwareHooks() {
    static std::once_flag once;
    std::call_once(once, [] { InstallConfigHooks(); });
}

}  // namespace corvane
