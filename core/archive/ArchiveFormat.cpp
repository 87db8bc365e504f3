#include "core/archive/ArchiveFormat.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

#include "crypto/cipher/Cast256.h"
#include "platform/codec/CRC32.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/SecureRandom.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::int64_t kOffsetLimit = 0xFFFFFFFF;
constexpr std::size_t kZipCryptHeaderSize = 12;
// How far past an entry's declared size inflation may run before it is cut
// off; an entry that needs more is damaged (and fails its CRC check).
constexpr std::size_t kInflateSlack = 4096;
// Entries are at most this long; it bounds the inflation of old own-container
// entries, which declare no size.
constexpr std::size_t kUncheckedEntryLimit = std::numeric_limits<std::int32_t>::max();
// The block size of the forward signature scan.
constexpr std::int32_t kScanBlock = 65536;

std::uint32_t Load32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::int64_t Position(TBinaryFile& f) {
    return f.FilePos();
}

void SeekTo(TBinaryFile& f, std::int64_t pos) {
    f.Seek(pos < 0 ? 0 : pos);
}

// Reads up to Count bytes from the current position; the number read (0 on
// a failed read).
std::int32_t ReadSome(TBinaryFile& f, void* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    std::int32_t got = 0;
    if (!f.BlockRead(buffer, count, got)) return 0;
    return got;
}

std::int32_t ReadAt(TBinaryFile& f, std::int64_t pos, void* buffer, std::int32_t count) {
    if (pos < 0) return 0;
    SeekTo(f, pos);
    return ReadSome(f, buffer, count);
}

// Writes all of Data or raises EInOutError.
void WriteAll(TBinaryFile& f, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(size, 1u << 30));
        std::int32_t done = 0;
        if (!f.BlockWrite(p, piece, done) || done != piece) {
            const int code = f.LastError() != 0 ? f.LastError() : 28 /* ENOSPC */;
            RaiseInOutError(code);
        }
        p += piece;
        size -= static_cast<std::size_t>(piece);
    }
}

bool IsZipHeaderSignature(std::uint32_t sig) {
    return sig == kZipLocalSignature || sig == kZipCentralSignature;
}

// The position of the first local or central header signature at or after
// Start; -1 when the file ends first.
std::int64_t ScanForHeader(TBinaryFile& f, std::int64_t start, std::uint32_t& found) {
    std::string block(kScanBlock, '\0');
    std::int64_t pos = start;
    for (;;) {
        const std::int32_t got = ReadAt(f, pos, block.data(), kScanBlock);
        if (got < 4) return -1;
        for (std::int32_t i = 0; i + 4 <= got; ++i) {
            if (block[i] != 'P') continue;
            const std::uint32_t sig = Load32(block.data() + i);
            if (IsZipHeaderSignature(sig)) {
                found = sig;
                return pos + i;
            }
        }
        if (got < kScanBlock) return -1;
        pos += got - 3;  // a signature across two blocks is still found
    }
}

// Bits 24 to 31 of the check value decide whether a ZIP entry's encryption
// header belongs to the password.
std::uint32_t ZipCheckValue(const TDataFileInfoRecord& info, std::uint16_t zipFlags) {
    if (zipFlags & kZipFlagDataDescriptor)
        return (static_cast<std::uint32_t>(info.DateTime) & 0xFF00u) << 16;
    return info.CRC;
}

std::size_t InflateLimit(const TDataFileInfoRecord& info) {
    return static_cast<std::size_t>(static_cast<std::uint32_t>(info.UncompressedSize)) +
           kInflateSlack;
}

}  // namespace

// ---------------------------------------------------------------------------
// Format detection and headers

