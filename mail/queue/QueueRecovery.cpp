#include "mail/queue/QueueRecovery.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/queue/RetrySchedule.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

void LogQueueError(const std::string& text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", text, 1);
}

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string Cut(std::string_view s, std::string_view suffix) {
    return std::string(s.substr(0, s.size() - suffix.size()));
}

// The names of the plain files in Folder, sorted.
std::vector<std::string> FolderFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The pid in a record's work-file name "B.dat.tmp<pid>.<n>", 0 for none.
long RecordWriter(std::string_view name) {
    const std::size_t tmp = name.rfind(".dat.tmp");
    if (tmp == std::string_view::npos) return 0;
    const std::string_view rest = name.substr(tmp + 8);
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 9 ||
        !IsDecimalString(rest.substr(0, dot)) || !IsDecimalString(rest.substr(dot + 1)))
        return 0;
    return std::stol(std::string(rest.substr(0, dot)));
}

bool ProcessRuns(long pid) {
    return ProcessIsRunning(pid);
}

struct TClaims {
    std::mutex Mutex;
    std::map<std::string, TQueueFileLock> Held;
};

TClaims& Claims() {
    static TClaims claims;
    return claims;
}

// The two names of one message (a move cut short): the claimed name goes
// when both hold the same bytes, else it is set aside. False when Claimed
// is held by a live process and stays.
bool SettleTwoNames(const std::string& waiting, const std::string& claimed, TQueueRecovery& r) {
    TQueueFileLock lock;
    if (!lock.Acquire(claimed)) return false;
    if (LoadFileToString(waiting) == LoadFileToString(claimed)) {
        if (RemoveFile(claimed)) {
            ++r.PartialCopies;
            LogQueueError("Queue file " + claimed + " removed: " + waiting +
                          " holds the same message");
        }
    } else if (!SetQueueFileAside(claimed, kOrphanMessageExt,
                                  "differs from " + waiting + " beside it")
                    .empty()) {
        ++r.Orphans;
    }
    return true;
}

// The name of a queue file without its folder, its extension and its
// retry part "-T_N".
std::string RetryBase(std::string_view name) {
    return WithoutRetryState(name.substr(0, name.find_last_of('.')));
}

// Whether Later is Earlier rewritten without some of its recipients: the
// same bytes, less some whole "To: " lines.
bool IsRewriteOf(const std::string& later, const std::string& earlier) {
    const std::string a = LoadFileToString(earlier), b = LoadFileToString(later);
    if (a.empty() || b.empty() || b.size() >= a.size()) return false;
    std::size_t i = 0, j = 0;
    while (i < a.size()) {
        const std::size_t end = a.find('\n', i);
        const std::size_t next = end == std::string::npos ? a.size() : end + 1;
        const std::string_view line = std::string_view(a).substr(i, next - i);
        if (std::string_view(b).substr(j, line.size()) == line) {
            j += line.size();
        } else if (line.substr(0, 4) != "To: ") {
            return false;
        }
        i = next;
    }
    return j == b.size();
}

}  // namespace

// ---------------------------------------------------------------------------
// Locks and claims

