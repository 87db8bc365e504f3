#include "mail/antivirus/AntiVirusHooks.h"

#include "mail/antivirus/AntiVirusScan.h"
#include "mail/antivirus/AttachmentExtraction.h"
#include "mail/queue/DeliverySeams.h"

namespace corvane {

void InstallAntiVirusHooks() {
    GetAttachmentNamesHook().Set(
        [](TSMTPConnection& conn) { return GetAttachmentNames(conn.FileName.str()); });
    ScanMessageForVirusesHook().Set([](TSMTPConnection& conn, std::string& scanText) {
        // The queue shows no number of its own in the notices.
        std::int32_t code = 0;
        const bool infected = ScanMessageForViruses(&conn, conn.FileName.str(), code, ltSMTP);
        if (infected) scanText += "Virus found '" + conn.VirusName.str() + "'";
        return infected;
    });
}

}  // namespace corvane
