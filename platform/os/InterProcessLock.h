// A lock that holds between processes and between the threads of one
// process: an exclusive advisory lock (flock) on a lock file, re-entrant in
// the thread that holds it.
//
// A process opens the lock file once per path while any of its threads
// holds the lock, so a nested lock in the holding thread never waits for
// itself, and another thread of the same process waits as another process
// does. The lock file stays in place (deleting it would let a waiter lock a
// file nobody else sees); a lock file left by a process that died blocks
// nobody, since the lock goes with the process.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

class TInterProcessLock {
  public:
    // Takes the lock on LockPath, waiting at most Wait; the lock file and
    // its folder chain are made when missing. A LockPath ending in '/' names
    // a folder that must exist: the lock is taken on the folder itself, and
    // no file is made. Locked() tells whether it was
    // taken (not when the file cannot be made or the wait ran out).
    explicit TInterProcessLock(std::string_view lockPath,
                               std::chrono::milliseconds wait = std::chrono::seconds(30));
    // Releases the lock (the file is closed once the outermost holder in
    // this process lets go).
    ~TInterProcessLock();
    TInterProcessLock(const TInterProcessLock&) = delete;
    TInterProcessLock& operator=(const TInterProcessLock&) = delete;

    bool Locked() const noexcept { return entry_ != nullptr; }
    // The open lock file while locked, for a holder that keeps a small
    // record in it (such as a change counter); -1 when not locked.
    int Handle() const noexcept;

    struct TEntry;

  private:
    std::shared_ptr<TEntry> entry_;
};

}  // namespace corvane
