// Mailbox folders below the mail folder and their cache files, and the
// POP-before-SMTP list.
//
// Walking a mailbox tree to learn its size is expensive, so every folder
// below the mail folder (C_System_Storage_Dir_MailPath) may carry two small
// cache files:
//   size.dat     two lines, each a signed 64-bit decimal number and CR LF:
//                the bytes and the number of the files of the folder and
//                everything below it (".cpy" files are not counted);
//   subdirs.dat  the names of its subfolders, one per line.
// C_Accounts_Global_Accounts_DirectoryCacheDisable chooses how they are
// used: dctDirect trusts a cache while it is fresh (its modification time
// plus C_Accounts_Global_Accounts_DirectoryCacheExpire seconds is not
// earlier than now) and writes it after a walk; dctNone never caches folder
// totals; dctWave trusts caches of any age, counts a missing size.dat as
// zero, deletes a size.dat that would hold two zeros and pauses 5 ms after
// each subfolder of a walk. With
// C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate, the file and folder
// operations below adjust the size.dat files of the folders they touch and
// of all their parents at once.
//
// Folders are texts ending with '/'. Every read-modify-write of size.dat
// and every write of subdirs.dat holds the global lock tlFile; both files
// are replaced atomically. The walk itself takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/ConfinedFiles.h"
#include "platform/rtl/Classes.h"

namespace corvane {

// The cache file names.
inline constexpr std::string_view kFolderSizeCacheName = "size.dat";
inline constexpr std::string_view kSubdirsCacheName = "subdirs.dat";
// The POP-before-SMTP list in the configuration folder.
inline constexpr std::string_view kPOPSMTPFileName = "popsmtp.dat";

// Whether Name, taken from outside (a domain, mailbox or folder name), can
// be joined to a folder as one path part without leaving it: not empty, not
// "." or "..", and without '/', '\' or NUL.
bool IsSafeFolderName(std::string_view name);

// ---------------------------------------------------------------------------
// POP-before-SMTP

// Register: records (or refreshes) ClientAddress with the current time in
// popsmtp.dat, reusing its own record or the first expired one; true when
// the file could be written. Otherwise: true when ClientAddress logged in
// by POP3 or IMAP within the last C_Mail_Security_Relay_POPSMTPInt minutes.
// Runs under the global lock tlPOPSMTP.
bool CheckPOPBeforeSMTP(std::string_view clientAddress, bool registerClient);

// ---------------------------------------------------------------------------
// Cache files

// Reads Folder's size.dat; false, with Size and Count 0, when it is missing
// or does not hold two numbers.
bool ReadFolderSizeCache(std::string_view folder, std::int64_t& size, std::int64_t& count);
// Writes Folder's size.dat; in dctWave mode two zeros delete it instead.
void WriteFolderSizeCache(std::string_view folder, std::int64_t size, std::int64_t count);
// Adds the names of Folder's subdirs.dat to List; false when there is none.
// Lines that could not be a folder name (empty, "." or "..", or holding
// '/', '\' or NUL) are skipped.
bool ReadSubdirsCache(std::string_view folder, TStringList& list);
// Writes List as Folder's subdirs.dat.
void WriteSubdirsCache(std::string_view folder, const TStringList& list);

// When Folder has a readable size.dat: adds the deltas (neither total goes
// below 0) and writes it back; true. A folder without size.dat is left
// without one (false). Under tlFile.
bool AddToFolderSizeCache(std::string_view folder, std::int64_t sizeDelta, std::int64_t countDelta);

// For a folder below the mail folder: the subfolder list (from the cache
// when possible) less RemoveName and plus AddName (each when not empty),
// written back to subdirs.dat; true. False for a folder outside the mail
// folder. Under tlFile.
bool UpdateSubdirsList(std::string_view folder, std::string_view removeName,
                       std::string_view addName);

// ---------------------------------------------------------------------------
// Paths

// Drops one trailing '/' and splits at the last '/': Parent keeps its
// trailing '/', Name is the last part. Without '/' Parent is ''.
void SplitFolderPath(std::string_view folder, std::string& parent, std::string& name);
// The Parent of SplitFolderPath.
std::string GetParentFolder(std::string_view folder);

// Whether Path begins with Root (exact, case-sensitive). Strict: Path,
// less a doubled trailing '/', must be longer than Root; otherwise at least
// as long.
bool IsSubPath(std::string_view root, std::string_view path, bool strict);

// Adds the deltas to the size.dat of Folder and of each parent up to and
// including Root, as long as the folder lies within Root. False when Folder
// is not within Root.
bool AddToFolderSizes(std::string_view folder, std::string_view root, std::int64_t sizeDelta,
                      std::int64_t countDelta);

// Before a file is written: Size its current size and NewFiles 0, or 0 and
// 1 when it does not exist yet. The caller passes the differences after
// writing to UpdateFileFolderSize.
void GetFileSizeForUpdate(std::string_view fileName, std::int64_t& size, std::int32_t& newFiles);
// AddToFolderSizes(folder of FileName, mail folder, ...); nothing while the
// mail folder setting is empty.
void UpdateFileFolderSize(std::string_view fileName, std::int64_t sizeDelta,
                          std::int64_t countDelta);
// UpdateFileFolderSize(FileName, its size, 1).
void AddFileToFolderSize(std::string_view fileName);

// ---------------------------------------------------------------------------
// Folders

// Makes sure Folder exists (CreateFolderTree when it does not); true when it
// exists afterwards. The flag has no effect.
bool EnsureFolder(std::string_view folder, bool flag = false);
// Creates Folder and its missing parents (texts of 2 characters or fewer,
// without the trailing '/', are never created), entering each new folder
// in its parent's subdirs.dat.
void CreateFolderTree(std::string_view folder);

// The subfolders of Folder, added to List: with UseCache from a fresh
// subdirs.dat (any age in dctWave mode), else by listing the folder, and
// then written to subdirs.dat.
void ListSubfolders(std::string_view folder, TStringList& list, bool useCache);
// ListSubfolders of Folder already open as Dir (a walk holds one descriptor
// per level and opens the next below it): the cache file is read and
// written in Dir, and a listing finds the folders in it, links to folders
// among them as the directory search counts them. Folder names the folder
// in log lines only.
void ListSubfoldersAt(const TConfinedFolder& dir, std::string_view folder, TStringList& list,
                      bool useCache);

// The modification time of Dir's subdirs.dat when it is a regular file
// (not a link), else 0; and whether ListSubfoldersAt takes a subdirs.dat of
// that time as it stands.
std::int32_t SubdirsCacheTimeAt(const TConfinedFolder& dir);
bool IsSubdirsCacheTimeFresh(std::int32_t modTime);

// The folder that holds Folder's cache files, as the cache routines open
// it: below the mail or installation folder level by level from that root
// without following a link (a folder swapped for a link is not opened),
// elsewhere by its name. Not open when that fails.
TConfinedFolder OpenMailboxFolder(std::string_view folder);

// Adds the bytes and the number of files of Folder and everything below it
// to Size and Count (the caller sets them to 0 first): from a fresh
// size.dat unless Refresh or dctNone, else by walking the tree and writing
// size.dat and subdirs.dat of every folder walked (not in dctNone). The
// walk deletes ".cpy" files older than one day and never counts them; it
// does not follow symbolic links to folders.
void GetFolderTotals(std::string_view folder, std::int64_t& size, std::int64_t& count,
                     bool refresh);

// ---------------------------------------------------------------------------
// How many changes this process made to the files of Folder (its path
// with the trailing '/'): the message files that the routines below put
// into it or take out of it, and every NoteMailFolderChange. Readers that
// keep what they found in a folder compare it to notice the changes made
// within one tick of the folder's clock. The counts live in a fixed number
// of counters, so folders may share one (and then see each other's
// changes as their own).
std::uint64_t MailFolderChangeCount(std::string_view folder);
void NoteMailFolderChange(std::string_view folder);

// File operations that keep the caches up to date. Each returns the result
// of the file operation; the caches change only after it succeeded and only
// below the mail folder.

// Copies a file (CopyFileSafe); with live updates the destination folders
// gain the difference it made (a replaced file counts once).
bool CopyMailFile(std::string_view source, std::string_view dest, bool failIfExists = false,
                  bool throughTemp = false);
// Copies of many files from one folder into another by hard links, each
// put in place by a rename (the data is not written again, so nothing
// needs to reach the disk but the directory entries), with the two folders
// opened once; with live updates the destination folders gain what each
// link added (a replaced file counts once).
class TMailFileLinks {
  public:
    TMailFileLinks(std::string_view sourceFolder, std::string_view destFolder);
    ~TMailFileLinks();
    TMailFileLinks(const TMailFileLinks&) = delete;
    TMailFileLinks& operator=(const TMailFileLinks&) = delete;

