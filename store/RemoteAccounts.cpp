#include "store/RemoteAccounts.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "net/service/ServiceTable.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStorage.h"

namespace corvane {
namespace {

using TRecords = std::vector<TRemoteConfig>;

// Reads every whole record of remote.cfg, unscrambled. A missing file
// reads as no records; false when the file exists but cannot be read.
bool ReadRecords(TRecords& records, bool* exists = nullptr) {
    records.clear();
    const std::string name = RemoteConfigFileName();
    std::error_code ec;
    const bool present = std::filesystem::exists(name, ec);
    if (exists) *exists = present;
    if (!present) return !ec;
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    const std::size_t count = bytes.size() / kRemoteConfigSize;
    records.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(&records[i], bytes.data() + i * kRemoteConfigSize, kRemoteConfigSize);
        ScrambleBuffer(&records[i], kRemoteConfigSize, 0);
    }
    return true;
}

// Replaces remote.cfg by the records, scrambled.
bool WriteRecords(const TRecords& records) {
    std::string bytes(records.size() * kRemoteConfigSize, '\0');
    for (std::size_t i = 0; i < records.size(); ++i) {
        char* at = bytes.data() + i * kRemoteConfigSize;
        std::memcpy(at, &records[i], kRemoteConfigSize);
        ScrambleBuffer(at, kRemoteConfigSize, 0);
    }
    return ReplaceFileAtomic(RemoteConfigFileName(), bytes, true);
}

// The writers' lock of remote.cfg: tlStandard between the threads of this
// process and, between processes, a lock on the configuration folder that
// holds it (no file is added beside remote.cfg), so that a read, change
// and replace of the file never loses another process's change. The
// folder is made when missing.
std::string RemoteLockFolder() {
    std::string folder = ConfigFolder();
    if (folder.empty()) return folder;
    if (folder.back() != '/') folder += '/';
    ForceDirectories(folder);
    return folder;
}

class TRemoteFileLock {
  public:
    TRemoteFileLock() : standard_(tlStandard), processes_(RemoteLockFolder()) {}
    bool Locked() const { return processes_.Locked(); }

  private:
    TGlobalLockGuard standard_;
    TInterProcessLock processes_;
};

void NotifyPOP3Reload() {
    SendServiceMessage(stPOP3, WM_ServiceReload, 0, 0);
}

// Deletes the data files of a remote account that lie inside the
// installation; the others are left and logged.
void DeleteRemoteDataFiles(const TRemoteConfig& config) {
    if (config.DataFile.empty()) return;
    const std::string install = InstallFolder();
    const std::string base = ResolvePath(config.DataFile.view(), install, false);
    for (const char* suffix : {"", ".hdr", ".dom", ".rt", ".rules.dat"}) {
        const std::string file = base + suffix;
        if (!IsRealPathInside(install, file, true)) {
            WriteLog(0, ltError, "SYSTEM",
                     "Remote account file " + file + " not deleted: outside the installation", 1);
            continue;
        }
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
}

bool SameDomain(const TRemoteConfig& config, std::string_view domain) {
    return LowerCase(config.AccountDomain.view()) == LowerCase(domain);
}

}  // namespace

std::string RemoteConfigFileName() {
    return ConfigFolder() + "remote.cfg";
}

std::string RemoteAccountAddress(const TRemoteConfig& config) {
    const std::string_view name = config.Name.view();
    return std::string(name.substr(0, name.find(';'))) + "@" + config.AccountDomain.str();
}

std::int32_t LoadRemoteAccount(TRemoteConfig& config, std::int32_t index) {
    TRecords records;
    if (!ReadRecords(records)) return 0;
    const auto count = static_cast<std::int32_t>(records.size());
    if (static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(count))
        config = records[static_cast<std::size_t>(index)];
    return count;
}

bool SaveRemoteAccount(const TRemoteConfig& config, std::int32_t index, std::string_view who,
                       const TRemoteIdentity* expected) {
    bool result = false;
    {
        const TRemoteFileLock lock;
        TRecords records;
        if (lock.Locked() && ReadRecords(records)) {
            const auto count = static_cast<std::int32_t>(records.size());
            if (index == -1) index = count;
            const auto matches = [&] {
                if (!expected) return true;
                if (index < 0 || index >= count) return false;
                const TRemoteConfig& stored = records[static_cast<std::size_t>(index)];
                return stored.Name.view() == expected->Name &&
                       stored.DataFile.view() == expected->DataFile;
            };
            if (!matches()) return false;  // another account now: nothing changed
            if (index >= 0 && index <= count) {
                const bool isNew = index == count;
                if (isNew)
                    records.push_back(config);
                else
                    records[static_cast<std::size_t>(index)] = config;
                result = WriteRecords(records);
                if (result) LogObjectChange(who, "", RemoteAccountAddress(config), isNew);
            }
        }
    }
    NotifyPOP3Reload();
    return result;
}

bool DeleteRemoteAccount(std::int32_t index, std::string_view who) {
    {
        const TRemoteFileLock lock;
        TRecords records;
        if (!lock.Locked() || !ReadRecords(records)) return false;
        if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return false;
        const TRemoteConfig gone = records[static_cast<std::size_t>(index)];
        records.erase(records.begin() + index);
        // The data files go only once the record is gone for good.
        if (!WriteRecords(records)) return false;
        DeleteRemoteDataFiles(gone);
        LogObjectChange(who, "deleted", RemoteAccountAddress(gone));
    }
    NotifyPOP3Reload();
    return true;
}

bool DeleteDomainRemoteAccounts(std::string_view domain) {
    bool result = true;
    {
        const TRemoteFileLock lock;
        TRecords records;
        bool exists = false;
        if (!lock.Locked() || !ReadRecords(records, &exists)) return false;
        if (!exists) return true;
        TRecords kept;
        for (const TRemoteConfig& r : records)
            if (!SameDomain(r, domain)) kept.push_back(r);
        if (kept.size() != records.size()) result = WriteRecords(kept);
    }
    NotifyPOP3Reload();
    return result;
}

bool RenameRemoteAccountsDomain(std::string_view oldName, std::string_view newName) {
    bool result = true;
    bool changed = false;
    {
        const TRemoteFileLock lock;
        TRecords records;
        if (!lock.Locked() || !ReadRecords(records)) return false;
        for (TRemoteConfig& r : records) {
            if (!SameDomain(r, oldName)) continue;
            r.AccountDomain = newName;
            changed = true;
        }
        if (changed) result = WriteRecords(records);
    }
    if (changed) NotifyPOP3Reload();
    return result;
}

}  // namespace corvane
