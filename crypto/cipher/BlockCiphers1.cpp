/*
 * Implements the key setup and the single-block transforms of seven ciphers. Each Init shown turns
 * the key into 32-bit words in UserWords(), between InitBegin and InitEnd, and EncodeBlock and
 * DecodeBlock read those words and change the block in place, so the key must be set up first.
 * Where a cipher has a variable round count, rounds_ ties the methods together: both directions
 * must see the value that Init used. CAST-128 and Rijndael read blocks and keys as big-endian
 * words, the others as little-endian. The GOST and Rijndael lookup tables are computed on first
 * use and shared from then on.
 */
#include "crypto/cipher/BlockCiphers1.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/BlockBytes.h"
#include "crypto/cipher/Cast128SBoxes.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t kGostTest[32] = {
    0xB3, 0x03, 0xA0, 0x3F, 0xB5, 0x7B, 0x91, 0x4D, 0x97, 0x51, 0x24, 0x40, 0xBD, 0xCF, 0x25, 0x15,
    0x34, 0x05, 0x9C, 0xF8, 0xAB, 0x10, 0x86, 0x9F, 0xF2, 0x80, 0x47, 0x84, 0x47, 0x9B, 0x1A, 0xD1};
const std::uint8_t kCast128Test[32] = {
    0x6C, 0x27, 0xD1, 0x4C, 0xF6, 0xBA, 0x76, 0xE7, 0xA4, 0x78, 0x1C, 0x20, 0x18, 0x8C, 0x30, 0xBC,
    0xD2, 0x9A, 0xF6, 0x2A, 0x63, 0x1F, 0xFD, 0x04, 0x89, 0x3F, 0xC7, 0x0E, 0x07, 0xA9, 0x94, 0x9B};
const std::uint8_t kRC5Test[32] = {0x10, 0x39, 0x2C, 0xE0, 0x0B, 0x5F, 0x09, 0x7F, 0xD6, 0xB1, 0x6C,
                                   0x0E, 0xB9, 0x75, 0xD5, 0xCC, 0xFC, 0xBE, 0xB5, 0x8D, 0x41, 0xAC,
                                   0x54, 0x7C, 0x83, 0x30, 0x26, 0x9D, 0xAC, 0xCB, 0x0A, 0x69};
const std::uint8_t kRC6Test[32] = {0x98, 0x71, 0x65, 0xA1, 0x10, 0xFE, 0xBD, 0xF9, 0x07, 0x85, 0x3E,
                                   0xFC, 0x21, 0xDB, 0xFC, 0xA1, 0x8F, 0x5F, 0x8B, 0xF7, 0x45, 0x28,
                                   0x81, 0x0D, 0xEF, 0x9A, 0x22, 0x7A, 0xF0, 0x62, 0x2C, 0xC6};
const std::uint8_t kRijndaelTest[32] = {
    0x94, 0x6D, 0x2B, 0x5E, 0xE0, 0xAD, 0x1B, 0x5C, 0xA5, 0x23, 0xA5, 0x13, 0x95, 0x8B, 0x3D, 0x2D,
    0x93, 0x87, 0xF3, 0x37, 0x45, 0x51, 0xF6, 0x58, 0x9B, 0xE7, 0x90, 0x1B, 0x36, 0x87, 0xF9, 0xA9};
const std::uint8_t kTEATest[32] = {0x1D, 0x28, 0xDA, 0x09, 0x24, 0x19, 0x65, 0x80, 0xBA, 0x76, 0x9E,
                                   0x12, 0xCE, 0xF3, 0x1C, 0xC5, 0xF7, 0xFA, 0x5B, 0xEC, 0x99, 0xFC,
                                   0xE3, 0xC6, 0xD1, 0x30, 0x66, 0x6E, 0x7C, 0x85, 0x4B, 0x23};
const std::uint8_t kTEANTest[32] = {
    0xCD, 0x7E, 0xBB, 0xA2, 0x92, 0x1A, 0x4B, 0x3B, 0xE2, 0x9E, 0x62, 0xCF, 0xF7, 0x1D, 0xA5, 0xDF,
    0x63, 0x33, 0x94, 0x29, 0xE2, 0x36, 0x7C, 0x66, 0x3F, 0xF8, 0x1A, 0xF9, 0x02, 0x78, 0xBF, 0xA1};

}  // namespace

