#include "core/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/os/FileFolderUtils.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"

namespace corvane {
namespace {

std::atomic<unsigned> tempCounter{0};

// A temporary file younger than this may belong to a write in progress.
constexpr time_t kMinStaleAge = 60;
// No write takes this long; older temporary files are stale whoever made
// them (a pid may be reused after a restart).
constexpr time_t kMaxTempAge = 3600;
// The folders already cleaned by this process; forgotten when it grows
// this large, so that a server writing into many folders stays bounded.
constexpr std::size_t kMaxCleanedFolders = 4096;

void LogFailure(std::string_view what, const std::string& path, int error) {
    CallLoggingProc(std::string(what) + " " + path + ": " + std::strerror(error));
}

bool AllAlnum(std::string_view s) {
    for (const char c : s) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

// The writer's pid when Name is one of our temporary names: "<target>.tmp<pid>.<n>",
// or 0 for the "settings.cfg.XXXXXX" / "domains.cfg.XXXXXX" names of earlier
// builds; -1 for any other name.
long TemporaryOwner(std::string_view name) {
    for (const std::string_view legacy : {"settings.cfg.", "domains.cfg."}) {
        if (name.size() == legacy.size() + 6 && name.substr(0, legacy.size()) == legacy &&
            AllAlnum(name.substr(legacy.size())))
            return 0;
    }
    const std::size_t lastDot = name.rfind('.');
    if (lastDot == std::string_view::npos || lastDot == 0 ||
        !IsDecimalString(name.substr(lastDot + 1)))
        return -1;
    const std::size_t tmp = name.rfind(".tmp", lastDot - 1);
    if (tmp == std::string_view::npos || tmp == 0) return -1;
    const std::string_view pid = name.substr(tmp + 4, lastDot - tmp - 4);
    if (!IsDecimalString(pid) || pid.size() > 9) return -1;
    return std::stol(std::string(pid));
}

bool ProcessRuns(long pid) {
    return ProcessIsRunning(pid);
}

// Cleans Folder once per process.
void CleanFolderOnce(const std::string& folder) {
    static std::mutex mutex;
    static std::unordered_set<std::string> cleaned;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (cleaned.size() >= kMaxCleanedFolders) cleaned.clear();
        if (!cleaned.insert(folder).second) return;
    }
    RemoveStaleTemporaryFiles(folder);
}

bool TryReplace(const std::string& target, const std::function<bool(int fd)>& write,
                bool logFailure, bool secret) {
    mode_t mode = 0666;
    bool replacing = false;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            if (logFailure) LogFailure("Cannot replace", target, EISDIR);
            return false;
        }
        mode = st.st_mode & 07777;
        replacing = true;
    }
    if (secret) mode = 0600;
    // The temporary name is unique within the process (pid and counter), and
    // O_EXCL keeps a stale file of another process from being reused.
    const std::string temp = target + ".tmp" + std::to_string(::getpid()) + "." +
                             std::to_string(tempCounter.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (logFailure) LogFailure("Cannot create", temp, errno);
        return false;
    }
    bool ok = write(fd) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (ok && secret) (void)::fchmod(fd, mode);
    if (ok && replacing) {
        // open() applied the umask; a replaced file keeps its own bits and,
        // where the process may give it away, its owner. Not being allowed
        // to is no reason to keep the old content.
        (void)::fchmod(fd, mode);
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        }
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        LogFailure("Cannot write", target, error);
        return false;
    }
    SyncFolder(FolderOf(target));
    return true;
}

}  // namespace

bool CopyFileDurable(std::string_view src, std::string_view dst) {
    if (dst.empty()) return false;
    const std::string target(dst);
    const std::string temp = target + std::string(CopyTempExt);
    if (!CopyFileSafe(src, temp, false, false, false) || !SyncFile(temp) ||
        ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(FolderOf(target));
    return true;
}

bool SyncFolder(std::string_view folder) {
    const std::string name = folder.empty() ? std::string(".") : std::string(folder);
    const int dirFd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    const bool synced = ::fsync(dirFd) == 0;
    ::close(dirFd);
    if (synced) FileSyncedHook().CallIfSet(name);
    return synced;
}

int RemoveStaleTemporaryFiles(std::string_view folder) {
    const std::string path = folder.empty() ? std::string("./") : std::string(folder);
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return 0;
    const time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const long owner = TemporaryOwner(entry->d_name);
        if (owner < 0) continue;
        const std::string name = path + entry->d_name;
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const time_t age = now - st.st_mtime;
        if (age < kMinStaleAge) continue;
        const bool mine = owner == static_cast<long>(::getpid());
        if (age < kMaxTempAge && (mine || ProcessRuns(owner))) continue;
        if (::unlink(name.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

static bool ReplaceWhole(std::string_view fileName, const std::function<bool(int fd)>& write,
                         bool createFolders, bool secret) {
    if (fileName.empty() || fileName.size() > MaxFileNameLength ||
        fileName.find('\0') != std::string_view::npos) {
        if (!fileName.empty()) {
            const bool hasNul = fileName.find('\0') != std::string_view::npos;
            LogFailure("Cannot write", std::string(fileName.substr(0, fileName.find('\0'))),
                       hasNul ? EINVAL : ENAMETOOLONG);
        }
        return false;
    }
    const std::string target(fileName);
    const std::string folder = FolderOf(target);
    CleanFolderOnce(folder);
    if (TryReplace(target, write, !createFolders, secret)) return true;
    if (!createFolders) return false;
    if (folder.empty() || !ForceDirectories(folder)) {
        LogFailure("Cannot create folder", folder.empty() ? target : folder, errno ? errno : EIO);
        return false;
    }
    return TryReplace(target, write, true, secret);
}

namespace {

std::function<bool(int fd)> WriterOf(std::string_view data) {
    return [data](int fd) { return WriteAllToFd(fd, data.data(), data.size()); };
}

}  // namespace

bool ReplaceFileAtomic(std::string_view fileName, std::string_view data, bool createFolders) {
    return ReplaceWhole(fileName, WriterOf(data), createFolders, false);
}

bool ReplaceFileAtomicBy(std::string_view fileName, const std::function<bool(int fd)>& write,
                         bool createFolders) {
    return ReplaceWhole(fileName, write, createFolders, false);
}

bool ReplaceSecretFileAtomic(std::string_view fileName, std::string_view data, bool createFolders) {
    return ReplaceWhole(fileName, WriterOf(data), createFolders, true);
}

}  // namespace corvane
