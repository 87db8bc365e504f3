// The internal packer: whole-archive operations over the formats of
// ArchiveFormat.h.
//
// Pack a folder tree (or the files of one folder that match a name mask)
// into a new archive or append to an existing one, with exclusion masks,
// size, age and hidden-file filters, an optional password and optional
// deletion of the packed files; unpack an archive into a folder; list its
// entries; tell whether it is enciphered; copy it without some entries.
//
// Names of archives, folders and masks are ISO 8859-1 unless the caller
// says they are UTF-8 already (KeepNames). Failures of single files while
// packing are reported through the process-wide logging hook and the
// callback, and packing goes on. Unpacking never writes outside the target
// folder. Every operation runs on the calling thread and keeps nothing
// between calls; two operations on one archive file at the same time are
// not coordinated here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/ArchiveFormat.h"
#include "platform/codec/Zlibex.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SystemFiles.h"

namespace corvane {

class TCipher;

// Called once for every file the packer tried to add: Failed, the entry
// name, the entry information, the caller's UserData, and the number of
// entry data bytes written to the archive (0 when nothing was written).
using TDataCallbackProc = void (*)(bool failed, std::string_view entryName,
                                   const TDataFileInfoRecord& info, void* userData,
                                   std::int32_t size);

// Packs Folder into ArchiveName. Folder is a folder, or a path whose last
// part is a file-name mask ("/data/logs/*.log"). With Append an existing
// archive is added to (its entries, comment and central headers kept); else
// the archive is created anew. BasePath is put before every entry name.
// ExcludeMasks (';'-separated, case-insensitive) leave files out: a mask
// without '/' is matched against the file name, one with '/' against the
// path below Folder. MaxSize above 0 leaves out larger files; Days above 0
// keeps only files modified within the last Days days, below 0 only files
// at least -Days days old. DeleteAfter deletes each packed file, once the
// archive is complete and closed. A non-empty Password enciphers every
// entry. OwnFormat writes the own container (only for a new archive).
// IncludeHidden also takes hidden and system files and folders. The
// archive file itself is never packed into itself, and a folder reached
// again through a symbolic link is not walked twice.
// False when the archive cannot be opened, an own container of another
// version was to be appended to, or the walk ended with an exception (the
// entries written by then stay readable: the central directory is still
// written).
bool PackFolder(std::string_view archiveName, std::string_view folder, bool append,
                std::string_view basePath, std::string_view excludeMasks, bool recursive,
                std::int32_t maxSize, std::int32_t days, bool deleteAfter,
                std::string_view password, bool ownFormat, TZCompressionLevel level,
                bool includeHidden, TDataCallbackProc callback, void* userData, bool keepNames);

// Adds one file as one entry at the archive's current position: for a ZIP
// archive its local header (and, with CentralDirectory, its central header)
// and data; for the own container its name, information, size and data.
// A file that cannot be opened or read is logged, nothing is written, and
// the callback gets Failed true and size 0; a failure after part of the
// entry was written takes the written part back. DeleteAfter deletes the
// source once its entry is written. Count, when given, grows on success.
bool AddFileToArchive(TDataRecord& format, TBinaryFile& archive, std::string_view sourceFile,
                      std::string_view entryName, std::unique_ptr<TCipher>& cipher,
                      bool deleteAfter, std::string_view password, TMemoryStream* centralDirectory,
                      std::int32_t* count, TZCompressionLevel level, TDataCallbackProc callback,
                      void* userData);

// The state of one packing operation and its folder walk.
class TFolderPacker {
  public:
    TFolderPacker(TDataRecord& format, TBinaryFile& archive, std::unique_ptr<TCipher>& cipher,
                  TMemoryStream* centralDirectory);
    ~TFolderPacker();

    // Filters and options of the walk.
    std::string BasePath;
    std::vector<std::string> ExcludeMasks;  // lower-cased
    bool Recursive = true;
    std::int64_t MaxSize = 0;
    std::int32_t AgeLimit = 0;  // a file date; 0 for none
    bool OlderThan = false;
    bool IncludeHidden = false;
    bool DeleteAfter = false;
    std::string Password;
    TZCompressionLevel Level = zcDefault;
    TDataCallbackProc Callback = nullptr;
    void* UserData = nullptr;

    // Files packed by this operation: their count, and (with DeleteAfter)
    // the sources to delete once the archive is complete.
    std::int32_t Count = 0;
    std::vector<std::string> PackedSources;

