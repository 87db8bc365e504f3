/*
 * Packs a folder tree into a zip or an own container, and unpacks, lists, probes and copies such
 * archives. PackFolder prepares the archive and lets TFolderPacker walk the tree, with AddFile
 * writing one entry per chosen file; the zip directory follows, and sources are deleted only after
 * a successful close. For reading, ReadArchiveSignature must come first, since it fills the format
 * record that ReadEntryHeader and EntryDataSize depend on. The file position then carries the
 * state: header, data, next header. VisitArchiveEntries runs that loop for UnpackArchive, which
 * supplies the choosing and the storing.
 */
#include "core/archive/ArchivePacker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "crypto/cipher/Cast256.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/FindFiles.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// A path that is already UTF-8 must come with keepNames set, or its non-ASCII characters get
// encoded a second time.
std::string NameToUtf8(std::string_view s, bool keepNames) {
    return keepNames ? std::string(s) : Latin1ToUtf8(s);
}

// Lower-cased items of a ';'-list, trimmed, empty ones dropped.
std::vector<std::string> LowerList(std::string_view text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    // The lower case is a precondition of NameInList and TFolderPacker::Excluded, which lower only
    // the name and compare it with the items as they stand.
    SplitStringEx(LowerCase(text), ';', items, true);
    return items;
}

// UTF-8 text as one byte per character: a character above 255 becomes
// '?', and so does a byte that begins no well-formed character.
std::string Utf8ToSingleBytes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A
        // continuation byte such as 0xA9 matches no row and gets 0, which marks it as malformed.
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x06 ? 2
                                   : (lead >> 4) == 0x0E ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        // The mask keeps the payload bits of the first byte. For C3 A9 it is 0x7F >> 2 = 0x1F,
        // which leaves 3; the loop then makes 3 << 6 | 0x29 = 0xE9, and that fits one byte.
        std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        // The size check comes before the loop, so a character cut off at the end of the text is
        // never read past it.
        bool wellFormed = length != 0 && i + length <= s.size();
        for (std::size_t k = 1; wellFormed && k < length; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            wellFormed = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        if (!wellFormed) {
            out.push_back('?');
            // Only one byte is skipped, so reading picks up again at the next character: C3 41
            // becomes "?A", and the A is not lost.
            ++i;
            continue;
        }
        out.push_back(code < 256 ? static_cast<char>(code) : '?');
        i += length;
    }
    return out;
}

// ".git" is hidden. "." is too short to count, and a second dot rules a name out, so ".." and
// "..data" are both visible.
bool IsHiddenName(std::string_view name) {
    return name.size() >= 2 && name[0] == '.' && name[1] != '.';
}

std::int64_t Position(TBinaryFile& f) {
    return f.FilePos();
}
void SeekTo(TBinaryFile& f, std::int64_t pos) {
    // A negative position is taken as the start of the file.
    f.Seek(pos < 0 ? 0 : pos);
}

// Writes everything or raises; callers rely on the exception and check no result.
void WriteBytes(TBinaryFile& f, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // BlockWrite counts in 32 bits with sign, so larger data goes out in pieces of at most 1
        // GiB.
        const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(size, 1u << 30));
        std::int32_t done = 0;
        // A short write counts as a failure even when the file reports no error; a full disk is
        // then assumed.
        if (!f.BlockWrite(p, piece, done) || done != piece)
            RaiseInOutError(f.LastError() != 0 ? f.LastError() : 28 /* ENOSPC */);
        p += piece;
        size -= static_cast<std::size_t>(piece);
    }
}

// The data size of an entry as the archive's format counts it.
std::int64_t EntryDataSize(const TDataRecord& format, const TDataFileInfo& entry) {
    if (format.IsOwnFormat) return entry.Size;
    // Zip sizes have 32 bits without sign. Going through uint32 keeps sizes from 2 GiB up
    // positive, where a sign-extended field would be negative: -1 becomes 4294967295.
    return static_cast<std::uint32_t>(entry.Size);
}

