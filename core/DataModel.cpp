#include "core/DataModel.h"

#include <cstring>

namespace corvane {

namespace {

// The scrambler's key. Files written with another table cannot be read, so
// these bytes never change. None of them is 0, so every byte is altered.
constexpr std::uint8_t kScrambleTable[16] = {0x5A, 0xC3, 0x17, 0x8E, 0x2B, 0xF4, 0x69, 0xD0,
                                             0x3C, 0xA5, 0x71, 0x0E, 0xB8, 0x46, 0x9F, 0xE2};

}  // namespace

void ScrambleBuffer(void* buffer, std::uint32_t count, std::uint32_t start) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    // The table turned to Start, so that block i of 16 bytes takes key
    // bytes 0..15 in order; then two 64-bit words at a time (every record
    // is scrambled on each read and write of its file).
    std::uint8_t key[16];
    for (std::uint32_t j = 0; j < 16; ++j) key[j] = kScrambleTable[(start + j) & 15u];
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
    std::memcpy(&k0, key, 8);
    std::memcpy(&k1, key + 8, 8);
    std::uint32_t i = 0;
    for (; count - i >= 16; i += 16) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, p + i, 8);
        std::memcpy(&b, p + i + 8, 8);
        a ^= k0;
        b ^= k1;
        std::memcpy(p + i, &a, 8);
        std::memcpy(p + i + 8, &b, 8);
    }
    for (; i < count; ++i) p[i] ^= key[i & 15u];
}

}  // namespace corvane
