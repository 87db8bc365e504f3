// NewDES: decoding for every key length.
#include "crypto/cipher/NewDES.h"

#include <gtest/gtest.h>

#include "crypto/testing/CipherTestSupport.h"

namespace corvane {
namespace {

using testing::Keyed;
using testing::RandomBytes;

TEST(NewDESTest, DecodesForEveryKeyLength) {
    // Length 16 goes one beyond the 15 key bytes of the cipher, so an overlong key must also
    // decode what it encoded.
    for (std::size_t len = 0; len <= 16; ++len) {
        const std::string key = RandomBytes(len, static_cast<unsigned>(len) + 40);
        std::unique_ptr<TCipher> c = Keyed(TCipher_NewDES::Class(), key);
        // 64 bytes make eight blocks, so the round trip covers more than one.
        const std::string data = RandomBytes(64, static_cast<unsigned>(len));
        const std::string coded = c->EncodeString(data);
        EXPECT_NE(coded, data) << len;
        EXPECT_EQ(c->DecodeString(coded), data) << len;
    }
}

}  // namespace
}  // namespace corvane
