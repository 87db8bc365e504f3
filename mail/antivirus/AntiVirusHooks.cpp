#include "mail/antivirus/AntiVirusHooks.h"

#include "mail/antivirus/AttachmentExtraction.h"
#include "mail/queue/DeliverySeams.h"

namespace corvane {

void InstallAntiVirusHooks() {
    GetAttachmentNamesHook().Set(
        [](TSMTPConnection& conn) { return GetAttachmentNames(conn.FileName.str()); });
}

}  // namespace corvane
