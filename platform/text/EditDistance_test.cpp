/*
 * Checks the edit distance through both entry points, with texts that are empty, null, hold zero
 * bytes or differ throughout.
 */
#include "platform/text/EditDistance.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

using namespace std::string_literals;

TEST(LevenshteinDistanceTest, Table) {
    struct Case {
        std::string a, b;
        std::int32_t want;
    };
    // The s suffix keeps the bytes after an embedded zero in the string; without it the literal
    // would already end there and the cut would go untested.
    const Case cases[] = {
        {"book", "back", 2},
        {"flaw", "lawn", 2},
        {"saturday", "sunday", 3},
        {"kitten", "sitting", 3},
        {"same", "same", 0},
        {"", "", 0},
        {"", "abcde", 5},
        {"abcde", "", 5},
        {"abc", "ABC", 3},       // case counts
        {"ab\0zzzz"s, "ab", 0},  // only up to the first zero byte
        {"\0abc"s, "xyz", 3},
        {"\xff\x80", "\xff", 1},  // bytes, not characters
        {"a", std::string(256, 'a'), 255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LevenshteinDistance(c.a, c.b), c.want) << c.a << " / " << c.b;
        // Swapping the texts turns insertions into deletions of the same cost, so the distance
        // must not change.
        EXPECT_EQ(LevenshteinDistance(c.b, c.a), c.want) << "swapped: " << c.a << " / " << c.b;
    }
}

TEST(LevenshteinDistanceTest, ObjectTakesZeroTerminatedTexts) {
    const TLDObject ld;
    EXPECT_EQ(ld.Distance("book", "back"), 2);
    // A null pointer reads as an empty text, so the distance is the length of the other one.
    EXPECT_EQ(ld.Distance(nullptr, "abc"), 3);
    EXPECT_EQ(ld.Distance("abc", nullptr), 3);
    // Two full-length texts that differ everywhere.
    EXPECT_EQ(LevenshteinDistance(std::string(256, 'x'), std::string(256, 'y')), 256);
}

}  // namespace
}  // namespace corvane
