// Replacing a file whole, so that a reader in another process or thread
// sees either the old content or the new one and never a part.
//
// The new content goes to a temporary file beside the target (same folder,
// so the rename stays on one file system), is flushed to disk, and is then
// renamed over the target. A failed write leaves the old file untouched and
// no temporary behind. Temporary files are named Target + ".tmp" + pid +
// "." + counter; those left behind by a process that was killed half-way
// (and the Target + ".XXXXXX" files of earlier builds for settings.cfg and
// domains.cfg) are removed the first time this process writes into their
// folder.
#pragma once

#include <functional>
#include <string_view>

namespace corvane {

// Replaces FileName by Data. The new file keeps the permission bits and,
// where allowed, the owner of the file it replaces (a new file gets 0666
// under the process's umask). With CreateFolders, a missing folder is
// created with all its parents and the write is tried once more. False
// when the name is empty, longer than the system's path limit or holds a
// NUL, or when any step fails; a failure is logged (through the platform
// logging hook) with the path and the system's error text.
bool ReplaceFileAtomic(std::string_view fileName, std::string_view data,
                       bool createFolders = false);

// ReplaceFileAtomic with the new content written by Write into the open
// temporary file (its descriptor, positioned at 0), for content too large
// to hold in memory; Write returns false to give up, which leaves the old
// file as it was.
bool ReplaceFileAtomicBy(std::string_view fileName, const std::function<bool(int fd)>& write,
                         bool createFolders = false);

// ReplaceFileAtomic for a file that holds a secret (a private key): the
// new file is mode 0600 from the moment it is created, whatever the mode of
// the file it replaces, so the secret is never readable by others.
bool ReplaceSecretFileAtomic(std::string_view fileName, std::string_view data,
                             bool createFolders = false);

// Flushes the entries of the folder Folder (its names: files created,
// renamed into it or removed) to disk; '' is the current folder. False
// when the folder cannot be opened or synced.
bool SyncFolder(std::string_view folder);

// Copies Src to Dst so that Dst is whole and on disk when the call
// returns: the copy goes to Dst + ".cpy", is flushed, renamed over Dst,
// and the folder is flushed after. Dst gets Src's modification time. False,
// with Dst as it was and no temporary left, on any error.
bool CopyFileDurable(std::string_view src, std::string_view dst);

// Removes the stale temporary files of ReplaceFileAtomic in Folder (ending
// with '/'): those of processes that no longer run, and any older than an
// hour. Files younger than a minute are always kept, so a write in
// progress in another process is never disturbed. The number removed.
int RemoveStaleTemporaryFiles(std::string_view folder);

}  // namespace corvane
