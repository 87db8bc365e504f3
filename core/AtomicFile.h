// Replacing a file whole, so that a reader in another process or thread
// sees either the old content or the new one and never a part.
//
// The new content goes to a temporary file beside the target (same folder,
// so the rename stays on one file system), is flushed to disk, and is then
// renamed over the target; the folder is flushed too, so that the rename
// survives a crash. A failed write leaves the old file untouched and no
// temporary behind. Every file that other processes read (settings.cfg,
// domains.cfg, domain.cfg, size.dat, ...) is written this way.
#pragma once

#include <string_view>

namespace corvane {

// Replaces FileName by Data. The new file keeps the permission bits and,
// where the process may give files away, the owner and group of the file
// it replaces (a new file gets 0666 under the process's umask). With
// CreateFolders, a missing folder is created with all its parents and the
// write is tried once more. False when the name is empty, longer than 255
// characters or holds a NUL, when it names a folder, or when any step
// fails.
bool ReplaceFileAtomic(std::string_view fileName, std::string_view data,
                       bool createFolders = false);

}  // namespace corvane
