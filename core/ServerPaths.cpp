/*
 * Keeps the process-wide folder and identity values in one record behind a mutex and fills it at
 * start-up in layers: the installation folder, the defaults derived from it, the moves of
 * path.dat, then whatever depends on the moved folders. The data folders of the settings record
 * have a second memory with its own lock, which pairs their relative text with the place they were
 * given so that saving can undo the placing. The other functions resolve paths, exchange them as
 * digit tokens between installations, pack text and list folders.
 */
#include "core/ServerPaths.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <mutex>

#include "core/ProductInfo.h"
#include "core/ProductVersion.h"
#include "net/pipe/PipeUnit.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/FindFiles.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

std::mutex& PathsLock() {
    // A function-local static is built on first use, so code that runs during static
    // initialisation can already take the lock.
    static std::mutex m;
    return m;
}

TServerPaths& Paths() {
    static TServerPaths paths = [] {
        TServerPaths p;
        // Default title; ReadServerTitles replaces it when the first line of its file holds text.
        p.ServerTitle = std::string(ProductName) + " " + std::string(ProgramVersionText);
        return p;
    }();
    return paths;
}

// Reads one value under the lock.
template <typename F>
auto WithPaths(F f) {
    // The mutex is not recursive: F must work on the record it is given and must not call an
    // accessor such as ConfigFolder(), which would lock again and hang. The auto result drops
    // references, so a returned member is copied before the guard lets go.
    std::lock_guard<std::mutex> guard(PathsLock());
    return f(Paths());
}

std::string WithSlash(std::string_view folder) {
    return SetTrailingSlash(folder, true);
}

// Case-insensitive test whether Path begins with Folder (a non-empty one).
bool StartsWithFolder(std::string_view path, std::string_view folder) {
    // The trailing '/' of a folder value makes this a match on whole folder names: "/srv/a/mail/"
    // does not match "/srv/a/mailbox/x". An empty folder is refused because it would otherwise be
    // a prefix of every path.
    return !folder.empty() && path.size() >= folder.size() &&
           SameText(path.substr(0, folder.size()), folder);
}

