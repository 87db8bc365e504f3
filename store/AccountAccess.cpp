/*
 * Decides whether an account may use a service, and does the work that follows a granted access.
 * ValidateAccountAccess takes a user record through the IP list, state, validity, service and
 * domain checks in turn; the first refusal returns before the mailbox folder is made or a hook is
 * called. For services with a processing mode it asks IsServiceAllowed, which has RuleOf gather
 * the server's settings and the account's bit into one TServiceRule and then weighs that rule.
 * Settings are read from the shared MailServer record at the time of the call, and the two hooks
 * are process-wide objects that other code fills in.
 */
#include "store/AccountAccess.h"

#include <cmath>
#include <exception>
#include <string>

#include "core/AccessLists.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"
#include "store/GroupLists.h"
#include "store/LoginPolicy.h"

namespace corvane {

namespace {

// Where the rule of a service comes from.
struct TServiceRule {
    // Bit 0 switches the rule on and the other bits give its kind: 1 is kind 0, 3 is kind 2, 5 is
    // kind 4 and 9 is kind 8.
    std::int32_t Mode = 0;
    std::string Group;
    // True means selected, whichever way the stored bit counts; RuleOf has already inverted the
    // "No" bits.
    bool AccountSelected = false;
    // A plain function pointer, so the lambdas in RuleOf must stay without captures. It is run
    // once a domain record is at hand; null counts as a cleared flag.
    bool (*DomainFlag)(const TDomainConfig&) = nullptr;
};

bool OtherAccess(const TDomainConfig& c, std::uint8_t bit) {
    return (c.D_OtherAccess & bit) != 0;
}

// The rule of CheckType for the account; Mode 0 for services without one.
TServiceRule RuleOf(const TUserSetting& setting, TCheckAccountType checkType) {
    const TMailServer& s = MailServer();
    const std::uint8_t access = setting.AccessFlags;
    const std::uint8_t service = setting.Variant.User.ServiceFlags;
    TServiceRule r;
    switch (checkType) {
        case catIM:
            // The braces fill TServiceRule in the order of its fields, so moving a field there
            // means changing each case here. IM and GW take their bit from ServiceFlags, the cases
            // below from AccessFlags.
            r = {s.C_IM_ProcessingMode, s.C_IM_ProcessingGroup.str(), !(service & usfNoIM),
                 [](const TDomainConfig& c) { return c.D_IM != 0; }};
            break;
        case catGW:
            r = {s.C_GW_ProcessingMode, s.C_GW_ProcessingGroup.str(), !(service & usfNoGroupware),
                 [](const TDomainConfig& c) { return c.D_Calendar != 0; }};
            break;
        case catFTP:
            r = {s.C_FTPService_ProcessingMode, s.C_FTPService_ProcessingGroup.str(),
                 !(access & uafNoFTP),
                 [](const TDomainConfig& c) { return OtherAccess(c, doaFTP); }};
            break;
        case catSIP:
            r = {s.C_System_Services_SIP_Mode, s.C_System_Services_SIP_AccessGroup.str(),
                 !(access & uafNoSIP),
                 [](const TDomainConfig& c) { return OtherAccess(c, doaSIP); }};
            break;
        case catSyncML:
            r = {s.C_SyncML_ProcessingMode, s.C_SyncML_ProcessingGroup.str(),
                 !(access & uafNoSyncML),
                 [](const TDomainConfig& c) { return OtherAccess(c, doaSyncML); }};
            break;
        case catAV:
            // This bit is positive, so it is not inverted; treating it like its neighbours would
            // swap selected and unselected accounts.
            r = {s.C_AV_General_ProcessingMode, s.C_AV_General_ProcessingGroup.str(),
                 (access & uafAVScan) != 0,
                 [](const TDomainConfig& c) { return OtherAccess(c, doaAVScan); }};
            break;
        case catActiveSync:
            r = {s.C_ActiveSync_ProcessingMode, s.C_ActiveSync_ProcessingGroup.str(),
                 !(access & uafNoActiveSync),
                 [](const TDomainConfig& c) { return OtherAccess(c, doaActiveSync); }};
            break;
        case catWebDAV:
            r = {s.C_WebDAV_ProcessingMode, s.C_WebDAV_ProcessingGroup.str(),
                 !(access & uafNoWebDAV),
                 [](const TDomainConfig& c) { return OtherAccess(c, doaWebDAV); }};
            break;
        case catSMS:
            r = {s.C_SMSService_ProcessingMode, s.C_SMSService_ProcessingGroup.str(),
                 !(access & uafNoSMS),
                 [](const TDomainConfig& c) { return OtherAccess(c, doaSMS); }};
            break;
        case catLinkbridge:
            // The mode is fixed at 5, bit 0 plus kind 4, so the domain's flag alone decides. The
            // empty group and the false are never read for that kind.
            r = {5, {}, false, [](const TDomainConfig& c) {
                     return (c.D_Flags & dfNoConnector) == 0;
                 }};
            break;
        case catFernvale:
            r = {5, {}, false, [](const TDomainConfig& c) {
                     return (c.D_Flags & dfNoDesktop) == 0;
                 }};
            break;
        default:
            break;
    }
    return r;
}

// The text is put together as "Access denied: WHY of domain DOMAIN", so the reason must read on
// into those words.
void LogRefusal(std::string_view domain, std::string_view why) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM",
             "Access denied: " + std::string(why) + " of domain " + std::string(domain), 1);
}

