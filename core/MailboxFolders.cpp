/*
 * Keeps two small cache files in mail folders, one with the total size and file count, one with
 * the subfolder names, and carries out the file and folder operations that must keep them in step.
 * Totals and listings come from a cache while it is usable, and otherwise from a walk of the disk
 * that can rewrite it. Copy, link, delete and move act on the disk first and then adjust the
 * cached totals from the affected folder up to the mail folder. Changes to the caches run under
 * the lock tlFile, and a table of atomic counters shows changes of mail files in memory. A
 * separate record file holds client addresses with their last login for the POP-before-SMTP check.
 */
#include "core/MailboxFolders.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <functional>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/ConfinedPaths.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "platform/mime/Addresses.h"
#include "platform/os/ConfinedFiles.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/FindFiles.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// Deeper folders than this are not walked: their paths could not be opened
// by the file layer anyway, and the walk must not exhaust a small thread
// stack on a hostile tree.
constexpr int kMaxWalkDepth = 128;

// For the totals, dctNone neither reads nor writes a cache, dctWave accepts a cache of any age,
// and the remaining modes go by the expiry in IsFresh.
TDirectoryCacheType CacheMode() {
    return MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable;
}

// Gates the size and count deltas that follow a file operation. The change counters are raised
// whatever this returns.
bool LiveUpdate() {
    return MailServer().C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate != 0;
}

// The upper end of the climbs that adjust cached sizes. While it is empty, those adjustments and
// UpdateSubdirsList do nothing.
std::string MailFolder() {
    return MailServer().C_System_Storage_Dir_MailPath.str();
}

// Folder + Name, with the '/' between them; '' for an empty folder, so that
// a cache file never lands in the working folder.
std::string FolderFile(std::string_view folder, std::string_view name) {
    if (folder.empty()) return {};
    return SetTrailingSlash(folder) + std::string(name);
}

std::string WithSlash(std::string_view folder) {
    return SetTrailingSlash(folder, true);
}

// Whether a cache file with modification time ModTime is still fresh.
bool IsFresh(std::int32_t modTime) {
    // 0 stands for no usable file and is never fresh.
    if (modTime == 0) return false;
    const std::int64_t expire = MailServer().C_Accounts_Global_Accounts_DirectoryCacheExpire;
    // The sum is made in 64 bits, so a late time plus a long expiry cannot overflow. With an
    // expiry of 600, a file written at 1000 is fresh up to and including 1600.
    return static_cast<std::int64_t>(modTime) + expire >=
           static_cast<std::int64_t>(std::time(nullptr));
}

// Takes one whole decimal number with blanks around it. The size cache ends its lines with CR LF
// and is split at the LF, so Trim has to take off the CR left at the end of each line.
bool ParseInt64(std::string_view text, std::int64_t& value) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    const char* first = t.data();
    // std::from_chars takes a '-' but no '+', so a leading '+' is stepped over here.
    if (*first == '+') ++first;
    const auto res = std::from_chars(first, t.data() + t.size(), value);
    // Both tests are needed: ec catches a missing or overflowing number, and ptr catches text
    // behind the digits, as in "12x".
    return res.ec == std::errc() && res.ptr == t.data() + t.size();
}

bool IsDotName(std::string_view name) {
    return name == "." || name == "..";
}

