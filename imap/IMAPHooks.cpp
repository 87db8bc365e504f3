#include "imap/IMAPHooks.h"

#include "imap/IMAPACLCommands.h"
#include "imap/IMAPFetchCommand.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/IMAPQuotaCommands.h"
#include "mail/MailHooks.h"

namespace corvane {

void InstallIMAPHooks() {
    InstallMailHooks();
    InstallIMAPMailboxCommands();
    InstallIMAPACLCommands();
    InstallIMAPFetchCommand();
    InstallIMAPQuotaCommands();
}

}  // namespace corvane
