#include "platform/os/InterProcessLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "platform/os/WholeFile.h"

namespace corvane {

// The state of one lock file in this process: the thread lock that orders
// its holders here, and the open file that holds the lock between
// processes while Depth > 0.
struct TInterProcessLock::TEntry {
    std::recursive_timed_mutex Holders;
    int Fd = -1;
    int Depth = 0;  // changed only by the thread holding Holders
};

namespace {

using TEntry = TInterProcessLock::TEntry;

std::shared_ptr<TEntry> EntryFor(const std::string& path) {
    static std::mutex registryMutex;
    // Entries are never removed: a path names one entry for the life of the
    // process, so two threads never lock two different entries of one file.
    static auto* registry = new std::map<std::string, std::shared_ptr<TEntry>>();
    std::lock_guard<std::mutex> guard(registryMutex);
    std::shared_ptr<TEntry>& entry = (*registry)[path];
    if (!entry) entry = std::make_shared<TEntry>();
    return entry;
}

int OpenLockFile(const std::string& path) {
    if (!path.empty() && path.back() == '/')
        return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != ENOENT) return fd;
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || !ForceDirectories(path.substr(0, slash + 1))) return -1;
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

// Locks the open file FD between processes, polling until Deadline.
bool FlockUntil(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

TInterProcessLock::TInterProcessLock(std::string_view lockPath, std::chrono::milliseconds wait) {
    if (lockPath.empty()) return;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::shared_ptr<TEntry> entry = EntryFor(std::string(lockPath));
    if (!entry->Holders.try_lock_until(deadline)) return;
    if (entry->Depth == 0) {
        const int fd = OpenLockFile(std::string(lockPath));
        if (fd < 0 || !FlockUntil(fd, deadline)) {
            if (fd >= 0) ::close(fd);
            entry->Holders.unlock();
            return;
        }
        entry->Fd = fd;
    }
    ++entry->Depth;
    entry_ = std::move(entry);
}

TInterProcessLock::~TInterProcessLock() {
    if (!entry_) return;
    if (--entry_->Depth == 0) {
        ::close(entry_->Fd);
        entry_->Fd = -1;
    }
    entry_->Holders.unlock();
}

int TInterProcessLock::Handle() const noexcept {
    return entry_ ? entry_->Fd : -1;
}

}  // namespace corvane
