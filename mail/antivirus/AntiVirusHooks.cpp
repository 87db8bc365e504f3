/*
 * Connects the delivery and anti-virus hooks to the routines that do the work. The lambdas adapt
 * signatures: they drop arguments a routine does not take, reorder others and pull the file name
 * out of the transaction record. The scan hook also turns the verdict into text for its caller.
 */
#include "mail/antivirus/AntiVirusHooks.h"

#include "mail/antivirus/AntiVirusEngines.h"
#include "mail/antivirus/AntiVirusScan.h"
#include "mail/antivirus/AntiVirusSeams.h"
#include "mail/antivirus/AttachmentExtraction.h"
#include "mail/antivirus/InfectedAttachments.h"
#include "mail/antivirus/VirusNotifications.h"
#include "mail/queue/DeliverySeams.h"

namespace corvane {

void InstallAntiVirusHooks() {
    GetAttachmentNamesHook().Set(
        [](TSMTPConnection& conn) { return GetAttachmentNames(conn.FileName.str()); });
    ScanMessageForVirusesHook().Set([](TSMTPConnection& conn, std::string& scanText) {
        // The queue shows no number of its own in the notices.
        std::int32_t code = 0;
        const bool infected = ScanMessageForViruses(&conn, conn.FileName.str(), code, ltSMTP);
        // The text is added only for a message that must be refused; one whose infected parts were
        // removed returns false and adds nothing.
        if (infected) scanText += "Virus found '" + conn.VirusName.str() + "'";
        return infected;
    });
    AVScanFileHook().Set([](TLogType, std::string_view file, std::string& virusName,
                            std::uint32_t& status) { return AVScanFile(file, virusName, status); });
    AVRepairFileHook().Set(&AVRepairFile);
    // The message path is dropped because the items name their source file themselves. The name
    // mask and the kept copy swap places in the call.
    RemoveInfectedAttachmentsHook().Set([](std::string_view, TAttachmentList& list, bool renameMode,
                                           bool removeAll, std::string_view nameMask,
                                           std::string* keptCopy) {
        return RemoveInfectedAttachments(list, renameMode, removeAll, keptCopy, nameMask);
    });
    SendVirusNotificationsHook().Set(
        [](const TSMTPConnection* conn, std::string_view messageFile, const TAttachmentList&,
           std::string_view virusName,
           std::int32_t code) { SendVirusNotifications(messageFile, conn, virusName, code); });
    GetVirusDatabaseDateHook().Set(&GetVirusDatabaseDate);
}

}  // namespace corvane
