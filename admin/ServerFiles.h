// The log, file and folder methods of the server administration object in
// local mode: writing and reading the server's logs, purging old files,
// reading the text of a message file, base64 coding of a file, listings of
// files and folders, and moving, copying, deleting and registering files and
// folders of the mail store while keeping its size caches (size.dat) and
// subfolder lists (subdirs.dat) correct.
//
// Every path argument must be an absolute path below the installation
// folder or the mail folder, without ".." parts and without a symbolic link
// below that folder; any other path is refused (false or '') and logged.
// What was checked is what is used: the folders on the way are opened once
// from the root without following links, and every operation acts on those
// descriptors, so a folder swapped for a link meanwhile is refused, never
// followed. Links inside a copied or deleted tree are left out of a copy and
// removed as links.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Whether Path may be used by the file methods: absolute, no NUL, no ".."
// part, below the installation folder or the mail folder, and no existing
// part of it below that folder a symbolic link.
bool IsServerFilePath(std::string_view path);

// Writes Text (UTF-8) to the log of Kind (its low byte) with ID and Source.
// Options "level|flags": the first field is the level (empty: 1), the
// second the log flags (missing: 0; bit 0 keeps the whole text, bit 1
// flushes). True once handed to the log; false for a kind the log does not
// know.
bool DoLog(std::int32_t id, std::int32_t kind, std::string_view source, std::string_view text,
           std::string_view options);

// The lines of Kind's log of the day of Date (Unix seconds; 0 for today)
// inside Window: "hh:nn-hh:nn" (an empty end means 23:59), then optionally
// ';' and the filter terms separated by ';'. With Delete the day's log files
// of the kind are deleted instead and '' is answered.
std::string GetLogRecords(std::int32_t kind, std::int32_t date, std::string_view window,
                          bool deleteFiles);

// Deletes the regular files of Folder matching Masks (';'-separated, empty
// for all) that are at least Days old (their day plus Days not after
// today), in subfolders too with Recursive; names beginning with '.' are
// kept. False for a refused folder; true otherwise, whatever was deleted.
bool DeleteFiles(std::string_view folder, std::string_view masks, bool recursive,
                 std::int32_t days);

// The text of the message file File: the parts whose content type matches
// TypeMask (empty: "text/*"), collected until MaxLength bytes or MaxParts
// parts (0: no limit). UTF-8; '' when the file cannot be read.
std::string GetMessageContent(std::string_view file, std::string_view typeMask,
                              std::int32_t maxLength, std::int32_t maxParts);

// Writes the base64 form of Source into Target; false when either is
// refused or the coding fails.
bool Base64FileEncode(std::string_view source, std::string_view target);

// Every file (GetFileList) or folder (GetFolderList) of Folder, in
// subfolders too with Recursive, as its full path with a trailing '/' (files
// too), each followed by a line feed; parents come before their children.
std::string GetFileList(std::string_view folder, bool recursive);
std::string GetFolderList(std::string_view folder, bool recursive);

// The mail-store operations with cache upkeep; false when refused or when
// the operation fails (the caches then stay as they were).
bool MoveFileWithUpdate(std::string_view source, std::string_view target);
bool CopyFileWithUpdate(std::string_view source, std::string_view target, bool failIfExists);
bool DeleteFileWithUpdate(std::string_view file);
// Adds the existing file File (one file, its size) to the size caches of its
// folder and every parent up to the mail folder.
bool CacheFileWithUpdate(std::string_view file);
bool MoveDirWithUpdate(std::string_view source, std::string_view target);
// Copies the whole tree of Source to Target.
bool CopyDirRecWithUpdate(std::string_view source, std::string_view target);
bool DeleteDirRecWithUpdate(std::string_view folder);
// Enters Folder into its parent's subdirs.dat.
bool CacheDirWithUpdate(std::string_view folder);

}  // namespace corvane