TQueueFileLock::TQueueFileLock(TQueueFileLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

TQueueFileLock& TQueueFileLock::operator=(TQueueFileLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TQueueFileLock::~TQueueFileLock() {
    Release();
}

bool TQueueFileLock::Acquire(const std::string& path) {
    Release();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    // The file may have been renamed or removed between the open and the
    // lock: the lock counts only for the file the name still gives.
    if (!Names(path)) {
        Release();
        return false;
    }
    return true;
}

bool TQueueFileLock::Names(const std::string& path) const {
    if (fd_ < 0) return false;
    struct stat mine {
    }, named{};
    return ::fstat(fd_, &mine) == 0 && mine.st_nlink > 0 && ::stat(path.c_str(), &named) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

void TQueueFileLock::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void KeepQueueClaim(const std::string& claimedPath, TQueueFileLock lock) {
    TClaims& c = Claims();
    std::lock_guard<std::mutex> guard(c.Mutex);
    c.Held[claimedPath] = std::move(lock);
}

void ReleaseQueueClaim(const std::string& claimedPath) {
    TClaims& c = Claims();
    std::lock_guard<std::mutex> guard(c.Mutex);
    c.Held.erase(claimedPath);
}

bool RenameQueueFileNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a second link, then the
    // old name goes (a kill between them leaves two names of one file,
    // which the repair settles).
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

std::string SetQueueFileAside(const std::string& path, std::string_view ext, std::string_view why) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    const std::string base = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                                 ? path
                                 : path.substr(0, dot);
    for (int n = 0; n < 1000; ++n) {
        std::string aside = base;
        if (n > 0) {
            aside += '-';
            aside += std::to_string(n);
        }
        aside += ext;
        if (RenameQueueFileNoReplace(path, aside)) {
            LogQueueError("Queue file " + path + " set aside as " + aside + ": " +
                          std::string(why));
            return aside;
        }
        if (errno != EEXIST) break;
    }
    LogQueueError("Queue file " + path + " could not be set aside (" + std::string(why) + ")");
    return {};
}

// ---------------------------------------------------------------------------
// Repairs

std::int32_t RestoreClaimedQueueFiles(std::string_view folder) {
    std::int32_t restored = 0;
    const std::string dir = SetTrailingSlash(folder);
    for (const std::string& name : FolderFiles(dir)) {
        if (!EndsWith(name, ".tm$")) continue;
        const std::string claimed = dir + name;
        const std::string waiting = Cut(claimed, ".tm$") + ".tmp";
        TQueueFileLock lock;
        if (!lock.Acquire(claimed)) continue;  // a live process owns it
        if (RenameQueueFileNoReplace(claimed, waiting))
            ++restored;
        else
            LogQueueError("Queue file " + claimed + " kept: it could not be renamed to " + waiting);
    }
    return restored;
}

TQueueRecovery RecoverIncomingQueue(std::string_view folder) {
    TGlobalLockGuard guard(tlQueue);
    TQueueRecovery r;
    const std::string dir =
        SetTrailingSlash(folder.empty() ? IncomingQueuePath() : std::string(folder));
    if (dir.empty() || dir == "/") return r;
    RemoveStaleTemporaryFiles(dir);

    struct TItem {
        bool Dat = false, Waiting = false, Claimed = false, Journal = false;
    };
    std::map<std::string, TItem> items;
    const std::string copyExt = ".tmp" + std::string(CopyTempExt);
    for (const std::string& name : FolderFiles(dir)) {
        const std::string path = dir + name;
        if (EndsWith(name, copyExt)) {
            // A copy into the queue cut short; its source was not given up.
            if (RemoveFile(path)) ++r.PartialCopies;
        } else if (const long writer = RecordWriter(name); writer > 0) {
            // A record rewrite cut short: the record it replaces is whole.
            if (writer != static_cast<long>(::getpid()) && !ProcessRuns(writer) && RemoveFile(path))
                ++r.PartialCopies;
        } else if (EndsWith(name, ".dat")) {
            items[Cut(path, ".dat")].Dat = true;
        } else if (EndsWith(name, ".tmp")) {
            items[Cut(path, ".tmp")].Waiting = true;
        } else if (EndsWith(name, ".tm$")) {
            items[Cut(path, ".tm$")].Claimed = true;
        } else if (EndsWith(name, ".dlv")) {
            items[Cut(path, ".dlv")].Journal = true;
        }
    }

    for (auto& [base, item] : items) {
        // A delivery journal whose item is gone: the item was done with.
        if (item.Journal && !item.Dat) RemoveFile(base + ".dlv");
        const std::string record = base + ".dat";
        const std::string waiting = base + ".tmp";
        const std::string claimed = base + ".tm$";
        if (item.Waiting && item.Claimed) item.Claimed = !SettleTwoNames(waiting, claimed, r);
        if (item.Claimed) {
            TQueueFileLock lock;
            if (!lock.Acquire(claimed)) continue;  // a live process works on it
            if (!item.Dat) {
                if (!SetQueueFileAside(claimed, kOrphanMessageExt, "it has no record file").empty())
                    ++r.Orphans;
            } else if (RenameQueueFileNoReplace(claimed, waiting)) {
                ++r.Restored;
            } else {
                LogQueueError("Queue file " + claimed + " could not be renamed to " + waiting);
            }
            continue;
        }
        if (item.Waiting && !item.Dat) {
            if (!SetQueueFileAside(waiting, kOrphanMessageExt, "it has no record file").empty())
                ++r.Orphans;
        } else if (item.Dat && !item.Waiting) {
            if (RemoveFile(record)) ++r.Records;
            if (item.Journal) RemoveFile(base + ".dlv");
        }
    }
    if (r.Restored || r.Records || r.PartialCopies || r.Orphans)
        WriteLog(GetThreadNumber(), ltSMTP, "SYSTEM",
                 "Incoming queue: " + std::to_string(r.Restored) + " claimed items restored, " +
                     std::to_string(r.Records) + " records without message deleted, " +
                     std::to_string(r.Orphans) + " messages set aside, " +
                     std::to_string(r.PartialCopies) + " partial copies deleted",
                 1);
    return r;
}

TQueueRecovery RecoverOutgoingQueue(std::string_view folder) {
    TGlobalLockGuard guard(tlQueue);
    TQueueRecovery r;
    const std::string dir = SetTrailingSlash(folder);
    if (dir.empty() || dir == "/") return r;
    for (const std::string& name : FolderFiles(dir)) {
        const std::string path = dir + name;
        if (EndsWith(name, kQueueWriteExt)) {
            // A file whose writer is gone: its message is queued again from
            // where it came from.
            TQueueFileLock lock;
            if (lock.Acquire(path) && RemoveFile(path)) ++r.PartialCopies;
        } else if (EndsWith(name, ".tm$")) {
            const std::string waiting = Cut(path, ".tm$") + ".tmp";
            if (FileExists(waiting)) {
                SettleTwoNames(waiting, path, r);
                continue;
            }
            TQueueFileLock lock;
            if (!lock.Acquire(path)) continue;
            if (RenameQueueFileNoReplace(path, waiting))
                ++r.Restored;
            else
                LogQueueError("Queue file " + path + " could not be renamed to " + waiting);
        }
    }
    if (r.Restored || r.PartialCopies || r.Orphans)
        WriteLog(GetThreadNumber(), ltSMTP, "SYSTEM",
                 "Outgoing queue " + dir + ": " + std::to_string(r.Restored) +
                     " claimed files restored, " + std::to_string(r.PartialCopies) +
                     " unfinished files deleted",
                 1);
    return r;
}

TQueueRecovery RecoverOutgoingQueues(std::string_view outgoing, std::string_view retry) {
    TQueueRecovery r = RecoverOutgoingQueue(outgoing);
    const TQueueRecovery second = RecoverOutgoingQueue(retry);
    r.Restored += second.Restored;
    r.PartialCopies += second.PartialCopies;
    r.Orphans += second.Orphans;

    TGlobalLockGuard guard(tlQueue);
    struct TAttempt {
        std::string Path;
        std::int32_t Count = 0;
        TDateTime Last = 0;
    };
    std::map<std::string, std::vector<TAttempt>> byBase;
    for (const std::string_view folder : {outgoing, retry}) {
        const std::string dir = SetTrailingSlash(folder);
        if (dir.empty() || dir == "/") continue;
        for (const std::string& name : FolderFiles(dir)) {
            if (!EndsWith(name, ".tmp")) continue;
            TAttempt a;
            a.Path = dir + name;
            ParseRetryFileName(name, a.Last, a.Count);
            if (name.find('-') == std::string::npos) a.Last = 0;  // never tried
            byBase[RetryBase(name)].push_back(a);
        }
    }
    for (auto& [base, attempts] : byBase) {
        if (attempts.size() < 2) continue;
        const auto later = [](const TAttempt& a, const TAttempt& b) {
            return a.Count != b.Count ? a.Count > b.Count : a.Last > b.Last;
        };
        std::sort(attempts.begin(), attempts.end(), later);
        if (!later(attempts[0], attempts[1])) continue;  // no attempt is the latest
        for (std::size_t i = 1; i < attempts.size(); ++i) {
            if (!IsRewriteOf(attempts[0].Path, attempts[i].Path)) continue;
            if (!RemoveFile(attempts[i].Path)) continue;
            ++r.PartialCopies;
            LogQueueError("Queue file " + attempts[i].Path + " removed: " + attempts[0].Path +
                          " is a later attempt of the same message");
        }
    }
    return r;
}

}  // namespace corvane
