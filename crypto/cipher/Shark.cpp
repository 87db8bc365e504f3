/*
 * Encrypts and decrypts 8-byte blocks by XORing round keys and looking up tables that join
 * substitution with diffusion. Init derives seven round keys by running the cipher itself over the
 * padded key, then stores an encryption schedule followed by a decryption schedule in the user
 * area. Both block methods hand their schedule to SharkCrypt, which serves either direction
 * depending on the keys, tables and S-box it gets, so Init must come first.
 */
#include "crypto/cipher/Shark.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/cipher/internal/BlockCipherTables.h"
#include "crypto/hash/internal/SquareSBox.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t kSharkTest[32] = {
    0xD9, 0x65, 0x21, 0xAA, 0xC0, 0xC3, 0x84, 0x60, 0x9D, 0xCE, 0x1F, 0x8B, 0xFB, 0xAB, 0x18, 0x3F,
    0xA1, 0x21, 0xAC, 0xF8, 0x53, 0x49, 0xC0, 0x6F, 0x27, 0x3A, 0x89, 0x15, 0xD3, 0x7A, 0xE9, 0x0B};

}  // namespace

CORVANE_DEFINE_CIPHER_CLASS(TCipher_Shark, 8, 16, 112, kSharkTest)

namespace {

// The round tables: the S-box followed by the diffusion matrix, one table
// per byte position (position 0 is the most significant byte), for
// encryption and (with the inverses) decryption.
struct SharkTables {
    std::uint64_t Enc[8][256];
    std::uint64_t Dec[8][256];
    SharkTables() {
        for (int k = 0; k < 8; ++k)
            for (int x = 0; x < 256; ++x) {
                std::uint64_t e = 0;
                std::uint64_t d = 0;
                for (int i = 0; i < 8; ++i) {
                    e |= static_cast<std::uint64_t>(SquareGFMul(SharkG[i][k], SquareSBox[x]))
                         << (8 * (7 - i));
                    d |= static_cast<std::uint64_t>(
                             SquareGFMul(SharkGInverse[i][k], SquareSBoxInverse[x]))
                         << (8 * (7 - i));
                }
                Enc[k][x] = e;
                Dec[k][x] = d;
            }
    }
};

const SharkTables& Shark() {
    static const SharkTables tables;
    return tables;
}

// Multiplies by the inverse matrix alone, with no S-box. Init uses it to move a round key across
// the diffusion step.
std::uint64_t SharkTransform(std::uint64_t x) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint8_t v = 0;
        for (int j = 0; j < 8; ++j)
            v ^= SquareGFMul(SharkGInverse[i][j], static_cast<std::uint8_t>(x >> (8 * (7 - j))));
        r |= static_cast<std::uint64_t>(v) << (8 * (7 - i));
    }
    return r;
}

std::uint64_t SharkCrypt(std::uint64_t x, const std::uint64_t* keys, const std::uint64_t (*t)[256],
                         const std::uint8_t* sbox) {
    for (int r = 0; r < 5; ++r) {
        x ^= keys[r];
        std::uint64_t y = 0;
        for (int k = 0; k < 8; ++k) y ^= t[k][(x >> (8 * (7 - k))) & 0xFF];
        x = y;
    }
    // The last round substitutes bytes without diffusion, which is why it uses the plain S-box
    // instead of the tables.
    x ^= keys[5];
    std::uint64_t y = 0;
    for (int k = 0; k < 8; ++k)
        y |= static_cast<std::uint64_t>(sbox[(x >> (8 * k)) & 0xFF]) << (8 * k);
    return y ^ keys[6];
}

}  // namespace

void TCipher_Shark::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    const SharkTables& t = Shark();
    std::uint8_t k[16];
    PadKey(k, key, size);
    std::uint64_t ik[7];
    for (int i = 0; i < 7; ++i) ik[i] = t.Enc[0][i];
    ik[6] = SharkTransform(ik[6]);
    std::uint64_t* enc = reinterpret_cast<std::uint64_t*>(UserWords());
    std::uint64_t* dec = enc + 7;
    std::uint64_t x = 0;
    for (int r = 0; r < 7; ++r) {
        std::uint64_t m = 0;
        // Key bytes are taken from offset 1 and wrap: r = 0 reads bytes 1 to 8, r = 1 reads 9 to
        // 15 and then 0, and r = 2 starts again at 1.
        for (int b = 0; b < 8; ++b) m = m << 8 | k[(1 + 8 * r + b) % 16];
        // Each round key is chained from the one before, with zero as the start: the previous
        // result is encrypted under the fixed keys ik and XORed with the key word.
        x = m ^ SharkCrypt(x, ik, t.Enc, SquareSBox);
        enc[r] = x;
    }
    // This must follow the loop, which chains on the untransformed value, and precede dec[0],
    // which needs the transformed one.
    enc[6] = SharkTransform(enc[6]);
    dec[0] = enc[6];
    dec[6] = enc[0];
    // The inverse matrix is linear, so decryption can undo diffusion before removing a key if that
    // key is transformed too. The outer keys, dec[0] and dec[6], touch no diffusion step and are
    // copied unchanged.
    for (int r = 1; r <= 5; ++r) dec[r] = SharkTransform(enc[6 - r]);
    std::memset(k, 0, sizeof(k));
    std::memset(ik, 0, sizeof(ik));
    InitEnd(iVector);
}

void TCipher_Shark::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const auto* enc = reinterpret_cast<const std::uint64_t*>(UserWords());
    StoreLE64(d, SharkCrypt(LoadLE64(d), enc, Shark().Enc, SquareSBox));
}

void TCipher_Shark::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const auto* dec = reinterpret_cast<const std::uint64_t*>(UserWords()) + 7;
    StoreLE64(d, SharkCrypt(LoadLE64(d), dec, Shark().Dec, SquareSBoxInverse));
}

}  // namespace corvane