// The domain's record; false (logged) when it cannot be loaded.
bool LoadDomainForAccess(std::string_view domain, TDomainConfig& config) {
    const std::int32_t index = GetDomainIndex(domain, true);
    if (index >= 0 && GetDomainConfigByIndex(config, index)) return true;
    LogRefusal(domain, "cannot load the settings");
    return false;
}

// Whole days are the integer part of a TDateTime, so floor drops the time of day. A date equal to
// today is not below it, and an account or domain still works on its expiry day.
TDateTime Today() {
    return std::floor(LoginNow());
}

}  // namespace

// The static is built at the first call, so code that installs a hook during static initialisation
// still finds it constructed.
TAccountAccessRecordHook& AccountAccessRecordHook() {
    static TAccountAccessRecordHook hook;
    return hook;
}

TSpamFolderCheckHook& SpamFolderCheckHook() {
    static TSpamFolderCheckHook hook;
    return hook;
}

bool IsAccountValid(const TUserSetting& setting) {
    const TUserAccount& user = setting.Variant.User;
    if (user.ExpiryOn && user.ExpiryDate > 0 && user.ExpiryDate < Today()) return false;
    // The limit is the upper half of the word: (30 << 16) | 7 gives 30 days, and the lower 7 plays
    // no part here.
    const std::uint32_t limit = user.NoticeAndInactivity >> 16;
    if (limit > 0) {
        const std::string folder = AccountMailboxFolder(setting);
        const std::string path = folder + "active.dat";
        if (!folder.empty() && PathExists(path)) {
            // Completed days are counted: with a limit of 30, an age of 30.9 days gives 30 and
            // passes, while 31.1 gives 31 and fails.
            const double days = std::floor(LoginNow() - GetFileAgeDateTime(path));
            if (days > 0 && static_cast<double>(limit) < days) return false;
        }
    }
    return true;
}