// The last number of a line agrees with the bytes of round keys used below: CAST-128 has 32 words
// (128 bytes), RC5 has 34 words at 16 rounds (136), Rijndael has two schedules of 60 words (480).
// Raising a round limit therefore means looking at this number too.
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Gost, 8, 32, 32, kGostTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Cast128, 8, 16, 128, kCast128Test)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_RC5, 8, 256, 136, kRC5Test)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_RC6, 16, 256, 272, kRC6Test)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Rijndael, 16, 32, 480, kRijndaelTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_TEA, 8, 16, 32, kTEATest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_TEAN, 8, 16, 32, kTEANTest)

// ---------------------------------------------------------------------------
// GOST

namespace {

// Row 0 replaces the lowest four bits of the round input and row 7 the highest. Data enciphered
// with other rows cannot be read with these.
const std::uint8_t kGostSBoxes[8][16] = {
    {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3},
    {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},
    {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11},
    {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},
    {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2},
    {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},
    {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12},
    {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12},
};

// One table per byte of the round input, each combining the two S-boxes of
// that byte's nibbles with the rotation by 11.
struct GostTables {
    std::uint32_t T[4][256];
    // Entry T[0][0] shows the construction: row 1 gives 14 and row 0 gives 4, together 0xE4, and
    // the rotation by 11 makes it 0x72000. The four bytes of a word fill separate bits even after
    // rotation, so XOR of four entries equals substituting the whole word and rotating it once.
    GostTables() {
        for (int k = 0; k < 4; ++k)
            for (int x = 0; x < 256; ++x) {
                const std::uint32_t v = static_cast<std::uint32_t>(kGostSBoxes[2 * k + 1][x >> 4])
                                            << 4 |
                                        kGostSBoxes[2 * k][x & 15];
                T[k][x] = RotateLeft32(v << (8 * k), 11);
            }
    }
};

const GostTables& Gost() {
    // A local static is built on the first call, and the language makes that initialization happen
    // once even when threads arrive together.
    static const GostTables tables;
    return tables;
}

// x is the sum of half block and round key, already reduced modulo 2^32 by the unsigned addition
// of the caller.
inline std::uint32_t GostF(const GostTables& g, std::uint32_t x) {
    return g.T[0][x & 0xFF] ^ g.T[1][(x >> 8) & 0xFF] ^ g.T[2][(x >> 16) & 0xFF] ^ g.T[3][x >> 24];
}

}  // namespace

void TCipher_Gost::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t k[32];
    PadKey(k, key, size);
    // A key shorter than 32 bytes was filled with zeros by PadKey, so the eight words are defined
    // for any key length.
    for (int i = 0; i < 8; ++i) UserWords()[i] = LoadLE32(k + 4 * i);
    // Wipes the local copy of the key; the words in UserWords() remain.
    std::memset(k, 0, sizeof(k));
    InitEnd(iVector);
}

void TCipher_Gost::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const GostTables& g = Gost();
    const std::uint32_t* k = UserWords();
    std::uint32_t n1 = LoadLE32(d);
    std::uint32_t n2 = LoadLE32(d + 4);
    // Rounds 1 to 24 take the key words in rising order three times. Each step does two rounds
    // with the halves in exchanged roles, which saves swapping them.
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < 8; i += 2) {
            n2 ^= GostF(g, n1 + k[i]);
            n1 ^= GostF(g, n2 + k[i + 1]);
        }
    // The last eight rounds take the key words backwards, from k[7] down to k[0].
    for (int i = 7; i > 0; i -= 2) {
        n2 ^= GostF(g, n1 + k[i]);
        n1 ^= GostF(g, n2 + k[i - 1]);
    }
    // The halves are stored crossed over. DecodeBlock can then load them in the usual order, and
    // its first round with k[0] cancels the last one done here.
    StoreLE32(d, n2);
    StoreLE32(d + 4, n1);
}

void TCipher_Gost::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const GostTables& g = Gost();
    const std::uint32_t* k = UserWords();
    std::uint32_t n1 = LoadLE32(d);
    std::uint32_t n2 = LoadLE32(d + 4);
    // The key order of EncodeBlock reversed: once upwards, then three times downwards. The round
    // itself is its own inverse, because XOR with the same value undoes it.
    for (int i = 0; i < 8; i += 2) {
        n2 ^= GostF(g, n1 + k[i]);
        n1 ^= GostF(g, n2 + k[i + 1]);
    }
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 7; i > 0; i -= 2) {
            n2 ^= GostF(g, n1 + k[i]);
            n1 ^= GostF(g, n2 + k[i - 1]);
        }
    StoreLE32(d, n2);
    StoreLE32(d + 4, n1);
}

