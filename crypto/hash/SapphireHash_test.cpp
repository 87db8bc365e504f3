// The Sapphire digests: each size gives an unrelated digest.
#include <gtest/gtest.h>

#include <set>

#include "crypto/testing/DigestTestSupport.h"

namespace corvane {
namespace {

using testing::HexDigest;
using testing::kHashTestInput;
using testing::kOwnDigestClasses;

TEST(SapphireHashTest, SapphireSizesGiveUnrelatedDigests) {
    const std::string d320 = HexDigest(THash_Sapphire320::Class(), "abc");
    const std::string d128 = HexDigest(THash_Sapphire128::Class(), "abc");
    EXPECT_NE(d320.substr(0, d128.size()), d128);
    // Every size differs from the start on.
    std::set<std::string> prefixes;
    for (std::size_t i = 1; i <= 7; ++i)
        prefixes.insert(HexDigest(kOwnDigestClasses[i], kHashTestInput).substr(0, 8));
    EXPECT_EQ(prefixes.size(), 7u);
}

}  // namespace
}  // namespace corvane
