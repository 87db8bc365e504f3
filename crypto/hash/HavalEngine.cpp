/*
 * Computes HAVAL digests over 128-byte blocks, with one engine serving five digest sizes and three
 * pass counts. Init must run before a message. AddData then feeds whole blocks to Compress and
 * keeps a partial one in buffer_, and Finish pads, adds a trailer and folds the eight state words
 * down to the digest size. The derived classes change nothing but that size, which picks the
 * default pass count and the folding. The chaining state stays in digest_, so the finished digest
 * is read from the same words that the compression updated.
 */
#include "crypto/hash/HavalEngine.h"

#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/hash/internal/BlockFeed.h"
#include "crypto/hash/internal/PiFraction.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

namespace {

// Must equal the size of buffer_ and of the 32 words Compress copies out of a block, since the
// feed and padding helpers work in units of it.
constexpr std::size_t kBlock = 128;

const std::uint8_t kHaval128Test[16] = {0xD8, 0xCB, 0xCD, 0xEC, 0x7A, 0xFD, 0xC8, 0xA5,
                                        0xF2, 0x7B, 0xD2, 0x12, 0xB9, 0x33, 0x9A, 0xBD};
const std::uint8_t kHaval160Test[20] = {0x13, 0xDD, 0xBD, 0x32, 0x33, 0xBC, 0x04, 0x8D, 0x6D, 0xF6,
                                        0x63, 0x56, 0x37, 0xE2, 0xA0, 0xD0, 0x53, 0x1B, 0x99, 0x03};
const std::uint8_t kHaval192Test[24] = {0x30, 0xAE, 0xEC, 0x3F, 0xC1, 0x8E, 0x61, 0x18,
                                        0xA4, 0xF2, 0xA3, 0xE8, 0x06, 0x6C, 0x3B, 0x64,
                                        0xA6, 0xA9, 0x2E, 0x7D, 0xE2, 0x52, 0xA0, 0xB5};
const std::uint8_t kHaval224Test[28] = {0x32, 0x3A, 0xDC, 0xB3, 0x75, 0xB5, 0x8F, 0x5A, 0x6A, 0xF1,
                                        0x66, 0x89, 0x99, 0x5A, 0x7A, 0x98, 0x71, 0x6E, 0x22, 0x77,
                                        0xBC, 0x02, 0x29, 0x38, 0x67, 0xA5, 0xCC, 0xE1};
const std::uint8_t kHaval256Test[32] = {
    0xE9, 0x92, 0xC1, 0xFB, 0x79, 0xE9, 0xBA, 0xA8, 0x28, 0x5C, 0x7A, 0x73, 0x0B, 0xEB, 0x0C, 0x7C,
    0xAD, 0xF3, 0xF7, 0xAD, 0x26, 0xD7, 0xEF, 0xE2, 0x1F, 0xF4, 0xBF, 0x67, 0x57, 0x69, 0xD5, 0x9A};

// The five Boolean functions, arguments in the order x6, x5, x4, x3, x2, x1, x0.
inline std::uint32_t F1(std::uint32_t x6, std::uint32_t x5, std::uint32_t x4, std::uint32_t x3,
                        std::uint32_t x2, std::uint32_t x1, std::uint32_t x0) {
    return (x1 & (x0 ^ x4)) ^ (x2 & x5) ^ (x3 & x6) ^ x0;
}
// From F2 on, the functions belong to passes that also add constants. F4 is used with 4 or 5
// passes, F5 only with 5.
inline std::uint32_t F2(std::uint32_t x6, std::uint32_t x5, std::uint32_t x4, std::uint32_t x3,
                        std::uint32_t x2, std::uint32_t x1, std::uint32_t x0) {
    return (x2 & ((x1 & ~x3) ^ (x4 & x5) ^ x6 ^ x0)) ^ (x4 & (x1 ^ x5)) ^ (x3 & x5) ^ x0;
}
inline std::uint32_t F3(std::uint32_t x6, std::uint32_t x5, std::uint32_t x4, std::uint32_t x3,
                        std::uint32_t x2, std::uint32_t x1, std::uint32_t x0) {
    return (x3 & ((x1 & x2) ^ x6 ^ x0)) ^ (x1 & x4) ^ (x2 & x5) ^ x0;
}
inline std::uint32_t F4(std::uint32_t x6, std::uint32_t x5, std::uint32_t x4, std::uint32_t x3,
                        std::uint32_t x2, std::uint32_t x1, std::uint32_t x0) {
    return (x4 & ((x5 & ~x2) ^ (x3 & ~x6) ^ x1 ^ x6 ^ x0)) ^ (x3 & ((x1 & x2) ^ x5 ^ x6)) ^
           (x2 & x6) ^ x0;
}
inline std::uint32_t F5(std::uint32_t x6, std::uint32_t x5, std::uint32_t x4, std::uint32_t x3,
                        std::uint32_t x2, std::uint32_t x1, std::uint32_t x0) {
    return (x0 & ((x1 & x2 & x3) ^ ~x5)) ^ (x1 & x4) ^ (x2 & x5) ^ (x3 & x6);
}

// The argument permutations phi: for each pass count and pass, which word
// x_k stands in each of the function's places x6 ... x0.
constexpr std::uint8_t kPhi3[3][7] = {
    {1, 0, 3, 5, 6, 2, 4}, {4, 2, 1, 0, 5, 3, 6}, {6, 1, 2, 3, 4, 5, 0}};
// Each row holds 0 to 6 once and never 7, so the word being replaced is never an input to the
// function. Row 0 here hands x2 to the parameter named x6, x6 to the one named x5, and x0 to x0
// itself.
constexpr std::uint8_t kPhi4[4][7] = {
    {2, 6, 1, 4, 5, 3, 0}, {3, 5, 2, 0, 1, 6, 4}, {1, 4, 3, 6, 0, 2, 5}, {6, 4, 0, 5, 2, 1, 3}};
constexpr std::uint8_t kPhi5[5][7] = {{3, 4, 1, 0, 5, 2, 6},
                                      {6, 2, 1, 0, 3, 4, 5},
                                      {2, 6, 0, 4, 3, 1, 5},
                                      {1, 5, 3, 2, 0, 4, 6},
                                      {2, 5, 0, 6, 4, 3, 1}};

// The message word order of each pass.
constexpr std::uint8_t kOrder[5][32] = {
    {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {5,  14, 26, 18, 11, 28, 7,  16, 0,  23, 20, 22, 1, 10, 4,  8,
     30, 3,  21, 9,  17, 24, 29, 6,  19, 12, 15, 13, 2, 25, 31, 27},
    {19, 9,  4, 20, 28, 17, 8,  22, 29, 14, 25, 12, 24, 30, 16, 26,
     31, 15, 7, 3,  1,  0,  18, 27, 13, 6,  21, 10, 23, 11, 5,  2},
    {24, 4,  0,  14, 2, 7,  28, 23, 26, 6,  30, 20, 18, 25, 19, 3,
     22, 11, 31, 21, 8, 27, 12, 9,  1,  29, 5,  15, 17, 10, 16, 13},
    {27, 3, 21, 26, 17, 11, 20, 29, 19, 0,  12, 7,  13, 8, 31, 10,
     5,  9, 14, 30, 18, 6,  28, 24, 2,  23, 16, 22, 4,  1, 25, 15}};

inline std::uint32_t Ror(std::uint32_t v, int n) {
    return RotateRight32(v, n);
}

// One pass of the compression with the given function and permutation.
template <std::uint32_t (*F)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t, std::uint32_t, std::uint32_t)>
void Pass(std::uint32_t t[8], const std::uint32_t w[32], int pass, const std::uint8_t phi[7]) {
    // The first 8 words of PiFraction are the start value Init loads, and the later passes take
    // the next words 32 at a time. Pass 1 uses words 8 to 39 and pass 4 uses 104 to 135, so the
    // table needs at least 136 words. Pass 0 adds no constant.
    const std::uint32_t* constants = pass == 0 ? nullptr : PiFraction + 8 + 32 * (pass - 1);
    // The eight words are not moved between steps; the index slides instead. Step 0 replaces t[7],
    // step 1 t[6], and step 8 t[7] again, so each word is replaced four times per pass. Adding 32
    // keeps the index from going negative: k = 0 at step 31 gives 1.
    for (int i = 0; i < 32; ++i) {
        // Step i updates word x7 = t[(7 - i) mod 8]; x_k is t[(k - i) mod 8].
        auto x = [&](int k) -> std::uint32_t& { return t[(k - i + 8 * 4) & 7]; };
        const std::uint32_t f =
            F(x(phi[0]), x(phi[1]), x(phi[2]), x(phi[3]), x(phi[4]), x(phi[5]), x(phi[6]));
        std::uint32_t& x7 = x(7);
        x7 = Ror(f, 7) + Ror(x7, 11) + w[kOrder[pass][i]] + (constants ? constants[i] : 0);
    }
}

}  // namespace

