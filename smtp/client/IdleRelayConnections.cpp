/*
 * Passes queue files from the thread that claimed them to threads that wait with an open
 * connection. WaitForRelayFile puts a record from its own stack on a shared list and sleeps in
 * short steps; OfferToIdleRelayConnection writes the file name into the first free record of the
 * folder and wakes its owner. Between steps the waiter leaves the list and tries to claim a due
 * file itself. One mutex guards the list, the records on it and the thread counts per folder, and
 * folder names get a trailing slash before they are compared.
 */
#include "smtp/client/IdleRelayConnections.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>

#include "mail/queue/RetrySchedule.h"
#include "platform/os/WholeFile.h"

namespace corvane {

namespace {

std::atomic<std::int64_t> gIdleMs{1000};
constexpr std::chrono::milliseconds kLookInterval{50};

struct TWaiter {
    std::string Folder;
    std::string File;  // set once by an offer
    std::condition_variable Handed;
};

std::mutex& WaitersMutex() {
    static std::mutex m;
    return m;
}
// The waiting threads; an offer goes to the first that waits for its
// folder.
std::list<TWaiter*>& Waiters() {
    static std::list<TWaiter*> w;
    return w;
}

// The threads per queue folder.
std::map<std::string, std::int32_t, std::less<>>& FolderThreads() {
    static std::map<std::string, std::int32_t, std::less<>> m;
    return m;
}

}  // namespace

std::chrono::milliseconds RelayIdleTime() {
    return std::chrono::milliseconds(gIdleMs.load());
}

void SetRelayIdleTime(std::chrono::milliseconds idle) {
    gIdleMs = idle.count();
}

bool WaitForRelayFile(std::string_view folder, std::string& file, std::chrono::milliseconds idle,
                      const std::function<bool()>& stop) {
    file.clear();
    TWaiter me;
    me.Folder = SetTrailingSlash(folder);
    const auto end = std::chrono::steady_clock::now() + idle;
    std::unique_lock<std::mutex> lock(WaitersMutex());
    // The list holds a pointer into this stack frame, so the record must be off the list on every
    // way out of the function.
    Waiters().push_back(&me);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // A wake-up without a file, timed out or spurious, only leads to a look in the folder.
        // With an idle time of zero the wait is skipped and the folder is still looked in once.
        if (me.File.empty() && now < end)
            me.Handed.wait_for(
                lock, std::min<std::chrono::steady_clock::duration>(kLookInterval, end - now));
        if (!me.File.empty()) break;
        // Not handed anything: leave the list before looking in the folder,
        // so that no offer lands here while the lock is let go.
        Waiters().remove(&me);
        // Stop and the folder search run without the lock, so they do not hold up offers to other
        // threads.
        lock.unlock();
        const bool stopped = stop && stop();
        std::string due;
        if (!stopped && GetNextDueQueueFile(me.Folder, due) && !due.empty()) {
            file = due;
            return true;
        }
        if (stopped || std::chrono::steady_clock::now() >= end) return false;
        lock.lock();
        Waiters().push_back(&me);
    }
    Waiters().remove(&me);
    file = me.File;
    return true;
}

bool OfferToIdleRelayConnection(std::string_view folder, const std::string& file) {
    const std::string wanted = SetTrailingSlash(folder);
    std::lock_guard<std::mutex> lock(WaitersMutex());
    for (TWaiter* w : Waiters()) {
        // A filled record stays listed until its owner wakes; skipping it keeps a second offer
        // from overwriting the first file.
        if (w->File.empty() && w->Folder == wanted) {
            w->File = file;
            w->Handed.notify_one();
            return true;
        }
    }
    return false;
}

std::int32_t IdleRelayConnectionCount(std::string_view folder) {
    const std::string wanted = SetTrailingSlash(folder);
    std::lock_guard<std::mutex> lock(WaitersMutex());
    return static_cast<std::int32_t>(
        std::count_if(Waiters().begin(), Waiters().end(),
                      [&](const TWaiter* w) { return w->File.empty() && w->Folder == wanted; }));
}

void QueueFolderThreadStarted(std::string_view folder) {
    std::lock_guard<std::mutex> lock(WaitersMutex());
    ++FolderThreads()[SetTrailingSlash(folder)];
}

void QueueFolderThreadEnded(std::string_view folder) {
    std::lock_guard<std::mutex> lock(WaitersMutex());
    const auto it = FolderThreads().find(SetTrailingSlash(folder));
    // The entry goes with its last thread. An end without a start finds no entry and changes
    // nothing.
    if (it != FolderThreads().end() && --it->second <= 0) FolderThreads().erase(it);
}

std::int32_t QueueFolderThreadCount(std::string_view folder) {
    std::lock_guard<std::mutex> lock(WaitersMutex());
    const auto it = FolderThreads().find(SetTrailingSlash(folder));
    return it == FolderThreads().end() ? 0 : it->second;
}

}  // namespace corvane
