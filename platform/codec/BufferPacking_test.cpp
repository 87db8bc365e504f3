/*
 * Packs records and unpacks them again, checking both the returned result and which bytes of the
 * caller's buffer have changed. Buffers are filled with a marker character first, so a byte left
 * alone can be told from one written. The tolerant reader and the strict one are given similar
 * damaged, short and oversized texts, and their different answers are the contract being tested.
 * Python's zlib serves as an outside judge of the packed form.
 */
#include "platform/codec/BufferPacking.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/codec/Base64.h"
#include "platform/codec/Zlibex.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestData.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::RandomBytes;

TEST(BufferPacking, ZeroRecordIntoFullAndShortBuffers) {
    const std::array<char, 16> zeros{};
    const std::string text = PackBuffer(zeros.data(), 16);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);

    std::array<char, 16> full;
    // The record is all zeros, so the buffer must start out as something else for the copy to be
    // seen.
    full.fill('#');
    EXPECT_TRUE(UnpackBuffer(text, full.data(), 16));
    EXPECT_EQ(full, zeros);

    // Eight bytes asked for: the first eight written, the rest untouched.
    std::array<char, 16> part;
    part.fill('#');
    EXPECT_TRUE(UnpackBuffer(text, part.data(), 8));
    EXPECT_EQ(std::string(part.data(), 16), std::string(8, '\0') + std::string(8, '#'));
}

TEST(BufferPacking, PackedTextIsBase64OfAZlibStream) {
    const std::string record = RandomBytes(2848, 1);
    const std::string text = PackBuffer(record.data(), static_cast<std::int32_t>(record.size()));
    EXPECT_EQ(text, Base64Encode(ZCompressStr(record, zcDefault)));
    int rc = -1;
    // Python fails on an incomplete stream, which shows in rc. It prints a CRC-32 of the record,
    // so no binary data has to pass through the tool's output.
    const std::string out = testing::ToolOutput(
        "/usr/bin/python3 -c 'import sys,base64,zlib; "
        "print(zlib.crc32(zlib.decompress(base64.b64decode(sys.argv[1]))))' " +
            testing::ShellQuote(text),
        &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(std::stoul(out), CalcBufferCRC32(record.data(), 2848));
}

TEST(BufferPacking, WriterChoosesTheLevel) {
    const std::string record = RandomBytes(1000, 3) + std::string(3132, 'q');
    const std::string text =
        PackBuffer(record.data(), static_cast<std::int32_t>(record.size()), zcLevel2);
    EXPECT_EQ(text, Base64Encode(ZCompressStr(record, zcLevel2)));
    EXPECT_EQ(Base64Decode(text).substr(0, 2), "\x78\x5e");  // the header of a fast level
    std::string back(record.size(), '\0');
    // The reader is not told the level, because inflating a zlib stream does not depend on it.
    ASSERT_TRUE(UnpackWholeBuffer(text, back.data(), static_cast<std::int32_t>(back.size())));
    EXPECT_EQ(back, record);
}

TEST(BufferPacking, UnpackTolerancesAndFailures) {
    const std::string record = RandomBytes(1000, 2) + std::string(1000, 'r');
    const std::string stream = ZCompressStr(record);
    std::string damaged = stream;
    // The damage starts well past the two header bytes. The header stays valid, and that makes
    // UnpackBuffer report false instead of copying the decoded bytes as a plain record.
    for (std::size_t i = 20; i < 40; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    const std::string plain = "plain bytes, not a zlib stream";

    struct Case {
        const char* what;
        std::string text;
        bool result;
        std::string expected;  // the buffer's start afterwards
    };
    // The last four bytes of a zlib stream are its Adler-32 checksum; without them the data is
    // still complete. The plain text starts with 'p' (0x70), whose low four bits are not 8, so it
    // has no zlib header and is copied as decoded. Empty text succeeds and copies nothing.
    const Case cases[] = {
        {"packed", Base64Encode(stream), true, record},
        {"packed with line breaks", Base64EncodeLines(stream), true, record},
        {"trailer missing", Base64Encode(stream.substr(0, stream.size() - 4)), true, record},
        {"plain base64", Base64Encode(plain), true, plain},
        {"damaged stream", Base64Encode(damaged), false, std::string(2000, '#')},
        {"empty", "", true, std::string(2000, '#')},
    };
    for (const auto& c : cases) {
        std::string buf(2000, '#');
        EXPECT_EQ(UnpackBuffer(c.text, buf.data(), 2000), c.result) << c.what;
        EXPECT_EQ(buf.substr(0, c.expected.size()), c.expected) << c.what;
        // Bytes behind the expected part must still hold the marker, also when the call succeeds.
        EXPECT_EQ(buf.substr(c.expected.size()), std::string(2000 - c.expected.size(), '#'))
            << c.what;
    }
}

TEST(BufferPacking, HugeStreamIntoSmallRecordStopsAtTheRecord) {
    // 64 MiB of zeros pack to some 300 KiB; only 32 bytes are wanted.
    const std::string bomb = ZCompressStr(std::string(std::size_t{64} << 20, '\0'), zcFastest);
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    // The limit passed to the inflater is the record size, so 32 bytes are produced and the rest
    // of the stream is left unread.
    EXPECT_TRUE(UnpackBuffer(Base64Encode(bomb), buf, sizeof buf));
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(32, '\0'));
}

// Only a complete stream of exactly the record's size replaces it.
TEST(BufferPacking, WholeUnpackTakesExactlyOneRecord) {
    const std::string record(100, 'r');
    const std::string stream = ZCompressStr(record, zcDefault);
    // The 99-byte stream ends cleanly but has the wrong length. The 101-byte one and the huge one
    // go past the record, which the reader notices with a limit of 101 bytes. The forms without a
    // trailer or without compression, which UnpackBuffer would accept, are refused here because no
    // clean stream end is reached.
    const struct {
        const char* what;
        std::string text;
        bool result;
    } cases[] = {
        {"exact", PackBuffer(record.data(), 100), true},
        {"short", PackBuffer(record.data(), 99), false},
        {"long", PackBuffer((record + "x").data(), 101), false},
        {"bomb", Base64Encode(ZCompressStr(std::string(std::size_t{16} << 20, 'r'), zcFastest)),
         false},
        {"trailer missing", Base64Encode(stream.substr(0, stream.size() - 4)), false},
        {"plain base64", Base64Encode(record), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        std::string buf(100, '#');
        EXPECT_EQ(UnpackWholeBuffer(c.text, buf.data(), 100), c.result) << c.what;
        // On failure the whole buffer must still hold the marker, so a partly copied record would
        // show as well.
        EXPECT_EQ(buf, c.result ? record : std::string(100, '#')) << c.what;
    }
}

}  // namespace
}  // namespace corvane
