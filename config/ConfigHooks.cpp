#include "config/ConfigHooks.h"

#include <mutex>

#include "config/AccountOperations.h"
#include "config/AccountVariables.h"
#include "config/ContentFilterXML.h"
#include "config/SystemVariables.h"
#include "mail/MailHooks.h"
#include "mail/antispam/SpamApplicability.h"
#include "mail/rules/RuleConversion.h"
#include "platform/text/DateUtils.h"
#include "store/UserStatistics.h"

namespace corvane {

void InstallConfigHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallMailHooks();
        InstallAntiSpamSettingsHook();
        InstallAccountFilterHooks();
        // Rule files shown as content-filter XML: the account and
        // remote-account files name IMAP folders in modified UTF-7.
        RuleLinesToContentXMLHook().Set([](std::string_view lines, bool accountFile) {
            return RuleLinesToContentXML(lines, accountFile);
        });
        ContentXMLToRuleLinesHook().Set([](std::string_view xml, bool accountFile) {
            return ContentXMLToRuleLines(xml, accountFile);
        });
        RuleLinesToXMLHook().Set(
            [](std::string_view lines) { return RuleLinesToContentXML(lines, false); });
        XMLToRuleLinesHook().Set(
            [](std::string_view xml) { return ContentXMLToRuleLines(xml, false); });
        AccountAntiSpamTestHook().Set(
            [](std::string_view address, const TUserSetting& setting, bool quarantine) {
                return quarantine ? IsQuarantineSupported(address, &setting, false)
                                  : IsAntiSpamSupported(address, &setting, false);
            });
        UserStatisticsExportHook().Set([](TDateTime from, TDateTime to, std::string_view masks,
                                          std::string_view fileName, std::int32_t flag) {
            return ExportUserStatistics(FormatYMDDate(true, from), FormatYMDDate(true, to), masks,
                                        fileName, flag != 0 ? usmDays : usmPeriod, false);
        });
    });
}

}  // namespace corvane
