/*
 * Implements the CAST-256 block cipher on 16-byte blocks held as four big-endian words. Init turns
 * the padded key into masking and rotation words for twelve quad-rounds, and EncodeBlock runs six
 * forward quad-rounds followed by six inverse ones. DecodeBlock walks the same keys from the end
 * and swaps the two kinds of quad-round. Chaining, partial blocks and the vector are left to the
 * base class, which reaches this code through the two block methods.
 */
#include "crypto/cipher/Cast256.h"

#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/cipher/internal/CastSBoxes.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using blockbytes::LoadBE32;
using blockbytes::StoreBE32;

namespace {

// The expected result of the frame's self-test for this class, with the class name as key and mode
// cmCTS.
const std::uint8_t kCast256Test[32] = {
    0xC5, 0xF1, 0x95, 0x87, 0x8A, 0x31, 0x1E, 0x42, 0x1C, 0x45, 0x10, 0x07, 0x49, 0xDF, 0xF2, 0x2D,
    0x75, 0x12, 0x05, 0xB7, 0xA9, 0xA3, 0x30, 0xDA, 0x9E, 0xF1, 0x3B, 0x10, 0xFE, 0x62, 0x4F, 0x79};

// The sum is rotated and its four bytes, from the top one down, pick one entry from each table. F2
// and F3 differ in how key and data are joined and in the order of the operators, all modulo 2^32.
inline std::uint32_t F1(std::uint32_t d, std::uint32_t km, std::uint32_t kr) noexcept {
    const std::uint32_t i = RotateLeft32(km + d, static_cast<std::int32_t>(kr));
    return ((CastS1[i >> 24] ^ CastS2[(i >> 16) & 0xFF]) - CastS3[(i >> 8) & 0xFF]) +
           CastS4[i & 0xFF];
}

inline std::uint32_t F2(std::uint32_t d, std::uint32_t km, std::uint32_t kr) noexcept {
    const std::uint32_t i = RotateLeft32(km ^ d, static_cast<std::int32_t>(kr));
    return ((CastS1[i >> 24] - CastS2[(i >> 16) & 0xFF]) + CastS3[(i >> 8) & 0xFF]) ^
           CastS4[i & 0xFF];
}

inline std::uint32_t F3(std::uint32_t d, std::uint32_t km, std::uint32_t kr) noexcept {
    const std::uint32_t i = RotateLeft32(km - d, static_cast<std::int32_t>(kr));
    return ((CastS1[i >> 24] + CastS2[(i >> 16) & 0xFF]) ^ CastS3[(i >> 8) & 0xFF]) -
           CastS4[i & 0xFF];
}

// Forward quad-round with keys km[0..3], kr[0..3].
inline void Q(std::uint32_t b[4], const std::uint32_t* km, const std::uint32_t* kr) noexcept {
    // Each line uses the word the line before has just changed, so their order is part of the
    // cipher.
    b[2] ^= F1(b[3], km[0], kr[0]);
    b[1] ^= F2(b[2], km[1], kr[1]);
    b[0] ^= F3(b[1], km[2], kr[2]);
    b[3] ^= F1(b[0], km[3], kr[3]);
}

// Inverse quad-round; the keys are read in the stored (reversed) order.
inline void QBar(std::uint32_t b[4], const std::uint32_t* km, const std::uint32_t* kr) noexcept {
    // Undoes Q from its last line to its first: b[0] still has the value Q used to change b[3], so
    // the same XOR removes it. This needs Q's keys in reverse, with Q's km[3] arriving as km[0].
    b[3] ^= F1(b[0], km[0], kr[0]);
    b[0] ^= F3(b[1], km[1], kr[1]);
    b[1] ^= F2(b[2], km[2], kr[2]);
    b[2] ^= F1(b[3], km[3], kr[3]);
}

}  // namespace

// The 384 bytes are 96 words: 12 quad-rounds times 4 masking words, then as many rotation words.
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Cast256, 16, 32, 384, kCast256Test)

