// Replacing a file whole, so that a reader in another process or thread
// sees either the old content or the new one and never a part.
//
// The new content goes to a temporary file beside the target (same folder,
// so the rename stays on one file system), is flushed to disk, and is then
// renamed over the target. A failed write leaves the old file untouched and
// no temporary behind.
#pragma once

#include <string_view>

namespace corvane {

// Replaces FileName by Data. The new file keeps the permission bits of the
// file it replaces (a new file gets 0666 under the process's umask). With
// CreateFolders, a missing folder is created with all its parents and the
// write is tried once more. False when the name is empty, longer than 255
// characters or holds a NUL, or when any step fails.
bool ReplaceFileAtomic(std::string_view fileName, std::string_view data,
                       bool createFolders = false);

}  // namespace corvane
