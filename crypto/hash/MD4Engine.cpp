/*
 * Implements MD4, MD5, four RIPEMD variants, SHA-0 and SHA-1 on one shared 64-byte block engine.
 * THash_MD4 supplies the start values, the buffering and the padding, and calls Transform for each
 * full block; the other classes replace Transform and, where needed, Init, AddData or Finish. All
 * of them chain through digest_, using its first 4, 5, 8 or 10 words. Init must run before each
 * message, AddData may then be called repeatedly, and Finish leaves the digest in digest_, which
 * is no longer a state that can take more data.
 */
#include "crypto/hash/MD4Engine.h"

#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/hash/internal/BlockFeed.h"
#include "crypto/hash/internal/ShaBlocks.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using blockbytes::LoadBE32;

namespace {

// All the algorithms here share this block size, which is also the 16 words each Transform loads.
constexpr std::size_t kBlock = 64;

// Digests of HashTestInput, the classes' self-test values.
const std::uint8_t kMD4Test[16] = {0x25, 0xEA, 0xBF, 0xCC, 0x8C, 0xC9, 0x6F, 0xD9,
                                   0x2D, 0xCF, 0x7E, 0xBD, 0x7F, 0x87, 0x7C, 0x7C};
const std::uint8_t kMD5Test[16] = {0x3E, 0xD8, 0x34, 0x8C, 0xD2, 0xA4, 0x45, 0xD6,
                                   0x75, 0x5D, 0x4B, 0xC9, 0xFE, 0xDC, 0xC2, 0xC6};
const std::uint8_t kRipeMD128Test[16] = {0xCF, 0xA0, 0x32, 0xCF, 0xD0, 0x8F, 0x87, 0x3A,
                                         0x78, 0xDF, 0x13, 0xE7, 0xEB, 0xCD, 0x98, 0x0F};
const std::uint8_t kRipeMD160Test[20] = {0x19, 0x54, 0xDE, 0xBC, 0x1B, 0x55, 0x35,
                                         0x30, 0x08, 0x1D, 0x9B, 0x80, 0x70, 0xA0,
                                         0xF2, 0x4A, 0x9D, 0xF7, 0x34, 0x04};
const std::uint8_t kRipeMD256Test[32] = {
    0xC3, 0xB1, 0xD7, 0xAC, 0xA8, 0x9A, 0x47, 0x7A, 0x38, 0xD3, 0x6D, 0x39, 0xEF, 0x00, 0xFB, 0x45,
    0xFC, 0x4E, 0xC3, 0x1A, 0x71, 0x21, 0xDB, 0x9E, 0x1C, 0x76, 0xC5, 0xDE, 0x99, 0x88, 0x18, 0xC2};
const std::uint8_t kRipeMD320Test[40] = {
    0xB7, 0xBD, 0x2C, 0x75, 0xB7, 0x13, 0x50, 0x91, 0xE4, 0x67, 0x09, 0x46, 0xF1, 0x41,
    0x5A, 0x48, 0x45, 0xDF, 0x8E, 0x07, 0xBA, 0x67, 0x4E, 0xA9, 0xFD, 0x66, 0xED, 0x01,
    0xD9, 0x6F, 0x23, 0x20, 0xB5, 0x11, 0x12, 0xC5, 0xA7, 0x41, 0xA6, 0x5C};
const std::uint8_t kSHATest[20] = {0xDC, 0x1F, 0x7D, 0x7C, 0x96, 0xDD, 0xC7, 0xFC, 0x4D, 0x0A,
                                   0xF2, 0xCC, 0x12, 0xE7, 0xF7, 0x66, 0x5B, 0xB1, 0x85, 0xAC};
const std::uint8_t kSHA1Test[20] = {0x9A, 0x01, 0x2E, 0x63, 0x96, 0x2A, 0x92, 0xEB, 0xD8, 0x2E,
                                    0xF0, 0xBC, 0x1C, 0xA4, 0x51, 0x6A, 0x08, 0x69, 0x2E, 0x68};

inline void LoadWordsLE(const std::uint8_t* block, std::uint32_t x[16]) noexcept {
    // Copies the bytes as they lie, so the words are little-endian values on a little-endian host.
    // memcpy also lets callers pass a pointer into their own data at any alignment.
    std::memcpy(x, block, kBlock);
}

inline std::uint32_t Rol(std::uint32_t v, int n) noexcept {
    return RotateLeft32(v, n);
}

// The five Boolean functions of the RIPEMD lines.
inline std::uint32_t RF1(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}
inline std::uint32_t RF2(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // A bitwise choice: where x has a 1 the bit comes from y, elsewhere from z. RF4 below is the
    // same choice with z as the selector, between x and y.
    return (x & y) | (~x & z);
}
inline std::uint32_t RF3(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x | ~y) ^ z;
}
inline std::uint32_t RF4(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & z) | (y & ~z);
}
inline std::uint32_t RF5(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ (y | ~z);
}

