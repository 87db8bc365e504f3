/*
 * Codes 12-byte blocks as three 32-bit words, with one round routine for both directions. Init
 * stores two sets of key and constants; decoding runs the same rounds with the second set on a
 * state mirrored before and after. This works because mirroring turns the layers of a round into
 * their inverses, so a change to one layer has to keep that property.
 */
#include "crypto/cipher/ThreeWay.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t k3WayTest[32] = {
    0x77, 0xFC, 0x77, 0x94, 0x7C, 0x8F, 0xDE, 0x21, 0xE9, 0x81, 0xDF, 0x2A, 0xB1, 0xBC, 0x7E, 0xF8,
    0xA3, 0xB6, 0x44, 0x4B, 0xB6, 0xFC, 0x79, 0xC4, 0x9B, 0x68, 0x4F, 0x09, 0xC7, 0xBF, 0x0E, 0x05};

}  // namespace

CORVANE_DEFINE_CIPHER_CLASS(TCipher_3Way, 12, 12, 120, k3WayTest)

namespace {

// Reverses the state as one 96-bit string: bit 0 of a[0] trades places with bit 31 of a[2]. A
// second call restores it.
void ThreeWayMu(std::uint32_t a[3]) {
    const std::uint32_t b0 = ReverseBits32(a[2]);
    const std::uint32_t b1 = ReverseBits32(a[1]);
    const std::uint32_t b2 = ReverseBits32(a[0]);
    a[0] = b0;
    a[1] = b1;
    a[2] = b2;
}

void ThreeWayGamma(std::uint32_t a[3]) {
    const std::uint32_t b0 = a[0] ^ (a[1] | ~a[2]);
    const std::uint32_t b1 = a[1] ^ (a[2] | ~a[0]);
    const std::uint32_t b2 = a[2] ^ (a[0] | ~a[1]);
    a[0] = b0;
    a[1] = b1;
    a[2] = b2;
}

void ThreeWayTheta(std::uint32_t a[3]) {
    const std::uint32_t a0 = a[0], a1 = a[1], a2 = a[2];
    a[0] = a0 ^ (a0 >> 16) ^ (a1 << 16) ^ (a1 >> 16) ^ (a2 << 16) ^ (a1 >> 24) ^ (a2 << 8) ^
           (a2 >> 8) ^ (a0 << 24) ^ (a2 >> 16) ^ (a0 << 16) ^ (a2 >> 24) ^ (a0 << 8);
    a[1] = a1 ^ (a1 >> 16) ^ (a2 << 16) ^ (a2 >> 16) ^ (a0 << 16) ^ (a2 >> 24) ^ (a0 << 8) ^
           (a0 >> 8) ^ (a1 << 24) ^ (a0 >> 16) ^ (a1 << 16) ^ (a0 >> 24) ^ (a1 << 8);
    a[2] = a2 ^ (a2 >> 16) ^ (a0 << 16) ^ (a0 >> 16) ^ (a1 << 16) ^ (a0 >> 24) ^ (a1 << 8) ^
           (a1 >> 8) ^ (a2 << 24) ^ (a1 >> 16) ^ (a2 << 16) ^ (a1 >> 24) ^ (a2 << 8);
}

void ThreeWayRho(std::uint32_t a[3]) {
    ThreeWayTheta(a);
    a[0] = RotateRight32(a[0], 10);  // pi_1
    a[2] = RotateLeft32(a[2], 1);
    ThreeWayGamma(a);
    // The first pair of rotations with words 0 and 2 exchanged; mirrored decoding relies on this
    // match.
    a[0] = RotateLeft32(a[0], 1);  // pi_2
    a[2] = RotateRight32(a[2], 10);
}

void ThreeWayConstants(std::uint32_t start, std::uint32_t out[12]) {
    for (int i = 0; i < 12; ++i) {
        out[i] = start;
        start <<= 1;
        // Keeps the constant within 16 bits: 0xB0B0 doubles to 0x16160 and becomes 0x7171. Its two
        // bytes stay equal.
        if (start & 0x10000) start ^= 0x11011;
    }
}

// Schedule words: key (3), encryption constants (12), decryption key (3),
// decryption constants (12).
void ThreeWayRounds(std::uint32_t a[3], const std::uint32_t k[3], const std::uint32_t rc[12]) {
    for (int i = 0; i < 11; ++i) {
        a[0] ^= k[0] ^ (rc[i] << 16);
        a[1] ^= k[1];
        a[2] ^= k[2] ^ rc[i];
        ThreeWayRho(a);
    }
    a[0] ^= k[0] ^ (rc[11] << 16);
    a[1] ^= k[1];
    a[2] ^= k[2] ^ rc[11];
    ThreeWayTheta(a);
}

}  // namespace

void TCipher_3Way::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t kb[12];
    PadKey(kb, key, size);
    std::uint32_t* w = UserWords();
    for (int i = 0; i < 3; ++i) w[i] = LoadLE32(kb + 4 * i);
    ThreeWayConstants(0x0B0B, w + 3);
    std::uint32_t* dk = w + 15;
    std::memcpy(dk, w, 12);
    // Decoding adds the key on the other side of ThreeWayTheta, so the key has to pass through
    // that step and then be mirrored. The constants need no such pass, since with two equal bytes
    // their pattern comes out of ThreeWayTheta unchanged.
    ThreeWayTheta(dk);
    ThreeWayMu(dk);
    // The encryption constants backwards and bit-reversed: the last one, 0x8D8D, gives 0xB1B1, and
    // 0xCECE before it gives 0x7373.
    ThreeWayConstants(0xB1B1, w + 18);
    std::memset(kb, 0, sizeof(kb));
    InitEnd(iVector);
}

void TCipher_3Way::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* w = UserWords();
    std::uint32_t a[3] = {LoadLE32(d), LoadLE32(d + 4), LoadLE32(d + 8)};
    ThreeWayRounds(a, w, w + 3);
    for (int i = 0; i < 3; ++i) StoreLE32(d + 4 * i, a[i]);
}

void TCipher_3Way::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* w = UserWords();
    std::uint32_t a[3] = {LoadLE32(d), LoadLE32(d + 4), LoadLE32(d + 8)};
    ThreeWayMu(a);
    ThreeWayRounds(a, w + 15, w + 18);
    ThreeWayMu(a);
    for (int i = 0; i < 3; ++i) StoreLE32(d + 4 * i, a[i]);
}

}  // namespace corvane