// The size given for each class equals the length of its test array, and DigestSize steers both
// the default pass count and the folding in Finish. A size outside the four cases there would
// leave the state unfolded.
CORVANE_DEFINE_HASH_CLASS(THash_Haval256, 32, kHaval256Test)
CORVANE_DEFINE_HASH_CLASS(THash_Haval224, 28, kHaval224Test)
CORVANE_DEFINE_HASH_CLASS(THash_Haval192, 24, kHaval192Test)
CORVANE_DEFINE_HASH_CLASS(THash_Haval160, 20, kHaval160Test)
CORVANE_DEFINE_HASH_CLASS(THash_Haval128, 16, kHaval128Test)

THash_Haval256::~THash_Haval256() {
    // The state words and any buffered message bytes would otherwise stay in memory after the
    // object is gone.
    WipeBytes(digest_, sizeof(digest_));
    WipeBytes(buffer_, sizeof(buffer_));
    count_ = 0;
}

// Call this between messages. Compress and Finish both read passes_, so a change midway would run
// later blocks with another count than earlier ones, and the trailer would record only the last.
void THash_Haval256::SetPasses(std::int32_t passes) {
    if (passes < 3 || passes > 5) {
        const std::int32_t size = DigestSize();
        // Sizes 16 and 20 give 3 passes, 24 and 28 give 4, and 32 gives 5.
        passes = size <= 20 ? 3 : size <= 28 ? 4 : 5;
    }
    passes_ = passes;
}

