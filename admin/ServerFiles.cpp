/*
 * Carries out administration requests on logs, files and folders that arrive as plain strings.
 * File and folder requests first pass through Allowed, which logs a refusal. After that they
 * either work relative to folder descriptors opened here, or hand the path to the mail store
 * functions. Listing and purging share one pattern: read a folder's entries completely, then act
 * on them and descend. Nothing is kept between calls, but the purge and CacheFileWithUpdate must
 * report size changes to the folder caches themselves.
 */
#include "admin/ServerFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <utility>
#include <vector>

#include "core/ConfinedPaths.h"
#include "core/LogReader.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "platform/codec/Base64.h"
#include "platform/mime/MimeBodies.h"
#include "platform/os/ConfinedFiles.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/FindFiles.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// Logs and refuses a path outside the server's folders or one that passes
// through a symbolic link below them.
bool Allowed(std::string_view path) {
    if (IsServerFilePath(path)) return true;
    WriteLog(0, ltError, "SYSTEM",
             "File operation refused for a path outside the server folders: " + std::string(path),
             1);
    return false;
}

// An open regular file of the server's folders, reached without following a
// link, with a name by which the libraries that open files by name reach
// exactly this file ("/proc/self/fd/N").
class TOpenServerFile {
  public:
    // Any failure leaves fd_ at -1, so callers must test IsOpen before using Name. The root is
    // turned away because it has no name to open inside a parent folder.
    explicit TOpenServerFile(std::string_view path) {
        TServerPath p;
        if (!SplitServerPath(SetTrailingSlash(path, false), p) || p.IsRoot()) return;
        const TConfinedFolder parent = OpenServerParent(p);
        if (!parent.IsOpen()) return;
        // O_NOFOLLOW makes the call fail when the last part is a link. O_NONBLOCK keeps a named
        // pipe from blocking the open until a writer appears, before the type check below can
        // reject it.
        fd_ =
            ::openat(parent.Fd(), p.Name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        // The type is checked on the open descriptor, not by name, so the file checked is the file
        // read.
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~TOpenServerFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    TOpenServerFile(const TOpenServerFile&) = delete;
    TOpenServerFile& operator=(const TOpenServerFile&) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    // Valid only while this object lives: descriptor 7 gives "/proc/self/fd/7", and after the
    // close that number can belong to another file.
    std::string Name() const { return "/proc/self/fd/" + std::to_string(fd_); }

  private:
    int fd_ = -1;
};

// The listing walk, on descriptors: a link is listed as what it points to
// but never entered, so it cannot lead out of the server's folders or round
// in a circle.
void Walk(const TConfinedFolder& dir, const std::string& base, bool recursive, bool folders,
          std::string& out, int depth) {
    // The starting folder has depth 0, so folders more than 128 levels below it are left out
    // without an error.
    if (depth > 128) return;
    // Entries are gathered first, so a level is written out in full before the lines of its
    // subfolders.
    std::vector<std::pair<std::string, bool>> entries;
    ConfinedList(dir, [&](const std::string& name, const struct stat& st) {
        bool isFolder = S_ISDIR(st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            // Flag 0 makes fstatat follow the link. A link whose target is missing fails here and
            // is listed as a file.
            isFolder =
                ::fstatat(dir.Fd(), name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        entries.emplace_back(name, isFolder);
        // A call lists either files or folders. Base "/m/a/" and name "1.imap" give "/m/a/1.imap/"
        // and a line feed.
        if (isFolder == folders) out += base + name + "/\n";
    });
    if (!recursive) return;
    for (const auto& [name, isFolder] : entries) {
        if (!isFolder) continue;
        const TConfinedFolder sub = OpenConfinedFolderAt(dir, name);
        // A folder that cannot be opened is passed over, while its own line stays in a folder
        // listing.
        if (sub.IsOpen()) Walk(sub, base + name + "/", true, folders, out, depth + 1);
    }
}

// An empty folder name returns before Allowed and so leaves no refusal in the log.
std::string Listing(std::string_view folder, bool recursive, bool folders) {
    std::string out;
    if (folder.empty() || !Allowed(folder)) return out;
    TServerPath p;
    if (!SplitServerPath(SetTrailingSlash(folder, false), p)) return out;
    const TConfinedFolder dir = OpenServerFolder(p);
    if (!dir.IsOpen()) return out;
    try {
        Walk(dir, SetTrailingSlash(folder), recursive, folders, out, 0);
    } catch (...) {
        // What was collected before the failure is kept.
    }
    return out;
}

// Whether a file last changed at ModTime (Unix seconds) is Days days old:
// its day plus Days is not after today.
bool IsDue(std::time_t modTime, std::int32_t days) {
    const TDateTime modified = UnixTimeToDateTime(static_cast<std::int32_t>(modTime));
    const TDateTime now = UnixTimeToDateTime(static_cast<std::int32_t>(std::time(nullptr)));
    return std::floor(modified + days) <= std::floor(now);
}

// Blank masks match every name, but ";" matches none: it is not blank, and each empty part is
// skipped. The loop ends because the last part sets start to one past the size.
bool MatchesAnyMask(const std::string& name, std::string_view masks) {
    if (Trim(masks).empty()) return true;
    std::size_t start = 0;
    while (start <= masks.size()) {
        std::size_t semi = masks.find(';', start);
        if (semi == std::string_view::npos) semi = masks.size();
        const std::string mask = Trim(masks.substr(start, semi - start));
        if (!mask.empty() && MatchesMask(name, mask)) return true;
        start = semi + 1;
    }
    return false;
}

// Deletes the due files of Dir (Text its path, ending with '/') matching
// Masks, and with Recursive those of its subfolders; names beginning with
// '.' are skipped, links are never entered.
void PurgeDueFiles(const TConfinedFolder& dir, const std::string& text, std::string_view masks,
                   bool recursive, std::int32_t days, int depth) {
    // Files in folders more than 64 levels below the start are kept.
    if (depth > 64) return;
    // The list is complete before the first removal, so the folder does not change while it is
    // being read. Each stat is kept for the age test and the size.
    std::vector<std::pair<std::string, struct stat>> entries;
    ConfinedList(dir, [&](const std::string& name, const struct stat& st) {
        if (!name.empty() && name[0] != '.') entries.emplace_back(name, st);
    });
    const bool live = MailServer().C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate != 0;
    for (const auto& [name, st] : entries) {
        if (S_ISDIR(st.st_mode)) {
            if (!recursive) continue;
            const TConfinedFolder sub = OpenConfinedFolderAt(dir, name);
            // Only the files in a subfolder are removed; the subfolder itself stays, even when
            // empty.
            if (sub.IsOpen()) PurgeDueFiles(sub, text + name + "/", masks, true, days, depth + 1);
            continue;
        }
        // A link is not a regular file by its own stat, so it stays in place.
        if (!S_ISREG(st.st_mode) || !MatchesAnyMask(name, masks) || !IsDue(st.st_mtime, days))
            continue;
        // The caches are lowered only after a removal that succeeded: a file of 250 bytes passes
        // -250 and -1.
        if (ConfinedRemoveFile(dir, name) && live)
            UpdateFileFolderSize(text + name, -static_cast<std::int64_t>(st.st_size), -1);
    }
}

}  // namespace

bool IsServerFilePath(std::string_view path) {
    return IsServerPathWithoutLinks(SetTrailingSlash(path, false));
}

bool DoLog(std::int32_t id, std::int32_t kind, std::string_view source, std::string_view text,
           std::string_view options) {
    // "1|0" gives level 1 and flags 0, "|2" gives level 1 and flags 2, and an empty string gives
    // level 1 and flags 0.
    const std::size_t bar = options.find('|');
    const std::string_view first = options.substr(0, bar);
    const std::int32_t level = first.empty() ? 1 : StrToNum(first);
    const std::int32_t flags =
        bar == std::string_view::npos ? 0 : StrToNum(options.substr(bar + 1));
    // A kind the log does not know has no file to go to.
    if ((kind & 0xFF) > ltPurple) return false;
    WriteLog(id, static_cast<TLogType>(kind & 0xFF), source, text, static_cast<std::uint8_t>(level),
             flags);
    return true;
}

std::string GetLogRecords(std::int32_t kind, std::int32_t date, std::string_view window,
                          bool deleteFiles) {
    // "08:00-09:30;error;smtp" splits at the first ';' into the range "08:00-09:30" and the filter
    // "error;smtp". The 255 byte cut applies to the range alone.
    const std::size_t semi = window.find(';');
    const std::string_view range = window.substr(0, semi).substr(0, 255);
    const std::string_view filter =
        semi == std::string_view::npos ? std::string_view() : window.substr(semi + 1);
    const std::size_t dash = range.find('-');
    const std::string_view from = range.substr(0, dash);
    const std::string_view to =
        dash == std::string_view::npos ? std::string_view() : range.substr(dash + 1);
    // Zero is passed on as it is, because converting it would name the first day of Unix time
    // instead of today.
    const TDateTime day = date == 0 ? 0 : UnixTimeToDateTime(date);
    return ReadLogRecords(static_cast<TLogType>(kind & 0xFF), from, to, day, 0, filter,
                          deleteFiles);
}

bool DeleteFiles(std::string_view folder, std::string_view masks, bool recursive,
                 std::int32_t days) {
    // Separators and length are settled before the check, so the path checked is the path purged.
    const std::string normal = NormalizePathSeparators(folder).substr(0, 255);
    if (!Allowed(normal)) return false;
    TServerPath p;
    if (!SplitServerPath(SetTrailingSlash(normal, false), p)) return false;
    const TConfinedFolder dir = OpenServerFolder(p);
    if (!dir.IsOpen()) return true;  // nothing there to delete
    PurgeDueFiles(dir, SetTrailingSlash(normal), masks.substr(0, 255), recursive, days, 0);
    return true;
}

std::string GetMessageContent(std::string_view file, std::string_view typeMask,
                              std::int32_t maxLength, std::int32_t maxParts) {
    const std::string_view name = file.substr(0, 255);
    if (!Allowed(name)) return std::string();
    // Must stay alive until the extraction returns, since the name passed there refers to its
    // descriptor.
    const TOpenServerFile opened(name);
    if (!opened.IsOpen()) return std::string();
    std::string text;
    std::int32_t counter = 0;
    const std::string_view mask =
        typeMask.empty() ? std::string_view("text/*") : typeMask.substr(0, 255);
    ExtractMessageText(opened.Name(), text, maxLength, counter, mask, nullptr, maxParts, true,
                       false, nullptr);
    return text;
}

bool Base64FileEncode(std::string_view source, std::string_view target) {
    if (!Allowed(source) || !Allowed(target)) return false;
    const TOpenServerFile opened(source);
    TServerPath to;
    if (!opened.IsOpen() || !SplitServerPath(SetTrailingSlash(target, false), to) || to.IsRoot())
        return false;
    // The coded text is held whole in memory and written only after coding succeeded, so a failed
    // coding leaves an existing target untouched.
    std::string coded;
    try {
        if (!Base64EncodeFile(nullptr, opened.Name(), &coded, false)) return false;
    } catch (...) {
        return false;
    }
    return ConfinedWriteFile(OpenServerParent(to), to.Name(), coded);
}

std::string GetFileList(std::string_view folder, bool recursive) {
    return Listing(folder, recursive, false);
}

std::string GetFolderList(std::string_view folder, bool recursive) {
    return Listing(NormalizePathSeparators(folder), recursive, true);
}

bool MoveFileWithUpdate(std::string_view source, std::string_view target) {
    return Allowed(source) && Allowed(target) && MoveMailItem(source, target);
}

bool CopyFileWithUpdate(std::string_view source, std::string_view target, bool failIfExists) {
    return Allowed(source) && Allowed(target) && CopyMailFile(source, target, failIfExists, true);
}

bool DeleteFileWithUpdate(std::string_view file) {
    return Allowed(file) && DeleteMailFile(file);
}

bool CacheFileWithUpdate(std::string_view file) {
    if (!Allowed(file)) return false;
    TServerPath p;
    struct stat st {};
    // A folder, a link or a missing file is answered with false, and the caches are not touched.
    if (!SplitServerPath(SetTrailingSlash(file, false), p) || p.IsRoot() ||
        !ConfinedStat(OpenServerParent(p), p.Name(), st) || !S_ISREG(st.st_mode))
        return false;
    // Size and count are passed as increases, so call this once for a file that is not counted
    // yet.
    UpdateFileFolderSize(file, st.st_size, 1);
    return true;
}

bool MoveDirWithUpdate(std::string_view source, std::string_view target) {
    return Allowed(source) && Allowed(target) && MoveMailItem(source, target);
}

bool CopyDirRecWithUpdate(std::string_view source, std::string_view target) {
    return Allowed(source) && Allowed(target) &&
           CopyMailFolder(SetTrailingSlash(source), SetTrailingSlash(target), true);
}

bool DeleteDirRecWithUpdate(std::string_view folder) {
    return Allowed(folder) && DeleteMailFolder(folder, {}, true);
}

bool CacheDirWithUpdate(std::string_view folder) {
    if (!Allowed(folder)) return false;
    std::string parent, name;
    SplitFolderPath(folder, parent, name);
    return UpdateSubdirsList(parent, {}, name);
}

}  // namespace corvane
