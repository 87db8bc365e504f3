// The constant-time comparison of secrets.
#include "crypto/hash/SecretCompare.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(SecretCompareTest, EqualOnlyForTheSameBytes) {
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    // \"Secret\" differs in the first byte and \"secreT\" in the last. For \"secret\" and
    // \"secre\" the five shared bytes agree, so only the length check makes them unequal. The
    // explicit length 3 keeps the bytes after the zero.
    const Case cases[] = {
        {"", "", true},
        {"secret", "secret", true},
        {std::string("a\0b", 3), std::string("a\0b", 3), true},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
        {"secret", "Secret", false},
        {"secret", "secreT", false},
        {"secret", "secre", false},  // a prefix is not the secret
        {"secre", "secret", false},
        {"", "x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SameSecret(c.a, c.b), c.same) << c.a << "/" << c.b;
}

}  // namespace
}  // namespace corvane
