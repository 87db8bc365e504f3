/*
 * Tests what the digest framework adds around the algorithms: text formats, the instance life
 * cycle, wiping on destruction, stream and file input, the self-test switch and the text
 * conversions. MD5 and SHA-1 serve as sample classes with known digests of "abc" and of empty
 * input. RawDigest gives the expected value where a test checks which bytes were digested. The
 * switch test changes process-wide state and has to restore it.
 */
#include "crypto/hash/Hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "crypto/hash/HavalEngine.h"
#include "crypto/hash/MD4Engine.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RandomBytes;
using testing::TempDir;
using testing::Unhex;
using testing::WriteRaw;

// Goes through CalcString, so stream and file results are compared with a path that uses neither.
std::string RawDigest(THashClass cls, std::string_view data) {
    std::string raw(static_cast<std::size_t>(cls->DigestSize), '\0');
    THash::CalcString(cls, raw.data(), data);
    return raw;
}

TEST(HashFrameworkTest, DigestStrFormats) {
    THash_MD5 md5;
    md5.Init();
    md5.AddData("abc", 3);
    md5.Finish();
    EXPECT_EQ(md5.DigestStr(16), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(md5.DigestStr(64), "kAFQmDzST7DWlj99KOF/cg==");
    EXPECT_EQ(md5.DigestStr(0), "kAFQmDzST7DWlj99KOF/cg==");
    // Codes other than 0, 16 and 64 select the raw bytes, whether negative or positive.
    for (int rawFormat : {-1, 1, 32}) {
        EXPECT_EQ(Hex(md5.DigestStr(rawFormat)), "900150983cd24fb0d6963f7d28e17f72") << rawFormat;
    }
    // The class-level operations answer in the default format (base64).
    EXPECT_EQ(THash_MD5::CalcString(nullptr, "abc"), "kAFQmDzST7DWlj99KOF/cg==");
    EXPECT_EQ(THash_MD5::CalcBuffer(nullptr, "abc", 3), "kAFQmDzST7DWlj99KOF/cg==");
}

// A negative size counts as no data here, unlike in the text conversions, where it means up to the
// first zero byte.
TEST(HashFrameworkTest, EmptyInputGivesDigestOfNoData) {
    std::string raw(16, '\0');
    THash_MD5::CalcString(raw.data(), "");
    EXPECT_EQ(Hex(raw), "d41d8cd98f00b204e9800998ecf8427e");
    THash_MD5::CalcBuffer(raw.data(), "ignored", 0);
    EXPECT_EQ(Hex(raw), "d41d8cd98f00b204e9800998ecf8427e");
    THash_MD5::CalcBuffer(raw.data(), "ignored", -5);
    EXPECT_EQ(Hex(raw), "d41d8cd98f00b204e9800998ecf8427e");
}

// The second round would differ from the first if Init left buffered bytes, the byte count or the
// old state behind.
TEST(HashFrameworkTest, InstanceIsReusableAfterInit) {
    THash_SHA1 sha;
    for (int round = 0; round < 2; ++round) {
        sha.Init();
        sha.AddData("abc", 3);
        sha.Finish();
        EXPECT_EQ(Hex(sha.DigestStr(-1)), "a9993e364706816aba3e25717850c26c9cd0d89d") << round;
    }
}

TEST(HashFrameworkTest, DestructionWipesTheDigest) {
    // The object lives in a local array, so its memory can still be inspected once the destructor
    // has run.
    alignas(THash_SHA1) unsigned char storage[sizeof(THash_SHA1)];
    auto* sha = new (storage) THash_SHA1;
    sha->Init();
    sha->AddData("abc", 3);
    sha->Finish();
    // The position is taken while the object is alive, because DigestBytes may not be called after
    // destruction.
    const std::ptrdiff_t offset = sha->DigestBytes() - storage;
    ASSERT_GE(offset, 0);
    // Without this check the last comparison would prove nothing, as the bytes might have been
    // zero all along.
    ASSERT_NE(std::memcmp(storage + offset, std::string(20, '\0').data(), 20), 0);
    sha->~THash_SHA1();
    EXPECT_EQ(std::memcmp(storage + offset, std::string(20, '\0').data(), 20), 0);
}

// Checks the final position as well as the digest, so reading too far is caught even if the extra
// bytes were not digested.
TEST(HashFrameworkTest, StreamDigestHonoursPositionAndSize) {
    const std::string data = RandomBytes(10000, 7);
    TStringStream stream(data);

    struct Case {
        std::int64_t startPos, size;
        std::string expected;  // the bytes that must be digested
        std::int64_t endPos;
    };
    // In the third case 4101 bytes need a read of 4096 and one of 5, ending at 100 + 4101 = 4201.
    // In the last, 1000 bytes remain of the 5000 requested.
    const Case cases[] = {
        {123, 0, "", 123},                              // nothing read, position kept
        {500, -1, data, 10000},                         // rewinds, whole stream
        {100, 4096 + 5, data.substr(100, 4101), 4201},  // across one work-buffer boundary
        {9000, 5000, data.substr(9000), 10000},         // beyond the end: up to the end
    };
    for (const Case& c : cases) {
        stream.SetPosition(c.startPos);
        std::string raw(20, '\0');
        THash_SHA1::CalcStream(raw.data(), stream, c.size);
        EXPECT_EQ(raw, RawDigest(THash_SHA1::Class(), c.expected)) << c.startPos << "/" << c.size;
        EXPECT_EQ(stream.Position(), c.endPos) << c.startPos << "/" << c.size;
    }
}

TEST(HashFrameworkTest, FileDigest) {
    TempDir dir;
    // 9000 bytes exceed two work buffers, leaving 808 for a third read.
    const std::string data = RandomBytes(9000, 3);
    WriteRaw(dir.File("data.bin"), data);
    std::string raw(16, '\0');
    EXPECT_EQ(THash_MD5::CalcFile(raw.data(), dir.File("data.bin")),
              THash_MD5::CalcString(nullptr, data));
    EXPECT_EQ(raw, RawDigest(THash_MD5::Class(), data));
    // The open error must reach the caller and not turn into the digest of empty input.
    EXPECT_THROW(THash_MD5::CalcFile(nullptr, dir.File("missing.bin")), EFOpenError);
}

TEST(HashFrameworkTest, SelfTestSwitch) {
    ASSERT_TRUE(SelfTestEnabled());
    EXPECT_TRUE(THash_MD5::SelfTest());
    // The flag is shared by the whole process, so leaving it off would make later self-tests
    // report false.
    SetSelfTestEnabled(false);
    EXPECT_FALSE(THash_MD5::SelfTest());
    SetSelfTestEnabled(true);
    EXPECT_TRUE(THash_MD5::SelfTest());
}

TEST(HashTextTest, BinToHex) {
    EXPECT_EQ(BinToHex("\x01\xAB\xFF", 3), "01ABFF");
    EXPECT_EQ(BinToHex(nullptr, 5), "");
    EXPECT_EQ(BinToHex("ab\0cd", -1), "6162");  // negative size: up to the zero byte
    // Zero means an empty result and does not start a search for the terminator.
    EXPECT_EQ(BinToHex("ab", 0), "");
}

TEST(HashTextTest, HexToBin) {
    EXPECT_EQ(HexToBin("01abFF", 6), "\x01\xAB\xFF");
    EXPECT_EQ(HexToBin("0A0b", -1), "\x0A\x0B");
    EXPECT_EQ(HexToBin("ABC", 3), "\xAB\xC0");  // odd count: the last digit is a high half
    EXPECT_EQ(HexToBin(nullptr, 4), "");
    // Random bytes also cover values above 0x7F, where a signed char could upset the digit
    // arithmetic.
    const std::string bytes = RandomBytes(300, 11);
    const std::string hex = BinToHex(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(HexToBin(hex.data(), static_cast<std::int32_t>(hex.size())), bytes);
}

TEST(HashTextTest, BinToBase64) {
    struct Case {
        std::string in, out;
    };
    // The last case reaches both special characters: FF EF splits into 63, 62 and 60, which are
    // '/', '+' and '8', and one '=' completes the group.
    const Case cases[] = {{std::string(3, '\0'), "AAAA"},
                          {std::string(1, '\0'), "AA=="},
                          {std::string(2, '\0'), "AAA="},
                          {"", ""},
                          {"\xFF\xEF", "/+8="}};
    for (const Case& c : cases)
        EXPECT_EQ(BinToBase64(c.in.data(), static_cast<std::int32_t>(c.in.size())), c.out);
    EXPECT_EQ(BinToBase64(nullptr, 3), "");
}

TEST(HashTextTest, Base64ToBin) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"AAAA", std::string(3, '\0')},
        {"AA==", std::string(1, '\0')},
        {"AAA=", std::string(2, '\0')},
        {"AA", std::string(1, '\0')},  // missing padding is supplied
        {"kAFQmDzST7DWlj99KOF/cg==", Unhex("900150983cd24fb0d6963f7d28e17f72")},
        {"/+8=", "\xFF\xEF"},
        {"", ""},
    };
    // Both sides are compared as hexadecimal so that a failure prints readable bytes.
    for (const Case& c : cases)
        EXPECT_EQ(Hex(Base64ToBin(c.in.data(), static_cast<std::int32_t>(c.in.size()))), Hex(c.out))
            << c.in;
    EXPECT_EQ(Base64ToBin(nullptr, 4), "");
    // 100 bytes are 33 full groups and one byte over, so the text is 136 characters long and ends
    // in "==". It contains no zero byte, which lets -1 find its end.
    const std::string bytes = RandomBytes(100, 5);
    const std::string text = BinToBase64(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(Base64ToBin(text.data(), -1), bytes);
}

}  // namespace
}  // namespace corvane
