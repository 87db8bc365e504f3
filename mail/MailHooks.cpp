/*
 * Connects the hooks that other layers call to the mail layer's routines. InstallMailHooks runs
 * the whole list once per process, and InstallDeliveryHooks is the part of it that can also be
 * called alone and repeated. Where a hook's signature or sense differs from the routine behind it,
 * a small lambda adapts the arguments or turns the result round. The lambdas ask for folders and
 * settings when they are called, not when they are installed.
 */
#include "mail/MailHooks.h"

#include <mutex>

#include "core/ServerPaths.h"
#include "mail/antispam/BayesUpkeep.h"
#include "mail/antispam/CommTouchClient.h"
#include "mail/antispam/Greylisting.h"
#include "mail/antispam/HeuristicSpamTests.h"
#include "mail/antispam/Quarantine.h"
#include "mail/antispam/Razor2Client.h"
#include "mail/antispam/SenderLists.h"
#include "mail/antispam/SpamPipeline.h"
#include "mail/antispam/SpamResultTexts.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antispam/SpamStageHooks.h"
#include "mail/antispam/rules/EvalTests.h"
#include "mail/antispam/rules/SpamReport.h"
#include "mail/antivirus/AntiVirusHooks.h"
#include "mail/antivirus/AvastEngine.h"
#include "mail/contentfilter/ContentFilterActions.h"
#include "mail/contentfilter/ContentFilterConditions.h"
#include "mail/contentfilter/ContentFilterStorage.h"
#include "mail/delivery/AccountDelivery.h"
#include "mail/delivery/DeliveryReports.h"
#include "mail/delivery/DialupTrigger.h"
#include "mail/delivery/ExecutableAccounts.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/imap/IMAPFolderHooks.h"
#include "mail/lists/ListServer.h"
#include "mail/lists/MailingLists.h"
#include "mail/messages/ListFiles.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/messages/MessageTransforms.h"
#include "mail/outgoing/Autoresponder.h"
#include "mail/outgoing/CatalogAccounts.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/outgoing/OutgoingQueue.h"
#include "mail/outgoing/SystemNotices.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/rules/DNSChecks.h"
#include "mail/rules/MessageRules.h"
#include "mail/rules/PatternGroups.h"
#include "mail/rules/StaticFilters.h"
#include "mail/rules/Tarpit.h"
#include "mail/senderauth/SRSAddress.h"
#include "store/AccountServices.h"
#include "store/AccountStateFiles.h"
#include "store/SenderTables.h"
#include "store/StoreHooks.h"

