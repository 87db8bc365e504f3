/*
 * Fills the hook slots that the configuration variables call, so that those variables reach the
 * mail, anti-spam, anti-virus and statistics code through function objects instead of direct
 * calls. The installers of the other layers run first, then each slot set here gets a small lambda
 * without captures. The information lambdas read into the module's own structure and copy the
 * figures to the caller's structure, while the others pass their arguments on, some with a fixed
 * or converted one.
 */
#include "config/ConfigHooks.h"

#include <mutex>
#include <string>
#include <vector>

#include "config/APIConfiguration.h"
#include "config/AccountOperations.h"
#include "config/AccountVariables.h"
#include "config/ContentFilterXML.h"
#include "config/SystemVariables.h"
#include "mail/MailHooks.h"
#include "mail/antispam/BayesUpkeep.h"
#include "mail/antispam/SpamApplicability.h"
#include "mail/antivirus/AntiVirusEngines.h"
#include "mail/remote/AccountMigration.h"
#include "mail/rules/RuleConversion.h"
#include "platform/text/DateUtils.h"
#include "store/UserStatistics.h"

namespace corvane {

void InstallConfigHooks() {
    static std::once_flag once;
    // A second thread that arrives during the installation waits here until it is finished. If an
    // installer throws, the flag stays unset and the next call runs the whole body again.
    std::call_once(once, [] {
        InstallMailHooks();
        InstallAntiSpamSettingsHook();
        InstallAccountFilterHooks();
        // The migration figures of the running POP3 service.
        MigrationStatisticsHook().Set([](TMigrationStatisticsValues& out) {
            // Zeroed first, because the fields are copied out whatever the read returns; the
            // caller learns from the result whether they count.
            TMigrateStatistics stats{};
            const bool ok = GetMigrationStatistics(stats);
            out.Users = stats.MigratedMailboxes;
            out.Messages = stats.MigratedMessages;
            out.Aliases = stats.MigratedAliases;
            out.TotalUsers = stats.TotalMailboxes;
            out.Errors = stats.Errors;
            out.Start = stats.StartTime;
            out.Last = stats.LastMailboxTime;
            return ok;
        });
        // The Bayesian store's figures from the header of spam.db.
        AntiSpamInfoHook().Set([](TAntiSpamInfo& out) {
            // Zeroed, and the result of the read is not passed on: without a store the caller gets
            // zeros in place of its old values, so a BayesWords of 99 becomes 0.
            TBayesInfo info{};
            GetBayesInfo(info);
            out.UpdateVersion = info.Version.str();
            out.UpdateDate = info.SaveDate.str();
            out.UpdateSize = static_cast<std::int32_t>(info.Size);
            out.BayesWords = static_cast<std::int32_t>(info.WordCount);
            out.BayesSpamMessages = static_cast<std::int32_t>(info.SpamCount);
            out.BayesGenuineMessages = static_cast<std::int32_t>(info.GenuineCount);
        });
        // The engines' information; engines that are not running are
        // started for the call and unloaded again afterwards.
        AntiVirusInfoHook().Set([](TAntiVirusInfo& out) {
            // Remembers whether this call has to start the engines, so that engines already
            // running are not unloaded below.
            const bool started = !AVEnginesInitialised();
            // A failed start leaves the caller's structure untouched.
            if (started && !InitAVEngines()) return false;
            TAVEngineInfo info;
            const bool ok = AVGetEngineInfo(info);
            // Runs whether or not the information could be read, so a failed read does not leave
            // the engines loaded.
            if (started) DoneAVEngines();
            out.UpdateDate = info.DefinitionsDate.str();
            out.UpdateVersion = info.DefinitionsVersion.str();
            out.UpdateSize = info.DefinitionCount;
            return ok;
        });
        // Rule files shown as content-filter XML: the account and
        // remote-account files name IMAP folders in modified UTF-7.
        RuleLinesToContentXMLHook().Set([](std::string_view lines, bool accountFile) {
            return RuleLinesToContentXML(lines, accountFile);
        });
        ContentXMLToRuleLinesHook().Set([](std::string_view xml, bool accountFile) {
            return ContentXMLToRuleLines(xml, accountFile);
        });
        // The same two conversions with the account form fixed to false, for callers that pass
        // only the text.
        RuleLinesToXMLHook().Set(
            [](std::string_view lines) { return RuleLinesToContentXML(lines, false); });
        XMLToRuleLinesHook().Set(
            [](std::string_view xml) { return ContentXMLToRuleLines(xml, false); });
        AccountAntiSpamTestHook().Set(
            [](std::string_view address, const TUserSetting& setting, bool quarantine) {
                return quarantine ? IsQuarantineSupported(address, &setting, false)
                                  : IsAntiSpamSupported(address, &setting, false);
            });
        // The administration interface marks a folder for the next
        // training run, which message 1440 starts.
        SpamIndexFolderHook().Set([](std::string_view folder, bool spam) {
            std::vector<std::string> work;
            MarkFolderForTraining(work, folder, spam);
        });
        UserStatisticsExportHook().Set([](TDateTime from, TDateTime to, std::string_view masks,
                                          std::string_view fileName, std::int32_t flag) {
            // The dates go on as text. A flag of 0 selects usmPeriod and another value, such as 1,
            // selects usmDays.
            return ExportUserStatistics(FormatYMDDate(true, from), FormatYMDDate(true, to), masks,
                                        fileName, flag != 0 ? usmDays : usmPeriod, false);
        });
    });
}

}  // namespace corvane
