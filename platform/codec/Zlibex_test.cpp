/*
 * Checks the zlib and gzip wrappers from three sides: against zlib called directly, against the
 * gzip and python tools, and by round trips. The helpers at the top build repeatable input and
 * reference streams, and the tests compare wrapper output with them byte for byte or inflate it
 * again. Two ways of failing are pinned down: the plain string routines answer bad input with an
 * empty or shortened string, while the Ex routines, the stream routines and the gzip reader throw.
 * The incremental classes are driven in a fixed order: feed, flush or finish, read the output,
 * clear it.
 */
#include "platform/codec/Zlibex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include <sys/stat.h>

#include <cstdlib>

#include "platform/codec/CRC32.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestData.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::RandomBytes;
using testing::ReadRaw;
using testing::WriteRaw;

using testing::ShellQuote;
using testing::TempDir;
using testing::ToolOutput;

// Text that compresses well but is not trivial.
std::string Compressible(std::size_t n) {
    std::string s;
    // The counter wraps at 977, so the text repeats at long range but not from line to line. The
    // same n gives the same text, and a shorter text is a prefix of a longer one.
    unsigned i = 0;
    while (s.size() < n) s += "line " + std::to_string(i++ % 977) + " of the sample text\r\n";
    // The loop stops after a whole line and may overshoot; cutting back makes the size exactly n,
    // which the boundary tests rely on.
    s.resize(n);
    return s;
}

// Gives two upper-case digits per byte with single spaces between: byte 0x9C yields 9 from the
// shift and 12 from the mask, so "9C". An empty input gives an empty string.
std::string Hex(std::string_view s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned because a negative char would make the shift below index
    // outside the digits.
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// zlib's one-shot compress at a given level: the reference a level maps to.
std::string ReferenceCompress(std::string_view s, int level) {
    // size goes in as the room available and comes back as the bytes written. compressBound covers
    // the worst case, so a short buffer cannot be the reason for a failure.
    uLongf size = ::compressBound(static_cast<uLong>(s.size()));
    std::string out(size, '\0');
    EXPECT_EQ(
        ::compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                    reinterpret_cast<const Bytef*>(s.data()), static_cast<uLong>(s.size()), level),
        Z_OK);
    out.resize(size);
    return out;
}