// An inode number is unique only within its device, so both are needed. Equal pairs mean the same
// file, whatever path or link led to it.
std::pair<std::uint64_t, std::uint64_t> IdentityOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The absolute form of Path (AbsolutePath), ending with '/'.
std::string AbsoluteFolder(std::string_view path) {
    // The closing slash makes the prefix comparison in EntryTarget work on whole folder names:
    // "/a/b/" is no prefix of "/a/bc/", while "/a/b" would be one of "/a/bc".
    return SetTrailingSlash(AbsolutePath(path), true);
}

// The file an entry named Name is written to, inside DestFolder (which ends
// with '/'). False for a name that holds a NUL, has no part left once '.'
// and empty segments are dropped, or climbs with '..' (allowed only with a
// ParentRoot, and then the target must stay inside it).
bool EntryTarget(const std::string& destFolder, std::string_view name, std::string_view parentRoot,
                 std::string& target) {
    // A system call ends the path at a NUL, so the file opened would not be the one checked here.
    if (name.find('\0') != std::string_view::npos) return false;
    std::vector<std::string> parts;
    bool climbs = false;
    std::size_t i = 0;
    // The test is <= so that the segment after the last slash is looked at too; it is empty when
    // the name ends with '/'.
    while (i <= name.size()) {
        const std::size_t j = std::min(name.find('/', i), name.size());
        const std::string_view seg = name.substr(i, j - i);
        if (seg == "..") climbs = true;
        // A leading slash only yields an empty segment, so "/etc/x" turns into "etc/x" below the
        // target folder.
        if (!seg.empty() && seg != ".") parts.emplace_back(seg);
        i = j + 1;
    }
    if (parts.empty()) return false;
    const bool folderName = name.back() == '/';
    // Without '..' the parts can only lead downwards, so they are joined to the folder as given:
    // "./a//b" gives "a/b" below it.
    if (!climbs) {
        target = destFolder;
        for (std::size_t k = 0; k < parts.size(); ++k) target += (k ? "/" : "") + parts[k];
        if (folderName) target += '/';
        return true;
    }
    if (parentRoot.empty()) return false;
    const std::string root = AbsoluteFolder(parentRoot);
    std::string resolved = AbsoluteFolder(destFolder);
    // The target folder must itself lie in ParentRoot, or climbing from it could not be measured
    // against the root.
    if (resolved.compare(0, root.size(), root) != 0) return false;
    for (const auto& seg : parts) {
        // With root "/r/" and folder "/r/d/", "../x.txt" goes back to "/r/" and ends as
        // "/r/x.txt". In "../../x.txt" the second '..' finds the path already as short as the
        // root, and the name is refused.
        if (seg == "..") {
            // Never above the root.
            if (resolved.size() <= root.size()) return false;
            // The closing slash has to go first, or rfind would find that one and not the slash
            // before the last folder.
            resolved.pop_back();
            resolved.resize(resolved.rfind('/') + 1);
        } else {
            resolved += seg + "/";
        }
    }
    // A name that resolves to the root itself, such as "d/.." seen from the root, names no file
    // and is refused.
    if (resolved.size() <= root.size()) return false;
    resolved.pop_back();
    target = folderName ? resolved + "/" : resolved;
    return true;
}

