/*
 * Wires the SMTP layer to the code that does its work, by storing function pointers and small
 * lambdas in shared tables of hooks. The mail layer's hooks go in first; after them come the
 * session's command table, the seams behind the service commands, the delivery client's hooks and
 * the service's own seams. No mail is handled here: the stored functions run later, when a session
 * or the service calls through its slot.
 */
#include "smtp/SMTPHooks.h"

#include "mail/MailHooks.h"
#include "mail/antispam/BayesUpkeep.h"
#include "mail/antispam/ChallengeCalls.h"
#include "mail/antivirus/AntiVirusEngines.h"
#include "mail/antivirus/ExternalScanners.h"
#include "mail/contentfilter/ContentFilterStorage.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/rules/StaticFilters.h"
#include "smtp/SMTPEnvelope.h"
#include "smtp/SMTPMessageTransfer.h"
#include "smtp/SMTPService.h"
#include "smtp/SMTPServiceCommands.h"
#include "smtp/SMTPSessionCommands.h"
#include "smtp/client/SMTPClientThread.h"
#include "smtp/sms/SMSClassUnit.h"
#include "store/DomainSideFiles.h"

namespace corvane {

void InstallSMTPHooks() {
    InstallMailHooks();
    // Held by reference, because the handlers must land in the shared table that sessions read; a
    // copy would be filled and then dropped.
    TSMTPSessionCommands& commands = SMTPSessionCommands();
    commands.Mail.Set(&HandleMailCommand);
    commands.Rcpt.Set(&HandleRcptCommand);
    commands.Data.Set(&HandleDataCommand);
    commands.Bdat.Set(&HandleBdatCommand);
    commands.Help.Set(&HandleHelpCommand);
    commands.Expn.Set(&HandleExpnCommand);
    commands.Vrfy.Set(&HandleVrfyCommand);
    commands.Etrn.Set(&HandleEtrnCommand);
    commands.Atrn.Set(&HandleAtrnCommand);
    SMTPServiceCommandSeams().AppendListMembersForEXPN.Set(&AppendExpandedListMembers);
    // ATRN for another domain: the domain list (domain.dat) of the domain
    // administrator's mailbox.
    SMTPServiceCommandSeams().IsDomainAdministeredBy.Set(&IsDomainAllowedForAccount);
    // The queue listing's SMS items.
    DecodeSMSQueueTextHook().Set(&DecodeSMSQueueText);
    InstallSMTPClientHooks();
    // The service loads the global static filters and the anti-virus
    // tables at its start and on every reload.
    TSMTPServiceSeams& seams = SMTPServiceSeams();
    // The lambdas fix the arguments for the global case, so the service can call these slots
    // without arguments. Functions that already fit their slot are stored by address instead.
    seams.LoadStaticFilters.Set([] { LoadStaticFilters(nullptr, ""); });
    seams.FreeStaticFilters.Set([] { FreeStaticFilters(nullptr); });
    seams.ReloadAVConfig.Set([] { ReloadAVConfig("", true); });
    seams.LoadAVFilters.Set(&LoadAVFilters);
    seams.InitAVEngines.Set([] { InitAVEngines(); });
    seams.ReloadContentFilters.Set(&ReloadContentFilters);
    seams.HandleChallengeCall.Set(&HandleChallengeCall);
    seams.ProcessSpamTrainingFolders.Set(&ProcessSpamTrainingFolders);
    seams.FlushBayesDatabase.Set(&FlushBayesDatabase);
    seams.SaveSpamAssassinStatistics.Set(&SaveSpamAssassinStatistics);
}

}  // namespace corvane
