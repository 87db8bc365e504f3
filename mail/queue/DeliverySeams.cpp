/*
 * Defines the hook accessors through which delivery code reaches functions installed elsewhere,
 * along with a state report and a common reset. One macro list names the seams and is expanded
 * three times with a different helper macro, so the three uses cannot drift apart. The hook types
 * themselves must already be declared by the header. A new seam therefore needs its type there and
 * its name in the list; left out of the list, it gets no accessor here and is neither reported nor
 * reset.
 */
#include "mail/queue/DeliverySeams.h"

namespace corvane {

// Every seam of the header, once: the accessors, the state list and the
// reset are made from this list.
#define CORVANE_DELIVERY_SEAMS(X) \
    X(StartIncomingQueueThread)   \
    X(ScanMessageForViruses)      \
    X(RunSpamChecks)              \
    X(ApplySpamScore)             \
    X(ClampSpamScore)             \
    X(ProcessQuarantine)          \
    X(RecordTrainedSender)        \
    X(LogSpamResult)              \
    X(FormatReasonText)           \
    X(MakeSpamTaggedCopy)         \
    X(IsAntiSpamSupported)        \
    X(IsQuarantineSupported)      \
    X(GetChallengeRecipient)      \
    X(GetAddressMailboxPath)      \
    X(StaticFiltersLoaded)        \
    X(RunStaticFilters)           \
    X(ApplyContentFilters)        \
    X(ApplyMessageRules)          \
    X(PassesListFile)             \
    X(TarpitApplies)              \
    X(TarpitAddress)              \
    X(IsTarpitted)                \
    X(CountTarpitEvent)           \
    X(DecrementTarpitCount)       \
    X(ExpandMessageVariables)     \
    X(ConvertSenderDomain)        \
    X(GetAttachmentNames)         \
    X(GetVirusDatabaseDate)       \
    X(DeliverLocal)               \
    X(StoreInMailbox)             \
    X(SendMessageCopies)          \
    X(DeliverToAccount)           \
    X(DeliverToUnknownRecipient)  \
    X(ArchiveMessage)             \
    X(ExpandAccountVariables)     \
    X(LoadTagsFile)               \
    X(TagsApplyToRecipient)       \
    X(ApplyTags)                  \
    X(SendMessageAsIM)            \
    X(SendMessageAsSMS)           \
    X(SetConnectionRecipients)    \
    X(PutIntoOutgoingQueue)       \
    X(DeliverMessageFile)         \
    X(BounceMessage)              \
    X(SendDSN)                    \
    X(ReverseDNSName)             \
    X(MakeSRSAddress)             \
    X(CheckDialupTrigger)         \
    X(SMTPServiceState)           \
    X(ShouldBounce)               \
    X(FormatMessageSummary)       \
    X(IsNoReplyAddress)           \
    X(MakeNoReplyAddress)         \
    X(SendIMMessage)              \
    X(DecodeSMSQueueText)         \
    X(EncryptMessageSMIME)        \
    X(NotifyMailboxChange)        \
    X(EvaluateRecipientRules)     \
    X(ApplyRedirect)              \
    X(ValidateSRSAddress)         \
    X(SenderDomainHasMX)          \
    X(CheckDNSBL)                 \
    X(CheckListPostingRights)     \
    X(CheckGreylist)              \
    X(VerifyAddressByCallout)     \
    X(CheckPOPBeforeSMTP)         \
    X(CheckAccountSendLimits)     \
    X(SendUnknownRecipientNotice) \
    X(ResolveIMAPFolder)          \
    X(DeliverToExecutable)        \
    X(DeliverToNotification)      \
    X(DeliverToCatalog)           \
    X(DeliverToListServer)        \
    X(RunAutoresponder)           \
    X(MatchContentFilterFile)     \
    X(RunExternalFilterCondition)

// For DeliverLocal this yields DeliverLocalHook(), which returns a TDeliverLocalHook. The static
// inside the function is made on the first call, so a hook can be set during the start-up of
// another source file without depending on initialization order. Each call returns the same
// object.
#define CORVANE_DEFINE_SEAM(Name)  \
    T##Name##Hook& Name##Hook() {  \
        static T##Name##Hook hook; \
        return hook;               \
    }
CORVANE_DELIVERY_SEAMS(CORVANE_DEFINE_SEAM)
#undef CORVANE_DEFINE_SEAM

std::vector<TSeamState> DeliverySeamStates() {
    std::vector<TSeamState> states;
// #Name turns the list entry into text, so DeliverLocal adds the pair "DeliverLocal" and whether
// its hook is set. The states come out in list order.
#define CORVANE_SEAM_STATE(Name) states.push_back({#Name, Name##Hook().IsSet()});
    CORVANE_DELIVERY_SEAMS(CORVANE_SEAM_STATE)
#undef CORVANE_SEAM_STATE
    return states;
}

// Resets the hooks one after another, with no lock held across the whole run, so a thread
// delivering meanwhile could find some set and others already cleared.
void ResetDeliverySeams() {
#define CORVANE_SEAM_RESET(Name) Name##Hook().Reset();
    CORVANE_DELIVERY_SEAMS(CORVANE_SEAM_RESET)
#undef CORVANE_SEAM_RESET
}

#undef CORVANE_DELIVERY_SEAMS

}  // namespace corvane
