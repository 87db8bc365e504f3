#include "smtp/SMTPNewDay.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/ServiceNotices.h"
#include "core/SettingsUnit.h"
#include "core/SystemSender.h"
#include "mail/antispam/HeuristicSpamTests.h"
#include "mail/antispam/Quarantine.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/lists/ListDigests.h"
#include "mail/messages/MessageTransforms.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/outgoing/SystemNotices.h"
#include "mail/queue/MessageIds.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/FindFiles.h"
#include "platform/text/StringUnit.h"
#include "smtp/SMTPService.h"
#include "store/AccountAccess.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountStateFiles.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainRename.h"
#include "store/DomainSideFiles.h"
#include "store/DomainUnit.h"
#include "store/RemoteAccounts.h"

namespace corvane {

namespace {

// Set while a thread started by StartSMTPNewDayThread runs.
std::atomic<bool> newDayRunning{false};

std::int32_t DayOf(TDateTime value) {
    return static_cast<std::int32_t>(std::floor(value));
}

void LogSystem(const std::string& text, std::uint8_t level) {
    WriteLog(0, ltSMTP, "SYSTEM", text, level);
}

std::string FirstAlias(const TUserSetting& setting) {
    return Trim(GetField(setting.Aliases.view(), 0, ';'));
}

std::string AccountAddress(const TUserSetting& setting, std::string_view domain) {
    return FirstAlias(setting) + '@' + std::string(domain);
}

std::string MailRootFolder() {
    return SetTrailingSlash(MailServer().C_System_Storage_Dir_MailPath.str(), true);
}

// Whether Path has a ".." segment ('\' counts as '/').
bool HasParentSegment(std::string_view path) {
    std::string p(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = p.find('/', start);
        const std::string_view part =
            std::string_view(p).substr(start, end == std::string::npos ? end : end - start);
        if (Trim(part) == "..") return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

}  // namespace

bool PassesDailyWalkFilter(const TUserSetting& setting) {
    if (setting.Kind == aaMailingList) return true;
    if (setting.Kind != aaUser) return false;
    const TUserAccount& user = setting.Variant.User;
    return user.DeleteOlder || user.ForwardOlder || user.DeleteWhenExpired || user.ExpiryOn;
}

bool IsMessageOlder(TDateTime fileDate, std::int32_t days, bool atLeast, TDateTime today) {
    if (days < 1) return false;
    const std::int32_t due = DayOf(fileDate + days);
    return atLeast ? DayOf(today) >= due : DayOf(today) == due;
}

bool ExpiredMailboxFolder(std::string_view mailboxPath, std::string_view domain,
                          std::string& folder) {
    folder.clear();
    const std::string raw = Trim(mailboxPath);
    if (raw.empty()) return true;
    // An absolute path (or a drive letter) names a folder outside the mail
    // root, and ".." can climb out of it: neither is deleted.
    if (raw[0] == '/' || raw[0] == '\\' || raw.find(':') != std::string::npos ||
        HasParentSegment(raw))
        return false;
    std::string path = raw;
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    if (path.find('/') == std::string::npos && path.find('\\') == std::string::npos) return true;
    std::string target;
    GetAccountMailboxPath(path, false, {}, target);
    const std::string root = MailRootFolder() + LowerCase(domain) + '/';
    if (domain.empty() || !IsSafeFolderName(domain) || !IsSubPath(root, target, true)) return false;
    folder = target;
    return true;
}

// ---------------------------------------------------------------------------
// The account walk

// A change to an account record that waits for the end of its pass.
struct TSMTPNewDayWork::TPendingChange {
    std::string Domain;
    std::int32_t RecordNo = -1;
    TUserSetting Setting;
    bool Delete = false;
};

// One enumeration of the store and the changes it collected.
class TSMTPNewDayWork::TAccountPass {
  public:
    std::vector<TPendingChange> Changes;
};

std::int32_t TSMTPNewDayWork::Today() const {
    return DayOf(StartTime);
}

void TSMTPNewDayWork::RunDailyWork() {
    NewDayBayesWork();
    const TMailServer& s = MailServer();
    if (s.C_Accounts_Global_Domains_UseExpiration ||
        (s.C_Accounts_Global_Domains_WarnDomainSize > 0 &&
         s.Config.C_Accounts_Global_Domains_UseDiskQuota))
        DomainDailyMaintenance();
    DailyAccountMaintenance();
    try {
        ExpireChallengeData();
    } catch (const std::exception& e) {
        LogSystem(std::string("Challenge data expiry failed: ") + e.what(), 1);
    }
}

void TSMTPNewDayWork::NewDayBayesWork() {
    TSMTPServiceSeams& seams = SMTPServiceSeams();
    try {
        seams.ProcessSpamTrainingFolders.CallIfSet(false);
        seams.FlushBayesDatabase.CallIfSet(false);
        ExpireContentHashes();
        seams.SaveSpamAssassinStatistics.CallIfSet();
    } catch (const std::exception& e) {
        LogSystem(std::string("Anti-spam upkeep failed: ") + e.what(), 1);
    }
}

void TSMTPNewDayWork::DomainDailyMaintenance() {
    bool deleted = false;
    for (std::int32_t i = GetDomainCount() - 1; i >= 0; --i) {
        const std::string domain = GetDomainName(i);
        if (domain.empty()) continue;
        TDomainConfig config;
        if (!LoadDomainConfig(domain, config)) continue;
        try {
            CheckDomainQuotaWarning(domain, config);
            if (CheckDomainExpiry(i, domain, config)) deleted = true;
        } catch (const std::exception& e) {
            LogSystem("Domain maintenance of '" + domain + "' failed: " + e.what(), 1);
        }
    }
    if (!deleted) return;
    SaveSettings(false, false, kAccountExpirationActor);
    ++Counts.SettingsSaved;
    NotifyServicesReload(true);
}

void TSMTPNewDayWork::CheckDomainQuotaWarning(std::string_view domain,
                                              const TDomainConfig& config) {
    const TMailServer& s = MailServer();
    const std::uint32_t threshold = s.C_Accounts_Global_Domains_WarnDomainSize;
    if (threshold == 0 || !s.Config.C_Accounts_Global_Domains_UseDiskQuota ||
        config.D_DiskQuota == 0)
        return;
    std::uint32_t used = 0;
    CheckDomainDiskQuota(domain, &config, &used);
    if (used == 0) return;
    const std::uint64_t percent = static_cast<std::uint64_t>(used / 1024) * 100 /
                                  static_cast<std::uint64_t>(config.D_DiskQuota);
    const bool over = percent >= threshold;
    const std::string flagFile = ConfigFolder() + std::string(domain) + "/quota.dat";
    const bool flag = ReadWriteFlagFile(flagFile, false);
    if (over && !flag) {
        ReadWriteFlagFile(flagFile, true, true);
        const std::string admin = Trim(config.D_AdminEmail.view());
        if (admin.empty()) return;
        SendQuotaWarning(nullptr, admin, false);
        ++Counts.QuotaWarnings;
    } else if (!over && flag) {
        ReadWriteFlagFile(flagFile, true, false);
    }
}

bool TSMTPNewDayWork::CheckDomainExpiry(std::int32_t index, std::string_view domain,
                                        const TDomainConfig& config) {
    if (!MailServer().C_Accounts_Global_Domains_UseExpiration || !config.D_Expires ||
        config.D_ExpiresOn == 0)
        return false;
    const std::int32_t expires = DayOf(config.D_ExpiresOn);
    const std::int32_t lead = config.D_NotifyBeforeExpires;
    if (config.D_NotifyExpire && lead > 0 && Today() == expires - lead) {
        std::string to = config.D_AdminEmail.str();
        if (to.empty()) {
            TDomainConfig first;
            if (GetDomainCount() > 0 && LoadDomainConfig(GetDomainName(0), first))
                to = first.D_AdminEmail.str();
        }
        const std::string subject = "Warning: system report";
        std::string body = subject;
        body += "\r\n\r\nYour domain ";
        body += domain;
        body += " will expire in ";
        body += IntToStr(lead);
        body += " days\r\nPlease, contact the postmaster of the server\r\n";
        if (!to.empty() &&
            SendGeneratedMessage(nullptr, GetSystemSender(""), to, subject, body, false, 0, true))
            ++Counts.DomainNotices;
    }
    if (expires >= Today() || !config.D_DeleteExpired) return false;
    {
        TGlobalLockGuard standard(tlStandard);
        // The data goes first: a domain whose data could not all be deleted
        // stays in the list, as an administrator's delete leaves it.
        if (!DeleteDomainData(index, kAccountExpirationActor)) {
            LogSystem("Expired domain '" + std::string(domain) + "' could not be deleted whole", 1);
            return false;
        }
        RemoveDomainFromList(index);
    }
    LogSystem("Deleted domain '" + std::string(domain) + "': it expired on " +
                  FormatDateTime("yyyy/mm/dd", config.D_ExpiresOn) + " (D_DeleteExpired)",
              2);
    ++Counts.DomainsDeleted;
    return true;
}

void TSMTPNewDayWork::DailyAccountMaintenance() {
    const TMailServer& s = MailServer();
    if (s.Config.C_System_Storage_Accounts_StorageMode == dbDB) {
        const bool passwordNotices =
            s.C_Accounts_Policies_Pass_Expiration && s.C_Accounts_Policies_Pass_ExpireAfter > 0 &&
            s.C_Accounts_Policies_Pass_Notification && s.C_Accounts_Policies_Pass_NotifyBefore > 0;
        RunAccountPass("", !passwordNotices);
        return;
    }
    for (std::int32_t i = 0; i < GetDomainCount(); ++i) {
        const std::string domain = GetDomainName(i);
        if (!domain.empty()) RunAccountPass(domain, false);
    }
}

void TSMTPNewDayWork::RunAccountPass(std::string_view domain, bool filtered) {
    TAccountPass pass;
    TUserInfo info;
    if (!FindFirstAccount(domain, info)) {
        LogSystem("The accounts of '" + std::string(domain) + "' could not be read", 1);
        return;
    }
    while (!FindNextAccount(info)) {
        if (filtered && !PassesDailyWalkFilter(info.Setting)) continue;
        const std::string accountDomain = info.Domain.str();
        switch (info.Setting.Kind) {
            case aaUser:
                ++Counts.AccountsVisited;
                UserDailyMaintenance(pass, info.Setting, accountDomain, info.RecordNo);
                break;
            case aaMailingList:
            case aaListServer:
                ++Counts.AccountsVisited;
                ListDailyMaintenance(info.Setting, accountDomain);
                break;
            default:
                break;
        }
    }
    FindCloseAccount(info);

    // The records change once the pass is over, from the last record to
    // the first: a removal moves only the records after it, so the numbers
    // of those still to change stay as they were read. An expired account
    // that may not or could not be deleted is disabled for receiving
    // instead, like one without the delete flag.
    std::stable_sort(
        pass.Changes.begin(), pass.Changes.end(),
        [](const TPendingChange& a, const TPendingChange& b) { return a.RecordNo > b.RecordNo; });
    for (TPendingChange& change : pass.Changes) {
        try {
            if (change.Delete &&
                (DeleteExpiredAccount(change.Domain, change.Setting, change.RecordNo) ||
                 change.Setting.Variant.User.State != usNone))
                continue;
            const std::string aliases = change.Setting.Aliases.str();
            const std::string address = AccountAddress(change.Setting, change.Domain);
            change.Setting.Variant.User.State = usDisabledReceive;
            if (SaveAccount(change.Domain, change.Setting, change.RecordNo, kAccountExpirationActor,
                            aliases)) {
                ++Counts.AccountsDisabled;
                LogSystem("Disabled account '" + address + "' for receiving: it expired", 2);
            } else {
                LogSystem("The expired account '" + address + "' could not be disabled", 1);
            }
        } catch (const std::exception& e) {
            LogSystem("Expiry of '" + AccountAddress(change.Setting, change.Domain) +
                          "' failed: " + e.what(),
                      1);
        }
    }
}

void TSMTPNewDayWork::ListDailyMaintenance(const TUserSetting& setting, std::string_view domain) {
    const TMailingListAccount& list = setting.Variant.List;
    if (list.Digest == 0 || list.ListServer) return;
    ++Counts.DigestLists;
    try {
        SendListDigest(setting, domain);
    } catch (const std::exception& e) {
        LogSystem("The digest of '" + AccountAddress(setting, domain) + "' failed: " + e.what(), 1);
    }
}

void TSMTPNewDayWork::UserDailyMaintenance(TAccountPass& pass, const TUserSetting& setting,
                                           std::string_view domain, std::int32_t recordNo) {
    const TUserAccount& user = setting.Variant.User;
    if (user.DeleteOlder || user.ForwardOlder) {
        try {
            const bool imap = user.Protocols != atPOP3;
            const std::string extension = imap ? ".imap" : ".tmp";
            std::string folder;
            GetAccountMailboxPath(user.MailboxPath.view(), imap, {}, folder);
            CleanOldMessages(setting, domain, folder, extension, true, true);
            const bool spamFolder =
                (SpamSettings()->UseSpamFolder && user.SpamFolder == sfmDefault) ||
                user.SpamFolder == sfmFolder;
            if (spamFolder) {
                std::string root;
                GetAccountMailboxPath(user.MailboxPath.view(), false, {}, root);
                CleanOldMessages(setting, domain, root + std::string(kSpamFolderName) + '/',
                                 extension, false, true);
            }
        } catch (const std::exception& e) {
            // One account's folder does not end the walk of every other.
            LogSystem("Old messages of '" + AccountAddress(setting, domain) +
                          "' could not be cleaned: " + e.what(),
                      1);
        }
    }
    try {
        if (IsAccountNoticeDue(setting)) {
            SendAccountExpiryNotice(WorkConnection, setting, domain);
            ++Counts.AccountNotices;
        }
    } catch (const std::exception& e) {
        LogSystem("Account notice of '" + AccountAddress(setting, domain) + "' failed: " + e.what(),
                  1);
    }
    try {
        if (IsPasswordNoticeDue(setting)) {
            SendPasswordExpiryNotice(WorkConnection, setting, domain);
            ++Counts.PasswordNotices;
        }
    } catch (const std::exception& e) {
        LogSystem(
            "Password notice of '" + AccountAddress(setting, domain) + "' failed: " + e.what(), 1);
    }
    try {
        if (!IsAccountValid(setting)) {
            if (user.DeleteWhenExpired || user.State == usNone) {
                TPendingChange change;
                change.Domain = std::string(domain);
                change.RecordNo = recordNo;
                change.Setting = setting;
                change.Delete = user.DeleteWhenExpired;
                pass.Changes.push_back(std::move(change));
            }
        }
    } catch (const std::exception& e) {
        LogSystem("Expiry of '" + AccountAddress(setting, domain) + "' failed: " + e.what(), 1);
    }
}

bool TSMTPNewDayWork::IsAccountNoticeDue(const TUserSetting& setting) const {
    const TUserAccount& user = setting.Variant.User;
    if (!user.ExpiryNotice) return false;
    const std::int32_t lead = static_cast<std::int32_t>(user.NoticeAndInactivity & 0xFFFF);
    const std::int32_t limit = static_cast<std::int32_t>(user.NoticeAndInactivity >> 16);
    if (user.ExpiryOn && Today() == DayOf(user.ExpiryDate) - lead) return true;
    if (limit > lead) {
        const std::string folder = AccountStateFolder(setting);
        if (folder.empty()) return false;
        const double age = GetFileAgeDays(folder + std::string(kActiveFileName), false);
        return static_cast<std::int64_t>(std::floor(age)) == limit - lead;
    }
    return false;
}

bool TSMTPNewDayWork::IsPasswordNoticeDue(const TUserSetting& setting) const {
    const TMailServer& s = MailServer();
    if (!s.C_Accounts_Policies_Pass_Expiration || !s.C_Accounts_Policies_Pass_Notification ||
        s.C_Accounts_Policies_Pass_ExpireAfter <= 0 || s.C_Accounts_Policies_Pass_NotifyBefore <= 0)
        return false;
    std::int32_t daysLeft = 0;
    CheckPasswordExpiry(setting, true, &daysLeft);
    return daysLeft == s.C_Accounts_Policies_Pass_NotifyBefore;
}

void TSMTPNewDayWork::CleanOldMessages(const TUserSetting& setting, std::string_view domain,
                                       std::string_view folder, std::string_view extension,
                                       bool doForward, bool doDelete) {
    const TUserAccount& user = setting.Variant.User;
    const std::string forwardTo = Trim(user.ForwardOlderTo.view());
    const bool forwarding = doForward && user.ForwardOlder && !forwardTo.empty();
    const bool deleting = doDelete && user.DeleteOlder;
    if (!forwarding && !deleting) return;
    const std::string address = AccountAddress(setting, domain);
    const std::string base(folder);
    // The names first: deleting while the folder is read could skip files.
    std::vector<std::string> names;
    {
        TSearchRec rec;
        for (std::int32_t r =
                 FindFirst(base + "*" + std::string(extension), faAnyFile & ~faDirectory, rec);
             r == 0; r = FindNext(rec))
            names.push_back(rec.Name);
        FindClose(rec);
    }
    bool forwarded = false;
    bool deleted = false;
    const bool stored = extension == ".tmp";
    for (const std::string& name : names) {
        const std::string file = base + name;
        const TDateTime fileDate = GetFileAgeDateTime(file);
        if (forwarding && IsMessageOlder(fileDate, user.ForwardOlderDays, false, StartTime)) {
            WorkConnection = TSMTPConnection();
            WorkConnection.MailFrom = "<" + address + ">";
            WorkConnection.MessageID = MakeMessageFileName();
            // Delivery takes the stored (dot-stuffed) form; an IMAP file is
            // copied into it first, and the mailbox's own file stays.
            std::string copy;
            if (!stored) {
                copy = WriteNoticeFile(StuffMessageText(LoadFileToString(file)));
                if (copy.empty()) continue;
            }
            WorkConnection.FileName = stored ? file : copy;
            DeliverMessageFile(WorkConnection, forwardTo, !stored, false, false);
            ResetSMTPConnection(WorkConnection, true);
            if (!copy.empty()) std::remove(copy.c_str());
            forwarded = true;
            ++Counts.MessagesForwarded;
        }
        if (deleting && IsMessageOlder(fileDate, user.DeleteOlderDays, true, StartTime)) {
            if (DeleteMailFile(file)) {
                deleted = true;
                ++Counts.MessagesDeleted;
                LogSystem("Deleted mail " + file + " of '" + address + "': older than " +
                              IntToStr(user.DeleteOlderDays) + " days (U_DeleteOlder)",
                          1);
            }
        }
    }
    if (forwarded)
        LogSystem("Forwarded mails older than " + IntToStr(user.ForwardOlderDays) + " days from '" +
                      address + "' to '" + forwardTo + "'",
                  2);
    if (deleted)
        LogSystem("Deleted mails older than " + IntToStr(user.DeleteOlderDays) + " days from '" +
                      address + "'",
                  2);
}

bool TSMTPNewDayWork::DeleteExpiredAccount(std::string_view domain, const TUserSetting& setting,
                                           std::int32_t recordNo) {
    const std::string address = AccountAddress(setting, domain);
    const std::string path = setting.Variant.User.MailboxPath.str();
    std::string folder;
    if (!ExpiredMailboxFolder(path, domain, folder)) {
        ++Counts.DeletesRefused;
        LogSystem("Expired account '" + address + "' not deleted: its mailbox path '" + path +
                      "' lies outside the domain's mailbox folder",
                  2);
        return false;
    }
    if (!RemoveAccountRecord(domain, recordNo, kAccountExpirationActor, setting.Aliases.view())) {
        ++Counts.DeletesRefused;
        LogSystem("Expired account '" + address + "' could not be deleted", 1);
        return false;
    }
    if (!folder.empty()) DeleteAccountStorage(folder, address);
    ++Counts.AccountsDeleted;
    LogSystem("Deleted account '" + address + "': it expired (U_DeleteExpire)", 2);
    return true;
}

// ---------------------------------------------------------------------------
// The thread

TSMTPNewDayThread::TSMTPNewDayThread() : TThread(kSocketThreadStackSize) {}

TSMTPNewDayThread::~TSMTPNewDayThread() {
    TerminateAndWait();
}

void TSMTPNewDayThread::Execute() {
    { TGlobalLockGuard standard(tlStandard); }
    StartTime = Now();
    RunDailyWork();
}

void TSMTPNewDayThread::DoTerminate() {
    if (holdsRunningFlag_) newDayRunning = false;
}

bool StartSMTPNewDayThread() {
    bool expected = false;
    if (!newDayRunning.compare_exchange_strong(expected, true)) return false;
    auto* thread = new TSMTPNewDayThread();
    thread->holdsRunningFlag_ = true;
    thread->SetFreeOnTerminate(true);
    if (!thread->Start()) {
        delete thread;
        newDayRunning = false;
        return false;
    }
    return true;
}

bool SMTPNewDayThreadRunning() {
    return newDayRunning;
}

}  // namespace corvane
