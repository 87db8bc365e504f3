#include "im/IMHooks.h"

#include "im/IMMessages.h"
#include "mail/queue/DeliverySeams.h"

namespace corvane {

void InstallIMHooks() {
    SendIMMessageHook().Set([](std::string_view from, std::string_view to, std::string_view subject,
                               std::string_view body) {
        return SendIMMessage(from, to, subject, body, {}, {}, {}, {});
    });
}

}  // namespace corvane
