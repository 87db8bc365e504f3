#include "core/DataModel.h"

namespace corvane {

namespace {

// The scrambler's key. Files written with another table cannot be read, so
// these bytes never change. None of them is 0, so every byte is altered.
constexpr std::uint8_t kScrambleTable[16] = {0x5A, 0xC3, 0x17, 0x8E, 0x2B, 0xF4, 0x69, 0xD0,
                                             0x3C, 0xA5, 0x71, 0x0E, 0xB8, 0x46, 0x9F, 0xE2};

}  // namespace

void ScrambleBuffer(void* buffer, std::uint32_t count, std::uint32_t start) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        p[i] ^= kScrambleTable[(start + i) & 15u];
    }
}

}  // namespace corvane
