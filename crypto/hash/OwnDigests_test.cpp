// The Snefru, Sapphire and Square digests together: their printed values,
// self-tests and sizes, feeding in pieces, and reuse.
#include <gtest/gtest.h>

#include "crypto/testing/DigestTestSupport.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::HexDigest;
using testing::HexDigestInPieces;
using testing::kHashTestInput;
using testing::kOwnDigestClasses;
using testing::RandomBytes;

// Fixed values catch a change that alters whole and piecewise feeding alike, which the comparisons
// further down cannot see. The empty input reaches the finishing step with no data fed.
TEST(OwnDigestsTest, PrintedDigests) {
    struct Case {
        THashClass cls;
        std::string input, hex;
    };
    const Case cases[] = {
        {THash_Snefru::Class(), kHashTestInput,
         "d690ee6728d9ba02a3c790ee507319741fbf6b83eb9a6bdff57ad8c3078da434"},
        {THash_Sapphire320::Class(), kHashTestInput,
         "d8eda5749948ac0b0090cd8761f218dba41dcb73e43399dd37120693973395004acf86db236de76b"},
        {THash_Sapphire128::Class(), kHashTestInput, "47ae1613c93a942d26748d62432688d8"},
        {THash_Square::Class(), kHashTestInput, "dfc4ac2309c5a47772428ea09eece357"},
        {THash_Square::Class(), "abc", "06f9002a0587311b04cd59833e9cc9df"},
        {THash_Square::Class(), "", "4322dbc535c7ccec45bec9480f4b32fc"},
    };
    for (const Case& c : cases) EXPECT_EQ(HexDigest(c.cls, c.input), c.hex) << c.cls->ClassName;
}

TEST(OwnDigestsTest, SelfTestsAndSizes) {
    // Matched by index with kOwnDigestClasses, so a class added or moved there needs the same
    // change here.
    const std::int32_t sizes[] = {32, 40, 36, 32, 28, 24, 20, 16, 16};
    for (std::size_t i = 0; i < std::size(kOwnDigestClasses); ++i) {
        const THashClass cls = kOwnDigestClasses[i];
        EXPECT_TRUE(THash::SelfTest(cls)) << cls->ClassName;
        std::unique_ptr<THash> h = cls->Create();
        EXPECT_EQ(h->DigestSize(), sizes[i]) << cls->ClassName;
        // A size alone does not identify a class: Sapphire128 and Square both give 16 bytes,
        // Snefru and Sapphire256 both 32.
        EXPECT_EQ(h->ClassType(), cls);
    }
    EXPECT_TRUE(THash_Snefru::SelfTest());
}

TEST(OwnDigestsTest, PiecewiseFeedingMatchesOneCall) {
    const std::string data = RandomBytes(1000, 11);
    for (THashClass cls : kOwnDigestClasses) {
        const std::string name = cls->ClassName;
        // A class with blocks that is added to the list needs a branch here; otherwise it gets 1
        // and its block boundaries are not aimed at.
        const std::size_t block = name == "THash_Snefru" ? 32 : name == "THash_Square" ? 16 : 1;
        const std::string whole = HexDigest(cls, data);
        // With a block of 1 the second entry is 2, because block - 1 would be 0 and a piece of 0
        // never ends the feeding loop.
        for (std::size_t piece :
             {std::size_t{1}, block > 1 ? block - 1 : 2, block, block + 1, std::size_t{97}})
            EXPECT_EQ(HexDigestInPieces(cls, data, piece), whole) << name << " " << piece;
        EXPECT_NE(HexDigest(cls, data.substr(1)), whole) << name;
    }
}

TEST(OwnDigestsTest, InstancesAreReusableAndWipeTheirDigest) {
    for (THashClass cls : kOwnDigestClasses) {
        std::unique_ptr<THash> h = cls->Create();
        h->Init();
        h->AddData("abc", 3);
        h->Finish();
        const std::string first = h->DigestStr(-1);
        // Starts over on the same instance. The text now arrives as \"a\" and \"bc\", so the match
        // covers reuse and splitting together.
        h->Init();
        h->AddData("a", 1);
        h->AddData("bc", 2);
        h->AddData("x", 0);  // nothing
        // A null pointer with a positive size counts as no data, so the result must still be that
        // of \"abc\".
        h->AddData(nullptr, 5);
        h->Finish();
        EXPECT_EQ(h->DigestStr(-1), first) << cls->ClassName;
        // Ties the instance calls to the one-call form, so both digests above cannot be wrong in
        // the same way unnoticed.
        EXPECT_EQ(Hex(first), HexDigest(cls, "abc"));
    }
}

}  // namespace
}  // namespace corvane