namespace corvane {

// Has no once guard, unlike InstallMailHooks: every call sets the hooks again. That is what lets a
// test replace a seam and then get the real routine back, even when InstallMailHooks has already
// run and would do nothing.
void InstallDeliveryHooks() {
    StartIncomingQueueThreadHook().Set(&StartIncomingQueueThread);
    DeliverLocalHook().Set(&DeliverLocal);
    PutIntoOutgoingQueueHook().Set(&PutIntoOutgoingQueue);
    SetConnectionRecipientsHook().Set(&SetConnectionRecipients);
    DeliverMessageFileHook().Set(&DeliverMessageFile);
    StoreInMailboxHook().Set(&StoreInMailbox);
    ArchiveMessageHook().Set(&ArchiveMessage);
    DeliverToAccountHook().Set(&DeliverToAccount);
    DeliverToCatalogHook().Set(&DeliverToCatalog);
    DeliverToUnknownRecipientHook().Set(&DeliverToUnknownRecipient);
    SendMessageCopiesHook().Set(&SendMessageCopies);
    SendDSNHook().Set(&SendDSN);
    BounceMessageHook().Set(&BounceMessage);
    CheckDialupTriggerHook().Set(&CheckDialupTrigger);
    RunAutoresponderHook().Set(&RunAutoresponder);
    InstallSystemNoticeHooks();
    InstallExecutableAccountHooks();

    // The account store's calls into delivery: the welcome message of a
    // new account and the conversion of a mailbox whose layout changed.
    TAccountStoreServices& store = AccountStoreServices();
    // The path to messages.dat is built on each call, so it follows the configuration folder in
    // force at that moment.
    store.SendWelcomeMessages.Set([](const TUserSetting& setting, std::string_view domain) {
        DeliverWelcomeMessage(ConfigFolder() + "messages.dat", domain, setting);
    });
    // The flag is turned round on the way: toIMAP = true reaches ConvertMailboxStorage as false,
    // and toIMAP = false as true. Passing it through unchanged would convert in the wrong
    // direction.
    store.MoveSpamFolderFiles.Set([](std::string_view mailboxFolder, bool toIMAP) {
        ConvertMailboxStorage(mailboxFolder, !toIMAP, false, true);
    });
}

namespace {

// The SMTP session's sender and relay checks backed by the DNS tests and
// the account state files.
void InstallSessionCheckHooks() {
    SenderDomainHasMXHook().Set(
        [](std::string_view domain) { return CheckDomainMX("postmaster@" + std::string(domain)); });
    // The hook's answer is the opposite of what CheckDNSBlockLists returns. Keep the negation when
    // changing either side, since both are plain bools and the compiler would not notice a mix-up.
    CheckDNSBLHook().Set([](std::string_view ip, std::string& text) {
        return !CheckDNSBlockLists(ip, ConfigFolder() + "rbl.dat", text);
    });
    // redirect.dat: its conditional lines (flag 4) apply to authenticated
    // or trusted clients only.
    ApplyRedirectHook().Set([](TSMTPConnection&, std::string& recipient, bool trusted,
                               bool& liftRefusal) {
        // The hook receives trusted before liftRefusal, while the routine takes them the other way
        // round. The recipient and liftRefusal are passed on by reference, so changes the routine
        // makes to them reach the hook's caller.
        return RouteAddressByFile(recipient, ConfigFolder() + "redirect.dat", liftRefusal, trusted);
    });
    // The last argument has the opposite sense in the routine: a call with global = true arrives
    // there as false.
    CheckPOPBeforeSMTPHook().Set([](const TUserSetting& account, std::string_view ip, bool global) {
        return IsPOPBeforeSMTPAllowed(account, ip, !global);
    });
    // The limits are checked against the sender account and address held in the connection, so
    // both must be filled in before the hook is called.
    CheckAccountSendLimitsHook().Set([](TSMTPConnection& conn) {
        return CheckSendLimits(conn.SenderAccount, conn.SenderAccountAddress.view());
    });
}

}  // namespace

// std::call_once makes a second thread that arrives during the installation wait until it has
// finished, so no caller returns with only part of the hooks set. Should an installer throw, the
// flag stays unset and the next call goes through the list again from the top; each step must
// therefore bear being repeated.
void InstallMailHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallStoreHooks();
        InstallPatternGroupHooks();
        InstallSpamSettingsHooks();
        // SpamSettings() is evaluated each time the hook is called, not captured here, so the
        // answer comes from the settings current at that time.
        SenderConnectionHook().Set([] { return SpamSettings()->SpamChallengeConnection; });
        InstallSpamPipelineHooks();
        InstallSenderListHooks();
        InstallSpamResultTextHooks();
        InstallCommTouchHooks();
        InstallHeuristicSpamTestHooks();
        InstallEvalTestHooks();
        InstallRazor2Hooks();
        InstallQuarantineHooks();
        InstallSpamReportHooks();
        // Runs under the once flag here, but direct calls to it bypass that flag and set the
        // delivery hooks again without touching the rest of this list.
        InstallDeliveryHooks();
        InstallSRSHooks();
        InstallMessageTemplateHooks();
        InstallMessageTransformHooks();
        InstallListFileHooks();
        InstallTarpitHooks();
        InstallDNSCheckHooks();
        InstallSessionCheckHooks();
        InstallMailingListHooks();
        InstallListServerHooks();
        InstallStaticFilterHooks();
        InstallAntiVirusHooks();
        InstallAvastEngineHooks();
        InstallMessageRuleHooks();
        InstallContentFilterActionHooks();
        RunExternalFilterConditionHook().Set(&RunExternalFilterCondition);
        // The spam scan tokenizes the message in the content filters' one body scan.
        PrepareSpamScanHook().Set(&PrepareContentFilterRecord);
        InstallContentFilterStorageHooks();
        InstallGreylistHooks();
        InstallBayesUpkeepHooks();
        InstallIMAPFolderHooks();
    });
}

}  // namespace corvane