bool ReadArchiveSignature(TDataRecord& format, TBinaryFile& archive, std::string_view archiveName,
                          bool forReading) {
    format.IsOwnFormat = 1;
    char mark[4] = {};
    SeekTo(archive, 0);
    const std::int32_t got = ReadSome(archive, mark, 4);
    const std::string_view markView(mark, static_cast<std::size_t>(got));
    if (markView == kOwnArchiveMark) {
        std::uint32_t size = 0;
        ReadSome(archive, &size, 4);
        const auto wanted = static_cast<std::int32_t>(std::min<std::uint32_t>(size, sizeof format));
        ReadSome(archive, &format, wanted);
        // A longer format record than this system knows is skipped past.
        SeekTo(archive, 8 + static_cast<std::int64_t>(size));
        return true;
    }
    if (got == 4 && (Load32(mark) == kZipLocalSignature || Load32(mark) == kZipEndSignature)) {
        format.IsOwnFormat = 0;
        SeekTo(archive, 0);
    } else {
        std::int64_t dataStart = 0;
        if (LocateZipDirectory(archive, dataStart, nullptr, nullptr, nullptr) >= 0) {
            format.IsOwnFormat = 0;
            SeekTo(archive, dataStart);
        } else if (forReading) {
            SeekTo(archive, 0);
            return true;
        } else {
            format.IsOwnFormat = 0;
            SeekTo(archive, archive.FileSize());
        }
    }
    if (!format.IsOwnFormat && !archiveName.empty()) format.DateTime = GetFileModTime(archiveName);
    return true;
}

bool WriteOwnArchiveHeader(TDataRecord& format, TBinaryFile& archive) {
    TSignRecord sign;
    std::memcpy(sign.Sign.Chars, kOwnArchiveMark.data(), 4);
    sign.Size = sizeof(TDataRecord);
    WriteAll(archive, &sign, sizeof sign);
    WriteAll(archive, &format, sizeof format);
    return true;
}

bool ReadEntryHeader(TDataRecord& format, TBinaryFile& archive, TDataFileInfo& entry) {
    entry = TDataFileInfo{};
    if (format.IsOwnFormat) {
        if (format.Version >= 2) {
            std::uint8_t length = 0;
            if (ReadSome(archive, &length, 1) != 1) return false;
            std::string name(length, '\0');
            name.resize(static_cast<std::size_t>(ReadSome(archive, name.data(), length)));
            entry.Name = std::move(name);
        } else {
            char field[256] = {};
            const std::int32_t got = ReadSome(archive, field, 256);
            const auto length =
                std::min<std::int32_t>(static_cast<std::uint8_t>(field[0]), std::max(got - 1, 0));
            entry.Name.assign(field + 1, static_cast<std::size_t>(length));
        }
        entry.Name = ConvertPathSeparators(entry.Name, true);
        if (format.Version >= 3 &&
            ReadSome(archive, &entry.Info, sizeof entry.Info) != sizeof entry.Info)
            entry.Name.clear();
        std::int32_t size = 0;
        if (ReadSome(archive, &size, 4) != 4 || size < 0) entry.Name.clear();
        entry.Size = size;
        return !entry.Name.empty();
    }

    const std::int64_t start = Position(archive);
    std::uint32_t sig = 0;
    const std::int64_t at = ScanForHeader(archive, start, sig);
    TZipLocalHeader header{};
    if (at < 0 || sig != kZipLocalSignature ||
        ReadAt(archive, at, &header, sizeof header) != sizeof header) {
        SeekTo(archive, start);
        return false;
    }
    std::string name(header.NameLength, '\0');
    name.resize(static_cast<std::size_t>(ReadSome(archive, name.data(), header.NameLength)));
    if (!(header.Flags & kZipFlagUtf8)) name = Latin1ToUtf8(name);
    entry.Name = ConvertPathSeparators(name, true);
    SeekTo(archive, Position(archive) + header.ExtraLength);
    entry.Size = static_cast<std::int32_t>(header.CompressedSize);
    entry.ZipFlags = header.Flags;
    entry.Info.DateTime = static_cast<std::int32_t>(header.DateTime);
    entry.Info.UncompressedSize = static_cast<std::int32_t>(header.UncompressedSize);
    entry.Info.Flags = header.Method == 0 ? 1u : 0u;
    entry.Info.Encrypted = (header.Flags & kZipFlagEncrypted) ? 1 : 0;
    entry.Info.CRC = header.CRC;
    return !entry.Name.empty();
}

