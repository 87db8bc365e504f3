// The Snefru, Sapphire and Square digests: their printed values, the
// finishing boundaries, and feeding in pieces.
#include "crypto/hash/MoreHashes.h"

#include <gtest/gtest.h>

#include <set>

#include "testsupport/PythonPeer.h"
#include "testsupport/TestData.h"

namespace corvane {
namespace {

using testing::Hex;
using testing::RandomBytes;

// CalcString gets a bare pointer, so raw must already have the full digest size. The result has
// two characters per byte, 32 of them for a 16-byte digest.
std::string HexDigest(THashClass cls, std::string_view data) {
    std::string raw(static_cast<std::size_t>(cls->DigestSize), '\0');
    THash::CalcString(cls, raw.data(), data);
    return Hex(raw);
}

// Drives an instance by hand through Init, AddData and Finish, where HexDigest leaves that to
// CalcString. The last piece may be shorter: 1000 bytes in pieces of 97 make ten full ones and one
// of 30. piece must not be 0, or pos would never advance; empty data makes no AddData call at all.
std::string HexDigestInPieces(THashClass cls, std::string_view data, std::size_t piece) {
    std::unique_ptr<THash> hash = cls->Create();
    hash->Init();
    for (std::size_t pos = 0; pos < data.size(); pos += piece) {
        const std::size_t n = std::min(piece, data.size() - pos);
        hash->AddData(data.data() + pos, static_cast<std::int32_t>(n));
    }
    hash->Finish();
    return Hex(hash->DigestStr(-1));
}

// The length comes from sizeof, so a zero byte in the input would not cut the string short.
const std::string kTestInput(reinterpret_cast<const char*>(HashTestInput), sizeof(HashTestInput));

// The order matters: the tests below pair the entries with a list of sizes by index and take 1 to
// 7 as the Sapphire classes.
const THashClass kClasses[] = {
    THash_Snefru::Class(),      THash_Sapphire320::Class(), THash_Sapphire288::Class(),
    THash_Sapphire256::Class(), THash_Sapphire224::Class(), THash_Sapphire192::Class(),
    THash_Sapphire160::Class(), THash_Sapphire128::Class(), THash_Square::Class()};

TEST(MoreHashesTest, PrintedDigests) {
    struct Case {
        THashClass cls;
        std::string input, hex;
    };
    // The Sapphire values repeat the vectors in SapphireHash.cpp, d8eda5 here being 0xD8, 0xED,
    // 0xA5 there, so a change of algorithm has to update both.
    const Case cases[] = {
        {THash_Snefru::Class(), kTestInput,
         "d690ee6728d9ba02a3c790ee507319741fbf6b83eb9a6bdff57ad8c3078da434"},
        {THash_Sapphire320::Class(), kTestInput,
         "d8eda5749948ac0b0090cd8761f218dba41dcb73e43399dd37120693973395004acf86db236de76b"},
        {THash_Sapphire128::Class(), kTestInput, "47ae1613c93a942d26748d62432688d8"},
        {THash_Square::Class(), kTestInput, "dfc4ac2309c5a47772428ea09eece357"},
        {THash_Square::Class(), "abc", "06f9002a0587311b04cd59833e9cc9df"},
        {THash_Square::Class(), "", "4322dbc535c7ccec45bec9480f4b32fc"},
    };
    for (const Case& c : cases) EXPECT_EQ(HexDigest(c.cls, c.input), c.hex) << c.cls->ClassName;
}

// The Sapphire classes share all their code and differ in their class record, so the check of
// ClassType shows that Create built the class asked for and not its base.
TEST(MoreHashesTest, SelfTestsAndSizes) {
    const std::int32_t sizes[] = {32, 40, 36, 32, 28, 24, 20, 16, 16};
    for (std::size_t i = 0; i < std::size(kClasses); ++i) {
        const THashClass cls = kClasses[i];
        EXPECT_TRUE(THash::SelfTest(cls)) << cls->ClassName;
        std::unique_ptr<THash> h = cls->Create();
        EXPECT_EQ(h->DigestSize(), sizes[i]) << cls->ClassName;
        EXPECT_EQ(h->ClassType(), cls);
    }
    EXPECT_TRUE(THash_Snefru::SelfTest());
}

TEST(MoreHashesTest, SapphireSizesGiveUnrelatedDigests) {
    const std::string d320 = HexDigest(THash_Sapphire320::Class(), "abc");
    const std::string d128 = HexDigest(THash_Sapphire128::Class(), "abc");
    // Compares the first 32 hex characters, so a 16-byte digest that were merely the 40-byte one
    // cut short would fail here.
    EXPECT_NE(d320.substr(0, d128.size()), d128);
    // Every size differs from the start on.
    std::set<std::string> prefixes;
    // Eight hex characters are the first four digest bytes; the set reaches 7 entries only if no
    // two sizes agree in them.
    for (std::size_t i = 1; i <= 7; ++i)
        prefixes.insert(HexDigest(kClasses[i], kTestInput).substr(0, 8));
    EXPECT_EQ(prefixes.size(), 7u);
}

TEST(MoreHashesTest, SnefruFinalBlockBoundaries) {
    // Up to 23 bytes of a block the length shares the last data block, from
    // 24 on it takes a block of its own; the lengths on both sides of that
    // step and of the block size all give distinct digests, fed whole or
    // byte by byte.
    const std::string data = RandomBytes(64, 7);
    std::set<std::string> seen;
    // The 8 length bytes still fit a 32-byte block after 23 data bytes. 55 and 56 repeat the step
    // from 23 to 24 one block later, as 55 - 32 = 23.
    for (std::size_t n : {0u, 1u, 23u, 24u, 31u, 32u, 33u, 55u, 56u, 63u, 64u}) {
        const std::string d = HexDigest(THash_Snefru::Class(), data.substr(0, n));
        EXPECT_TRUE(seen.insert(d).second) << n;
        EXPECT_EQ(HexDigestInPieces(THash_Snefru::Class(), data.substr(0, n), 1), d) << n;
    }
    THash_Snefru snefru;
    snefru.SetLevel(4);
    EXPECT_EQ(snefru.Level(), 4);
    // 9 lies outside 2 to 8 and so falls back to 8 instead of leaving the 4 set before.
    snefru.SetLevel(9);
    EXPECT_EQ(snefru.Level(), 8);
    snefru.SetLevel(2);
    snefru.Init();  // every digest runs 8 passes
    EXPECT_EQ(snefru.Level(), 8);
}

TEST(MoreHashesTest, PiecewiseFeedingMatchesOneCall) {
    // 1000 is no multiple of 32 or 16 (both leave 8 bytes over), so the block digests also finish
    // on a partial block.
    const std::string data = RandomBytes(1000, 11);
    for (THashClass cls : kClasses) {
        const std::string name = cls->ClassName;
        // Sapphire takes single bytes and has no block, hence 1. The pieces then lie around the
        // block size: 15, 16 and 17 for Square, 31, 32 and 33 for Snefru.
        const std::size_t block = name == "THash_Snefru" ? 32 : name == "THash_Square" ? 16 : 1;
        const std::string whole = HexDigest(cls, data);
        for (std::size_t piece :
             {std::size_t{1}, block > 1 ? block - 1 : 2, block, block + 1, std::size_t{97}})
            EXPECT_EQ(HexDigestInPieces(cls, data, piece), whole) << name << " " << piece;
        // Guards against a digest that ignores its input, which would pass all the comparisons
        // above.
        EXPECT_NE(HexDigest(cls, data.substr(1)), whole) << name;
    }
}

TEST(MoreHashesTest, InstancesAreReusableAndWipeTheirDigest) {
    for (THashClass cls : kClasses) {
        std::unique_ptr<THash> h = cls->Create();
        h->Init();
        h->AddData("abc", 3);
        h->Finish();
        const std::string first = h->DigestStr(-1);
        // Runs on the finished instance, so the second digest matches only if Init clears the
        // state and the byte count of the first.
        h->Init();
        h->AddData("a", 1);
        h->AddData("bc", 2);
        h->AddData("x", 0);  // nothing
        // Must be skipped before it is counted: five extra bytes in the count would change the
        // appended length and with it the digest.
        h->AddData(nullptr, 5);
        h->Finish();
        EXPECT_EQ(h->DigestStr(-1), first) << cls->ClassName;
        EXPECT_EQ(Hex(first), HexDigest(cls, "abc"));
    }
}

}  // namespace
}  // namespace corvane