// Adds one file; with Deferred, the source of a packed file is recorded
// there instead of being deleted at once.
bool AddFile(TDataRecord& format, TBinaryFile& archive, std::string_view sourceFile,
             std::string_view entryName, std::unique_ptr<TCipher>& cipher, bool deleteAfter,
             std::string_view password, TMemoryStream* centralDirectory, std::int32_t* count,
             TZCompressionLevel level, TDataCallbackProc callback, void* userData,
             std::vector<std::string>* deferred) {
    // Declared out here because the callback at the end gets it on failure too; it is all zeros if
    // the source could not be opened.
    TDataFileInfoRecord info{};
    bool success = false;
    std::int32_t written = 0;
    TBinaryFile source;
    source.Assign(sourceFile);
    // Only regular files are read: opening a pipe would wait for a writer.
    struct stat kind {};
    // stat follows links, so a link to a regular file is packed with the content of its target.
    const bool regular =
        ::stat(std::string(sourceFile).c_str(), &kind) == 0 && S_ISREG(kind.st_mode);
    if (!regular || !source.Reset(1, fmOpenRead)) {
        CallLoggingProc("Internal packer: Can not Open file " + std::string(sourceFile) +
                        " for reading");
    } else {
        // Both marks must be taken before the first write, since the catch block cuts the archive
        // and the directory back to them.
        const std::int64_t entryStart = Position(archive);
        const std::int64_t directorySize = centralDirectory ? centralDirectory->Size() : 0;
        try {
            struct stat st {};
            // Asks the open handle and not the path, so the time belongs to the file being read
            // even if the path now names another.
            if (::fstat(source.Handle(), &st) != 0) RaiseInOutError(errno);
            const std::int64_t size = source.FileSize();
            // The size fields are 32 bits with sign, which limits a file to 2147483647 bytes.
            if (size > std::numeric_limits<std::int32_t>::max())
                throw EInOutError("File too large for the archive");
            info.UncompressedSize = static_cast<std::int32_t>(size);
            const auto fileDate = static_cast<std::int32_t>(st.st_mtime);
            info.DateTime = format.IsOwnFormat
                                ? fileDate
                                : static_cast<std::int32_t>(FileDateToZipDateTime(fileDate));
            info.Flags = 0;
            std::string data = ReadEntryData(source, size);
            // A file that shrank meanwhile would no longer match the UncompressedSize already set,
            // so the entry is given up.
            if (static_cast<std::int64_t>(data.size()) != size)
                RaiseInOutError(source.LastError() != 0 ? source.LastError() : 5 /* EIO */);

            // Coding replaces the data in place and must come before the header, which states the
            // coded size.
            CodeEntryData(true, password, format, info, data, cipher, level);
            // Checked again because coding can make data larger than its source, so the first
            // limit does not cover this.
            if (data.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
                throw EInOutError("Entry too large for the archive");
            const auto dataSize = static_cast<std::int32_t>(data.size());
            if (format.IsOwnFormat) {
                // The name length is stored in a single byte.
                if (entryName.size() > 255) throw EInOutError("Entry name too long");
                std::string head(1, static_cast<char>(entryName.size()));
                head += entryName;
                // The record goes out as it lies in memory, so its layout is part of the file
                // format; a changed field or padding would make existing containers unreadable.
                head.append(reinterpret_cast<const char*>(&info), sizeof info);
                head.append(reinterpret_cast<const char*>(&dataSize), 4);
                WriteBytes(archive, head.data(), head.size());
            } else {
                WriteZipLocalHeader(archive, entryName, info, centralDirectory, dataSize);
            }
            WriteBytes(archive, data.data(), data.size());
            // Set only after the last write, because deleting the source and counting the entry
            // both depend on it.
            success = true;
            written = dataSize;
        } catch (const std::exception& e) {
            CallLoggingProc("Internal packer: Error during archiving of " +
                            std::string(sourceFile) + ": " + e.what());
            // Take back whatever part of the entry got written, so neither
            // the file nor the directory refers to a broken entry.
            SeekTo(archive, entryStart);
            // Truncate cuts at the current position, hence the seek before it.
            archive.Truncate();
            if (centralDirectory) {
                centralDirectory->SetSize(directorySize);
                centralDirectory->Seek(0, soEnd);
            }
        }
        source.Close();
    }
    // Deleting at once is only for callers without a list; the folder walk passes one, so that
    // sources outlive a failure when the archive is finished.
    if (success && deleteAfter) {
        if (deferred)
            deferred->emplace_back(sourceFile);
        else
            RemoveFile(sourceFile);
    }
    if (success && count) ++*count;
    // The first argument is true on failure, not on success. The last is the coded size, or 0 if
    // nothing was kept.
    if (callback) callback(!success, entryName, info, userData, success ? written : 0);
    return success;
}

}  // namespace

// Passes no deferred list, so with deleteAfter the source is gone as soon as its entry is written,
// before the caller finishes the archive.
bool AddFileToArchive(TDataRecord& format, TBinaryFile& archive, std::string_view sourceFile,
                      std::string_view entryName, std::unique_ptr<TCipher>& cipher,
                      bool deleteAfter, std::string_view password, TMemoryStream* centralDirectory,
                      std::int32_t* count, TZCompressionLevel level, TDataCallbackProc callback,
                      void* userData) {
    return AddFile(format, archive, sourceFile, entryName, cipher, deleteAfter, password,
                   centralDirectory, count, level, callback, userData, nullptr);
}

