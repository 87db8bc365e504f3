#include "store/LoginPolicy.h"

#include "store/AccountStorage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"

namespace corvane {

namespace {

// Orders the read, change and write of login.dat between the threads of
// this process, so that two failures of one account at the same moment are
// both counted.
std::mutex& PolicyFileMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

TLoginClock& LoginClock() {
    static TLoginClock clock;
    return clock;
}

TDateTime LoginNow() {
    const TLoginClock& clock = LoginClock();
    return clock.Now.IsSet() ? clock.Now.CallOr(0.0) : Now();
}

void LoginSleep(std::uint32_t milliseconds) {
    if (!LoginClock().Sleep.CallIfSet(milliseconds)) Sleep(milliseconds);
}

std::string AccountMailboxFolder(const TUserSetting& setting) {
    const std::string_view path = setting.Variant.User.MailboxPath.view();
    if (path.empty()) return {};
    std::string folder;
    GetAccountMailboxPath(path, false, {}, folder);
    return folder;
}

std::string LoginPolicyFileName(const TUserSetting& setting) {
    const std::string folder = AccountMailboxFolder(setting);
    return folder.empty() ? std::string() : folder + "login.dat";
}

bool ApplyLoginPolicy(const TUserSetting& setting, bool delay, bool& failed,
                      std::string_view address) {
    const TMailServer& s = MailServer();
    if (delay) {
        if (!s.C_Accounts_Policies_Login_Block) LoginSleep(kLoginPolicyDelayMs);
        return false;
    }
    const std::int32_t attempts = s.C_Accounts_Policies_Login_Attempts;
    if (attempts == 0 || setting.Variant.User.MailboxPath.empty()) return false;

    const std::string path = LoginPolicyFileName(setting);
    std::lock_guard<std::mutex> guard(PolicyFileMutex());
    const bool exists = PathExists(path);
    TLoginPolicyRecord record;
    std::memset(&record, 0, sizeof record);
    if (exists) {
        const std::string bytes = LoadFileToString(path);
        std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    }
    const TDateTime now = LoginNow();
    if (now > record.LastUpdate + s.C_Accounts_Policies_Login_BlockPeriod / 1440.0)
        std::memset(&record, 0, sizeof record);

    bool save = true;
    bool atLimit = false;
    const bool failureForm = failed;
    if (failureForm) {
        ++record.FailedCount;
        if (s.C_Accounts_Global_Accounts_MaintenanceLog &&
            (attempts <= 3 || record.FailedCount > 2)) {
            char count[16];
            std::snprintf(count, sizeof count, "%u", static_cast<unsigned>(record.FailedCount));
            std::string line = "Login policy - increased failed login count to ";
            line += count;
            line += ", user=";
            line += setting.Variant.User.MailboxPath.str();
            if (!address.empty()) {
                line += ", IP= ";
                line += address;
            }
            WriteLog(GetThreadNumber(), ltMaintenance, LogServiceName(), line, 1);
        }
    }
    if (record.FailedCount >= attempts) {
        atLimit = true;
        if (record.FailedCount > attempts) save = false;
    }
    if (save) {
        record.LastUpdate = now;
        const std::string bytes(reinterpret_cast<const char*>(&record), sizeof record);
        // The folder chain is made only for a new file: an existing file
        // whose folder went away is not brought back.
        ReplaceFileAtomic(path, bytes, !exists);
    }
    if (atLimit && s.C_Accounts_Policies_Login_Block) failed = true;
    if (!failureForm && !atLimit) RemoveFile(path);
    return atLimit;
}

}  // namespace corvane