// True when a relative path climbs out of its folder with "..".
bool ClimbsOut(std::string_view rest) {
    std::size_t start = 0;
    // Compares whole segments, so "a/../b" climbs while "a..b" does not. The <= lets an empty last
    // segment through; the step to end + 1 then ends the loop.
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = rest.size();
        if (rest.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// The folder of a token digit; '' for a digit that names none.
std::string FolderOfDigit(char digit) {
    // Mail, logs and temp come from the settings record, the others from accessors that lock on
    // their own, so this must not run inside WithPaths.
    const TMailServer& s = MailServer();
    switch (digit) {
        case '1':
            return ConfigFolder();
        case '2':
            return InstallFolder();
        case '3':
            return s.C_System_Storage_Dir_MailPath.str();
        case '4':
            return SpamFolder();
        case '5':
            return GroupwareFolder();
        case '6':
            return s.C_System_Storage_Dir_LogPath.str();
        case '7':
            return s.C_System_Storage_Dir_TempPath.str();
        default:
            return {};
    }
}

}  // namespace

bool PathClimbsOut(std::string_view path) {
    return ClimbsOut(path);
}

TServerPaths GetServerPaths() {
    return WithPaths([](TServerPaths& p) { return p; });
}

void SetServerPaths(const TServerPaths& paths) {
    WithPaths([&](TServerPaths& p) {
        p = paths;
        return 0;
    });
}

std::string InstallFolder() {
    return WithPaths([](TServerPaths& p) { return p.InstallFolder; });
}

void SetInstallFolder(std::string_view folder) {
    // The path is worked out before the lock is taken, so the lock covers just the assignment.
    const std::string value = WithSlash(AbsolutePath(folder));
    WithPaths([&](TServerPaths& p) {
        p.InstallFolder = value;
        return 0;
    });
}

std::string ConfigFolder() {
    return WithPaths([](TServerPaths& p) { return p.ConfigFolder; });
}

std::string WebFolder() {
    return WithPaths([](TServerPaths& p) { return p.WebFolder; });
}

std::string SpamFolder() {
    return WithPaths([](TServerPaths& p) { return p.SpamFolder; });
}

std::string GroupwareFolder() {
    return WithPaths([](TServerPaths& p) {
        // A folder set by the component wins over path.dat. The default is built from
        // p.ConfigFolder on each call, so it follows a moved configuration folder; calling
        // ConfigFolder() here would deadlock.
        if (!p.GroupwareFolder.empty()) return p.GroupwareFolder;
        if (!p.GroupwareFolderOverride.empty()) return p.GroupwareFolderOverride;
        return p.ConfigFolder + "calendar/";
    });
}

void SetGroupwareFolder(std::string_view folder) {
    const std::string value = WithSlash(folder);
    WithPaths([&](TServerPaths& p) {
        p.GroupwareFolder = value;
        return 0;
    });
}

std::string ServerID() {
    return WithPaths([](TServerPaths& p) { return p.ServerID; });
}

void SetServerID(std::string_view id) {
    WithPaths([&](TServerPaths& p) {
        p.ServerID = std::string(id);
        // The flag has to follow the text; ReadPathSettings keeps the same pairing.
        p.HasServerID = !p.ServerID.empty();
        return 0;
    });
}

std::string InstallationNameSuffix() {
    return ServerID();
}

std::string OutgoingBindAddress() {
    return WithPaths([](TServerPaths& p) { return p.OutgoingBindAddress; });
}

void SetOutgoingBindAddress(std::string_view address) {
    const std::string value(address.substr(0, 255));
    WithPaths([&](TServerPaths& p) {
        p.OutgoingBindAddress = value;
        return 0;
    });
}

std::string ZoneOffsetText() {
    return WithPaths([](TServerPaths& p) { return p.ZoneOffsetText; });
}

std::string ClusterPrimaryNode() {
    // Tests the switch alone, because ReadPathSettings has already turned it off when there is no
    // server ID.
    return WithPaths(
        [](TServerPaths& p) { return p.SharedHostSwitch ? p.SharedHost : std::string(); });
}

void InitServerPaths() {
    ::umask(007);
    TMailServer& settings = MailServer();
    settings.C_SettingsTime = Now();
    settings.PathDelimiter = '/';
    // A folder set beforehand is kept, so a caller can choose the installation before start-up.
    if (InstallFolder().empty()) {
        std::string folder;
        FindCmdLineOption("InstallDir", folder);
        if (folder.empty()) folder = GetProgramFolder();
        SetInstallFolder(folder);
    }
    // The defaults come before path.dat: its empty lines leave values as they are, so what is set
    // here is what they keep.
    SetDefaultDataPaths();
    const std::string install = InstallFolder();
    // Pipe calls go to the services of the installation named now, also in
    // a process that worked on another one before.
    ResetPipePath();
    ReadPathSettings(install);
    WithPaths([&](TServerPaths& p) {
        // Needs the override that ReadPathSettings has just stored, so it cannot move up to the
        // other defaults.
        p.SpamFolder = p.SpamFolderOverride.empty() ? install + "spam/" : p.SpamFolderOverride;
        return 0;
    });
    // Reads from ConfigFolder(), which path.dat may have moved, and therefore follows it.
    ReadServerTitles();
    RefreshTimeZoneOffset();
    LoadProductInformation(install + "xml/" + "info.xml");
}

void SetDefaultDataPaths() {
    const std::string install = InstallFolder();
    WithPaths([&](TServerPaths& p) {
        p.ConfigFolder = install + "config/";
        p.WebFolder = install + "html/";
        return 0;
    });
    TMailServer& settings = MailServer();
    // Emptying the three fields makes ResolveDataPaths fill in the relative defaults. With the
    // installation "/srv/a/" the mail path becomes "/srv/a/mail/", remembered as "mail/".
    settings.C_System_Storage_Dir_TempPath = "";
    settings.C_System_Storage_Dir_MailPath = "";
    settings.C_System_Storage_Dir_LogPath = "";
    ResolveDataPaths(settings);
}

namespace {

// One data folder as settings.cfg gives it (relative) and as the record
// holds it in memory (placed in the installation); both empty for a folder
// given absolute.
struct TDataPath {
    std::string Stored;
    std::string Resolved;
};

// What ResolveDataPaths last did with each folder, indexed as in ForEachDataPath: 0 temp, 1 mail,
// 2 logs. StoreDataPaths reads it under the same lock.
struct TDataPaths {
    std::mutex Lock;
    TDataPath Paths[3];
};

TDataPaths& DataPaths() {
    // Allocated once and not deleted, so it remains usable while other statics are destroyed at
    // exit.
    static TDataPaths* const paths = new TDataPaths;
    return *paths;
}

// The three data folders of a record with their relative defaults.
template <typename F>
void ForEachDataPath(TMailServer& settings, F f) {
    f(0, settings.C_System_Storage_Dir_TempPath, "temp/");
    f(1, settings.C_System_Storage_Dir_MailPath, "mail/");
    f(2, settings.C_System_Storage_Dir_LogPath, "logs/");
}

}  // namespace

void ResolveDataPaths(TMailServer& settings, bool keepPlaced) {
    // Fetched before the memory's lock is taken, so the two locks are not held together.
    const std::string install = InstallFolder();
    TDataPaths& memory = DataPaths();
    std::lock_guard<std::mutex> guard(memory.Lock);
    ForEachDataPath(settings, [&](int index, auto& field, std::string_view fallback) {
        TDataPath& remembered = memory.Paths[index];
        if (field.empty()) field = fallback;
        const std::string text = NormalizePathSeparators(field.view());
        // Take "/srv/a/mail/", placed earlier from "mail/". With keepPlaced it equals Resolved and
        // the entry survives, so the next save writes "mail/" again. Without keepPlaced, or with
        // another folder, the entry is cleared and the absolute text is what gets saved.
        if (IsAbsolutePath(text)) {
            // A folder of the record in memory that holds the place of a
            // relative one keeps its relative form for the next save.
            if (!keepPlaced || text != remembered.Resolved) remembered = TDataPath{};
            return;
        }
        if (install.empty()) {
            remembered = TDataPath{};
            return;
        }
        const std::string relative = SetTrailingSlash(text, true);
        field = install + relative;
        remembered.Stored = relative;
        // Read back from the field instead of from the joined string, so that the later comparison
        // is with exactly what the record holds.
        remembered.Resolved = field.str();
    });
}

void StoreDataPaths(TMailServer& copy) {
    TDataPaths& memory = DataPaths();
    std::lock_guard<std::mutex> guard(memory.Lock);
    ForEachDataPath(copy, [&](int index, auto& field, std::string_view) {
        const TDataPath& remembered = memory.Paths[index];
        // Equality with the remembered place is the only sign that the folder was given relative.
        // One changed since then no longer matches and is written as it stands.
        if (!remembered.Stored.empty() && field.view() == remembered.Resolved)
            field = remembered.Stored;
        else if (!field.empty() && !IsAbsolutePath(field.view()))
            field = SetTrailingSlash(field.view(), true);
    });
}

bool ReadPathSettings(std::string_view folder) {
    const std::string base = folder.empty() ? std::string() : WithSlash(folder);
    const std::string fileName = base + "path.dat";
    const std::string oldName = base + "path.cfg";
    // When both files exist the rename replaces path.dat, so the content of path.cfg is what gets
    // read.
    if (::access(oldName.c_str(), F_OK) == 0) std::rename(oldName.c_str(), fileName.c_str());
    if (::access(fileName.c_str(), R_OK) != 0) return false;

    const std::string content = LoadFileToString(fileName);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        // Blank lines are stored too, because the position of a line decides its meaning.
        lines.push_back(Trim(StripComment(content.substr(start, end - start))));
        start = end + 1;
    }

    // Works on a copy of the current values and writes it back at the end, so the file is parsed
    // and network shares are connected without holding the lock.
    TServerPaths p = GetServerPaths();
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& value = lines[n];
        if (value.empty()) continue;
        switch (n) {
            case 0:
                p.ConfigFolder = WithSlash(value);
                break;
            case 1:
                p.WebFolder = WithSlash(value);
                break;
            case 3:
                // The ID also serves as a name suffix, so a final separator is taken off: "node1/"
                // becomes "node1".
                p.ServerID = SetTrailingSlash(value, false);
                p.HasServerID = !p.ServerID.empty();
                break;
            case 4: {
                // Network-share logons: remote;user;password entries between '|'.
                TStringArray shares;
                SplitToArray(value, '|', shares, true);
                for (const std::string& entry : shares) {
                    ConnectNetworkShare(GetField(entry, 0, ';'), GetField(entry, 1, ';'),
                                        GetField(entry, 2, ';'));
                }
                break;
            }
            case 5:
                p.SpamFolderOverride = WithSlash(value);
                break;
            case 6:
                p.GroupwareFolderOverride = WithSlash(value);
                break;
            case 7:
                p.OutgoingQueueOverride = WithSlash(value);
                break;
            case 8:
                p.RetryQueueOverride = WithSlash(value);
                break;
            case 9:
                // Both addresses share the line: "a|b" gives a as the override and b as the
                // address for outgoing connections.
                p.BindAddressOverride = GetField(value, 0, '|');
                p.OutgoingBindAddress = GetField(value, 1, '|');
                break;
            case 10:
                p.HostNameOverride = value;
                break;
            case 11:
                p.Line11 = value;
                break;
            case 12:
                p.IncomingQueueOverride = WithSlash(value);
                break;
            case 13:
                // Text other than "0" switches it on; an empty line was skipped above and leaves
                // the switch as it was.
                p.SharedHostSwitch = value != "0";
                break;
            case 14:
                p.SharedHost = value;
                break;
            case 15:
                p.NodeMatchText = value;
                break;
            default:  // line 2 and lines after 15 are not used
                break;
        }
    }
    if (p.ServerID.empty()) p.SharedHostSwitch = false;
    SetServerPaths(p);
    return true;
}

