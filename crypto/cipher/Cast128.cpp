/*
 * Implements the CAST-128 block cipher on 8-byte blocks, as the steps that the shared cipher frame
 * calls. Init expands the padded key into 16 masking and 16 rotation words in the frame's schedule
 * area and fixes the round count, and the block routines read both. A block is split into two
 * big-endian halves that go through 12 or 16 Feistel rounds, with three round functions taking
 * turns. Single blocks, runs of blocks and chained runs all end in Encode8 or Decode8, so Init has
 * to come before any of them.
 */
#include "crypto/cipher/Cast128.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/cipher/internal/Cast128SBoxes.h"
#include "crypto/cipher/internal/Chain64.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

// The expected result of TCipher::SelfTest, which codes HashTestInput in mode cmCTS under the
// class name as key. A change to the rounds, the schedule or the default vector shows up as a
// mismatch here.
const std::uint8_t kCast128Test[32] = {
    0x6C, 0x27, 0xD1, 0x4C, 0xF6, 0xBA, 0x76, 0xE7, 0xA4, 0x78, 0x1C, 0x20, 0x18, 0x8C, 0x30, 0xBC,
    0xD2, 0x9A, 0xF6, 0x2A, 0x63, 0x1F, 0xFD, 0x04, 0x89, 0x3F, 0xC7, 0x0E, 0x07, 0xA9, 0x94, 0x9B};

}  // namespace

// Blocks of 8 bytes, keys of up to 16 bytes and a schedule area of 128 bytes, which is exactly the
// 32 words that Init stores.
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Cast128, 8, 16, 128, kCast128Test)

