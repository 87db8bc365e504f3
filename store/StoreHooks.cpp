/*
 * Fills the hooks through which other layers reach the account and domain store, binding each to a
 * store function or a small lambda. InstallStoreHooks does the wiring, and FillSysStatsAccounts is
 * the named callback it registers for the account part of the system statistics. The callbacks
 * look up the store when they are called, not when they are installed.
 */
#include "store/StoreHooks.h"

#include <algorithm>
#include <mutex>

#include "core/MailServerRecord.h"
#include "core/ServiceNotices.h"
#include "core/SystemSender.h"
#include "db/DBHooks.h"
#include "platform/text/IMAPUTF7.h"
#include "store/AccountAccess.h"
#include "store/AccountServices.h"
#include "store/AccountStateFiles.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DBRoutineTable.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

// The account figures of the system statistics, from the account store.
void FillSysStatsAccounts(std::string_view domain, std::string_view account,
                          TSysStatsAccounts& figures) {
    // A negative count becomes 0 before the cast; -1 would otherwise turn into 4,294,967,295.
    figures.AllAccounts = static_cast<std::uint32_t>(std::max(GetAccountCount(""), 0));
    if (!domain.empty())
        figures.DomainAccounts = static_cast<std::uint32_t>(std::max(GetAccountCount(domain), 0));
    if (account.empty()) return;
    TUserSetting setting;
    std::string resolvedDomain;
    // An unknown account ends the lookup here, with the counts above already filled in.
    if (!FindAccount(account, setting, true, &resolvedDomain)) return;
    figures.AccountFound = true;
    GetAccountFolder(setting, account, figures.AccountMailbox);
    figures.AccountDomain = GetDomainName(setting.DomainIndex);
}

}  // namespace

void InstallStoreHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallDBHooks();
        InstallDomainStoreHooks();
        InstallDBRoutineTable();
        InstallAccountFolderHook();
        AccountStoreServices().EncodeIMAPUTF7.Set(
            [](std::u16string_view name) { return EncodeIMAPUTF7(name); });
        AccountAccessRecordHook().Set(
            [](const TUserSetting& setting, std::int32_t kind, std::string_view address) {
                WriteUserAccess(setting, static_cast<TAccessType>(kind), address);
                return true;
            });
        // Evaluated at each call, so the answer follows later changes of the domain list: its
        // first domain, or the configured SMTP host name while the list is empty.
        PrimaryDomainHook().Set([] {
            return GetDomainCount() > 0
                       ? GetDomainName(0)
                       : std::string(MailServer().C_Mail_SMTP_General_HostName.view());
        });
        SysStatsAccountsHook().Set(&FillSysStatsAccounts);
    });
}

}  // namespace corvane
