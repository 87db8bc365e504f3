#include "imap/IMAPHooks.h"

#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "imap/DownloadScheduler.h"
#include "imap/IMAPACLCommands.h"
#include "imap/IMAPFetchCommand.h"
#include "imap/IMAPFolderCommands.h"
#include "imap/IMAPIdleAppend.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/IMAPMetadataCommands.h"
#include "imap/IMAPQuotaCommands.h"
#include "imap/IMAPSearchCommands.h"
#include "imap/POP3Service.h"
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
    InstallDownloadScheduler();
    // The groupware view of the IMAP sessions reads its settings and its
    // one-letter codes in this process: calendar.dat, then calendar.xml
    // and calendar-custom.xml of the groupware folder.
    POP3ServiceSeams().LoadCalendarConfig.Set([] { LoadCalendarConfig(); });
    POP3ServiceSeams().LoadCalendarConstants.Set([] { LoadCalendarConstants(); });
}

}  // namespace corvane