// ---------------------------------------------------------------------------
// The folder walk

TFolderPacker::TFolderPacker(TDataRecord& format, TBinaryFile& archive,
                             std::unique_ptr<TCipher>& cipher, TMemoryStream* centralDirectory)
    : format_(format), archive_(archive), cipher_(cipher), centralDirectory_(centralDirectory) {
    // Remembers which file is being written, so that the walk can leave it out when the archive
    // lies inside the packed folder.
    struct stat st {};
    if (archive.IsOpen() && ::fstat(archive.Handle(), &st) == 0) {
        archiveDev_ = static_cast<std::uint64_t>(st.st_dev);
        archiveIno_ = static_cast<std::uint64_t>(st.st_ino);
    }
}

TFolderPacker::~TFolderPacker() = default;

bool TFolderPacker::Excluded(std::string_view subPath, std::string_view name) const {
    if (ExcludeMasks.empty()) return false;
    const std::string lowerName = LowerCase(name);
    const std::string lowerPath = LowerCase(std::string(subPath) + std::string(name));
    for (const auto& mask : ExcludeMasks) {
        const bool withFolder = mask.find('/') != std::string::npos;
        if (MatchWildcard(withFolder ? lowerPath : lowerName, mask)) return true;
    }
    return false;
}

// Root stays the same through the recursion while subPath grows, and only subPath enters the entry
// names: root "/data/" with subPath "sub/" stores "sub/b.bin" behind BasePath. SubPath must be
// empty or end with '/'.
bool TFolderPacker::AddFolderToArchive(std::string_view root, std::string_view subPath,
                                       std::string_view nameMask) {
    const std::string folder = std::string(root) + std::string(subPath);
    struct stat st {};
    bool tracked = false;
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) == 0) {
        const auto id = IdentityOf(st);
        // A link back to a folder still being walked would recurse without end. Only the current
        // chain is compared, so a folder reached by two separate paths is packed under both.
        if (std::find(descent_.begin(), descent_.end(), id) != descent_.end()) return true;
        descent_.push_back(id);
        tracked = true;
    }
    TSearchRec rec;
    std::int32_t found = FindFirst(folder + "*", faAnyFile, rec);
    while (found == 0) {
        const std::string name = rec.Name;
        const bool hiddenOrSystem = IsHiddenName(name) || (rec.Attr & faSysFile) != 0;
        if (rec.Attr & faDirectory) {
            // Subfolders are entered without testing the name mask or the exclude masks; those
            // apply to files, so "*.txt" also finds files in folders of other names.
            if (name != "." && name != ".." && Recursive && (IncludeHidden || !hiddenOrSystem))
                AddFolderToArchive(root, std::string(subPath) + name + "/", nameMask);
        } else {
            // All conditions must hold. An empty mask, a MaxSize of 0 or less and an AgeLimit of 0
            // switch their test off, and a file of exactly MaxSize is still packed.
            bool pack =
                (nameMask.empty() || MatchWildcard(name, nameMask)) &&
                (IncludeHidden || !hiddenOrSystem) && !Excluded(subPath, name) &&
                (MaxSize <= 0 || rec.Size <= MaxSize) &&
                (AgeLimit == 0 || (OlderThan ? rec.Time <= AgeLimit : rec.Time >= AgeLimit));
            const std::string source = folder + name;
            // An inode of 0 means that the archive's identity is unknown, and the test is skipped.
            if (pack && archiveIno_ != 0 && ::stat(source.c_str(), &st) == 0 &&
                IdentityOf(st) == std::make_pair(archiveDev_, archiveIno_))
                pack = false;  // the archive being written
            if (pack)
                AddFile(format_, archive_, source, BasePath + std::string(subPath) + name, cipher_,
                        DeleteAfter, Password, centralDirectory_, &Count, Level, Callback, UserData,
                        &PackedSources);
        }
        found = FindNext(rec);
    }
    FindClose(rec);
    // Must match the push above, and only when it happened, or a sibling leading to the same
    // folder would be mistaken for a loop.
    if (tracked) descent_.pop_back();
    return true;
}

// ---------------------------------------------------------------------------
// Packing

