#include "core/archive/ArchiveFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "crypto/cipher/Cast256.h"
#include "platform/codec/CRC32.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestData.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::RandomBytes;
using testing::ReadRaw;
using testing::RunPython;
using testing::WriteRaw;

using testing::ShellQuote;
using testing::TempDir;
using testing::ToolOutput;

// The backward search as a plain loop over 200-byte windows moving back by
// 197 bytes, each window read on its own.
std::int64_t ReferenceBackwardSearch(const std::string& file, std::string_view sig,
                                     std::int64_t start) {
    if (start < 0) return -1;
    if (file.compare(static_cast<std::size_t>(start), 4, sig) == 0) return start;
    while (start > 0) {
        start = std::max<std::int64_t>(0, start - 197);
        const std::string window = file.substr(static_cast<std::size_t>(start), 200);
        const std::size_t hit = window.find(sig);
        if (hit != std::string::npos) return start + static_cast<std::int64_t>(hit);
    }
    return -1;
}

// Writes entries through the format routines into a new ZIP file.
struct ZipWriter {
    explicit ZipWriter(const std::string& name) {
        file.Assign(name);
        EXPECT_TRUE(file.Rewrite(1));
    }
    void Add(const std::string& entryName, const std::string& content,
             std::string_view password = {}) {
        TDataRecord format{};
        TDataFileInfoRecord info{};
        info.UncompressedSize = static_cast<std::int32_t>(content.size());
        info.DateTime = static_cast<std::int32_t>(FileDateToZipDateTime(1600000000));
        std::string data = content;
        std::unique_ptr<TCipher> cipher;
        ASSERT_TRUE(CodeEntryData(true, password, format, info, data, cipher));
        WriteZipLocalHeader(file, entryName, info, &directory,
                            static_cast<std::int32_t>(data.size()));
        std::int32_t done = 0;
        file.BlockWrite(data.data(), static_cast<std::int32_t>(data.size()), done);
        ++count;
    }
    void Finish(std::string_view comment = {}) {
        TZip64EndRecord end{};
        WriteZipCentralDirectory(file, comment, end, &directory, count, false);
        file.Close();
    }
    TBinaryFile file;
    TMemoryStream directory;
    std::int64_t count = 0;
};

TEST(ZipCrypto, RoundTripAndWrongPassword) {
    const std::string data = RandomBytes(5000, 1);
    const std::uint32_t crc = CalcStringCRC32(data);
    const std::string enc = ZipEncrypt(data, "secret", crc);
    ASSERT_EQ(enc.size(), data.size() + 12);
    EXPECT_EQ(ZipDecrypt(enc, "secret", crc), data);
    // A wrong password never gives the data back and is refused by the check
    // byte, which a random header lets through once in 256: of 32 headers,
    // more than four let through would be a fault.
    int passed = 0;
    for (int i = 0; i < 32; ++i) {
        const std::string wrong =
            ZipDecrypt(i == 0 ? enc : ZipEncrypt(data, "secret", crc), "Secret", crc);
        EXPECT_NE(wrong, data);
        if (!wrong.empty()) ++passed;
    }
    EXPECT_LE(passed, 4);
    EXPECT_EQ(ZipDecrypt(enc.substr(0, 11), "secret", crc), "");
    // The header is random: the same data never enciphers the same way twice.
    EXPECT_NE(ZipEncrypt(data, "secret", crc), enc);
}