// Function j of the 80 steps (left line); the right line runs them backwards.
inline std::uint32_t RipeF(int round, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // The left line passes its round number r. The right line passes 4 - r in the five-round
    // variants and 3 - r in the four-round ones, so it starts with RF5 or RF4 and ends with RF1.
    // The default case serves round 4.
    switch (round) {
        case 0:
            return RF1(x, y, z);
        case 1:
            return RF2(x, y, z);
        case 2:
            return RF3(x, y, z);
        case 3:
            return RF4(x, y, z);
        default:
            return RF5(x, y, z);
    }
}

// Message word order and rotation amounts of the two RIPEMD lines.
constexpr std::uint8_t kRL[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                                  7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                                  3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                                  1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
                                  4, 0,  5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
// In both order tables each row of 16 names every message word once, so each round of a line takes
// in the whole block. The variants with 64 steps stop after the fourth row.
constexpr std::uint8_t kRR[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                                  6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                                  15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                                  8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                                  12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
// The rotation amounts, indexed by step like the order tables, all lie between 5 and 15, so no
// step rotates by 0 or by a full word.
constexpr std::uint8_t kSL[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                                  7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                                  11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                                  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                                  9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr std::uint8_t kSR[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                                  9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                                  9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                                  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
                                  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
// One additive constant per round. The four-round variants use the first four of this left-line
// table as they are.
constexpr std::uint32_t kKL[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr std::uint32_t kKR160[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};
// The right line adds zero in its last round. With four rounds that is round 3, where the
// five-round table still has 0x7A6D76E9, so the four-round variants cannot simply use a prefix of
// kKR160.
constexpr std::uint32_t kKR128[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

// One step of a four-word RIPEMD line (RIPEMD-128/256).
#define RIPE4_STEP(a, b, c, d, f, x, k, s)     \
    do {                                       \
        (a) = Rol((a) + (f) + (x) + (k), (s)); \
        std::uint32_t t_ = (a);                \
        (a) = (d);                             \
        (d) = (c);                             \
        (c) = (b);                             \
        (b) = t_;                              \
    } while (0)

// One step of a five-word RIPEMD line (RIPEMD-160/320).
#define RIPE5_STEP(a, b, c, d, e, f, x, k, s)                     \
    do {                                                          \
        std::uint32_t t_ = Rol((a) + (f) + (x) + (k), (s)) + (e); \
        (a) = (e);                                                \
        (e) = (d);                                                \
        (d) = Rol((c), 10);                                       \
        (c) = (b);                                                \
        (b) = t_;                                                 \
    } while (0)

}  // namespace

// The size given for each class equals the length of its test array and the number of digest_
// bytes that Transform keeps up to date: 16 bytes are 4 words, 40 bytes are 10.
CORVANE_DEFINE_HASH_CLASS(THash_MD4, 16, kMD4Test)
CORVANE_DEFINE_HASH_CLASS(THash_MD5, 16, kMD5Test)
CORVANE_DEFINE_HASH_CLASS(THash_RipeMD128, 16, kRipeMD128Test)
CORVANE_DEFINE_HASH_CLASS(THash_RipeMD160, 20, kRipeMD160Test)
CORVANE_DEFINE_HASH_CLASS(THash_RipeMD256, 32, kRipeMD256Test)
CORVANE_DEFINE_HASH_CLASS(THash_RipeMD320, 40, kRipeMD320Test)
CORVANE_DEFINE_HASH_CLASS(THash_SHA, 20, kSHATest)
CORVANE_DEFINE_HASH_CLASS(THash_SHA1, 20, kSHA1Test)

// ---------------------------------------------------------------------------
// The block engine

THash_MD4::~THash_MD4() {
    // Clears the chaining words and any message bytes still buffered, which would otherwise
    // outlive the object in memory.
    WipeBytes(digest_, sizeof(digest_));
    WipeBytes(buffer_, sizeof(buffer_));
    count_ = 0;
}

void THash_MD4::Init() {
    std::memset(buffer_, 0, sizeof(buffer_));
    count_ = 0;
    // One list serves nearly all variants. MD4, MD5 and RIPEMD-128 read the first four words, the
    // SHA pair and RIPEMD-160 the first five, and RIPEMD-320 all ten, with its second line
    // starting at word 5. RIPEMD-256 needs its second line at word 4 and corrects that in its own
    // Init.
    static constexpr std::uint32_t start[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                                0xC3D2E1F0, 0x76543210, 0xFEDCBA98, 0x89ABCDEF,
                                                0x01234567, 0x3C2D1E0F};
    // The copy length is that of digest_, so digest_ must not grow beyond the ten words listed.
    std::memcpy(digest_, start, sizeof(digest_));
}

void THash_MD4::AddData(const void* data, std::int32_t size) {
    // A partial block waits in buffer_ until later data completes it, so how the caller splits a
    // message does not change the digest. The lambda reaches the Transform of the actual class.
    blockfeed::FeedBlocks<kBlock>(count_, buffer_, data, size,
                                  [this](const std::uint8_t* block) { Transform(block); });
}

// Completes the message for both byte orders; only the placing of the length differs between the
// MD and RIPEMD classes and the SHA ones.
void THash_MD4::FinishBlocks(bool bigEndianLength) {
    // The marker byte 0x80 and zeros fill the block up to byte 56, leaving 8 bytes for the length.
    // With 60 bytes pending they do not fit, so that block is compressed through the callback and
    // the length goes into a further one.
    blockfeed::PadToTail<kBlock>(count_, buffer_, 0x80, 56,
                                 [this](const std::uint8_t* block) { Transform(block); });
    // Counts message bits only, so count_ must not include the padding.
    const std::uint64_t bits = count_ * 8;
    for (int i = 0; i < 8; ++i) {
        const auto byte = static_cast<std::uint8_t>(bits >> (8 * i));
        // Byte i of the length, lowest first, goes to 56 + i or, mirrored, to 63 - i. A 3-byte
        // message has 24 bits, so 0x18 lands in byte 56 for little-endian and in byte 63 for
        // big-endian, and the other seven bytes are zero.
        buffer_[bigEndianLength ? 63 - i : 56 + i] = byte;
    }
    Transform(buffer_);
    // The last block can hold message bytes, so it is cleared once it has been compressed.
    std::memset(buffer_, 0, sizeof(buffer_));
}

void THash_MD4::Finish() {
    // The MD and RIPEMD digests are little-endian words, so on a little-endian host digest_ needs
    // no conversion afterwards.
    FinishBlocks(false);
}

// ---------------------------------------------------------------------------
// MD4 (RFC 1320)

void THash_MD4::Transform(const std::uint8_t* block) {
    std::uint32_t x[16];
    LoadWordsLE(block, x);
    std::uint32_t a = digest_[0], b = digest_[1], c = digest_[2], d = digest_[3];
#define MD4_F(x_, y_, z_) (((x_) & (y_)) | (~(x_) & (z_)))
#define MD4_G(x_, y_, z_) (((x_) & (y_)) | ((x_) & (z_)) | ((y_) & (z_)))
#define MD4_H(x_, y_, z_) ((x_) ^ (y_) ^ (z_))
// Each step changes only its first argument. The calls rotate the names a, d, c, b instead of
// moving values between variables, so after every four steps the names are back in their starting
// places.
#define MD4_R1(a_, b_, c_, d_, k, s) a_ = Rol(a_ + MD4_F(b_, c_, d_) + x[k], s)
#define MD4_R2(a_, b_, c_, d_, k, s) a_ = Rol(a_ + MD4_G(b_, c_, d_) + x[k] + 0x5A827999u, s)
#define MD4_R3(a_, b_, c_, d_, k, s) a_ = Rol(a_ + MD4_H(b_, c_, d_) + x[k] + 0x6ED9EBA1u, s)
    // clang-format off
    MD4_R1(a, b, c, d, 0, 3);  MD4_R1(d, a, b, c, 1, 7);  MD4_R1(c, d, a, b, 2, 11);  MD4_R1(b, c, d, a, 3, 19);
    MD4_R1(a, b, c, d, 4, 3);  MD4_R1(d, a, b, c, 5, 7);  MD4_R1(c, d, a, b, 6, 11);  MD4_R1(b, c, d, a, 7, 19);
    MD4_R1(a, b, c, d, 8, 3);  MD4_R1(d, a, b, c, 9, 7);  MD4_R1(c, d, a, b, 10, 11); MD4_R1(b, c, d, a, 11, 19);
    MD4_R1(a, b, c, d, 12, 3); MD4_R1(d, a, b, c, 13, 7); MD4_R1(c, d, a, b, 14, 11); MD4_R1(b, c, d, a, 15, 19);

    // Round 2 walks the block as a 4 by 4 table by columns: 0, 4, 8, 12, then 1, 5, 9, 13, and so
    // on.
    MD4_R2(a, b, c, d, 0, 3);  MD4_R2(d, a, b, c, 4, 5);  MD4_R2(c, d, a, b, 8, 9);   MD4_R2(b, c, d, a, 12, 13);
    MD4_R2(a, b, c, d, 1, 3);  MD4_R2(d, a, b, c, 5, 5);  MD4_R2(c, d, a, b, 9, 9);   MD4_R2(b, c, d, a, 13, 13);
    MD4_R2(a, b, c, d, 2, 3);  MD4_R2(d, a, b, c, 6, 5);  MD4_R2(c, d, a, b, 10, 9);  MD4_R2(b, c, d, a, 14, 13);
    MD4_R2(a, b, c, d, 3, 3);  MD4_R2(d, a, b, c, 7, 5);  MD4_R2(c, d, a, b, 11, 9);  MD4_R2(b, c, d, a, 15, 13);

    // Round 3 takes the words in bit-reversed order: step 1 is binary 0001 and reads word 8
    // (1000), step 2 reads word 4, step 3 word 12.
    MD4_R3(a, b, c, d, 0, 3);  MD4_R3(d, a, b, c, 8, 9);  MD4_R3(c, d, a, b, 4, 11);  MD4_R3(b, c, d, a, 12, 15);
    MD4_R3(a, b, c, d, 2, 3);  MD4_R3(d, a, b, c, 10, 9); MD4_R3(c, d, a, b, 6, 11);  MD4_R3(b, c, d, a, 14, 15);
    MD4_R3(a, b, c, d, 1, 3);  MD4_R3(d, a, b, c, 9, 9);  MD4_R3(c, d, a, b, 5, 11);  MD4_R3(b, c, d, a, 13, 15);
    MD4_R3(a, b, c, d, 3, 3);  MD4_R3(d, a, b, c, 11, 9); MD4_R3(c, d, a, b, 7, 11);  MD4_R3(b, c, d, a, 15, 15);
    // clang-format on
#undef MD4_F
#undef MD4_G
#undef MD4_H
#undef MD4_R1
#undef MD4_R2
#undef MD4_R3
    // The state from before the block is added back, so the next block depends on all earlier
    // ones. Words 4 to 9 of digest_ stay unused here.
    digest_[0] += a;
    digest_[1] += b;
    digest_[2] += c;
    digest_[3] += d;
}

// ---------------------------------------------------------------------------
// MD5 (RFC 1321)

namespace hashdetail {

// A free function over a plain four-word state, so the compression can run without a hash object.
// It reads exactly 64 bytes and does no padding; the caller must set the start values and finish
// the message.
void MD5Compress(std::uint32_t state[4], const std::uint8_t* block) noexcept {
    std::uint32_t x[16];
    LoadWordsLE(block, x);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
// The same bitwise choice as (x & y) | (~x & z), written with one operation less: where x is 0 the
// result is z, where x is 1 the two z terms cancel and leave y. MD5_G does this with z as the
// selector.
#define MD5_F(x_, y_, z_) ((z_) ^ ((x_) & ((y_) ^ (z_))))
#define MD5_G(x_, y_, z_) ((y_) ^ ((z_) & ((x_) ^ (y_))))
#define MD5_H(x_, y_, z_) ((x_) ^ (y_) ^ (z_))
#define MD5_I(x_, y_, z_) ((y_) ^ ((x_) | ~(z_)))
// Unlike an MD4 step, this adds b after the rotation, so each result depends directly on the one
// before it. Every step also has its own constant t.
#define MD5_STEP(f, a_, b_, c_, d_, k, s, t) a_ = b_ + Rol(a_ + f(b_, c_, d_) + x[k] + (t), s)
    MD5_STEP(MD5_F, a, b, c, d, 0, 7, 0xD76AA478u);
    MD5_STEP(MD5_F, d, a, b, c, 1, 12, 0xE8C7B756u);
    MD5_STEP(MD5_F, c, d, a, b, 2, 17, 0x242070DBu);
    MD5_STEP(MD5_F, b, c, d, a, 3, 22, 0xC1BDCEEEu);
    MD5_STEP(MD5_F, a, b, c, d, 4, 7, 0xF57C0FAFu);
    MD5_STEP(MD5_F, d, a, b, c, 5, 12, 0x4787C62Au);
    MD5_STEP(MD5_F, c, d, a, b, 6, 17, 0xA8304613u);
    MD5_STEP(MD5_F, b, c, d, a, 7, 22, 0xFD469501u);
    MD5_STEP(MD5_F, a, b, c, d, 8, 7, 0x698098D8u);
    MD5_STEP(MD5_F, d, a, b, c, 9, 12, 0x8B44F7AFu);
    MD5_STEP(MD5_F, c, d, a, b, 10, 17, 0xFFFF5BB1u);
    MD5_STEP(MD5_F, b, c, d, a, 11, 22, 0x895CD7BEu);
    MD5_STEP(MD5_F, a, b, c, d, 12, 7, 0x6B901122u);
    MD5_STEP(MD5_F, d, a, b, c, 13, 12, 0xFD987193u);
    MD5_STEP(MD5_F, c, d, a, b, 14, 17, 0xA679438Eu);
    MD5_STEP(MD5_F, b, c, d, a, 15, 22, 0x49B40821u);

    // Step i of this round, counted from 0, reads word (5i + 1) mod 16: 1, 6, 11, then 16 wraps to
    // 0.
    MD5_STEP(MD5_G, a, b, c, d, 1, 5, 0xF61E2562u);
    MD5_STEP(MD5_G, d, a, b, c, 6, 9, 0xC040B340u);
    MD5_STEP(MD5_G, c, d, a, b, 11, 14, 0x265E5A51u);
    MD5_STEP(MD5_G, b, c, d, a, 0, 20, 0xE9B6C7AAu);
    MD5_STEP(MD5_G, a, b, c, d, 5, 5, 0xD62F105Du);
    MD5_STEP(MD5_G, d, a, b, c, 10, 9, 0x02441453u);
    MD5_STEP(MD5_G, c, d, a, b, 15, 14, 0xD8A1E681u);
    MD5_STEP(MD5_G, b, c, d, a, 4, 20, 0xE7D3FBC8u);
    MD5_STEP(MD5_G, a, b, c, d, 9, 5, 0x21E1CDE6u);
    MD5_STEP(MD5_G, d, a, b, c, 14, 9, 0xC33707D6u);
    MD5_STEP(MD5_G, c, d, a, b, 3, 14, 0xF4D50D87u);
    MD5_STEP(MD5_G, b, c, d, a, 8, 20, 0x455A14EDu);
    MD5_STEP(MD5_G, a, b, c, d, 13, 5, 0xA9E3E905u);
    MD5_STEP(MD5_G, d, a, b, c, 2, 9, 0xFCEFA3F8u);
    MD5_STEP(MD5_G, c, d, a, b, 7, 14, 0x676F02D9u);
    MD5_STEP(MD5_G, b, c, d, a, 12, 20, 0x8D2A4C8Au);

    // Here the word is (3i + 5) mod 16: 5, 8, 11, 14, then 17 wraps to 1.
    MD5_STEP(MD5_H, a, b, c, d, 5, 4, 0xFFFA3942u);
    MD5_STEP(MD5_H, d, a, b, c, 8, 11, 0x8771F681u);
    MD5_STEP(MD5_H, c, d, a, b, 11, 16, 0x6D9D6122u);
    MD5_STEP(MD5_H, b, c, d, a, 14, 23, 0xFDE5380Cu);
    MD5_STEP(MD5_H, a, b, c, d, 1, 4, 0xA4BEEA44u);
    MD5_STEP(MD5_H, d, a, b, c, 4, 11, 0x4BDECFA9u);
    MD5_STEP(MD5_H, c, d, a, b, 7, 16, 0xF6BB4B60u);
    MD5_STEP(MD5_H, b, c, d, a, 10, 23, 0xBEBFBC70u);
    MD5_STEP(MD5_H, a, b, c, d, 13, 4, 0x289B7EC6u);
    MD5_STEP(MD5_H, d, a, b, c, 0, 11, 0xEAA127FAu);
    MD5_STEP(MD5_H, c, d, a, b, 3, 16, 0xD4EF3085u);
    MD5_STEP(MD5_H, b, c, d, a, 6, 23, 0x04881D05u);
    MD5_STEP(MD5_H, a, b, c, d, 9, 4, 0xD9D4D039u);
    MD5_STEP(MD5_H, d, a, b, c, 12, 11, 0xE6DB99E5u);
    MD5_STEP(MD5_H, c, d, a, b, 15, 16, 0x1FA27CF8u);
    MD5_STEP(MD5_H, b, c, d, a, 2, 23, 0xC4AC5665u);

    // Here the word is 7i mod 16: 0, 7, 14, then 21 wraps to 5. In each round every word is used
    // once, so a mistyped index shows up as a repeated one.
    MD5_STEP(MD5_I, a, b, c, d, 0, 6, 0xF4292244u);
    MD5_STEP(MD5_I, d, a, b, c, 7, 10, 0x432AFF97u);
    MD5_STEP(MD5_I, c, d, a, b, 14, 15, 0xAB9423A7u);
    MD5_STEP(MD5_I, b, c, d, a, 5, 21, 0xFC93A039u);
    MD5_STEP(MD5_I, a, b, c, d, 12, 6, 0x655B59C3u);
    MD5_STEP(MD5_I, d, a, b, c, 3, 10, 0x8F0CCC92u);
    MD5_STEP(MD5_I, c, d, a, b, 10, 15, 0xFFEFF47Du);
    MD5_STEP(MD5_I, b, c, d, a, 1, 21, 0x85845DD1u);
    MD5_STEP(MD5_I, a, b, c, d, 8, 6, 0x6FA87E4Fu);
    MD5_STEP(MD5_I, d, a, b, c, 15, 10, 0xFE2CE6E0u);
    MD5_STEP(MD5_I, c, d, a, b, 6, 15, 0xA3014314u);
    MD5_STEP(MD5_I, b, c, d, a, 13, 21, 0x4E0811A1u);
    MD5_STEP(MD5_I, a, b, c, d, 4, 6, 0xF7537E82u);
    MD5_STEP(MD5_I, d, a, b, c, 11, 10, 0xBD3AF235u);
    MD5_STEP(MD5_I, c, d, a, b, 2, 15, 0x2AD7D2BBu);
    MD5_STEP(MD5_I, b, c, d, a, 9, 21, 0xEB86D391u);
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace hashdetail

void THash_MD5::Transform(const std::uint8_t* block) {
    // Only the first four words of digest_ are read and changed.
    hashdetail::MD5Compress(digest_, block);
}

// ---------------------------------------------------------------------------
// RIPEMD (two parallel lines)

void THash_RipeMD128::Transform(const std::uint8_t* block) {
    std::uint32_t x[16];
    LoadWordsLE(block, x);
    std::uint32_t a = digest_[0], b = digest_[1], c = digest_[2], d = digest_[3];
    // Both lines start from the same state and read the same block; they differ in word order,
    // rotations, constants and the order of the functions.
    std::uint32_t aa = a, bb = b, cc = c, dd = d;
    for (int j = 0; j < 64; ++j) {
        const int r = j / 16;
        // The step macro moves the values on to the next variables itself, so each call can name
        // a, b, c, d in the same order. It evaluates the function before it changes any of them.
        RIPE4_STEP(a, b, c, d, RipeF(r, b, c, d), x[kRL[j]], kKL[r], kSL[j]);
        RIPE4_STEP(aa, bb, cc, dd, RipeF(3 - r, bb, cc, dd), x[kRR[j]], kKR128[r], kSR[j]);
    }
    // The lines are combined crosswise, each sum taking a different old state word. Every
    // assignment reads the next word before that word is overwritten; t holds the new word 0 back
    // because the old one is still needed for word 3.
    const std::uint32_t t = digest_[1] + c + dd;
    digest_[1] = digest_[2] + d + aa;
    digest_[2] = digest_[3] + a + bb;
    digest_[3] = digest_[0] + b + cc;
    digest_[0] = t;
}

void THash_RipeMD160::Transform(const std::uint8_t* block) {
    std::uint32_t x[16];
    LoadWordsLE(block, x);
    std::uint32_t a = digest_[0], b = digest_[1], c = digest_[2], d = digest_[3], e = digest_[4];
    std::uint32_t aa = a, bb = b, cc = c, dd = d, ee = e;
    for (int j = 0; j < 80; ++j) {
        const int r = j / 16;
        RIPE5_STEP(a, b, c, d, e, RipeF(r, b, c, d), x[kRL[j]], kKL[r], kSL[j]);
        // With five rounds the right line's function index is 4 - r: RF5 in steps 0 to 15, RF1 in
        // steps 64 to 79.
        RIPE5_STEP(aa, bb, cc, dd, ee, RipeF(4 - r, bb, cc, dd), x[kRR[j]], kKR160[r], kSR[j]);
    }
    // The same crosswise sum over five words, again with t keeping the old word 0 alive until word
    // 4 has been formed.
    const std::uint32_t t = digest_[1] + c + dd;
    digest_[1] = digest_[2] + d + ee;
    digest_[2] = digest_[3] + e + aa;
    digest_[3] = digest_[4] + a + bb;
    digest_[4] = digest_[0] + b + cc;
    digest_[0] = t;
}

void THash_RipeMD256::Init() {
    THash_MD4::Init();
    // The base Init leaves the fifth start word, 0xC3D2E1F0, in place 4. The second line needs the
    // four words after it, so they are written one place lower; the base call must come first or
    // it would undo this.
    digest_[4] = 0x76543210;
    digest_[5] = 0xFEDCBA98;
    digest_[6] = 0x89ABCDEF;
    digest_[7] = 0x01234567;
}

void THash_RipeMD256::Transform(const std::uint8_t* block) {
    std::uint32_t x[16];
    LoadWordsLE(block, x);
    std::uint32_t a = digest_[0], b = digest_[1], c = digest_[2], d = digest_[3];
    // The second line has its own four state words here, which doubles the digest length compared
    // with RIPEMD-128.
    std::uint32_t aa = digest_[4], bb = digest_[5], cc = digest_[6], dd = digest_[7];
    for (int j = 0; j < 64; ++j) {
        const int r = j / 16;
        RIPE4_STEP(a, b, c, d, RipeF(r, b, c, d), x[kRL[j]], kKL[r], kSL[j]);
        RIPE4_STEP(aa, bb, cc, dd, RipeF(3 - r, bb, cc, dd), x[kRR[j]], kKR128[r], kSR[j]);
        // True at steps 15, 31, 47 and 63. These exchanges are the only place where the two lines
        // affect each other; without them the result would be two independent 128-bit halves.
        // Sixteen steps move each value through the four variables a whole number of times, so the
        // exchanged pairs follow in plain order a, b, c, d.
        if (j % 16 == 15) {
            // After each round one word pair of the two lines changes places.
            switch (r) {
                case 0:
                    std::swap(a, aa);
                    break;
                case 1:
                    std::swap(b, bb);
                    break;
                case 2:
                    std::swap(c, cc);
                    break;
                default:
                    std::swap(d, dd);
                    break;
            }
        }
    }
    // Each line is added to its own half of the state, without the crosswise sum of the shorter
    // variants.
    digest_[0] += a;
    digest_[1] += b;
    digest_[2] += c;
    digest_[3] += d;
    digest_[4] += aa;
    digest_[5] += bb;
    digest_[6] += cc;
    digest_[7] += dd;
}

void THash_RipeMD320::Transform(const std::uint8_t* block) {
    std::uint32_t x[16];
    LoadWordsLE(block, x);
    std::uint32_t a = digest_[0], b = digest_[1], c = digest_[2], d = digest_[3], e = digest_[4];
    std::uint32_t aa = digest_[5], bb = digest_[6], cc = digest_[7], dd = digest_[8],
                  ee = digest_[9];
    for (int j = 0; j < 80; ++j) {
        const int r = j / 16;
        RIPE5_STEP(a, b, c, d, e, RipeF(r, b, c, d), x[kRL[j]], kKL[r], kSL[j]);
        RIPE5_STEP(aa, bb, cc, dd, ee, RipeF(4 - r, bb, cc, dd), x[kRR[j]], kKR160[r], kSR[j]);
        // The pairs go b, d, a, c, e because each step moves values one variable along and 16 is
        // not a multiple of five. The place that starts as a has moved to b after 16 steps, the
        // one that starts as b is at d after 32, c is at a after 48, d is at c after 64, and e is
        // back at e after 80. Changing the step macro's shifting would mean changing this order
        // too.
        if (j % 16 == 15) {
            switch (r) {
                case 0:
                    std::swap(b, bb);
                    break;
                case 1:
                    std::swap(d, dd);
                    break;
                case 2:
                    std::swap(a, aa);
                    break;
                case 3:
                    std::swap(c, cc);
                    break;
                default:
                    std::swap(e, ee);
                    break;
            }
        }
    }
    // Words 0 to 4 belong to the first line and 5 to 9 to the second, matching the order in which
    // they were loaded.
    digest_[0] += a;
    digest_[1] += b;
    digest_[2] += c;
    digest_[3] += d;
    digest_[4] += e;
    digest_[5] += aa;
    digest_[6] += bb;
    digest_[7] += cc;
    digest_[8] += dd;
    digest_[9] += ee;
}

// ---------------------------------------------------------------------------
// SHA-0 and SHA-1 (FIPS 180, 180-1)

void THash_SHA::Transform(const std::uint8_t* block) {
    // The single-block path, which FinishBlocks uses for the padded tail. rotate_ must be the same
    // here as in AddData, because SHA-0 and SHA-1 differ only in a one-bit rotation in the message
    // schedule.
    shablocks::Sha1Blocks(digest_, block, 1, rotate_);
}

void THash_SHA::AddData(const void* data, std::int32_t size) {
    // Every whole block of the piece goes to the compression in one call.
    blockfeed::FeedBlockRuns<kBlock>(count_, buffer_, data, size,
                                     [this](const std::uint8_t* blocks, std::size_t n) {
                                         // Gives the same state as calling Transform n times,
                                         // since each block continues from the digest_ the
                                         // previous one left.
                                         shablocks::Sha1Blocks(digest_, blocks, n, rotate_);
                                     });
}

void THash_SHA::Finish() {
    // SHA stores the message length with its highest byte first, unlike the other classes here.
    FinishBlocks(true);
    // SHA digests are big-endian words, so each is swapped for its bytes to read in the right
    // order on a little-endian host. This must follow the last compression, which needs the words
    // unswapped, and it covers just the five words of the digest.
    for (int i = 0; i < 5; ++i) digest_[i] = SwapBytes32(digest_[i]);
}

}  // namespace corvane
