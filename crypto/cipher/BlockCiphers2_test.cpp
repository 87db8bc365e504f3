// MISTY1, Skipjack, Q128, 3-Way, NewDES, MARS, FROG, Twofish, SHARK and
// Square: published checks where the class follows the published cipher,
// the byte order of MISTY1, and key handling at the edges.
#include "crypto/cipher/BlockCiphers2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RandomBytes;
using testing::Unhex;

std::unique_ptr<TCipher> Keyed(TCipherClass cls, std::string_view key) {
    std::unique_ptr<TCipher> c = cls->Create();
    c->SetMode(cmECB);
    c->Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
    return c;
}

// The bytes of each 4-byte half in reverse order.
std::string SwapHalves(std::string s) {
    for (std::size_t i = 0; i + 4 <= s.size(); i += 4)
        std::reverse(s.begin() + i, s.begin() + i + 4);
    return s;
}

TEST(SkipjackTest, PublishedCheck) {
    std::unique_ptr<TCipher> c = Keyed(TCipher_Skipjack::Class(), Unhex("00998877665544332211"));
    const std::string coded = c->EncodeString(Unhex("33221100DDCCBBAA"));
    EXPECT_EQ(Hex(coded), "2587cae27a12d300");
    EXPECT_EQ(Hex(c->DecodeString(coded)), "33221100ddccbbaa");
}

// The class is RFC 2994's MISTY1 with its block halves read little-endian:
// reversing each half of the input and of the output gives the RFC's check.
TEST(MistyTest, DiffersFromRFC2994OnlyInTheByteOrderOfTheHalves) {
    std::unique_ptr<TCipher> c =
        Keyed(TCipher_Misty::Class(), Unhex("00112233445566778899AABBCCDDEEFF"));
    const std::string plain = Unhex("0123456789ABCDEF");
    const std::string coded = SwapHalves(c->EncodeString(SwapHalves(plain)));
    EXPECT_EQ(Hex(coded), "8b1da5f56ab3d07c");
    EXPECT_EQ(SwapHalves(c->DecodeString(SwapHalves(coded))), plain);
    // The plain input itself gives another result.
    EXPECT_NE(Hex(c->EncodeString(plain)), "8b1da5f56ab3d07c");
}

TEST(NewDESTest, DecodesForEveryKeyLength) {
    for (std::size_t len = 0; len <= 16; ++len) {
        const std::string key = RandomBytes(len, static_cast<unsigned>(len) + 40);
        std::unique_ptr<TCipher> c = Keyed(TCipher_NewDES::Class(), key);
        const std::string data = RandomBytes(64, static_cast<unsigned>(len));
        const std::string coded = c->EncodeString(data);
        EXPECT_NE(coded, data) << len;
        EXPECT_EQ(c->DecodeString(coded), data) << len;
    }
}

// MARS reads whole key words only; keys shorter than a word still key the
// cipher (as one zero word) instead of failing.
TEST(MarsTest, KeyWordsAndShortKeys) {
    const std::string block = RandomBytes(16, 1);
    const std::string key = RandomBytes(22, 2);
    EXPECT_EQ(Keyed(TCipher_Mars::Class(), key)->EncodeString(block),
              Keyed(TCipher_Mars::Class(), key.substr(0, 20))->EncodeString(block));
    for (std::size_t len : {0u, 1u, 3u, 4u, 156u}) {
        std::unique_ptr<TCipher> c = Keyed(TCipher_Mars::Class(), RandomBytes(len, 3));
        const std::string coded = c->EncodeString(block);
        EXPECT_EQ(c->DecodeString(coded), block) << len;
    }
    EXPECT_EQ(Keyed(TCipher_Mars::Class(), "")->EncodeString(block),
              Keyed(TCipher_Mars::Class(), "abc")->EncodeString(block));
}

TEST(FrogTest, KeysOfEveryLength) {
    const std::string block = RandomBytes(32, 4);
    std::set<std::string> seen;
    for (std::size_t len : {0u, 1u, 5u, 31u, 32u, 33u, 125u}) {
        std::unique_ptr<TCipher> c = Keyed(TCipher_FROG::Class(), RandomBytes(len, 5));
        const std::string coded = c->EncodeString(block + block);
        EXPECT_EQ(coded.substr(0, 32), coded.substr(32)) << len;  // cmECB
        EXPECT_EQ(c->DecodeString(coded), block + block) << len;
        EXPECT_TRUE(seen.insert(coded).second) << len;
    }
}

// Q128 runs on this system's own table; its self-test value is its own.
TEST(Q128Test, OwnTableSelfTestAndDecoding) {
    EXPECT_TRUE(TCipher_Q128::SelfTest());
    std::unique_ptr<TCipher> c = Keyed(TCipher_Q128::Class(), "q128 key");
    const std::string data = RandomBytes(160, 6);
    const std::string coded = c->EncodeString(data);
    EXPECT_EQ(c->DecodeString(coded), data);
    EXPECT_NE(coded.substr(0, 16),
              Keyed(TCipher_Q128::Class(), "q128 kez")->EncodeString(data.substr(0, 16)));
}

TEST(FurtherBlockCiphersTest, KeysShorterThanTheKeySizeAreZeroPadded) {
    for (TCipherClass cls : {TCipher_Misty::Class(), TCipher_Skipjack::Class(),
                             TCipher_Q128::Class(), TCipher_3Way::Class(), TCipher_NewDES::Class(),
                             TCipher_Shark::Class(), TCipher_Square::Class()}) {
        const std::string block = RandomBytes(static_cast<std::size_t>(cls->BufSize), 7);
        const std::string key = RandomBytes(3, 8);
        const std::string padded =
            key + std::string(static_cast<std::size_t>(cls->KeySize) - 3, '\0');
        EXPECT_EQ(Keyed(cls, key)->EncodeString(block), Keyed(cls, padded)->EncodeString(block))
            << cls->ClassName;
    }
    // Twofish pads to 16, 24 or 32 bytes, so its key length, not only its
    // bytes, picks the schedule: 16 key bytes and the same bytes with 8
    // zeros (a 24-byte key) differ.
    const std::string block = RandomBytes(16, 9);
    const std::string key = RandomBytes(16, 10);
    EXPECT_EQ(Keyed(TCipher_Twofish::Class(), key.substr(0, 3))->EncodeString(block),
              Keyed(TCipher_Twofish::Class(), key.substr(0, 3) + std::string(13, '\0'))
                  ->EncodeString(block));
    EXPECT_NE(Keyed(TCipher_Twofish::Class(), key)->EncodeString(block),
              Keyed(TCipher_Twofish::Class(), key + std::string(8, '\0'))->EncodeString(block));
}

}  // namespace
}  // namespace corvane
