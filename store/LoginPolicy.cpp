#include "store/LoginPolicy.h"

#include "store/AccountStorage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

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

constexpr auto kPolicyLockWait = std::chrono::seconds(10);

// login.dat opened and locked between processes (flock on the file itself),
// so that the read, the change and the write of one process are never
// interleaved with another's. Create makes the file, and its folder chain,
// when it is missing. A file that its holder deleted while this one waited
// is opened again. Closing releases the lock.
class TLockedPolicyFile {
  public:
    TLockedPolicyFile(const std::string& path, bool create) {
        const auto deadline = std::chrono::steady_clock::now() + kPolicyLockWait;
        while (std::chrono::steady_clock::now() < deadline) {
            fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
            if (fd_ < 0 && errno == ENOENT && create) {
                const std::size_t slash = path.find_last_of('/');
                if (slash != std::string::npos) ForceDirectories(path.substr(0, slash + 1));
                fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_CREAT, 0666);
            }
            if (fd_ < 0) return;
            while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                if ((errno != EWOULDBLOCK && errno != EINTR) ||
                    std::chrono::steady_clock::now() >= deadline) {
                    Close();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            struct stat held {
            }, current{};
            if (::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &current) == 0 &&
                held.st_dev == current.st_dev && held.st_ino == current.st_ino)
                return;
            Close();  // deleted or replaced while this one waited
        }
    }
    ~TLockedPolicyFile() { Close(); }
    TLockedPolicyFile(const TLockedPolicyFile&) = delete;
    TLockedPolicyFile& operator=(const TLockedPolicyFile&) = delete;

    bool Locked() const { return fd_ >= 0; }
    // Reads the record (zeros past the end of a short file).
    void Read(TLoginPolicyRecord& record) const {
        std::memset(&record, 0, sizeof record);
        std::size_t done = 0;
        auto* data = reinterpret_cast<char*>(&record);
        while (done < sizeof record) {
            const ssize_t n =
                ::pread(fd_, data + done, sizeof record - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    // Writes the record over the file in one write; false when it failed.
    bool Write(const TLoginPolicyRecord& record) const {
        const ssize_t n = ::pwrite(fd_, &record, sizeof record, 0);
        return n == static_cast<ssize_t>(sizeof record) && ::ftruncate(fd_, sizeof record) == 0;
    }

  private:
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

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
    // The file is made (with its folder chain) only when it is missing: an
    // existing file whose folder went away is not brought back. The whole
    // read, change and write holds the file's lock between processes.
    const TLockedPolicyFile file(path, !PathExists(path));
    TLoginPolicyRecord record;
    std::memset(&record, 0, sizeof record);
    if (file.Locked()) file.Read(record);
    const TDateTime now = LoginNow();
    if (now > record.LastUpdate + s.C_Accounts_Policies_Login_BlockPeriod / 1440.0)
        std::memset(&record, 0, sizeof record);

    bool save = true;
    bool atLimit = false;
    const bool failureForm = failed;
    if (failureForm) {
        // The count stops at the top of its range: it never wraps round to
        // a count below the limit.
        if (record.FailedCount < INT32_MAX) ++record.FailedCount;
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
    if (save && file.Locked()) {
        record.LastUpdate = now;
        file.Write(record);
    }
    if (atLimit && s.C_Accounts_Policies_Login_Block) failed = true;
    // Deleted while locked: a process waiting for the lock opens the path
    // again.
    if (!failureForm && !atLimit && file.Locked()) RemoveFile(path);
    return atLimit;
}

}  // namespace corvane
