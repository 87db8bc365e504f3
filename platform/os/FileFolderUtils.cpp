/*
 * Implements the file layer on POSIX calls: copies go through descriptors, file facts mostly
 * through directory searches, and tree work through recursion over such searches. MoveFile falls
 * back on CopyFileSafe, which relies on PlainCopy, and errno is carried across their clean-up
 * calls so that CopyTree can log the cause of a failure. Functions paired by a search flag call
 * each other at most once, because each passes on the flag value that the other handles itself.
 * Both line readers share NextBufferedLine and differ in how they keep the unread bytes between
 * calls.
 */
#include "platform/os/FileFolderUtils.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

std::string Str(std::string_view s) {
    return std::string(s);
}

// System calls take NUL-terminated names, so a view holding "a", NUL, "b" would act on the file
// "a". Callers refuse such names first.
bool HasNul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

// Reads up to Size bytes; -1 on an error.
ssize_t ReadSome(int fd, char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        // A signal that arrives before any byte was read is no failure, so the read is repeated. A
        // short count is handed on as it is, which is why the copy loops go on until they have
        // what they need.
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// The plain copy: Src's content (its size when opened) into Dst, created
// or truncated, then Dst gets Src's modification time.
bool PlainCopy(const std::string& src, const std::string& dst) {
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat srcStat {};
    // The facts come from the open descriptor, not from the name, so they belong to the file being
    // read even if the name is given to another file meanwhile.
    if (::fstat(in, &srcStat) != 0) {
        ::close(in);
        return false;
    }
    // Opening Dst with truncation would destroy Src when both are one file.
    struct stat dstStat {};
    // Device and inode together identify a file, so this also catches a hard link or a symbolic
    // link to Src under another name. It has to come before the open of Dst below.
    if (::stat(dst.c_str(), &dstStat) == 0 && dstStat.st_dev == srcStat.st_dev &&
        dstStat.st_ino == srcStat.st_ino) {
        ::close(in);
        errno = EINVAL;
        return false;
    }
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        // close may change errno, so the reason for the failed open is saved across it.
        const int err = errno;
        ::close(in);
        errno = err;
        return false;
    }
    bool ok = true;
    // The length is fixed here: bytes appended to Src during the copy are left out. A file of
    // 150000 bytes takes full reads of 65536, 65536 and 18928 bytes.
    std::int64_t left = srcStat.st_size;
    std::vector<char> buf(65536);
    while (ok && left > 0) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size())));
        const ssize_t n = ReadSome(in, buf.data(), want);
        if (n <= 0) {
            if (n == 0) errno = EIO;  // the file got shorter while copying
            ok = false;
            break;
        }
        ok = WriteAllToFd(out, buf.data(), static_cast<std::size_t>(n));
        left -= n;
    }
    // Saved before the closes below, which may overwrite the error of the read or write that ended
    // the loop.
    const int err = errno;
    // Some file systems report a failed write only at close, so a copy counts as good only after
    // this succeeds.
    if (::close(out) != 0 && ok) ok = false;
    ::close(in);
    if (!ok) {
        errno = err;
        return false;
    }
    // Set after the last write, because writing would move the modification time again. The access
    // time gets the same value, and a failure to set them does not fail the copy.
    struct utimbuf times {
        srcStat.st_mtime, srcStat.st_mtime
    };
    ::utime(dst.c_str(), &times);
    return true;
}

// Name made absolute against the current folder.
std::string ExpandName(std::string_view name) {
    if (!name.empty() && name[0] == '/') return Str(name);
    // When the current folder cannot be told, for instance because its path does not fit the
    // buffer, the name stays relative. Otherwise "a" becomes "/srv/a" in "/srv", and "/a" in the
    // root, whose slash is not doubled.
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return Str(name);
    std::string s = cwd;
    if (s.empty() || s.back() != '/') s += '/';
    return s + Str(name);
}

// The first entry a search with every attribute finds for FileName.
bool FirstEntry(std::string_view fileName, TSearchRec& rec) {
    if (fileName.empty() || HasNul(fileName)) return false;
    const bool found = FindFirst(ExpandName(fileName), faAnyFile, rec) == 0;
    // The search is closed whether or not it found something; callers read Size, Time and Attr
    // from the record after this.
    FindClose(rec);
    return found;
}

