/*
 * Codes 8-byte blocks with GOST 28147-89, a Feistel cipher of 32 rounds over two 32-bit halves.
 * Init stores the key as eight words, and the rounds use these directly; encoding and decoding
 * differ only in the order of the words. The round function reads four lookup tables that are
 * built once and shared by all instances.
 */
#include "crypto/cipher/Gost.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t kGostTest[32] = {
    0xB3, 0x03, 0xA0, 0x3F, 0xB5, 0x7B, 0x91, 0x4D, 0x97, 0x51, 0x24, 0x40, 0xBD, 0xCF, 0x25, 0x15,
    0x34, 0x05, 0x9C, 0xF8, 0xAB, 0x10, 0x86, 0x9F, 0xF2, 0x80, 0x47, 0x84, 0x47, 0x9B, 0x1A, 0xD1};

}  // namespace

CORVANE_DEFINE_CIPHER_CLASS(TCipher_Gost, 8, 32, 32, kGostTest)

namespace {

// Row 0 substitutes the lowest nibble of the round input and row 7 the highest.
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
    GostTables() {
        for (int k = 0; k < 4; ++k)
            for (int x = 0; x < 256; ++x) {
                // For k = 0 and x = 0x21, row 1 maps the high nibble 2 to 4 and row 0 the low
                // nibble 1 to 10, so v is 0x4A and the entry, rotated by 11, is 0x25000.
                const std::uint32_t v = static_cast<std::uint32_t>(kGostSBoxes[2 * k + 1][x >> 4])
                                            << 4 |
                                        kGostSBoxes[2 * k][x & 15];
                T[k][x] = RotateLeft32(v << (8 * k), 11);
            }
    }
};

// Built on the first call; C++ makes the initialization of a local static thread-safe.
const GostTables& Gost() {
    static const GostTables tables;
    return tables;
}

// The four entries occupy separate bits, so XOR simply joins them. Callers pass half plus key
// word, wrapping modulo 2^32.
inline std::uint32_t GostF(const GostTables& g, std::uint32_t x) {
    return g.T[0][x & 0xFF] ^ g.T[1][(x >> 8) & 0xFF] ^ g.T[2][(x >> 16) & 0xFF] ^ g.T[3][x >> 24];
}

}  // namespace

void TCipher_Gost::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t k[32];
    PadKey(k, key, size);
    for (int i = 0; i < 8; ++i) UserWords()[i] = LoadLE32(k + 4 * i);
    std::memset(k, 0, sizeof(k));
    InitEnd(iVector);
}

void TCipher_Gost::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const GostTables& g = Gost();
    const std::uint32_t* k = UserWords();
    std::uint32_t n1 = LoadLE32(d);
    std::uint32_t n2 = LoadLE32(d + 4);
    // 24 rounds with the key words ascending, then 8 descending. The halves swap roles instead of
    // places, so each pass of the inner loop makes two rounds.
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < 8; i += 2) {
            n2 ^= GostF(g, n1 + k[i]);
            n1 ^= GostF(g, n2 + k[i + 1]);
        }
    for (int i = 7; i > 0; i -= 2) {
        n2 ^= GostF(g, n1 + k[i]);
        n1 ^= GostF(g, n2 + k[i - 1]);
    }
    // Stored crosswise, so that DecodeBlock loads the halves in the roles its first round needs:
    // it starts with k[0], the word used last here.
    StoreLE32(d, n2);
    StoreLE32(d + 4, n1);
}

void TCipher_Gost::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const GostTables& g = Gost();
    const std::uint32_t* k = UserWords();
    std::uint32_t n1 = LoadLE32(d);
    std::uint32_t n2 = LoadLE32(d + 4);
    // The reverse of the encoding order: one ascending pass, then three descending ones.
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

}  // namespace corvane
