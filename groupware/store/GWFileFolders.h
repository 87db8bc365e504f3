// File folders that mirror a directory of the server: a Files folder whose
// folder parameters name a directory (path=/dir, set by an administrator)
// shows that directory's files as items, one Event row of the Files class
// per file. Opening a folder session on it brings the rows in line with the
// directory: rows of files that went are deleted, new files get rows, and
// rows of changed files (size or modification time) are rewritten. File
// names are compared without regard to ASCII case; sub-directories are not
// entered. A directory that cannot be listed changes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "groupware/session/GWSessions.h"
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

// Brings the file rows of the folder of entry Index (a folder session of a
// file folder) in line with its directory, in one transaction level of
// Session. Nothing for other entries.
void SyncFileFolder(TGWSessionObject& session, std::int32_t index);

// Writes the row of one file for entry Index through the event writer: an
// update of EventID, or a new row when EventID is empty.
void SaveFileRow(TGWSessionObject& session, std::int32_t index, const TSyncFileInfo& fileInfo,
                 const std::string& eventID);

}  // namespace corvane
