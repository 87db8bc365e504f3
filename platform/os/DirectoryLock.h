// A lock between processes on one folder: an exclusive advisory lock
// (flock) on a lock file in the folder.
//
// The lock belongs to the open file, so a second TDirectoryLock on the same
// folder in the same process is excluded as well; threads that share one
// object need a lock of their own around it. A lock file left behind by a
// process that died blocks nobody: the lock goes with the process.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/TObject.h"

namespace corvane {

class TDirectoryLock : public TObject {
  public:
    // Locks Folder + FileName ("dir.lock" when FileName is empty); Folder is
    // used as given, so it ends with '/'. OwnerText is kept with the object.
    TDirectoryLock(std::string_view folder, std::string_view fileName, std::string_view ownerText);
    // Closes the lock file when it is still open (which releases the lock)
    // but leaves the file in place; call Unlock first.
    ~TDirectoryLock() override;
    TDirectoryLock(const TDirectoryLock&) = delete;
    TDirectoryLock& operator=(const TDirectoryLock&) = delete;

    // Opens (creating or truncating) the lock file and takes the lock. True
    // once the lock is held. While another holder has the lock, Wait false
    // gives false at once and Wait true tries again every 1,000 ms. A lock
    // file that cannot be opened at all (missing folder, no permission)
    // gives false in both modes. Never raises.
    bool Lock(bool wait);
    // Releases the lock and deletes the lock file; when this object does
    // not hold the lock nothing happens. Never raises.
    void Unlock();

    bool Locked() const noexcept { return fd_ >= 0; }
    const std::string& LockPath() const noexcept { return lockPath_; }
    const std::string& OwnerText() const noexcept { return ownerText_; }

  private:
    int fd_ = -1;
    std::string lockPath_;
    std::string ownerText_;
};

}  // namespace corvane
