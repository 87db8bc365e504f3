#include "core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/os/WholeFile.h"

namespace corvane {
namespace {

std::atomic<unsigned> tempCounter{0};

bool WriteAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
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
    bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
    // open() applied the umask; a replaced file keeps its own bits. Not
    // being allowed to set them is no reason to keep the old content.
    if (ok && replacing) (void)::fchmod(fd, mode);
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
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
