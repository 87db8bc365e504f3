#include "store/AccountStateFiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/FindFiles.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountServices.h"
#include "store/AccountStorage.h"
#include "store/DomainSideFiles.h"
#include "store/DomainUnit.h"

namespace corvane {
namespace {

template <class Record>
bool ReadRecordFile(const std::string& fileName, Record& record) {
    const std::string bytes = LoadFileToString(fileName);
    if (bytes.size() < sizeof(Record)) return false;
    std::memcpy(static_cast<void*>(&record), bytes.data(), sizeof(Record));
    return true;
}

template <class Record>
bool WriteRecordFile(const std::string& fileName, const Record& record, bool createFolders) {
    return ReplaceFileAtomic(
        fileName, std::string_view(reinterpret_cast<const char*>(&record), sizeof(Record)),
        createFolders);
}

void ZeroLimit(TUserLimit& limit) {
    std::memset(static_cast<void*>(&limit), 0, sizeof limit);
}

std::uint32_t SaturatingAdd(std::uint32_t counter, std::uint64_t amount) {
    const std::uint64_t sum = static_cast<std::uint64_t>(counter) + amount;
    return sum > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(sum);
}

std::string DomainLimitFolder(std::string_view domain) {
    if (!IsSafeFolderName(domain)) return {};
    return MailServer().C_System_Storage_Dir_MailPath.str() + std::string(domain) + "/";
}

void AddToLimitFile(const std::string& folder, TDateTime day, std::uint32_t count,
                    std::uint64_t kBytes) {
    if (folder.empty()) return;
    TUserLimit limit;
    ReadUserLimit(folder, limit, day);
    if (limit.Day != day) {
        ZeroLimit(limit);
        limit.Day = day;
    }
    limit.SentMessages = SaturatingAdd(limit.SentMessages, count);
    limit.SentKBytes = SaturatingAdd(limit.SentKBytes, kBytes);
    WriteRecordFile(folder + std::string(kUserLimitFileName), limit, true);
}

// The modification time of the first entry of Folder (not "." or "..");
// 0 when it has none.
std::int32_t FirstEntryTime(const std::string& folder) {
    TSearchRec rec;
    std::int32_t time = 0;
    for (std::int32_t rc = FindFirst(folder + "*", faAnyFile, rec); rc == 0; rc = FindNext(rec)) {
        if (rec.Name == "." || rec.Name == "..") continue;
        time = rec.Time;
        break;
    }
    FindClose(rec);
    return time;
}

}  // namespace

std::string AccountStateFolder(const TUserSetting& setting) {
    if (setting.Kind != aaUser || setting.Variant.User.MailboxPath.empty()) return {};
    std::string folder;
    GetAccountMailboxPath(setting.Variant.User.MailboxPath.view(), false, {}, folder);
    return folder;
}

// ---------------------------------------------------------------------------
// useraccess.dat

void WriteUserAccess(const TUserSetting& setting, TAccessType kind, std::string_view address) {
    const std::string folder = AccountStateFolder(setting);
    if (folder.empty()) return;
    const std::string fileName = std::string(folder).append(kUserAccessFileName);
    TUserAccess access;
    std::memset(static_cast<void*>(&access), 0, sizeof access);
    ReadRecordFile(fileName, access);
    const TDateTime now = Now();
    const TMailServer& settings = MailServer();
    switch (kind) {
        case atLastSent:
            access.LastSent = now;
            break;
        case atLastReceived:
            access.LastReceived = now;
            break;
        case atLastLogin:
        case atLastPOPIMAPLogin:
            access.LastLogin = now;
            if (!address.empty()) access.LastLoginAddress = address;
            if (kind == atLastPOPIMAPLogin) {
                access.LastPOPIMAPLogin = access.LastLogin;
                access.LastPOPIMAPLoginAddress = access.LastLoginAddress;
                if (settings.Config.C_Mail_Security_Relay_POPSMTP &&
                    settings.C_Mail_Security_Relay_POPSMTPGlobal && !address.empty())
                    CheckPOPBeforeSMTP(address, true);
            }
            break;
    }
    WriteRecordFile(fileName, access, false);
}

bool IsPOPBeforeSMTPAllowed(const TUserSetting& setting, std::string_view ip, bool checkAccount) {
    bool allowed = false;
    const TMailServer& settings = MailServer();
    const std::string folder = checkAccount ? AccountStateFolder(setting) : std::string();
    if (!folder.empty()) {
        TUserAccess access;
        if (ReadRecordFile(std::string(folder).append(kUserAccessFileName), access)) {
            const TDateTime until =
                access.LastPOPIMAPLogin + settings.Config.C_Mail_Security_Relay_POPSMTPInt / 1440.0;
            allowed = access.LastPOPIMAPLoginAddress.view() == ip && Now() <= until;
        }
    }
    if (!allowed && settings.C_Mail_Security_Relay_POPSMTPGlobal)
        allowed = CheckPOPBeforeSMTP(ip, false);
    return allowed;
}

// ---------------------------------------------------------------------------
// limits.dat

bool ReadUserLimit(std::string_view folder, TUserLimit& limit, TDateTime day) {
    ZeroLimit(limit);
    const bool read = !folder.empty() &&
                      ReadRecordFile(std::string(folder) + std::string(kUserLimitFileName), limit);
    if (limit.Day != day) ZeroLimit(limit);
    return read;
}

void ReadAccountLimits(const TUserSetting& setting, std::string_view domain,
                       TUserLimit& accountLimit, TUserLimit& domainLimit) {
    const TDateTime day = Date();
    ReadUserLimit(AccountStateFolder(setting), accountLimit, day);
    ZeroLimit(domainLimit);
    if (MailServer().C_Accounts_Global_Domains_UseDomainLimits && !domain.empty())
        ReadUserLimit(DomainLimitFolder(domain), domainLimit, day);
}

void AddToUserLimits(const TUserSetting& setting, std::string_view domain, std::uint32_t count,
                     std::uint32_t size) {
    const TDateTime day = Date();
    // Count x Size passes 4 GiB easily (a large message to many
    // recipients): 64 bits keep the kilobytes right.
    const std::uint64_t kBytes = (static_cast<std::uint64_t>(count) * size) >> 10;
    AddToLimitFile(AccountStateFolder(setting), day, count, kBytes);
    if (MailServer().C_Accounts_Global_Domains_UseDomainLimits && !domain.empty())
        AddToLimitFile(DomainLimitFolder(domain), day, count, kBytes);
}

bool CheckSendLimits(const TUserSetting& setting, std::string_view address) {
    const TMailServer& settings = MailServer();
    std::string domain = GetAddressDomain(address);
    if (domain.empty()) domain = GetDomainName(0);

    // The domain record and the counters are read at most once.
    bool configRead = false;
    bool configLoaded = false;
    TDomainConfig config;
    auto loadConfig = [&]() {
        if (!configRead) {
            configLoaded = LoadDomainConfig(domain, config);
            configRead = true;
        }
        return configLoaded;
    };
    bool limitsRead = false;
    TUserLimit accountLimit;
    TUserLimit domainLimit;
    auto readLimits = [&]() {
        if (!limitsRead) {
            ReadAccountLimits(setting, domain, accountLimit, domainLimit);
            limitsRead = true;
        }
    };

    if (settings.C_Accounts_Global_Domains_UseDomainLimits && loadConfig() &&
        (config.D_VolumeLimit != 0 || config.D_NumberLimit != 0)) {
        readLimits();
        if (config.D_VolumeLimit != 0 && domainLimit.SentKBytes >= config.D_VolumeLimit)
            return false;
        if (config.D_NumberLimit != 0 && domainLimit.SentMessages >= config.D_NumberLimit)
            return false;
    }
    std::int64_t megabytes = setting.Variant.User.SendVolumeLimit;
    std::int64_t number = setting.SendLimit();
    if (megabytes == 0 && number == 0 && !settings.Config.C_Accounts_Global_Domains_UseUserLimits)
        return true;
    if (megabytes == 0 || number == 0) {
        if (!loadConfig()) return true;
        if (megabytes == 0) megabytes = config.D_UserMB;
        if (number == 0) number = config.D_UserNumber;
    }
    readLimits();
    if (megabytes > 0 && megabytes * 1024 <= static_cast<std::int64_t>(accountLimit.SentKBytes))
        return false;
    if (number > 0 && static_cast<std::int64_t>(accountLimit.SentMessages) >= number) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Quota

bool CheckAccountQuota(const TUserSetting& setting, std::string_view address,
                       std::string_view domain, std::int64_t size) {
    const TMailServer& settings = MailServer();
    const bool maxBox = setting.Kind == aaUser && setting.Variant.User.MailboxLimitOn;
    const bool useDiskQuota = settings.Config.C_Accounts_Global_Domains_UseDiskQuota;
    const bool useUserLimits = settings.Config.C_Accounts_Global_Domains_UseUserLimits;
    if (!maxBox && !useDiskQuota && !useUserLimits) return true;

    TDomainConfig config;
    bool configLoaded = false;
    if (useUserLimits || useDiskQuota)
        configLoaded = GetDomainConfigByIndex(config, GetDomainIndex(domain, false));

    std::int64_t limit = 0;
    if (maxBox)
        limit = setting.Variant.User.MailboxLimit;
    else if (useUserLimits && configLoaded)
        limit = config.D_UserMailbox;

    const std::string folder = AccountStateFolder(setting);
    std::int64_t usage = 0;
    if (limit > 0) {
        std::int64_t total = 0;
        std::int64_t count = 0;
        if (!folder.empty()) GetFolderTotals(folder, total, count, false);
        total += size;
        if (total / 1024 > limit) return false;
        if (settings.C_Accounts_Global_Domains_WarnMailboxUsage != 0)
            usage = static_cast<std::int64_t>(std::trunc(total / 1024.0 * 100.0 / limit));
    }
    if (useDiskQuota && !CheckDomainDiskQuota(domain, configLoaded ? &config : nullptr))
        return false;

    const std::int64_t warnAt =
        std::min<std::int64_t>(settings.C_Accounts_Global_Domains_WarnMailboxUsage, 100);
    if (warnAt != 0 && usage != 0 && !folder.empty()) {
        const bool over = usage >= warnAt;
        const std::string flagFile = folder + std::string(kQuotaFlagFileName);
        const bool warned = ReadWriteFlagFile(flagFile, false);
        if (over && !warned) {
            ReadWriteFlagFile(flagFile, true, true);
            std::string recipients(address);
            if (!setting.Variant.User.AlternateEmail.empty())
                recipients += ';' + setting.Variant.User.AlternateEmail.str();
            try {
                AccountStoreServices().SendQuotaWarning.CallIfSet(false, recipients);
            } catch (...) {
                // The message fits; a warning that cannot be sent changes
                // nothing about that.
            }
            ReadWriteFlagFile(flagFile, true, true);
        } else if (!over && warned) {
            ReadWriteFlagFile(flagFile, true, false);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Password age and marker files

bool CheckPasswordExpiry(const TUserSetting& setting, bool checkOnly, std::int32_t* daysLeft) {
    const TMailServer& settings = MailServer();
    if (!settings.C_Accounts_Policies_Pass_Expiration ||
        settings.C_Accounts_Policies_Pass_ExpireAfter < 1)
        return false;
    const std::string folder = AccountStateFolder(setting);
    if (folder.empty()) return false;
    const std::string fileName = folder + std::string(kPasswordChangeFileName);
    if (!checkOnly) {
        GetFileAgeDays(fileName, true);
        return true;
    }
    if (!PathExists(fileName)) {
        // The account's age counts from its oldest trace: the first entry
        // of its folder.
        const std::int32_t since = FirstEntryTime(folder);
        if (!ReplaceFileAtomic(fileName, {}, false)) return false;
        if (since > 0) SetFileModTime(fileName, since);
    }
    if (GetFileAge(fileName) < 0) return false;
    const TDateTime stamp = GetFileAgeDateTime(fileName);
    if (stamp < 1) return false;
    const double day = std::floor(stamp);
    const double today = std::floor(Date());
    const std::int32_t expireAfter = settings.C_Accounts_Policies_Pass_ExpireAfter;
    if (daysLeft) *daysLeft = static_cast<std::int32_t>(expireAfter + day - today);
    return today > day + expireAfter;
}

double GetFileAgeDays(std::string_view fileName, bool write, const std::string* text) {
    if (write) {
        ReplaceFileAtomic(fileName, text ? std::string_view(*text) : std::string_view(), true);
        return 0;
    }
    return Now() - GetFileAgeDateTime(fileName);
}

bool ReadWriteFlagFile(std::string_view fileName, bool write, bool value) {
    try {
        TGlobalLockGuard file(tlFile);
        if (write) return ReplaceFileAtomic(fileName, value ? "1\r\n" : "0\r\n");
        const std::string text = LoadFileToString(fileName);
        return Trim(std::string_view(text).substr(0, text.find('\n'))) == "1";
    } catch (...) {
        return false;
    }
}

}  // namespace corvane