// The extension of a file name from its last '.', '' without one.
std::string_view Extension(std::string_view name) {
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// The folder part of a file name (up to its last '/'), '' without one.
std::string FileFolder(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    return slash == std::string_view::npos ? std::string()
                                           : std::string(fileName.substr(0, slash + 1));
}

void Totals(std::string_view folder, std::int64_t& size, std::int64_t& count, bool refresh,
            int depth);

// Gets the totals from the disk: files directly in the folder are added up here, and each
// subfolder goes back through Totals, which may answer from that subfolder's own cache unless
// refresh is set. The result is added to size and count, not assigned.
void WalkTotals(std::string_view folder, std::int64_t& size, std::int64_t& count, bool refresh,
                int depth) {
    const TDirectoryCacheType mode = CacheMode();
    const std::string base = WithSlash(folder);
    const std::int64_t yesterday = static_cast<std::int64_t>(std::time(nullptr)) - 86400;
    std::int64_t total = 0;
    std::int64_t files = 0;
    TStringList subdirs;
    TSearchRec rec;
    if (FindFirst(base + "*", faAnyFile, rec) == 0) {
        do {
            if (IsDotName(rec.Name)) continue;
            if (rec.Attr & faDirectory) {
                // Noted before the link and depth checks, so the subfolder cache also names
                // folders whose contents are not counted.
                subdirs.Add(rec.Name);
                // A link to a folder is listed but not followed: it may point
                // back up the tree or out of the mail folder.
                if ((rec.Attr & faSymLink) || depth >= kMaxWalkDepth) continue;
                std::int64_t s = 0;
                std::int64_t c = 0;
                Totals(base + rec.Name + "/", s, c, refresh, depth + 1);
                if (mode == dctWave) Sleep(5);
                total += s;
                files += c;
            } else if (Extension(rec.Name) == CopyTempExt) {
                // A temporary copy left behind by a failed copy.
                if (rec.Time != 0 && rec.Time < yesterday) RemoveFile(base + rec.Name);
            } else {
                total += rec.Size;
                ++files;
            }
        } while (FindNext(rec) == 0);
        FindClose(rec);
    }
    // The lock covers just the two writes. Holding it through the walk would block every other
    // cache update for as long as a large tree takes.
    if (mode != dctNone) {
        TGlobalLockGuard lock(tlFile);
        WriteFolderSizeCache(base, total, files);
        WriteSubdirsCache(base, subdirs);
    }
    size += total;
    count += files;
}

// Chooses between cache and walk. Since refresh is handed down through WalkTotals, setting it
// bypasses the size caches of the whole subtree, not just that of the top folder.
void Totals(std::string_view folder, std::int64_t& size, std::int64_t& count, bool refresh,
            int depth) {
    const TDirectoryCacheType mode = CacheMode();
    if (mode != dctNone && !refresh) {
        const std::int32_t modTime = GetFileModTime(FolderFile(folder, kFolderSizeCacheName));
        // Wave mode enters here even when the time is 0, so it never gets to the walk below unless
        // refresh is set.
        if (IsFresh(modTime) || mode == dctWave) {
            std::int64_t s = 0;
            std::int64_t c = 0;
            if (ReadFolderSizeCache(folder, s, c)) {
                size += s;
                count += c;
                return;
            }
            // A folder without size.dat counts as empty in wave mode.
            if (mode == dctWave) return;
        }
    }
    WalkTotals(folder, size, count, refresh, depth);
}

// Adds the deltas to every folder from Folder up to Root, while within it.
void AdjustChain(std::string_view folder, std::string_view root, std::int64_t sizeDelta,
                 std::int64_t countDelta) {
    // An empty root is a prefix of every path, so without this test the climb would go on past the
    // mail folder.
    if (root.empty() || (sizeDelta == 0 && countDelta == 0)) return;
    AddToFolderSizes(folder, root, sizeDelta, countDelta);
}

// An entry to act on: the folder that holds it, opened once, and its name.
// Below a server root the folders on the way are opened from the root
// without following a link (so a folder swapped for a link is refused);
// elsewhere the holding folder is opened by its name.
struct TItem {
    TConfinedFolder Parent;
    std::string Name;
    // Tells that the holder is open and the name is acceptable, not that the entry exists.
    // Destinations that are yet to be created rely on this.
    bool IsOpen() const { return Parent.IsOpen() && IsConfinedName(Name); }
};

// Splits a path into an opened holder and a last name. Each refusal returns an item whose IsOpen()
// is false, so callers need just that one test. Outside the server roots, "/data/x/y/" gives the
// holder "/data/x" and the name "y".
TItem OpenItem(std::string_view path, bool createParent = false) {
    TItem item;
    std::string text = SetTrailingSlash(path, false);
    // System calls end a path at the first NUL, so a text containing one would reach a different
    // entry than the one checked here.
    if (text.empty() || text.find('\0') != std::string::npos) return item;
    TServerPath server;
    if (SplitServerPath(text, server)) {
        // The root itself is never an entry of these operations.
        if (server.IsRoot()) return item;
        item.Parent = OpenServerParent(server, createParent);
        item.Name = server.Name();
        return item;
    }
    if (PathClimbsOut(text)) return item;
    const std::size_t slash = text.find_last_of('/');
    // "a" is held by ".", "/a" by "/", and "/x/a" by "/x". Without the middle case the holder of
    // "/a" would be an empty text.
    const std::string parent = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? "/"
                                                          : text.substr(0, slash);
    item.Name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (createParent && !FolderExists(parent)) ForceDirectories(parent + "/");
    item.Parent = OpenConfinedFolder(parent, "");
    return item;
}

// The size of the regular file an entry holds; -1 when it holds none.
std::int64_t ItemFileSize(const TItem& item) {
    struct stat st {};
    // -1 keeps "no file there" apart from a file of 0 bytes. Callers derive the count delta from
    // that difference.
    if (!ConfinedStat(item.Parent, item.Name, st) || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

bool ItemIsFolder(const TItem& item) {
    struct stat st {};
    return ConfinedStat(item.Parent, item.Name, st) && S_ISDIR(st.st_mode);
}

// The folder a cache file goes into, opened as an entry's holder is.
TConfinedFolder OpenCacheFolder(std::string_view folder) {
    TServerPath server;
    const std::string text = SetTrailingSlash(folder, false);
    if (SplitServerPath(text, server)) return OpenServerFolder(server);
    return OpenConfinedFolder(text, "");
}

// The largest subdirs.dat read.
constexpr std::uint64_t kMaxSubdirsSize = 16u << 20;

// Adds the safe names among the lines of a subdirs.dat text to List.
void AddSubdirsLines(std::string_view text, TStringList& list) {
    // Names are appended to what the list already holds. A line such as ".." or one with a '/' is
    // dropped, because joined to a path it would lead to another folder.
    TStringList lines;
    lines.SetText(std::string(text));
    for (const std::string& line : lines)
        if (IsSafeFolderName(line)) list.Add(line);
}

// Writes List as the subdirs.dat of Folder, open as Dir: one name a line,
// CR LF after each.
void WriteSubdirsCacheAt(const TConfinedFolder& dir, std::string_view folder,
                         const TStringList& list) {
    std::string text;
    for (const std::string& item : list) {
        text += item;
        text += "\r\n";
    }
    // A failed write is logged and not returned to the caller, since the names can be listed from
    // the disk again.
    if (!ConfinedWriteFile(dir, kSubdirsCacheName, text))
        CallLoggingProc("Cannot write " + FolderFile(folder, kSubdirsCacheName));
}

}  // namespace

TConfinedFolder OpenMailboxFolder(std::string_view folder) {
    return OpenCacheFolder(folder);
}

bool IsSafeFolderName(std::string_view name) {
    if (name.empty() || IsDotName(name)) return false;
    // The length 3 is spelled out because a string_view made from the bare literal would end at
    // the NUL and leave it out of the set.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// ---------------------------------------------------------------------------
// POP-before-SMTP

bool CheckPOPBeforeSMTP(std::string_view clientAddress, bool registerClient) {
    // One file of fixed-size records serves both uses: registering stores the client's address
    // with the current time, and checking looks the address up. The lock spans the scan and the
    // write, so two registrations cannot settle on the same slot.
    TGlobalLockGuard lock(tlPOPSMTP);
    const std::string path = ConfigFolder() + std::string(kPOPSMTPFileName);
    TBinaryFile f;
    AssignFileName(f, path);
    bool opened;
    if (registerClient)
        opened = PathExists(path) ? f.Reset(sizeof(TPOPSMTPRecord), fmOpenReadWrite)
                                  : f.Rewrite(sizeof(TPOPSMTPRecord));
    else
        opened = f.Reset(sizeof(TPOPSMTPRecord), fmOpenRead);
    // A check before the file exists ends here with false, as only a registration creates it.
    if (!opened) return false;

    const TDateTime now = Now();
    // TDateTime counts in days, so the setting in minutes is divided by 1440: 30 minutes become
    // about 0.0208.
    const double validity = MailServer().Config.C_Mail_Security_Relay_POPSMTPInt / 1440.0;
    // Records hold the address cut to its capacity; compare with that form
    // so that a long address still finds its own record.
    const ShortString<55> key(clientAddress);
    bool result = false;
    TPOPSMTPRecord rec;
    std::int32_t got = 0;
    while (f.BlockRead(&rec, 1, got) && got == 1) {
        const TDateTime last = rec.LastLogin;
        if (registerClient) {
            // The first record that is the client's own or has expired is reused. Reading has
            // already moved past it, hence the step back: after the third record the position is
            // 3, and the seek goes to 2. With no such record the scan ends at the end of the file
            // and the write below appends.
            if (rec.ClientAddress == key.view() || last + validity < now) {
                f.Seek(f.FilePos() - 1);
                break;
            }
        } else if (rec.ClientAddress == key.view()) {
            // An address may occur twice when its registration took an expired slot ahead of an
            // older record. The first match is then the newest, because a registration never goes
            // beyond the client's first record. A login exactly as old as the validity still
            // counts.
            result = !(now > last + validity);
            break;
        }
    }
    if (registerClient) {
        TPOPSMTPRecord fresh;
        fresh.ClientAddress = key;
        fresh.LastLogin = now;
        std::int32_t written = 0;
        result = f.BlockWrite(&fresh, 1, written) && written == 1;
    }
    f.Close();
    return result;
}

// ---------------------------------------------------------------------------
// Cache files

bool ReadFolderSizeCache(std::string_view folder, std::int64_t& size, std::int64_t& count) {
    // The outputs are set to 0 first and filled only once both lines have parsed, so a false
    // return never leaves half a result. The text "1200\r\n3\r\n" means 1200 bytes in 3 files.
    size = 0;
    count = 0;
    if (folder.empty()) return false;
    std::string text;
    if (!ConfinedReadFile(OpenCacheFolder(folder), kFolderSizeCacheName, text, 4096)) return false;
    const std::size_t lf = text.find('\n');
    // The line feed after the size is required, while the one after the count may be missing.
    if (lf == std::string::npos) return false;
    std::string_view second = std::string_view(text).substr(lf + 1);
    const std::size_t lf2 = second.find('\n');
    if (lf2 != std::string_view::npos) second = second.substr(0, lf2);
    std::int64_t s = 0;
    std::int64_t c = 0;
    if (!ParseInt64(std::string_view(text).substr(0, lf), s) || !ParseInt64(second, c))
        return false;
    size = s;
    count = c;
    return true;
}

void WriteFolderSizeCache(std::string_view folder, std::int64_t size, std::int64_t count) {
    if (folder.empty()) return;
    const TConfinedFolder dir = OpenCacheFolder(folder);
    if (!dir.IsOpen()) return;
    // In wave mode Totals takes a missing size cache as an empty folder, so an empty folder needs
    // no file. An old file has to be removed, as it would go on reporting its former totals.
    if (CacheMode() == dctWave && size == 0 && count == 0) {
        ConfinedRemoveFile(dir, kFolderSizeCacheName);
        return;
    }
    if (!ConfinedWriteFile(dir, kFolderSizeCacheName,
                           IntToStr(size) + "\r\n" + IntToStr(count) + "\r\n"))
        CallLoggingProc("Cannot write " + FolderFile(folder, kFolderSizeCacheName));
}

// Does not look at the age of the file; that is up to the caller, as in ListSubfolders. Names are
// appended to the list.
bool ReadSubdirsCache(std::string_view folder, TStringList& list) {
    if (folder.empty()) return false;
    std::string text;
    if (!ConfinedReadFile(OpenCacheFolder(folder), kSubdirsCacheName, text, kMaxSubdirsSize))
        return false;
    AddSubdirsLines(text, list);
    return true;
}

// Takes no lock itself. The callers here hold tlFile, as they do for WriteFolderSizeCache.
void WriteSubdirsCache(std::string_view folder, const TStringList& list) {
    if (folder.empty()) return;
    const TConfinedFolder dir = OpenCacheFolder(folder);
    if (!dir.IsOpen()) return;
    WriteSubdirsCacheAt(dir, folder, list);
}

// Reads, adds and writes under one lock, so that of two deltas arriving together neither is lost.
// A folder without a readable size cache is left alone and gives false: a delta with no base to
// add to would be stored as if it were the total.
bool AddToFolderSizeCache(std::string_view folder, std::int64_t sizeDelta,
                          std::int64_t countDelta) {
    TGlobalLockGuard lock(tlFile);
    std::int64_t size = 0;
    std::int64_t count = 0;
    if (!ReadFolderSizeCache(folder, size, count)) return false;
    // Totals stop at 0: a cached size of 100 with a delta of -150 becomes 0, not -50.
    size = std::max<std::int64_t>(0, size + sizeDelta);
    count = std::max<std::int64_t>(0, count + countDelta);
    WriteFolderSizeCache(folder, size, count);
    return true;
}

bool UpdateSubdirsList(std::string_view folder, std::string_view removeName,
                       std::string_view addName) {
    const std::string mail = MailFolder();
    if (mail.empty() || !IsSubPath(mail, WithSlash(folder), false)) return false;
    // ListSubfolders takes tlFile again when it has to rebuild the cache, so the lock must allow a
    // second entry by the same thread.
    TGlobalLockGuard lock(tlFile);
    TStringList list;
    // Set before any lookup, so that "Work" and "work" stay two folders.
    list.SetCaseSensitive(true);
    ListSubfolders(folder, list, true);
    // The listing may come from an old cache or from a disk that already shows the change. So a
    // name to remove may be absent already, and a name to add may be present already and must not
    // be entered twice.
    if (!removeName.empty()) {
        const int i = list.IndexOf(removeName);
        if (i >= 0) list.Delete(i);
    }
    if (!addName.empty() && list.IndexOf(addName) < 0) list.Add(std::string(addName));
    WriteSubdirsCache(folder, list);
    return true;
}

// ---------------------------------------------------------------------------
// Paths

void SplitFolderPath(std::string_view folder, std::string& parent, std::string& name) {
    // "/mail/a/b/" gives the parent "/mail/a/" and the name "b", and "b" alone gives an empty
    // parent. One trailing '/' is dropped before the split. The parent keeps its own, so it can be
    // split again to climb further.
    std::string_view f = folder;
    if (!f.empty() && f.back() == '/') f.remove_suffix(1);
    const std::size_t slash = f.find_last_of('/');
    if (slash == std::string_view::npos) {
        parent.clear();
        name = std::string(f);
        return;
    }
    parent = std::string(f.substr(0, slash + 1));
    name = std::string(f.substr(slash + 1));
}

std::string GetParentFolder(std::string_view folder) {
    std::string parent;
    std::string name;
    SplitFolderPath(folder, parent, name);
    return parent;
}

// Compares plain text and resolves nothing. The root needs its trailing '/', as "/mail" would also
// match "/mail2/". With strict, the root itself does not count: "/mail//" is first cut to "/mail/"
// and is then no longer than that root.
bool IsSubPath(std::string_view root, std::string_view path, bool strict) {
    if (strict) {
        while (path.size() >= 2 && path.substr(path.size() - 2) == "//") path.remove_suffix(1);
        if (path.size() <= root.size()) return false;
    } else if (path.size() < root.size()) {
        return false;
    }
    return path.substr(0, root.size()) == root;
}

// For "/mail/d/u/" and the root "/mail/", the caches of u, d and mail are adjusted, and the climb
// ends at "/". The result true means that the folder lies within the root, not that a cache was
// changed.
bool AddToFolderSizes(std::string_view folder, std::string_view root, std::int64_t sizeDelta,
                      std::int64_t countDelta) {
    std::string current = WithSlash(folder);
    if (!IsSubPath(root, current, false)) return false;
    // Each step is strictly shorter, so the climb ends at the first folder
    // outside Root (or at the empty text).
    while (!current.empty() && IsSubPath(root, current, false)) {
        // The result is ignored on purpose of the climb: a folder without a size cache must not
        // keep its parents from being adjusted.
        AddToFolderSizeCache(current, sizeDelta, countDelta);
        std::string parent = GetParentFolder(current);
        if (parent.size() >= current.size()) break;
        current = std::move(parent);
    }
    return true;
}

// Takes the state before a file is written: the size to subtract later and the number of files to
// add. An existing file of 300 bytes gives 300 and 0, a missing one gives 0 and 1.
void GetFileSizeForUpdate(std::string_view fileName, std::int64_t& size, std::int32_t& newFiles) {
    const std::int64_t existing = GetFileSizeEx(fileName);
    if (existing >= 0) {
        size = existing;
        newFiles = 0;
    } else {
        size = 0;
        newFiles = 1;
    }
}

// Does not ask LiveUpdate, which is left to the caller. A name without a '/' has no folder to
// adjust and is ignored.
void UpdateFileFolderSize(std::string_view fileName, std::int64_t sizeDelta,
                          std::int64_t countDelta) {
    const std::string mail = MailFolder();
    if (mail.empty()) return;
    const std::string folder = FileFolder(fileName);
    if (folder.empty()) return;
    AddToFolderSizes(folder, mail, sizeDelta, countDelta);
}

// To be called once the file is in place, since its size is read from the disk and added as one
// new file.
void AddFileToFolderSize(std::string_view fileName) {
    const std::int64_t size = GetFileSizeEx(fileName);
    if (size < 0) return;
    UpdateFileFolderSize(fileName, size, 1);
}

// ---------------------------------------------------------------------------
// Folders

bool EnsureFolder(std::string_view folder, bool /*flag*/) {
    if (FolderExists(SetTrailingSlash(folder, false))) return true;
    // CreateFolderTree returns nothing, so success is read from the disk afterwards. This also
    // accepts a folder that another thread made in the meantime.
    CreateFolderTree(folder);
    return FolderExists(SetTrailingSlash(folder, false));
}

// Goes up until it meets an existing folder and creates on the way back, so each MakeFolder finds
// its parent in place.
void CreateFolderTree(std::string_view folder) {
    const std::string f = SetTrailingSlash(folder, false);
    if (f.size() <= 2 || FolderExists(f)) return;
    std::string parent;
    std::string name;
    SplitFolderPath(f, parent, name);
    if (!parent.empty() && parent != f) CreateFolderTree(parent);
    MakeFolder(f);
    // Only a folder that is really there is entered in its parent's list. UpdateSubdirsList passes
    // over parents outside the mail folder.
    if (FolderExists(f) && !parent.empty()) UpdateSubdirsList(parent, "", name);
}

void ListSubfolders(std::string_view folder, TStringList& list, bool useCache) {
    const std::string base = WithSlash(folder);
    if (useCache) {
        const std::int32_t modTime = GetFileModTime(FolderFile(base, kSubdirsCacheName));
        if (modTime != 0 && (IsFresh(modTime) || CacheMode() == dctWave) &&
            ReadSubdirsCache(base, list))
            return;
    }
    // Collected apart from the caller's list, which may already hold names that must not end up in
    // this folder's cache file.
    TStringList found;
    TSearchRec rec;
    if (FindFirst(base + "*", faAnyFile, rec) == 0) {
        do {
            if ((rec.Attr & faDirectory) && !IsDotName(rec.Name)) found.Add(rec.Name);
        } while (FindNext(rec) == 0);
        FindClose(rec);
    }
    for (const std::string& name : found) list.Add(name);
    if (useCache) {
        TGlobalLockGuard lock(tlFile);
        WriteSubdirsCache(base, found);
    }
}

// Lists through the opened folder, so the result belongs to that folder even if its path is
// renamed meanwhile. The folder text serves only the log message of a failed cache write.
void ListSubfoldersAt(const TConfinedFolder& dir, std::string_view folder, TStringList& list,
                      bool useCache) {
    if (!dir.IsOpen()) return;
    if (useCache) {
        // The file's time comes from the descriptor it is read through.
        std::string text;
        struct stat st {};
        if (ConfinedReadFile(dir, kSubdirsCacheName, text, kMaxSubdirsSize, &st)) {
            if (IsSubdirsCacheTimeFresh(static_cast<std::int32_t>(st.st_mtime))) {
                AddSubdirsLines(text, list);
                return;
            }
        }
    }
    TStringList found;
    ConfinedList(dir, [&](const std::string& name, const struct stat& st) {
        bool isFolder = S_ISDIR(st.st_mode);
        struct stat target {};
        // The entry's own status shows a link as a link. The call with flag 0 follows it, so a
        // link to a folder is listed as a folder, while a link that leads nowhere is left out.
        if (S_ISLNK(st.st_mode))
            isFolder =
                ::fstatat(dir.Fd(), name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
        if (isFolder) found.Add(name);
    });
    for (const std::string& name : found) list.Add(name);
    if (useCache) {
        TGlobalLockGuard lock(tlFile);
        WriteSubdirsCacheAt(dir, WithSlash(folder), found);
    }
}

// A missing cache, or one that is no regular file, gives 0, which IsSubdirsCacheTimeFresh takes as
// not fresh.
std::int32_t SubdirsCacheTimeAt(const TConfinedFolder& dir) {
    struct stat st {};
    if (!ConfinedStat(dir, kSubdirsCacheName, st) || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::int32_t>(st.st_mtime);
}

bool IsSubdirsCacheTimeFresh(std::int32_t modTime) {
    return modTime != 0 && (IsFresh(modTime) || CacheMode() == dctWave);
}

// Adds to size and count, so the caller sets their starting values. An empty folder name leaves
// both as they are.
void GetFolderTotals(std::string_view folder, std::int64_t& size, std::int64_t& count,
                     bool refresh) {
    if (folder.empty()) return;
    Totals(folder, size, count, refresh, 0);
}

// ---------------------------------------------------------------------------
// Change counts

namespace {

// Folders whose hashes fall on the same slot share a counter. A raised count therefore means that
// a folder may have changed, while an equal one means that no change of it was counted in between.
constexpr std::size_t kFolderCounters = 1024;
std::atomic<std::uint64_t> folderChanges[kFolderCounters];

// The text is hashed as given, so "/mail/a" and "/mail/a/" generally lead to different counters.
// Changes are noted here with the trailing '/', and a reader has to ask with the same form.
std::atomic<std::uint64_t>& FolderChanges(std::string_view folder) {
    return folderChanges[std::hash<std::string_view>{}(folder) % kFolderCounters];
}

// Counts a change of the folder that holds the file FileName.
void NoteFileChange(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    if (slash != std::string_view::npos) NoteMailFolderChange(fileName.substr(0, slash + 1));
}

}  // namespace

// Counting starts at 0 with the process, so a single value says nothing; compare two readings from
// the same run.
std::uint64_t MailFolderChangeCount(std::string_view folder) {
    return FolderChanges(folder).load();
}

void NoteMailFolderChange(std::string_view folder) {
    ++FolderChanges(folder);
}

// ---------------------------------------------------------------------------
// File operations with cache upkeep

bool CopyMailFile(std::string_view source, std::string_view dest, bool failIfExists,
                  bool /*throughTemp*/) {
    // The copy always goes through a temporary file renamed into place.
    const TItem from = OpenItem(source);
    const TItem to = OpenItem(dest);
    if (!from.IsOpen() || !to.IsOpen()) return false;
    // Read before the copy, which replaces the file and with it the old size.
    const std::int64_t oldSize = ItemFileSize(to);
    if (!ConfinedCopyFile(from.Parent, from.Name, to.Parent, to.Name, failIfExists)) return false;
    NoteFileChange(dest);
    if (LiveUpdate()) {
        // Replacing 300 bytes with 500 adds 200 to the size and nothing to the count. A new file
        // of 500 bytes adds 500 and 1.
        const std::int64_t newSize = std::max<std::int64_t>(0, ItemFileSize(to));
        UpdateFileFolderSize(dest, newSize - std::max<std::int64_t>(0, oldSize),
                             oldSize < 0 ? 1 : 0);
    }
    return true;
}

// Both folders are opened once and kept for the life of the object, so linking many files does not
// resolve the paths again each time.
struct TMailFileLinks::TFolders {
    TConfinedFolder From;
    TConfinedFolder To;
};

namespace {

// Opens the folder by name inside its opened holder, so the checks of OpenItem cover the last part
// of the path too. A server root cannot be opened this way, since OpenItem refuses it as an entry.
TConfinedFolder OpenMailFolder(std::string_view folder) {
    const TItem item = OpenItem(folder);
    if (!item.IsOpen()) return {};
    return OpenConfinedFolderAt(item.Parent, item.Name);
}

}  // namespace

// A folder that could not be opened is not reported by the constructor.
TMailFileLinks::TMailFileLinks(std::string_view sourceFolder, std::string_view destFolder)
    : folders_(std::make_unique<TFolders>()), destFolder_(WithSlash(destFolder)) {
    folders_->From = OpenMailFolder(sourceFolder);
    folders_->To = OpenMailFolder(destFolder);
}

// Defined where TFolders is complete, because std::unique_ptr needs the full type to delete it.
TMailFileLinks::~TMailFileLinks() = default;

bool TMailFileLinks::Link(std::string_view sourceName, std::string_view destName) {
    // The entry to be replaced is examined before linking, when its size can still be read.
    // Putting 250 bytes in place of 100 adds 150 to the size and 0 to the count.
    struct stat old {};
    const bool replacing = ConfinedStat(folders_->To, destName, old) && S_ISREG(old.st_mode);
    if (!ConfinedLinkFile(folders_->From, sourceName, folders_->To, destName)) return false;
    NoteMailFolderChange(destFolder_);
    struct stat now {};
    if (LiveUpdate() && ConfinedStat(folders_->To, destName, now))
        UpdateFileFolderSize(destFolder_ + std::string(destName),
                             now.st_size - (replacing ? old.st_size : 0), replacing ? 0 : 1);
    return true;
}

bool CopyMailFolder(std::string_view source, std::string_view dest, bool recursive) {
    const std::string src = WithSlash(source);
    const std::string dst = WithSlash(dest);
    if (recursive) {
        const TItem from = OpenItem(src);
        // Missing folders above the destination are created. The source is opened without that, so
        // a mistyped source leaves no new folders behind.
        const TItem to = OpenItem(dst, true);
        if (!from.IsOpen() || !to.IsOpen()) return false;
        std::vector<std::string> skipped;
        const bool ok = ConfinedCopyTree(from.Parent, from.Name, to.Parent, to.Name, &skipped);
        for (const std::string& name : skipped)
            CallLoggingProc("Copy of " + src + ": " + name + " is no file or folder, left out");
        if (!ok) return false;
    } else if (!CopyFolderTree(src, dst, "", recursive, false)) {
        return false;
    }
    std::string parent;
    std::string name;
    SplitFolderPath(dst, parent, name);
    if (CacheMode() != dctNone && !parent.empty()) UpdateSubdirsList(parent, "", name);
    const std::string mail = MailFolder();
    if (LiveUpdate() && !mail.empty() && !parent.empty()) {
        std::int64_t size = 0;
        std::int64_t count = 0;
        // The amount comes from the source's size cache, not from counting the copy. Without that
        // cache the totals above the destination stay as they are until a walk renews them. The
        // climb starts at the parent, not at the copy itself.
        if (ReadFolderSizeCache(src, size, count)) AdjustChain(parent, mail, size, count);
    }
    return true;
}

bool DeleteMailFile(std::string_view fileName) {
    const TItem item = OpenItem(fileName);
    if (!item.IsOpen()) return false;
    // Taken before the removal. If the entry is no regular file this is -1, and no totals are
    // changed below.
    const std::int64_t size = ItemFileSize(item);
    if (!ConfinedRemoveFile(item.Parent, item.Name)) return false;
    NoteFileChange(fileName);
    if (LiveUpdate() && size >= 0) UpdateFileFolderSize(fileName, -size, -1);
    return true;
}

bool DeleteMailFolder(std::string_view folder, std::string_view mask, bool recursive) {
    const std::string dir = WithSlash(folder);
    std::int64_t size = 0;
    std::int64_t count = 0;
    // Read first, because the size cache lies inside the folder and is deleted along with it.
    const bool cached = ReadFolderSizeCache(dir, size, count);
    if (mask.empty() && recursive) {
        const TItem item = OpenItem(dir);
        if (!item.IsOpen() || !ItemIsFolder(item) || !ConfinedRemoveTree(item.Parent, item.Name))
            return false;
    } else if (!DeleteFolder(dir, mask, recursive)) {
        return false;
    }
    std::string parent;
    std::string name;
    SplitFolderPath(dir, parent, name);
    if (parent.empty()) return true;
    if (CacheMode() != dctNone) UpdateSubdirsList(parent, name, "");
    const std::string mail = MailFolder();
    // Without a cached total the removed amount is unknown, so the folders above keep their
    // totals.
    if (LiveUpdate() && cached && !mail.empty()) AdjustChain(parent, mail, -size, -count);
    return true;
}

bool MoveMailItem(std::string_view source, std::string_view dest) {
    const std::string src = SetTrailingSlash(source, false);
    const std::string dst = SetTrailingSlash(dest, false);
    const std::string mail = MailFolder();
    const TItem from = OpenItem(src);
    const TItem to = OpenItem(dst);
    if (!from.IsOpen() || !to.IsOpen()) return false;
    // Folders and files part here: a folder also changes the subfolder lists of both parents,
    // while a file changes just sizes and counts.
    if (ItemIsFolder(from)) {
        if (!ConfinedRename(from.Parent, from.Name, to.Parent, to.Name)) {
            // Another file system: a copy, then the source goes.
            if (errno != EXDEV || !ConfinedCopyTree(from.Parent, from.Name, to.Parent, to.Name))
                return false;
            ConfinedRemoveTree(from.Parent, from.Name);
        }
        std::string srcParent, srcName, dstParent, dstName;
        SplitFolderPath(src, srcParent, srcName);
        SplitFolderPath(dst, dstParent, dstName);
        const bool live = LiveUpdate();
        if (live || CacheMode() != dctNone) {
            // Removal comes before the addition, which also suits a rename within one parent: the
            // old name goes out of the list and the new one comes in.
            if (!srcParent.empty()) UpdateSubdirsList(srcParent, srcName, "");
            if (!dstParent.empty()) UpdateSubdirsList(dstParent, "", dstName);
        }
        if (live && !mail.empty()) {
            std::int64_t size = 0;
            std::int64_t count = 0;
            // The moved folder brings its size cache along, so it is read at the new place. Moving
            // 500 bytes from "/mail/a/x" to "/mail/b/x" takes 500 from a and gives 500 to b. In
            // "/mail/" the two steps cancel out, provided its cached total was at least 500, as
            // totals stop at 0.
            if (ReadFolderSizeCache(dst + "/", size, count)) {
                if (!srcParent.empty()) AdjustChain(srcParent, mail, -size, -count);
                if (!dstParent.empty()) AdjustChain(dstParent, mail, size, count);
            }
        }
        return true;
    }
    // A file. A destination it replaces leaves the destination folders.
    const std::int64_t replaced = ItemFileSize(to);
    if (!ConfinedRename(from.Parent, from.Name, to.Parent, to.Name)) {
        // errno must still be the one set by the rename, so no other call may come between the
        // two.
        if (errno != EXDEV || !ConfinedCopyFile(from.Parent, from.Name, to.Parent, to.Name, false))
            return false;
        // If the source cannot be removed, the copy is deleted again, so that a failed move does
        // not leave the file in both places.
        if (!ConfinedRemoveFile(from.Parent, from.Name)) {
            ConfinedRemoveFile(to.Parent, to.Name);
            return false;
        }
    }
    NoteFileChange(src);
    NoteFileChange(dst);
    if (LiveUpdate()) {
        const std::int64_t size = std::max<std::int64_t>(0, ItemFileSize(to));
        UpdateFileFolderSize(src, -size, -1);
        // Moving 400 bytes onto a file of 100 takes 400 and one file from the source folder, and
        // adds 300 and no file to the destination. Within a single folder that comes to 100 bytes
        // and one file less.
        UpdateFileFolderSize(dst, size - std::max<std::int64_t>(0, replaced), replaced < 0 ? 1 : 0);
    }
    return true;
}

bool GetFileSizeAndTime(std::string_view fileName, std::int32_t& size, std::int32_t& time) {
    size = 0;
    time = 0;
    if (fileName.empty()) return false;
    TSearchRec rec;
    // The search is used for its first record alone. faAnyFile matches folders too, so true does
    // not prove that the name is a regular file.
    if (FindFirst(fileName, faAnyFile, rec) != 0) return false;
    FindClose(rec);
    size = static_cast<std::int32_t>(rec.Size);
    time = rec.Time;
    return true;
}

}  // namespace corvane
