// Q128: its own table's self-test and decoding.
#include "crypto/cipher/Q128.h"

#include <gtest/gtest.h>

#include "crypto/testing/CipherTestSupport.h"

namespace corvane {
namespace {

using testing::Keyed;
using testing::RandomBytes;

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

}  // namespace
}  // namespace corvane
