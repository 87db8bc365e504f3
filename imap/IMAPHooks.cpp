#include "imap/IMAPHooks.h"

#include "imap/DownloadScheduler.h"
#include "imap/IMAPACLCommands.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/IMAPQuotaCommands.h"
#include "mail/MailHooks.h"

namespace corvane {

void InstallIMAPHooks() {
    InstallMailHooks();
    InstallIMAPMailboxCommands();
    InstallIMAPACLCommands();
    InstallIMAPQuotaCommands();
    InstallDownloadScheduler();
}

}  // namespace corvane
