#include "imap/IMAPHooks.h"

#include "mail/MailHooks.h"

namespace corvane {

void InstallIMAPHooks() {
    InstallMailHooks();
}

}  // namespace corvane
