#include "mail/MailHooks.h"

#include <mutex>

#include "mail/antispam/SpamPipeline.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antivirus/AntiVirusHooks.h"
#include "mail/delivery/AccountDelivery.h"
#include "mail/delivery/DeliveryReports.h"
#include "mail/delivery/DialupTrigger.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/lists/MailingLists.h"
#include "mail/messages/ListFiles.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/messages/MessageTransforms.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/outgoing/OutgoingQueue.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/rules/DNSChecks.h"
#include "mail/rules/PatternGroups.h"
#include "mail/rules/StaticFilters.h"
#include "mail/rules/Tarpit.h"
#include "mail/senderauth/SRSAddress.h"
#include "store/StoreHooks.h"

namespace corvane {

void InstallDeliveryHooks() {
    StartIncomingQueueThreadHook().Set(&StartIncomingQueueThread);
    DeliverLocalHook().Set(&DeliverLocal);
    PutIntoOutgoingQueueHook().Set(&PutIntoOutgoingQueue);
    SetConnectionRecipientsHook().Set(&SetConnectionRecipients);
    DeliverMessageFileHook().Set(&DeliverMessageFile);
    StoreInMailboxHook().Set(&StoreInMailbox);
    ArchiveMessageHook().Set(&ArchiveMessage);
    DeliverToAccountHook().Set(&DeliverToAccount);
    DeliverToUnknownRecipientHook().Set(&DeliverToUnknownRecipient);
    SendMessageCopiesHook().Set(&SendMessageCopies);
    SendDSNHook().Set(&SendDSN);
    BounceMessageHook().Set(&BounceMessage);
    CheckDialupTriggerHook().Set(&CheckDialupTrigger);
}

void InstallMailHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallStoreHooks();
        InstallPatternGroupHooks();
        InstallSpamSettingsHooks();
        InstallSpamPipelineHooks();
        InstallDeliveryHooks();
        InstallSRSHooks();
        InstallMessageTemplateHooks();
        InstallMessageTransformHooks();
        InstallListFileHooks();
        InstallTarpitHooks();
        InstallDNSCheckHooks();
        InstallMailingListHooks();
        InstallStaticFilterHooks();
        InstallAntiVirusHooks();
    });
}

}  // namespace corvane
