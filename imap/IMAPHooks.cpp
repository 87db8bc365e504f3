#include "imap/IMAPHooks.h"

#include "imap/IMAPACLCommands.h"
#include "imap/IMAPFetchCommand.h"
#include "imap/IMAPFolderCommands.h"
#include "imap/IMAPIdleAppend.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/IMAPMetadataCommands.h"
#include "imap/IMAPQuotaCommands.h"
#include "imap/IMAPSearchCommands.h"
#include "mail/MailHooks.h"

namespace corvane {

void InstallIMAPHooks() {
    InstallMailHooks();
    InstallIMAPMailboxCommands();
    InstallIMAPACLCommands();
    InstallIMAPFetchCommand();
    InstallIMAPQuotaCommands();
    InstallIMAPFolderCommands();
    InstallIMAPMetadataCommands();
    InstallIMAPSearchCommands();
    InstallIMAPIdleAppend();
}

}  // namespace corvane
