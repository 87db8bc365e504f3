/*
 * Codes 16-byte blocks with a key schedule that does most of the work in advance. Init derives 40
 * subkeys and four tables of 256 words from the padded key and keeps them in the schedule area.
 * For each block the words are xored with subkeys 0 to 3, run through 15 double rounds that look
 * up the tables through G, and xored with subkeys 4 to 7. Decoding takes the same subkeys in
 * reverse order.
 */
#include "crypto/cipher/Twofish.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/cipher/internal/BlockCipherTables.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t kTwofishTest[32] = {
    0x4A, 0x07, 0x91, 0xE6, 0xBC, 0x2B, 0x4B, 0xAC, 0xB6, 0x55, 0xAE, 0xA1, 0x7F, 0x7D, 0x19, 0xAA,
    0xCD, 0x88, 0x9D, 0x92, 0x45, 0x8A, 0x40, 0x93, 0x9F, 0x34, 0x32, 0xC0, 0x72, 0xE1, 0x8A, 0xE9};

}  // namespace

CORVANE_DEFINE_CIPHER_CLASS(TCipher_Twofish, 16, 32, 4256, kTwofishTest)

namespace {

// Multiplies bit by bit, adding the shifted a for each set bit of b. Reducing x as soon as it
// reaches bit 8 keeps it, and so r, within a byte: 0x80 times 2 with poly 0x169 gives 0x100, then
// 0x69.
std::uint8_t GFMul(std::uint8_t a, std::uint8_t b, std::uint32_t poly) {
    std::uint32_t x = a;
    std::uint32_t r = 0;
    for (; b; b >>= 1) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= poly;
    }
    return static_cast<std::uint8_t>(r);
}

constexpr std::uint8_t kTwofishMDS[4][4] = {{0x01, 0xEF, 0x5B, 0x5B},
                                            {0x5B, 0xEF, 0xEF, 0x01},
                                            {0xEF, 0x5B, 0x01, 0xEF},
                                            {0xEF, 0x01, 0xEF, 0x5B}};
