// The file layer under the server: deadlines, relative paths, safe copy and
// move through a ".cpy" temporary, sizes and time stamps, child processes,
// recursive copy and delete of folder trees, date macros in file names, a
// buffered line reader, and thin wrappers over the run-time file calls.
//
// Paths use '/'; folders passed in may or may not end with '/'. The Boolean
// flags named ViaFileLayer, UseSearch or Flag select a variant of the file
// layer that behaves the same on this platform. Nothing here holds a lock;
// concurrent users of one file rely on the locks of their own components.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/FindFiles.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/rtl/SystemFiles.h"

namespace corvane {

// ---------------------------------------------------------------------------
// Deadlines

// The moment at which a wait ends, on a monotonic clock: setting the wall
// clock neither stretches nor cuts it.
struct TTimeOut {
    std::chrono::steady_clock::time_point Deadline{};
};

// TimeOut := now + Milliseconds.
void SetTimeOut(std::uint32_t milliseconds, TTimeOut& timeOut);
// True once now >= TimeOut.
bool TimeOutElapsed(const TTimeOut& timeOut);

// ---------------------------------------------------------------------------
// Paths

// The characters of Path after its first Length(Folder), without one
// leading '/'. Path is not checked to begin with Folder.
std::string GetRelativePath(std::string_view folder, std::string_view path);
// True when Folder is '' or ".", when Path equals Folder, or when Path
// begins with Folder + '/', all ignoring ASCII case.
bool IsPathInFolder(std::string_view folder, std::string_view path);

// ---------------------------------------------------------------------------
// Copy and move

// The suffix of the temporary file of a safe copy; the folder-size walk
// skips files that end with it.
inline constexpr std::string_view CopyTempExt = ".cpy";

// Copies Src to Dst; false when FailIfExists is set and Dst exists, or on
// any error. With ThroughTemp the copy goes to Dst + ".cpy" and is renamed
// over Dst, so readers see Dst whole-old or whole-new and a failed copy
// leaves Dst untouched and no ".cpy" behind. Without it Dst is written in
// place (a failed copy may leave it partly written). Dst gets Src's
// modification time. Copying a file onto itself in place fails without
// touching it. Never raises.
bool CopyFileSafe(std::string_view src, std::string_view dst, bool failIfExists, bool viaFileLayer,
                  bool throughTemp);
// Flushes the data of the file FileName to disk; false when it cannot be
// opened or synced.
bool SyncFile(std::string_view fileName);
// Told the name of every file SyncFile and every folder SyncFolder flushed
// to disk (after the flush), for the tests that check what an accepted
// message leaves durable.
using TFileSyncedHook = THook<void(std::string_view name)>;
TFileSyncedHook& FileSyncedHook();
// Renames Src to Dst (replacing Dst). When the rename fails (another file
// system), copies Src to Dst + ".cpy", renames that over Dst and deletes
// Src; a failed copy leaves the old Dst and no partial file, and a Src that
// cannot be deleted takes the new Dst away again. True on success.
bool MoveFile(std::string_view src, std::string_view dst, bool viaFileLayer = false);
// MoveFile.
bool RelocateFile(std::string_view src, std::string_view dst, bool viaFileLayer = false);
// Copies Count bytes of Src from byte Offset (fewer at its end) into a new
// Dst; true on success, false on any error (a negative Offset among them).
bool CopyFileRange(std::string_view src, std::string_view dst, bool shareFlag, std::int64_t offset,
                   std::int64_t count);

// ---------------------------------------------------------------------------
// File facts (the first entry a search with every attribute finds for the
// name made absolute; a mask gives its first match)

// Size in bytes, -1 when nothing is found.
std::int64_t GetFileSizeEx(std::string_view fileName, bool useSearch = false);
std::int64_t GetFileSizeViaSearch(std::string_view fileName, bool useSearch = true);
// Modification time in Unix seconds, 0 when nothing is found (or the name
// is longer than MaxFileNameLength).
std::int32_t GetFileModTime(std::string_view fileName, bool useSearch = false);
std::int32_t GetFileModTimeViaSearch(std::string_view fileName, bool useSearch = true);
// The attribute bits (faDirectory and the others of FindFiles.h), -1 when
// nothing is found.
std::int32_t GetFileAttr(std::string_view fileName, bool useSearch = false);
std::int32_t GetFileAttrViaSearch(std::string_view fileName, bool useSearch = true);
// Sets access and modification time of FileName to UnixTime; false when
// that fails (or the name is longer than MaxFileNameLength).
bool SetFileModTime(std::string_view fileName, std::int32_t unixTime, bool viaFileLayer = false);
// The modification time as a local date-time (GetFileAge converted; a
// missing file gives the date-time of Unix second -1).
TDateTime GetFileAgeDateTime(std::string_view fileName);
// GetFileAgeDateTime of Path without a trailing '/' (so folders work too).
TDateTime GetFileDateTime(std::string_view path, bool flag = false);
// The 64-bit size of a search record.
std::int64_t SearchRecSize(const TSearchRec& rec);

// ---------------------------------------------------------------------------
// Processes

// Starts Program (looked up on the search path) in a child process with the
// items of Params split at every blank as its arguments (consecutive
// blanks give empty items; a final blank adds none). The child closes
// descriptors 3 to 1023 with KeepStdHandles, 0 to 1023 without, and starts
// a session of its own; when the program cannot be run it exits with 127.
// Unless NoWait the call waits for the child. The child's process id, 0
// when no process could be made. The unnamed arguments have no effect.
std::int32_t StartProcess(std::string_view, std::string_view, std::string_view program,
                          std::string_view params, std::int32_t, std::int32_t, bool noWait,
                          bool keepStdHandles);
std::int32_t StartProcess(std::string_view program, std::string_view params, bool noWait,
                          bool keepStdHandles);
// Waits up to TimeoutSeconds for the child Pid, polling every 200 ms: true
// when it has ended (it is reaped) or cannot be waited for, false when the
// time ran out (at once for 0).
bool WaitForChildProcess(std::int32_t pid, std::int32_t timeoutSeconds);

// ---------------------------------------------------------------------------
// Folder trees

// Deletes the entries of Folder that match Mask ('' means "*"): files, and
// with Recursive the matching subfolders with their matching contents;
// symbolic links are deleted as links, never followed. True when Folder
// itself could be removed at the end (it must be empty by then).
bool DeleteFolder(std::string_view folder, std::string_view mask, bool recursive,
                  bool viaFileLayer = false);
bool DeleteFolderViaLayer(std::string_view folder, std::string_view mask, bool recursive,
                          bool viaFileLayer = true);
// Copies (or with Move moves) every file of SrcRoot + SubPath into DstRoot
// + SubPath (created with its parents), with Recursive also the subfolders
// (symbolic links to folders are not followed). Every failed file adds the
// line SubPath + name + ": " + the system's error text + CR LF to ErrorLog
// when given, and makes the result false. Moved files leave their source
// folders in place. SubPath is '' or ends with '/'.
bool CopyFolderTree(std::string_view srcRoot, std::string_view dstRoot, std::string_view subPath,
                    bool recursive, bool move, bool useSearch = false,
                    std::string* errorLog = nullptr);
bool CopyFolderTreeViaSearch(std::string_view srcRoot, std::string_view dstRoot,
                             std::string_view subPath, bool recursive, bool move,
                             bool useSearch = true, std::string* errorLog = nullptr);

// ---------------------------------------------------------------------------
// Texts

// S with every Delim-enclosed part (an unclosed one runs to the end)
// replaced by that part, trimmed, used as a FormatDateTime format on When
// (0: now, taken once); a part the formatter rejects is put back as it is,
// without its delimiters. Text without Delim is returned unchanged.
std::string ExpandDateFormats(std::string_view s, char delim, TDateTime when);

// Reads the next line of the open file F through the caller's Buffer (its
// length is the capacity) holding BufLen unread bytes. A line ends after
// its LF; without KeepEOL the LF and a CR before it are dropped. When the
// buffer holds no LF even after filling it from F, all held bytes are the
// line and EndReached is set (the last line of the file, or a piece of a
// line longer than the buffer). False when no byte is held and none can be
// read, or the read fails.
bool ReadBufferedLine(TBinaryFile& f, std::string& line, std::string& buffer, std::int32_t& bufLen,
                      bool keepEOL, bool* endReached = nullptr);

// Reads the lines of the open file F as ReadBufferedLine does with a
// buffer of Capacity bytes (the longest line that comes whole), keeping
// its unread bytes where they are until the buffer must be filled again,
// so that a file of many short lines costs no copy of the buffer per line.
class TBufferedLineReader {
  public:
    TBufferedLineReader(TBinaryFile& f, std::size_t capacity);
    // The next line, as ReadBufferedLine gives it; false at the end of the
    // file or when a read fails.
    bool ReadLine(std::string& line, bool keepEOL, bool* endReached = nullptr);

