/*
 * Seven DES ciphers are built here as arrangements of one routine, DESFunc, which runs 16 rounds
 * over 8 bytes in place and has no notion of direction. Direction lives in the key schedules:
 * MakeDESKey stores the subkeys forwards or backwards, and BuildSchedules writes a cipher's set
 * into its user area by following a small plan table. Init must therefore run before EncodeBlock
 * or DecodeBlock, which pick schedules by fixed number. The plans, those numbers and the user
 * sizes in the class definitions have to agree, so a change to one affects the others.
 */
#include "crypto/cipher/DES.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using blockbytes::LoadBE32;
using blockbytes::StoreBE32;

namespace {

// Self-test values (key = the class name cut to the key size).
const std::uint8_t k1DESTest[32] = {
    0xAD, 0x69, 0x42, 0xBB, 0xF6, 0x68, 0x20, 0x4D, 0x53, 0xCD, 0xC7, 0x62, 0x13, 0x93, 0x98, 0xC0,
    0x30, 0x0D, 0x85, 0x0B, 0xE2, 0xAA, 0x72, 0x09, 0x6F, 0xDB, 0x5F, 0x8E, 0xD3, 0xE4, 0xCF, 0x8A};
const std::uint8_t k2DESTest[32] = {
    0x66, 0x5C, 0x79, 0x27, 0xE9, 0x1C, 0x8B, 0xA0, 0xA9, 0xE4, 0x99, 0x5A, 0x15, 0x8C, 0xBD, 0x46,
    0x5C, 0x9C, 0x75, 0x91, 0x3C, 0x38, 0x06, 0x9D, 0x75, 0xB4, 0x7E, 0x68, 0xE9, 0x47, 0xFD, 0xAB};
const std::uint8_t k3DESTest[32] = {
    0x07, 0x4C, 0x14, 0xF3, 0xE2, 0x2E, 0x08, 0xD9, 0x64, 0xBF, 0x6F, 0x82, 0xB5, 0xDF, 0xF0, 0xA2,
    0x2F, 0x2D, 0x3B, 0xDB, 0x17, 0xDB, 0x25, 0xB6, 0xB5, 0x1E, 0xFA, 0x71, 0x37, 0x2F, 0xD1, 0x72};
const std::uint8_t k2DDESTest[32] = {
    0x93, 0x6C, 0xF6, 0x43, 0xC6, 0xA7, 0x7F, 0xED, 0x4D, 0xB4, 0x70, 0x4A, 0xE2, 0xA6, 0x06, 0x8B,
    0x75, 0x13, 0x19, 0xAF, 0xE1, 0x82, 0xED, 0x35, 0x4E, 0x13, 0xF6, 0x88, 0xA4, 0x6B, 0x33, 0x26};
const std::uint8_t k3DDESTest[32] = {
    0x2F, 0x5A, 0x5E, 0xD4, 0x5E, 0x8A, 0xAA, 0x4E, 0xD2, 0x66, 0x59, 0x48, 0x1D, 0xE1, 0x95, 0x94,
    0x2A, 0x9F, 0xCC, 0x1F, 0x4D, 0xE6, 0x14, 0xF0, 0x50, 0x04, 0x03, 0x64, 0x66, 0x9A, 0x77, 0x8E};
const std::uint8_t k3TDESTest[32] = {
    0x0B, 0x12, 0xE4, 0x8B, 0xD9, 0xCD, 0x08, 0xBF, 0xCA, 0xAE, 0x3E, 0x5F, 0xF6, 0xFE, 0x13, 0xCD,
    0x3F, 0x70, 0x6E, 0xCD, 0x53, 0x56, 0x3F, 0x5A, 0x80, 0x0F, 0x1B, 0x1E, 0xFB, 0x9A, 0x57, 0x96};
const std::uint8_t kDESXTest[32] = {
    0x39, 0x49, 0xEC, 0x5B, 0x65, 0x1B, 0x1E, 0x1F, 0x8E, 0x85, 0xFD, 0xD9, 0x6F, 0xD1, 0xD5, 0xFB,
    0x15, 0x03, 0x09, 0x27, 0xB0, 0x69, 0x67, 0xF9, 0xA6, 0xC8, 0x1C, 0x2A, 0x9F, 0x8E, 0x4F, 0x6E};

// FIPS 46-3 tables, bit positions counted from 0.
constexpr std::uint8_t kPC1[56] = {56, 48, 40, 32, 24, 16, 8,  0,  57, 49, 41, 33, 25, 17,
                                   9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35,
                                   62, 54, 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21,
                                   13, 5,  60, 52, 44, 36, 28, 20, 12, 4,  27, 19, 11, 3};
// Entries 0 to 23 are all below 28 and entries 24 to 47 all 28 or more, so S-boxes 1 to 4 draw
// their subkey bits from the first key half only and S-boxes 5 to 8 from the second.
constexpr std::uint8_t kPC2[48] = {13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,
                                   25, 7,  15, 6,  26, 19, 12, 1,  40, 51, 30, 36, 46, 54, 29, 39,
                                   50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};
// Cumulative left rotations of the two key halves per round.
constexpr std::uint8_t kTotalRotations[16] = {1,  2,  4,  6,  8,  10, 12, 14,
                                              15, 17, 19, 21, 23, 25, 27, 28};

// The eight S-boxes, row by row (row = outer input bits, column = inner four).
constexpr std::uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// The P permutation, 1-based bit numbers from the most significant.
constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

using SPTables = std::array<std::array<std::uint32_t, 64>, 8>;

// The combined S-box and P-permutation tables: entry v of table b is the
// P-permuted output of S-box b for the six input bits v, rotated left by
// one to match the rotated halves of DESFunc.
constexpr SPTables MakeSPTables() {
    SPTables sp{};
    for (int b = 0; b < 8; ++b) {
        for (int v = 0; v < 64; ++v) {
            // Bits 5 and 0 of v form the row, the four between them the column: v = 33 (100001)
            // gives row 2 | 1 = 3 and column 16 & 0xF = 0, so table 0 reads index 48, which holds
            // 15.
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 0xF;
            // S-box 0 lands in the top four bits and S-box 7, with shift 0, in the lowest four,
            // which is the bit numbering kP counts in.
            const std::uint32_t out = static_cast<std::uint32_t>(kSBox[b][row * 16 + col])
                                      << (28 - 4 * b);
            std::uint32_t p = 0;
            // Result bit i, counted from the top, takes input bit kP[i]. For the value 15 from
            // S-box 0, out is 0xF0000000 and its bits 1 to 4 reach positions 9, 17, 23 and 31, so
            // p is 0x00808202 and the rotated entry 0x01010404.
            for (int i = 0; i < 32; ++i)
                if ((out >> (32 - kP[i])) & 1) p |= 1u << (31 - i);
            sp[b][v] = (p << 1) | (p >> 31);
        }
    }
    return sp;
}

// Computed at compile time, so no start-up step is needed; the tables take 8 * 64 * 4 = 2048
// bytes. P sends the output bits of each S-box to places no other S-box uses, which is why f can
// join the eight lookups with OR.
constexpr SPTables kSP = MakeSPTables();

// The DESX substitution table for deriving the output whitening.
constexpr std::uint8_t kDESXTable[256] = {
    0xBD, 0x56, 0xEA, 0xF2, 0xA2, 0xF1, 0xAC, 0x2A, 0xB0, 0x93, 0xD1, 0x9C, 0x1B, 0x33, 0xFD, 0xD0,
    0x30, 0x04, 0xB6, 0xDC, 0x7D, 0xDF, 0x32, 0x4B, 0xF7, 0xCB, 0x45, 0x9B, 0x31, 0xBB, 0x21, 0x5A,
    0x41, 0x9F, 0xE1, 0xD9, 0x4A, 0x4D, 0x9E, 0xDA, 0xA0, 0x68, 0x2C, 0xC3, 0x27, 0x5F, 0x80, 0x36,
    0x3E, 0xEE, 0xFB, 0x95, 0x1A, 0xFE, 0xCE, 0xA8, 0x34, 0xA9, 0x13, 0xF0, 0xA6, 0x3F, 0xD8, 0x0C,
    0x78, 0x24, 0xAF, 0x23, 0x52, 0xC1, 0x67, 0x17, 0xF5, 0x66, 0x90, 0xE7, 0xE8, 0x07, 0xB8, 0x60,
    0x48, 0xE6, 0x1E, 0x53, 0xF3, 0x92, 0xA4, 0x72, 0x8C, 0x08, 0x15, 0x6E, 0x86, 0x00, 0x84, 0xFA,
    0xF4, 0x7F, 0x8A, 0x42, 0x19, 0xF6, 0xDB, 0xCD, 0x14, 0x8D, 0x50, 0x12, 0xBA, 0x3C, 0x06, 0x4E,
    0xEC, 0xB3, 0x35, 0x11, 0xA1, 0x88, 0x8E, 0x2B, 0x94, 0x99, 0xB7, 0x71, 0x74, 0xD3, 0xE4, 0xBF,
    0x3A, 0xDE, 0x96, 0x0E, 0xBC, 0x0A, 0xED, 0x77, 0xFC, 0x37, 0x6B, 0x03, 0x79, 0x89, 0x62, 0xC6,
    0xD7, 0xC0, 0xD2, 0x7C, 0x6A, 0x8B, 0x22, 0xA3, 0x5B, 0x05, 0x5D, 0x02, 0x75, 0xD5, 0x61, 0xE3,
    0x18, 0x8F, 0x55, 0x51, 0xAD, 0x1F, 0x0B, 0x5E, 0x85, 0xE5, 0xC2, 0x57, 0x63, 0xCA, 0x3D, 0x6C,
    0xB4, 0xC5, 0xCC, 0x70, 0xB2, 0x91, 0x59, 0x0D, 0x47, 0x20, 0xC8, 0x4F, 0x58, 0xE0, 0x01, 0xE2,
    0x16, 0x38, 0xC4, 0x6F, 0x3B, 0x0F, 0x65, 0x46, 0xBE, 0x7E, 0x2D, 0x7B, 0x82, 0xF9, 0x40, 0xB5,
    0x1D, 0x73, 0xF8, 0xEB, 0x26, 0xC7, 0x87, 0x97, 0x25, 0x54, 0xB1, 0x28, 0xAA, 0x98, 0x9D, 0xA5,
    0x64, 0x6D, 0x7A, 0xD4, 0x10, 0x81, 0x44, 0xEF, 0x49, 0xD6, 0xAE, 0x2E, 0xDD, 0x76, 0x5C, 0x2F,
    0xA7, 0x1C, 0xC9, 0x09, 0x69, 0x9A, 0x83, 0xCF, 0x29, 0x39, 0xB9, 0xE9, 0x4C, 0xFF, 0x43, 0xAB,
};

// Exchanges 32-bit words 1 and 2 of a block.
inline void SwapWords12(std::uint8_t* block) noexcept {
    // The exchange is its own inverse, so decoding can run through the same WidePasses as
    // encoding. The block must reach at least to byte 11.
    std::uint8_t t[4];
    std::memcpy(t, block + 4, 4);
    std::memcpy(block + 4, block + 8, 4);
    std::memcpy(block + 8, t, 4);
}

// Runs DESFunc over Count consecutive 8-byte pieces.
inline void DESPieces(std::uint8_t* block, int count, const std::uint32_t* schedule) noexcept {
    for (int i = 0; i < count; ++i) DESFunc(block + 8 * i, schedule);
}

// The three passes of the wide ciphers: the Count pieces of a block under
// K1, K2 and K3 in turn, words 1 and 2 exchanged between passes.
inline void WidePasses(std::uint8_t* block, int count, const std::uint32_t* k1,
                       const std::uint32_t* k2, const std::uint32_t* k3) noexcept {
    // The exchange puts bytes 4 to 7 of the first piece in place of bytes 0 to 3 of the second and
    // the reverse, so a change in one piece spreads to the other in the next pass. None follows
    // the third pass, which keeps the sequence symmetrical: the same steps with the inverse
    // schedules in reverse key order undo it.
    DESPieces(block, count, k1);
    SwapWords12(block);
    DESPieces(block, count, k2);
    SwapWords12(block);
    DESPieces(block, count, k3);
}

// The schedule plans: (key part, decrypt) per schedule.
constexpr int kPlan1DES[2][2] = {{0, 0}, {0, 1}};
// The position of an entry is the schedule number the block methods use: 0 and 1 for encoding, 2
// and 3 for decoding. Four are enough because the K1 schedule serves both the first and the last
// pass.
constexpr int kPlan2DES[4][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};
// Entries 3 to 5 are entries 0 to 2 in reverse order with each direction flipped, so decoding also
// counts upwards.
constexpr int kPlan3DES[6][2] = {{0, 0}, {1, 1}, {2, 0}, {2, 1}, {1, 0}, {0, 1}};

}  // namespace

