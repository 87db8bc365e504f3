/*
 * Checks CAST-256 against the RFC 2612 vectors and the class's own self-test, then checks how keys
 * are padded and derived from a password. The later tests compare two cipher objects that should
 * hold the same key, so a difference in padding, hashing or default vector shows up as different
 * coded text.
 */
#include "crypto/cipher/Cast256.h"

#include <gtest/gtest.h>

#include "crypto/hash/StringDigests.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RandomBytes;
using testing::Unhex;

TEST(Cast256Test, Rfc2612Vectors) {
    struct Case {
        std::string key, cipher;
    };
    // Keys of 16, 24 and 32 bytes; the two shorter ones also go through the zero padding.
    const Case cases[] = {
        {"2342bb9efa38542c0af75647f29f615d", "c842a08972b43d20836c91d1b7530f6b"},
        {"2342bb9efa38542cbed0ac83940ac298bac77a7717942863", "1b386c0210dcadcbdd0e41aa08a7a7e8"},
        {"2342bb9efa38542cbed0ac83940ac2988d7c47ce264908461cc1b5137ae6b604",
         "4f6a2038286897b9c9870136553317fa"},
    };
    const std::string zero(16, '\0');
    for (const Case& c : cases) {
        const std::string key = Unhex(c.key);
        TCipher_Cast256 cipher;
        // ECB codes a single full block without the feedback, so the vector plays no part and
        // decoding needs no ResetFeedback first.
        cipher.SetMode(cmECB);
        cipher.Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
        const std::string coded = cipher.EncodeString(zero);
        EXPECT_EQ(Hex(coded), Hex(Unhex(c.cipher))) << c.key;
        EXPECT_EQ(cipher.DecodeString(coded), zero) << c.key;
    }
}

TEST(Cast256Test, SelfTest) {
    EXPECT_TRUE(TCipher_Cast256::SelfTest());
    EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(TCipher_Cast256::TestVector()), 32)),
              "c5f195878a311e421c45100749dff22d751205b7a9a330da9ef13b10fe624f79");
}

TEST(Cast256Test, ShortKeysAreZeroPadded) {
    const std::string key = RandomBytes(20, 1);
    const std::string padded = key + std::string(12, '\0');
    // Two full blocks and 13 bytes more, so the coding of a partial block is compared as well.
    const std::string data = RandomBytes(45, 2);
    TCipher_Cast256 a, b;
    a.Init(key.data(), 20, nullptr);
    b.Init(padded.data(), 32, nullptr);
    EXPECT_EQ(a.EncodeString(data), b.EncodeString(data));
}

// The archive entry form: InitKey from the password (so the key is its
// 20-byte SHA-1 digest), mode cmCTS, EncodeString and ResetFeedback per
// entry; every entry decodes on its own.
TEST(Cast256Test, ArchiveEntryForm) {
    TCipher_Cast256 byPassword, byDigest;
    byPassword.InitKey("archive password");
    const std::string digest = GetSHA1Digest("archive password", false);
    byDigest.Init(digest.data(), 20, nullptr);
    std::vector<std::string> entries, coded;
    // Covers an empty entry, entries below, at and just above one block, and 1000 bytes, which is
    // 62 blocks and 8 bytes.
    for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 1000u}) {
        entries.push_back(RandomBytes(len, static_cast<unsigned>(len)));
        coded.push_back(byPassword.EncodeString(entries.back()));
        // Without the reset the next entry would depend on the ones before it.
        byPassword.ResetFeedback();
        EXPECT_EQ(coded.back(), byDigest.EncodeString(entries.back()));
        byDigest.ResetFeedback();
    }
    // Decoding from the last entry to the first would fail if an entry needed the feedback left by
    // an earlier one.
    for (std::size_t i = coded.size(); i-- > 0;) {
        EXPECT_EQ(byPassword.DecodeString(coded[i]), entries[i]);
        byPassword.ResetFeedback();
    }
}

}  // namespace
}  // namespace corvane
