/*
 * Codes 8-byte blocks with two ciphers that share one key setup and one cycle count.
 * TCipher_TEA::Init puts the key into four schedule words and settles the count; the block methods
 * of both classes read them, so Init has to run first. Each decoder walks the encoder's cycles
 * backwards.
 */
#include "crypto/cipher/TEA.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t kTEATest[32] = {0x1D, 0x28, 0xDA, 0x09, 0x24, 0x19, 0x65, 0x80, 0xBA, 0x76, 0x9E,
                                   0x12, 0xCE, 0xF3, 0x1C, 0xC5, 0xF7, 0xFA, 0x5B, 0xEC, 0x99, 0xFC,
                                   0xE3, 0xC6, 0xD1, 0x30, 0x66, 0x6E, 0x7C, 0x85, 0x4B, 0x23};
const std::uint8_t kTEANTest[32] = {
    0xCD, 0x7E, 0xBB, 0xA2, 0x92, 0x1A, 0x4B, 0x3B, 0xE2, 0x9E, 0x62, 0xCF, 0xF7, 0x1D, 0xA5, 0xDF,
    0x63, 0x33, 0x94, 0x29, 0xE2, 0x36, 0x7C, 0x66, 0x3F, 0xF8, 0x1A, 0xF9, 0x02, 0x78, 0xBF, 0xA1};

}  // namespace

CORVANE_DEFINE_CIPHER_CLASS(TCipher_TEA, 8, 16, 32, kTEATest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_TEAN, 8, 16, 32, kTEANTest)

namespace {
constexpr std::uint32_t kTeaDelta = 0x9E3779B9;
}

void TCipher_TEA::SetRounds(std::int32_t rounds) noexcept {
    rounds_ = std::clamp(rounds, 16, 32);
}

void TCipher_TEA::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t k[16];
    PadKey(k, key, size);
    for (int i = 0; i < 4; ++i) UserWords()[i] = LoadLE32(k + 4 * i);
    std::memset(k, 0, sizeof(k));
    // Passing the count through its own setter turns the initial 0 into 16 and leaves a count from
    // 16 to 32 as it is.
    SetRounds(rounds_);
    InitEnd(iVector);
}

void TCipher_TEA::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* k = UserWords();
    std::uint32_t y = LoadLE32(d);
    std::uint32_t z = LoadLE32(d + 4);
    std::uint32_t sum = 0;
    for (int i = 0; i < rounds_; ++i) {
        sum += kTeaDelta;
        y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        // Uses the y just computed, so the two halves cannot change places.
        z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    }
    StoreLE32(d, y);
    StoreLE32(d + 4, z);
}

void TCipher_TEA::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* k = UserWords();
    std::uint32_t y = LoadLE32(d);
    std::uint32_t z = LoadLE32(d + 4);
    // The sum the encoder ended with, modulo 2^32: 16 cycles give 0xE3779B90, 32 give 0xC6EF3720.
    std::uint32_t sum = kTeaDelta * static_cast<std::uint32_t>(rounds_);
    for (int i = 0; i < rounds_; ++i) {
        // z was changed last, from the y still held here, so it is undone first.
        z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
        y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        sum -= kTeaDelta;
    }
    StoreLE32(d, y);
    StoreLE32(d + 4, z);
}

void TCipher_TEAN::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* k = UserWords();
    std::uint32_t y = LoadLE32(d);
    std::uint32_t z = LoadLE32(d + 4);
    std::uint32_t sum = 0;
    for (int i = 0; i < rounds_; ++i) {
        // The sum picks the key word. In the first cycle y takes k[0] from sum 0, then the sum
        // becomes 0x9E3779B9 and z takes k[3]; the next y takes k[1].
        y += ((z << 4) ^ (z >> 5)) + (z ^ sum) + k[sum & 3];
        sum += kTeaDelta;
        z += ((y << 4) ^ (y >> 5)) + (y ^ sum) + k[(sum >> 11) & 3];
    }
    StoreLE32(d, y);
    StoreLE32(d + 4, z);
}

void TCipher_TEAN::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* k = UserWords();
    std::uint32_t y = LoadLE32(d);
    std::uint32_t z = LoadLE32(d + 4);
    std::uint32_t sum = kTeaDelta * static_cast<std::uint32_t>(rounds_);
    for (int i = 0; i < rounds_; ++i) {
        z -= ((y << 4) ^ (y >> 5)) + (y ^ sum) + k[(sum >> 11) & 3];
        // The sum drops between the halves because the encoder mixed y with the sum from before
        // its increase.
        sum -= kTeaDelta;
        y -= ((z << 4) ^ (z >> 5)) + (z ^ sum) + k[sum & 3];
    }
    StoreLE32(d, y);
    StoreLE32(d + 4, z);
}

}  // namespace corvane