constexpr std::uint8_t kTwofishRS[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                                           {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                           {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                                           {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Column Col of the MDS matrix times Y, as a little-endian word.
std::uint32_t TwofishMDSColumn(int col, std::uint8_t y) {
    std::uint32_t r = 0;
    for (int i = 0; i < 4; ++i)
        r |= static_cast<std::uint32_t>(GFMul(kTwofishMDS[i][col], y, 0x169)) << (8 * i);
    return r;
}

// The q-permutation chain of byte position Pos through the key words L
// (K of them), before the MDS matrix.
std::uint8_t TwofishChain(int pos, std::uint8_t y, const std::uint32_t* l, int k) {
    const std::uint8_t* q0 = TwofishQ[0];
    const std::uint8_t* q1 = TwofishQ[1];
    const auto lb = [&](int word) { return static_cast<std::uint8_t>(l[word] >> (8 * pos)); };
    // Which permutation each position passes through at each stage.
    static constexpr int kStage4[4] = {1, 0, 0, 1};
    static constexpr int kStage3[4] = {1, 1, 0, 0};
    static constexpr int kStage2[4] = {0, 1, 0, 1};
    static constexpr int kStage1[4] = {0, 0, 1, 1};
    static constexpr int kStage0[4] = {1, 0, 1, 0};
    const auto q = [&](int which, std::uint8_t v) { return which ? q1[v] : q0[v]; };
    // Longer keys enter the chain earlier: four key words start at L[3], three at L[2], two at
    // L[1]. The last two mixing stages run for every key, so L needs at least two words.
    if (k == 4) y = q(kStage4[pos], y) ^ lb(3);
    if (k >= 3) y = q(kStage3[pos], y) ^ lb(2);
    y = q(kStage2[pos], y) ^ lb(1);
    y = q(kStage1[pos], y) ^ lb(0);
    return q(kStage0[pos], y);
}

std::uint32_t TwofishH(std::uint32_t x, const std::uint32_t* l, int k) {
    std::uint32_t r = 0;
    for (int pos = 0; pos < 4; ++pos)
        r ^= TwofishMDSColumn(pos,
                              TwofishChain(pos, static_cast<std::uint8_t>(x >> (8 * pos)), l, k));
    return r;
}

}  // namespace

void TCipher_Twofish::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t kb[32];
    PadKey(kb, key, size);
    // The padded length decides the number of stages, so a 17-byte key counts as 24 bytes and
    // gives k = 3. Sizes of 16 or less, zero included, give k = 2, and only the first k entries of
    // me, mo and s are filled and read.
    const int keyBytes = size <= 16 ? 16 : size <= 24 ? 24 : 32;
    const int k = keyBytes / 8;
    std::uint32_t me[4];
    std::uint32_t mo[4];
    std::uint32_t s[4];
    for (int i = 0; i < k; ++i) {
        me[i] = LoadLE32(kb + 8 * i);
        mo[i] = LoadLE32(kb + 8 * i + 4);
        std::uint32_t w = 0;
        for (int row = 0; row < 4; ++row) {
            std::uint8_t v = 0;
            for (int col = 0; col < 8; ++col)
                v ^= GFMul(kTwofishRS[row][col], kb[8 * i + col], 0x14D);
            w |= static_cast<std::uint32_t>(v) << (8 * row);
        }
        // With k = 3 the word from the first eight key bytes lands in s[2], which the chain mixes
        // in first.
        s[k - 1 - i] = w;  // used in reverse order
    }
    std::uint32_t* sub = UserWords();
    for (int i = 0; i < 20; ++i) {
        // The factor 0x01010101 puts the same index into all four bytes, so each byte position
        // starts from 2 * i here and 2 * i + 1 below, up to 39.
        const std::uint32_t a = TwofishH(0x01010101u * static_cast<std::uint32_t>(2 * i), me, k);
        const std::uint32_t b =
            RotateLeft32(TwofishH(0x01010101u * static_cast<std::uint32_t>(2 * i + 1), mo, k), 8);
        sub[2 * i] = a + b;
        // The shift drops the lowest bit of b, and the sums wrap modulo 2^32. With a = 1 and b = 3
        // the even subkey is 4 and the odd one is 2 rotated to 0x400.
        sub[2 * i + 1] = RotateLeft32(a + (b >> 1), 9);
    }
    // The tables follow the 40 subkeys. Together they take 40 + 1024 words, the 4256 bytes given
    // in the class definition, so a change to either part has to change that number and the offset
    // in G.
    std::uint32_t* tables = sub + 40;
    for (int pos = 0; pos < 4; ++pos)
        for (int x = 0; x < 256; ++x)
            tables[256 * pos + x] =
                TwofishMDSColumn(pos, TwofishChain(pos, static_cast<std::uint8_t>(x), s, k));
    std::memset(kb, 0, sizeof(kb));
    std::memset(me, 0, sizeof(me));
    std::memset(mo, 0, sizeof(mo));
    std::memset(s, 0, sizeof(s));
    InitEnd(iVector);
}

// Gives what TwofishH would give for x with the words s, at the cost of four lookups; s itself is
// no longer needed after Init.
std::uint32_t TCipher_Twofish::G(std::uint32_t x) noexcept {
    const std::uint32_t* t = UserWords() + 40;
    return t[x & 0xFF] ^ t[256 + ((x >> 8) & 0xFF)] ^ t[512 + ((x >> 16) & 0xFF)] ^
           t[768 + (x >> 24)];
}

void TCipher_Twofish::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* k = UserWords();
    std::uint32_t r0 = LoadLE32(d) ^ k[0], r1 = LoadLE32(d + 4) ^ k[1], r2 = LoadLE32(d + 8) ^ k[2],
                  r3 = LoadLE32(d + 12) ^ k[3];
    // Each pass reads four subkeys but moves on by two: pass 0 uses k[8] to k[11], pass 1 k[10] to
    // k[13], and pass 14 ends at k[39], the last one.
    for (int i = 0; i < 15; ++i) {
        std::uint32_t t0 = G(r0);
        std::uint32_t t1 = G(RotateLeft32(r1, 8));
        r2 = RotateRight32(r2 ^ (t0 + t1 + k[8 + 2 * i]), 1);
        r3 = RotateLeft32(r3, 1) ^ (t0 + 2 * t1 + k[9 + 2 * i]);
        t0 = G(r2);
        t1 = G(RotateLeft32(r3, 8));
        r0 = RotateRight32(r0 ^ (t0 + t1 + k[10 + 2 * i]), 1);
        r1 = RotateLeft32(r1, 1) ^ (t0 + 2 * t1 + k[11 + 2 * i]);
    }
    // The halves are stored exchanged, r2 and r3 first, and DecodeBlock loads them in that order.
    StoreLE32(d, r2 ^ k[4]);
    StoreLE32(d + 4, r3 ^ k[5]);
    StoreLE32(d + 8, r0 ^ k[6]);
    StoreLE32(d + 12, r1 ^ k[7]);
}

void TCipher_Twofish::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* k = UserWords();
    std::uint32_t r2 = LoadLE32(d) ^ k[4], r3 = LoadLE32(d + 4) ^ k[5], r0 = LoadLE32(d + 8) ^ k[6],
                  r1 = LoadLE32(d + 12) ^ k[7];
    for (int i = 14; i >= 0; --i) {
        std::uint32_t t0 = G(r2);
        std::uint32_t t1 = G(RotateLeft32(r3, 8));
        // The encoder changed r0 and r1 last, from the r2 and r3 still held here, so they are
        // undone first. Where encoding xors and then rotates right, decoding rotates left and then
        // xors; for r1 and r3 the order is the other way round.
        r0 = RotateLeft32(r0, 1) ^ (t0 + t1 + k[10 + 2 * i]);
        r1 = RotateRight32(r1 ^ (t0 + 2 * t1 + k[11 + 2 * i]), 1);
        t0 = G(r0);
        t1 = G(RotateLeft32(r1, 8));
        r2 = RotateLeft32(r2, 1) ^ (t0 + t1 + k[8 + 2 * i]);
        r3 = RotateRight32(r3 ^ (t0 + 2 * t1 + k[9 + 2 * i]), 1);
    }
    StoreLE32(d, r0 ^ k[0]);
    StoreLE32(d + 4, r1 ^ k[1]);
    StoreLE32(d + 8, r2 ^ k[2]);
    StoreLE32(d + 12, r3 ^ k[3]);
}

}  // namespace corvane