// ---------------------------------------------------------------------------
// CAST-128

namespace {

// S1 to S4 serve the rounds, S5 to S8 only the key schedule.
const std::uint32_t* const S1 = Cast128SBoxes[0];
const std::uint32_t* const S2 = Cast128SBoxes[1];
const std::uint32_t* const S3 = Cast128SBoxes[2];
const std::uint32_t* const S4 = Cast128SBoxes[3];
const std::uint32_t* const S5 = Cast128SBoxes[4];
const std::uint32_t* const S6 = Cast128SBoxes[5];
const std::uint32_t* const S7 = Cast128SBoxes[6];
const std::uint32_t* const S8 = Cast128SBoxes[7];

inline std::uint32_t CastF1(std::uint32_t d, std::uint32_t km, std::uint32_t kr) {
    // The masking key is combined with the half block first, then the rotation spreads the result
    // over the four table indexes. The three round functions differ only in how +, - and ^ are
    // dealt out, so exchanging two operators gives a different cipher.
    const std::uint32_t i = RotateLeft32(km + d, static_cast<std::int32_t>(kr));
    return ((S1[i >> 24] ^ S2[(i >> 16) & 0xFF]) - S3[(i >> 8) & 0xFF]) + S4[i & 0xFF];
}
inline std::uint32_t CastF2(std::uint32_t d, std::uint32_t km, std::uint32_t kr) {
    const std::uint32_t i = RotateLeft32(km ^ d, static_cast<std::int32_t>(kr));
    return ((S1[i >> 24] - S2[(i >> 16) & 0xFF]) + S3[(i >> 8) & 0xFF]) ^ S4[i & 0xFF];
}
inline std::uint32_t CastF3(std::uint32_t d, std::uint32_t km, std::uint32_t kr) {
    const std::uint32_t i = RotateLeft32(km - d, static_cast<std::int32_t>(kr));
    return ((S1[i >> 24] + S2[(i >> 16) & 0xFF]) ^ S3[(i >> 8) & 0xFF]) - S4[i & 0xFF];
}

inline std::uint32_t CastRound(int r, std::uint32_t d, std::uint32_t km, std::uint32_t kr) {
    // r counts from 0, so rounds 1, 4, 7 and so on of RFC 2144 arrive here as remainder 0.
    switch (r % 3) {
        case 0:
            return CastF1(d, km, kr);
        case 1:
            return CastF2(d, km, kr);
        default:
            return CastF3(d, km, kr);
    }
}

// The 32 subkeys of RFC 2144 from the 16 key bytes.
void CastSchedule(const std::uint8_t key[16], std::uint32_t k[32]) {
    std::uint8_t x[16];
    std::uint8_t z[16];
    std::memcpy(x, key, 16);
    // Words are written with the high byte first, so that x[0] and z[0] are the most significant
    // bytes, as the byte numbers in the formulas below require.
    const auto put = [](std::uint8_t* to, std::uint32_t v) { StoreBE32(to, v); };
    const auto word = [](const std::uint8_t* from) { return LoadBE32(from); };
    // The two steps of the schedule: z from x, and x back from z.
    const auto zFromX = [&] {
        // The four lines depend on their order: each one after the first reads bytes of z that the
        // line before it has just written.
        put(z + 0, word(x + 0) ^ S5[x[13]] ^ S6[x[15]] ^ S7[x[12]] ^ S8[x[14]] ^ S7[x[8]]);
        put(z + 4, word(x + 8) ^ S5[z[0]] ^ S6[z[2]] ^ S7[z[1]] ^ S8[z[3]] ^ S8[x[10]]);
        put(z + 8, word(x + 12) ^ S5[z[7]] ^ S6[z[6]] ^ S7[z[5]] ^ S8[z[4]] ^ S5[x[9]]);
        put(z + 12, word(x + 4) ^ S5[z[10]] ^ S6[z[9]] ^ S7[z[11]] ^ S8[z[8]] ^ S6[x[11]]);
    };
    const auto xFromZ = [&] {
        // Works in place: the first line reads only z, and each later line reads only bytes of x
        // that have already been replaced, so the old x plays no part.
        put(x + 0, word(z + 8) ^ S5[z[5]] ^ S6[z[7]] ^ S7[z[4]] ^ S8[z[6]] ^ S7[z[0]]);
        put(x + 4, word(z + 0) ^ S5[x[0]] ^ S6[x[2]] ^ S7[x[1]] ^ S8[x[3]] ^ S8[z[2]]);
        put(x + 8, word(z + 4) ^ S5[x[7]] ^ S6[x[6]] ^ S7[x[5]] ^ S8[x[4]] ^ S5[z[1]]);
        put(x + 12, word(z + 12) ^ S5[x[10]] ^ S6[x[9]] ^ S7[x[11]] ^ S8[x[8]] ^ S6[z[3]]);
    };
    // The second half runs the same formulas on the x left by the first half, and so yields
    // different words. Words 0 to 15 become masking keys, 16 to 31 rotation keys.
    for (int half = 0; half < 2; ++half) {
        std::uint32_t* out = k + 16 * half;
        zFromX();
        out[0] = S5[z[8]] ^ S6[z[9]] ^ S7[z[7]] ^ S8[z[6]] ^ S5[z[2]];
        out[1] = S5[z[10]] ^ S6[z[11]] ^ S7[z[5]] ^ S8[z[4]] ^ S6[z[6]];
        out[2] = S5[z[12]] ^ S6[z[13]] ^ S7[z[3]] ^ S8[z[2]] ^ S7[z[9]];
        out[3] = S5[z[14]] ^ S6[z[15]] ^ S7[z[1]] ^ S8[z[0]] ^ S8[z[12]];
        xFromZ();
        out[4] = S5[x[3]] ^ S6[x[2]] ^ S7[x[12]] ^ S8[x[13]] ^ S5[x[8]];
        out[5] = S5[x[1]] ^ S6[x[0]] ^ S7[x[14]] ^ S8[x[15]] ^ S6[x[13]];
        out[6] = S5[x[7]] ^ S6[x[6]] ^ S7[x[8]] ^ S8[x[9]] ^ S7[x[3]];
        out[7] = S5[x[5]] ^ S6[x[4]] ^ S7[x[10]] ^ S8[x[11]] ^ S8[x[7]];
        zFromX();
        out[8] = S5[z[3]] ^ S6[z[2]] ^ S7[z[12]] ^ S8[z[13]] ^ S5[z[9]];
        out[9] = S5[z[1]] ^ S6[z[0]] ^ S7[z[14]] ^ S8[z[15]] ^ S6[z[12]];
        out[10] = S5[z[7]] ^ S6[z[6]] ^ S7[z[8]] ^ S8[z[9]] ^ S7[z[2]];
        out[11] = S5[z[5]] ^ S6[z[4]] ^ S7[z[10]] ^ S8[z[11]] ^ S8[z[6]];
        xFromZ();
        out[12] = S5[x[8]] ^ S6[x[9]] ^ S7[x[7]] ^ S8[x[6]] ^ S5[x[3]];
        out[13] = S5[x[10]] ^ S6[x[11]] ^ S7[x[5]] ^ S8[x[4]] ^ S6[x[7]];
        out[14] = S5[x[12]] ^ S6[x[13]] ^ S7[x[3]] ^ S8[x[2]] ^ S7[x[8]];
        out[15] = S5[x[14]] ^ S6[x[15]] ^ S7[x[1]] ^ S8[x[0]] ^ S8[x[13]];
    }
    std::memset(x, 0, sizeof(x));
    std::memset(z, 0, sizeof(z));
}

}  // namespace

