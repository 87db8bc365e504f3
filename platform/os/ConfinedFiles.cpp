/*
 * Reads, writes, copies, links, renames and removes files and folder trees relative to open folder
 * descriptors. A relative path is split into parts and opened one level at a time without
 * following links; later calls then take a single name inside the opened folder. New contents go
 * into a hidden temporary file in the target folder, which takes the target's name only once it is
 * complete. Tree operations recurse with a depth limit and carry on past entries that fail,
 * reporting the failure at the end. Results are plain booleans or a folder that is not open.
 */
#include "platform/os/ConfinedFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/SecureRandom.h"

namespace corvane {
namespace {

// Each level of recursion keeps its folder descriptors open, one when removing and two when
// copying, so the limit bounds descriptors as well as stack.
constexpr int kMaxTreeDepth = 128;
// O_NOFOLLOW makes the open fail when the last component is a link, and O_CLOEXEC keeps the
// descriptor out of programs started later.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The system calls need a terminated string, which a string_view does not promise.
std::string CName(std::string_view name) {
    return std::string(name);
}

mode_t CurrentUmask() {
    // The mask can only be read by setting it, so a value is set and the old one put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped. An
// interrupted call is repeated; a result of 0 counts as failure, or the loop might never end.
// Empty data succeeds without a call.
bool WriteAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A hidden name beside the target for a file being made, random enough
// that no one else uses it (whoever creates it still excludes others).
std::string TemporaryName(std::string_view target, int attempt) {
    // This value serves when no random bytes can be had; the attempt number in it gives the next
    // try a different name.
    std::uint64_t r = static_cast<std::uint64_t>(::getpid()) + static_cast<unsigned>(attempt);
    try {
        SecureRandomFill(&r, sizeof r);
    } catch (const ESecureRandomError&) {
        // Exclusive creation still keeps the name from being anyone else's.
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(r));
    // With the target cut to 200 bytes the name has at most 1 + 200 + 21 = 222, below the usual
    // limit of 255 for a file name.
    return '.' + std::string(target.substr(0, 200)) + suffix;
}

// A new file beside the target, under a name no one else uses; -1 when it
// cannot be made.
int OpenTemporary(int dirFd, std::string_view target, mode_t mode, std::string& tempName) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        tempName = TemporaryName(target, attempt);
        const int fd = ::openat(dirFd, tempName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a name already taken is worth another try; any other error would come back again.
        // On success the caller owns both the descriptor and the file, and has to rename or remove
        // it.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Opens the regular file Name of DirFd for reading without following a link
// or blocking on a special file.
int OpenRegular(int dirFd, std::string_view name, struct stat& st) {
    if (!IsConfinedName(name)) return -1;
    const int fd =
        ::openat(dirFd, CName(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // The type is read from the descriptor, so it is that of the file really opened, even if the
    // name has since been given to another.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK was needed for the open only, where a FIFO could wait; reading goes on in the
    // normal mode.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Writes what FromFd holds (from its start) into a new temporary file of
// DirFd and renames it to Name; with NoReplace an existing Name is kept and
// the result is false.
bool StoreFromFd(int fromFd, const struct stat& fromSt, int dirFd, std::string_view name,
                 bool noReplace) {
    std::string temp;
    // Mode 0600 keeps the unfinished copy to its owner; the final mode follows when the contents
    // are complete.
    const int out = OpenTemporary(dirFd, name, 0600, temp);
    if (out < 0) return false;
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fromFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read error marks the copy as failed, the end of the file does not; both leave the loop
        // at the next line.
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!WriteAll(out, std::string_view(buffer, static_cast<std::size_t>(n)))) {
            ok = false;
            break;
        }
    }
    // The source's mode less the umask: 0666 under a mask of 022 gives 0644.
    ok = ok && ::fchmod(out, fromSt.st_mode & 07777 & ~CurrentUmask()) == 0;
    // The copy keeps the source's modification time.
    const struct timespec times[2] = {fromSt.st_atim, fromSt.st_mtim};
    ok = ok && ::futimens(out, times) == 0;
    // The contents are flushed before the file gets its final name, so that the name does not
    // reach the disk ahead of them.
    ok = ok && ::fsync(out) == 0;
    // close stands first so that it runs after a failure too; its own result counts, as it can
    // report a late write error.
    ok = ::close(out) == 0 && ok;
    if (ok) {
        if (noReplace) {
            // A hard link never replaces: the target keeps what it held.
            ok = ::linkat(dirFd, temp.c_str(), dirFd, CName(name).c_str(), 0) == 0;
        } else {
            ok = ::renameat(dirFd, temp.c_str(), dirFd, CName(name).c_str()) == 0;
            // The rename has used up the temporary name, so nothing is left to remove. After a
            // hard link, successful or not, that name still exists and is removed below.
            if (ok) return true;
        }
    }
    ::unlinkat(dirFd, temp.c_str(), 0);
    return ok;
}

// Removes one entry, with all below it when it is a folder. A link is removed itself and its
// target left alone. The counters are added to, not reset, and count regular files only; either
// may be null.
bool RemoveTreeAt(int dirFd, const std::string& name, int depth, std::int64_t* bytes,
                  std::int64_t* files) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirFd, name.c_str(), 0) != 0) return false;
        if (S_ISREG(st.st_mode)) {
            if (bytes) *bytes += st.st_size;
            if (files) ++*files;
        }
        return true;
    }
    if (depth >= kMaxTreeDepth) return false;
    TConfinedFolder sub(::openat(dirFd, name.c_str(), kOpenFolder));
    if (!sub.IsOpen()) return false;
    bool ok = true;
    std::vector<std::string> names;
    // Names are gathered first, and the removal starts when the listing is done.
    if (!ConfinedList(
            sub, [&](const std::string& entry, const struct stat&) { names.push_back(entry); }))
        return false;
    // The recursive call stands left of && so that the remaining entries are still removed after
    // one has failed.
    for (const std::string& entry : names)
        ok = RemoveTreeAt(sub.Fd(), entry, depth + 1, bytes, files) && ok;
    // Removing the folder fails while anything is left in it, so a partial failure below shows
    // here too.
    return ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

// Copies the contents of one folder into another, made when missing. shown is the path below the
// top of the tree, used only for the entries of skipped.
bool CopyTreeAt(int fromDir, const std::string& fromName, int toDir, const std::string& toName,
                int depth, std::vector<std::string>* skipped, const std::string& shown) {
    if (depth >= kMaxTreeDepth) return false;
    TConfinedFolder from(::openat(fromDir, fromName.c_str(), kOpenFolder));
    if (!from.IsOpen()) return false;
    struct stat fromSt {};
    if (::fstat(from.Fd(), &fromSt) != 0) return false;
    // The owner's rights are added so that a copy of a read-only folder can be filled. An existing
    // folder is accepted and merged into; if the name belongs to a file or a link, the open below
    // fails.
    if (::mkdirat(toDir, toName.c_str(), (fromSt.st_mode & 07777) | 0700) != 0 && errno != EEXIST)
        return false;
    TConfinedFolder to(::openat(toDir, toName.c_str(), kOpenFolder));
    if (!to.IsOpen()) return false;
    bool ok = true;
    std::vector<std::pair<std::string, struct stat>> entries;
    if (!ConfinedList(from, [&](const std::string& name, const struct stat& st) {
            entries.emplace_back(name, st);
        }))
        return false;
    for (const auto& [name, st] : entries) {
        const std::string path = shown.empty() ? name : shown + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            ok = CopyTreeAt(from.Fd(), name, to.Fd(), name, depth + 1, skipped, path) && ok;
        } else if (S_ISREG(st.st_mode)) {
            // With false an existing file of the same name is replaced.
            ok = ConfinedCopyFile(from, name, to, name, false) && ok;
        } else if (skipped) {
            // Links, sockets, FIFOs and devices are not copied; they are reported by path, such as
            // "sub/name", and do not make the result false.
            skipped->push_back(path);
        }
    }
    return ok;
}

}  // namespace

