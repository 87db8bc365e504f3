// The SHA-1 and SHA-256 compressions: the forms on the SHA extensions
// against the portable ones over random blocks at every alignment, and the
// digests fed whole and in pieces against python3's hashlib (OpenSSL).
#include "crypto/hash/internal/ShaBlocks.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crypto/hash/MD4Engine.h"
#include "crypto/hash/StringDigests.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using namespace shablocks;
using testing::Hex;
using testing::RandomBytes;
using testing::TempDir;

TEST(ShaBlocksTest, ExtensionsAgreeWithThePortableForms) {
    // Without the extensions the second form of each pair could not run on this CPU, so the test
    // is skipped, not failed.
    if (!HaveShaExtensions()) GTEST_SKIP() << "this CPU has no SHA extensions";
    // The 16 spare bytes make room for the offsets: the longest run starts at 15 and takes 70 * 64
    // = 4480 bytes, ending at 4495 of 4496.
    const std::string data = RandomBytes(64 * 70 + 16, 41);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        // With 0 blocks both forms have to leave the state as it was. The other counts show
        // whether the state is carried correctly from one block to the next.
        for (std::size_t blocks : {0u, 1u, 2u, 3u, 5u, 8u, 17u, 70u}) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(data.data()) + offset;
            // Both forms start from the same state, which changes with the offset; the cast keeps
            // the low 32 bits of the product.
            std::uint32_t a256[8], b256[8];
            for (int i = 0; i < 8; ++i)
                a256[i] = b256[i] = static_cast<std::uint32_t>(0x9E3779B9u * (i + offset + 1));
            Sha256Portable(a256, p, blocks);
            Sha256Extensions(b256, p, blocks);
            EXPECT_EQ(std::memcmp(a256, b256, sizeof(a256)), 0) << offset << " " << blocks;
            std::uint32_t a1[5], b1[5];
            for (int i = 0; i < 5; ++i)
                a1[i] = b1[i] = static_cast<std::uint32_t>(0x7F4A7C15u * (i + offset + 3));
            // The portable form has a fourth argument that the other lacks; the two are compared
            // for the value true.
            Sha1Portable(a1, p, blocks, true);
            Sha1Extensions(b1, p, blocks);
            EXPECT_EQ(std::memcmp(a1, b1, sizeof(a1)), 0) << offset << " " << blocks;
        }
    }
}

TEST(ShaBlocksTest, DigestsAgreeWithHashlibAtManyLengthsAndOffsets) {
    const std::string data = RandomBytes(3000, 42);
    TempDir dir;
    const std::string path = testing::WriteTestFile(dir, "data.bin", data);
    struct Slice {
        std::size_t offset, length;
    };
    std::vector<Slice> slices;
    // 55 bytes, the marker and the 8 length bytes just fill a block of 64, while 56 need a second
    // one; 119 is the same edge a block later. The furthest slice ends at 13 + 2900 = 2913, inside
    // the 3000 bytes.
    for (std::size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 128u, 191u, 1000u, 2900u})
        for (std::size_t offset : {0u, 1u, 7u, 13u}) slices.push_back({offset, length});
    // The file comes first, then the slices as offset:length. \"7:55\" makes the script hash
    // d[7:62].
    std::vector<std::string> args{path};
    for (const Slice& s : slices)
        args.push_back(std::to_string(s.offset) + ":" + std::to_string(s.length));
    // Prints one line per slice in the order of the arguments, SHA-1, a space, then SHA-256, which
    // is the form compared below.
    const std::string script =
        "import sys, hashlib\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "for a in sys.argv[2:]:\n"
        "    o, n = map(int, a.split(':'))\n"
        "    print(hashlib.sha1(d[o:o+n]).hexdigest(), hashlib.sha256(d[o:o+n]).hexdigest())\n";
    int rc = 0;
    const auto lines = testing::RunPythonLines(dir, script, args, &rc);
    ASSERT_EQ(rc, 0) << (lines.empty() ? "" : lines[0]);
    // Has to stop the test, since the loop below reads lines[i] for all slices.
    ASSERT_EQ(lines.size(), slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const std::string_view piece(data.data() + slices[i].offset, slices[i].length);
        // SHA-1 fed whole and in pieces of 37 bytes (runs of blocks and
        // partial blocks both).
        THash_SHA1 whole;
        whole.Init();
        whole.AddData(piece.data(), static_cast<std::int32_t>(piece.size()));
        whole.Finish();
        THash_SHA1 pieces;
        pieces.Init();
        // 37 does not divide 64, so pieces straddle block ends: 65 bytes arrive as 37 and 28. An
        // empty slice makes no call here, whereas whole gets one call of size 0.
        for (std::size_t pos = 0; pos < piece.size(); pos += 37)
            pieces.AddData(piece.data() + pos, static_cast<std::int32_t>(
                                                   std::min<std::size_t>(37, piece.size() - pos)));
        pieces.Finish();
        const std::string sha1 = Hex(whole.DigestStr(-1));
        EXPECT_EQ(Hex(pieces.DigestStr(-1)), sha1);
        // The pieces were compared with whole just above, so matching whole against hashlib
        // settles both.
        EXPECT_EQ(sha1 + " " + Hex(GetSHA256Digest(piece, false)), lines[i])
            << slices[i].offset << ":" << slices[i].length;
    }
}

}  // namespace
}  // namespace corvane