// The numbers are block, key and user-area size in bytes. A schedule takes 32 words or 128 bytes,
// so two need 256, four 512 and six 768; TCipher_DESX adds two 8-byte whitening values to reach
// 272. A longer plan needs a larger user size here.
CORVANE_DEFINE_CIPHER_CLASS(TCipher_1DES, 8, 8, 256, k1DESTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_2DES, 8, 16, 512, k2DESTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_3DES, 8, 24, 768, k3DESTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_2DDES, 16, 16, 512, k2DDESTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_3DDES, 16, 24, 768, k3DDESTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_3TDES, 24, 24, 768, k3TDESTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_DESX, 8, 16, 272, kDESXTest)

// ---------------------------------------------------------------------------
// The core

void MakeDESKey(const std::uint8_t key[8], bool decrypt, std::uint32_t schedule[32]) noexcept {
    // One byte per key bit, so that rotation and PC2 selection become plain array lookups.
    std::uint8_t selected[56], rotated[56];
    for (int j = 0; j < 56; ++j) {
        const int b = kPC1[j];
        // The index splits into a byte number and a bit counted from the top: 56 is the 0x80 bit
        // of key[7]. Positions 7, 15 and so on up to 63 do not occur in kPC1, which is why the low
        // bit of each key byte has no effect.
        selected[j] = (key[b >> 3] & (0x80 >> (b & 7))) ? 1 : 0;
    }
    std::uint32_t raw[32];
    for (int i = 0; i < 16; ++i) {
        // Round i uses rotation i in both directions; only the place of storage changes. For
        // decryption, round 0 goes to words 30 and 31 and round 15 to words 0 and 1.
        const int m = decrypt ? (15 - i) << 1 : i << 1;
        const int n = m + 1;
        raw[m] = raw[n] = 0;
        // Each round rotates the original selection by its cumulative amount, so no round depends
        // on the one before. The halves wrap separately: in round 1, with rotation 2, j = 27 gives
        // l = 29 and reads position 1. The last amount, 28, is a full turn and moves nothing.
        for (int j = 0; j < 28; ++j) {
            const int l = j + kTotalRotations[i];
            rotated[j] = selected[l < 28 ? l : l - 28];
        }
        for (int j = 28; j < 56; ++j) {
            const int l = j + kTotalRotations[i];
            rotated[j] = selected[l < 56 ? l : l - 28];
        }
        // Each raw word fills from bit 23 down with four groups of six bits, for S-boxes 1 to 4 in
        // raw[m] and 5 to 8 in raw[n].
        for (int j = 0; j < 24; ++j) {
            if (rotated[kPC2[j]]) raw[m] |= 0x800000u >> j;
            if (rotated[kPC2[j + 24]]) raw[n] |= 0x800000u >> j;
        }
    }
    // The even word receives the groups of S-boxes 1, 3, 5 and 7, the odd word those of 2, 4, 6
    // and 8, one per byte from the top. For S-box 1, bits 23 to 18 of r0 move up by 6 to bits 29
    // to 24, where f finds them with a shift of 24. These masks and the lookups in f must change
    // together.
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t r0 = raw[2 * i], r1 = raw[2 * i + 1];
        schedule[2 * i] = ((r0 & 0x00FC0000u) << 6) | ((r0 & 0x00000FC0u) << 10) |
                          ((r1 & 0x00FC0000u) >> 10) | ((r1 & 0x00000FC0u) >> 6);
        schedule[2 * i + 1] = ((r0 & 0x0003F000u) << 12) | ((r0 & 0x0000003Fu) << 16) |
                              ((r1 & 0x0003F000u) >> 4) | (r1 & 0x0000003Fu);
    }
    // The selection, its rotations and the raw subkeys all reveal key bits, so none of them should
    // stay behind on the stack.
    WipeBytes(selected, sizeof(selected));
    WipeBytes(rotated, sizeof(rotated));
    WipeBytes(raw, sizeof(raw));
}