void TCipher_Cast128::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    // RFC 2144 uses 12 rounds for keys of up to 80 bits. The schedule still produces its 32 words;
    // with 12 rounds the last four of each kind stay unread.
    rounds_ = size <= 10 ? 12 : 16;
    std::uint8_t k[16];
    PadKey(k, key, size);
    std::uint32_t sub[32];
    CastSchedule(k, sub);
    std::uint32_t* user = UserWords();
    for (int i = 0; i < 16; ++i) {
        user[i] = sub[i];
        // Only the low five bits count as a rotation. Masking here lets the rounds use kr directly
        // as a distance from 0 to 31.
        user[16 + i] = sub[16 + i] & 31;
    }
    std::memset(k, 0, sizeof(k));
    std::memset(sub, 0, sizeof(sub));
    InitEnd(iVector);
}

void TCipher_Cast128::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* km = UserWords();
    const std::uint32_t* kr = km + 16;
    std::uint32_t l = LoadBE32(d);
    std::uint32_t r = LoadBE32(d + 4);
    // An ordinary Feistel round: the left half is XORed with a function of the right half, then
    // the halves change places.
    for (int i = 0; i < rounds_; ++i) {
        const std::uint32_t t = l ^ CastRound(i, r, km[i], kr[i]);
        l = r;
        r = t;
    }
    // The right half goes out first, which cancels the swap of the last round.
    StoreBE32(d, r);
    StoreBE32(d + 4, l);
}

