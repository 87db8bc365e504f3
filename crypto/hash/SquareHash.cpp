/*
 * Digests bytes in 16-byte blocks by running each block through eight rounds whose keys come from
 * the current chaining value. AddData passes full blocks to Compress; Finish pads the rest, puts
 * the bit length in the last 8 bytes and compresses again. Init must run before the first message
 * too, because a new object's digest_ holds zeros and not the starting words.
 */
#include "crypto/hash/SquareHash.h"

#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/hash/internal/BlockFeed.h"
#include "crypto/hash/internal/SquareSBox.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using blockbytes::LoadLE32;
using blockbytes::StoreLE64;

namespace {

// Digests of HashTestInput.
const std::uint8_t kSquareTest[16] = {0xDF, 0xC4, 0xAC, 0x23, 0x09, 0xC5, 0xA4, 0x77,
                                      0x72, 0x42, 0x8E, 0xA0, 0x9E, 0xEC, 0xE3, 0x57};

}  // namespace

CORVANE_DEFINE_HASH_CLASS(THash_Square, 16, kSquareTest)

namespace {

// Square's linear map theta on one word, through the column table T of
// SquareThetaColumns (T(x) has the bytes 2x, x, x, 3x, low byte first).
inline std::uint32_t SquareTheta(const std::uint32_t* t, std::uint32_t w) {
    // A byte at position n uses its table entry rotated by 8n bits, so one table serves all four
    // positions: w = 0x00000100 takes T(1) = 0x03010102 and gives 0x01010203.
    return t[w & 0xFF] ^ RotateLeft32(t[(w >> 8) & 0xFF], 8) ^
           RotateLeft32(t[(w >> 16) & 0xFF], 16) ^ RotateLeft32(t[w >> 24], 24);
}

}  // namespace

THash_Square::~THash_Square() {
    WipeBytes(digest_, sizeof(digest_));
    WipeBytes(buffer_, sizeof(buffer_));
}

void THash_Square::Init() {
    std::memset(buffer_, 0, sizeof(buffer_));
    digest_[0] = 0x67452301;
    digest_[1] = 0xEFCDAB89;
    digest_[2] = 0x98BADCFE;
    digest_[3] = 0x10325476;
    count_ = 0;
}

void THash_Square::Compress(const std::uint8_t* block) {
    const std::uint32_t* t = SquareThetaColumns();
    std::uint32_t k[9][4];
    for (int j = 0; j < 4; ++j) k[0][j] = digest_[j];
    for (int r = 1; r <= 8; ++r) {
        k[r][0] = k[r - 1][0] ^ RotateRight32(k[r - 1][3], 8) ^ (1u << (r - 1));
        k[r][1] = k[r - 1][1] ^ k[r][0];
        k[r][2] = k[r - 1][2] ^ k[r][1];
        k[r][3] = k[r - 1][3] ^ k[r][2];
    }
    // Theta may go over the keys only once the whole schedule exists, since each key is derived
    // from the untransformed one before it. Key 8 is left out because the last round has no theta.
    for (int r = 0; r < 8; ++r)
        for (auto& w : k[r]) w = SquareTheta(t, w);

    std::uint32_t a[4];
    for (int j = 0; j < 4; ++j) a[j] = LoadLE32(block + 4 * j) ^ k[0][j];
    for (int r = 1; r <= 7; ++r) {
        std::uint32_t u[4];
        for (int j = 0; j < 4; ++j) {
            std::uint32_t w = k[r][j];
            // Byte j of a[i] lands in column i of u[j], so each new word draws on all four old
            // ones; a must stay unchanged until u is complete.
            for (int i = 0; i < 4; ++i)
                w ^= RotateLeft32(t[SquareSBox[(a[i] >> (8 * j)) & 0xFF]], 8 * i);
            u[j] = w;
        }
        std::memcpy(a, u, sizeof(a));
    }
    for (int j = 0; j < 4; ++j) {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w |= static_cast<std::uint32_t>(SquareSBox[(a[i] >> (8 * j)) & 0xFF]) << (8 * i);
        digest_[j] = (k[8][j] ^ w) ^ block[j];
    }
    WipeBytes(k, sizeof(k));
    WipeBytes(a, sizeof(a));
}

void THash_Square::AddData(const void* data, std::int32_t size) {
    blockfeed::FeedBlocks<16>(count_, buffer_, data, size,
                              [this](const std::uint8_t* b) { Compress(b); });
}

void THash_Square::Finish() {
    blockfeed::PadToTail<16>(count_, buffer_, 0x80, 8,
                             [this](const std::uint8_t* block) { Compress(block); });
    StoreLE64(buffer_ + 8, count_ * 8);
    Compress(buffer_);
    std::memset(buffer_, 0, sizeof(buffer_));
}

}  // namespace corvane