    // SourceName of the source folder as DestName of the destination;
    // false, with nothing changed, when a folder could not be opened, the
    // source is no regular file, or the system refuses the link (the two
    // on different file systems, or one without links).
    bool Link(std::string_view sourceName, std::string_view destName);

  private:
    struct TFolders;
    std::unique_ptr<TFolders> folders_;
    std::string destFolder_;
};
// Copies a folder tree (CopyFolderTree); Dest's name enters its parent's
// subdirs.dat (not in dctNone), and with live updates Source's cached
// totals are added to Dest's parents.
bool CopyMailFolder(std::string_view source, std::string_view dest, bool recursive = true);
// Deletes a file; with live updates its size and 1 file are taken from its
// folders.
bool DeleteMailFile(std::string_view fileName);
// Deletes the matching content of a folder and the folder (DeleteFolder);
// its name leaves its parent's subdirs.dat (not in dctNone), and with live
// updates its cached totals are taken from its parents.
bool DeleteMailFolder(std::string_view folder, std::string_view mask = {}, bool recursive = true);
// Moves a file or a folder (rename, or copy and delete across file
// systems), moving its totals and its subdirs.dat entry from the source's
// parents to the destination's.
bool MoveMailItem(std::string_view source, std::string_view dest);

// The size and modification time (Unix seconds) of the first entry a file
// search for FileName finds; false, with both 0, when there is none.
bool GetFileSizeAndTime(std::string_view fileName, std::int32_t& size, std::int32_t& time);

}  // namespace corvane
