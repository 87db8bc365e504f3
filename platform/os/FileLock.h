// An exclusive lock between processes that read, change and replace one
// shared file: flock on the file's name + ".lock" beside it.
//
// Threads of one process still need a lock of their own (the lock belongs
// to the open lock file, and each TFileLock opens its own). The lock file
// stays in place: deleting it would let a waiter lock a file that nobody
// else sees. A holder that dies releases the lock with its process.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace corvane {

class TFileLock {
  public:
    // The wait a lock takes at most unless told otherwise.
    static constexpr std::chrono::milliseconds kDefaultWait{30000};

    // Opens (creating it when missing) FileName + ".lock" and takes the
    // lock, trying every millisecond for at most Wait. With CreateFolder a
    // missing folder is created first. Locked() tells whether it worked;
    // a lock file that cannot be opened or a wait that runs out leave it
    // false. Never raises.
    explicit TFileLock(std::string_view fileName, bool createFolder = false,
                       std::chrono::milliseconds wait = kDefaultWait);
    // Releases the lock (by closing the lock file).
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    bool Locked() const noexcept { return locked_; }
    const std::string& LockPath() const noexcept { return lockPath_; }

  private:
    int fd_ = -1;
    bool locked_ = false;
    std::string lockPath_;
};

}  // namespace corvane
