// MISTY1: the byte order of the block halves.
#include "crypto/cipher/Misty.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/testing/CipherTestSupport.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::Keyed;
using testing::Unhex;

// The bytes of each 4-byte half in reverse order.
std::string SwapHalves(std::string s) {
    for (std::size_t i = 0; i + 4 <= s.size(); i += 4)
        std::reverse(s.begin() + i, s.begin() + i + 4);
    return s;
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

}  // namespace
}  // namespace corvane