void ReadServerTitles() {
    const std::string content = LoadFileToString(ConfigFolder() + "servertitle.dat");
    TServerPaths p = GetServerPaths();
    // Recreates the empty entry 0, so titles from the file start at index 1 and a second read does
    // not pile up duplicates.
    p.ServerTitles.assign(1, TServerString{});
    std::size_t start = 0;
    bool first = true;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        // The value after '=' keeps its spaces, so a carriage return from a CR LF file would
        // otherwise end up inside the title.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        // The first line is consumed as the server title even when blank, so an address line
        // placed there is not added to the titles.
        if (first) {
            first = false;
            const std::string title = Trim(line);
            if (!title.empty()) p.ServerTitle = title;
            continue;
        }
        line = StripComment(line);
        if (line.find('=') == std::string::npos) continue;
        TServerString entry;
        entry.Key = Trim(GetField(line, 0, '='));
        entry.Value = GetField(line, 1, '=', false, true, true);
        p.ServerTitles.push_back(entry);
    }
    SetServerPaths(p);
}

void RefreshTimeZoneOffset() {
    const std::string text = GetTimeZoneOffsetText();
    // The date texts of the platform layer keep their own copy.
    SetLocalZoneText(text);
    WithPaths([&](TServerPaths& p) {
        p.ZoneOffsetText = text;
        return 0;
    });
}

