/*
 * Encrypts and decrypts 16-byte blocks held as four 32-bit words, in eight rounds of byte
 * substitution, transposition, column mixing and key XOR. Init expands the key into nine round
 * keys and stores two schedules in the user area, encryption first and decryption 36 words later.
 * The block methods share the same helpers and differ in the schedule, the box and the mixing
 * table they use.
 */
#include "crypto/cipher/Square.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/hash/internal/SquareSBox.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t kSquareTest[32] = {
    0x43, 0x9C, 0xA6, 0xC4, 0x67, 0xE8, 0x2E, 0x47, 0x22, 0x95, 0x66, 0x85, 0x06, 0x39, 0x6A, 0xC9,
    0x18, 0x21, 0x20, 0xF7, 0x44, 0x36, 0xF1, 0x61, 0x7D, 0x14, 0x90, 0xB1, 0xA9, 0x68, 0x56, 0xC7};

}  // namespace

// The 288 bytes are two schedules of nine round keys, each key four 32-bit words: 2 * 9 * 16.
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Square, 16, 16, 288, kSquareTest)

namespace {

// theta (coefficients 2, 1, 1, 3) or its inverse (14, 9, 13, 11) on one
// word through the column tables.
std::uint32_t SquareMix(std::uint32_t w, const std::uint32_t* columns) {
    // One 256-entry table serves all four byte positions, because the column for byte n is the
    // column for byte 0 rotated left by 8 * n bits.
    return columns[w & 0xFF] ^ RotateLeft32(columns[(w >> 8) & 0xFF], 8) ^
           RotateLeft32(columns[(w >> 16) & 0xFF], 16) ^ RotateLeft32(columns[w >> 24], 24);
}

// Word j of the result takes byte j of every input word i as its byte i,
// through Box.
void SquareTransposeSub(std::uint32_t s[4], const std::uint8_t* box) {
    // Every output word reads all four input words, so the result is built aside before s is
    // overwritten. Transposing twice restores the order, so calling this again with the inverse
    // box undoes it.
    std::uint32_t n[4];
    for (int j = 0; j < 4; ++j) {
        n[j] = 0;
        for (int i = 0; i < 4; ++i)
            n[j] |= static_cast<std::uint32_t>(box[(s[i] >> (8 * j)) & 0xFF]) << (8 * i);
    }
    std::memcpy(s, n, sizeof(n));
}

}  // namespace

void TCipher_Square::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t kb[16];
    PadKey(kb, key, size);
    std::uint32_t k[9][4];
    for (int j = 0; j < 4; ++j) k[0][j] = LoadLE32(kb + 4 * j);
    for (int t = 0; t < 8; ++t) {
        // Word 0 mixes in the rotated last word and a round constant running from 1 to 128; each
        // later word then uses the new word just before it.
        k[t + 1][0] = k[t][0] ^ RotateRight32(k[t][3], 8) ^ (1u << t);
        k[t + 1][1] = k[t][1] ^ k[t + 1][0];
        k[t + 1][2] = k[t][2] ^ k[t + 1][1];
        k[t + 1][3] = k[t][3] ^ k[t + 1][2];
    }
    std::uint32_t* enc = UserWords();
    std::uint32_t* dec = enc + 36;
    for (int r = 0; r <= 8; ++r)
        for (int j = 0; j < 4; ++j) {
            // The first eight keys are stored already mixed because they are XORed after theta; K8
            // follows the last round, which has no theta, and stays raw.
            enc[4 * r + j] = r < 8 ? SquareMix(k[r][j], SquareThetaColumns()) : k[r][j];
            // Decryption: K8, K7 .. K1 as they are, then theta(K0).
            dec[4 * r + j] = r < 8 ? k[8 - r][j] : SquareMix(k[0][j], SquareThetaColumns());
        }
    std::memset(kb, 0, sizeof(kb));
    std::memset(k, 0, sizeof(k));
    InitEnd(iVector);
}

void TCipher_Square::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* rk = UserWords();
    const std::uint32_t* theta = SquareThetaColumns();
    std::uint32_t s[4];
    for (int j = 0; j < 4; ++j) s[j] = LoadLE32(d + 4 * j) ^ rk[j];
    for (int r = 1; r <= 7; ++r) {
        SquareTransposeSub(s, SquareSBox);
        for (int j = 0; j < 4; ++j) s[j] = SquareMix(s[j], theta) ^ rk[4 * r + j];
    }
    SquareTransposeSub(s, SquareSBox);
    for (int j = 0; j < 4; ++j) StoreLE32(d + 4 * j, s[j] ^ rk[32 + j]);
}

void TCipher_Square::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* rk = UserWords() + 36;
    const std::uint32_t* thetaInverse = SquareThetaInverseColumns();
    std::uint32_t s[4];
    for (int j = 0; j < 4; ++j) s[j] = LoadLE32(d + 4 * j) ^ rk[j];
    SquareTransposeSub(s, SquareSBoxInverse);
    for (int r = 1; r <= 7; ++r) {
        // Theta is linear, so the inverse turns theta(y) ^ theta(K) into y ^ K, and the raw key
        // from the decryption schedule then leaves y.
        for (int j = 0; j < 4; ++j) s[j] = SquareMix(s[j], thetaInverse) ^ rk[4 * r + j];
        SquareTransposeSub(s, SquareSBoxInverse);
    }
    for (int j = 0; j < 4; ++j) StoreLE32(d + 4 * j, s[j] ^ rk[32 + j]);
}

}  // namespace corvane