void DESFunc(std::uint8_t block[8], const std::uint32_t schedule[32]) noexcept {
    std::uint32_t left = LoadBE32(block), right = LoadBE32(block + 4), work;
    // Initial permutation by swapping bit groups.
    work = ((left >> 4) ^ right) & 0x0F0F0F0Fu;
    // Here work marks the bits in which the two groups differ; XORing it into both sides swaps
    // them. The later steps follow the same pattern with other masks and distances.
    right ^= work;
    left ^= work << 4;
    work = ((left >> 16) ^ right) & 0x0000FFFFu;
    right ^= work;
    left ^= work << 16;
    work = ((right >> 2) ^ left) & 0x33333333u;
    left ^= work;
    right ^= work << 2;
    work = ((right >> 8) ^ left) & 0x00FF00FFu;
    left ^= work;
    right ^= work << 8;
    // The last exchange is merged with a one-bit rotation that both halves keep through all
    // rounds. In this position the expansion bits of S-box 8, which are bits 28 to 32 and bit 1 of
    // the half, are simply the low six bits of the word.
    right = RotateLeft32(right, 1);
    work = (left ^ right) & 0xAAAAAAAAu;
    left ^= work;
    right ^= work;
    left = RotateLeft32(left, 1);

    const std::uint32_t* k = schedule;
    auto f = [&](std::uint32_t x) {
        // Neighbouring expansion groups share two bits, so one word cannot serve all eight
        // lookups: x supplies S-boxes 2, 4, 6 and 8, and x rotated right by 4 supplies 1, 3, 5 and
        // 7. The 0x3F masks drop the bits in between.
        const std::uint32_t e = RotateRight32(x, 4) ^ k[0];
        const std::uint32_t g = x ^ k[1];
        // Each call uses up one subkey pair, so the 16 calls below read exactly 32 words and their
        // order matters.
        k += 2;
        return kSP[6][e & 0x3F] | kSP[4][(e >> 8) & 0x3F] | kSP[2][(e >> 16) & 0x3F] |
               kSP[0][(e >> 24) & 0x3F] | kSP[7][g & 0x3F] | kSP[5][(g >> 8) & 0x3F] |
               kSP[3][(g >> 16) & 0x3F] | kSP[1][(g >> 24) & 0x3F];
    };
    // Two rounds per pass, with the halves changing roles instead of being swapped.
    for (int round = 0; round < 8; ++round) {
        left ^= f(right);
        right ^= f(left);
    }

    // Final permutation: the steps above in reverse.
    right = RotateRight32(right, 1);
    work = (left ^ right) & 0xAAAAAAAAu;
    left ^= work;
    right ^= work;
    left = RotateRight32(left, 1);
    work = ((left >> 8) ^ right) & 0x00FF00FFu;
    right ^= work;
    left ^= work << 8;
    work = ((left >> 2) ^ right) & 0x33333333u;
    right ^= work;
    left ^= work << 2;
    work = ((right >> 16) ^ left) & 0x0000FFFFu;
    left ^= work;
    right ^= work << 16;
    work = ((right >> 4) ^ left) & 0x0F0F0F0Fu;
    left ^= work;
    right ^= work << 4;
    // The halves go out crosswise, right first. That is what lets the same routine undo its own
    // work when it is given the subkey pairs in reverse order.
    StoreBE32(block, right);
    StoreBE32(block + 4, left);
}