void THash_Haval256::Init() {
    std::memset(buffer_, 0, sizeof(buffer_));
    // Passing the current value back leaves a count of 3 to 5 alone and resolves the initial 0, so
    // Compress never sees a count out of range.
    SetPasses(passes_);
    count_ = 0;
    std::memcpy(digest_, PiFraction, sizeof(digest_));
}

void THash_Haval256::Compress(const std::uint8_t* block) {
    std::uint32_t w[32];
    // memcpy accepts a block at any alignment and takes the words in host byte order, which is
    // HAVAL's order on a little-endian machine.
    std::memcpy(w, block, sizeof(w));
    std::uint32_t t[8];
    std::memcpy(t, digest_, sizeof(t));
    switch (passes_) {
        // Pass p uses the same function whatever the count; only the permutation depends on the
        // count. The passes share t, so their order matters.
        case 3:
            Pass<F1>(t, w, 0, kPhi3[0]);
            Pass<F2>(t, w, 1, kPhi3[1]);
            Pass<F3>(t, w, 2, kPhi3[2]);
            break;
        case 4:
            Pass<F1>(t, w, 0, kPhi4[0]);
            Pass<F2>(t, w, 1, kPhi4[1]);
            Pass<F3>(t, w, 2, kPhi4[2]);
            Pass<F4>(t, w, 3, kPhi4[3]);
            break;
        default:
            Pass<F1>(t, w, 0, kPhi5[0]);
            Pass<F2>(t, w, 1, kPhi5[1]);
            Pass<F3>(t, w, 2, kPhi5[2]);
            Pass<F4>(t, w, 3, kPhi5[3]);
            Pass<F5>(t, w, 4, kPhi5[4]);
            break;
    }
    // Adding the old state to the result chains the blocks and keeps the step from being undone by
    // running the passes backwards.
    for (int i = 0; i < 8; ++i) digest_[i] += t[i];
}

void THash_Haval256::AddData(const void* data, std::int32_t size) {
    blockfeed::FeedBlocks<kBlock>(count_, buffer_, data, size,
                                  [this](const std::uint8_t* block) { Compress(block); });
}