namespace {

// The first four tables serve the rounds and the last four serve only the key schedule.
const std::uint32_t* const S1 = Cast128SBoxes[0];
const std::uint32_t* const S2 = Cast128SBoxes[1];
const std::uint32_t* const S3 = Cast128SBoxes[2];
const std::uint32_t* const S4 = Cast128SBoxes[3];
const std::uint32_t* const S5 = Cast128SBoxes[4];
const std::uint32_t* const S6 = Cast128SBoxes[5];
const std::uint32_t* const S7 = Cast128SBoxes[6];
const std::uint32_t* const S8 = Cast128SBoxes[7];

// The rotated sum is cut into four table indexes from the top byte down: i = 0x01020304 reads
// S1[1], S2[2], S3[3] and S4[4]. Sums and differences wrap modulo 2^32, so the brackets and the
// order of the operators matter. CastF2 and CastF3 use the same indexes but shift the operators on
// by one place.
inline std::uint32_t CastF1(std::uint32_t d, std::uint32_t km, std::uint32_t kr) {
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
    // Rounds count from 0, so round 0 uses CastF1, round 4 uses CastF2 and round 11 uses CastF3.
    // Decoding passes the same round number as encoding and so gets the same function.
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
    // Both work arrays hold their words big-endian, so x[0] is the top byte of the first key word.
    std::uint8_t x[16];
    std::uint8_t z[16];
    std::memcpy(x, key, 16);
    const auto put = [](std::uint8_t* to, std::uint32_t v) { StoreBE32(to, v); };
    const auto word = [](const std::uint8_t* from) { return LoadBE32(from); };
    // The two steps of the schedule: z from x, and x back from z.
    const auto zFromX = [&] {
        // The four lines can't be reordered: the second reads z[0..3], which the first has just
        // written, the third reads z[4..7] and the fourth z[8..11]. The way back in xFromZ depends
        // on its own order in the same manner.
        put(z + 0, word(x + 0) ^ S5[x[13]] ^ S6[x[15]] ^ S7[x[12]] ^ S8[x[14]] ^ S7[x[8]]);
        put(z + 4, word(x + 8) ^ S5[z[0]] ^ S6[z[2]] ^ S7[z[1]] ^ S8[z[3]] ^ S8[x[10]]);
        put(z + 8, word(x + 12) ^ S5[z[7]] ^ S6[z[6]] ^ S7[z[5]] ^ S8[z[4]] ^ S5[x[9]]);
        put(z + 12, word(x + 4) ^ S5[z[10]] ^ S6[z[9]] ^ S7[z[11]] ^ S8[z[8]] ^ S6[x[11]]);
    };
    const auto xFromZ = [&] {
        put(x + 0, word(z + 8) ^ S5[z[5]] ^ S6[z[7]] ^ S7[z[4]] ^ S8[z[6]] ^ S7[z[0]]);
        put(x + 4, word(z + 0) ^ S5[x[0]] ^ S6[x[2]] ^ S7[x[1]] ^ S8[x[3]] ^ S8[z[2]]);
        put(x + 8, word(z + 4) ^ S5[x[7]] ^ S6[x[6]] ^ S7[x[5]] ^ S8[x[4]] ^ S5[z[1]]);
        put(x + 12, word(z + 12) ^ S5[x[10]] ^ S6[x[9]] ^ S7[x[11]] ^ S8[x[8]] ^ S6[z[3]]);
    };
    // The second pass goes on from the x that the first one left, so it gives 16 different words
    // although its formulas are the same.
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
    // The size tested is the one InitBegin has already limited, but not yet padded. The rounds
    // must be set before InitEnd, which may encode the default vector through EncodeBlock.
    rounds_ = size <= 10 ? 12 : 16;
    std::uint8_t k[16];
    PadKey(k, key, size);
    std::uint32_t sub[32];
    CastSchedule(k, sub);
    std::uint32_t* user = UserWords();
    for (int i = 0; i < 16; ++i) {
        user[i] = sub[i];
        // A rotation uses just five bits, so a word ending in 37 modulo 64 rotates by 5.
        user[16 + i] = sub[16 + i] & 31;
    }
    std::memset(k, 0, sizeof(k));
    std::memset(sub, 0, sizeof(sub));
    InitEnd(iVector);
}

namespace {

// The rounds with their count fixed, so they unroll and pick their round
// function without a branch.
template <int kRounds>
inline void CastEncode(const std::uint32_t* km, const std::uint32_t* kr, std::uint8_t* d) {
    std::uint32_t l = LoadBE32(d);
    std::uint32_t r = LoadBE32(d + 4);
#pragma GCC unroll 16
    for (int i = 0; i < kRounds; ++i) {
        // The old right half moves left unchanged, which is what lets decoding compute the same
        // round value again and cancel it by XOR.
        const std::uint32_t t = l ^ CastRound(i, r, km[i], kr[i]);
        l = r;
        r = t;
    }
    // The halves are stored crossed over, undoing the swap of the last round. Decoding can then
    // run the same loop and only has to take the subkeys from the last to the first.
    StoreBE32(d, r);
    StoreBE32(d + 4, l);
}

template <int kRounds>
inline void CastDecode(const std::uint32_t* km, const std::uint32_t* kr, std::uint8_t* d) {
    std::uint32_t l = LoadBE32(d);
    std::uint32_t r = LoadBE32(d + 4);
#pragma GCC unroll 16
    for (int i = kRounds - 1; i >= 0; --i) {
        const std::uint32_t t = l ^ CastRound(i, r, km[i], kr[i]);
        l = r;
        r = t;
    }
    StoreBE32(d, r);
    StoreBE32(d + 4, l);
}

}  // namespace

inline void TCipher_Cast128::Encode8(std::uint8_t* b) noexcept {
    const std::uint32_t* km = UserWords();
    // The run-time round count is turned into a template argument here, once per block. The
    // rotation keys start 16 words after the masking keys for both counts, so with 12 rounds the
    // last four of each group stay unused.
    if (rounds_ == 12)
        CastEncode<12>(km, km + 16, b);
    else
        CastEncode<16>(km, km + 16, b);
}

inline void TCipher_Cast128::Decode8(std::uint8_t* b) noexcept {
    const std::uint32_t* km = UserWords();
    if (rounds_ == 12)
        CastDecode<12>(km, km + 16, b);
    else
        CastDecode<16>(km, km + 16, b);
}

void TCipher_Cast128::EncodeBlock(void* data) {
    Encode8(static_cast<std::uint8_t*>(data));
}

void TCipher_Cast128::DecodeBlock(void* data) {
    Decode8(static_cast<std::uint8_t*>(data));
}

void TCipher_Cast128::EncodeBlocks(const std::uint8_t* source, std::uint8_t* dest,
                                   std::size_t count) {
    // The lambda goes straight to Encode8, so the virtual EncodeBlock is not called from it.
    chain64::Blocks(source, dest, count, [this](std::uint8_t* b) { Encode8(b); });
}

void TCipher_Cast128::DecodeBlocks(const std::uint8_t* source, std::uint8_t* dest,
                                   std::size_t count) {
    chain64::Blocks(source, dest, count, [this](std::uint8_t* b) { Decode8(b); });
}

void TCipher_Cast128::EncodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                                  bool cts) {
    // Code handles a partial tail with the feedback found after this call, so the result and the
    // feedback left behind must match those of TCipher::EncodeChain for both values of cts.
    chain64::EncodeChain(source, dest, count, MutableFeedback(), cts,
                         [this](std::uint8_t* b) { Encode8(b); });
}

void TCipher_Cast128::DecodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                                  bool cts) {
    chain64::DecodeChain(source, dest, count, MutableFeedback(), cts,
                         [this](std::uint8_t* b) { Decode8(b); });
}

}  // namespace corvane