TConfinedFolder::~TConfinedFolder() {
    if (fd_ >= 0) ::close(fd_);
}

// Closes the folder held so far and takes over the other's descriptor, leaving -1 behind so that
// only one object closes it. Without the test for self-assignment the object would close its own
// descriptor and then lose it.
TConfinedFolder& TConfinedFolder::operator=(TConfinedFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool IsConfinedName(std::string_view name) {
    // The length 2 is given because the literal would otherwise end at its NUL. A NUL in a name is
    // refused since a system call would read only the part before it.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Splits at slashes and drops empty parts and ".", so "/a//./b/" gives "a" and "b", and an empty
// path gives no parts and true. A ".." is refused wherever it stands, not resolved; parts may then
// hold the names before it, so use it only after true.
bool SplitConfinedParts(std::string_view relative, std::vector<std::string>& parts) {
    parts.clear();
    if (relative.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string_view::npos) slash = relative.size();
        const std::string_view part = relative.substr(start, slash - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = slash + 1;
    }
    return true;
}

TConfinedFolder OpenConfinedFolderAt(const TConfinedFolder& base, std::string_view relative,
                                     bool create) {
    std::vector<std::string> parts;
    if (!base.IsOpen() || !SplitConfinedParts(relative, parts)) return {};
    // No parts means the base folder itself. A duplicate is returned, so that the result and base
    // each close a descriptor of their own.
    if (parts.empty()) return TConfinedFolder(::fcntl(base.Fd(), F_DUPFD_CLOEXEC, 0));
    // The first level is opened below Base itself, each further one below
    // the level before it.
    TConfinedFolder current;
    int at = base.Fd();
    for (const std::string& part : parts) {
        int fd = ::openat(at, part.c_str(), kOpenFolder);
        if (fd < 0 && errno == ENOENT && create) {
            // EEXIST is fine here: someone else may have made the folder since the open failed.
            // Folders made before a later failure stay.
            if (::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) return {};
            fd = ::openat(at, part.c_str(), kOpenFolder);
        }
        // Assigning closes the level before, which is possible only now that the next one has been
        // opened from it.
        current = TConfinedFolder(fd);
        if (!current.IsOpen()) return {};
        at = current.Fd();
    }
    return current;
}

TConfinedFolder OpenConfinedFolder(std::string_view root, std::string_view relative, bool create) {
    if (root.empty() || root.find('\0') != std::string_view::npos) return {};
    // The root is the caller's choice and may be reached through links; the rule against links
    // starts below it. base closes on return, while the result has its own descriptor.
    const TConfinedFolder base(::open(CName(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return OpenConfinedFolderAt(base, relative, create);
}

bool ConfinedStat(const TConfinedFolder& folder, std::string_view name, struct stat& st) {
    if (!folder.IsOpen() || !IsConfinedName(name)) return false;
    // For a link this describes the link, not what it points to.
    return ::fstatat(folder.Fd(), CName(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ConfinedReadFile(const TConfinedFolder& folder, std::string_view name, std::string& data,
                      std::uint64_t maxSize, struct stat* info) {
    // Cleared first, and again after a failure, so false always comes with empty data.
    data.clear();
    if (!folder.IsOpen()) return false;
    struct stat st {};
    const int fd = OpenRegular(folder.Fd(), name, st);
    if (fd < 0) return false;
    if (info) *info = st;
    // A file too large by its stated size is refused before reading. The size is tested again in
    // the loop, because a file can grow or state no size.
    bool ok = static_cast<std::uint64_t>(st.st_size) <= maxSize;
    char buffer[65536];
    // A read shorter than asked for that brings the file to its size ends
    // it: a small file takes one read, not a second one that only finds its
    // end. (A file that tells no size, as those of /proc, is read to its
    // end.)
    const std::size_t expected = static_cast<std::size_t>(st.st_size);
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > maxSize) ok = false;
        // For 70000 bytes the second read brings 4464, is short and reaches the size, so reading
        // ends. A file of exactly 65536 fills the buffer and needs one more read to find its end.
        if (expected > 0 && static_cast<std::size_t>(n) < sizeof buffer && data.size() >= expected)
            break;
    }
    ::close(fd);
    if (!ok) data.clear();
    return ok;
}

bool ConfinedWriteFile(const TConfinedFolder& folder, std::string_view name,
                       std::string_view data) {
    if (!folder.IsOpen() || !IsConfinedName(name)) return false;
    struct stat old {};
    const bool replacing = ConfinedStat(folder, name, old);
    if (replacing && S_ISDIR(old.st_mode)) return false;
    // Only a regular file hands on its mode and owner. A link is itself replaced by a new file
    // with the default mode, 0644 under a mask of 022.
    const bool keep = replacing && S_ISREG(old.st_mode);
    const mode_t mode = keep ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    std::string temp;
    const int fd = OpenTemporary(folder.Fd(), name, 0600, temp);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data);
    // Keeping the owner is an attempt only, as it usually needs privileges, and its failure does
    // not stop the write. It comes before fchmod because a change of owner can clear the set-id
    // bits.
    if (keep && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void)::fchown(fd, old.st_uid, old.st_gid);
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::renameat(folder.Fd(), temp.c_str(), folder.Fd(), CName(name).c_str()) == 0;
    // Until the rename succeeds the target is untouched, so after a failure only the temporary
    // file has to go.
    if (!ok) ::unlinkat(folder.Fd(), temp.c_str(), 0);
    return ok;
}

bool ConfinedRemoveFile(const TConfinedFolder& folder, std::string_view name) {
    struct stat st {};
    // A missing name gives false, and so does a folder, which needs ConfinedRemoveTree.
    if (!ConfinedStat(folder, name, st) || S_ISDIR(st.st_mode)) return false;
    return ::unlinkat(folder.Fd(), CName(name).c_str(), 0) == 0;
}

bool ConfinedRemoveTree(const TConfinedFolder& folder, std::string_view name, std::int64_t* bytes,
                        std::int64_t* files) {
    if (!folder.IsOpen() || !IsConfinedName(name)) return false;
    // Only the top name needs the check; those below come from the folder listing.
    return RemoveTreeAt(folder.Fd(), CName(name), 0, bytes, files);
}

bool ConfinedCopyFile(const TConfinedFolder& source, std::string_view sourceName,
                      const TConfinedFolder& target, std::string_view targetName,
                      bool failIfExists) {
    if (!source.IsOpen() || !target.IsOpen() || !IsConfinedName(targetName)) return false;
    struct stat st {};
    // Spares a useless copy when the target is already there. Should the name appear during the
    // copy, the hard link in StoreFromFd still refuses to replace it. sourceName is checked in
    // OpenRegular.
    if (failIfExists && ConfinedStat(target, targetName, st)) return false;
    const int fd = OpenRegular(source.Fd(), sourceName, st);
    if (fd < 0) return false;
    const bool ok = StoreFromFd(fd, st, target.Fd(), targetName, failIfExists);
    ::close(fd);
    return ok;
}

bool ConfinedLinkFile(const TConfinedFolder& source, std::string_view sourceName,
                      const TConfinedFolder& target, std::string_view targetName) {
    if (!source.IsOpen() || !target.IsOpen() || !IsConfinedName(sourceName) ||
        !IsConfinedName(targetName))
        return false;
    struct stat st {};
    if (::fstatat(source.Fd(), CName(sourceName).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    // Linked under a hidden name first, then renamed over the target: the
    // target is either what it was or the whole file, never anything else.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string temp = TemporaryName(targetName, attempt);
        // Hard links do not reach across file systems; the call then fails and the target stays as
        // it was.
        if (::linkat(source.Fd(), CName(sourceName).c_str(), target.Fd(), temp.c_str(), 0) != 0) {
            // The hidden name is taken, so the next attempt makes another.
            if (errno == EEXIST) continue;
            return false;
        }
        if (::renameat(target.Fd(), temp.c_str(), target.Fd(), CName(targetName).c_str()) == 0)
            return true;
        ::unlinkat(target.Fd(), temp.c_str(), 0);
        return false;
    }
    return false;
}

bool ConfinedCopyTree(const TConfinedFolder& source, std::string_view sourceName,
                      const TConfinedFolder& target, std::string_view targetName,
                      std::vector<std::string>* skipped) {
    if (!source.IsOpen() || !target.IsOpen() || !IsConfinedName(sourceName) ||
        !IsConfinedName(targetName))
        return false;
    // Depth 0 and an empty path start the recursion, so skipped entries are named without the top
    // folder.
    return CopyTreeAt(source.Fd(), CName(sourceName), target.Fd(), CName(targetName), 0, skipped,
                      "");
}

bool ConfinedRename(const TConfinedFolder& source, std::string_view sourceName,
                    const TConfinedFolder& target, std::string_view targetName) {
    if (!source.IsOpen() || !target.IsOpen() || !IsConfinedName(sourceName) ||
        !IsConfinedName(targetName))
        return false;
    // An existing target file is replaced in one step. Between file systems the call fails, and
    // nothing is copied instead.
    return ::renameat(source.Fd(), CName(sourceName).c_str(), target.Fd(),
                      CName(targetName).c_str()) == 0;
}

bool ConfinedList(
    const TConfinedFolder& folder,
    const std::function<void(const std::string& name, const struct stat& st)>& visit) {
    if (!folder.IsOpen()) return false;
    // Opening "." gives a descriptor with its own read position, which closedir may close; the
    // caller's folder stays open and unmoved.
    const int fd = ::openat(folder.Fd(), ".", kOpenFolder);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // The names are read to the end before the first visit, so visit may add or remove entries
    // without disturbing the reading.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        struct stat st {};
        // An entry gone since the listing is passed over, and the result is still true.
        if (::fstatat(folder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) visit(name, st);
    }
    return true;
}

}  // namespace corvane