void TCipher_Cast256::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t padded[32] = {};
    // With no key bytes the copy is skipped, so a null key of size 0 is never read.
    if (size > 0) std::memcpy(padded, key, static_cast<std::size_t>(size));
    std::uint32_t k[8];  // A to H
    for (int i = 0; i < 8; ++i) k[i] = LoadBE32(padded + 4 * i);
    enum { A, B, C, D, E, F, G, H };

    // Both values run on through all 24 octaves and are not reset between them. The rotations go
    // 19, 4, 21, 6, since 19 + 17 = 36 leaves 4 after the mask.
    std::uint32_t cm = 0x5A827999, cr = 19;
    // One forward octave with the next eight masking and rotation values.
    auto octave = [&]() {
        std::uint32_t tm[8], tr[8];
        for (int j = 0; j < 8; ++j) {
            tm[j] = cm;
            cm += 0x6ED9EBA1;
            tr[j] = cr;
            cr = (cr + 17) & 31;
        }
        // Runs from G down to A and then H, each word mixed with its neighbour's new value.
        k[G] ^= F1(k[H], tm[0], tr[0]);
        k[F] ^= F2(k[G], tm[1], tr[1]);
        k[E] ^= F3(k[F], tm[2], tr[2]);
        k[D] ^= F1(k[E], tm[3], tr[3]);
        k[C] ^= F2(k[D], tm[4], tr[4]);
        k[B] ^= F3(k[C], tm[5], tr[5]);
        k[A] ^= F1(k[B], tm[6], tr[6]);
        k[H] ^= F2(k[A], tm[7], tr[7]);
    };
    for (int i = 0; i < 12; ++i) {
        octave();
        octave();
        const std::uint32_t kr[4] = {k[A] & 31, k[C] & 31, k[E] & 31, k[G] & 31};
        const std::uint32_t km[4] = {k[H], k[F], k[D], k[B]};
        for (int j = 0; j < 4; ++j) {
            // For i = 6 and j = 0 the slot is 3, so the word from k[H] goes to Km()[27].
            const int slot = i < 6 ? j : 3 - j;
            Km()[4 * i + slot] = km[j];
            Kr()[4 * i + slot] = kr[j];
        }
    }
    WipeBytes(padded, sizeof(padded));
    WipeBytes(k, sizeof(k));
    // Comes after the keys are stored, as a null vector is replaced by one made with EncodeBlock.
    InitEnd(iVector);
}

void TCipher_Cast256::EncodeBlock(void* data) {
    auto p = static_cast<std::uint8_t*>(data);
    std::uint32_t b[4] = {LoadBE32(p), LoadBE32(p + 4), LoadBE32(p + 8), LoadBE32(p + 12)};
    for (int i = 0; i < 6; ++i) Q(b, Km() + 4 * i, Kr() + 4 * i);
    for (int i = 6; i < 12; ++i) QBar(b, Km() + 4 * i, Kr() + 4 * i);
    for (int i = 0; i < 4; ++i) StoreBE32(p + 4 * i, b[i]);
}

void TCipher_Cast256::DecodeBlock(void* data) {
    auto p = static_cast<std::uint8_t*>(data);
    std::uint32_t b[4] = {LoadBE32(p), LoadBE32(p + 4), LoadBE32(p + 8), LoadBE32(p + 12)};
    // Quad-rounds in reverse order, each inverted: the stored keys of rounds
    // 7 to 12 are reversed, so a forward quad-round reads them backwards.
    for (int i = 11; i >= 6; --i) {
        const std::uint32_t* km = Km() + 4 * i;
        const std::uint32_t* kr = Kr() + 4 * i;
        // Turns the stored order round, so that Q's last line gets the key QBar used first.
        const std::uint32_t kmf[4] = {km[3], km[2], km[1], km[0]};
        const std::uint32_t krf[4] = {kr[3], kr[2], kr[1], kr[0]};
        Q(b, kmf, krf);
    }
    for (int i = 5; i >= 0; --i) {
        const std::uint32_t* km = Km() + 4 * i;
        const std::uint32_t* kr = Kr() + 4 * i;
        // These keys are stored in Q's order, so they are reversed to suit QBar.
        const std::uint32_t kmr[4] = {km[3], km[2], km[1], km[0]};
        const std::uint32_t krr[4] = {kr[3], kr[2], kr[1], kr[0]};
        QBar(b, kmr, krr);
    }
    for (int i = 0; i < 4; ++i) StoreBE32(p + 4 * i, b[i]);
}

}  // namespace corvane