std::string ReadEntryData(TBinaryFile& archive, std::int64_t size) {
    if (size <= 0) return {};
    const std::int64_t left = archive.FileSize() - Position(archive);
    const std::int64_t n = std::max<std::int64_t>(0, std::min(size, left));
    std::string data(static_cast<std::size_t>(n), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        const auto piece =
            static_cast<std::int32_t>(std::min<std::size_t>(data.size() - done, 1u << 30));
        const std::int32_t got = ReadSome(archive, data.data() + done, piece);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    data.resize(done);
    // A short read leaves the file where the entry's data would have ended,
    // as a full read would.
    SeekTo(archive, Position(archive) + (size - static_cast<std::int64_t>(done)));
    return data;
}

// ---------------------------------------------------------------------------
// Entry data

bool CodeEntryData(bool encode, std::string_view password, TDataRecord& format,
                   TDataFileInfoRecord& info, std::string& data, std::unique_ptr<TCipher>& cipher,
                   TZCompressionLevel level, std::uint16_t zipFlags) {
    const bool own = format.IsOwnFormat != 0;
    const auto ownCipher = [&]() -> TCipher& {
        if (!cipher) {
            cipher = std::make_unique<TCipher_Cast256>();
            cipher->InitKey(password, nullptr);
        }
        return *cipher;
    };
    if (encode) {
        info.Encrypted = password.empty() ? 0 : 1;
        info.CRC = CalcStringCRC32(data);
        data = own ? ZCompressStr(data, level) : ZipDeflate(data, level);
        if (info.Encrypted) {
            if (own) {
                TCipher& c = ownCipher();
                data = c.EncodeString(data);
                c.ResetFeedback();
            } else {
                data = ZipEncrypt(data, password, info.CRC);
            }
        }
        return true;
    }

    if (info.Encrypted) {
        if (own) {
            TCipher& c = ownCipher();
            data = c.DecodeString(data);
            c.ResetFeedback();
        } else {
            data = ZipDecrypt(data, password, ZipCheckValue(info, zipFlags));
        }
    }
    const bool checked = !own || format.Version >= 3;
    if (!(info.Flags & 1)) {
        if (own) {
            std::string out;
            if (checked) {
                ZInflateBounded(data, 15, InflateLimit(info), out);
            } else if (ZInflateBounded(data, 15, kUncheckedEntryLimit, out) == zieLimit) {
                // Old entries declare no size and carry no CRC: only the
                // 32-bit entry size bounds them, and one that inflates past
                // it is damaged or hostile.
                return false;
            }
            data = std::move(out);
        } else {
            data = ZipInflate(data, InflateLimit(info));
        }
    }
    if (!checked) return true;
    return CalcStringCRC32(data) == info.CRC;
}

std::string ZipDeflate(std::string_view data, TZCompressionLevel level) {
    std::string stream = ZCompressStr(data, level);
    if (stream.size() <= 6) return stream;
    return stream.substr(2, stream.size() - 6);
}

std::string ZipInflate(std::string_view data, std::size_t maxSize) {
    // Raw inflation gives exactly what inflating behind a zlib header
    // without its checksum gives: the whole content, as far as it goes.
    std::string out;
    ZInflateBounded(data, -15, maxSize, out);
    return out;
}

// ---------------------------------------------------------------------------
// ZIP writing

void WriteZipLocalHeader(TBinaryFile& archive, std::string_view entryName,
                         const TDataFileInfoRecord& info, TMemoryStream* centralDirectory,
                         std::int32_t dataSize, std::uint16_t extraFlags) {
    const std::int64_t offset = Position(archive);
    const std::string name = ConvertPathSeparators(entryName, false);
    if (name.size() > 0xFFFF) throw EInOutError("Entry name too long: " + name.substr(0, 64));

    TZipLocalHeader local{};
    local.Signature = kZipLocalSignature;
    local.VersionNeeded = offset >= kOffsetLimit ? 45 : 20;
    local.Flags = static_cast<std::uint16_t>(kZipFlagUtf8 |
                                             (info.Encrypted ? kZipFlagEncrypted : 0) | extraFlags);
    local.Method = (info.Flags & 1) ? 0 : 8;
    local.DateTime = static_cast<std::uint32_t>(info.DateTime);
    local.CRC = info.CRC;
    local.CompressedSize = static_cast<std::uint32_t>(dataSize);
    local.UncompressedSize = static_cast<std::uint32_t>(info.UncompressedSize);
    local.NameLength = static_cast<std::uint16_t>(name.size());
    local.ExtraLength = 0;
    std::string block(reinterpret_cast<const char*>(&local), sizeof local);
    block += name;
    WriteAll(archive, block.data(), block.size());

    if (!centralDirectory) return;
    TFileHeader header;
    TZipCentralHeader& central = header.Fixed;
    central.Signature = kZipCentralSignature;
    central.VersionMadeBy = 45;
    central.VersionNeeded = local.VersionNeeded;
    central.Flags = local.Flags;
    central.Method = local.Method;
    central.DateTime = local.DateTime;
    central.CRC = local.CRC;
    central.CompressedSize = local.CompressedSize;
    central.UncompressedSize = local.UncompressedSize;
    central.NameLength = local.NameLength;
    header.FileName = name;
    if (offset < kOffsetLimit) {
        central.LocalHeaderOffset = static_cast<std::uint32_t>(offset);
    } else {
        central.LocalHeaderOffset = 0xFFFFFFFF;
        const std::uint16_t tag = 0x0001, size = 8;
        const auto wide = static_cast<std::uint64_t>(offset);
        header.Extra.append(reinterpret_cast<const char*>(&tag), 2);
        header.Extra.append(reinterpret_cast<const char*>(&size), 2);
        header.Extra.append(reinterpret_cast<const char*>(&wide), 8);
    }
    central.ExtraLength = static_cast<std::uint16_t>(header.Extra.size());
    central.CommentLength = static_cast<std::uint16_t>(header.Comment.size());
    std::string entry(reinterpret_cast<const char*>(&central), sizeof central);
    entry += header.FileName;
    entry += header.Extra;
    entry += header.Comment;
    centralDirectory->WriteBuffer(entry.data(), static_cast<std::int32_t>(entry.size()));
}

void WriteZipCentralDirectory(TBinaryFile& archive, std::string_view comment,
                              TZip64EndRecord& endRecord, TMemoryStream* centralDirectory,
                              std::int64_t newEntries, bool appending) {
    const std::int64_t offset = Position(archive);
    if (centralDirectory && centralDirectory->Size() > 0)
        WriteAll(archive, centralDirectory->Memory(),
                 static_cast<std::size_t>(centralDirectory->Size()));
    if (!appending) {
        endRecord = TZip64EndRecord{};
        endRecord.Signature = kZip64EndSignature;
        endRecord.VersionMadeBy = 0;
        endRecord.VersionNeeded = 20;
    }
    endRecord.CentralDirOffset = static_cast<std::uint64_t>(offset);
    endRecord.EntriesOnDisk += static_cast<std::uint64_t>(newEntries);
    endRecord.TotalEntries += static_cast<std::uint64_t>(newEntries);
    endRecord.CentralDirSize = static_cast<std::uint64_t>(Position(archive) - offset);
    endRecord.RecordSize = 44;

    // The 22-byte record cannot hold 0xFFFF entries or more, a directory of
    // 4 GiB or more, or an offset past 4 GiB; any of them brings in the ZIP64
    // records, and the offset field then sends readers to them.
    const bool zip64 = endRecord.CentralDirOffset >= kOffsetLimit ||
                       endRecord.TotalEntries >= 0xFFFF || endRecord.EntriesOnDisk >= 0xFFFF ||
                       endRecord.CentralDirSize >= kOffsetLimit;
    if (zip64) {
        endRecord.VersionNeeded = 45;
        const std::int64_t recordAt = Position(archive);
        WriteAll(archive, &endRecord, sizeof endRecord);
        TZip64Locator locator{};
        locator.Signature = kZip64LocatorSignature;
        locator.Zip64RecordDisk = endRecord.CentralDirDisk;
        locator.Zip64RecordOffset = static_cast<std::uint64_t>(recordAt);
        locator.TotalDisks = 1;
        WriteAll(archive, &locator, sizeof locator);
    }
    if (comment.size() > 0xFFFF) comment = comment.substr(0, 0xFFFF);
    const auto clamp16 = [](std::uint64_t v) {
        return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 0xFFFF));
    };
    const auto clamp32 = [](std::uint64_t v) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFF));
    };
    TZipEndRecord end{};
    end.Signature = kZipEndSignature;
    end.DiskNumber = clamp16(endRecord.DiskNumber);
    end.CentralDirDisk = clamp16(endRecord.CentralDirDisk);
    end.EntriesOnDisk = clamp16(endRecord.EntriesOnDisk);
    end.TotalEntries = clamp16(endRecord.TotalEntries);
    end.CentralDirSize = clamp32(endRecord.CentralDirSize);
    end.CentralDirOffset = zip64 ? 0xFFFFFFFF : clamp32(endRecord.CentralDirOffset);
    end.CommentLength = static_cast<std::uint16_t>(comment.size());
    std::string block(reinterpret_cast<const char*>(&end), sizeof end);
    block += comment;
    WriteAll(archive, block.data(), block.size());
}