bool PackFolder(std::string_view archiveName, std::string_view folder, bool append,
                std::string_view basePath, std::string_view excludeMasks, bool recursive,
                std::int32_t maxSize, std::int32_t days, bool deleteAfter,
                std::string_view password, bool ownFormat, TZCompressionLevel level,
                bool includeHidden, TDataCallbackProc callback, void* userData, bool keepNames) {
    if (archiveName.empty() || folder.empty()) return false;
    const std::string archivePath = NameToUtf8(archiveName, keepNames);
    const std::string folderPath = NameToUtf8(folder, keepNames);

    const std::string archiveFolder = FolderOf(archivePath);
    // Only logged; if the folder is really unusable, opening the archive below fails and ends the
    // call.
    if (!archiveFolder.empty() && !ForceDirectories(archiveFolder))
        CallLoggingProc("Internal packer: Folder " + archiveFolder + " not accessible");

    // Appending to a missing archive means creating it, in the format that ownFormat asks for.
    if (append && !PathExists(archivePath)) append = false;
    TBinaryFile archive;
    archive.Assign(archivePath);
    // Rewrite empties an existing archive, so without append its old content is gone from here on.
    if (!(append ? archive.Reset(1, fmOpenReadWrite) : archive.Rewrite(1))) {
        CallLoggingProc("Internal packer: Can not open " + archivePath + " for writing");
        return false;
    }

    TDataRecord format{};
    std::unique_ptr<TCipher> cipher;
    std::unique_ptr<TMemoryStream> centralDirectory;
    TZip64EndRecord endRecord{};
    std::string comment;
    bool result = true;
    try {
        if (append) {
            // When appending, the format found in the file decides and the ownFormat argument is
            // not looked at.
            ReadArchiveSignature(format, archive, archivePath, false);
            if (format.IsOwnFormat) {
                // Entries are added only to containers of the current version; others are closed
                // before anything is written.
                if (format.Version != kOwnArchiveVersion) {
                    archive.Close();
                    return false;
                }
                // The own format keeps no directory at its end, so new entries simply follow the
                // last one.
                SeekTo(archive, archive.FileSize());
            } else {
                std::int64_t dataStart = 0;
                if (LocateZipDirectory(archive, dataStart, &endRecord, &comment,
                                       &centralDirectory) >= 0) {
                    // New entries start where the old directory began and overwrite it. Its
                    // records are held in memory, and the seek to their end lets new ones follow
                    // before the whole directory is written back.
                    SeekTo(archive, static_cast<std::int64_t>(endRecord.CentralDirOffset));
                    centralDirectory->Seek(0, soEnd);
                } else {
                    // No directory was found, so nothing can be continued: entries go behind the
                    // existing bytes, and a fresh directory covers only them.
                    append = false;
                    SeekTo(archive, archive.FileSize());
                    centralDirectory = std::make_unique<TMemoryStream>();
                }
            }
        } else if (ownFormat) {
            format.IsOwnFormat = 1;
            format.Version = kOwnArchiveVersion;
            format.DateTime = static_cast<std::int32_t>(std::time(nullptr));
            WriteOwnArchiveHeader(format, archive);
        } else {
            centralDirectory = std::make_unique<TMemoryStream>();
        }
    } catch (...) {
        archive.Close();
        return false;
    }

    // The packer works on these objects throughout the walk and gets the directory as a plain
    // pointer, so they must not be replaced until it is done.
    TFolderPacker packer(format, archive, cipher, centralDirectory.get());
    packer.BasePath = NameToUtf8(basePath, keepNames);
    packer.ExcludeMasks = LowerList(NameToUtf8(excludeMasks, keepNames));
    packer.Recursive = recursive;
    packer.MaxSize = maxSize;
    if (days != 0) {
        // With days = 7 the limit lies 7 * 86400 = 604800 seconds back and files changed since
        // then are packed; days = -7 takes those changed then or earlier. The 64-bit product keeps
        // large day counts from overflowing.
        packer.AgeLimit = static_cast<std::int32_t>(std::time(nullptr) -
                                                    std::int64_t{std::abs(days)} * SecsPerDay);
        packer.OlderThan = days < 0;
    }
    packer.IncludeHidden = includeHidden;
    packer.DeleteAfter = deleteAfter;
    packer.Password = std::string(password);
    packer.Level = level;
    packer.Callback = callback;
    packer.UserData = userData;

    try {
        if (FolderExists(folderPath))
            packer.AddFolderToArchive(SetTrailingSlash(folderPath), "", "");
        else
            packer.AddFolderToArchive(FolderOf(folderPath), "", FileNameOf(folderPath));
    } catch (...) {
        // Leaves complete untouched: entries written before the failure are still in the archive,
        // so their sources may be deleted below.
        result = false;
    }

    // The directory is written even after a failed walk, so the old entries
    // of an appended archive and the new ones written so far stay readable.
    bool complete = true;
    try {
        if (!format.IsOwnFormat)
            WriteZipCentralDirectory(archive, comment, endRecord, centralDirectory.get(),
                                     packer.Count, append);
        // Ends the file at the last byte written, so nothing of overwritten older content stays
        // behind the new end.
        archive.Truncate();
    } catch (...) {
        complete = false;
        result = false;
    }
    // Closing can still report a failed write, and in that case the sources must stay.
    if (!archive.Close()) {
        complete = false;
        result = false;
    }
    cipher.reset();
    // Sources go only once the archive that holds them is complete.
    if (complete)
        for (const auto& source : packer.PackedSources) RemoveFile(source);
    // Files that could not be packed do not turn this false; they show only in the log and through
    // the callback.
    return result;
}

