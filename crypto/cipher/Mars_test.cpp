// MARS: key words and short keys.
#include "crypto/cipher/Mars.h"

#include <gtest/gtest.h>

#include "crypto/testing/CipherTestSupport.h"

namespace corvane {
namespace {

using testing::Keyed;
using testing::RandomBytes;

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

}  // namespace
}  // namespace corvane