std::string ResolvePath(std::string_view path, std::string_view base, bool force) {
    if (path.empty() && !force) return {};
    std::string p = NormalizePathSeparators(path);
    if (IsAbsolutePath(p)) return p;
    // The parts are joined without a separator, so Base must end with '/'. An empty Path with
    // Force yields the base folder itself.
    return (base.empty() ? ConfigFolder() : std::string(base)) + p;
}

std::string JoinPathIfRelative(std::string_view base, std::string_view name) {
    if (IsAbsolutePath(name)) return std::string(name);
    // A relative Base ends up in the configuration folder: "sub/" and "a.dat" give ConfigFolder()
    // + "sub/a.dat".
    return ResolvePath(std::string(base) + std::string(name), "", false);
}

std::string NormalizePathSeparators(std::string_view path) {
    std::string p(path);
    if (MailServer().C_OS == pLinux) {
        for (char& c : p) {
            if (c == '\\') c = '/';
        }
    }
    return p;
}

std::string ToPlatformSeparators(std::string_view path) {
    std::string p(path);
    if (MailServer().C_OS == pWindows) {
        for (char& c : p) {
            if (c == '/') c = '\\';
        }
    }
    return p;
}

std::string ToSymbolicPath(std::string_view path, std::string_view peerVersion) {
    // The order decides, since the first matching folder wins. The configuration folder normally
    // lies inside the installation, so '2' must come last: with "/srv/a/", "/srv/a/config/x" gives
    // "1x" and "/srv/a/html/i" gives "2html/i". The default groupware folder lies in the
    // configuration folder and so comes out as "1calendar/...".
    std::string candidates = "13";
    // For an older or unnamed peer the newer digits are left out; a spam folder at its default
    // place then goes out as "2spam/...".
    if (!peerVersion.empty() && CompareVersions(peerVersion, "9.3.0", false)) {
        candidates += "4567";
    }
    candidates += '2';
    for (char digit : candidates) {
        const std::string folder = FolderOfDigit(digit);
        if (StartsWithFolder(path, folder)) {
            return ToPlatformSeparators(std::string(1, digit) +
                                        std::string(path.substr(folder.size())));
        }
    }
    return ToPlatformSeparators('0' + std::string(path));
}