// ---------------------------------------------------------------------------
// Reading the ZIP directory

std::int64_t FindSignatureBackwards(TBinaryFile& archive, std::string_view signature,
                                    std::int64_t start) {
    if (start < 0 || signature.size() != 4) return -1;
    char probe[4];
    if (ReadAt(archive, start, probe, 4) == 4 && std::memcmp(probe, signature.data(), 4) == 0)
        return start;
    // The windows are 200 bytes long and move back by 197; a batch of them is
    // read at once and searched window by window, newest first.
    constexpr std::int64_t kWindow = 200, kStep = 197, kBatch = 256;
    std::string block;
    while (start > 0) {
        std::int64_t starts[kBatch];
        int count = 0;
        std::int64_t s = start;
        while (s > 0 && count < kBatch) {
            s = std::max<std::int64_t>(0, s - kStep);
            starts[count++] = s;
        }
        const std::int64_t lo = starts[count - 1];
        const std::int64_t hi = starts[0] + kWindow;
        block.resize(static_cast<std::size_t>(hi - lo));
        const std::int32_t got =
            ReadAt(archive, lo, block.data(), static_cast<std::int32_t>(block.size()));
        for (int i = 0; i < count; ++i) {
            const std::int64_t from = starts[i] - lo;
            const std::int64_t to = std::min<std::int64_t>(from + kWindow, got);
            if (to - from < 4) continue;
            const std::string_view window(block.data() + from, static_cast<std::size_t>(to - from));
            const std::size_t hit = window.find(signature);
            if (hit != std::string_view::npos) return starts[i] + static_cast<std::int64_t>(hit);
        }
        start = s;
    }
    return -1;
}