// ---------------------------------------------------------------------------
// Unpacking, listing

bool ShouldExtractEntry(std::string_view target, std::string_view entryName,
                        std::string_view keepList) {
    // UnpackArchive asks this only when overwriting is off. A missing target is always written; an
    // existing one is replaced only if a list is given and the entry is not on it.
    if (!PathExists(target)) return true;
    if (keepList.empty()) return false;
    // The semicolons on both sides keep "a.txt" from matching inside "data.txt", and so the list
    // needs them at its ends too, as in ";a.txt;b.txt;".
    std::string item(1, ';');
    item += LowerCase(entryName);
    item += ';';
    return LowerCase(keepList).find(item) == std::string::npos;
}

// Compares the whole entry name with its folders, so "b.bin" does not match "sub/b.bin". The list
// must be lower case already.
bool NameInList(std::string_view name, const std::vector<std::string>& list) {
    const std::string lower = LowerCase(name);
    return std::find(list.begin(), list.end(), lower) != list.end();
}

// Stops at the first error; entries stored before it stay. The code is 1 for an enciphered entry
// without a password, 2 for one refused or not decoded, 3 for a failed read or store. An archive
// that cannot be opened gives false with code 0, so callers need both values.
bool VisitArchiveEntries(std::string_view archiveName, std::string_view password, bool keepNames,
                         const TArchiveEntrySelect& select, const TArchiveEntryStore& store,
                         std::int32_t& errorCode) {
    errorCode = 0;
    if (archiveName.empty()) return false;
    const std::string archivePath = NameToUtf8(archiveName, keepNames);
    TBinaryFile archive;
    archive.Assign(archivePath);
    if (!archive.Reset(1, fmOpenRead)) return false;

    TDataRecord format{};
    std::unique_ptr<TCipher> cipher;
    try {
        ReadArchiveSignature(format, archive, archivePath, true);
        TDataFileInfo entry;
        while (ReadEntryHeader(format, archive, entry)) {
            // Tested before select is asked, so without a password an enciphered entry ends the
            // visit even if it would have been skipped.
            if (entry.Info.Encrypted && password.empty()) {
                errorCode = 1;
                break;
            }
            try {
                const std::int64_t size = EntryDataSize(format, entry);
                // Read before the choice is made, because reading also moves the position past the
                // data; a skipped entry thus leaves the loop at the right place.
                std::string data = ReadEntryData(archive, size);
                // Entries without data, such as folders, reach neither select nor store.
                if (size <= 0) continue;
                const TArchiveEntryChoice choice = select(entry.Name);
                if (choice == aecSkip) continue;
                if (choice == aecRefuse) {
                    errorCode = 2;
                    break;
                }
                if (!CodeEntryData(false, password, format, entry.Info, data, cipher, zcDefault,
                                   entry.ZipFlags)) {
                    errorCode = 2;
                    break;
                }
                if (!store(entry.Name, data)) {
                    errorCode = 3;
                    break;
                }
            } catch (...) {
                errorCode = 3;
                break;
            }
        }
    } catch (...) {
        errorCode = 3;
    }
    archive.Close();
    return errorCode == 0;
}

