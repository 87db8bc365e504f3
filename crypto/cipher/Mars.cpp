/*
 * Codes 16-byte blocks with MARS, keeping 40 schedule words in UserWords(). A block is whitened by
 * adding K[0..3], mixed by eight unkeyed rounds, run through sixteen keyed rounds with K[4..35],
 * mixed again and whitened by subtracting K[36..39]. DecodeBlock takes the same stages backwards,
 * undoing each statement in reverse order, so a change to either method needs its mirror in the
 * other.
 */
#include "crypto/cipher/Mars.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/cipher/internal/BlockCipherTables.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t kMarsTest[32] = {
    0xD8, 0x6A, 0xDF, 0x0C, 0xB5, 0x66, 0x24, 0x0D, 0xC5, 0x00, 0xE0, 0xA5, 0xD8, 0xC1, 0xC2, 0x13,
    0x45, 0xED, 0xF1, 0x4F, 0xAF, 0x5C, 0x75, 0x02, 0x1D, 0x0A, 0x8D, 0x10, 0x6D, 0x31, 0x5C, 0xD5};

}  // namespace

CORVANE_DEFINE_CIPHER_CLASS(TCipher_Mars, 16, 156, 160, kMarsTest)

namespace {

const std::uint32_t* const MarsS0 = MarsSBox;
const std::uint32_t* const MarsS1 = MarsSBox + 256;

// The bits of W that lie inside a run of ten or more equal bits, less the
// runs' end bits and bits 0 and 1.
std::uint32_t MarsMask(std::uint32_t w) {
    // Each shift widens the test from 2 to 4, 8 and then 10 bits, so a result bit marks the lowest
    // bit of ten set bits in a row.
    const auto runs = [](std::uint32_t v) {
        std::uint32_t a = v & (v >> 1);
        a &= a >> 2;
        a &= a >> 4;
        a &= (a >> 1) & (a >> 2);
        return a;
    };
    const std::uint32_t a = runs(w) | runs(~w);
    std::uint32_t m = 0;
    // Spreads each mark over its ten bits. A run on bits 4 to 15 is marked at 4, 5 and 6, which
    // spread to 4..15; dropping the bits that differ from a neighbour leaves 5..14.
    for (int i = 0; i <= 9; ++i) m |= a << i;
    m &= ~(w ^ (w << 1)) & ~(w ^ (w >> 1));
    return m & ~3u;
}

struct MarsE {
    std::uint32_t L, M, R;
};

// Yields the three words that a keyed round mixes into the other parts of the block. k2 is a
// multiplier and is odd by the schedule. The order matters: M is rotated by R as it stands after
// the first rotation by 5, L by R after the second.
inline MarsE MarsEFunction(std::uint32_t x, std::uint32_t k1, std::uint32_t k2) {
    std::uint32_t m = x + k1;
    std::uint32_t r = RotateLeft32(x, 13) * k2;
    std::uint32_t l = MarsSBox[m & 511];
    r = RotateLeft32(r, 5);
    m = RotateLeft32(m, static_cast<std::int32_t>(r & 31));
    l ^= r;
    r = RotateLeft32(r, 5);
    l ^= r;
    l = RotateLeft32(l, static_cast<std::int32_t>(r & 31));
    return {l, m, r};
}

inline std::uint32_t Byte(std::uint32_t w, int n) {
    return (w >> (8 * n)) & 0xFF;
}

inline void MarsRotate(std::uint32_t d[4]) {
    const std::uint32_t t = d[0];
    d[0] = d[1];
    d[1] = d[2];
    d[2] = d[3];
    d[3] = t;
}

inline void MarsRotateBack(std::uint32_t d[4]) {
    const std::uint32_t t = d[3];
    d[3] = d[2];
    d[2] = d[1];
    d[1] = d[0];
    d[0] = t;
}

}  // namespace

void TCipher_Mars::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    const auto* kb = static_cast<const std::uint8_t*>(key);
    // A key of fewer than 4 bytes gives n = 0, so no key byte is read; words is then 1, which
    // keeps i % words defined and uses the zero k[0].
    const int n = std::max(size, 0) / 4;
    std::uint32_t k[39] = {};
    for (int i = 0; i < n; ++i) k[i] = LoadLE32(kb + 4 * i);
    const int words = std::max(n, 1);
    // T[-7..-1] are the first seven S-box words; t[i + 7] holds T[i].
    std::uint32_t t[47];
    std::memcpy(t, MarsSBox, 7 * sizeof(std::uint32_t));
    for (int i = 0; i <= 38; ++i)
        t[i + 7] = RotateLeft32(t[i] ^ t[i + 5], 3) ^ k[i % words] ^ static_cast<std::uint32_t>(i);
    // The word count enters the schedule, so a key and its repetition differ although k[i % words]
    // reads the same.
    t[39 + 7] = static_cast<std::uint32_t>(n);
    std::uint32_t* T = t + 7;
    for (int pass = 0; pass < 7; ++pass) {
        // Each word depends on its predecessor as already updated in this pass; T[0] comes last
        // because it needs the new T[39].
        for (int i = 1; i <= 39; ++i) T[i] = RotateLeft32(T[i] + MarsSBox[T[i - 1] & 511], 9);
        T[0] = RotateLeft32(T[0] + MarsSBox[T[39] & 511], 9);
    }
    std::uint32_t* K = UserWords();
    // 7 and 40 share no factor, so every K word is written exactly once; T[6], for example, goes
    // to K[2].
    for (int i = 0; i < 40; ++i) K[(7 * i) % 40] = T[i];
    // Conditions the multipliers K[5], K[7], ..., K[35]. K[i + 3] has an even index, so this loop
    // never changes the word it takes r from.
    for (int i = 5; i <= 35; i += 2) {
        const std::uint32_t j = K[i] & 3;
        const std::uint32_t w = K[i] | 3;
        const std::int32_t r = static_cast<std::int32_t>(K[i + 3] & 31);
        // MarsMask clears bits 0 and 1, so both stay set as in w and the multiplier stays odd.
        K[i] = w ^ (RotateLeft32(MarsSBox[256 + j], r) & MarsMask(w));
    }
    std::memset(k, 0, sizeof(k));
    std::memset(t, 0, sizeof(t));
    InitEnd(iVector);
}