void TCipher_Cast128::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* km = UserWords();
    const std::uint32_t* kr = km + 16;
    // The first word is the encoder's final right half, so r is loaded before l. The rounds then
    // run from the last to the first with the same function; no inverse of CastRound is needed.
    std::uint32_t r = LoadBE32(d);
    std::uint32_t l = LoadBE32(d + 4);
    for (int i = rounds_ - 1; i >= 0; --i) {
        const std::uint32_t t = r ^ CastRound(i, l, km[i], kr[i]);
        r = l;
        l = t;
    }
    StoreBE32(d, l);
    StoreBE32(d + 4, r);
}

// ---------------------------------------------------------------------------
// RC5 and RC6

namespace {

// The key expansion shared by RC5 and RC6 into T words of S.
void RCExpandKey(const void* key, std::int32_t size, std::uint32_t* s, std::size_t t) {
    // Holds 64 words, so a key may have at most 256 bytes.
    std::uint32_t l[64] = {};
    const std::size_t n = static_cast<std::size_t>(std::max(size, 0));
    if (n > 0) {
        const auto* k = static_cast<const std::uint8_t*>(key);
        // Bytes are packed with the low byte first: 01 02 03 04 05 gives the words 0x04030201 and
        // 0x00000005, and c becomes (5 + 3) / 4 = 2.
        for (std::size_t i = 0; i < n; ++i)
            l[i / 4] |= static_cast<std::uint32_t>(k[i]) << (8 * (i % 4));
    }
    // An empty key works as one zero word rather than dividing by zero.
    const std::size_t c = std::max<std::size_t>((n + 3) / 4, 1);
    s[0] = 0xB7E15163;
    // The starting table is the same for any key; the key enters only in the mixing loop below.
    for (std::size_t i = 1; i < t; ++i) s[i] = s[i - 1] + 0x9E3779B9;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::size_t i = 0;
    std::size_t j = 0;
    // Goes three times through the longer of the two tables while the shorter one wraps around.
    // With 12 rounds and a 16-byte key, t = 26 and c = 4, which makes 78 steps.
    for (std::size_t step = 0; step < 3 * std::max(t, c); ++step) {
        a = s[i] = RotateLeft32(s[i] + a + b, 3);
        // Uses the a just computed, both in the sum and in the rotation distance, so these two
        // lines cannot be exchanged.
        b = l[j] = RotateLeft32(l[j] + a + b, static_cast<std::int32_t>((a + b) & 31));
        i = (i + 1) % t;
        j = (j + 1) % c;
    }
    std::memset(l, 0, sizeof(l));
}

// Reduces a data word to a rotation distance from 0 to 31, as RC5 and RC6 take only the low five
// bits.
inline std::int32_t Rot(std::uint32_t v) {
    return static_cast<std::int32_t>(v & 31);
}

}  // namespace

void TCipher_RC5::SetRounds(std::int32_t rounds) noexcept {
    // Belongs before Init: the key table is expanded for the count in force there, and a larger
    // count set afterwards would make the rounds read words that were not expanded.
    rounds_ = std::clamp(rounds, 8, 16);
}

void TCipher_RC5::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    // A count outside the range is replaced by 12 here, whereas SetRounds moves it to the nearer
    // limit.
    if (rounds_ < 8 || rounds_ > 16) rounds_ = 12;
    // Two words are added before the first round and two are used in each round: 12 rounds need 26
    // words.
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
        // Takes the new a, both for the XOR and for the distance. This dependence fixes the order
        // of undoing in DecodeBlock.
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
        // b was computed last, so it is undone first, while a still has the value that rotated it.
        // After that, b is again the value that a was rotated by.
        b = RotateRight32(b - s[2 * i + 1], Rot(a)) ^ a;
        a = RotateRight32(a - s[2 * i], Rot(b)) ^ b;
    }
    // The two words added before the first round come off last.
    StoreLE32(d, a - s[0]);
    StoreLE32(d + 4, b - s[1]);
}

