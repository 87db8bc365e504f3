// TEA and the extended TEA: the cycle setter and the two ciphers' distinct
// results.
#include "crypto/cipher/TEA.h"

#include <gtest/gtest.h>

#include "crypto/testing/CipherTestSupport.h"

namespace corvane {
namespace {

using testing::Keyed;

TEST(TEATest, RoundSetterClampsAndTakesEffectAtInit) {
    struct Case {
        std::int32_t set, rounds;
    };
    const Case cases[] = {{0, 16}, {8, 16}, {12, 16}, {17, 17}, {24, 24}, {32, 32}, {99, 32}};
    for (const Case& c : cases) {
        TCipher_TEA tea;
        tea.SetRounds(c.set);
        tea.Init("k", 1, nullptr);
        EXPECT_EQ(tea.Rounds(), c.rounds) << c.set;
    }
    // New instances take the default counts.
    EXPECT_EQ(Keyed<TCipher_TEA>("k")->Rounds(), 16);
    EXPECT_EQ(Keyed<TCipher_TEAN>("k")->Rounds(), 16);

    // More cycles give another result, and still decode.
    std::vector<std::unique_ptr<TCipher_TEA>> teas;
    teas.push_back(std::make_unique<TCipher_TEA>());
    teas.push_back(std::make_unique<TCipher_TEAN>());
    for (const auto& c : teas) {
        const std::string block = "8 bytes!";
        c->SetMode(cmECB);
        c->Init("tea key", 7, nullptr);
        const std::string at16 = c->EncodeString(block);
        c->SetRounds(32);
        c->Init("tea key", 7, nullptr);
        const std::string at32 = c->EncodeString(block);
        EXPECT_NE(at16, at32) << c->ClassName();
        EXPECT_EQ(c->DecodeString(at32), block) << c->ClassName();
    }
    // TEAN is a cipher of its own, not TEA under another name.
    EXPECT_NE(Keyed<TCipher_TEA>("key")->EncodeString("abcdefgh"),
              Keyed<TCipher_TEAN>("key")->EncodeString("abcdefgh"));
}

}  // namespace
}  // namespace corvane
