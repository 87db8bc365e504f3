/*
 * Codes 8-byte blocks with MISTY1, eight Feistel rounds on two 32-bit halves with FL layers before
 * each pair of rounds and after the last. Init expands the key into 32 words, which MistyKeys
 * reads by index. MistyFO is only XORed into the other half, so both directions call it forward,
 * while FL changes a half in place and needs MistyFLInv for decoding.
 */
#include "crypto/cipher/Misty.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/cipher/internal/BlockCipherTables.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t kMistyTest[32] = {
    0x64, 0x7B, 0xC5, 0xC6, 0x49, 0x45, 0xAA, 0x95, 0x5D, 0x64, 0xCD, 0x56, 0x7C, 0x6C, 0xB6, 0x47,
    0x81, 0x57, 0xFE, 0x8C, 0xF4, 0x84, 0x19, 0xBC, 0x27, 0x60, 0x0C, 0xA6, 0x79, 0x85, 0x0F, 0xC9};

}  // namespace

CORVANE_DEFINE_CIPHER_CLASS(TCipher_Misty, 8, 16, 128, kMistyTest)

namespace {

// Schedule words: EK[0..7], EK'[0..7], the low 9 bits of EK', the high 7.
struct MistyKeys {
    const std::uint32_t* w;
    // The index wraps at 8, so callers can pass sums such as n + 7 unreduced.
    std::uint32_t EK(int i) const { return w[i & 7]; }
    std::uint32_t EK9(int i) const { return w[16 + (i & 7)]; }
    std::uint32_t EK7(int i) const { return w[24 + (i & 7)]; }
    // Ek[8..15] of RFC 2994 are EK'[0..7].
    std::uint32_t EKp(int i) const { return w[8 + (i & 7)]; }
};

// Takes a 16-bit value as 9 high and 7 low bits: 0xABCD splits into 0x157 and 0x4D. The result has
// the parts exchanged, the 7-bit one on top.
std::uint32_t MistyFI(std::uint32_t in, std::uint32_t key7, std::uint32_t key9) {
    std::uint32_t d9 = in >> 7;
    std::uint32_t d7 = in & 0x7F;
    d9 = MistyS9[d9] ^ d7;
    d7 = MistyS7[d7] ^ (d9 & 0x7F);
    d7 ^= key7;
    d9 ^= key9;
    d9 = MistyS9[d9] ^ d7;
    return (d7 << 9) | d9;
}

// Three FI steps on 16-bit halves. Round n selects the key words by fixed offsets, so encoding and
// decoding must pass the same n for the same round.
std::uint32_t MistyFO(const MistyKeys& k, std::uint32_t in, int n) {
    std::uint32_t t0 = in >> 16;
    std::uint32_t t1 = in & 0xFFFF;
    t0 ^= k.EK(n);
    t0 = MistyFI(t0, k.EK7(n + 5), k.EK9(n + 5));
    t0 ^= t1;
    t1 ^= k.EK(n + 2);
    t1 = MistyFI(t1, k.EK7(n + 1), k.EK9(n + 1));
    t1 ^= t0;
    t0 ^= k.EK(n + 7);
    t0 = MistyFI(t0, k.EK7(n + 3), k.EK9(n + 3));
    t0 ^= t1;
    t1 ^= k.EK(n + 4);
    return (t1 << 16) | t0;
}

// Changes d1 by d0 and then d0 by the new d1, so each step can be undone from the half it left
// alone. Even and odd n use different key words: n = 8 takes EK(4) and EK'(2), n = 9 takes EK'(6)
// and EK(0).
std::uint32_t MistyFL(const MistyKeys& k, std::uint32_t in, int n) {
    std::uint32_t d0 = in >> 16;
    std::uint32_t d1 = in & 0xFFFF;
    if (n % 2 == 0) {
        d1 ^= d0 & k.EK(n / 2);
        d0 ^= d1 | k.EKp(n / 2 + 6);
    } else {
        d1 ^= d0 & k.EKp((n - 1) / 2 + 2);
        d0 ^= d1 | k.EK((n - 1) / 2 + 4);
    }
    return (d0 << 16) | d1;
}

std::uint32_t MistyFLInv(const MistyKeys& k, std::uint32_t in, int n) {
    std::uint32_t d0 = in >> 16;
    std::uint32_t d1 = in & 0xFFFF;
    if (n % 2 == 0) {
        // The OR step came last in MistyFL, so it is undone first, while d1 still has the value it
        // used.
        d0 ^= d1 | k.EKp(n / 2 + 6);
        d1 ^= d0 & k.EK(n / 2);
    } else {
        d0 ^= d1 | k.EK((n - 1) / 2 + 4);
        d1 ^= d0 & k.EKp((n - 1) / 2 + 2);
    }
    return (d0 << 16) | d1;
}

}  // namespace

void TCipher_Misty::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t k[16];
    PadKey(k, key, size);
    std::uint32_t* w = UserWords();
    // Key words are big-endian, unlike the block halves: bytes 00 11 give 0x0011.
    for (int i = 0; i < 8; ++i) w[i] = static_cast<std::uint32_t>(k[2 * i]) << 8 | k[2 * i + 1];
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t next = w[(i + 1) & 7];
        // Each EK' word is FI of one key word, keyed by the following one; word 7 takes word 0.
        // Reads stay within w[0..7], so the writes above them cannot disturb later steps.
        w[8 + i] = MistyFI(w[i], next >> 9, next & 0x1FF);
        w[16 + i] = w[8 + i] & 0x1FF;
        w[24 + i] = w[8 + i] >> 9;
    }
    std::memset(k, 0, sizeof(k));
    InitEnd(iVector);
}

void TCipher_Misty::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const MistyKeys k{UserWords()};
    std::uint32_t d0 = LoadLE32(d);
    std::uint32_t d1 = LoadLE32(d + 4);
    for (int n = 0; n < 8; n += 2) {
        d0 = MistyFL(k, d0, n);
        d1 = MistyFL(k, d1, n + 1);
        d1 ^= MistyFO(k, d0, n);
        d0 ^= MistyFO(k, d1, n + 1);
    }
    // The halves leave exchanged, d1 first; DecodeBlock loads them back in that order.
    StoreLE32(d, MistyFL(k, d1, 9));
    StoreLE32(d + 4, MistyFL(k, d0, 8));
}

void TCipher_Misty::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const MistyKeys k{UserWords()};
    std::uint32_t d1 = MistyFLInv(k, LoadLE32(d), 9);
    std::uint32_t d0 = MistyFLInv(k, LoadLE32(d + 4), 8);
    // Rounds run from 7 down to 0, and each pair removes its FO results before undoing the FL
    // layer that preceded them.
    for (int n = 6; n >= 0; n -= 2) {
        d0 ^= MistyFO(k, d1, n + 1);
        d1 ^= MistyFO(k, d0, n);
        d0 = MistyFLInv(k, d0, n);
        d1 = MistyFLInv(k, d1, n + 1);
    }
    StoreLE32(d, d0);
    StoreLE32(d + 4, d1);
}

}  // namespace corvane
