// File operations confined below a trusted root folder.
//
// A path that was checked by its text can change between the check and the
// use: a folder on the way may be swapped for a symbolic link to anywhere.
// These routines never look a path up by name again. A folder is opened
// once, part by part from the root, with O_NOFOLLOW and O_DIRECTORY; every
// later step works on that descriptor (openat, unlinkat, fstatat, renameat,
// mkdirat), so a link put in place of a checked folder is refused, never
// followed. The root itself is trusted and may be reached through links.
//
// Symbolic links below the root are never followed: an operation on a link
// acts on the link itself (a removal removes the link), a copy of a tree
// leaves links out, a read or a write of a link fails.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// An open folder (a directory descriptor) reached without following a link
// below its root; closed when it goes.
class TConfinedFolder {
  public:
    TConfinedFolder() = default;
    explicit TConfinedFolder(int fd) noexcept : fd_(fd) {}
    ~TConfinedFolder();
    TConfinedFolder(TConfinedFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TConfinedFolder& operator=(TConfinedFolder&& other) noexcept;
    TConfinedFolder(const TConfinedFolder&) = delete;
    TConfinedFolder& operator=(const TConfinedFolder&) = delete;

    bool IsOpen() const noexcept { return fd_ >= 0; }
    int Fd() const noexcept { return fd_; }

  private:
    int fd_ = -1;
};

// Whether Name can be one part of a path below a folder: not empty, not "."
// or "..", without '/' or NUL.
bool IsConfinedName(std::string_view name);

// Splits Relative at '/' into its parts (empty parts and "." dropped); false
// when a part is ".." or holds a NUL.
bool SplitConfinedParts(std::string_view relative, std::vector<std::string>& parts);

// Opens Root, then every part of Relative below it without following a
// link; with Create a missing part is made (mode 0777 less the umask). Not
// open when Root cannot be opened or a part is missing, a link, not a
// folder, or "..".
TConfinedFolder OpenConfinedFolder(std::string_view root, std::string_view relative,
                                   bool create = false);
// The same below an open folder.
TConfinedFolder OpenConfinedFolderAt(const TConfinedFolder& base, std::string_view relative,
                                     bool create = false);

// The entry Name of Folder as it is (a link is not followed); false when it
// does not exist.
bool ConfinedStat(const TConfinedFolder& folder, std::string_view name, struct stat& st);

// Reads the regular file Name of Folder whole into Data; false (Data '')
// when it is missing, a link, not a regular file, larger than MaxSize, or
// unreadable. Info, when given, receives the file's status as it was
// opened (the one descriptor serves both).
bool ConfinedReadFile(const TConfinedFolder& folder, std::string_view name, std::string& data,
                      std::uint64_t maxSize = UINT64_MAX, struct stat* info = nullptr);

// Replaces the entry Name of Folder by a regular file holding Data: written
// to a temporary file beside it, flushed, and renamed over it (a link in
// its place is replaced, never written through; a folder is not). The new
// file keeps the mode and, where allowed, the owner of the regular file it
// replaces, else gets 0666 less the umask. False when any step fails.
bool ConfinedWriteFile(const TConfinedFolder& folder, std::string_view name, std::string_view data);

// Removes the entry Name of Folder that is not a folder (a link goes as a
// link); false when it is missing, a folder or cannot be removed.
bool ConfinedRemoveFile(const TConfinedFolder& folder, std::string_view name);

// Removes the entry Name of Folder and, when it is a folder, everything in
// it, walking by descriptors (links inside are removed, never followed).
// Bytes and Files (when given) get the sizes and the number of the regular
// files removed. False when anything could not be removed (the rest is
// still removed) or the tree is deeper than 128 folders.
bool ConfinedRemoveTree(const TConfinedFolder& folder, std::string_view name,
                        std::int64_t* bytes = nullptr, std::int64_t* files = nullptr);

// Copies the regular file SourceName of Source to TargetName of Target
// through a temporary file renamed into place (the copy keeps the source's
// modification time); with FailIfExists an
// existing target is kept and the result is false. A link as the source is
// refused.
bool ConfinedCopyFile(const TConfinedFolder& source, std::string_view sourceName,
                      const TConfinedFolder& target, std::string_view targetName,
                      bool failIfExists);

// Copies the folder SourceName of Source to TargetName of Target (created
// when missing, merged when it exists): regular files and folders only;
// links and other special files are left out and their names added to
// Skipped (when given). False when a file or folder could not be copied.
bool ConfinedCopyTree(const TConfinedFolder& source, std::string_view sourceName,
                      const TConfinedFolder& target, std::string_view targetName,
                      std::vector<std::string>* skipped = nullptr);

// Gives TargetName of Target the regular file SourceName of Source under a
// second name (a hard link), put in place by a rename so that an existing
// target is replaced whole. False, with nothing changed, when the source is
// no regular file or the system refuses the link (across file systems, or
// on one without links).
bool ConfinedLinkFile(const TConfinedFolder& source, std::string_view sourceName,
                      const TConfinedFolder& target, std::string_view targetName);

// Renames the entry SourceName of Source to TargetName of Target (the entry
// itself, whatever it is); false when the system refuses (across file
// systems too).
bool ConfinedRename(const TConfinedFolder& source, std::string_view sourceName,
                    const TConfinedFolder& target, std::string_view targetName);

// Calls Visit with the name and the entry (not followed) of every entry of
// Folder but "." and "..", in the order the system lists them. False when
// the folder cannot be listed.
bool ConfinedList(const TConfinedFolder& folder,
                  const std::function<void(const std::string& name, const struct stat& st)>& visit);

}  // namespace corvane
