#include "admin/ServerFiles.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "core/ConfigBackup.h"
#include "core/LogReader.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "platform/codec/Base64.h"
#include "platform/mime/MimeBodies.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/FindFiles.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;

constexpr std::int32_t kFileMask = faReadOnly | faHidden | faSysFile | faVolumeId | faArchive;
constexpr std::int32_t kFolderMask = faDirectory;

// Path with its symbolic links resolved: the deepest part that exists is
// resolved by the system, the rest is appended as written. '' when nothing
// of it can be resolved.
std::string ResolvedPath(const std::string& path) {
    fs::path rest;
    fs::path head(path);
    for (;;) {
        std::error_code ec;
        const fs::path real = fs::canonical(head, ec);
        if (!ec) return (rest.empty() ? real : real / rest).lexically_normal().string();
        if (!head.has_relative_path()) return std::string();
        rest = rest.empty() ? head.filename() : head.filename() / rest;
        head = head.parent_path();
    }
}

bool IsBelow(const std::string& resolved, const std::string& root) {
    if (root.empty()) return false;
    std::string r = ResolvedPath(root);
    if (r.empty()) return false;
    if (r.back() != '/') r += '/';
    return resolved == r.substr(0, r.size() - 1) || resolved.compare(0, r.size(), r) == 0;
}

// Logs and refuses a path outside the server's folders.
bool Allowed(std::string_view path) {
    if (IsServerFilePath(path)) return true;
    WriteLog(0, ltError, "SYSTEM",
             "File operation refused for a path outside the server folders: " + std::string(path),
             1);
    return false;
}

// The walk of the listings. The directory search gives Linux files no
// attribute bit of their own, so a plain file counts as an archive entry:
// the file mask lists it and the folder mask does not.
void Walk(const std::string& folder, bool recursive, std::int32_t mask, std::string& out) {
    const std::string base = SetTrailingSlash(folder);
    TSearchRec rec;
    if (FindFirst(base + "*", faAnyFile, rec) != 0) return;
    do {
        if (rec.Name == "." || rec.Name == "..") continue;
        const bool isFolder = (rec.Attr & faDirectory) != 0;
        const std::int32_t attr = isFolder ? rec.Attr : (rec.Attr | faArchive);
        if ((attr & mask) != 0) out += base + rec.Name + "/\n";
        // Links to folders are listed but not followed: a link could lead
        // out of the server's folders or round in a circle.
        if (isFolder && recursive && (rec.Attr & faSymLink) == 0)
            Walk(base + rec.Name, true, mask, out);
    } while (FindNext(rec) == 0);
    FindClose(rec);
}

std::string Listing(std::string_view folder, bool recursive, std::int32_t mask) {
    std::string out;
    if (folder.empty() || !Allowed(folder)) return out;
    try {
        Walk(std::string(folder), recursive, mask, out);
    } catch (...) {
        // What was collected before the failure is kept.
    }
    return out;
}

}  // namespace

bool IsServerFilePath(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos ||
        PathClimbsOut(path))
        return false;
    const std::string resolved = ResolvedPath(std::string(path));
    if (resolved.empty()) return false;
    return IsBelow(resolved, InstallFolder()) ||
           IsBelow(resolved, MailServer().C_System_Storage_Dir_MailPath.str());
}

bool DoLog(std::int32_t id, std::int32_t kind, std::string_view source, std::string_view text,
           std::string_view options) {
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
    const std::size_t semi = window.find(';');
    const std::string_view range = window.substr(0, semi).substr(0, 255);
    const std::string_view filter =
        semi == std::string_view::npos ? std::string_view() : window.substr(semi + 1);
    const std::size_t dash = range.find('-');
    const std::string_view from = range.substr(0, dash);
    const std::string_view to =
        dash == std::string_view::npos ? std::string_view() : range.substr(dash + 1);
    const TDateTime day = date == 0 ? 0 : UnixTimeToDateTime(date);
    return ReadLogRecords(static_cast<TLogType>(kind & 0xFF), from, to, day, 0, filter,
                          deleteFiles);
}

bool DeleteFiles(std::string_view folder, std::string_view masks, bool recursive,
                 std::int32_t days) {
    const std::string normal = NormalizePathSeparators(folder).substr(0, 255);
    if (!Allowed(normal)) return false;
    PurgeOldFiles(normal, recursive, masks.substr(0, 255), days, {}, {}, false);
    return true;
}

std::string GetMessageContent(std::string_view file, std::string_view typeMask,
                              std::int32_t maxLength, std::int32_t maxParts) {
    const std::string_view name = file.substr(0, 255);
    if (!Allowed(name)) return std::string();
    std::string text;
    std::int32_t counter = 0;
    const std::string_view mask =
        typeMask.empty() ? std::string_view("text/*") : typeMask.substr(0, 255);
    ExtractMessageText(name, text, maxLength, counter, mask, nullptr, maxParts, true, false,
                       nullptr);
    return text;
}

bool Base64FileEncode(std::string_view source, std::string_view target) {
    return Allowed(source) && Allowed(target) && Base64EncodeFileToFile(source, target, false);
}

std::string GetFileList(std::string_view folder, bool recursive) {
    return Listing(folder, recursive, kFileMask);
}

std::string GetFolderList(std::string_view folder, bool recursive) {
    return Listing(NormalizePathSeparators(folder), recursive, kFolderMask);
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
    if (!Allowed(file) || !FileExists(file)) return false;
    UpdateFileFolderSize(file, GetFileSizeEx(file), 1);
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