// ---------------------------------------------------------------------------
// Key set-up

void TCipher_1DES::BuildSchedules(const void* key, std::int32_t size, int width,
                                  const int (*plan)[2], int count) {
    // The zeros pad a short key: 20 bytes at width 24 leave bytes 20 to 23 at zero, and bytes
    // beyond width are ignored. With a size of 0 or less, key is not read. The width may be at
    // most 24, the size of this buffer.
    std::uint8_t work[24] = {};
    if (size > 0)
        std::memcpy(work, key, static_cast<std::size_t>(std::min<std::int32_t>(size, width)));
    for (int j = 0; j < count; ++j) MakeDESKey(work + 8 * plan[j][0], plan[j][1] != 0, Schedule(j));
    WipeBytes(work, sizeof(work));
}

void TCipher_1DES::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    BuildSchedules(key, size, 8, kPlan1DES, 2);
    InitEnd(iVector);
}

void TCipher_2DES::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    // TCipher_2DDES inherits this set-up, so a change to the plan reaches its block methods too.
    BuildSchedules(key, size, 16, kPlan2DES, 4);
    InitEnd(iVector);
}

void TCipher_3DES::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    // Also the set-up of TCipher_3DDES and TCipher_3TDES, which use the same six schedules.
    BuildSchedules(key, size, 24, kPlan3DES, 6);
    InitEnd(iVector);
}

