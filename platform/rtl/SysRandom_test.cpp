#include "platform/rtl/SysRandom.h"

#include <gtest/gtest.h>

#include <set>

namespace corvane {
namespace {

TEST(SysRandom, SeedRepeatsTheSequenceAndRangesHold) {
    SetRandSeed(12345);
    std::int32_t first[8];
    for (auto& v : first) v = Random(1000);
    SetRandSeed(12345);
    for (auto v : first) EXPECT_EQ(Random(1000), v);

    // The generator's step: seed x 134775813 + 1 modulo 2^32.
    SetRandSeed(1);
    Random(10);
    EXPECT_EQ(RandSeed(), 134775814u);

    std::set<std::int32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::int32_t v = Random(7);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 7);
        seen.insert(v);
        const double d = Random();
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(Random(0), 0);
    EXPECT_EQ(Random(-5), 0);
}

}  // namespace
}  // namespace corvane