void TCipher_RC6::SetRounds(std::int32_t rounds) noexcept {
    rounds_ = std::clamp(rounds, 16, 24);
}

void TCipher_RC6::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    if (rounds_ < 16 || rounds_ > 24) rounds_ = 20;
    // Two words before the rounds, two per round and two after them: 20 rounds need 44 words.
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
        // The product is taken modulo 2^32, for example b = 1 gives 3, rotated to 96. The rotation
        // by 5 brings the product's top five bits down to where Rot picks them up.
        const std::uint32_t t = RotateLeft32(b * (2 * b + 1), 5);
        const std::uint32_t u = RotateLeft32(e * (2 * e + 1), 5);
        // The distances are crossed: a is mixed with t but rotated by u, and c the other way
        // round.
        a = RotateLeft32(a ^ t, Rot(u)) + s[2 * i];
        c = RotateLeft32(c ^ u, Rot(t)) + s[2 * i + 1];
        // Moves the four words one place along, so that the pair just changed controls the next
        // round.
        const std::uint32_t old = a;
        a = b;
        b = c;
        c = e;
        e = old;
    }
    // b and e were covered by s[0] and s[1] before the first round; a and c get the last two words
    // here, as the final round left them without a key afterwards.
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
        // The move of the words is taken back first. b and e then hold what they held when the
        // encoder computed t and u, and since the round did not alter them, both values can be
        // computed again.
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
    // The opening additions touched only the second and the fourth word.
    StoreLE32(d + 4, b - s[0]);
    StoreLE32(d + 8, c);
    StoreLE32(d + 12, e - s[1]);
}

// ---------------------------------------------------------------------------
// Rijndael

namespace {

std::uint8_t AesMul(std::uint8_t a, std::uint8_t b) {
    std::uint32_t x = a;
    std::uint32_t r = 0;
    // Multiplies by shifting and adding, where adding is XOR. An x that reaches nine bits is
    // reduced by 0x11B: 0x80 times 2 becomes 0x100 and then 0x1B.
    for (; b; b >>= 1) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= 0x11B;
    }
    return static_cast<std::uint8_t>(r);
}

// The S-box and its inverse, the round constants and the combined round
// tables, derived from the field once.
struct AesTables {
    std::uint8_t S[256];
    std::uint8_t Si[256];
    std::uint32_t Te[4][256];
    std::uint32_t Td[4][256];
    std::uint8_t Rcon[30];
    AesTables() {
        for (int x = 0; x < 256; ++x) {
            std::uint8_t inv = 0;
            // Searches for the inverse by trial, which is affordable as it happens once. Zero has
            // no inverse; the condition on x skips the loop and leaves 0, as the cipher defines.
            for (int y = 1; y < 256 && x; ++y)
                if (AesMul(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) == 1) {
                    inv = static_cast<std::uint8_t>(y);
                    break;
                }
            std::uint32_t s = inv;
            // XORs the inverse with itself rotated left by 1 to 4 bits. The shifts work on a wider
            // type and leave bits above the eighth, which the mask below removes. For x = 1 the
            // sum is 0x1F, and 0x1F ^ 0x63 = 0x7C.
            s ^= (inv << 1 | inv >> 7) ^ (inv << 2 | inv >> 6) ^ (inv << 3 | inv >> 5) ^
                 (inv << 4 | inv >> 4);
            S[x] = static_cast<std::uint8_t>((s ^ 0x63) & 0xFF);
        }
        // Needs the finished S-box, hence the separate loop; the tables after it read both.
        for (int x = 0; x < 256; ++x) Si[S[x]] = static_cast<std::uint8_t>(x);
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t s = S[x];
            // Joins the S-box with one column of MixColumns, whose factors are 2, 1, 1, 3 from the
            // top byte down. d does the same for the inverse, with 14, 9, 13, 11.
            const std::uint32_t e = static_cast<std::uint32_t>(AesMul(s, 2)) << 24 |
                                    static_cast<std::uint32_t>(s) << 16 |
                                    static_cast<std::uint32_t>(s) << 8 | AesMul(s, 3);
            const std::uint8_t si = Si[x];
            const std::uint32_t d = static_cast<std::uint32_t>(AesMul(si, 14)) << 24 |
                                    static_cast<std::uint32_t>(AesMul(si, 9)) << 16 |
                                    static_cast<std::uint32_t>(AesMul(si, 13)) << 8 |
                                    AesMul(si, 11);
            // The columns for the other three byte positions are the same factors moved round, so
            // rotating by whole bytes yields them.
            for (int k = 0; k < 4; ++k) {
                Te[k][x] = RotateRight32(e, 8 * k);
                Td[k][x] = RotateRight32(d, 8 * k);
            }
        }
        std::uint8_t r = 1;
        // Each constant is twice the one before in the field: 1, 2, 4 up to 0x80, then 0x1B.
        for (auto& c : Rcon) {
            c = r;
            r = AesMul(r, 2);
        }
    }
};

