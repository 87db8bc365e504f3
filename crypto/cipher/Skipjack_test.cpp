// Skipjack: the published check.
#include "crypto/cipher/Skipjack.h"

#include <gtest/gtest.h>

#include "crypto/testing/CipherTestSupport.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::Keyed;
using testing::Unhex;

// The input is exactly one eight-byte block. Decoding the coded text with the same object checks
// the reverse direction as well as the fixed result.
TEST(SkipjackTest, PublishedCheck) {
    std::unique_ptr<TCipher> c = Keyed(TCipher_Skipjack::Class(), Unhex("00998877665544332211"));
    const std::string coded = c->EncodeString(Unhex("33221100DDCCBBAA"));
    EXPECT_EQ(Hex(coded), "2587cae27a12d300");
    EXPECT_EQ(Hex(c->DecodeString(coded)), "33221100ddccbbaa");
}

}  // namespace
}  // namespace corvane