void THash_Haval256::Finish() {
    const std::int32_t bits = DigestSize() * 8;
    // The padding stops at byte 118 and leaves 10 bytes: two for the parameters and eight for the
    // length. The callback compresses a block that has no room left for them.
    blockfeed::PadToTail<kBlock>(count_, buffer_, 0x01, 118,
                                 [this](const std::uint8_t* block) { Compress(block); });
    // The trailer packs the low two bits of the digest length, the pass count and a version of 1,
    // with the rest of the length in the next byte. For 256 bits and 5 passes this gives 0x29 and
    // 0x40; for 160 bits and 3 passes, 0x19 and 0x28. Digests of different size or pass count
    // therefore differ beyond mere truncation.
    buffer_[118] = static_cast<std::uint8_t>(((bits & 3) << 6) | (passes_ << 3) | 1);
    buffer_[119] = static_cast<std::uint8_t>((bits >> 2) & 0xFF);
    // The length is in bits and covers the message only, so count_ must still hold the fed byte
    // count after the padding.
    const std::uint64_t length = count_ * 8;
    blockbytes::StoreLE64(buffer_ + 120, length);
    Compress(buffer_);
    std::memset(buffer_, 0, sizeof(buffer_));

    // Output tailoring: the words beyond the digest are folded into it.
    std::uint32_t* d = digest_;
    std::uint32_t t;
    switch (bits) {
        case 128:
            // Each sum takes one byte from each of d[4] to d[7], a different one every time, so
            // all 16 spare bytes are used once. The rotation lines them up with d[7]'s byte on top
            // and d[4]'s at the bottom.
            t = (d[7] & 0x000000FF) | (d[6] & 0xFF000000) | (d[5] & 0x00FF0000) |
                (d[4] & 0x0000FF00);
            d[0] += Ror(t, 8);
            t = (d[7] & 0x0000FF00) | (d[6] & 0x000000FF) | (d[5] & 0xFF000000) |
                (d[4] & 0x00FF0000);
            d[1] += Ror(t, 16);
            t = (d[7] & 0x00FF0000) | (d[6] & 0x0000FF00) | (d[5] & 0x000000FF) |
                (d[4] & 0xFF000000);
            d[2] += Ror(t, 24);
            t = (d[7] & 0xFF000000) | (d[6] & 0x00FF0000) | (d[5] & 0x0000FF00) |
                (d[4] & 0x000000FF);
            d[3] += t;
            break;
        case 160:
            // The 96 spare bits are split into fields of 6 or 7 bits. Here d[5] gives bits 19 to
            // 24, d[6] bits 25 to 31 and d[7] bits 0 to 5; rotating by 19 puts them side by side
            // in bits 0 to 18. A plain shift is enough later, where the fields do not wrap round.
            // The u suffix keeps 0x7F << 25 out of signed overflow.
            t = (d[7] & 0x3F) | (d[6] & (0x7Fu << 25)) | (d[5] & (0x3Fu << 19));
            d[0] += Ror(t, 19);
            t = (d[7] & (0x3Fu << 6)) | (d[6] & 0x3F) | (d[5] & (0x7Fu << 25));
            d[1] += Ror(t, 25);
            t = (d[7] & (0x7Fu << 12)) | (d[6] & (0x3Fu << 6)) | (d[5] & 0x3F);
            d[2] += t;
            t = (d[7] & (0x3Fu << 19)) | (d[6] & (0x7Fu << 12)) | (d[5] & (0x3Fu << 6));
            d[3] += t >> 6;
            t = (d[7] & (0x7Fu << 25)) | (d[6] & (0x3Fu << 19)) | (d[5] & (0x7Fu << 12));
            d[4] += t >> 12;
            break;
        case 192:
            // The same scheme with two spare words and fields of 5 or 6 bits: after the rotation
            // d[6]'s top six bits lie in bits 0 to 5 and d[7]'s low five in bits 6 to 10.
            t = (d[7] & 0x1F) | (d[6] & (0x3Fu << 26));
            d[0] += Ror(t, 26);
            t = (d[7] & (0x1Fu << 5)) | (d[6] & 0x1F);
            d[1] += t;
            t = (d[7] & (0x3Fu << 10)) | (d[6] & (0x1Fu << 5));
            d[2] += t >> 5;
            t = (d[7] & (0x1Fu << 16)) | (d[6] & (0x3Fu << 10));
            d[3] += t >> 10;
            t = (d[7] & (0x1Fu << 21)) | (d[6] & (0x1Fu << 16));
            d[4] += t >> 16;
            t = (d[7] & (0x3Fu << 26)) | (d[6] & (0x1Fu << 21));
            d[5] += t >> 21;
            break;
        case 224:
            // Only d[7] is spare. Its 32 bits are cut from the top into fields of 5, 5, 4, 5, 4, 5
            // and 4 bits, one for each remaining word.
            d[0] += (d[7] >> 27) & 0x1F;
            d[1] += (d[7] >> 22) & 0x1F;
            d[2] += (d[7] >> 18) & 0x0F;
            d[3] += (d[7] >> 13) & 0x1F;
            d[4] += (d[7] >> 9) & 0x0F;
            d[5] += (d[7] >> 4) & 0x1F;
            d[6] += d[7] & 0x0F;
            break;
        default:
            break;
    }
}

}  // namespace corvane
