/*
 * Checks the digest and HMAC functions against published values, against python3 and against each
 * other. The fixed tables pin down the algorithms, and the Python run adds lengths around the
 * block and padding edges. The other tests compare two routes to one digest: pieces with a single
 * call, a file range with the same bytes as a string, a long key with its own digest. Where input
 * is null or a file is missing, the expected value is the MD5 of the empty string.
 */
#include "crypto/hash/StringDigests.h"

#include <gtest/gtest.h>

#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RandomBytes;
using testing::RunPython;
using testing::TempDir;
using testing::Unhex;
using testing::WriteRaw;

TEST(StringDigestsTest, PublishedDigests) {
    struct Case {
        // The three one-call functions share this signature, so one table can drive them all.
        std::string (*digest)(std::string_view, bool);
        std::string input, hex;
    };
    // A million bytes are exactly 15625 blocks of 64, so SHA256Update takes them all in its
    // multi-block call and leaves nothing waiting for SHA256Final.
    const std::string million(1000000, 'a');
    // The 80-digit MD5 input spans one full block and 16 bytes more. The 56-letter SHA-256 input
    // is the shortest length that pushes the bit count into a second block.
    const Case cases[] = {
        {GetMD5Digest, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {GetMD5Digest, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {GetMD5Digest,
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {GetSHA1Digest, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {GetSHA1Digest, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {GetSHA256Digest, "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {GetSHA256Digest, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {GetSHA256Digest, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {GetSHA256Digest, million,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // The hex form must match in lower case, and the raw form must hold the same bytes at half
        // the length.
        const std::string hex = c.digest(c.input, true);
        EXPECT_EQ(hex, c.hex) << c.input.substr(0, 20);
        EXPECT_EQ(Hex(c.digest(c.input, false)), c.hex) << c.input.substr(0, 20);
        EXPECT_EQ(c.digest(c.input, false).size(), c.hex.size() / 2);
    }
}

TEST(StringDigestsTest, HMACMD5FollowsRfc2202) {
    struct Case {
        std::string key, text, hex;
    };
    // The 80-byte keys exceed the 64-byte block and are hashed to 16 bytes first, while the
    // shorter ones are extended with zeros. The last row, with empty key and text, is not an RFC
    // 2202 case; its pads consist of their constants alone.
    const Case cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
        {"", "", "74e6f7298a9c2d168935f58c001bad88"},
    };
    for (const Case& c : cases) EXPECT_EQ(CalcHMACMD5(c.key, c.text), c.hex) << c.text;
}

TEST(StringDigestsTest, HMACSHA256FollowsRfc4231) {
    struct Case {
        std::string key, text, hex;
    };
    // The 131-byte keys take the hashing branch of BlockHMAC, the keys of 0 to 25 bytes the zero
    // extension. CalcHMACSHA256 returns raw bytes, unlike CalcHMACMD5, so the loop converts its
    // result to hex before comparing.
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const Case& c : cases) {
        const std::string raw = CalcHMACSHA256(c.key, c.text);
        EXPECT_EQ(raw.size(), 32u);
        EXPECT_EQ(Hex(raw), c.hex) << c.text;
    }
    // Case 5 of RFC 4231 checks the first 128 bits only.
    EXPECT_EQ(Hex(CalcHMACSHA256(std::string(20, '\x0c'), "Test With Truncation")).substr(0, 32),
              "a3b6167473100ee06e0c796c2955552b");
}

TEST(StringDigestsTest, KeyOfExactlyOneBlockIsUsedUnhashed) {
    const std::string key64 = RandomBytes(64, 1);
    const std::string key65 = RandomBytes(65, 2);
    // A key above 64 bytes is replaced by its digest; one of 64 is not.
    EXPECT_EQ(CalcHMACMD5(key65, "text"), CalcHMACMD5(GetMD5Digest(key65, false), "text"));
    // These differ because the 64 bytes themselves are the key. If the code hashed from 64 bytes
    // on and not from 65, both calls would use the same 16-byte key and the results would be
    // equal.
    EXPECT_NE(CalcHMACMD5(key64, "text"), CalcHMACMD5(GetMD5Digest(key64, false), "text"));
    EXPECT_EQ(CalcHMACSHA256(key65, "text"), CalcHMACSHA256(GetSHA256Digest(key65, false), "text"));
    EXPECT_NE(CalcHMACSHA256(key64, "text"), CalcHMACSHA256(GetSHA256Digest(key64, false), "text"));
}

// python3's hashlib and hmac judge random keys and texts of every length
// around the block size, the 55/56-byte padding edge included.
TEST(StringDigestsTest, AgreesWithPython) {
    TempDir dir;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> inputs;
    // Keys and texts are paired by position, 20 with 55 and 131 with 1000, so both lists must have
    // the same length.
    const std::size_t keyLengths[] = {0, 1, 20, 55, 56, 63, 64, 65, 100, 131};
    const std::size_t textLengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000};
    for (std::size_t i = 0; i < std::size(keyLengths); ++i) {
        inputs.emplace_back(RandomBytes(keyLengths[i], 10 + static_cast<unsigned>(i)),
                            RandomBytes(textLengths[i], 50 + static_cast<unsigned>(i)));
        // Hex carries any byte value, zero included, through a command line. A colon cannot occur
        // in it, so the script can split there, and an empty key or text is just an empty side.
        args.push_back(Hex(inputs.back().first) + ":" + Hex(inputs.back().second));
    }
    const std::string script =
        "import hashlib, hmac, sys\n"
        "for a in sys.argv[1:]:\n"
        "    k, t = (bytes.fromhex(x) for x in a.split(':'))\n"
        "    print(hashlib.md5(t).hexdigest(), hashlib.sha1(t).hexdigest(), "
        "hashlib.sha256(t).hexdigest(),\n"
        "          hmac.new(k, t, 'md5').hexdigest(), hmac.new(k, t, 'sha256').hexdigest())\n";
    int rc = 0;
    const testing::ClientLines lines = RunPythonLines(dir, script, args, &rc);
    ASSERT_EQ(rc, 0) << (lines.empty() ? "" : lines[0]);
    // The loop below reads lines[i] for each input, so a missing line has to stop the test here.
    ASSERT_EQ(lines.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& [key, text] = inputs[i];
        // The order and the single spaces must match the script's print call, which puts one space
        // between its arguments.
        const std::string ours = GetMD5Digest(text, true) + " " + GetSHA1Digest(text, true) + " " +
                                 GetSHA256Digest(text, true) + " " + CalcHMACMD5(key, text) + " " +
                                 Hex(CalcHMACSHA256(key, text));
        EXPECT_EQ(ours, lines[i]) << "key " << key.size() << ", text " << text.size();
    }
}

TEST(StringDigestsTest, ContextsFedInPiecesMatchOneCall) {
    const std::string data = RandomBytes(777, 4);
    // The pieces leave 1, 56 and then 0 bytes waiting; 64 is a whole block on an empty buffer, and
    // 63 waits again. Of the 65, one byte completes that block and the rest form another, and 200
    // leaves 8 waiting. The remaining 321 bytes end with 9 in the buffer.
    const std::size_t pieces[] = {1, 55, 8, 64, 63, 65, 200};
    MD5Context md5;
    TSHA256Ctx sha;
    MD5Init(md5);
    SHA256Init(sha);
    std::size_t pos = 0;
    for (std::size_t piece : pieces) {
        MD5Update(md5, data.data() + pos, piece);
        SHA256Update(sha, data.data() + pos, piece);
        pos += piece;
    }
    MD5Update(md5, data.data() + pos, data.size() - pos);
    SHA256Update(sha, data.data() + pos, data.size() - pos);
    std::uint8_t digest[16];
    MD5Final(md5, digest);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(digest), 16)), GetMD5Digest(data, true));
    EXPECT_EQ(SHA256Final(sha), GetSHA256Digest(data, false));
    EXPECT_EQ(GetBufferMD5Digest(data.data(), static_cast<std::int32_t>(data.size()), true),
              GetMD5Digest(data, true));
    EXPECT_EQ(GetBufferMD5Digest(nullptr, 10, true), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(StringDigestsTest, FileDigestRanges) {
    TempDir dir;
    const std::string data = RandomBytes(200000, 8);
    const std::string path = dir.File("data.bin");
    WriteRaw(path, data);
    struct Case {
        std::int64_t start, stop;
        std::string expected;
    };
    // At 200000 bytes the file takes more than three reads of 64 KiB. Stop 70000 gives reads of
    // 65536 and 4464 bytes, while stop 500000 is not reached, so the loop ends when a read returns
    // nothing.
    const Case cases[] = {
        {0, 0, data},
        {10, 20, data.substr(10, 10)},
        {10, 0, data.substr(10)},
        {0, 70000, data.substr(0, 70000)},           // cut inside the second 64 KiB block
        {65536, 131072, data.substr(65536, 65536)},  // exactly one block
        {0, 500000, data},                           // a stop past the end reads to the end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetFileMD5Digest(path, true, true, c.start, c.stop),
                  GetMD5Digest(c.expected, true))
            << c.start << ".." << c.stop;
    }
    EXPECT_EQ(GetFileMD5Digest(path, false, false, 0, 0), GetMD5Digest(data, false));
    EXPECT_EQ(GetFileMD5Digest(dir.File("missing"), true, true, 0, 0),
              "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace corvane