const AesTables& Aes() {
    static const AesTables tables;
    return tables;
}

inline std::uint32_t SubWord(const AesTables& t, std::uint32_t w) {
    return static_cast<std::uint32_t>(t.S[w >> 24]) << 24 |
           static_cast<std::uint32_t>(t.S[(w >> 16) & 0xFF]) << 16 |
           static_cast<std::uint32_t>(t.S[(w >> 8) & 0xFF]) << 8 | t.S[w & 0xFF];
}

}  // namespace

void TCipher_Rijndael::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    const AesTables& t = Aes();
    // Other key lengths go up to the next standard size and are filled with zeros, so a 17-byte
    // key runs as a 24-byte one. Keys of 16, 24 and 32 bytes give 10, 12 and 14 rounds.
    const int keyBytes = size <= 16 ? 16 : size <= 24 ? 24 : 32;
    rounds_ = keyBytes / 4 + 6;
    std::uint8_t k[32];
    PadKey(k, key, size);
    const int nk = keyBytes / 4;
    const int total = 4 * (rounds_ + 1);
    std::uint32_t* ek = UserWords();
    // The decryption keys start at word 60 = 4 * (14 + 1), the length of the longest schedule. The
    // offset is the same for shorter keys, and DecodeBlock relies on it.
    std::uint32_t* dk = ek + 60;
    for (int i = 0; i < nk; ++i) ek[i] = LoadBE32(k + 4 * i);
    for (int i = nk; i < total; ++i) {
        std::uint32_t temp = ek[i - 1];
        // Each nk-th word is rotated, substituted and given a round constant. Keys of 32 bytes
        // have a further substitution in the middle of each group of eight.
        if (i % nk == 0)
            temp = SubWord(t, RotateLeft32(temp, 8)) ^
                   static_cast<std::uint32_t>(t.Rcon[i / nk - 1]) << 24;
        else if (nk > 6 && i % nk == 4)
            temp = SubWord(t, temp);
        ek[i] = ek[i - nk] ^ temp;
    }
    // The equivalent inverse cipher: InvMixColumns on all but the first and
    // the last round key.
    for (int i = 0; i < total; ++i) {
        const int round = i / 4;
        const std::uint32_t w = ek[i];
        // The Td tables contain the inverse S-box, so looking up S first cancels it, and what is
        // left is InvMixColumns alone.
        dk[i] = round == 0 || round == rounds_
                    ? w
                    : t.Td[0][t.S[w >> 24]] ^ t.Td[1][t.S[(w >> 16) & 0xFF]] ^
                          t.Td[2][t.S[(w >> 8) & 0xFF]] ^ t.Td[3][t.S[w & 0xFF]];
    }
    std::memset(k, 0, sizeof(k));
    InitEnd(iVector);
}

