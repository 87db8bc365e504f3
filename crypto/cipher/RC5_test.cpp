// RC5: the published check with a zero key, and the round setter.
#include "crypto/cipher/RC5.h"

#include <gtest/gtest.h>

#include "crypto/testing/CipherTestSupport.h"

namespace corvane {
namespace {

using testing::CheckVectors;
using testing::Keyed;

TEST(RC5Test, PublishedCheck) {
    CheckVectors({
        // RC5-32/12 with 16 zero key bytes.
        {TCipher_RC5::Class(), "00000000000000000000000000000000", "0000000000000000",
         "21A5DBEE154B8F6D"},
    });
}

TEST(RC5Test, RoundSetterClampsAndTakesEffectAtInit) {
    struct Case {
        std::int32_t set, rounds;
    };
    const Case cases[] = {{0, 8}, {8, 8}, {12, 12}, {17, 16}, {24, 16}, {32, 16}, {99, 16}};
    for (const Case& c : cases) {
        TCipher_RC5 cipher;
        cipher.SetRounds(c.set);
        cipher.Init("k", 1, nullptr);
        EXPECT_EQ(cipher.Rounds(), c.rounds) << c.set;
    }
    // New instances take the default count.
    EXPECT_EQ(Keyed<TCipher_RC5>("k")->Rounds(), 12);
}

}  // namespace
}  // namespace corvane
