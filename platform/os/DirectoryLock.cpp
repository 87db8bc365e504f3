#include "platform/os/DirectoryLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace corvane {

namespace {

constexpr int kRetryMilliseconds = 1000;

enum class Attempt { Held, Busy, Stale, Failed };

Attempt TryLock(const std::string& path, int& fd) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Attempt::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        fd = -1;
        return err == EWOULDBLOCK ? Attempt::Busy : Attempt::Failed;
    }
    // The holder before us deletes the file when it unlocks; a lock taken on
    // a file that is no longer the one at the path excludes nobody.
    struct stat held {
    }, current{};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &current) == 0 &&
        held.st_dev == current.st_dev && held.st_ino == current.st_ino)
        return Attempt::Held;
    ::close(fd);
    fd = -1;
    return Attempt::Stale;
}

}  // namespace

TDirectoryLock::TDirectoryLock(std::string_view folder, std::string_view fileName,
                               std::string_view ownerText)
    : lockPath_(std::string(folder) +
                std::string(fileName.empty() ? std::string_view("dir.lock") : fileName)),
      ownerText_(ownerText) {}

TDirectoryLock::~TDirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool TDirectoryLock::Lock(bool wait) {
    if (fd_ >= 0) return true;  // already held by this object
    for (;;) {
        int fd = -1;
        Attempt a = Attempt::Failed;
        try {
            a = TryLock(lockPath_, fd);
        } catch (...) {
            a = Attempt::Failed;
        }
        if (a == Attempt::Held) {
            fd_ = fd;
            return true;
        }
        if (a == Attempt::Stale) continue;  // the file was just replaced: try the new one
        // Only a lock held elsewhere is worth waiting for; a file that
        // cannot be opened will not open on its own.
        if (a == Attempt::Failed || !wait) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMilliseconds));
    }
}

void TDirectoryLock::Unlock() {
    if (fd_ < 0) return;
    // The file goes while the lock is still held, so a process that opened
    // it meanwhile notices that its lock is on a deleted file.
    ::unlink(lockPath_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace corvane