TDateTime UnixToLocalDateTime(std::int64_t unixTime) {
    const std::time_t t = static_cast<std::time_t>(unixTime);
    std::tm tm{};
    // The fallback counts days from 25569, the value for Unix second 0, without the local time
    // zone: second 43200 gives 25569.5. It serves both a failed conversion and calendar fields
    // that cannot be encoded.
    if (!::localtime_r(&t, &tm)) return 25569.0 + static_cast<double>(unixTime) / 86400.0;
    TDateTime result = 0;
    // tm counts years from 1900 and months from 0, hence the two corrections.
    if (!TryEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                           tm.tm_sec, 0, result))
        return 25569.0 + static_cast<double>(unixTime) / 86400.0;
    return result;
}

bool IsDotEntry(const std::string& name) {
    return name == "." || name == "..";
}

std::string WithSlash(std::string_view folder) {
    std::string f = Str(folder);
    // An empty folder comes out as "/", the root, which is why DeleteTree refuses an empty name
    // before calling this.
    if (f.empty() || f.back() != '/') f += '/';
    return f;
}

}  // namespace

// ---- deadlines ----------------------------------------------------------------

void SetTimeOut(std::uint32_t milliseconds, TTimeOut& timeOut) {
    timeOut.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

bool TimeOutElapsed(const TTimeOut& timeOut) {
    // Equality counts as elapsed, so a time-out of 0 ms is over at the first check.
    return std::chrono::steady_clock::now() >= timeOut.Deadline;
}

// ---- paths --------------------------------------------------------------------

std::string GetRelativePath(std::string_view folder, std::string_view path) {
    // For "/data" and "/data/in/a" the rest is "/in/a" and the result "in/a". A path no longer
    // than the folder gives an empty string, which also keeps substr within range.
    if (path.size() <= folder.size()) return std::string();
    std::string_view rest = path.substr(folder.size());
    if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    return Str(rest);
}

bool IsPathInFolder(std::string_view folder, std::string_view path) {
    if (folder.empty() || folder == ".") return true;
    if (SameText(path, folder)) return true;
    // The byte after the prefix must be a slash, so "/data/inbox2" is not inside "/data/inbox".
    // The length test comes first because it makes that byte exist.
    return path.size() > folder.size() && SameText(path.substr(0, folder.size()), folder) &&
           path[folder.size()] == '/';
}

// ---- copy and move --------------------------------------------------------------

bool CopyFileSafe(std::string_view src, std::string_view dst, bool failIfExists,
                  bool /*viaFileLayer*/, bool throughTemp) {
    try {
        if (src.empty() || dst.empty() || HasNul(src) || HasNul(dst)) return false;
        if (failIfExists && PathExists(dst)) return false;
        const std::string s = Str(src), d = Str(dst);
        if (!throughTemp) return PlainCopy(s, d);
        // The temporary lies beside Dst and so normally on the same file system, which rename
        // needs in order to replace Dst in one step.
        const std::string temp = d + std::string(CopyTempExt);
        if (!PlainCopy(s, temp)) {
            // unlink may change errno, while the caller should see why the copy failed.
            const int err = errno;
            ::unlink(temp.c_str());  // no half-written temporary stays behind
            errno = err;
            return false;
        }
        if (::rename(temp.c_str(), d.c_str()) != 0) {
            const int err = errno;
            ::unlink(temp.c_str());
            errno = err;
            return false;
        }
        return true;
    } catch (...) {
        // Building the strings or the copy buffer can run out of memory; that too becomes a plain
        // false.
        return false;
    }
}

bool SyncFile(std::string_view fileName) {
    if (fileName.empty() || HasNul(fileName)) return false;
    const std::string name = Str(fileName);
    // fsync needs no write access, so opening for reading is enough and works for read-only files
    // too.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    // The hook hears only of flushes that succeeded.
    if (synced) FileSyncedHook().CallIfSet(fileName);
    return synced;
}

TFileSyncedHook& FileSyncedHook() {
    // Created at the first call, so it can be used whatever the order in which static objects are
    // set up. Every caller gets the same hook.
    static TFileSyncedHook hook;
    return hook;
}

bool MoveFile(std::string_view src, std::string_view dst, bool viaFileLayer) {
    if (src.empty() || dst.empty() || HasNul(src) || HasNul(dst)) return false;
    const std::string s = Str(src), d = Str(dst);
    // The cause of a failed rename is not examined: any failure leads to the copy, and a missing
    // Src then fails there as well.
    if (::rename(s.c_str(), d.c_str()) == 0) return true;
    // Another file system: copy beside Dst and put it in place whole.
    if (!CopyFileSafe(s, d, false, viaFileLayer, true)) return false;
    if (::unlink(s.c_str()) == 0) return true;
    // Src could not be deleted, so the copy is taken back to avoid the file existing in both
    // places. The errno reported is that of the failed delete, not of the clean-up.
    const int err = errno;
    ::unlink(d.c_str());
    errno = err;
    return false;
}

bool RelocateFile(std::string_view src, std::string_view dst, bool viaFileLayer) {
    return MoveFile(src, dst, viaFileLayer);
}

bool CopyFileRange(std::string_view src, std::string_view dst, bool /*shareFlag*/,
                   std::int64_t offset, std::int64_t count) {
    try {
        if (offset < 0 || HasNul(src) || HasNul(dst)) return false;
        const std::string s = Str(src), d = Str(dst);
        const int in = ::open(s.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return false;
        if (::lseek(in, static_cast<off_t>(offset), SEEK_SET) < 0) {
            ::close(in);
            return false;
        }
        // Dst is truncated only after Src was opened and positioned, so a missing Src leaves an
        // existing Dst as it was.
        const int out = ::open(d.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0) {
            ::close(in);
            return false;
        }
        bool ok = true;
        std::int64_t written = 0;
        std::vector<char> buf(65535);
        while (ok && written < count) {
            const ssize_t n = ReadSome(in, buf.data(), buf.size());
            if (n < 0) ok = false;
            // The end of Src before Count bytes is a success. An Offset past the end, or a Count
            // of 0 or less, therefore gives an empty Dst and true.
            if (n <= 0) break;
            // Reads ask for a full buffer, so the last one may bring more than is wanted. With
            // Count 70000 and a long Src, full reads are used for 65535 and then 4465 bytes.
            const std::int64_t take = std::min<std::int64_t>(count - written, n);
            ok = WriteAllToFd(out, buf.data(), static_cast<std::size_t>(take));
            written += take;
        }
        if (::close(out) != 0) ok = false;
        ::close(in);
        return ok;
    } catch (...) {
        return false;
    }
}

// ---- file facts -------------------------------------------------------------------

std::int64_t GetFileSizeEx(std::string_view fileName, bool useSearch) {
    // Each of the paired functions hands over only for the flag value it does not handle, so the
    // call goes across once and does not come back.
    if (useSearch) return GetFileSizeViaSearch(fileName, true);
    TSearchRec rec;
    return FirstEntry(fileName, rec) ? rec.Size : -1;
}

std::int64_t GetFileSizeViaSearch(std::string_view fileName, bool useSearch) {
    if (!useSearch) return GetFileSizeEx(fileName, false);
    TSearchRec rec;
    if (SearchFirst(ExpandName(fileName), faAnyFile, rec) != 0 || fileName.empty()) return -1;
    SearchClose(rec);
    return SearchRecSize(rec);
}

std::int32_t GetFileModTime(std::string_view fileName, bool useSearch) {
    if (useSearch) return GetFileModTimeViaSearch(fileName, true);
    if (fileName.size() > MaxFileNameLength) return 0;
    TSearchRec rec;
    // A file stamped exactly at Unix second 0 gives the same result as a missing one.
    return FirstEntry(fileName, rec) ? rec.Time : 0;
}

std::int32_t GetFileModTimeViaSearch(std::string_view fileName, bool useSearch) {
    if (!useSearch) return GetFileModTime(fileName, false);
    if (fileName.empty() || fileName.size() > MaxFileNameLength) return 0;
    TSearchRec rec;
    if (SearchFirst(ExpandName(fileName), faAnyFile, rec) != 0) return 0;
    SearchClose(rec);
    return rec.Time;
}

std::int32_t GetFileAttr(std::string_view fileName, bool useSearch) {
    if (useSearch) return GetFileAttrViaSearch(fileName, true);
    TSearchRec rec;
    // Compare the result with -1 before testing bits: -1 has all bits set, so a missing file would
    // look like a folder.
    return FirstEntry(fileName, rec) ? rec.Attr : -1;
}

std::int32_t GetFileAttrViaSearch(std::string_view fileName, bool useSearch) {
    if (!useSearch) return GetFileAttr(fileName, false);
    if (fileName.empty()) return -1;
    TSearchRec rec;
    if (SearchFirst(ExpandName(fileName), faAnyFile, rec) != 0) return -1;
    SearchClose(rec);
    return rec.Attr;
}

bool SetFileModTime(std::string_view fileName, std::int32_t unixTime, bool /*viaFileLayer*/) {
    if (fileName.empty() || fileName.size() > MaxFileNameLength || HasNul(fileName)) return false;
    struct utimbuf times {
        static_cast<time_t>(unixTime), static_cast<time_t>(unixTime)
    };
    return ::utime(Str(fileName).c_str(), &times) == 0;
}

TDateTime GetFileAgeDateTime(std::string_view fileName) {
    return UnixToLocalDateTime(GetFileAge(fileName));
}

TDateTime GetFileDateTime(std::string_view path, bool /*flag*/) {
    return GetFileAgeDateTime(SetTrailingSlash(path, false));
}

std::int64_t SearchRecSize(const TSearchRec& rec) {
    return rec.Size;
}

// ---- processes ----------------------------------------------------------------------

std::int32_t StartProcess(std::string_view, std::string_view, std::string_view program,
                          std::string_view params, std::int32_t, std::int32_t, bool noWait,
                          bool keepStdHandles) {
    return StartProcess(program, params, noWait, keepStdHandles);
}

std::int32_t StartProcess(std::string_view program, std::string_view params, bool noWait,
                          bool keepStdHandles) {
    // Everything the child needs is built before the fork: after it, a
    // child of a threaded process may only make async-signal-safe calls.
    std::vector<std::string> items;
    items.emplace_back(program);
    std::string item;
    // Blanks are the only separators and quotes are ordinary characters, so an argument cannot
    // contain a blank. "-a  b " gives "-a", an empty item and "b".
    for (char c : params) {
        if (c == ' ') {
            items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(item);
    std::vector<char*> argv;
    argv.reserve(items.size() + 1);
    // argv points into the strings of items, so items must not change from here until the exec.
    for (auto& s : items) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        // The child inherits copies of the parent's descriptors. Left open, they would keep files,
        // sockets and flock locks of the parent alive for as long as the program runs.
        for (int fd = keepStdHandles ? 3 : 0; fd <= 1023; ++fd) ::close(fd);
        ::setsid();
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // The exit status is dropped, so a program that could not be run still gives a process id
    // here. After this wait the child is reaped and the id no longer names it; with NoWait reaping
    // is left to the caller, for which WaitForChildProcess can be used.
    if (!noWait) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return static_cast<std::int32_t>(pid);
}

bool WaitForChildProcess(std::int32_t pid, std::int32_t timeoutSeconds) {
    // Computed in 64 bits and then capped: 2147483 seconds still fit, while 2147484 seconds and
    // negative values become the cap, about 24.8 days.
    std::int64_t budget = static_cast<std::int64_t>(timeoutSeconds) * 1000;
    if (budget < 0 || budget > 2147483647)
        budget = 2147483647;  // the product taken in 32 bits overflowed
    while (budget > 0) {
        int status = 0;
        const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        // There is no such child to wait for, for instance because it was reaped before, so the
        // wait is over.
        if (r < 0) return true;
        if (r > 0 && WIFEXITED(status)) return true;  // reaped
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The budget counts the sleeps, not the time that passed. One second gives five polls, the
        // last followed by a final sleep before false is returned.
        budget -= 200;
    }
    return false;
}

// ---- folder trees ---------------------------------------------------------------------

namespace {

// The walk of both folder deletes: through the file layer (SearchFirst,
// RemoveFile, RemoveFolder) or straight through the system calls.
bool DeleteTree(std::string_view folder, std::string_view mask, bool recursive, bool viaLayer) {
    if (folder.empty() || HasNul(folder)) return false;
    const std::string m = mask.empty() ? std::string("*") : Str(mask);
    const std::string f = WithSlash(folder);
    TSearchRec rec;
    int rc = viaLayer ? SearchFirst(f + m, faAnyFile, rec) : FindFirst(f + m, faAnyFile, rec);
    for (; rc == 0; rc = viaLayer ? SearchNext(rec) : FindNext(rec)) {
        // Following ".." would carry the delete out of Folder and up the tree.
        if (IsDotEntry(rec.Name)) continue;
        const std::string entry = f + rec.Name;
        if ((rec.Attr & faDirectory) && !(rec.Attr & faSymLink)) {
            // The result is not needed here: a subfolder that could not be removed stays behind
            // and makes the removal of this folder fail at the end. The same happens to subfolders
            // when Recursive is off.
            if (recursive) DeleteTree(entry, m, true, viaLayer);
        } else if (viaLayer) {
            RemoveFile(entry, true);
        } else {
            ::unlink(entry.c_str());  // a link goes as a link: its target is left alone
        }
    }
    if (viaLayer) {
        SearchClose(rec);
        return RemoveFolder(f, true);
    }
    FindClose(rec);
    return ::rmdir(f.c_str()) == 0;
}

}  // namespace

bool DeleteFolder(std::string_view folder, std::string_view mask, bool recursive,
                  bool viaFileLayer) {
    return DeleteTree(folder, mask, recursive, viaFileLayer);
}

bool DeleteFolderViaLayer(std::string_view folder, std::string_view mask, bool recursive,
                          bool viaFileLayer) {
    return DeleteTree(folder, mask, recursive, viaFileLayer);
}

namespace {

bool CopyTree(std::string_view srcRoot, std::string_view dstRoot, std::string_view subPath,
              bool recursive, bool move, bool viaSearch, std::string* errorLog) {
    bool result = true;
    // Done before the search, so empty source folders appear in the destination too.
    ForceDirectories(Str(dstRoot) + Str(subPath));
    const std::string from = Str(srcRoot) + Str(subPath);
    TSearchRec rec;
    int rc =
        viaSearch ? SearchFirst(from + "*", faAnyFile, rec) : FindFirst(from + "*", faAnyFile, rec);
    for (; rc == 0; rc = viaSearch ? SearchNext(rec) : FindNext(rec)) {
        if (rec.Attr & faDirectory) {
            // Linked folders are not followed: a link back up would never end.
            if (IsDotEntry(rec.Name) || !recursive || (rec.Attr & faSymLink)) continue;
            // The roots stay the same and only SubPath grows, from "" to "a/" to "a/b/", which
            // keeps the names in the log relative. A failure below is remembered, and the walk
            // goes on with the next entry.
            if (!CopyTree(srcRoot, dstRoot, Str(subPath) + rec.Name + "/", recursive, move,
                          viaSearch, errorLog))
                result = false;
            continue;
        }
        const std::string rel = Str(subPath) + rec.Name;
        const bool ok =
            move ? MoveFile(Str(srcRoot) + rel, Str(dstRoot) + rel)
                 : CopyFileSafe(Str(srcRoot) + rel, Str(dstRoot) + rel, false, false, false);
        if (!ok) {
            // Read at once, because building the log line allocates memory and may change errno.
            const int err = errno;
            if (errorLog) *errorLog += rel + ":" + " " + std::strerror(err) + "\r\n";
            result = false;
        }
    }
    if (viaSearch)
        SearchClose(rec);
    else
        FindClose(rec);
    return result;
}

}  // namespace

bool CopyFolderTree(std::string_view srcRoot, std::string_view dstRoot, std::string_view subPath,
                    bool recursive, bool move, bool useSearch, std::string* errorLog) {
    if (useSearch)
        return CopyFolderTreeViaSearch(srcRoot, dstRoot, subPath, recursive, move, true, errorLog);
    return CopyTree(srcRoot, dstRoot, subPath, recursive, move, false, errorLog);
}

bool CopyFolderTreeViaSearch(std::string_view srcRoot, std::string_view dstRoot,
                             std::string_view subPath, bool recursive, bool move, bool useSearch,
                             std::string* errorLog) {
    if (!useSearch)
        return CopyFolderTree(srcRoot, dstRoot, subPath, recursive, move, false, errorLog);
    return CopyTree(srcRoot, dstRoot, subPath, recursive, move, true, errorLog);
}

// ---- texts ---------------------------------------------------------------------------

std::string ExpandDateFormats(std::string_view s, char delim, TDateTime when) {
    std::string result = Str(s);
    std::size_t from = 0;
    for (;;) {
        const std::size_t p = result.find(delim, from);
        if (p == std::string::npos) break;
        // The clock is read at the first delimiter and the value kept, so all parts of one text
        // show the same moment even around midnight.
        if (when == 0) when = Now();
        const std::size_t close = result.find(delim, p + 1);
        // In "log_%yyyy%.txt" with '%' the span runs from 4 up to 10 and the part is "yyyy". Four
        // digits replace the six characters, and the search goes on at 8, just before ".txt".
        const std::size_t spanEnd = close == std::string::npos ? result.size() : close + 1;
        const std::string part = Trim(std::string_view(result).substr(
            p + 1, (close == std::string::npos ? result.size() : close) - p - 1));
        std::string text;
        try {
            text = FormatDateTime(part, when);
        } catch (const Exception&) {
            text = part;
        }
        // The whole span goes, delimiters included, and the search goes on
        // after the inserted text, so a date that holds Delim cannot loop.
        result.replace(p, spanEnd - p, text);
        from = p + text.size();
    }
    return result;
}

namespace {

// The next line of F from Buffer, whose unread bytes are [Start, End):
// the bytes up to the first LF, or, when there is none even after one read
// into the room that moving the unread bytes to the front leaves, all of
// them (Piece). The bytes are moved only when a read is needed. False when
// nothing is held and nothing can be read, or the read fails.
bool NextBufferedLine(TBinaryFile& f, std::string& line, std::string& buffer, std::size_t& start,
                      std::size_t& end, bool keepEOL, bool& piece) {
    line.clear();
    piece = false;
    const std::size_t capacity = buffer.size();
    const auto findLF = [&]() -> std::size_t {
        const void* hit = std::memchr(buffer.data() + start, '\n', end - start);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - buffer.data())
                   : std::string::npos;
    };
    std::size_t lf = findLF();
    if (lf == std::string::npos) {
        // A full buffer without an LF has no room for a read, so its whole content is returned as
        // a piece.
        if (end - start < capacity) {
            if (!f.IsOpen()) return false;
            if (start > 0) {
                std::memmove(buffer.data(), buffer.data() + start, end - start);
                end -= start;
                start = 0;
            }
            // One read at most for each line: a short read that brings no LF also ends in a piece.
            // At the end of the file n is 0 and the bytes still held become the last line.
            const ssize_t n = ReadSome(f.Handle(), buffer.data() + end, capacity - end);
            // start and end still describe the held bytes, so a failed read loses none of them.
            if (n < 0) return false;
            end += static_cast<std::size_t>(n);
        }
        if (end == start) return false;
        lf = findLF();
        if (lf == std::string::npos) piece = true;
    }
    // With "ab", CR, LF, "cd" held from 0, the LF is at 3: consumed is 4 and keep drops to 2, so
    // the line is "ab" and the next one starts at 4. A piece is not trimmed, because its end is
    // not a line end.
    const std::size_t consumed = lf != std::string::npos ? lf + 1 : end;
    std::size_t keep = consumed;
    if (!keepEOL && lf != std::string::npos) {
        --keep;
        // The comparison with start keeps an empty line from looking at a byte that belongs to the
        // line before.
        if (keep > start && buffer[keep - 1] == '\r') --keep;
    }
    line.assign(buffer.data() + start, keep - start);
    start = consumed;
    return true;
}

}  // namespace

bool ReadBufferedLine(TBinaryFile& f, std::string& line, std::string& buffer, std::int32_t& bufLen,
                      bool keepEOL, bool* endReached) {
    if (endReached) *endReached = false;
    const auto capacity = static_cast<std::int64_t>(buffer.size());
    // BufLen comes from the caller and is brought into the range 0 to the buffer's length, since
    // it becomes an index below.
    if (bufLen < 0) bufLen = 0;
    if (bufLen > capacity) bufLen = static_cast<std::int32_t>(capacity);
    std::size_t start = 0, end = static_cast<std::size_t>(bufLen);
    bool piece = false;
    const bool read = NextBufferedLine(f, line, buffer, start, end, keepEOL, piece);
    // The unread bytes stay at the front of the caller's buffer.
    std::memmove(buffer.data(), buffer.data() + start, end - start);
    // Updated after a failure as well, because the bytes may have been moved or added to before
    // it.
    bufLen = static_cast<std::int32_t>(end - start);
    if (read && endReached) *endReached = piece;
    return read;
}

// Only a reference to F is kept, so F must outlive the reader. The reader fetches ahead, so the
// position of the descriptor usually lies beyond the last line returned.
TBufferedLineReader::TBufferedLineReader(TBinaryFile& f, std::size_t capacity)
    : file_(f), buffer_(capacity, '\0') {}

bool TBufferedLineReader::ReadLine(std::string& line, bool keepEOL, bool* endReached) {
    bool piece = false;
    const bool read = NextBufferedLine(file_, line, buffer_, start_, end_, keepEOL, piece);
    if (endReached) *endReached = read && piece;
    return read;
}

void ResetTextBuffer(TTextFile& t) {
    t.DiscardBuffer();
}

bool WriteTextDirect(TTextFile& t, std::string_view s) {
    // The buffer is dropped, not flushed: text written to T earlier that must reach the file has
    // to be flushed before this call.
    ResetTextBuffer(t);
    if (!t.IsOpen()) return false;
    return WriteAllToFd(t.Handle(), s.data(), s.size());
}

// ---- thin wrappers ---------------------------------------------------------------------

bool RemoveFile(std::string_view fileName, bool /*flag*/) {
    return !HasNul(fileName) && ::unlink(Str(fileName).c_str()) == 0;
}

bool EraseFile(std::string_view fileName, bool flag) {
    return RemoveFile(fileName, flag);
}

std::int32_t GetFileAge(std::string_view fileName, bool /*flag*/) {
    struct stat st {};
    if (fileName.empty() || HasNul(fileName) || ::stat(Str(fileName).c_str(), &st) != 0) return -1;
    return static_cast<std::int32_t>(st.st_mtime);
}

bool PathExists(std::string_view fileName, bool /*flag*/) {
    // access follows symbolic links, so a link whose target is gone counts as not existing.
    return !fileName.empty() && !HasNul(fileName) && ::access(Str(fileName).c_str(), F_OK) == 0;
}

bool MakeFolder(std::string_view dir, bool /*flag*/) {
    // The mode is reduced by the process's umask. Only the last folder of the path is made: a
    // missing parent gives false, and so does a folder that already exists.
    return !dir.empty() && !HasNul(dir) && ::mkdir(Str(dir).c_str(), 0777) == 0;
}

bool RemoveFolder(std::string_view dir, bool /*flag*/) {
    return !dir.empty() && !HasNul(dir) && ::rmdir(Str(dir).c_str()) == 0;
}

bool FolderExists(std::string_view dir, bool /*flag*/) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder here, unlike in the
    // tree walks above.
    return !dir.empty() && !HasNul(dir) && ::stat(Str(dir).c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

std::int64_t GetOpenFileSize(TBinaryFile& f) {
    const std::int64_t size = f.FileSize();
    // A negative size is the sign of a failed call, so it is turned into an exception before a
    // caller can calculate with it.
    CheckInOut(size >= 0, f);
    return size;
}

std::int64_t GetFilePosition(TBinaryFile& f) {
    const std::int64_t pos = f.FilePos();
    CheckInOut(pos >= 0, f);
    return pos;
}

void SeekFile(TBinaryFile& f, std::int64_t position) {
    CheckInOut(f.Seek(position), f);
}

bool ResetFile(TBinaryFile& f, std::uint32_t recSize, bool /*flag*/) {
    return f.Reset(recSize);
}
bool RewriteFile(TBinaryFile& f, std::uint32_t recSize, bool /*flag*/) {
    return f.Rewrite(recSize);
}
bool ResetTextFile(TTextFile& t, bool /*flag*/) {
    return t.Reset();
}
bool AppendTextFile(TTextFile& t, bool /*flag*/) {
    return t.Append();
}
bool RewriteTextFile(TTextFile& t, bool /*flag*/) {
    return t.Rewrite();
}

std::int32_t SearchFirst(std::string_view path, std::int32_t attr, TSearchRec& rec) {
    // Cleared first so that the fields of an earlier search cannot be taken for a match when this
    // one finds nothing.
    rec.Clear();
    return FindFirst(path, attr, rec);
}

std::int32_t SearchNext(TSearchRec& rec) {
    return FindNext(rec);
}
void SearchClose(TSearchRec& rec) {
    FindClose(rec);
}

}  // namespace corvane
