// CAST-128: RFC 2144's checks, the round count by key length, and
// python3-cryptography judging the core.
#include "crypto/cipher/Cast128.h"

#include <gtest/gtest.h>

#include "crypto/testing/CipherTestSupport.h"

namespace corvane {
namespace {

using testing::CheckCoresAgainstPython;
using testing::CheckVectors;
using testing::Keyed;
using testing::RandomBytes;

TEST(Cast128Test, PublishedChecks) {
    CheckVectors({
        // RFC 2144, B.1: 128-, 80- and 40-bit keys.
        {TCipher_Cast128::Class(), "0123456712345678234567893456789A", "0123456789ABCDEF",
         "238B4FE5847E44B2"},
        {TCipher_Cast128::Class(), "01234567123456782345", "0123456789ABCDEF", "EB6A711A2C02271B"},
        {TCipher_Cast128::Class(), "0123456712", "0123456789ABCDEF", "7AC816D16E9B302E"},
    });
}

TEST(Cast128Test, RoundCounts) {
    struct Case {
        std::size_t keyLen;
        std::uint8_t rounds;
    };
    const Case cases[] = {{0, 12},  {5, 12},  {10, 12}, {11, 16}, {16, 16},
                          {17, 16}, {24, 16}, {25, 16}, {32, 16}};
    for (const Case& c : cases) {
        const std::string key = RandomBytes(c.keyLen, 4);
        EXPECT_EQ(Keyed<TCipher_Cast128>(key)->Rounds(), c.rounds) << c.keyLen;
    }
    // A short key is zero-padded to the size its round count belongs to.
    const std::string block = RandomBytes(16, 8);
    const std::string key5 = RandomBytes(5, 10);
    EXPECT_EQ(
        Keyed<TCipher_Cast128>(key5)->EncodeString(block.substr(0, 8)),
        Keyed<TCipher_Cast128>(key5 + std::string(5, '\0'))->EncodeString(block.substr(0, 8)));
}

// python3-cryptography judges the CAST5 core in ECB over random keys of
// every length it accepts and random blocks.
TEST(Cast128Test, CoreAgreesWithPython) {
    std::vector<testing::PythonEcbInput> inputs;
    for (std::size_t len = 5; len <= 16; ++len)
        inputs.push_back({"CAST5", TCipher_Cast128::Class(),
                          RandomBytes(len, static_cast<unsigned>(len)),
                          RandomBytes(64, 100 + static_cast<unsigned>(len))});
    CheckCoresAgainstPython(inputs);
}

// The inlined whole-block steps code as the frame's block-by-block steps
// do, in every mode.
TEST(Cast128Test, WholeBlockStepsAgreeWithTheFrame) {
    for (std::size_t keyLen : {5u, 10u, 16u})
        testing::CheckStepsAgainstTheFrame<TCipher_Cast128>(keyLen);
}

}  // namespace
}  // namespace corvane
