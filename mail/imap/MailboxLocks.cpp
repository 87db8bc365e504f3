/*
 * Keeps a reference-counted lock per folder directory and pairs each lock's in-process section
 * with an optional lock file. Acquiring finds or makes the entry and counts the caller; the last
 * release takes it out of the map. Where both registry locks are taken, tlFile comes before Guard,
 * and new code must keep that order to avoid a deadlock.
 */
#include "mail/imap/MailboxLocks.h"

#include <map>

#include "core/AccessGate.h"
#include "core/ServerPaths.h"
#include "mail/imap/MessageStore.h"

namespace corvane {

namespace {

// The registry. tlFile is its lock as the rest of the server sees it; the
// mutex keeps it sound also where no lock table exists (tools, tests).
struct TMailboxLockRegistry {
    std::mutex Guard;
    std::map<std::string, std::unique_ptr<TMailboxLock>, std::less<>> Locks;
};

TMailboxLockRegistry& Registry() {
    static TMailboxLockRegistry registry;
    return registry;
}

}  // namespace

TMailboxLock::TMailboxLock(std::string_view folder, bool sharedStorage) {
    if (sharedStorage) DirectoryLock = std::make_unique<TDirectoryLock>(folder, "", "");
}

TMailboxLock::~TMailboxLock() = default;

void TMailboxLock::Enter() {
    // The section comes first, so that only the thread holding it changes depth_ and owner_ or
    // takes the lock file. A nested entry finds depth_ above 0 and skips the file.
    CriticalSection.lock();
    if (depth_ == 0) {
        owner_ = std::this_thread::get_id();
        if (DirectoryLock && SharedStorageLocking()) DirectoryLock->Lock(true);
    }
    ++depth_;
}

void TMailboxLock::Leave() {
    if (depth_ <= 0) return;
    if (--depth_ == 0) {
        // Asks whether the file lock is held, not whether shared-storage locking is on, so a lock
        // taken on entry is released even if the setting has changed since.
        if (DirectoryLock && DirectoryLock->Locked()) DirectoryLock->Unlock();
        owner_ = std::thread::id();
    }
    // Leaving the section comes after the other steps, because the next thread may change the same
    // fields as soon as it gets in.
    CriticalSection.unlock();
}

std::int32_t TMailboxLock::Depth() const {
    // Only the holding thread finds its own id there.
    return owner_.load() == std::this_thread::get_id() ? depth_.load() : 0;
}

bool SharedStorageLocking() {
    return !ServerID().empty();
}

TMailboxLock* AcquireMailboxLockOf(std::string_view folder) {
    // Matters only when the lock is made here; an existing entry keeps the DirectoryLock, or the
    // lack of one, that it was built with.
    const bool shared = SharedStorageLocking();
    TGlobalLockGuard file(tlFile);
    TMailboxLockRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Guard);
    auto it = r.Locks.find(folder);
    if (it == r.Locks.end())
        it = r.Locks.emplace(std::string(folder), std::make_unique<TMailboxLock>(folder, shared))
                 .first;
    // Counted under the same locks as the search, so a release on another thread cannot remove the
    // entry in between.
    ++it->second->RefCount;
    return it->second.get();
}

void ReleaseMailboxLockOf(std::string_view folder) {
    // Declared outside the block so that the lock is destroyed after Guard and tlFile are
    // released, not while other threads wait for the registry.
    std::unique_ptr<TMailboxLock> gone;
    {
        TGlobalLockGuard file(tlFile);
        TMailboxLockRegistry& r = Registry();
        std::lock_guard<std::mutex> guard(r.Guard);
        const auto it = r.Locks.find(folder);
        if (it == r.Locks.end()) return;
        if (--it->second->RefCount > 0) return;
        gone = std::move(it->second);
        r.Locks.erase(it);
    }
}

std::int32_t MailboxLockReferences(std::string_view folder) {
    TMailboxLockRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Guard);
    const auto it = r.Locks.find(folder);
    return it == r.Locks.end() ? 0 : it->second->RefCount;
}

std::int32_t MailboxLockCount() {
    TGlobalLockGuard file(tlFile);
    TMailboxLockRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Guard);
    return static_cast<std::int32_t>(r.Locks.size());
}

void LockTwoMailboxes(TMessageStoreObject& a, TMessageStoreObject& b) {
    if (a.Path == b.Path) {
        a.Lock(false);
        b.Lock(false);  // the same mailbox lock: one more entry, no second lock file
        return;
    }
    // Ordering by path makes the argument order irrelevant: with paths "a/" and "b/", either call
    // locks "a/" first.
    TMessageStoreObject& first = a.Path < b.Path ? a : b;
    TMessageStoreObject& second = a.Path < b.Path ? b : a;
    first.Lock(false);
    second.Lock(false);
}

void UnlockTwoMailboxes(TMessageStoreObject& a, TMessageStoreObject& b) {
    b.Unlock();
    a.Unlock();
}

}  // namespace corvane
