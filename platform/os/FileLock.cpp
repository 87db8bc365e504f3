/*
 * Takes an flock on a lock file beside the shared file and holds the descriptor for the object's
 * lifetime; closing it in the destructor gives the lock up. The constructor reports every failure
 * by leaving locked_ false.
 */
#include "platform/os/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/os/WholeFile.h"

namespace corvane {

TFileLock::TFileLock(std::string_view fileName, bool createFolder, std::chrono::milliseconds wait)
    : lockPath_(std::string(fileName) + ".lock") {
    // An embedded NUL would cut the path short in open and lock some other file.
    if (fileName.empty() || lockPath_.size() > MaxFileNameLength ||
        fileName.find('\0') != std::string_view::npos)
        return;
    fd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const std::string folder = FolderOf(fileName);
        if (!createFolder || folder.empty() || !ForceDirectories(folder)) return;
        fd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) return;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        // Checked after the attempt, so even a wait of zero tries once.
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TFileLock::~TFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace corvane