TEST(ZipCrypto, HeaderCarriesTheCrcBytes) {
    const std::string header = MakeZipCryptHeader(0xA1B2C3D4);
    ASSERT_EQ(header.size(), 12u);
    EXPECT_EQ(static_cast<unsigned char>(header[10]), 0xB2);
    EXPECT_EQ(static_cast<unsigned char>(header[11]), 0xA1);
    // The ten leading bytes come from the secure source, not a fixed pattern.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string random = MakeZipCryptHeader(0).substr(0, 10);
        for (char c : random) EXPECT_LE(static_cast<unsigned char>(c), 125) << i;
        seen.insert(random);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(ZipCrypto, KeyStreamMatchesPythonDecryption) {
    // python's zipfile decrypts an entry enciphered by us.
    TempDir dir;
    ZipWriter zip(dir.File("e.zip"));
    const std::string content = RandomBytes(3000, 2) + std::string(3000, 'z');
    zip.Add("e.bin", content, "pa55 w0rd");
    zip.Finish();
    WriteRaw(dir.File("e.bin"), content);
    int rc = -1;
    const std::string out = RunPython(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "ok = z.read('e.bin', pwd=b'pa55 w0rd') == open(sys.argv[2], 'rb').read()\n"
        "print('ok' if ok else 'bad')",
        {dir.File("e.zip"), dir.File("e.bin")}, &rc);
    EXPECT_EQ(out, "ok\n");
}

TEST(ZipDeflate, RawDataAndBoundedInflate) {
    EXPECT_EQ(ZipDeflate(""), std::string("\x03\x00", 2));
    const std::string content = RandomBytes(20000, 3) + std::string(50000, 'a');
    const std::string raw = ZipDeflate(content, zcMax);
    EXPECT_EQ(raw, ZCompressStr(content, zcMax).substr(2, raw.size()));
    EXPECT_EQ(ZipInflate(raw), content);
    EXPECT_EQ(ZipInflate(raw, 1000), content.substr(0, 1000));
    EXPECT_EQ(ZipInflate("garbage"), "");
}

TEST(ZipDates, DosTimeAndDate) {
    // 2020-09-13 12:26:40 UTC; compare with the local time python sees.
    int rc = -1;
    const std::string expected = ToolOutput(
        "/usr/bin/python3 -c 'import time; t=time.localtime(1600000000); "
        "print(((t.tm_year-1980)*512+t.tm_mon*32+t.tm_mday)<<16 | "
        "(t.tm_hour*2048+t.tm_min*32+t.tm_sec//2))'",
        &rc);
    EXPECT_EQ(std::to_string(FileDateToZipDateTime(1600000000)) + "\n", expected);
    EXPECT_EQ(FileDateToZipDateTime(0), (1u << 5 | 1u) << 16);  // before 1980
}

TEST(FindSignatureBackwards, AgreesWithWindowByWindowSearch) {
    TempDir dir;
    std::mt19937 gen(4);
    for (int round = 0; round < 40; ++round) {
        const std::size_t size = 30 + gen() % 150000;
        std::string file = RandomBytes(size, static_cast<unsigned>(round));
        for (char& c : file)
            if (c == 'P') c = 'Q';  // no accidental signatures
        const int marks = static_cast<int>(gen() % 4);
        for (int m = 0; m < marks; ++m) file.replace(gen() % (size - 4), 4, "PK\x05\x06");
        WriteRaw(dir.File("f"), file);
        TBinaryFile f;
        f.Assign(dir.File("f"));
        ASSERT_TRUE(f.Reset(1, fmOpenRead));
        for (std::int64_t start :
             {static_cast<std::int64_t>(size) - 22, static_cast<std::int64_t>(size) / 2,
              std::int64_t{3}, std::int64_t{0}}) {
            EXPECT_EQ(FindSignatureBackwards(f, "PK\x05\x06", start),
                      ReferenceBackwardSearch(file, "PK\x05\x06", start))
                << "size " << size << " start " << start;
        }
        f.Close();
    }
}

TEST(LocateZipDirectory, CommentPrefixAndInconsistentRecords) {
    TempDir dir;
    ZipWriter zip(dir.File("c.zip"));
    zip.Add("one.txt", "first");
    zip.Add("two.txt", "second");
    const std::string comment(80, 'C');
    zip.Finish(comment);

    const auto locate = [](const std::string& name, std::int64_t& dataStart, TZip64EndRecord& end,
                           std::string& cmt) {
        TBinaryFile f;
        f.Assign(name);
        EXPECT_TRUE(f.Reset(1, fmOpenRead));
        f.Seek(5);
        std::unique_ptr<TMemoryStream> cd;
        const std::int64_t r = LocateZipDirectory(f, dataStart, &end, &cmt, &cd);
        EXPECT_EQ(f.FilePos(), 5);  // position restored
        if (r >= 0) {
            EXPECT_TRUE(cd);
            EXPECT_EQ(static_cast<std::uint64_t>(cd->Size()), +end.CentralDirSize);
        }
        return r;
    };
    std::int64_t dataStart = -1;
    TZip64EndRecord end{};
    std::string cmt;
    const std::string bytes = ReadRaw(dir.File("c.zip"));
    EXPECT_EQ(locate(dir.File("c.zip"), dataStart, end, cmt),
              static_cast<std::int64_t>(bytes.size()) - 22 - 80);
    EXPECT_EQ(cmt, comment);
    EXPECT_EQ(+end.TotalEntries, 2u);
    EXPECT_EQ(dataStart, 0);
    EXPECT_EQ(GetZipDataStart(dir.File("c.zip"), false), 0);

    // Behind a prefix, with the offsets adjusted as `zip -A` does.
    const std::string prefix(1000, 'x');
    WriteRaw(dir.File("p.zip"), prefix + bytes);
    int rc = -1;
    ToolOutput("zip -q -A " + ShellQuote(dir.File("p.zip")), &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_GT(locate(dir.File("p.zip"), dataStart, end, cmt), 0);
    EXPECT_EQ(dataStart, 1000);
    TBinaryFile f;
    f.Assign(dir.File("p.zip"));
    ASSERT_TRUE(f.Reset(1, fmOpenRead));
    TDataRecord format{};
    ReadArchiveSignature(format, f, dir.File("p.zip"), true);
    EXPECT_EQ(+format.IsOwnFormat, 0);
    EXPECT_EQ(f.FilePos(), 1000);
    TDataFileInfo entry;
    ASSERT_TRUE(ReadEntryHeader(format, f, entry));
    EXPECT_EQ(entry.Name, "one.txt");
    f.Close();

    // Forged directory fields: an offset past the end record, a size past the
    // end of the file, a first header without its signature.
    const std::size_t endAt = bytes.size() - 22 - 80;
    struct Forgery {
        std::size_t at;
        std::string value;
    };
    const Forgery forgeries[] = {
        {endAt + 16, std::string("\x00\x00\x00\x70", 4)},
        {endAt + 12, std::string("\x00\x00\x00\x70", 4)},
        {endAt + 16, std::string("\x01\x00\x00\x00", 4)},
    };
    for (const auto& forgery : forgeries) {
        std::string forged = bytes;
        forged.replace(forgery.at, 4, forgery.value);
        WriteRaw(dir.File("f.zip"), forged);
        EXPECT_EQ(locate(dir.File("f.zip"), dataStart, end, cmt), -1);
    }
}

TEST(ReadEntryHeader, BackslashesLatin1NamesAndDataDescriptors) {
    TempDir dir;
    {
        ZipWriter zip(dir.File("n.zip"));
        zip.Add("dir\\sub\\file.txt", "x");
        zip.Add(std::string("caf\xE9.txt"), "y");
        zip.Finish();
    }
    // Take the UTF-8 flag off the second entry: its name is read as ISO 8859-1.
    std::string bytes = ReadRaw(dir.File("n.zip"));
    const std::size_t second = bytes.find(std::string("PK\x03\x04", 4), 4);
    bytes[second + 7] = 0;
    WriteRaw(dir.File("n.zip"), bytes);

    TBinaryFile f;
    f.Assign(dir.File("n.zip"));
    ASSERT_TRUE(f.Reset(1, fmOpenRead));
    TDataRecord format{};
    ReadArchiveSignature(format, f, dir.File("n.zip"), true);
    TDataFileInfo entry;
    ASSERT_TRUE(ReadEntryHeader(format, f, entry));
    EXPECT_EQ(entry.Name, "dir/sub/file.txt");
    f.Seek(f.FilePos() + entry.Size);
    ASSERT_TRUE(ReadEntryHeader(format, f, entry));
    EXPECT_EQ(entry.Name, "caf\xC3\xA9.txt");
    f.Seek(f.FilePos() + entry.Size);
    const std::int64_t before = f.FilePos();
    EXPECT_FALSE(ReadEntryHeader(format, f, entry));  // the central directory
    EXPECT_EQ(f.FilePos(), before);
    f.Close();
}

TEST(ReadEntryHeader, OwnContainerVersions) {
    TempDir dir;
    const std::string content = "version zero and two entries";
    const std::string stream = ZCompressStr(content);
    const auto size32 = [](std::size_t n) {
        const auto v = static_cast<std::int32_t>(n);
        return std::string(reinterpret_cast<const char*>(&v), 4);
    };
    // Version 0: no mark, 256-byte name fields.
    std::string v0(256, '\0');
    v0[0] = 5;
    v0.replace(1, 5, "a\\b.c");
    v0 += size32(stream.size()) + stream;
    WriteRaw(dir.File("v0.bin"), v0);
    // Version 2: the mark, one length byte per name, no entry information.
    std::string v2 = std::string("ILDS\x09\x00\x00\x00\x01\x02\x00\x00\x00\x00\x00\x00\x00", 17);
    v2 += std::string(1, '\x03') + "v.2" + size32(stream.size()) + stream;
    v2 += std::string(1, '\x01') + "z" + size32(static_cast<std::size_t>(-1) & 0xFFFFFFFF);
    WriteRaw(dir.File("v2.bin"), v2);

    struct Case {
        std::string file;
        std::uint32_t version;
        std::string name;
    };
    const Case cases[] = {{"v0.bin", 0, "a/b.c"}, {"v2.bin", 2, "v.2"}};
    for (const auto& c : cases) {
        TBinaryFile f;
        f.Assign(dir.File(c.file));
        ASSERT_TRUE(f.Reset(1, fmOpenRead));
        TDataRecord format{};
        ASSERT_TRUE(ReadArchiveSignature(format, f, dir.File(c.file), true));
        EXPECT_EQ(+format.IsOwnFormat, 1);
        EXPECT_EQ(+format.Version, c.version);
        TDataFileInfo entry;
        ASSERT_TRUE(ReadEntryHeader(format, f, entry));
        EXPECT_EQ(entry.Name, c.name);
        EXPECT_EQ(+entry.Info.Encrypted, 0);
        std::string data = ReadEntryData(f, entry.Size);
        std::unique_ptr<TCipher> cipher;
        // No CRC is kept for these versions, so decoding always succeeds.
        EXPECT_TRUE(CodeEntryData(false, "", format, entry.Info, data, cipher));
        EXPECT_EQ(data, content);
        EXPECT_FALSE(ReadEntryHeader(format, f, entry));  // end (negative size, or file end)
        f.Close();
    }

    // Opened for appending, a file without any mark takes ZIP entries at its
    // end.
    TBinaryFile f;
    f.Assign(dir.File("v0.bin"));
    ASSERT_TRUE(f.Reset(1, fmOpenReadWrite));
    TDataRecord format{};
    ReadArchiveSignature(format, f, dir.File("v0.bin"), false);
    EXPECT_EQ(+format.IsOwnFormat, 0);
    EXPECT_EQ(f.FilePos(), static_cast<std::int64_t>(v0.size()));
    f.Close();
}

TEST(ReadEntryHeader, OversizedFormatRecordIsSkipped) {
    TempDir dir;
    const std::string stream = ZCompressStr("abc");
    std::string file =
        std::string("ILDS\x0C\x00\x00\x00\x01\x02\x00\x00\x00\x00\x00\x00\x00XYZ", 20);
    const auto size = static_cast<std::int32_t>(stream.size());
    file += std::string(1, '\x01') + "n" + std::string(reinterpret_cast<const char*>(&size), 4) +
            stream;
    WriteRaw(dir.File("o.bin"), file);
    TBinaryFile f;
    f.Assign(dir.File("o.bin"));
    ASSERT_TRUE(f.Reset(1, fmOpenRead));
    TDataRecord format{};
    ReadArchiveSignature(format, f, "", true);
    EXPECT_EQ(+format.Version, 2u);
    EXPECT_EQ(f.FilePos(), 20);
    TDataFileInfo entry;
    ASSERT_TRUE(ReadEntryHeader(format, f, entry));
    EXPECT_EQ(entry.Name, "n");
    f.Close();
}

TEST(ReadEntryData, ForgedSizesReadOnlyWhatTheFileHolds) {
    TempDir dir;
    WriteRaw(dir.File("small"), "0123456789");
    TBinaryFile f;
    f.Assign(dir.File("small"));
    ASSERT_TRUE(f.Reset(1, fmOpenRead));
    f.Seek(4);
    EXPECT_EQ(ReadEntryData(f, 0x7FFFFFFF), "456789");
    f.Seek(2);
    EXPECT_EQ(ReadEntryData(f, 3), "234");
    EXPECT_EQ(f.FilePos(), 5);
    f.Close();
}

TEST(CodeEntryData, DeclaredSizeBoundsInflation) {
    // An entry that claims 100 bytes but inflates to 50 MiB is refused.
    TDataRecord format{};
    TDataFileInfoRecord info{};
    const std::string big(50 << 20, 'B');
    info.UncompressedSize = 100;
    info.CRC = CalcStringCRC32(big);
    std::string data = ZipDeflate(big, zcFastest);
    std::unique_ptr<TCipher> cipher;
    EXPECT_FALSE(CodeEntryData(false, "", format, info, data, cipher));
    EXPECT_LE(data.size(), 100u + 4096u);
}

TEST(CodeEntryData, OwnContainerEnciphersEveryEntryFromTheSameState) {
    TDataRecord format{1, 3, 0};
    std::unique_ptr<TCipher> cipher;
    std::string first = "same content", second = "same content";
    TDataFileInfoRecord a{}, b{};
    ASSERT_TRUE(CodeEntryData(true, "pw", format, a, first, cipher));
    ASSERT_TRUE(CodeEntryData(true, "pw", format, b, second, cipher));
    EXPECT_EQ(+a.Encrypted, 1);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, ZCompressStr("same content"));
    std::unique_ptr<TCipher> reader;
    EXPECT_TRUE(CodeEntryData(false, "pw", format, a, first, reader));
    EXPECT_EQ(first, "same content");
    std::unique_ptr<TCipher> wrong;
    EXPECT_FALSE(CodeEntryData(false, "other", format, b, second, wrong));
}

TEST(Zip64, OffsetsPastFourGiB) {
    TempDir dir;
    const std::string name = dir.File("big.zip");
    TBinaryFile f;
    f.Assign(name);
    ASSERT_TRUE(f.Rewrite(1));
    const std::int64_t offset = 0x100000010LL;
    ASSERT_TRUE(f.Seek(offset));  // a sparse file: nothing is stored before it
    TDataRecord format{};
    TDataFileInfoRecord info{};
    std::string data = "far away";
    info.UncompressedSize = 8;
    info.DateTime = static_cast<std::int32_t>(FileDateToZipDateTime(1600000000));
    std::unique_ptr<TCipher> cipher;
    CodeEntryData(true, "", format, info, data, cipher);
    TMemoryStream cd;
    WriteZipLocalHeader(f, "far.txt", info, &cd, static_cast<std::int32_t>(data.size()));
    std::int32_t done = 0;
    f.BlockWrite(data.data(), static_cast<std::int32_t>(data.size()), done);

    const std::string central = cd.DataString();
    ASSERT_EQ(central.size(), 46u + 7u + 12u);
    TZipCentralHeader header;
    std::memcpy(&header, central.data(), sizeof header);
    EXPECT_EQ(+header.VersionNeeded, 45);
    EXPECT_EQ(+header.LocalHeaderOffset, 0xFFFFFFFFu);
    EXPECT_EQ(+header.ExtraLength, 12);
    EXPECT_EQ(central.substr(53, 4), std::string("\x01\x00\x08\x00", 4));
    std::int64_t stored = 0;
    std::memcpy(&stored, central.data() + 57, 8);
    EXPECT_EQ(stored, offset);

    TZip64EndRecord end{};
    WriteZipCentralDirectory(f, "", end, &cd, 1, false);
    EXPECT_EQ(+end.VersionNeeded, 45);
    std::int64_t dataStart = 0;
    TZip64EndRecord read{};
    const std::int64_t at = LocateZipDirectory(f, dataStart, &read, nullptr, nullptr);
    EXPECT_EQ(at, static_cast<std::int64_t>(end.CentralDirOffset + end.CentralDirSize));
    EXPECT_EQ(+read.TotalEntries, 1u);
    EXPECT_EQ(+read.CentralDirOffset, end.CentralDirOffset);
    f.Close();

    int rc = -1;
    const std::string out = RunPython(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "i = z.infolist()[0]\n"
        "print(i.filename, i.header_offset, z.read(i))",
        {name}, &rc);
    EXPECT_EQ(out, "far.txt " + std::to_string(offset) + " b'far away'\n");
}

TEST(Zip64, EntryCountsPastTheShortRecord) {
    TempDir dir;
    ZipWriter zip(dir.File("many.zip"));
    zip.Add("a", "a");
    zip.count = 70000;  // the directory claims more entries than the short record can hold
    zip.Finish();
    const std::string bytes = ReadRaw(dir.File("many.zip"));
    TZipEndRecord end;
    std::memcpy(&end, bytes.data() + bytes.size() - 22, 22);
    EXPECT_EQ(+end.TotalEntries, 0xFFFF);
    EXPECT_EQ(+end.CentralDirOffset, 0xFFFFFFFFu);
    TBinaryFile f;
    f.Assign(dir.File("many.zip"));
    ASSERT_TRUE(f.Reset(1, fmOpenRead));
    std::int64_t dataStart = -1;
    TZip64EndRecord read{};
    EXPECT_GE(LocateZipDirectory(f, dataStart, &read, nullptr, nullptr), 0);
    EXPECT_EQ(+read.TotalEntries, 70000u);
    EXPECT_EQ(dataStart, 0);
    f.Close();
}

}  // namespace
}  // namespace corvane