void TCipher_DESX::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t work[16] = {};
    if (size > 0) std::memcpy(work, key, static_cast<std::size_t>(size));
    // Only K1 feeds the schedules. They fill the first 256 bytes of the user area, just below the
    // input whitening.
    BuildSchedules(work, 8, 8, kPlan1DES, 2);
    std::memcpy(InputWhitening(), work + 8, 8);
    std::uint8_t w[8] = {};
    for (int i = 0; i < 16; ++i) {
        // The table index has to be taken before the shift discards w[0]. For i = 0 to 6 both
        // bytes are still zero, so t is 0 and the new byte is 0xBD ^ work[i]; from i = 7 on,
        // earlier results feed back through the table.
        const std::uint8_t t = static_cast<std::uint8_t>(w[0] ^ w[1]);
        std::memmove(w, w + 1, 7);
        w[7] = static_cast<std::uint8_t>(kDESXTable[t] ^ work[i]);
    }
    std::memcpy(OutputWhitening(), w, 8);
    WipeBytes(work, sizeof(work));
    WipeBytes(w, sizeof(w));
    InitEnd(iVector);
}

// ---------------------------------------------------------------------------
// Block coding

void TCipher_1DES::EncodeBlock(void* data) {
    DESFunc(static_cast<std::uint8_t*>(data), Schedule(0));
}

