#include "config/ConfigHooks.h"

#include <mutex>

#include "mail/MailHooks.h"

namespace corvane {

void InstallConfigHooks() {
    static std::once_flag once;
    std::call_once(once, [] { InstallMailHooks(); });
}

}  // namespace corvane
