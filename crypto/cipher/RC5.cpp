/*
 * Codes 8-byte blocks as two little-endian 32-bit words, mixed by xor, key addition and rotations
 * whose amounts come from the data itself. Init settles the round count and then expands the key
 * into the user words. Both block methods read those words and rounds_, so Init has to run before
 * them.
 */
#include "crypto/cipher/RC5.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/cipher/internal/RCKeySchedule.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;
using namespace rckeys;

namespace {

const std::uint8_t kRC5Test[32] = {0x10, 0x39, 0x2C, 0xE0, 0x0B, 0x5F, 0x09, 0x7F, 0xD6, 0xB1, 0x6C,
                                   0x0E, 0xB9, 0x75, 0xD5, 0xCC, 0xFC, 0xBE, 0xB5, 0x8D, 0x41, 0xAC,
                                   0x54, 0x7C, 0x83, 0x30, 0x26, 0x9D, 0xAC, 0xCB, 0x0A, 0x69};

}  // namespace

CORVANE_DEFINE_CIPHER_CLASS(TCipher_RC5, 8, 256, 136, kRC5Test)

void TCipher_RC5::SetRounds(std::int32_t rounds) noexcept {
    rounds_ = std::clamp(rounds, 8, 16);
}

void TCipher_RC5::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    if (rounds_ < 8 || rounds_ > 16) rounds_ = 12;
    // Two words go in ahead of the rounds and two more in each round: 12 rounds need 26 words, and
    // the limit of 16 needs 34, which is 136 bytes.
    RCExpandKey(key, size, UserWords(), static_cast<std::size_t>(2 * rounds_ + 2));
    InitEnd(iVector);
}

void TCipher_RC5::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* s = UserWords();
    std::uint32_t a = LoadLE32(d) + s[0];
    std::uint32_t b = LoadLE32(d + 4) + s[1];
    for (int i = 1; i <= rounds_; ++i) {
        a = RotateLeft32(a ^ b, Rot(b)) + s[2 * i];
        b = RotateLeft32(b ^ a, Rot(a)) + s[2 * i + 1];
    }
    StoreLE32(d, a);
    StoreLE32(d + 4, b);
}

void TCipher_RC5::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* s = UserWords();
    std::uint32_t a = LoadLE32(d);
    std::uint32_t b = LoadLE32(d + 4);
    for (int i = rounds_; i >= 1; --i) {
        // Encoding rotated b by the already updated a, so b is undone first, while a still holds
        // that value.
        b = RotateRight32(b - s[2 * i + 1], Rot(a)) ^ a;
        a = RotateRight32(a - s[2 * i], Rot(b)) ^ b;
    }
    StoreLE32(d, a - s[0]);
    StoreLE32(d + 4, b - s[1]);
}

}  // namespace corvane