// The target folder is created before the archive is opened, so it exists even after a failed
// call. An empty names list selects all entries.
bool UnpackArchive(std::string_view archiveName, std::string_view destFolder,
                   std::int32_t& errorCode, bool overwrite, std::string_view keepList,
                   std::string_view names, std::string_view password, bool keepNames,
                   std::string_view parentRoot) {
    errorCode = 0;
    if (archiveName.empty() || destFolder.empty()) return false;
    const std::string dest = SetTrailingSlash(NameToUtf8(destFolder, keepNames));
    const std::string keep = NameToUtf8(keepList, keepNames);
    const std::vector<std::string> nameList = LowerList(NameToUtf8(names, keepNames));

    if (!FolderExists(dest) && !ForceDirectories(dest)) return false;
    // Shared by the two lambdas: select works out the path and store writes to it. This holds
    // because VisitArchiveEntries calls store right after select for the same entry.
    std::string target;
    const auto select = [&](const std::string& name) {
        const bool safe = EntryTarget(dest, name, parentRoot, target);
        // The target is looked at only for a name that passed, as it may otherwise still hold the
        // path of an earlier entry. A name that did not pass counts as selected, so it is refused
        // and not silently skipped.
        bool selected = overwrite || !safe || ShouldExtractEntry(target, name, keep);
        if (!nameList.empty()) selected = selected && NameInList(name, nameList);
        if (!selected) return aecSkip;
        if (!safe) {
            CallLoggingProc("Internal packer: Entry " + name + " refused: its path leaves " + dest);
            // Ends the whole unpacking with code 2, not just this entry.
            return aecRefuse;
        }
        return aecTake;
    };
    const auto store = [&](const std::string&, const std::string& data) {
        ForceDirectories(FolderOf(target));
        // A folder that could not be created shows up here as a failed save, which becomes code 3.
        return SaveStringToFile(data, target);
    };
    return VisitArchiveEntries(archiveName, password, keepNames, select, store, errorCode);
}

bool ListArchive(std::string_view archiveName, TStringList& lines, bool utf8) {
    TBinaryFile archive;
    archive.Assign(archiveName);
    if (!archive.Reset(1, fmOpenRead)) return false;
    TDataRecord format{};
    try {
        ReadArchiveSignature(format, archive, archiveName, true);
        TDataFileInfo entry;
        while (Position(archive) < archive.FileSize() && ReadEntryHeader(format, archive, entry)) {
            // Jumps over the data without reading it, so listing needs no password.
            SeekTo(archive, Position(archive) + EntryDataSize(format, entry));
            if (entry.Name.back() == '/') continue;
            std::string name = utf8 ? entry.Name : Utf8ToSingleBytes(entry.Name);
            // Five fields follow the name and none of them can hold a ';', so splitting from the
            // right also works for names that contain one.
            lines.Add(name + ";" + std::to_string(entry.Size) + ";" +
                      std::to_string(entry.Info.DateTime) + ";" +
                      std::to_string(entry.Info.UncompressedSize) + ";" +
                      std::to_string(entry.Info.Flags) + ";" + (entry.Info.Encrypted ? "1" : "0"));
        }
    } catch (...) {
        // A damaged archive lists the entries read before the damage.
    }
    archive.Close();
    return true;
}

// Looks at the first entry only; an archive whose later entries alone are enciphered counts as not
// encrypted.
bool IsArchiveEncrypted(std::string_view archiveName, bool keepNames) {
    TBinaryFile archive;
    archive.Assign(NameToUtf8(archiveName, keepNames));
    if (!archive.Reset(1, fmOpenRead)) return false;
    bool encrypted = false;
    try {
        TDataRecord format{};
        ReadArchiveSignature(format, archive, NameToUtf8(archiveName, keepNames), true);
        TDataFileInfo entry;
        if (ReadEntryHeader(format, archive, entry)) encrypted = entry.Info.Encrypted != 0;
    } catch (...) {
        // An archive whose first entry cannot be read counts as not
        // encrypted; opening it reports the damage.
    }
    archive.Close();
    return encrypted;
}

