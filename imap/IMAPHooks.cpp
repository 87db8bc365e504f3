#include "imap/IMAPHooks.h"

#include "imap/IMAPACLCommands.h"
#include "imap/IMAPMailboxCommands.h"
#include "mail/MailHooks.h"

namespace corvane {

void InstallIMAPHooks() {
    InstallMailHooks();
    InstallIMAPMailboxCommands();
    InstallIMAPACLCommands();
}

}  // namespace corvane
