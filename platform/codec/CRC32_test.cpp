/*
 * Checks the raw update and the finished string checksum against fixed values, a bit-by-bit
 * reference and Python's zlib module. The raw update is run through both its table loop and its
 * zlib path, since the two must agree bit for bit.
 */
#include "platform/codec/CRC32.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/TempDir.h"
#include "testsupport/TestData.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::RandomBytes;

// Bit-at-a-time reference of the raw register step.
std::uint32_t BitwiseUpdate(std::uint32_t crc, const std::string& s) {
    // Each byte enters at the low end and eight shifts push it through, so this needs neither the
    // table nor zlib and can judge both.
    for (unsigned char b : s) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc;
}

TEST(CRC32, KnownValues) {
    struct Case {
        std::string text;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(1, '\0'), 0xD202EF8Du},
    };
    for (const auto& c : cases) EXPECT_EQ(CalcStringCRC32(c.text), c.crc) << c.text;
}

TEST(CRC32, UpdateIsTheRawStepWithoutInversion) {
    // Lengths on both sides of the point where the work moves to the library.
    for (std::size_t n = 0; n < 100; ++n) {
        const std::string s = RandomBytes(n, static_cast<unsigned>(n));
        EXPECT_EQ(UpdateCRC32(0x12345678u, s.data(), static_cast<std::int32_t>(n)),
                  BitwiseUpdate(0x12345678u, s))
            << n;
    }
}

TEST(CRC32, NonPositiveLengthLeavesCrcUnchanged) {
    const char data[] = "xyz";
    EXPECT_EQ(UpdateCRC32(0xDEADBEEFu, data, 0), 0xDEADBEEFu);
    EXPECT_EQ(UpdateCRC32(0xDEADBEEFu, data, -5), 0xDEADBEEFu);
    // A null pointer is allowed here because the length check returns before any read.
    EXPECT_EQ(UpdateCRC32(0xDEADBEEFu, nullptr, -1), 0xDEADBEEFu);
}

TEST(CRC32, PiecewiseEqualsWhole) {
    const std::string s = RandomBytes(5000, 7);
    std::uint32_t crc = 0xFFFFFFFFu;
    std::size_t pos = 0;
    // The steps add up to 5000. Those of 1, 3 and 31 bytes take the table loop and those from 32
    // up go to zlib, so the register is handed from one path to the other midway.
    for (std::size_t step : {1u, 3u, 31u, 32u, 33u, 1000u, 3900u}) {
        crc = UpdateCRC32(crc, s.data() + pos, static_cast<std::int32_t>(step));
        pos += step;
    }
    ASSERT_EQ(pos, s.size());
    EXPECT_EQ(~crc, CalcStringCRC32(s));
}

TEST(CRC32, MatchesPythonZlibOnRandomData) {
    testing::TempDir dir;
    const std::string s = RandomBytes(1 << 20, 42);
    testing::WriteRaw(dir.File("data.bin"), s);
    int rc = -1;
    const std::string out = testing::ToolOutput(
        "/usr/bin/python3 -c 'import sys,zlib; "
        "print(zlib.crc32(open(sys.argv[1],\"rb\").read()))' " +
            testing::ShellQuote(dir.File("data.bin")),
        &rc);
    // Checked first, because std::stoul throws when the output holds no number.
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(std::stoul(out), CalcStringCRC32(s));
}

}  // namespace
}  // namespace corvane