void TCipher_Mars::EncodeBlock(void* data) {
    auto* b = static_cast<std::uint8_t*>(data);
    const std::uint32_t* K = UserWords();
    std::uint32_t d[4];
    for (int i = 0; i < 4; ++i) d[i] = LoadLE32(b + 4 * i) + K[i];
    for (int i = 0; i < 8; ++i) {
        d[1] = (d[1] ^ MarsS0[Byte(d[0], 0)]) + MarsS1[Byte(d[0], 1)];
        d[2] += MarsS0[Byte(d[0], 2)];
        d[3] ^= MarsS1[Byte(d[0], 3)];
        // Rotated only after all four bytes have been used as table indexes; DecodeBlock has to
        // rotate back before its lookups.
        d[0] = RotateRight32(d[0], 24);
        if (i == 0 || i == 4) d[0] += d[3];
        if (i == 1 || i == 5) d[0] += d[1];
        MarsRotate(d);
    }
    for (int i = 0; i < 16; ++i) {
        const MarsE e = MarsEFunction(d[0], K[2 * i + 4], K[2 * i + 5]);
        // The E function has read d[0] before this rotation, which is why decoding rotates back
        // first.
        d[0] = RotateLeft32(d[0], 13);
        d[2] += e.M;
        // L and R trade targets after eight rounds; M goes to d[2] throughout.
        if (i < 8) {
            d[1] += e.L;
            d[3] ^= e.R;
        } else {
            d[3] += e.L;
            d[1] ^= e.R;
        }
        MarsRotate(d);
    }
    for (int i = 0; i < 8; ++i) {
        if (i == 2 || i == 6) d[0] -= d[3];
        if (i == 3 || i == 7) d[0] -= d[1];
        d[1] ^= MarsS1[Byte(d[0], 0)];
        d[2] -= MarsS0[Byte(d[0], 3)];
        d[3] = (d[3] - MarsS1[Byte(d[0], 2)]) ^ MarsS0[Byte(d[0], 1)];
        d[0] = RotateLeft32(d[0], 24);
        MarsRotate(d);
    }
    for (int i = 0; i < 4; ++i) StoreLE32(b + 4 * i, d[i] - K[36 + i]);
}

void TCipher_Mars::DecodeBlock(void* data) {
    auto* b = static_cast<std::uint8_t*>(data);
    const std::uint32_t* K = UserWords();
    std::uint32_t d[4];
    for (int i = 0; i < 4; ++i) d[i] = LoadLE32(b + 4 * i) + K[36 + i];
    // Encoding ends each round by rotating the words, so decoding begins by rotating them back.
    for (int i = 7; i >= 0; --i) {
        MarsRotateBack(d);
        d[0] = RotateRight32(d[0], 24);
        d[3] = (d[3] ^ MarsS0[Byte(d[0], 1)]) + MarsS1[Byte(d[0], 2)];
        d[2] += MarsS0[Byte(d[0], 3)];
        d[1] ^= MarsS1[Byte(d[0], 0)];
        // Added back last: encoding subtracted d[3] or d[1] before changing them, so both must be
        // restored first.
        if (i == 2 || i == 6) d[0] += d[3];
        if (i == 3 || i == 7) d[0] += d[1];
    }
    for (int i = 15; i >= 0; --i) {
        MarsRotateBack(d);
        d[0] = RotateRight32(d[0], 13);
        const MarsE e = MarsEFunction(d[0], K[2 * i + 4], K[2 * i + 5]);
        d[2] -= e.M;
        if (i < 8) {
            d[1] -= e.L;
            d[3] ^= e.R;
        } else {
            d[3] -= e.L;
            d[1] ^= e.R;
        }
    }
    for (int i = 7; i >= 0; --i) {
        MarsRotateBack(d);
        // Here the extra addition came after d[1] and d[3] were changed, so it is removed before
        // they are restored.
        if (i == 0 || i == 4) d[0] -= d[3];
        if (i == 1 || i == 5) d[0] -= d[1];
        d[0] = RotateLeft32(d[0], 24);
        d[3] ^= MarsS1[Byte(d[0], 3)];
        d[2] -= MarsS0[Byte(d[0], 2)];
        d[1] = (d[1] - MarsS1[Byte(d[0], 1)]) ^ MarsS0[Byte(d[0], 0)];
    }
    for (int i = 0; i < 4; ++i) StoreLE32(b + 4 * i, d[i] - K[i]);
}

}  // namespace corvane
