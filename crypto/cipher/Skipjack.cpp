/*
 * Encrypts and decrypts 8-byte blocks as four 16-bit words in 32 steps, switching between two
 * mixing rules every eight steps. Init folds the key into ten lookup tables in the user area, and
 * both directions read those same tables, so there is no separate decryption schedule. EncodeBlock
 * applies SkipjackG on each step; DecodeBlock walks the steps backwards with SkipjackGInv and the
 * same rule and counter.
 */
#include "crypto/cipher/Skipjack.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/cipher/internal/BlockCipherTables.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t kSkipjackTest[32] = {
    0xD5, 0x13, 0xA6, 0x92, 0xEC, 0x24, 0x35, 0xE8, 0x17, 0x4E, 0x2B, 0x55, 0x5E, 0x8D, 0x27, 0xDA,
    0xC9, 0x9A, 0xA9, 0xB9, 0x21, 0x3D, 0xA0, 0x01, 0x18, 0x02, 0xB3, 0x0E, 0xB7, 0xB5, 0x51, 0xEA};

}  // namespace

// The 2560 bytes are ten tables of 256 entries, one for each key byte.
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Skipjack, 8, 10, 2560, kSkipjackTest)

namespace {

// G of step Step (0-based) through the key tables: table k holds
// F[x xor key byte k].
inline std::uint16_t SkipjackG(const std::uint8_t* tables, int step, std::uint16_t w) {
    // Each step uses four key bytes in turn, wrapping at ten: step 2 gives k = 8 and reads tables
    // 8, 9, 0 and 1. The pattern repeats after five steps.
    const int k = 4 * step;
    const std::uint8_t g1 = static_cast<std::uint8_t>(w >> 8);
    const std::uint8_t g2 = static_cast<std::uint8_t>(w);
    const std::uint8_t g3 = tables[256 * (k % 10) + g2] ^ g1;
    const std::uint8_t g4 = tables[256 * ((k + 1) % 10) + g3] ^ g2;
    const std::uint8_t g5 = tables[256 * ((k + 2) % 10) + g4] ^ g3;
    const std::uint8_t g6 = tables[256 * ((k + 3) % 10) + g5] ^ g4;
    return static_cast<std::uint16_t>(g5 << 8 | g6);
}

inline std::uint16_t SkipjackGInv(const std::uint8_t* tables, int step, std::uint16_t w) {
    const int k = 4 * step;
    const std::uint8_t g5 = static_cast<std::uint8_t>(w >> 8);
    const std::uint8_t g6 = static_cast<std::uint8_t>(w);
    // The last lookup of SkipjackG is undone first: g6 was table[g5] ^ g4, and g5 is known, so the
    // same lookup gives g4 back. The tables themselves need no inverse.
    const std::uint8_t g4 = tables[256 * ((k + 3) % 10) + g5] ^ g6;
    const std::uint8_t g3 = tables[256 * ((k + 2) % 10) + g4] ^ g5;
    const std::uint8_t g2 = tables[256 * ((k + 1) % 10) + g3] ^ g4;
    const std::uint8_t g1 = tables[256 * (k % 10) + g2] ^ g3;
    return static_cast<std::uint16_t>(g1 << 8 | g2);
}

// Steps 1-8 and 17-24 follow rule A, the others rule B.
inline bool SkipjackRuleA(int step) {
    return (step - 1) / 8 % 2 == 0;
}

}  // namespace

void TCipher_Skipjack::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t k[10];
    PadKey(k, key, size);
    std::uint8_t* tables = User();
    for (int t = 0; t < 10; ++t)
        for (int x = 0; x < 256; ++x) tables[256 * t + x] = SkipjackF[x ^ k[t]];
    std::memset(k, 0, sizeof(k));
    InitEnd(iVector);
}

void TCipher_Skipjack::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint8_t* tables = User();
    std::uint16_t w1 = LoadBE16(d), w2 = LoadBE16(d + 2), w3 = LoadBE16(d + 4),
                  w4 = LoadBE16(d + 6);
    for (int step = 1; step <= 32; ++step) {
        const std::uint16_t g = SkipjackG(tables, step - 1, w1);
        const auto counter = static_cast<std::uint16_t>(step);
        if (SkipjackRuleA(step)) {
            // The counter is the 1-based step number, while SkipjackG takes the 0-based one.
            // DecodeBlock has to keep both conventions.
            const std::uint16_t n1 = static_cast<std::uint16_t>(g ^ w4 ^ counter);
            w4 = w3;
            w3 = w2;
            w2 = g;
            w1 = n1;
        } else {
            // Computed before w1 is overwritten, since rule B mixes the old w1 with the old w2.
            const std::uint16_t n3 = static_cast<std::uint16_t>(w1 ^ w2 ^ counter);
            w1 = w4;
            w4 = w3;
            w3 = n3;
            w2 = g;
        }
    }
    StoreBE16(d, w1);
    StoreBE16(d + 2, w2);
    StoreBE16(d + 4, w3);
    StoreBE16(d + 6, w4);
}

void TCipher_Skipjack::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint8_t* tables = User();
    std::uint16_t w1 = LoadBE16(d), w2 = LoadBE16(d + 2), w3 = LoadBE16(d + 4),
                  w4 = LoadBE16(d + 6);
    for (int step = 32; step >= 1; --step) {
        const auto counter = static_cast<std::uint16_t>(step);
        // Both rules leave the output of G in w2, so the old w1 can be recovered before the rule
        // is chosen.
        const std::uint16_t o1 = SkipjackGInv(tables, step - 1, w2);
        if (SkipjackRuleA(step)) {
            // Under rule A, w1 became g ^ w4 ^ counter and w2 holds g, so XORing them with the
            // counter leaves the old w4.
            const std::uint16_t o4 = static_cast<std::uint16_t>(w1 ^ w2 ^ counter);
            w1 = o1;
            w2 = w3;
            w3 = w4;
            w4 = o4;
        } else {
            // Rule B put w1 ^ w2 ^ counter into w3, so the old w2 needs the recovered o1, not the
            // current w1, which holds the old w4.
            const std::uint16_t o2 = static_cast<std::uint16_t>(w3 ^ o1 ^ counter);
            const std::uint16_t o4 = w1;
            w1 = o1;
            w2 = o2;
            w3 = w4;
            w4 = o4;
        }
    }
    StoreBE16(d, w1);
    StoreBE16(d + 2, w2);
    StoreBE16(d + 4, w3);
    StoreBE16(d + 6, w4);
}

}  // namespace corvane