  private:
    TBinaryFile& file_;
    std::string buffer_;
    std::size_t start_ = 0, end_ = 0;  // the unread bytes
};
// Discards any buffered text of T and writes S to its descriptor at once
// (after ResetTextBuffer). False when the write fails.
bool WriteTextDirect(TTextFile& t, std::string_view s);
// Discards the text T holds in its buffer, unread or unwritten.
void ResetTextBuffer(TTextFile& t);

// ---------------------------------------------------------------------------
// Thin wrappers (the Flag argument has no effect)

bool RemoveFile(std::string_view fileName, bool flag = false);
bool EraseFile(std::string_view fileName, bool flag = false);
// The file's modification time in Unix seconds, -1 when it cannot be
// examined.
std::int32_t GetFileAge(std::string_view fileName, bool flag = false);
// True for existing files and folders.
bool PathExists(std::string_view fileName, bool flag = false);
bool MakeFolder(std::string_view dir, bool flag = false);
// Removes an empty folder.
bool RemoveFolder(std::string_view dir, bool flag = false);
bool FolderExists(std::string_view dir, bool flag = false);
// Size and position of an open file in records, and moving to a record;
// raise EInOutError when the call fails.
std::int64_t GetOpenFileSize(TBinaryFile& f);
std::int64_t GetFilePosition(TBinaryFile& f);
void SeekFile(TBinaryFile& f, std::int64_t position);
// Opens with the thread's open mode / creates or truncates; the I/O result
// stays in the variable for the caller.
bool ResetFile(TBinaryFile& f, std::uint32_t recSize, bool flag = false);
bool RewriteFile(TBinaryFile& f, std::uint32_t recSize, bool flag = false);
bool ResetTextFile(TTextFile& t, bool flag = false);
bool AppendTextFile(TTextFile& t, bool flag = false);
bool RewriteTextFile(TTextFile& t, bool flag = false);
// Directory search after clearing Rec: 0 when an entry was found.
std::int32_t SearchFirst(std::string_view path, std::int32_t attr, TSearchRec& rec);
std::int32_t SearchNext(TSearchRec& rec);
void SearchClose(TSearchRec& rec);

}  // namespace corvane