void TCipher_Rijndael::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const AesTables& t = Aes();
    const std::uint32_t* rk = UserWords();
    std::uint32_t s[4];
    for (int j = 0; j < 4; ++j) s[j] = LoadBE32(d + 4 * j) ^ rk[j];
    for (int r = 1; r < rounds_; ++r) {
        rk += 4;
        // A second array is needed because each new column reads all four old ones; writing into s
        // directly would spoil the input of the next column.
        std::uint32_t n[4];
        // The table lookups do SubBytes and MixColumns, and taking row r from column j + r does
        // ShiftRows.
        for (int j = 0; j < 4; ++j)
            n[j] = t.Te[0][s[j] >> 24] ^ t.Te[1][(s[(j + 1) & 3] >> 16) & 0xFF] ^
                   t.Te[2][(s[(j + 2) & 3] >> 8) & 0xFF] ^ t.Te[3][s[(j + 3) & 3] & 0xFF] ^ rk[j];
        std::memcpy(s, n, sizeof(s));
    }
    rk += 4;
    // The last round has no MixColumns, so it uses the plain S-box in place of the combined
    // tables.
    for (int j = 0; j < 4; ++j) {
        const std::uint32_t w = static_cast<std::uint32_t>(t.S[s[j] >> 24]) << 24 |
                                static_cast<std::uint32_t>(t.S[(s[(j + 1) & 3] >> 16) & 0xFF])
                                    << 16 |
                                static_cast<std::uint32_t>(t.S[(s[(j + 2) & 3] >> 8) & 0xFF]) << 8 |
                                t.S[s[(j + 3) & 3] & 0xFF];
        StoreBE32(d + 4 * j, w ^ rk[j]);
    }
}

void TCipher_Rijndael::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const AesTables& t = Aes();
    const std::uint32_t* dk = UserWords() + 60;
    // Decoding walks the changed key schedule backwards, from the last round key to the first.
    const std::uint32_t* rk = dk + 4 * rounds_;
    std::uint32_t s[4];
    for (int j = 0; j < 4; ++j) s[j] = LoadBE32(d + 4 * j) ^ rk[j];
    for (int r = rounds_ - 1; r >= 1; --r) {
        rk -= 4;
        std::uint32_t n[4];
        // Rows shift the other way than in EncodeBlock, hence j + 3 where that has j + 1; row 2
        // moves by two columns either way.
        for (int j = 0; j < 4; ++j)
            n[j] = t.Td[0][s[j] >> 24] ^ t.Td[1][(s[(j + 3) & 3] >> 16) & 0xFF] ^
                   t.Td[2][(s[(j + 2) & 3] >> 8) & 0xFF] ^ t.Td[3][s[(j + 1) & 3] & 0xFF] ^ rk[j];
        std::memcpy(s, n, sizeof(s));
    }
    rk -= 4;
    for (int j = 0; j < 4; ++j) {
        const std::uint32_t w =
            static_cast<std::uint32_t>(t.Si[s[j] >> 24]) << 24 |
            static_cast<std::uint32_t>(t.Si[(s[(j + 3) & 3] >> 16) & 0xFF]) << 16 |
            static_cast<std::uint32_t>(t.Si[(s[(j + 2) & 3] >> 8) & 0xFF]) << 8 |
            t.Si[s[(j + 1) & 3] & 0xFF];
        StoreBE32(d + 4 * j, w ^ rk[j]);
    }
}

// ---------------------------------------------------------------------------
// TEA and TEAN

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
    // Puts the stored count through the clamp again, so both directions run with 16 to 32 passes.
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
        // The sum is advanced first and then shared by both half updates of the pass, which is why
        // DecodeBlock lowers it only after undoing both.
        sum += kTeaDelta;
        y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        // Reads the y changed one line above, so the two updates cannot be exchanged.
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
    // Starts at the value the encoder ended with, modulo 2^32; for 32 passes that is 0xC6EF3720.
    // It is right only if rounds_ has not changed since encoding.
    std::uint32_t sum = kTeaDelta * static_cast<std::uint32_t>(rounds_);
    for (int i = 0; i < rounds_; ++i) {
        // z was changed last, so it is restored first, from a y that is still the encoder's
        // result.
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
        // Here the running sum picks the key word. In the first pass the sum is 0 and y takes
        // k[0]; after the addition bits 11 and 12 are both set, so z takes k[3].
        y += ((z << 4) ^ (z >> 5)) + (z ^ sum) + k[sum & 3];
        // The sum advances between the two half updates, unlike in TCipher_TEA, so each half sees
        // a different value.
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
        // Mirrors the encoder: z is undone with the later sum, y with the earlier one, and the
        // subtraction has to stand between them.
        sum -= kTeaDelta;
        y -= ((z << 4) ^ (z >> 5)) + (z ^ sum) + k[sum & 3];
    }
    StoreLE32(d, y);
    StoreLE32(d + 4, z);
}

}  // namespace corvane