std::int64_t LocateZipDirectory(TBinaryFile& archive, std::int64_t& dataStart,
                                TZip64EndRecord* endRecord, std::string* comment,
                                std::unique_ptr<TMemoryStream>* centralDirectory) {
    const std::int64_t saved = Position(archive);
    std::int64_t result = -1;
    const std::int64_t fileSize = archive.FileSize();
    const auto finish = [&](std::int64_t r) {
        SeekTo(archive, saved);
        return r;
    };
    if (fileSize <= 21) return finish(-1);

    const std::int64_t e = FindSignatureBackwards(archive, "PK\x05\x06", fileSize - 22);
    if (e < 0) return finish(-1);
    TZipEndRecord end{};
    if (ReadAt(archive, e, &end, sizeof end) != sizeof end) return finish(-1);
    if (e < static_cast<std::int64_t>(end.CentralDirOffset) && end.CentralDirOffset != 0xFFFFFFFF)
        return finish(-1);
    std::string readComment;
    if (comment) {
        readComment.resize(end.CommentLength);
        readComment.resize(static_cast<std::size_t>(
            ReadSome(archive, readComment.data(), static_cast<std::int32_t>(end.CommentLength))));
    }

    TZip64EndRecord record{};
    if (end.CentralDirOffset == 0xFFFFFFFF) {
        const std::int64_t z = FindSignatureBackwards(archive, "PK\x06\x06",
                                                      e - static_cast<std::int64_t>(sizeof record));
        if (z < 0) return finish(-1);
        if (ReadAt(archive, z, &record, sizeof record) != sizeof record) return finish(-1);
        result = z;
    } else {
        record.Signature = kZip64EndSignature;
        record.RecordSize = 0;
        record.VersionMadeBy = 0;
        record.VersionNeeded = 20;
        record.DiskNumber = end.DiskNumber;
        record.CentralDirDisk = end.CentralDirDisk;
        record.EntriesOnDisk = end.EntriesOnDisk;
        record.TotalEntries = end.TotalEntries;
        record.CentralDirSize = end.CentralDirSize;
        record.CentralDirOffset = end.CentralDirOffset;
        result = e;
    }
    // A directory that does not lie inside the file is not believed, so no
    // copy of it is ever sized from a forged record.
    if (record.CentralDirOffset > static_cast<std::uint64_t>(fileSize) ||
        record.CentralDirSize > static_cast<std::uint64_t>(fileSize) - record.CentralDirOffset)
        return finish(-1);

    std::unique_ptr<TMemoryStream> copy;
    if (centralDirectory) {
        copy = std::make_unique<TMemoryStream>();
        const std::string bytes = [&] {
            SeekTo(archive, static_cast<std::int64_t>(record.CentralDirOffset));
            return ReadEntryData(archive, static_cast<std::int64_t>(record.CentralDirSize));
        }();
        if (!bytes.empty())
            copy->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        copy->SetPosition(0);
    }

    if (record.TotalEntries != 0) {
        if (e < static_cast<std::int64_t>(record.CentralDirOffset)) return finish(-1);
        TZipCentralHeader first{};
        if (ReadAt(archive, static_cast<std::int64_t>(record.CentralDirOffset), &first,
                   sizeof first) != sizeof first ||
            first.Signature != kZipCentralSignature)
            return finish(-1);
        dataStart = first.LocalHeaderOffset;
    } else {
        dataStart = fileSize;
    }
    if (endRecord) *endRecord = record;
    if (comment) *comment = std::move(readComment);
    if (centralDirectory) *centralDirectory = std::move(copy);
    return finish(result);
}

