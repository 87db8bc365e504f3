// GOST 28147-89: the byte order of its key words.
#include "crypto/cipher/Gost.h"

#include <gtest/gtest.h>

#include "crypto/testing/CipherTestSupport.h"

namespace corvane {
namespace {

using testing::Keyed;
using testing::RandomBytes;

TEST(GostTest, UsesItsKeyWordsLittleEndian) {
    // Swapping two key words changes the result; a key given as 8 words
    // equals the same bytes given shorter with zero padding.
    const std::string key = RandomBytes(28, 6);
    const std::string block = RandomBytes(8, 7);
    EXPECT_EQ(Keyed<TCipher_Gost>(key)->EncodeString(block),
              Keyed<TCipher_Gost>(key + std::string(4, '\0'))->EncodeString(block));
    std::string swapped = key.substr(4, 4) + key.substr(0, 4) + key.substr(8);
    EXPECT_NE(Keyed<TCipher_Gost>(key)->EncodeString(block),
              Keyed<TCipher_Gost>(swapped)->EncodeString(block));
}

}  // namespace
}  // namespace corvane