    // Walks Root + SubPath, recursing into subfolders when Recursive, and
    // adds every file that passes the filters (and matches NameMask when it
    // is not empty) under BasePath + SubPath + name. True.
    bool AddFolderToArchive(std::string_view root, std::string_view subPath,
                            std::string_view nameMask);

  private:
    bool Excluded(std::string_view subPath, std::string_view name) const;

    TDataRecord& format_;
    TBinaryFile& archive_;
    std::unique_ptr<TCipher>& cipher_;
    TMemoryStream* centralDirectory_;
    // The archive file itself (device and inode), never packed.
    std::uint64_t archiveDev_ = 0, archiveIno_ = 0;
    // The folders of the current descent (device and inode), against loops
    // through symbolic links.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> descent_;
};

// Unpacks ArchiveName into DestFolder (created when missing). ErrorCode: 0
// no error; 1 an enciphered entry was met and Password is empty; 2 an entry
// failed to decode (wrong password, damaged data, CRC mismatch) or its name
// would leave the target; 3 an exception while reading the archive, or a
// file could not be written. Entries are taken in archive order and the
// first failing one stops the unpacking (files written before stay). An
// entry is written when Overwrite, or when ShouldExtractEntry allows it;
// with a non-empty Names list (';'-separated, exact names, any case) only
// the entries it names. Entries without data are not written; extracted
// files get the time of their writing.
// Targets stay inside DestFolder: an entry name with a '..' segment or a
// NUL is refused ('\' counts as '/'), an absolute name is put below
// DestFolder. Only with a non-empty ParentRoot may names climb with '..',
// and then every target must still lie inside ParentRoot (the configuration
// restore passes the installation folder).
bool UnpackArchive(std::string_view archiveName, std::string_view destFolder,
                   std::int32_t& errorCode, bool overwrite, std::string_view keepList,
                   std::string_view names, std::string_view password, bool keepNames,
                   std::string_view parentRoot = {});

// What VisitArchiveEntries does with an entry.
enum TArchiveEntryChoice : std::uint8_t { aecSkip, aecTake, aecRefuse };
// Chooses for the entry Name (as the archive holds it, UTF-8).
using TArchiveEntrySelect = std::function<TArchiveEntryChoice(const std::string& name)>;
// Keeps the decoded Data of the entry Name; false stops the walk.
using TArchiveEntryStore = std::function<bool(const std::string& name, const std::string& data)>;

// Walks the entries of ArchiveName in archive order: an entry with data is
// offered to Select, and one it takes is decoded with Password and handed
// to Store. ErrorCode as UnpackArchive's: 1 an enciphered entry and no
// Password, 2 an entry that does not decode or that Select refused, 3 a
// read error or a Store that failed; the first of these ends the walk.
// True when the archive was read to its end without one.
bool VisitArchiveEntries(std::string_view archiveName, std::string_view password, bool keepNames,
                         const TArchiveEntrySelect& select, const TArchiveEntryStore& store,
                         std::int32_t& errorCode);

// The overwrite rule of UnpackArchive: true when Target does not exist;
// when it does, true only when KeepList is not empty and does not hold
// ";" + EntryName + ";" (both compared in lower case).
bool ShouldExtractEntry(std::string_view target, std::string_view entryName,
                        std::string_view keepList);

// True when the lower-cased Name equals one item of List exactly.
bool NameInList(std::string_view name, const std::vector<std::string>& list);

// Adds one line per entry that has a file part (does not end with '/'):
// name;Size;DateTime;UncompressedSize;Flags;Encrypted, the numbers in
// decimal and Encrypted as 0 or 1. Unless Utf8, names are converted from
// UTF-8 to one byte per character ('?' above 255). A read error ends the
// listing quietly; true whenever the archive could be opened.
bool ListArchive(std::string_view archiveName, TStringList& lines, bool utf8);

// The Encrypted flag of the first entry; false when there is none or the
// file cannot be opened.
bool IsArchiveEncrypted(std::string_view archiveName, bool keepNames);

// Writes NewArchiveName as a copy of the ZIP archive ArchiveName without the
// entries named in Names (';'-separated, exact names, any case). Empty
// names do nothing and give true. ErrorCode 3 and false when either file
// cannot be opened, the archive is not ZIP, or reading or writing fails.
bool RemoveFromArchive(std::string_view archiveName, std::string_view newArchiveName,
                       std::int32_t& errorCode, std::string_view names, bool keepNames);

}  // namespace corvane
