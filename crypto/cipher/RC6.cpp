/*
 * Codes 16-byte blocks as four little-endian words, where two words steer the change of the other
 * two and all four then trade places. Init fixes the round count and expands the key to match it.
 * Both block methods find the closing key words through rounds_, so the count and the schedule
 * have to belong together.
 */
#include "crypto/cipher/RC6.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/cipher/internal/RCKeySchedule.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;
using namespace rckeys;

namespace {

const std::uint8_t kRC6Test[32] = {0x98, 0x71, 0x65, 0xA1, 0x10, 0xFE, 0xBD, 0xF9, 0x07, 0x85, 0x3E,
                                   0xFC, 0x21, 0xDB, 0xFC, 0xA1, 0x8F, 0x5F, 0x8B, 0xF7, 0x45, 0x28,
                                   0x81, 0x0D, 0xEF, 0x9A, 0x22, 0x7A, 0xF0, 0x62, 0x2C, 0xC6};

}  // namespace

CORVANE_DEFINE_CIPHER_CLASS(TCipher_RC6, 16, 256, 272, kRC6Test)

void TCipher_RC6::SetRounds(std::int32_t rounds) noexcept {
    rounds_ = std::clamp(rounds, 16, 24);
}

void TCipher_RC6::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    if (rounds_ < 16 || rounds_ > 24) rounds_ = 20;
    // Two words before the rounds, two in each round and two after them: 20 rounds take 44 words,
    // the last pair being s[42] and s[43].
    RCExpandKey(key, size, UserWords(), static_cast<std::size_t>(2 * rounds_ + 4));
    InitEnd(iVector);
}

void TCipher_RC6::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* s = UserWords();
    std::uint32_t a = LoadLE32(d);
    std::uint32_t b = LoadLE32(d + 4) + s[0];
    std::uint32_t c = LoadLE32(d + 8);
    std::uint32_t e = LoadLE32(d + 12) + s[1];
    for (int i = 1; i <= rounds_; ++i) {
        // The product wraps modulo 2^32. For b = 1 it is 1 * 3 = 3, which rotated left by 5 gives
        // 96.
        const std::uint32_t t = RotateLeft32(b * (2 * b + 1), 5);
        const std::uint32_t u = RotateLeft32(e * (2 * e + 1), 5);
        a = RotateLeft32(a ^ t, Rot(u)) + s[2 * i];
        c = RotateLeft32(c ^ u, Rot(t)) + s[2 * i + 1];
        // Every word moves down one place and a goes to the end, so the next round changes the
        // words that steered this one.
        const std::uint32_t old = a;
        a = b;
        b = c;
        c = e;
        e = old;
    }
    StoreLE32(d, a + s[2 * rounds_ + 2]);
    StoreLE32(d + 4, b);
    StoreLE32(d + 8, c + s[2 * rounds_ + 3]);
    StoreLE32(d + 12, e);
}

void TCipher_RC6::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* s = UserWords();
    std::uint32_t a = LoadLE32(d) - s[2 * rounds_ + 2];
    std::uint32_t b = LoadLE32(d + 4);
    std::uint32_t c = LoadLE32(d + 8) - s[2 * rounds_ + 3];
    std::uint32_t e = LoadLE32(d + 12);
    for (int i = rounds_; i >= 1; --i) {
        // The move is undone first: b and e then hold what they held in the encoding round, so t
        // and u come out the same.
        const std::uint32_t old = e;
        e = c;
        c = b;
        b = a;
        a = old;
        const std::uint32_t t = RotateLeft32(b * (2 * b + 1), 5);
        const std::uint32_t u = RotateLeft32(e * (2 * e + 1), 5);
        c = RotateRight32(c - s[2 * i + 1], Rot(t)) ^ u;
        a = RotateRight32(a - s[2 * i], Rot(u)) ^ t;
    }
    StoreLE32(d, a);
    StoreLE32(d + 4, b - s[0]);
    StoreLE32(d + 8, c);
    StoreLE32(d + 12, e - s[1]);
}

}  // namespace corvane
