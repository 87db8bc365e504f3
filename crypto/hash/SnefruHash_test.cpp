// The Snefru digest: the finishing boundaries and the pass count.
#include <gtest/gtest.h>

#include <set>

#include "crypto/testing/DigestTestSupport.h"

namespace corvane {
namespace {

using testing::HexDigest;
using testing::HexDigestInPieces;
using testing::RandomBytes;

TEST(SnefruHashTest, SnefruFinalBlockBoundaries) {
    // Up to 23 bytes of a block the length shares the last data block, from
    // 24 on it takes a block of its own; the lengths on both sides of that
    // step and of the block size all give distinct digests, fed whole or
    // byte by byte.
    const std::string data = RandomBytes(64, 7);
    std::set<std::string> seen;
    for (std::size_t n : {0u, 1u, 23u, 24u, 31u, 32u, 33u, 55u, 56u, 63u, 64u}) {
        const std::string d = HexDigest(THash_Snefru::Class(), data.substr(0, n));
        EXPECT_TRUE(seen.insert(d).second) << n;
        EXPECT_EQ(HexDigestInPieces(THash_Snefru::Class(), data.substr(0, n), 1), d) << n;
    }
    THash_Snefru snefru;
    snefru.SetLevel(4);
    EXPECT_EQ(snefru.Level(), 4);
    snefru.SetLevel(9);
    EXPECT_EQ(snefru.Level(), 8);
    snefru.SetLevel(2);
    snefru.Init();  // every digest runs 8 passes
    EXPECT_EQ(snefru.Level(), 8);
}

}  // namespace
}  // namespace corvane
