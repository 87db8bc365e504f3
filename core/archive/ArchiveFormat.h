// The internal packer's archive formats, entry by entry.
//
// Two formats are read and written:
// - ZIP: local headers, the central directory and the end record, ZIP64 end
//   records for archives past 4 GiB, traditional (PKWARE) encryption. Every
//   entry written is deflated, carries the CRC-32 of its bytes, has its name
//   marked as UTF-8 and has no data descriptor. Archives made by other
//   programs are read as well, including ones behind a prefix.
// - The packer's own container, marked by "ILDS" at its start (versions 1
//   to 3; a file without any mark is read as the oldest form, version 0).
//   Entries are zlib streams, enciphered with CAST-256 when a password is
//   given.
//
// All multi-byte fields are little-endian and unaligned. The routines work
// on an archive opened as an untyped file of one-byte records. Short reads
// are not errors here: they give headers that do not match or data that
// fails its CRC check. Write failures raise EInOutError. Sizes read from
// headers never make a routine allocate more than the file holds, and
// inflation stops shortly past an entry's declared size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/codec/Zlibex.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SystemFiles.h"

namespace corvane {

class TCipher;

#pragma pack(push, 1)

// Four signature characters.
struct TSign {
    char Chars[4];
};

// A signature and the byte length of the format record after it.
struct TSignRecord {
    TSign Sign;
    std::uint32_t Size;
};

// The archive being worked on. IsOwnFormat tells the entries' format;
// Version is the own container's version (0 for a file without a mark);
// DateTime is the creation time of an own container, or the file date of a
// ZIP archive file. Booleans are stored as one byte.
struct TDataRecord {
    std::uint8_t IsOwnFormat;
    std::uint32_t Version;
    std::int32_t DateTime;
};

// Entry information. DateTime is a file date (own container) or the ZIP
// time and date field (MS-DOS time in the low 16 bits, date in the high 16,
// local time). Flags bit 0: the data is stored without compression.
struct TDataFileInfoRecord {
    std::int32_t DateTime;
    std::int32_t UncompressedSize;
    std::uint32_t Flags;
    std::uint8_t Encrypted;
    std::uint32_t CRC;
};

// The end of central directory in memory, with the layout of the ZIP64 end
// of central directory record.
struct TZip64EndRecord {
    std::uint32_t Signature;
    std::uint64_t RecordSize;  // size of the remaining record: 44
    std::uint16_t VersionMadeBy;
    std::uint16_t VersionNeeded;
    std::uint32_t DiskNumber;
    std::uint32_t CentralDirDisk;
    std::uint64_t EntriesOnDisk;
    std::uint64_t TotalEntries;
    std::uint64_t CentralDirSize;
    std::uint64_t CentralDirOffset;
};

// The 22-byte end of central directory record (the comment follows it).
struct TZipEndRecord {
    std::uint32_t Signature;
    std::uint16_t DiskNumber;
    std::uint16_t CentralDirDisk;
    std::uint16_t EntriesOnDisk;
    std::uint16_t TotalEntries;
    std::uint32_t CentralDirSize;
    std::uint32_t CentralDirOffset;
    std::uint16_t CommentLength;
};

// The fixed part of a ZIP local file header (the name follows it).
struct TZipLocalHeader {
    std::uint32_t Signature;
    std::uint16_t VersionNeeded;
    std::uint16_t Flags;
    std::uint16_t Method;
    std::uint32_t DateTime;
    std::uint32_t CRC;
    std::uint32_t CompressedSize;
    std::uint32_t UncompressedSize;
    std::uint16_t NameLength;
    std::uint16_t ExtraLength;
};

// The fixed part of a central directory file header (name, extra field and
// comment follow it).
struct TZipCentralHeader {
    std::uint32_t Signature;
    std::uint16_t VersionMadeBy;
    std::uint16_t VersionNeeded;
    std::uint16_t Flags;
    std::uint16_t Method;
    std::uint32_t DateTime;
    std::uint32_t CRC;
    std::uint32_t CompressedSize;
    std::uint32_t UncompressedSize;
    std::uint16_t NameLength;
    std::uint16_t ExtraLength;
    std::uint16_t CommentLength;
    std::uint16_t DiskNumberStart;
    std::uint16_t InternalAttributes;
    std::uint32_t ExternalAttributes;
    std::uint32_t LocalHeaderOffset;
};

// The ZIP64 end of central directory locator.
struct TZip64Locator {
    std::uint32_t Signature;
    std::uint32_t Zip64RecordDisk;
    std::uint64_t Zip64RecordOffset;
    std::uint32_t TotalDisks;
};

#pragma pack(pop)

static_assert(sizeof(TSign) == 4);
static_assert(sizeof(TSignRecord) == 8);
static_assert(sizeof(TDataRecord) == 9);
static_assert(sizeof(TDataFileInfoRecord) == 17);
static_assert(offsetof(TDataFileInfoRecord, Encrypted) == 12);
static_assert(offsetof(TDataFileInfoRecord, CRC) == 13);
static_assert(sizeof(TZip64EndRecord) == 56);
static_assert(offsetof(TZip64EndRecord, VersionMadeBy) == 12);
static_assert(offsetof(TZip64EndRecord, EntriesOnDisk) == 24);
static_assert(offsetof(TZip64EndRecord, CentralDirOffset) == 48);
static_assert(sizeof(TZipEndRecord) == 22);
static_assert(offsetof(TZipEndRecord, CentralDirOffset) == 16);
static_assert(sizeof(TZipLocalHeader) == 30);
static_assert(offsetof(TZipLocalHeader, CRC) == 14);
static_assert(offsetof(TZipLocalHeader, NameLength) == 26);
static_assert(sizeof(TZipCentralHeader) == 46);
static_assert(offsetof(TZipCentralHeader, ExtraLength) == 30);
static_assert(offsetof(TZipCentralHeader, LocalHeaderOffset) == 42);
static_assert(sizeof(TZip64Locator) == 20);

// One central directory entry of a ZIP archive being written (in memory
// only): the fixed fields, then the name, extra field and comment that
// follow them in the directory.
struct TFileHeader {
    TZipCentralHeader Fixed{};
    std::string FileName;
    std::string Extra;
    std::string Comment;
};

// An entry header as read (in memory only). Name uses '/' as separator and
// is UTF-8. Size is the number of entry data bytes in the archive. ZipFlags
// keeps the general-purpose flags of a ZIP entry's local header (0 for the
// own container).
struct TDataFileInfo {
    std::string Name;
    std::int32_t Size = 0;
    TDataFileInfoRecord Info{};
    std::uint16_t ZipFlags = 0;
};

// Signatures.
constexpr std::uint32_t kZipLocalSignature = 0x04034B50;
constexpr std::uint32_t kZipCentralSignature = 0x02014B50;
constexpr std::uint32_t kZipEndSignature = 0x06054B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kZipDataDescriptorSignature = 0x08074B50;
// The own container's mark and the version this system writes.
constexpr std::string_view kOwnArchiveMark = "ILDS";
constexpr std::uint32_t kOwnArchiveVersion = 3;
// ZIP general-purpose flags.
constexpr std::uint16_t kZipFlagEncrypted = 0x0001;
constexpr std::uint16_t kZipFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kZipFlagUtf8 = 0x0800;

// Detects the format at the start of the open Archive, fills Format and
// leaves the file at the first entry (or, when not ForReading, where new
// entries go). "ILDS" gives the own container (its format record is read;
// a record longer than 9 bytes is skipped past); "PK" 03 04 or "PK" 05 06
// a ZIP archive at offset 0; otherwise a ZIP archive found through its end
// record is read from its first entry. A file with none of these is, for
// reading, a headerless own container of the version already in Format,
// read from offset 0; for writing, a ZIP archive whose entries follow at its
// end. For a ZIP archive and a non-empty ArchiveName, Format.DateTime is the
// file date of the archive file. True unless a read raises.
bool ReadArchiveSignature(TDataRecord& format, TBinaryFile& archive, std::string_view archiveName,
                          bool forReading);

// Writes "ILDS", the size 9 and the 9 bytes of Format at the current
// position; true.
bool WriteOwnArchiveHeader(TDataRecord& format, TBinaryFile& archive);

// Reads the next entry header of either format into Entry (cleared first),
// leaving the file at the entry's first data byte. True when an entry was
// read (its name is not empty). A ZIP archive is scanned forward to the next
// local or central header signature; at a central header (or the end of
// the file) the file goes back to where the call found it and the result is
// false. ZIP names without the UTF-8 flag are taken as ISO 8859-1 and
// converted; '\' becomes '/' in every name.
bool ReadEntryHeader(TDataRecord& format, TBinaryFile& archive, TDataFileInfo& entry);

// Reads the Size data bytes of an entry from the current position; at most
// what is left in the file is read (a forged size gives short data, which
// fails the entry's CRC check, and is never allocated).
std::string ReadEntryData(TBinaryFile& archive, std::int64_t size);

// Turns a file's bytes into entry data (Encode: CRC, deflate, then the
// format's encryption when Password is not empty; Info.Encrypted and
// Info.CRC are set) or back (decryption when Info.Encrypted, inflation
// unless Flags bit 0, then the CRC check). False when the CRC check fails,
// or when an entry of an old own container (which has no CRC) inflates past
// the 2 GiB entry limit.
// Cipher is made on first need for the own container and owned by the
// caller. ZipFlags are the flags of a ZIP entry being decoded: with bit 3 the
// encryption check byte is the high byte of the entry's time, as in archives
// that other programs write with a data descriptor.
bool CodeEntryData(bool encode, std::string_view password, TDataRecord& format,
                   TDataFileInfoRecord& info, std::string& data, std::unique_ptr<TCipher>& cipher,
                   TZCompressionLevel level = zcDefault, std::uint16_t zipFlags = 0);

// Writes a ZIP local header for EntryName at the current position (version
// needed 20, or 45 when the header starts at 0xFFFFFFFF or beyond; flags
// 0x0800, plus 1 for an enciphered entry, plus ExtraFlags; method 8, or 0 for
// stored data; DataSize as the compressed size). With a CentralDirectory
// stream the matching central directory header is appended to it, with a
// ZIP64 extra field holding the offset when that is 0xFFFFFFFF or beyond.
void WriteZipLocalHeader(TBinaryFile& archive, std::string_view entryName,
                         const TDataFileInfoRecord& info, TMemoryStream* centralDirectory,
                         std::int32_t dataSize, std::uint16_t extraFlags = 0);

// Writes, at the current position, the collected central directory, the
// ZIP64 end record and locator when needed, and the end record with
// Comment. Unless Appending, EndRecord is first initialised for a new
// archive; the entry counts then grow by NewEntries. The ZIP64 records are
// written when the central directory starts at 0xFFFFFFFF or beyond, or when
// the entry count or the directory size does not fit the 22-byte record.
void WriteZipCentralDirectory(TBinaryFile& archive, std::string_view comment,
                              TZip64EndRecord& endRecord, TMemoryStream* centralDirectory,
                              std::int64_t newEntries, bool appending);

// Finds the end record of a ZIP archive: the position of the end record (or
// of the ZIP64 record when one is used), -1 when there is none or it is not
// consistent (a central directory that does not lie inside the file counts
// as inconsistent). DataStart receives the offset of the first entry's
// local header (the file size when there are no entries). EndRecord,
// Comment and CentralDirectory, when given, receive the end record, the
// archive comment and a new stream holding a copy of the whole central
// directory. The file position is restored.
std::int64_t LocateZipDirectory(TBinaryFile& archive, std::int64_t& dataStart,
                                TZip64EndRecord* endRecord, std::string* comment,
                                std::unique_ptr<TMemoryStream>* centralDirectory);

// The position of the four-byte Signature at or before Start, -1 when
// absent: Start itself is tried first, then windows of 200 bytes moving back
// by 197 bytes, the first occurrence in the first window that holds one.
std::int64_t FindSignatureBackwards(TBinaryFile& archive, std::string_view signature,
                                    std::int64_t start);

// Opens ArchiveName read-only and returns the DataStart of
// LocateZipDirectory; -1 when the file cannot be opened or holds no valid
// end record. UseFileLayer makes no difference on this platform.
std::int64_t GetZipDataStart(std::string_view archiveName, bool useFileLayer);

// With ToLocal every '\' becomes '/'; without it Name is returned as it is.
std::string ConvertPathSeparators(std::string_view name, bool toLocal);

// Raw deflate data of Data: the zlib stream without its 2-byte header and
// 4-byte checksum (a stream of 6 bytes or fewer is returned whole).
std::string ZipDeflate(std::string_view data, TZCompressionLevel level = zcDefault);
// The content of raw deflate data, as far as it inflates; at most MaxSize
// bytes are produced. Validity is left to the CRC check that follows.
std::string ZipInflate(std::string_view data, std::size_t maxSize = std::string::npos);

// Traditional ZIP encryption.
struct TZipKeys {
    std::uint32_t Key[3];
};
// The three keys from their standard start values, updated with every
// password byte.
void InitZipKeys(TZipKeys& keys, std::string_view password);
void UpdateZipKeys(TZipKeys& keys, std::uint8_t c);
std::uint8_t ZipKeyStreamByte(const TZipKeys& keys);
std::uint8_t ZipEncryptByte(TZipKeys& keys, std::uint8_t c);
std::uint8_t ZipDecryptByte(TZipKeys& keys, std::uint8_t c);
void ZipEncryptBytes(TZipKeys& keys, char* data, std::size_t count);
void ZipDecryptBytes(TZipKeys& keys, char* data, std::size_t count);
// The 12-byte encryption header: ten bytes in 0 .. 125 from the system's
// secure random source, then bits 16 to 23 and 24 to 31 of CRC (the last is the check
// byte). Raises ESecureRandomError when the source fails.
std::string MakeZipCryptHeader(std::uint32_t crc);
// Encrypting: the enciphered header followed by the enciphered data.
// Decrypting: the data without its header, '' when the header's check byte
// differs from bits 24 to 31 of CRC (a wrong password in nearly every case)
// or Data is shorter than the header.
std::string ZipCryptString(std::string_view data, std::string_view password, std::uint32_t crc,
                           bool decrypt);
std::string ZipEncrypt(std::string_view data, std::string_view password, std::uint32_t crc);
std::string ZipDecrypt(std::string_view data, std::string_view password, std::uint32_t crc);

// The MS-DOS time and date field for a file date (Unix seconds), in local
// time; times before 1980 give 1980-01-01 00:00.
std::uint32_t FileDateToZipDateTime(std::int32_t fileDate);

}  // namespace corvane
