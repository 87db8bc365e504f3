#include "core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/os/WholeFile.h"

namespace corvane {
namespace {

std::atomic<unsigned> tempCounter{0};

// Flushes the folder entry of a rename; a folder that cannot be opened is
// left as it is (the rename itself has succeeded).
void SyncFolder(const std::string& target) {
    const std::string folder = FolderOf(target);
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

bool TryReplace(const std::string& target, std::string_view data) {
    mode_t mode = 0666;
    bool replacing = false;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;
        mode = st.st_mode & 07777;
        replacing = true;
    }
    // The temporary name is unique within the process (pid and counter), and
    // O_EXCL keeps a stale file of another process from being reused.
    const std::string temp = target + ".tmp" + std::to_string(::getpid()) + "." +
                             std::to_string(tempCounter.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    if (replacing) {
        // open() applied the umask; a replaced file keeps its own bits. Only
        // a privileged process may give the file to its old owner. Not being
        // allowed either is no reason to keep the old content.
        (void)::fchmod(fd, mode);
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            (void)::fchown(fd, st.st_uid, st.st_gid);
    }
    bool ok = WriteAllToFd(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) {
        SyncFolder(target);
        return true;
    }
    ::unlink(temp.c_str());
    return false;
}

}  // namespace

bool ReplaceFileAtomic(std::string_view fileName, std::string_view data, bool createFolders) {
    if (fileName.empty() || fileName.size() > MaxFileNameLength ||
        fileName.find('\0') != std::string_view::npos)
        return false;
    const std::string target(fileName);
    if (TryReplace(target, data)) return true;
    if (!createFolders) return false;
    const std::string folder = FolderOf(target);
    if (folder.empty() || !ForceDirectories(folder)) return false;
    return TryReplace(target, data);
}

}  // namespace corvane