void TCipher_1DES::DecodeBlock(void* data) {
    DESFunc(static_cast<std::uint8_t*>(data), Schedule(1));
}

void TCipher_2DES::EncodeBlock(void* data) {
    auto b = static_cast<std::uint8_t*>(data);
    DESFunc(b, Schedule(0));
    // Decrypting under K2 in the middle means that equal key halves cancel the first pass and
    // leave single DES.
    DESFunc(b, Schedule(1));
    DESFunc(b, Schedule(0));
}

void TCipher_2DES::DecodeBlock(void* data) {
    auto b = static_cast<std::uint8_t*>(data);
    DESFunc(b, Schedule(2));
    DESFunc(b, Schedule(3));
    DESFunc(b, Schedule(2));
}

void TCipher_3DES::EncodeBlock(void* data) {
    auto b = static_cast<std::uint8_t*>(data);
    DESFunc(b, Schedule(0));
    DESFunc(b, Schedule(1));
    DESFunc(b, Schedule(2));
}

void TCipher_3DES::DecodeBlock(void* data) {
    auto b = static_cast<std::uint8_t*>(data);
    // These were built in reverse key order as D(K3), E(K2), D(K1), so the last encoding pass is
    // undone first.
    DESFunc(b, Schedule(3));
    DESFunc(b, Schedule(4));
    DESFunc(b, Schedule(5));
}

void TCipher_2DDES::EncodeBlock(void* data) {
    auto b = static_cast<std::uint8_t*>(data);
    // The schedules come from the inherited Init; data must hold 16 bytes, two pieces.
    WidePasses(b, 2, Schedule(0), Schedule(1), Schedule(0));
}

void TCipher_2DDES::DecodeBlock(void* data) {
    auto b = static_cast<std::uint8_t*>(data);
    WidePasses(b, 2, Schedule(2), Schedule(3), Schedule(2));
}

void TCipher_3DDES::EncodeBlock(void* data) {
    auto b = static_cast<std::uint8_t*>(data);
    WidePasses(b, 2, Schedule(0), Schedule(1), Schedule(2));
}

void TCipher_3DDES::DecodeBlock(void* data) {
    auto b = static_cast<std::uint8_t*>(data);
    WidePasses(b, 2, Schedule(3), Schedule(4), Schedule(5));
}

void TCipher_3TDES::EncodeBlock(void* data) {
    auto b = static_cast<std::uint8_t*>(data);
    WidePasses(b, 3, Schedule(0), Schedule(1), Schedule(2));
}

void TCipher_3TDES::DecodeBlock(void* data) {
    auto b = static_cast<std::uint8_t*>(data);
    WidePasses(b, 3, Schedule(3), Schedule(4), Schedule(5));
}

void TCipher_DESX::EncodeBlock(void* data) {
    auto b = static_cast<std::uint8_t*>(data);
    XORBuffers(b, InputWhitening(), 8, b);
    DESFunc(b, Schedule(0));
    XORBuffers(b, OutputWhitening(), 8, b);
}

void TCipher_DESX::DecodeBlock(void* data) {
    auto b = static_cast<std::uint8_t*>(data);
    // What was XORed in last has to come off first, before the DES pass; the input whitening can
    // only be removed after it.
    XORBuffers(b, OutputWhitening(), 8, b);
    DESFunc(b, Schedule(1));
    XORBuffers(b, InputWhitening(), 8, b);
}

}  // namespace corvane