// Copies a zip without the named entries and leaves the source as it is. Data is carried over in
// coded form, so neither a password nor recompression is needed. Own containers are turned down
// with code 3.
bool RemoveFromArchive(std::string_view archiveName, std::string_view newArchiveName,
                       std::int32_t& errorCode, std::string_view names, bool keepNames) {
    errorCode = 0;
    if (archiveName.empty() || newArchiveName.empty()) return true;
    const std::string sourcePath = NameToUtf8(archiveName, keepNames);
    const std::string targetPath = NameToUtf8(newArchiveName, keepNames);
    const std::vector<std::string> nameList = LowerList(NameToUtf8(names, keepNames));
    const auto fail = [&] {
        errorCode = 3;
        return false;
    };

    TBinaryFile source;
    source.Assign(sourcePath);
    if (!source.Reset(1, fmOpenRead)) return fail();
    // Creating the copy over the archive itself would empty it first.
    struct stat a {
    }, b{};
    if (::stat(targetPath.c_str(), &b) == 0 && ::fstat(source.Handle(), &a) == 0 &&
        IdentityOf(a) == IdentityOf(b))
        return fail();
    TBinaryFile target;
    target.Assign(targetPath);
    // The copy exists from here on, and a later failure returns without deleting it.
    if (!target.Rewrite(1)) return fail();

    try {
        TDataRecord format{};
        ReadArchiveSignature(format, source, sourcePath, false);
        if (format.IsOwnFormat) return fail();
        const std::int64_t firstEntry = Position(source);
        SeekTo(source, 0);
        // Bytes before the first entry, such as a program put in front of the archive, are copied
        // unchanged: with the first entry at 512, the copy begins with the same 512 bytes.
        const std::string prefix = ReadEntryData(source, firstEntry);
        if (static_cast<std::int64_t>(prefix.size()) != firstEntry) return fail();
        WriteBytes(target, prefix.data(), prefix.size());

        TMemoryStream centralDirectory;
        std::int64_t count = 0;
        TDataFileInfo entry;
        while (ReadEntryHeader(format, source, entry)) {
            const std::int64_t size = EntryDataSize(format, entry);
            if (NameInList(entry.Name, nameList)) {
                // Skipping both the data and the header call is what removes the entry, as the new
                // directory is built only from entries written below.
                SeekTo(source, Position(source) + size);
                continue;
            }
            const std::string data = ReadEntryData(source, size);
            // A source cut off within an entry gives fewer bytes than its header states, and the
            // copy is given up.
            if (static_cast<std::int64_t>(data.size()) != size) return fail();
            // Nonzero only if the source entry had a descriptor; the same value goes into the new
            // header and decides on the trailer, so the two agree.
            const std::uint16_t descriptor = entry.ZipFlags & kZipFlagDataDescriptor;
            WriteZipLocalHeader(target, entry.Name, entry.Info, &centralDirectory,
                                static_cast<std::int32_t>(data.size()), descriptor);
            WriteBytes(target, data.data(), data.size());
            if (descriptor) {
                // An entry enciphered against its time keeps its descriptor.
                const std::uint32_t trailer[4] = {
                    kZipDataDescriptorSignature, entry.Info.CRC,
                    static_cast<std::uint32_t>(data.size()),
                    static_cast<std::uint32_t>(entry.Info.UncompressedSize)};
                // Sixteen bytes right behind the data: signature, checksum, coded size, plain
                // size, in this order.
                WriteBytes(target, trailer, sizeof trailer);
            }
            ++count;
        }
        TZip64EndRecord endRecord{};
        // Written from fresh records, as entries behind a removed one have moved forward. The
        // archive comment is left empty and not taken over.
        WriteZipCentralDirectory(target, "", endRecord, &centralDirectory, count, false);
    } catch (...) {
        return fail();
    }
    source.Close();
    // A failed close means that the copy may be incomplete, so it counts as an error like the
    // others.
    return target.Close() ? true : fail();
}

}  // namespace corvane