std::int64_t GetZipDataStart(std::string_view archiveName, bool /*useFileLayer*/) {
    TBinaryFile f;
    f.Assign(archiveName);
    if (!f.Reset(1, fmOpenRead)) return -1;
    std::int64_t dataStart = -1;
    const std::int64_t r = LocateZipDirectory(f, dataStart, nullptr, nullptr, nullptr);
    f.Close();
    return r < 0 ? -1 : dataStart;
}

std::string ConvertPathSeparators(std::string_view name, bool toLocal) {
    std::string out(name);
    if (toLocal) std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// ---------------------------------------------------------------------------
// Traditional ZIP encryption

void InitZipKeys(TZipKeys& keys, std::string_view password) {
    keys.Key[0] = 0x12345678;
    keys.Key[1] = 0x23456789;
    keys.Key[2] = 0x34567890;
    for (char c : password) UpdateZipKeys(keys, static_cast<std::uint8_t>(c));
}

void UpdateZipKeys(TZipKeys& keys, std::uint8_t c) {
    keys.Key[0] = UpdateCRC32(keys.Key[0], &c, 1);
    keys.Key[1] = (keys.Key[1] + (keys.Key[0] & 0xFF)) * 134775813u + 1;
    const auto high = static_cast<std::uint8_t>(keys.Key[1] >> 24);
    keys.Key[2] = UpdateCRC32(keys.Key[2], &high, 1);
}

std::uint8_t ZipKeyStreamByte(const TZipKeys& keys) {
    const std::uint32_t temp = (keys.Key[2] & 0xFFFF) | 2;
    return static_cast<std::uint8_t>(((temp * (temp ^ 1)) >> 8) & 0xFF);
}

std::uint8_t ZipEncryptByte(TZipKeys& keys, std::uint8_t c) {
    const std::uint8_t k = ZipKeyStreamByte(keys);
    UpdateZipKeys(keys, c);
    return c ^ k;
}

std::uint8_t ZipDecryptByte(TZipKeys& keys, std::uint8_t c) {
    const auto plain = static_cast<std::uint8_t>(c ^ ZipKeyStreamByte(keys));
    UpdateZipKeys(keys, plain);
    return plain;
}

void ZipEncryptBytes(TZipKeys& keys, char* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        data[i] = static_cast<char>(ZipEncryptByte(keys, static_cast<std::uint8_t>(data[i])));
}

void ZipDecryptBytes(TZipKeys& keys, char* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        data[i] = static_cast<char>(ZipDecryptByte(keys, static_cast<std::uint8_t>(data[i])));
}

std::string MakeZipCryptHeader(std::uint32_t crc) {
    std::string header;
    for (int i = 0; i < 10; ++i) header.push_back(static_cast<char>(SecureRandomBelow(126)));
    header.push_back(static_cast<char>((crc >> 16) & 0xFF));
    header.push_back(static_cast<char>((crc >> 24) & 0xFF));
    return header;
}

std::string ZipCryptString(std::string_view data, std::string_view password, std::uint32_t crc,
                           bool decrypt) {
    TZipKeys keys;
    InitZipKeys(keys, password);
    if (!decrypt) {
        std::string out = MakeZipCryptHeader(crc);
        out.append(data);
        ZipEncryptBytes(keys, out.data(), out.size());
        return out;
    }
    if (data.size() < kZipCryptHeaderSize) return {};
    std::string out(data);
    ZipDecryptBytes(keys, out.data(), kZipCryptHeaderSize);
    if (static_cast<std::uint8_t>(out[kZipCryptHeaderSize - 1]) != ((crc >> 24) & 0xFF)) return {};
    ZipDecryptBytes(keys, out.data() + kZipCryptHeaderSize, out.size() - kZipCryptHeaderSize);
    return out.substr(kZipCryptHeaderSize);
}

std::string ZipEncrypt(std::string_view data, std::string_view password, std::uint32_t crc) {
    return ZipCryptString(data, password, crc, false);
}

std::string ZipDecrypt(std::string_view data, std::string_view password, std::uint32_t crc) {
    return ZipCryptString(data, password, crc, true);
}

std::uint32_t FileDateToZipDateTime(std::int32_t fileDate) {
    const std::time_t t = fileDate;
    struct tm tmv {};
    if (!::localtime_r(&t, &tmv) || tmv.tm_year + 1900 < 1980)
        return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
    if (tmv.tm_year + 1900 > 2107)
        return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
    const std::uint32_t time = static_cast<std::uint32_t>(tmv.tm_hour) * 2048 +
                               static_cast<std::uint32_t>(tmv.tm_min) * 32 +
                               static_cast<std::uint32_t>(tmv.tm_sec) / 2;
    const std::uint32_t date = static_cast<std::uint32_t>(tmv.tm_year + 1900 - 1980) * 512 +
                               static_cast<std::uint32_t>(tmv.tm_mon + 1) * 32 +
                               static_cast<std::uint32_t>(tmv.tm_mday);
    return date << 16 | time;
}

}  // namespace corvane
