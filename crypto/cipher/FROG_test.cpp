// FROG: keys of every length.
#include "crypto/cipher/FROG.h"

#include <gtest/gtest.h>

#include <set>

#include "crypto/testing/CipherTestSupport.h"

namespace corvane {
namespace {

using testing::Keyed;
using testing::RandomBytes;

TEST(FrogTest, KeysOfEveryLength) {
    const std::string block = RandomBytes(32, 4);
    std::set<std::string> seen;
    // The lengths include the empty key, both sides of the 32-byte block size and the 125-byte
    // maximum.
    for (std::size_t len : {0u, 1u, 5u, 31u, 32u, 33u, 125u}) {
        std::unique_ptr<TCipher> c = Keyed(TCipher_FROG::Class(), RandomBytes(len, 5));
        const std::string coded = c->EncodeString(block + block);
        EXPECT_EQ(coded.substr(0, 32), coded.substr(32)) << len;  // cmECB
        EXPECT_EQ(c->DecodeString(coded), block + block) << len;
        // The set holds the results of earlier lengths, so insertion fails if two lengths code the
        // block alike.
        EXPECT_TRUE(seen.insert(coded).second) << len;
    }
}

}  // namespace
}  // namespace corvane
