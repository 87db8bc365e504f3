// File folders that mirror a directory of the server: a Files folder whose
// folder parameters name a directory (path=/dir, set by an administrator)
// shows that directory's files as items, one Event row of the Files class
// per file. Opening a folder session on it brings the rows in line with the
// directory: rows of files that went are deleted, new files get rows, and
// rows of changed files (size or modification time) are rewritten. File
// names are compared without regard to ASCII case; sub-directories are not
// entered. A directory that cannot be listed changes nothing.
//
// Every directory a file folder names lies below the file folders' root
// (GWFileFoldersPath, the groupware folder's "files" unless calendar.dat
// names another): a relative path is taken below the root, an absolute one
// must lie below it, and ".." is refused. The directory and its files are
// reached from the root without following a symbolic link, so a link put
// below the root never leads out of it.
#pragma once

#include <cstdint>
#include <string>

#include "groupware/session/GWSessions.h"
#include "platform/os/ConfinedFiles.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// One regular file of the directory during a run.
struct TSyncFileInfo : public TObject {
    std::string Name;       // without the directory
    std::int64_t Size = 0;  // bytes
    // The modification time as local Unix seconds (the local date and
    // time read as if they were UTC).
    std::int32_t Time = 0;
    bool Seen = false;  // a row of the file exists
};

// The directory the path item of FolderParams names, below the file
// folders' root, with a trailing "/"; '' when there is no path, when it
// leaves the root (absolute elsewhere, "..", '\\' or NUL), or when a part of
// it below the root is missing, a symbolic link or no folder.
std::string FileFolderDirectory(std::string_view folderParams);
// Dir (a directory FileFolderDirectory gave) opened from the root without
// following a link; not open when Dir is not below the root.
TConfinedFolder OpenFileFolderDirectory(std::string_view dir);

// Brings the file rows of the folder of entry Index (a folder session of a
// file folder) in line with its directory, in one transaction level of
// Session. Nothing for other entries.
void SyncFileFolder(TGWSessionObject& session, std::int32_t index);

// Writes the row of one file for entry Index through the event writer: an
// update of EventID, or a new row when EventID is empty.
void SaveFileRow(TGWSessionObject& session, std::int32_t index, const TSyncFileInfo& fileInfo,
                 const std::string& eventID);

}  // namespace corvane
