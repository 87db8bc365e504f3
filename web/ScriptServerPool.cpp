/*
 * Keeps a table of server entries grouped by start command and lends them out one request at a
 * time. AcquireServer finds or creates the group and marks an entry busy, CountServerError notes a
 * failure, and ReleaseServer frees the entry and restarts it when a limit is reached. One mutex
 * guards the table and the entries' counters. The limits are copied from the web settings before
 * that mutex is taken, so this code does not hold both locks at once.
 */
#include "web/ScriptServerPool.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "web/WebServerSettings.h"

namespace corvane {

namespace {

std::mutex& ProcessTableLock() {
    static std::mutex lock;
    return lock;
}

// Groups and entries are held through unique_ptr, so the raw pointers handed out stay valid while
// the vectors grow.
std::vector<std::unique_ptr<TFCGI_Process>>& ProcessTable() {
    static std::vector<std::unique_ptr<TFCGI_Process>> table;
    return table;
}

// The process operations: this system starts and stops no pooled server
// itself (the handler's own start command does), so a start reports
// false, a running test false and a stop true.
bool StartServerProcess(TFCGI_TableProcess*) {
    return false;
}
bool ServerProcessRunning(TFCGI_TableProcess*) {
    return false;
}
bool StopServerProcess(TFCGI_TableProcess*) {
    return true;
}

struct TPoolLimits {
    std::int32_t InitServers, MaxRounds, Restart500;
    bool CheckRunning;
};

// Returns a copy, so a request works with one consistent set of limits even if the settings change
// meanwhile.
TPoolLimits PoolLimits() {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    const TWebPoolOptions& o = WebPoolOptions();
    return {o.FCGI_INITSERVERS, o.FCGI_MAXROUNDS, o.FCGI_RESTART500, o.FCGI_CHECKRUNNING};
}

// The caller holds ProcessTableLock(). The start result is not looked at: the entry joins the
// group either way.
TFCGI_TableProcess* NewEntry(TFCGI_Process& process) {
    process.Servers.push_back(std::make_unique<TFCGI_TableProcess>());
    TFCGI_TableProcess* entry = process.Servers.back().get();
    entry->Process = &process;
    StartServerProcess(entry);
    return entry;
}

// Searches round-robin from NextIndex: with three entries and NextIndex 2 the order is 2, 0, 1. If
// all are busy, the group grows by one, so a caller never waits for a free entry.
TFCGI_TableProcess* PickEntry(TFCGI_Process& process, const TPoolLimits& limits) {
    const std::size_t n = process.Servers.size();
    // A negative or too large index starts at 0. For an empty group the loop below does not run,
    // so nothing is divided by zero.
    const std::size_t from =
        process.NextIndex >= 0 && static_cast<std::size_t>(process.NextIndex) < n
            ? static_cast<std::size_t>(process.NextIndex)
            : 0;
    TFCGI_TableProcess* entry = nullptr;
    for (std::size_t i = 0; i < n && entry == nullptr; ++i) {
        TFCGI_TableProcess* e = process.Servers[(from + i) % n].get();
        if (!e->Busy) entry = e;
    }
    if (entry == nullptr) entry = NewEntry(process);
    if (limits.CheckRunning && !ServerProcessRunning(entry)) {
        StopServerProcess(entry);
        StartServerProcess(entry);
    }
    entry->Busy = true;
    ++entry->Requests;
    // Uses the size after a possible growth: with two busy entries and from at 1, a third is added
    // and the next search starts at index 2, the new one.
    process.NextIndex = static_cast<std::int32_t>((from + 1) % process.Servers.size());
    return entry;
}

}  // namespace

// Commands are compared exactly, letter case included. Null means an empty command or an exception
// such as failed allocation, so callers must test for it. Each entry obtained is given back with
// ReleaseServer.
TFCGI_TableProcess* AcquireServer(std::string_view command) {
    if (command.empty()) return nullptr;
    const TPoolLimits limits = PoolLimits();
    std::lock_guard<std::mutex> lock(ProcessTableLock());
    try {
        for (auto& p : ProcessTable())
            if (p->Command == command) return PickEntry(*p, limits);
        ProcessTable().push_back(std::make_unique<TFCGI_Process>());
        TFCGI_Process& process = *ProcessTable().back();
        process.Command = std::string(command);
        // With InitServers at 0 the group starts empty and PickEntry makes its first entry.
        for (std::int32_t i = 0; i < limits.InitServers; ++i) NewEntry(process);
        return PickEntry(process, limits);
    } catch (...) {
        return nullptr;
    }
}

bool ReleaseServer(TFCGI_TableProcess* entry) {
    if (entry == nullptr) return true;
    const TPoolLimits limits = PoolLimits();
    std::lock_guard<std::mutex> lock(ProcessTableLock());
    entry->Busy = false;
    // A limit of 0 or less is switched off. With MaxRounds at 100, the release after the 100th
    // request already meets it.
    if ((limits.MaxRounds > 0 && entry->Requests >= limits.MaxRounds) ||
        (limits.Restart500 > 0 && entry->Errors >= limits.Restart500)) {
        StopServerProcess(entry);
        StartServerProcess(entry);
    }
    return true;
}

// Call this before ReleaseServer, which compares the count with its limit and after which another
// request may own the entry.
void CountServerError(TFCGI_TableProcess* entry) {
    if (entry == nullptr) return;
    std::lock_guard<std::mutex> lock(ProcessTableLock());
    ++entry->Errors;
}

// Also deletes busy entries, so no pointer from AcquireServer may be used afterwards.
void FreeProcessTable() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(ProcessTableLock());
            auto& table = ProcessTable();
            bool complete = true;
            while (complete && !table.empty()) {
                TFCGI_Process& p = *table.back();
                while (!p.Servers.empty()) {
                    // An entry that does not stop stays in the table, and the next pass resumes
                    // with it; those already removed are not visited again.
                    if (!StopServerProcess(p.Servers.back().get())) {
                        complete = false;
                        break;
                    }
                    p.Servers.pop_back();
                }
                if (complete) table.pop_back();
            }
            if (complete) return;
        }
        // The inner block has released the lock by now, so other threads can return their entries
        // during the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

std::size_t ProcessTableCount() {
    std::lock_guard<std::mutex> lock(ProcessTableLock());
    return ProcessTable().size();
}

// Counts busy and idle entries alike; an unknown command gives 0 and creates no group.
std::size_t ProcessServerCount(std::string_view command) {
    std::lock_guard<std::mutex> lock(ProcessTableLock());
    for (auto& p : ProcessTable())
        if (p->Command == command) return p->Servers.size();
    return 0;
}

// Being atomic, the value is read and set through this reference without the table lock.
std::atomic<std::int32_t>& WebAppMaxThreads() {
    static std::atomic<std::int32_t> value{0};
    return value;
}

}  // namespace corvane