// One fresh zlib stream with these parameters, primed with Dictionary when
// one is given: what any compression must give, whatever this thread
// compressed before.
std::string FreshDeflate(std::string_view s, int level, int windowBits, int memLevel, int strategy,
                         std::string_view dictionary = {}) {
    // Zero initialisation matters: deflateInit2 reads the allocator fields, and null there selects
    // zlib's own allocator.
    z_stream z{};
    EXPECT_EQ(::deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy), Z_OK);
    // A dictionary has to be set after the init call and before the first deflate call, because
    // the zlib header written by that call records its checksum.
    if (!dictionary.empty()) {
        EXPECT_EQ(::deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                                         static_cast<uInt>(dictionary.size())),
                  Z_OK);
    }
    // deflateBound depends on the window and memory level set above, so it is asked only after the
    // init. With that much room one Z_FINISH call completes the stream, hence Z_STREAM_END below.
    std::string out(::deflateBound(&z, static_cast<uLong>(s.size())), '\0');
    // next_in is a non-const pointer in zlib's default declaration; deflate does not write to its
    // input, so casting the const away changes nothing.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
    z.avail_in = static_cast<uInt>(s.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(::deflate(&z, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case, so it is cut to what was written. total_out is read
    // before deflateEnd releases the stream.
    out.resize(z.total_out);
    ::deflateEnd(&z);
    return out;
}

// A stream that needs the dictionary "dictionary words" to be read.
std::string DictionaryStream(std::string_view s) {
    // Level 6, window 15 and memory level 8 are ordinary settings; the dictionary is what makes
    // the stream special. Its header flags the need for one, and inflate stops there until it is
    // supplied.
    return FreshDeflate(s, 6, 15, 8, Z_DEFAULT_STRATEGY, "dictionary words");
}

TEST(Zlibex, LevelsMapOntoZlibLevels) {
    struct Case {
        TZCompressionLevel level;
        int zlibLevel;
    };
    // zcDefault maps to -1, zlib's own "default level" constant, while zcFastest and zcLevel1
    // share level 1 and zcMax and zcLevel9 share level 9.
    const Case cases[] = {
        {zcNone, 0},   {zcFastest, 1}, {zcDefault, -1}, {zcMax, 9},    {zcLevel1, 1},
        {zcLevel2, 2}, {zcLevel3, 3},  {zcLevel4, 4},   {zcLevel5, 5}, {zcLevel6, 6},
        {zcLevel7, 7}, {zcLevel8, 8},  {zcLevel9, 9},
    };
    // The text part gives the levels something to differ on, and the random part adds data that
    // does not shrink.
    const std::string data = Compressible(20000) + RandomBytes(3000, 1);
    for (const auto& c : cases) {
        // The mapping and the resulting bytes are checked separately, so a failure shows whether
        // the number or the compression is off. The level is printed as its ordinal.
        EXPECT_EQ(ZLibLevel(c.level), c.zlibLevel) << int(c.level);
        EXPECT_EQ(ZCompressStr(data, c.level), ReferenceCompress(data, c.zlibLevel))
            << int(c.level);
    }
    // Ordinal 2 is zlib's default, which differs from zlib level 2.
    EXPECT_NE(ZCompressStr(data, static_cast<TZCompressionLevel>(2)), ReferenceCompress(data, 2));
}

TEST(Zlibex, EmptyStringCompressesToTheEightByteStream) {
    // The eight bytes are the two-byte zlib header, 03 00 for a final block holding nothing but
    // its end mark, and the Adler-32 of no data, which is 1, high byte first.
    EXPECT_EQ(Hex(ZCompressStr("", zcDefault)), "78 9C 03 00 00 00 00 01");
    EXPECT_EQ(ZCompressStr(Compressible(5000)).substr(0, 2), "\x78\x9C");
}

TEST(Zlibex, ResultTexts) {
    struct Case {
        int code;
        const char* text;
    };
    // The named codes run from 2 down to -6. The last three entries stand outside or at the edge
    // of that range and must give an empty text, not a failure.
    const Case cases[] = {
        {2, "need dictionary"},
        {1, "stream end"},
        {0, "ok"},
        {-1, "file error"},
        {-2, "stream error"},
        {-3, "data error"},
        {-4, "insufficient memory"},
        {-5, "buffer error"},
        {-6, "incompatible version"},
        {-7, ""},
        {3, ""},
        {-8, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ZLibResultText(c.code), c.text) << c.code;

    // A true second argument makes the check hand a negative code back instead of throwing; a code
    // that is not negative passes through even when throwing is enabled.
    EXPECT_EQ(CheckCompressResult(1, false), 1);
    EXPECT_EQ(CheckDecompressResult(-3, true), -3);
    try {
        CheckDecompressResult(-3, false);
        // Reached only if nothing was thrown; FAIL records the failure and leaves the test.
        FAIL();
    } catch (const EZDecompressionError& e) {
        EXPECT_EQ(e.Message(), "data error");
    }
    EXPECT_THROW(CheckCompressResult(-5, false), EZCompressionError);
}

TEST(Zlibex, StringAndBufferRoundTrips) {
    // The inputs cover nothing at all, one byte, both sides of 256 bytes, data that does not
    // shrink, and a megabyte of zeros whose packed form is tiny compared with what it inflates to.
    const std::string inputs[] = {"",
                                  "a",
                                  std::string(255, 'x'),
                                  RandomBytes(256, 2),
                                  RandomBytes(70000, 3),
                                  Compressible(300000),
                                  std::string(1 << 20, '\0')};
    for (const auto& in : inputs) {
        const std::string packed = ZCompressStr(in);
        // Even the empty string packs to eight bytes, so an empty result would mean that
        // compression failed. ASSERT stops here, as the steps below need the packed data.
        ASSERT_FALSE(packed.empty());
        // The strict and the throwing reader must agree on a complete stream; they differ only in
        // how they treat a damaged one.
        EXPECT_EQ(ZDecompressStr(packed, true), in) << in.size();
        EXPECT_EQ(ZDecompressStrEx(packed, 15), in);

        void* out = nullptr;
        // Starting from -1 shows that the call sets the size itself, including a size of 0 for the
        // empty input. The same holds for backSize.
        std::int32_t outSize = -1;
        ASSERT_TRUE(
            ZCompressBuf(in.data(), static_cast<std::int32_t>(in.size()), out, outSize, zcMax));
        void* back = nullptr;
        std::int32_t backSize = -1;
        EXPECT_TRUE(ZDecompressBuf(out, outSize, back, backSize, 0));
        EXPECT_EQ(std::string(static_cast<char*>(back), static_cast<std::size_t>(backSize)), in);
        // Both buffers now belong to the caller and are released with free, not delete.
        std::free(out);
        std::free(back);

        // These two variants replace their argument in place, so a copy is used to leave the input
        // intact for the comparison.
        std::string s = in;
        ZCompressString(s);
        EXPECT_EQ(s, packed);
        ZDecompressString(s);
        EXPECT_EQ(s, in);
    }
}

TEST(Zlibex, DecompressToleratesMissingTrailerOnly) {
    const std::string content = Compressible(50000);
    const std::string packed = ZCompressStr(content);
    // A zlib stream ends with a four-byte Adler-32. Without it the deflate data is still complete,
    // so the whole content can be recovered but not verified.
    const std::string noTrailer = packed.substr(0, packed.size() - 4);

    // With false the reader returns what it could inflate; with true it demands the end of the
    // stream and gives an empty string otherwise.
    EXPECT_EQ(ZDecompressStr(noTrailer, false), content);
    EXPECT_EQ(ZDecompressStr(noTrailer, true), "");
    void* out = nullptr;
    std::int32_t outSize = 0;
    // The buffer routine reports the missing trailer by returning false, yet still hands over the
    // inflated bytes and their count. The caller therefore has to free the buffer after a failure
    // too.
    EXPECT_FALSE(ZDecompressBuf(noTrailer.data(), static_cast<std::int32_t>(noTrailer.size()), out,
                                outSize, 0));
    EXPECT_EQ(outSize, static_cast<std::int32_t>(content.size()));
    std::free(out);

    // Cut in the middle: what came before the cut is kept, but not all.
    const std::string half = packed.substr(0, packed.size() / 2);
    const std::string partial = ZDecompressStr(half, false);
    EXPECT_LT(partial.size(), content.size());
    EXPECT_EQ(partial, content.substr(0, partial.size()));

    // Empty input, a bad header and a stream that needs a dictionary have nothing inflated to
    // keep, so even the lenient reader ends with an empty string and no exception.
    EXPECT_EQ(ZDecompressStr("", false), "");
    EXPECT_EQ(ZDecompressStr("", true), "");
    EXPECT_EQ(ZDecompressStr("not a zlib stream", false), "");
    EXPECT_EQ(ZDecompressStr(DictionaryStream("abc"), false), "");
}

TEST(Zlibex, ExRoutinesRaiseWithTheZlibText) {
    const std::string packed = ZCompressStr(Compressible(10000));
    struct Case {
        std::string data;
        int windowBits;
        const char* text;
    };
    // Each row reaches a different zlib result: a bad header, input that ends before the stream
    // does (with and without data), a dictionary request, and a window size of 99 that the inflate
    // setup refuses.
    const Case cases[] = {
        {"garbage bytes", 15, "data error"},
        {packed.substr(0, packed.size() - 4), 15, "buffer error"},
        {"", 15, "buffer error"},
        {DictionaryStream("abc"), 15, "need dictionary"},
        {packed, 99, "stream error"},
    };
    for (const auto& c : cases) {
        try {
            ZDecompressStrEx(c.data, c.windowBits);
            ADD_FAILURE() << c.text;
        } catch (const EZDecompressionError& e) {
            EXPECT_EQ(e.Message(), c.text);
        }
    }
    try {
        // Memory level 0 lies outside zlib's range of 1 to 9, so the setup of the stream fails
        // before any input is read.
        ZCompressStrEx("abc", zcDefault, 15, 0, zsDefault);
        ADD_FAILURE();
    } catch (const EZCompressionError& e) {
        EXPECT_EQ(e.Message(), "stream error");
    }
    // The pointer starts as a non-null marker that is never dereferenced. The check at the end
    // thus proves that the call cleared it before throwing, and a caller may free it without a
    // special case.
    void* out = reinterpret_cast<void*>(1);
    std::int32_t outSize = 7;
    EXPECT_THROW(ZCompressBufEx("abc", 3, out, outSize, zcDefault, 15, 0, zsDefault),
                 EZCompressionError);
    EXPECT_EQ(out, nullptr);
}

TEST(Zlibex, RawAndStrategies) {
    const std::string content = Compressible(40000);
    const std::string raw = ZCompressStrRaw(content);
    // A negative window size is zlib's way to ask for bare deflate data: -15 means a 32 KB window
    // with no header or trailer.
    EXPECT_EQ(ZDecompressStrEx(raw, -15), content);
    // Raw data carries no zlib header, so the zlib-format reader refuses it.
    EXPECT_THROW(ZDecompressStrEx(raw, 15), EZDecompressionError);
    for (TZStrategy st : {zsDefault, zsFiltered, zsHuffman, zsRLE, zsFixed}) {
        // The stream is written with a window of 12 bits and read with 15. A reader may use a
        // larger window than the writer, and the strategy needs no mention when reading.
        const std::string packed = ZCompressStrEx(content, zcLevel5, 12, 5, st);
        EXPECT_EQ(ZDecompressStrEx(packed, 15), content) << int(st);
    }
    // Huffman-only coding finds no repeated strings, so on this repetitive text it must give other
    // bytes. Equal output would mean that the strategy never reached zlib.
    EXPECT_NE(ZCompressStrEx(content, zcDefault, 15, 8, zsHuffman),
              ZCompressStrEx(content, zcDefault, 15, 8, zsDefault));
}

TEST(Zlibex, EachCompressionGivesAFreshStreamsBytes) {
    // Inputs that leave different state behind (a long compressible text, a
    // random block that overflows the first output estimate, small records),
    // in an order that changes and repeats the parameters, with a refused
    // compression in between.
    const std::string big = Compressible(300000);
    const std::string random = RandomBytes(70000, 7);
    const std::string record = Compressible(2848);
    struct Case {
        const std::string* input;
        TZCompressionLevel level;
        int windowBits;
        int memLevel;
        TZStrategy strategy;
    };
    // Window sizes pick the wrapper as well: 15 gives zlib format, -15 raw deflate, and 31, which
    // is 15 + 16, a gzip wrapper. The small record with default settings comes back after each
    // kind of disturbance, where leftover state would show.
    const Case cases[] = {
        {&big, zcDefault, 15, 8, zsDefault},    {&record, zcDefault, 15, 8, zsDefault},
        {&random, zcDefault, 15, 8, zsDefault}, {&record, zcDefault, 15, 8, zsDefault},
        {&record, zcLevel2, 15, 8, zsDefault},  {&big, zcFastest, -15, 9, zsDefault},
        {&record, zcLevel5, 12, 5, zsRLE},      {&record, zcDefault, 15, 8, zsDefault},
        {&record, zcDefault, 15, 0, zsDefault},  // refused: memory level 0
        {&record, zcDefault, 15, 8, zsDefault}, {&big, zcMax, 31, 9, zsFiltered},
        {&record, zcDefault, 15, 8, zsDefault},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Memory level 0 marks the refused case. It has no reference bytes, so the loop goes on to
        // the next row, which must not be affected by the failure.
        if (c.memLevel == 0) {
            EXPECT_THROW(ZCompressStrEx(*c.input, c.level, c.windowBits, c.memLevel, c.strategy),
                         EZCompressionError);
            continue;
        }
        const std::string want = FreshDeflate(*c.input, ZLibLevel(c.level), c.windowBits,
                                              c.memLevel, ZLibStrategy(c.strategy));
        EXPECT_EQ(ZCompressStrEx(*c.input, c.level, c.windowBits, c.memLevel, c.strategy), want)
            << "case " << i;
        // ZCompressStr and compress2 take no window, memory level or strategy, so they can be
        // compared only where the row uses zlib's defaults for these.
        if (c.windowBits == 15 && c.memLevel == 8 && c.strategy == zsDefault) {
            EXPECT_EQ(ZCompressStr(*c.input, c.level), want) << "case " << i;
            EXPECT_EQ(want, ReferenceCompress(*c.input, ZLibLevel(c.level))) << "case " << i;
        }
    }
}

TEST(Zlibex, SizedStrings) {
    const std::string packed = ZCompressStrSized("abc", zcDefault);
    // The prefix is the uncompressed length, low byte first: 3 becomes 03 00 00 00. What follows
    // is the plain zlib stream.
    EXPECT_EQ(Hex(packed.substr(0, 4)), "03 00 00 00");
    EXPECT_EQ(packed.substr(4), ZCompressStr("abc"));
    EXPECT_EQ(ZDecompressStrSized(packed), "abc");

    const std::string big = Compressible(100000);
    EXPECT_EQ(ZDecompressStrSized(ZCompressStrSized(big)), big);
    // Two bytes are too few for the four-byte prefix, and the answer is an empty string.
    EXPECT_EQ(ZDecompressStrSized("ab"), "");
    // A forged length only sizes the first buffer; the content is unchanged.
    std::string forged = ZCompressStrSized(big);
    // Read low byte first this is 0x7FFFFFFF, or 2147483647, far above the real 100000 bytes.
    forged.replace(0, 4, "\xFF\xFF\xFF\x7F");
    EXPECT_EQ(ZDecompressStrSized(forged), big);
}

TEST(Zlibex, BoundedInflation) {
    const std::string content(4 << 20, 'A');
    const std::string packed = ZCompressStr(content);
    std::string out;
    // The limit counts inflated bytes. On reaching it the call reports zieLimit and keeps exactly
    // the first 1000 bytes.
    EXPECT_EQ(ZInflateBounded(packed, 15, 1000, out), zieLimit);
    EXPECT_EQ(out, content.substr(0, 1000));
    // A limit equal to the real size must count as a normal end: the reader has to notice that the
    // stream finishes there instead of stopping because the room is used up.
    EXPECT_EQ(ZInflateBounded(packed, 15, content.size(), out), zieStreamEnd);
    EXPECT_EQ(out, content);
    // The ten spare bytes rule out the limit as the reason for stopping, so the missing trailer
    // has to be what is reported.
    EXPECT_EQ(ZInflateBounded(packed.substr(0, packed.size() - 4), 15, content.size() + 10, out),
              zieInputEnd);
    EXPECT_EQ(out, content);
    // The header 78 9C is valid; the first byte after it has its low three bits set, which asks
    // for block type 3, a type deflate reserves.
    EXPECT_EQ(ZInflateBounded("\x78\x9C\xFF\xFF\xFF", 15, 100, out), zieDataError);
    // A stream one byte longer than the limit is cut, not taken as ended.
    for (std::size_t n : {1u, 10u, 1000u, 70000u}) {
        const std::string text = content.substr(0, n);
        // For n = 1 the limit is 0, so this also covers a call that may not return a single byte:
        // it reports zieLimit and leaves out empty.
        EXPECT_EQ(ZInflateBounded(ZCompressStr(text), 15, n - 1, out), zieLimit) << n;
        EXPECT_EQ(out, text.substr(0, n - 1)) << n;
        EXPECT_EQ(ZInflateBounded(ZCompressStr(text), 15, n, out), zieStreamEnd) << n;
        EXPECT_EQ(out, text) << n;
    }
}

TEST(Zlibex, StreamsRoundTripAcrossAreaBoundaries) {
    for (std::size_t n :
         {std::size_t{0}, std::size_t{32768}, std::size_t{32769}, std::size_t{200000}}) {
        // The sizes are zero, one area of 32768 bytes, one byte more, and several areas. Half
        // random data keeps the packed side large as well, so both directions cross area
        // boundaries.
        const std::string content = RandomBytes(n / 2, 4) + Compressible(n - n / 2);
        TStringStream source(content);
        TMemoryStream packed;
        ZCompressStream(source, packed, zcDefault);
        EXPECT_EQ(ZDecompressStr(packed.DataString(), true), content) << n;

        // Compression leaves the position after the last byte written; without the rewind the
        // decompressor would find no input.
        packed.SetPosition(0);
        TMemoryStream back;
        ZDecompressStream(packed, back);
        EXPECT_EQ(back.DataString(), content) << n;
    }
    // Output that fills the area exactly when the input runs out is fine.
    const std::string stored = ZCompressStr(std::string(32768 - 11, 'q'), zcNone);
    TStringStream storedSource(stored);
    TMemoryStream storedBack;
    ZDecompressStream(storedSource, storedBack);
    EXPECT_EQ(storedBack.DataString(), std::string(32768 - 11, 'q'));
}

TEST(Zlibex, StreamErrorsRaise) {
    const std::string packed = ZCompressStr(Compressible(100000));
    struct Case {
        std::string data;
        const char* text;
    };
    // Unlike the lenient string reader, the stream reader treats both a cut stream and empty input
    // as errors, since the input ran out before the end of the stream.
    const Case cases[] = {
        {packed.substr(0, packed.size() / 2), "buffer error"},
        {"definitely not zlib", "data error"},
        {"", "buffer error"},
    };
    for (const auto& c : cases) {
        TStringStream source(c.data);
        TMemoryStream dest;
        try {
            ZDecompressStream(source, dest);
            ADD_FAILURE() << c.text;
        } catch (const EZDecompressionError& e) {
            EXPECT_EQ(e.Message(), c.text);
        }
    }
}

TEST(Zlibex, Files) {
    TempDir dir;
    const std::string content = RandomBytes(1000, 5) + Compressible(50000);
    WriteRaw(dir.File("plain"), content);
    ASSERT_TRUE(ZCompressFile(dir.File("plain"), dir.File("packed")));
    // The file routine writes the bare zlib stream, with no length prefix or name, so the packed
    // file equals the string result.
    EXPECT_EQ(ReadRaw(dir.File("packed")), ZCompressStr(content));
    ASSERT_TRUE(ZDecompressFile(dir.File("packed"), dir.File("back")));
    EXPECT_EQ(ReadRaw(dir.File("back")), content);
    // python's zlib reads what we wrote.
    int rc = -1;
    // The script exits with 0 only if the inflated data equals the plain file. rc starts at -1 so
    // that a command that never ran cannot pass.
    ToolOutput(
        "/usr/bin/python3 -c 'import sys,zlib; d=zlib.decompress(open(sys.argv[1],\"rb\")"
        ".read()); sys.exit(0 if d==open(sys.argv[2],\"rb\").read() else 1)' " +
            ShellQuote(dir.File("packed")) + " " + ShellQuote(dir.File("plain")),
        &rc);
    EXPECT_EQ(rc, 0);
    // A target that cannot be written.
    WriteRaw(dir.File("blocker"), "x");
    // The target's parent is a regular file, so the path cannot be created. The failure comes back
    // as false and not as an exception.
    EXPECT_FALSE(ZCompressFile(dir.File("plain"), dir.File("blocker") + "/sub/out"));
}

TEST(Zlibex, BufferCrc) {
    const std::string data = RandomBytes(10000, 6);
    EXPECT_EQ(CalcBufferCRC32(data.data(), static_cast<std::int32_t>(data.size())),
              CalcStringCRC32(data));
    EXPECT_EQ(CalcBufferCRC32("abc", 3), 0x352441C2u);
    // An empty buffer may come with a null pointer; the CRC-32 of no data is 0.
    EXPECT_EQ(CalcBufferCRC32(nullptr, 0), 0u);
}

// ---------------------------------------------------------------------------
// gzip members

TEST(GZip, HeaderLayout) {
    const std::string plain = GZipCompressStr("hello", "", "", 0);
    // The ten fixed bytes are the magic 1F 8B, method 8 for deflate, no flags, a zero time, and
    // two zero bytes for extra flags and system. A date of 0 is written as "no time".
    EXPECT_EQ(Hex(plain.substr(0, 10)), "1F 8B 08 00 00 00 00 00 00 00");
    EXPECT_EQ(GZipDecompressStr(plain), "hello");

    // 2021-03-04 05:06:07 is 1614834367 seconds after 1970-01-01.
    const TDateTime when = EncodeDateTime(2021, 3, 4, 5, 6, 7, 0);
    const std::string named = GZipCompressStr("x", "a.txt", "note", when);
    // 0x18 is 0x08 for a stored name plus 0x10 for a comment. The time that follows is 0x60406ABF,
    // written low byte first.
    EXPECT_EQ(static_cast<unsigned char>(named[3]), 0x18);
    EXPECT_EQ(Hex(named.substr(4, 4)), "BF 6A 40 60");
    // The name starts right after the fixed header and ends with a zero byte, so it fills offsets
    // 10 to 15 and the comment begins at 16. The explicit lengths keep that zero byte in the
    // expected strings.
    EXPECT_EQ(named.substr(10, 6), std::string("a.txt\0", 6));
    EXPECT_EQ(named.substr(16, 5), std::string("note\0", 5));
}

TEST(GZip, OurMembersPassGzipAndReadBack) {
    TempDir dir;
    const std::string content = Compressible(123456) + RandomBytes(5000, 8);
    const TDateTime when = EncodeDateTime(2020, 1, 2, 3, 4, 5, 0);
    const std::string member = GZipCompressStr(content, "report.txt", "made here", when);
    WriteRaw(dir.File("m.gz"), member);

    int rc = -1;
    ToolOutput("gzip -t " + ShellQuote(dir.File("m.gz")) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0);
    // Python reports the length and CRC of what it inflated, so the content is compared without
    // passing 128456 bytes through the shell.
    const std::string py = ToolOutput(
        "/usr/bin/python3 -c 'import sys,gzip,zlib; d=gzip.open(sys.argv[1]).read(); "
        "print(len(d), zlib.crc32(d))' " +
        ShellQuote(dir.File("m.gz")));
    EXPECT_EQ(
        py, std::to_string(content.size()) + " " + std::to_string(CalcStringCRC32(content)) + "\n");
    // gzip -N restores the stored name and time.
    ASSERT_EQ(::mkdir(dir.File("out").c_str(), 0700), 0);
    // The copy is called x.gz on purpose: a result named report.txt can only have come from the
    // name inside the member.
    ToolOutput("cd " + ShellQuote(dir.File("out")) + " && cp ../m.gz x.gz && gzip -d -N x.gz", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadRaw(dir.File("out/report.txt")), content);

    std::string name, comment;
    TDateTime mod = -1;
    EXPECT_EQ(GZipDecompressStrEx(member, name, comment, mod), content);
    EXPECT_EQ(name, "report.txt");
    EXPECT_EQ(comment, "made here");
    // TDateTime counts days, while gzip stores whole seconds; half a second, as a fraction of a
    // day, absorbs the rounding.
    EXPECT_NEAR(mod, when, 0.5 / SecsPerDay);
}

TEST(GZip, ReadsMembersMadeElsewhere) {
    TempDir dir;
    const std::string content = Compressible(70000);
    WriteRaw(dir.File("source.txt"), content);
    int rc = -1;
    // touch fixes the time that gzip -N then stores, and -k keeps source.txt, which the python
    // step below reads again.
    ToolOutput("touch -d @1600000000 " + ShellQuote(dir.File("source.txt")) + " && gzip -N -k " +
                   ShellQuote(dir.File("source.txt")),
               &rc);
    ASSERT_EQ(rc, 0);
    std::string name, comment;
    TDateTime mod = 0;
    EXPECT_EQ(GZipDecompressStrEx(ReadRaw(dir.File("source.txt.gz")), name, comment, mod), content);
    EXPECT_EQ(name, "source.txt");
    EXPECT_EQ(comment, "");
    // 1600000000 / 86400 is about 18518.52 days after 1970-01-01; UnixDateDelta moves that onto
    // the TDateTime scale.
    EXPECT_NEAR(mod, UnixDateDelta + 1600000000.0 / SecsPerDay, 0.5 / SecsPerDay);

    // A member with FEXTRA, FNAME, FCOMMENT and FHCRC, assembled by python.
    ToolOutput("/usr/bin/python3 - " + ShellQuote(dir.File("extra.gz")) + " " +
                   ShellQuote(dir.File("source.txt")) +
                   " <<'EOF'\n"
                   "import sys, struct, zlib\n"
                   "data = open(sys.argv[2], 'rb').read()\n"
                   "hdr = b'\\x1f\\x8b\\x08' + bytes([4|8|16|2]) + struct.pack('<I', 1234567) + "
                   "b'\\x00\\x03'\n"
                   "hdr += struct.pack('<H', 6) + b'AB\\x02\\x00xy' + b'n.bin\\x00' + b'c\\x00'\n"
                   "hdr += struct.pack('<H', zlib.crc32(hdr) & 0xffff)\n"
                   "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                   "body = c.compress(data) + c.flush()\n"
                   "open(sys.argv[1], 'wb').write(hdr + body + struct.pack('<II', "
                   "zlib.crc32(data), len(data)))\n"
                   "EOF",
               &rc);
    ASSERT_EQ(rc, 0);
    std::string extra = ReadRaw(dir.File("extra.gz"));
    EXPECT_EQ(GZipDecompressStrEx(extra, name, comment, mod), content);
    EXPECT_EQ(name, "n.bin");
    EXPECT_EQ(comment, "c");
    // The header CRC is not checked.
    const std::size_t hcrc = 10 + 2 + 6 + 6 + 2;
    extra[hcrc] = static_cast<char>(extra[hcrc] ^ 0x55);
    EXPECT_EQ(GZipDecompressStr(extra), content);
}

TEST(GZip, DataErrors) {
    const std::string good = GZipCompressStr(Compressible(3000), "n", "", 0);
    std::string badCrc = good;
    // A member ends with the CRC-32 and the length, four bytes each, so size - 8 is the first CRC
    // byte and size - 1 the highest byte of the length.
    badCrc[badCrc.size() - 8] ^= 1;
    std::string badLen = good;
    badLen[badLen.size() - 1] ^= 1;
    std::string badFlg = good;
    // 32 sets a flag bit that the gzip format reserves, and a reader must refuse what it cannot
    // interpret.
    badFlg[3] = 32;
    std::string badMagic = good;
    badMagic[1] = 0x8C;
    std::string badMethod = good;
    badMethod[2] = 7;
    const std::string cases[] = {
        good.substr(0, 9),
        badFlg,
        badCrc,
        badLen,
        badMagic,
        badMethod,
        // Header only: no room for data and trailer.
        good.substr(0, 12),
    };
    for (const auto& c : cases) {
        try {
            GZipDecompressStr(c);
            ADD_FAILURE() << Hex(c.substr(0, 12));
        } catch (const EZDecompressionError& e) {
            EXPECT_EQ(e.Message(), "data error");
        }
    }
    // Damaged deflate data raises the inflater's text.
    std::string badBody = GZipCompressStr(RandomBytes(3000, 9));
    badBody[12] = static_cast<char>(0xFF);
    badBody[13] = static_cast<char>(0xFF);
    EXPECT_THROW(GZipDecompressStr(badBody), EZDecompressionError);
}

// ---------------------------------------------------------------------------
// Incremental classes

TEST(ZStreamCompressor, PiecesFlushedAndFinishedInflateToTheInput) {
    const std::string content = Compressible(100000) + RandomBytes(20000, 10);
    TZStreamCompressor comp(zcDefault);
    TZStreamDecompressor decomp;
    std::string packed, unpacked;
    std::size_t fed = 0;
    // The pieces add up to 120000, the size of the content, and range from one byte to more than
    // half of it.
    for (std::size_t piece : {1u, 100u, 5000u, 40000u, 74899u}) {
        ASSERT_TRUE(comp.Compress(content.data() + fed, static_cast<std::int32_t>(piece), false));
        fed += piece;
        // Without the flush, deflate may hold input back and the comparison below would find the
        // receiver lagging behind.
        comp.Flush();
        packed.append(comp.Output, comp.Count);
        // After a sync flush the receiver can read everything fed so far.
        ASSERT_TRUE(decomp.Decompress(comp.Output, static_cast<std::int32_t>(comp.Count), false));
        unpacked.append(decomp.Output, decomp.Count);
        decomp.ClearOutput();
        EXPECT_EQ(unpacked, content.substr(0, fed));
        // Output collects until it is cleared. Leaving this out would append the earlier bytes to
        // packed a second time.
        comp.ClearOutput();
    }
    ASSERT_EQ(fed, content.size());
    // Finish adds the closing block and the checksum. Without them the strict reader below would
    // return an empty string.
    comp.Finish();
    EXPECT_TRUE(comp.Finished);
    packed.append(comp.Output, comp.Count);
    EXPECT_EQ(ZDecompressStr(packed, true), content);

    comp.ClearOutput();
    comp.Finish();  // a second Finish does nothing
    EXPECT_EQ(comp.Count, 0u);
}

TEST(ZStreamCompressor, EmptyFeedAndClearOutput) {
    TZStreamCompressor comp(zcFastest);
    // An empty feed that does not ask to finish reports false and allocates nothing, so Output
    // stays null.
    EXPECT_FALSE(comp.Compress(nullptr, 0, false));
    EXPECT_EQ(comp.Count, 0u);
    EXPECT_EQ(comp.Output, nullptr);

    // Passing true finishes the stream in the same call, so the output is complete without a
    // separate Finish.
    ASSERT_TRUE(comp.Compress("abcdef", 6, true));
    EXPECT_EQ(ZDecompressStr(std::string(comp.Output, comp.Count), true), "abcdef");
    EXPECT_EQ(comp.Capacity, 1024u);
    char* const buffer = comp.Output;
    // Clearing resets the count but keeps the allocation, so the buffer can be used again for
    // later output.
    comp.ClearOutput();
    EXPECT_EQ(comp.Count, 0u);
    EXPECT_EQ(comp.Capacity, 1024u);
    // A finished stream takes no more data; the buffer is left as it was.
    EXPECT_FALSE(comp.Compress("more", 4, false));
    EXPECT_EQ(comp.Output, buffer);
}

TEST(ZStreamDecompressor, ByteByByteAndBadData) {
    const std::string content = Compressible(20000);
    const std::string packed = ZCompressStr(content);
    TZStreamDecompressor decomp;
    std::string out;
    for (char c : packed) {
        // A single byte often completes no output; the call still has to succeed, and Count may
        // then be 0.
        ASSERT_TRUE(decomp.Decompress(&c, 1, false));
        out.append(decomp.Output, decomp.Count);
        decomp.ClearOutput();
    }
    EXPECT_EQ(out, content);
    decomp.Finish();
    EXPECT_TRUE(decomp.Finished);

    TZStreamDecompressor bad;
    // zlib requires the first two bytes, read as one number, to be a multiple of 31. 0x1234 is
    // 4660, which leaves 10, so the header is refused.
    EXPECT_FALSE(bad.Decompress("\x12\x34\x56\x78", 4, false));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Streams that inflate little, far and very far, whole and cut short, at
// sizes around the first guess and its doublings: the inflated bytes are
// zlib's own (uncompress) and a cut stream keeps what zlib gives for it.
TEST(Zlibex, InflationGrowthKeepsZlibsBytes) {
    // The fixed seed makes a failure repeatable: size and kind, printed with it, identify the
    // input.
    std::mt19937 rng(9);
    for (std::size_t size : {0u, 1u, 255u, 256u, 1000u, 4096u, 70000u, 300000u}) {
        for (int kind = 0; kind < 3; ++kind) {
            std::string data(size, '\0');
            for (std::size_t i = 0; i < size; ++i)
                data[i] = kind == 0   ? static_cast<char>(rng())
                          : kind == 1 ? static_cast<char>('a' + rng() % 4)
                                      : 'z';
            const std::string packed = ZCompressStr(data);
            EXPECT_EQ(ZDecompressStr(packed, true), data) << size << " " << kind;
            std::string once;
            // The assignment yields a reference to once, so the packed copy is inflated in place.
            ZDecompressString(once = packed);
            EXPECT_EQ(once, data);
            // This leaves out the eight-byte stream of the empty input, which has no data worth
            // cutting.
            if (packed.size() > 8) {
                // Cut inside the data: zlib's inflate gives a prefix.
                const std::string cut = packed.substr(0, packed.size() / 2);
                z_stream s{};
                ASSERT_EQ(inflateInit(&s), Z_OK);
                // The 64 spare bytes keep inflate from stopping for lack of room, so the end of
                // the cut input is what ends the reference.
                std::string ref(size + 64, '\0');
                s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(cut.data()));
                s.avail_in = static_cast<uInt>(cut.size());
                s.next_out = reinterpret_cast<Bytef*>(ref.data());
                s.avail_out = static_cast<uInt>(ref.size());
                inflate(&s, Z_NO_FLUSH);
                // avail_out is the room left over, so the difference is the number of bytes
                // inflate produced before the cut.
                ref.resize(ref.size() - s.avail_out);
                inflateEnd(&s);
                EXPECT_EQ(ZDecompressStr(cut, false), ref) << size << " " << kind;
            }
        }
    }
}

}  // namespace
}  // namespace corvane
