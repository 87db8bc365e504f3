// Whole-file reads and writes, file-name binding and path helpers.
//
// File contents are taken byte for byte, without any character-set or
// line-end conversion. Paths use '/'; a folder passed on as a folder ends
// with '/'. The folder part of a name is everything up to and including its
// last '/' or '\'. Names and paths longer than the system's path limit
// (PATH_MAX less its NUL) cannot be bound to a file: the routines give the
// results of a failed open for them ('' or false) and touch nothing.
//
// The Share and Flag arguments have no effect on this platform; they are
// kept so that every caller passes the same arguments everywhere.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/SystemFiles.h"

namespace corvane {

// The longest file name that can be bound to a file variable: the system's
// path limit less the closing NUL.
constexpr std::size_t MaxFileNameLength = PATH_MAX - 1;
// The number of bytes ReadFileHead reads.
constexpr std::size_t FileHeadSize = 31744;

// The whole content of FileName; '' when it is empty, missing or cannot be
// read (a read error gives ''). With StripBOM a leading EF BB BF is removed.
// With DeleteAfterRead the file is deleted afterwards, whether or not it
// could be read. Never raises.
std::string LoadFileToString(std::string_view fileName, bool deleteAfterRead = false,
                             bool shareFlag = false, bool stripBOM = false);

// Writes Text as the content of FileName (or, with Append, after its
// current content; a missing file is created). When the file cannot be
// created, its folder is created with all parents and the create is tried
// once more. With DeleteWhenEmpty and an empty Text the file is deleted
// instead, and the result is whether that succeeded. False when FileName is
// empty or the file cannot be opened (logged through the logging hook with
// the name and the reason); a write or close that fails after a successful
// open raises EInOutError.
bool SaveStringToFile(std::string_view text, std::string_view fileName,
                      bool deleteWhenEmpty = false, bool append = false, bool shareFlag = false);

// The first FileHeadSize bytes of a file (all of a shorter one); '' when it
// cannot be opened.
std::string ReadFileHead(std::string_view fileName);

// Writes all Size bytes at Data to the open descriptor Fd, riding over
// interrupted and partial writes; false when a write fails (errno set;
// ENOSPC when the system accepts no more bytes). Written, when given, gets
// the number of bytes written, also on failure.
bool WriteAllToFd(int fd, const char* data, std::size_t size, std::size_t* written = nullptr);

// True when Path names something that exists and is not a folder; false
// for ''.
bool FileExists(std::string_view path);

// The folder part of FileName up to and with its last '/'; '' when it has
// none.
std::string FolderOf(std::string_view fileName);
// The name part of FileName after its last '/'; all of it when it has none.
std::string FileNameOf(std::string_view fileName);
// The extension of FileName's name part from its last '.' on ("/a/b.tar.gz"
// gives ".gz"); '' when the name has no '.'.
std::string FileExtensionOf(std::string_view fileName);

// Binds F to Name; a Name longer than MaxFileNameLength leaves F unbound, so
// that opening it fails.
void AssignFileName(TBinaryFile& f, std::string_view name);
void AssignTextFileName(TTextFile& t, std::string_view name);

// '' stays ''. Otherwise Path with a '/' added when it does not end with
// one; without Present that '/' is removed again, so the result is Path less
// one trailing '/'. Only '/' counts as a slash here.
std::string SetTrailingSlash(std::string_view path, bool present = true, bool ignored = false);

// True when Path begins with '/' or '\'.
bool IsAbsolutePath(std::string_view path);

// Path made absolute against the current folder, with its empty, "." and
// ".." parts resolved by name (a ".." at the root stays at the root; links
// are not followed); a trailing '/' is kept. '' stays '', and so does a
// relative Path when the current folder cannot be read.
std::string AbsolutePath(std::string_view path);

// Makes sure the folder Path exists, creating missing parents first; true
// when it exists afterwards. A folder whose path (without its trailing '/')
// has one or two characters, such as 'ab' or '/a', is never created.
bool ForceDirectories(std::string_view path, bool flag = false);

// True when the existing file can be opened for reading and writing; the
// file is closed again at once.
bool CanOpenFileForWriting(std::string_view fileName);

// Waits until the existing file FileName can be opened for writing, trying
// every 16 ms for TimeoutMs milliseconds (0 means 20,000). False at once when
// the file does not exist, and false when the time runs out.
bool WaitForFileUnlocked(std::string_view fileName, std::uint32_t timeoutMs);

// The folder of kind Kind: 0 is "/tmp/", 1 and 2 name no folder here. An
// empty result becomes the program's folder unless NoFallback; a non-empty
// one ends with '/'.
void GetTempPathKind(int kind, bool noFallback, bool flag, std::string& path);
// GetTempPathKind with kinds 0, 1 and 2.
void GetTempDirectory(bool noFallback, bool flag, std::string& path);
void GetFolderKind1(bool noFallback, bool flag, std::string& path);
void GetFolderKind2(bool noFallback, bool flag, std::string& path);

// The folder of the running program (from /proc/self/exe), ending with '/';
// '' when it cannot be read.
std::string GetProgramFolder();

}  // namespace corvane
