// RC6: the published check with a zero key, and the round setter.
#include "crypto/cipher/RC6.h"

#include <gtest/gtest.h>

#include "crypto/testing/CipherTestSupport.h"

namespace corvane {
namespace {

using testing::CheckVectors;
using testing::Keyed;

TEST(RC6Test, PublishedCheck) {
    CheckVectors({
        // RC6-32/20 with 16 zero key bytes.
        {TCipher_RC6::Class(), "00000000000000000000000000000000",
         "00000000000000000000000000000000", "8FC3A53656B1F778C129DF4E9848A41E"},
    });
}

TEST(RC6Test, RoundSetterClampsAndTakesEffectAtInit) {
    struct Case {
        std::int32_t set, rounds;
    };
    const Case cases[] = {{0, 16}, {8, 16}, {12, 16}, {17, 17}, {24, 24}, {32, 24}, {99, 24}};
    for (const Case& c : cases) {
        TCipher_RC6 cipher;
        cipher.SetRounds(c.set);
        cipher.Init("k", 1, nullptr);
        EXPECT_EQ(cipher.Rounds(), c.rounds) << c.set;
    }
    // New instances take the default count.
    EXPECT_EQ(Keyed<TCipher_RC6>("k")->Rounds(), 20);
}

}  // namespace
}  // namespace corvane
