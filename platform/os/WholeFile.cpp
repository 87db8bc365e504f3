#include "platform/os/WholeFile.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/os/LoggingHook.h"

namespace corvane {

namespace {

// Reads in pieces of at most this many bytes, so a file of any size fits
// the 32-bit transfer counts.
constexpr std::int64_t kMaxBlock = 1 << 30;

bool NameFits(std::string_view name) {
    return name.size() <= MaxFileNameLength;
}

std::string FolderPart(std::string_view name) {
    const std::size_t p = name.find_last_of("/\\");
    return p == std::string_view::npos ? std::string() : std::string(name.substr(0, p + 1));
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads up to Limit bytes (all when Limit is negative) of an open file;
// any read error gives ''.
std::string ReadOpenFile(TBinaryFile& f, std::int64_t limit) {
    std::int64_t size = f.FileSize();
    if (size < 0) return std::string();
    if (size == 0) {
        // Pseudo-files (/proc, /sys) report no size; read them to their end.
        std::string result;
        char buf[4096];
        while (limit < 0 || static_cast<std::int64_t>(result.size()) < limit) {
            std::int32_t want = sizeof buf;
            if (limit >= 0)
                want = static_cast<std::int32_t>(
                    std::min<std::int64_t>(want, limit - static_cast<std::int64_t>(result.size())));
            std::int32_t got = 0;
            if (!f.BlockRead(buf, want, got)) return std::string();
            if (got == 0) break;
            result.append(buf, static_cast<std::size_t>(got));
        }
        return result;
    }
    if (limit >= 0 && size > limit) size = limit;
    std::string result(static_cast<std::size_t>(size), '\0');
    std::int64_t done = 0;
    while (done < size) {
        const std::int32_t want = static_cast<std::int32_t>(std::min(size - done, kMaxBlock));
        std::int32_t got = 0;
        if (!f.BlockRead(result.data() + done, want, got)) return std::string();
        if (got == 0) break;
        done += got;
    }
    result.resize(static_cast<std::size_t>(done));
    return result;
}

std::string ReadFileBytes(std::string_view fileName, std::int64_t limit) {
    if (fileName.empty() || !NameFits(fileName)) return std::string();
    TBinaryFile f;
    f.Assign(fileName);
    if (!f.Reset(1, fmOpenRead)) return std::string();
    std::string result = ReadOpenFile(f, limit);
    f.Close();
    return result;
}

void ForceDirectoriesWorker(std::string path) {
    if (path.empty()) return;
    if (path.back() == '/') path.pop_back();
    if (path.size() <= 2 || IsFolder(path)) return;
    const std::string parent = FolderPart(path);
    if (parent != path) ForceDirectoriesWorker(parent);
    ::mkdir(path.c_str(), 0777);
}

}  // namespace

bool WriteAllToFd(int fd, const char* data, std::size_t size, std::size_t* written) {
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) {
            // No progress and no error: the device is full. Giving up keeps
            // the loop from spinning.
            errno = ENOSPC;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written) *written = done;
    return ok;
}

bool FileExists(std::string_view path) {
    if (path.empty()) return false;
    const std::string name(path);
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string FolderOf(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    return slash == std::string_view::npos ? std::string()
                                           : std::string(fileName.substr(0, slash + 1));
}

std::string FileNameOf(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    return std::string(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
}

std::string FileExtensionOf(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    const std::string_view name =
        slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

std::string LoadFileToString(std::string_view fileName, bool deleteAfterRead, bool /*shareFlag*/,
                             bool stripBOM) {
    if (fileName.empty()) return std::string();
    std::string result = ReadFileBytes(fileName, -1);
    if (stripBOM && result.size() >= 3 && result.compare(0, 3, "\xEF\xBB\xBF") == 0)
        result.erase(0, 3);
    if (deleteAfterRead && NameFits(fileName)) ::unlink(std::string(fileName).c_str());
    return result;
}

bool SaveStringToFile(std::string_view text, std::string_view fileName, bool deleteWhenEmpty,
                      bool append, bool /*shareFlag*/) {
    if (fileName.empty()) return false;
    if (!NameFits(fileName)) {
        CallLoggingProc("Cannot write " + std::string(fileName.substr(0, 200)) +
                        "...: " + std::strerror(ENAMETOOLONG));
        return false;
    }
    const std::string name(fileName);
    if (deleteWhenEmpty && text.empty()) return ::unlink(name.c_str()) == 0;

    TBinaryFile f;
    f.Assign(name);
    if (append && f.Reset(1, fmOpenReadWrite)) {
        const std::int64_t size = f.FileSize();
        if (size < 0 || !f.Seek(size)) {
            const int err = f.LastError();
            f.Close();
            RaiseInOutError(err);
        }
    }
    if (!f.IsOpen() && !f.Rewrite(1)) {
        ForceDirectories(FolderPart(name));
        if (!f.Rewrite(1)) {
            CallLoggingProc("Cannot write " + name + ": " + std::strerror(f.LastError()));
            return false;
        }
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const std::int32_t want =
            static_cast<std::int32_t>(std::min<std::size_t>(text.size() - done, kMaxBlock));
        std::int32_t written = 0;
        if (!f.BlockWrite(text.data() + done, want, written)) {
            const int err = f.LastError();
            f.Close();
            RaiseInOutError(err);
        }
        done += static_cast<std::size_t>(written);
    }
    CheckInOut(f.Close(), f);
    return true;
}

std::string ReadFileHead(std::string_view fileName) {
    return ReadFileBytes(fileName, static_cast<std::int64_t>(FileHeadSize));
}

void AssignFileName(TBinaryFile& f, std::string_view name) {
    if (NameFits(name))
        f.Assign(name);
    else
        f.Unassign();
}

void AssignTextFileName(TTextFile& t, std::string_view name) {
    if (NameFits(name))
        t.Assign(name);
    else
        t.Unassign();
}

std::string SetTrailingSlash(std::string_view path, bool present, bool /*ignored*/) {
    if (path.empty()) return std::string();
    std::string result(path);
    if (result.back() != '/') result += '/';
    if (!present) result.pop_back();
    return result;
}

bool IsAbsolutePath(std::string_view path) {
    return !path.empty() && (path[0] == '/' || path[0] == '\\');
}

std::string AbsolutePath(std::string_view path) {
    if (path.empty()) return {};
    std::string full;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return std::string(path);
        full = cwd;
        full += '/';
    }
    full += path;
    std::vector<std::string_view> parts;
    const std::string_view all(full);
    for (std::size_t start = 0; start <= all.size();) {
        std::size_t end = all.find('/', start);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view part = all.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string_view part : parts) {
        result += '/';
        result += part;
    }
    if (result.empty() || path.back() == '/') result += '/';
    return result;
}

bool ForceDirectories(std::string_view path, bool /*flag*/) {
    if (path.empty() || !NameFits(path)) return false;
    const std::string p(path);
    if (IsFolder(p)) return true;
    ForceDirectoriesWorker(p);
    return IsFolder(p);
}

bool CanOpenFileForWriting(std::string_view fileName) {
    if (fileName.empty() || !NameFits(fileName)) return false;
    TBinaryFile f;
    f.Assign(fileName);
    if (!f.Reset(1, fmOpenReadWrite)) return false;
    f.Close();
    return true;
}

bool WaitForFileUnlocked(std::string_view fileName, std::uint32_t timeoutMs) {
    if (!NameFits(fileName) || !FileExists(fileName)) return false;
    if (timeoutMs == 0) timeoutMs = 20000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (CanOpenFileForWriting(fileName)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

void GetTempPathKind(int kind, bool noFallback, bool /*flag*/, std::string& path) {
    path = kind == 0 ? "/tmp/" : "";
    if (path.empty() && !noFallback) path = GetProgramFolder();
    if (!path.empty()) path = SetTrailingSlash(path, true);
}

void GetTempDirectory(bool noFallback, bool flag, std::string& path) {
    GetTempPathKind(0, noFallback, flag, path);
}

void GetFolderKind1(bool noFallback, bool flag, std::string& path) {
    GetTempPathKind(1, noFallback, flag, path);
}

void GetFolderKind2(bool noFallback, bool flag, std::string& path) {
    GetTempPathKind(2, noFallback, flag, path);
}

std::string GetProgramFolder() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::string();
    return FolderPart(std::string_view(buf, static_cast<std::size_t>(n)));
}

}  // namespace corvane
