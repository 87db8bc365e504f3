/*
 * Builds names and folders from settings that are fetched from the hook on each call. A unique
 * name starts as a stamp, gains folder, suffix and extension in NextUniqueFileName, and is
 * reserved when GetUniqueFileName creates the file. Temporary names take the same path with the
 * folder GetServiceTempFolder picks. The counter, the service word and the folder under /tmp are
 * shared by the process under gNameMutex; it is not recursive, so code that holds it must not call
 * a function here that locks it.
 */
#include "platform/os/FileNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/os/FileFolderUtils.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

std::mutex gNameMutex;
std::uint16_t gCounter = 0;
std::string gServiceWord;
std::string gPrivateTemp;  // the folder made under /tmp for a program without a temp path

// Attempts before GetUniqueFileName gives up reserving and returns a name.
constexpr int kMaxNameAttempts = 20000;

std::string CutName(std::string s) {
    if (s.size() > MaxFileNameLength) s.resize(MaxFileNameLength);
    return s;
}

// Makes Folder (mode 0700) or checks that the existing one is a real
// folder of ours, and makes it private. False when it cannot be used.
bool EnsurePrivateFolder(const std::string& folder) {
    // The slash must go: lstat on "link/" would follow the link and examine its target, and
    // S_ISDIR would accept it.
    const std::string path = SetTrailingSlash(folder, false);
    // mkdir makes one level only, so a missing parent is handled by ForceDirectories and a second
    // try. EEXIST counts as success in both places because the lstat below judges whatever is
    // there.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        ForceDirectories(folder);
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Narrows a folder that was there before or that ForceDirectories made with wider rights.
    if ((st.st_mode & 0777) != 0700) return ::chmod(path.c_str(), 0700) == 0;
    return true;
}

}  // namespace

TFileNameSettingsHook& FileNameSettingsHook() {
    static TFileNameSettingsHook hook;
    return hook;
}

TFileNameSettings CurrentFileNameSettings() {
    return FileNameSettingsHook().CallOr(TFileNameSettings{});
}

void SetServiceTempFolderName(std::string_view word) {
    std::lock_guard<std::mutex> guard(gNameMutex);
    gServiceWord = std::string(word);
}

std::string ServiceTempFolderName() {
    std::lock_guard<std::mutex> guard(gNameMutex);
    return gServiceWord;
}

std::string FilterFileNameChars(std::string_view name) {
    const std::uint8_t platform = CurrentFileNameSettings().Platform;
    std::string_view forbidden;
    // Under platform 1 the '/' stays, so BuildMailboxFolder can pass a whole path through here.
    // For other values the list stays empty and no character is dropped.
    if (platform == 0)
        forbidden = "\"*/<>?|";
    else if (platform == 1)
        forbidden = "\"*<>?|";
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (forbidden.find(c) == std::string_view::npos) out += c;
    return CutName(std::move(out));
}

std::string FixTrailingDot(std::string_view name) {
    std::string s = Trim(name);
    if (!s.empty() && s.back() == '.') s.back() = '_';
    return s;
}

std::string BuildMailboxFolder(std::string_view domain, std::string_view alias,
                               std::string_view baseFolder) {
    const TFileNameSettings settings = CurrentFileNameSettings();
    const char sep = settings.PathSeparator != 0 ? settings.PathSeparator : '/';
    std::string prefix;
    // The prefix is cut from the whole alias before ';' is looked for: length 2 and "john;jd" give
    // "jo/". substr clamps, so a shorter alias is no error.
    if (settings.AliasPrefixFolders && settings.AliasPrefixLength > 0)
        prefix = Trim(std::string(alias.substr(0, settings.AliasPrefixLength)) + sep);
    std::string base =
        !baseFolder.empty() ? SetTrailingSlash(baseFolder) : std::string(domain) + sep;
    // Without a ';' find gives npos and substr takes the whole alias.
    const std::string item = FixTrailingDot(alias.substr(0, alias.find(';')));
    return FilterFileNameChars(base + prefix + item + sep);
}

void SetUniqueNameCounter(std::uint16_t value) {
    std::lock_guard<std::mutex> guard(gNameMutex);
    gCounter = value;
}

std::string UniqueNameStamp() {
    std::uint16_t number;
    {
        std::lock_guard<std::mutex> guard(gNameMutex);
        // Stepped and read under one lock, so two threads get different numbers.
        number = ++gCounter;
    }
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char stamp[64];
    // The counter is 16 bits wide but shows only its last four digits: 9999 is followed by 0000,
    // and 65535 shows as 5535 before the wrap to 0000.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%.4d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(number % 10000));
    return stamp;
}

std::string NextUniqueFileName(std::string_view folder, std::string_view ext) {
    return CutName(std::string(folder) + CurrentFileNameSettings().NameSuffix + UniqueNameStamp() +
                   std::string(ext));
}

std::string GetUniqueFileName(std::string_view folder, std::string_view ext, bool noForce) {
    if (!noForce && !folder.empty()) ForceDirectories(folder);
    std::string name;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        name = NextUniqueFileName(folder, ext);
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The empty file itself is the reservation, so the descriptor is not kept; the caller
        // opens the file again by name.
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Taken (a file, a folder or a link of that name): try the next
        // number. Any other failure cannot be helped by another name.
        if (errno != EEXIST) return name;
    }
    CallLoggingProc("Unique file name: no free name in " + std::string(folder));
    return name;
}

std::string ProgramFileName() {
    char buf[4096];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string path(buf, static_cast<std::size_t>(n));
    // Linux adds this to the link's target once the running program's file is removed or replaced.
    // Left in place, it would change the folder name GetServiceTempFolder derives from the
    // program.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string GetServiceTempFolder() {
    const TFileNameSettings settings = CurrentFileNameSettings();
    const std::string word = ServiceTempFolderName();
    // Only the path is built here; the folder is created by GetUniqueFileName when noForce is
    // false, or by ClearTempFolder.
    if (!word.empty()) return CutName(settings.TempPath + word + "/");
    // A program that is no service: a private folder of its own.
    if (!settings.TempPath.empty()) {
        std::string folder = CutName(settings.TempPath + ProgramFileName() + "/");
        if (EnsurePrivateFolder(folder)) return folder;
    }
    // Held across the check and mkdtemp, so two threads cannot each make a folder. One that has
    // been deleted since is replaced by a new one.
    std::lock_guard<std::mutex> guard(gNameMutex);
    if (gPrivateTemp.empty() || !FolderExists(gPrivateTemp)) {
        std::string tmpl = "/tmp/corvane-" + std::to_string(::geteuid()) + "-XXXXXX";
        if (::mkdtemp(tmpl.data()) != nullptr) gPrivateTemp = tmpl + "/";
    }
    return gPrivateTemp;
}

std::string GetUniqueTempFileName(std::string_view ext, bool noForce) {
    return GetUniqueFileName(GetServiceTempFolder(), ext, noForce);
}

bool ClearTempFolder() {
    const TFileNameSettings settings = CurrentFileNameSettings();
    const std::string word = ServiceTempFolderName();
    // With an empty word the folder below would be the program's own, and with an empty TempPath a
    // path relative to the current directory. Neither may reach DeleteFolder.
    if (word.empty() || settings.TempPath.empty()) {
        CallLoggingProc("ClearTempFolder: no service temporary folder is set; nothing cleared");
        return false;
    }
    const std::string folder = GetServiceTempFolder();
    DeleteFolder(folder, "", true);
    return ForceDirectories(folder);
}

}  // namespace corvane