std::string FromSymbolicPath(std::string_view token) {
    if (token.empty()) return {};
    // C file calls stop at a NUL, so the name they open could differ from the text checked below.
    if (token.find('\0') != std::string_view::npos) return {};
    const char digit = token[0];
    const std::string_view rest = token.substr(1);
    if (digit == '0') return std::string(rest);
    if (digit < '1' || digit > '7') return std::string(token);
    // The rest must be relative and free of ".." segments, since it is appended to the folder:
    // "3u/inbox" gives the mail folder + "u/inbox", while "3../x" gives ''.
    if (IsAbsolutePath(rest) || ClimbsOut(rest)) return {};
    return FolderOfDigit(digit) + std::string(rest);
}

bool PackText(std::string& text, bool unpack) {
    // Zeroed because zlib reads the allocator members at init; null ones select its own allocator.
    z_stream zs{};
    std::string out;
    char buf[16384];
    if (unpack) {
        if (inflateInit(&zs) != Z_OK) return true;
        zs.next_in = reinterpret_cast<Bytef*>(text.data());
        zs.avail_in = static_cast<uInt>(text.size());
        for (;;) {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            const int rc = inflate(&zs, Z_NO_FLUSH);
            out.append(buf, sizeof buf - zs.avail_out);
            if (rc != Z_OK) break;  // the end, or damaged data: keep what came out
            // Input used up before the end of the stream.
            if (zs.avail_in == 0 && zs.avail_out != 0) break;
        }
        inflateEnd(&zs);
    } else {
        if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return true;
        zs.next_in = reinterpret_cast<Bytef*>(text.data());
        zs.avail_in = static_cast<uInt>(text.size());
        int rc = Z_OK;
        // Z_FINISH returns Z_OK while the buffer is too small for the rest and Z_STREAM_END when
        // done. A result of 40,000 bytes takes three rounds: 16384 + 16384 + 7232.
        while (rc == Z_OK) {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            rc = deflate(&zs, Z_FINISH);
            out.append(buf, sizeof buf - zs.avail_out);
        }
        deflateEnd(&zs);
    }
    // Assigned only now, because next_in points into the buffer of Text during the whole run.
    text = std::move(out);
    return true;
}

std::string ListFolderText(std::string_view folder) {
    std::string result;
    TSearchRec rec;
    for (int rc = FindFirst(WithSlash(folder) + "*", faAnyFile, rec); rc == 0; rc = FindNext(rec)) {
        // Leaves out "." and ".." along with other names that begin with a dot.
        if (rec.Name.empty() || rec.Name[0] == '.') continue;
        // The separator goes before each entry but the first, so there is no final CR LF and a
        // folder without listed entries gives ''.
        if (!result.empty()) result += "\r\n";
        result += rec.Name + ";" + std::to_string(rec.Attr) + ";" + std::to_string(rec.Size) + ";" +
                  std::to_string(rec.Time);
    }
    FindClose(rec);
    return result;
}

}  // namespace corvane