bool IsServiceAllowed(const TUserSetting& setting, std::string_view domain,
                      TCheckAccountType checkType, const TDomainConfig* domainConfig) {
    const TServiceRule rule = RuleOf(setting, checkType);
    if ((rule.Mode & 1) == 0) return true;
    const std::int32_t kind = rule.Mode & ~1;
    if (kind == 8) return rule.AccountSelected;
    if (kind == 2) {
        // The address is built from the main alias; the account's other aliases are not tried
        // against the group.
        const std::string address = MainAlias(setting) + "@" + std::string(domain);
        return IsInMemberText(address, rule.Group);
    }
    // Any other kind allows, such as 16 from mode 17. The test stands before the domain load so
    // that an unknown kind cannot be refused for want of a domain record.
    if (kind != 0 && kind != 4) return true;
    TDomainConfig loaded;
    if (!domainConfig) {
        if (!LoadDomainForAccess(domain, loaded)) return false;
        domainConfig = &loaded;
    }
    const bool domainFlag = rule.DomainFlag && rule.DomainFlag(*domainConfig);
    // The account's bit reverses the domain's setting. With the domain's flag on, a selected
    // account passes; with it off, an unselected one does, since false == false.
    if (kind == 0) return domainFlag == rule.AccountSelected;
    return domainFlag;
}

bool ValidateAccountAccess(const TUserSetting& setting, TCheckAccountType checkType,
                           std::string_view domain, std::string_view clientIP) {
    // The hooks run inside this block too, so one that throws denies an access whose checks had
    // all passed.
    try {
        const TMailServer& s = MailServer();
        // This must come before Variant.User is read, because other kinds keep different data in
        // the same bytes.
        if (setting.Kind != aaUser) return true;
        const TUserAccount& user = setting.Variant.User;
        const std::string address = MainAlias(setting) + "@" + std::string(domain);
        if (s.C_Accounts_Policies_Login_IPRestriction &&
            !CheckIPLoginRestriction(address, clientIP))
            return false;
        if (user.State != usNone) return false;
        if (!IsAccountValid(setting)) return false;

        std::int32_t accessKind = 2;
        switch (checkType) {
            case catSMTP:
                if (user.ServiceFlags & usfNoSMTP) return false;
                break;
            case catPOP3:
            case catIMAP:
                // One bit closes both protocols; Protocols then narrows what is left, and
                // atIMAPPOP3 passes both tests.
                if (user.ServiceFlags & usfNoPOP3IMAP) return false;
                if (checkType == catPOP3 && user.Protocols == atIMAP) return false;
                if (checkType == catIMAP && user.Protocols == atPOP3) return false;
                accessKind = 3;
                break;
            case catWebClient:
                if (user.ServiceFlags & usfNoWebMail) return false;
                break;
            case catIM:
            case catGW:
            case catFTP:
            case catSIP:
            case catSyncML:
            case catActiveSync:
            case catWebDAV:
            case catSMS:
                if (!IsServiceAllowed(setting, domain, checkType, nullptr)) return false;
                break;
            // catAV, catLinkbridge and catFernvale arrive here as well, so their rules apply where
            // IsServiceAllowed is called directly.
            default:
                break;
        }

        const bool limits = s.C_Accounts_Global_Domains_UseDomainLimits && !domain.empty();
        const bool expiry = s.C_Accounts_Global_Domains_UseExpiration != 0;
        // One load serves both checks. With both off the record is not needed, and an unloadable
        // domain does not refuse the log-in here.
        if (limits || expiry) {
            TDomainConfig config;
            if (!LoadDomainForAccess(domain, config)) return false;
            if (limits && config.D_DisableLogin) return false;
            if (expiry && config.D_Expires && config.D_ExpiresOn > 0 &&
                config.D_ExpiresOn < Today())
                return false;
        }

        const std::string folder = AccountMailboxFolder(setting);
        if (!folder.empty()) EnsureFolder(folder);

        if (s.Config.C_Accounts_Global_Accounts_UserStat ||
            s.Config.C_Mail_Security_Relay_POPSMTP) {
            // A missing hook and a hook that returns false end alike: a line in the error log,
            // with the access still granted.
            if (!AccountAccessRecordHook().CallOr(false, setting, accessKind, clientIP))
                WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                         "Access of " + address + " not recorded", 1);
        }
        if (s.C_AS_General_Enable && (checkType == catPOP3 || checkType == catIMAP ||
                                      checkType == catIM || checkType == catWebClient))
            SpamFolderCheckHook().CallIfSet(setting);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace corvane
