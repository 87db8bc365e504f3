/*
 * Compresses runs of 64-byte blocks into a SHA-1, SHA-0 or SHA-256 chaining value, with plain
 * integer code or with the processor's SHA instructions. Sha256Blocks and Sha1Blocks choose the
 * path; the portable path loops over a one-block function, while the instruction path keeps the
 * state in registers across the whole run. Both paths take and leave the state in the same word
 * order, so a message can switch between them at a block boundary. Padding and the length field
 * are the caller's work. On other processors the Extensions functions forward to the portable
 * ones, so callers need no conditional code.
 */
#include "crypto/hash/internal/ShaBlocks.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "crypto/cipher/internal/BlockBytes.h"
#include "platform/os/CpuFeatures.h"
#include "platform/text/NumberUtils.h"

namespace corvane::shablocks {

namespace {

// clang-format off
alignas(16) constexpr std::uint32_t kSHA256K[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};
// clang-format on

inline std::uint32_t Rol(std::uint32_t v, int n) {
    return RotateLeft32(v, n);
}

// GCC's vectorised message expansion costs more than it saves here.
#if defined(__GNUC__) && !defined(__clang__)
#define CORVANE_SCALAR_SCHEDULE __attribute__((optimize("no-tree-vectorize")))
#else
#define CORVANE_SCALAR_SCHEDULE
#endif

// One block of SHA-256: expands 16 message words to 64, runs 64 rounds on copies of the state and
// adds the copies back. Sums wrap modulo 2^32, which unsigned 32-bit arithmetic gives by itself.
CORVANE_SCALAR_SCHEDULE void Sha256One(std::uint32_t state[8], const std::uint8_t* block) {
    std::uint32_t w[64];
    // Words are big-endian in the message on any host: the bytes 61 62 63 80 load as 0x61626380.
    for (int t = 0; t < 16; ++t) w[t] = blockbytes::LoadBE32(block + 4 * t);
#pragma GCC unroll 48
    // Must run upwards, since a word depends on the one two places back: w[16] comes from w[0],
    // w[1], w[9] and w[14], and w[18] already needs w[16].
    for (int t = 16; t < 64; ++t) {
        // The third term is a shift that drops bits, unlike the three rotations in the round sums
        // S0 and S1.
        const std::uint32_t s0 =
            RotateRight32(w[t - 15], 7) ^ RotateRight32(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 =
            RotateRight32(w[t - 2], 17) ^ RotateRight32(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // The rounds work on copies because the old state is still needed for the final addition.
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4],
                  f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 64
    for (int t = 0; t < 64; ++t) {
        const std::uint32_t S1 = RotateRight32(e, 6) ^ RotateRight32(e, 11) ^ RotateRight32(e, 25);
        // Takes the bit of f where e has a one and of g where it has a zero: with e = F0, f = AA,
        // g = 55 the result is A5.
        const std::uint32_t ch = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + S1 + ch + kSHA256K[t] + w[t];
        const std::uint32_t S0 = RotateRight32(a, 2) ^ RotateRight32(a, 13) ^ RotateRight32(a, 22);
        // A bit is set where at least two of the three words have it: two ones leave a single one
        // among the terms, three ones leave three, and both xor to one.
        const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = S0 + maj;
        // The moves run from h down to a so that each word takes its neighbour's old value. t1 and
        // t2 are computed beforehand because they use the old h, e and a, and e must be set before
        // d is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// One block of SHA-1 or SHA-0. The two differ in the message expansion alone; the 80 rounds below
// serve both.
CORVANE_SCALAR_SCHEDULE void Sha1One(std::uint32_t state[5], const std::uint8_t* block,
                                     bool rotate) {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = blockbytes::LoadBE32(block + 4 * t);
    if (rotate) {
        for (int t = 16; t < 80; ++t) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    } else {
        // Without the rotation, bit i of an expanded word depends only on bit i of the sixteen
        // loaded words.
        for (int t = 16; t < 80; ++t) w[t] = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Five steps per group with the roles of the words renamed instead of
    // moved: step t adds into the word that plays "e".
#define SHA_STEP(a_, b_, c_, d_, e_, f, k, t) \
    do {                                      \
        e_ += Rol(a_, 5) + (f) + (k) + w[t];  \
        b_ = Rol(b_, 30);                     \
    } while (0)
// Each step shifts the roles by one name, so after five steps every name has its first role again;
// the loops therefore advance t by 5. In a step F must read b before b is rotated by 30, which is
// why SHA_STEP does the addition first.
#define SHA_GROUP(F, k, t)                               \
    do {                                                 \
        SHA_STEP(a, b, c, d, e, F(b, c, d), k, (t));     \
        SHA_STEP(e, a, b, c, d, F(a, b, c), k, (t) + 1); \
        SHA_STEP(d, e, a, b, c, F(e, a, b), k, (t) + 2); \
        SHA_STEP(c, d, e, a, b, F(d, e, a), k, (t) + 3); \
        SHA_STEP(b, c, d, e, a, F(c, d, e), k, (t) + 4); \
    } while (0)
// Same choice as (x & y) | (~x & z) with one operation less: for x = F0, y = AA, z = 55, y ^ z is
// FF, masked F0, and xor z gives A5.
#define SHA_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define SHA_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#pragma GCC unroll 4
    // Four groups of five make 20 rounds; the function and the constant change every 20 rounds.
    for (int t = 0; t < 20; t += 5) SHA_GROUP(SHA_CH, 0x5A827999u, t);
#pragma GCC unroll 4
    for (int t = 20; t < 40; t += 5) SHA_GROUP(SHA_PARITY, 0x6ED9EBA1u, t);
#pragma GCC unroll 4
    for (int t = 40; t < 60; t += 5) SHA_GROUP(SHA_MAJ, 0x8F1BBCDCu, t);
#pragma GCC unroll 4
    for (int t = 60; t < 80; t += 5) SHA_GROUP(SHA_PARITY, 0xCA62C1D6u, t);
#undef SHA_STEP
#undef SHA_GROUP
#undef SHA_CH
#undef SHA_PARITY
#undef SHA_MAJ
    // 80 is a multiple of five, so a to e hold their own roles here and can be added in order.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

}  // namespace

// All three are needed: the Extensions functions also use byte shuffles and alignment from SSSE3
// and the blend and extract from SSE4.1. Running them on a processor without one of these raises
// an illegal instruction.
bool HaveShaExtensions() noexcept {
    const TCpuFeatures& f = CpuFeatures();
    return f.SHANI && f.SSSE3 && f.SSE41;
}

// With zero blocks the state stays as it is and data is not read.
void Sha256Portable(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) noexcept {
    for (; blocks > 0; --blocks, data += 64) Sha256One(state, data);
}

void Sha1Portable(std::uint32_t state[5], const std::uint8_t* data, std::size_t blocks,
                  bool rotate) noexcept {
    for (; blocks > 0; --blocks, data += 64) Sha1One(state, data, rotate);
}

#if defined(__x86_64__)

// Rearranges the state once before the run and once after it, not per block. The target attribute
// lets this function use the instructions while the rest of the file is built for the plain
// processor.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256Extensions(std::uint32_t state[8],
                                                                  const std::uint8_t* data,
                                                                  std::size_t blocks) noexcept {
    // Reverses the bytes within each 32-bit lane and leaves the lanes in order, so the earliest
    // word is in the lowest lane.
    const __m128i byteSwap = _mm_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL);
    // The instructions keep the words as ABEF and CDGH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i state1 =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    // Highest lane first, tmp holds CDAB and state1 EFGH. This joins AB to EF and must come before
    // the blend, which turns state1 into CDGH.
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefSave = state0;
        const __m128i cdghSave = state1;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
#pragma GCC unroll 16
        // w is a ring of four vectors: group g finds W[4g .. 4g+3] in w[g & 3] and, once used,
        // overwrites it with the words needed four groups later.
        for (int g = 0; g < 16; ++g) {
            // This aligned load relies on the alignas(16) of kSHA256K; the message is read with
            // unaligned loads instead.
            const __m128i msg = _mm_add_epi32(
                w[g & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 4 * g)));
            // Each instruction does two rounds with the two low lanes of msg and returns the new
            // ABEF, while the old ABEF serves as the new CDGH. The registers thus swap roles, and
            // the second call, fed the two high lanes, swaps them back.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(msg, 0x0E));
            // Group 11 produces W[60 .. 63], the last words, so later groups only consume.
            if (g < 12) {
                // W[4g+16 .. 4g+19] from the four groups before.
                __m128i t = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
                // Adds the words seven places back: for W[16 .. 19] the shift by one lane picks
                // W[9 .. 12] out of two neighbouring vectors.
                t = _mm_add_epi32(t, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                w[g & 3] = _mm_sha256msg2_epu32(t, w[(g + 3) & 3]);
            }
        }
        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
    }
    // Undoes the rearrangement: highest lane first, tmp is FEBA and state1 becomes DCHG, from
    // which the next two lines build DCBA and HGFE. state0 is built first because the line after
    // it overwrites state1.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

__attribute__((target("sha,sse4.1,ssse3"))) void Sha1Extensions(std::uint32_t state[5],
                                                                const std::uint8_t* data,
                                                                std::size_t blocks) noexcept {
    // Reverses all sixteen bytes, so unlike in SHA-256 the earliest word lands in the highest
    // lane, where the SHA-1 instructions expect it.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    // E sits in the highest lane and the others must be zero, because e0 is added to a whole
    // message vector. They stay zero from block to block, as sha1nexte passes on the low lanes of
    // eSave.
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdSave = abcd;
        const __m128i eSave = e0;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
        // The first group adds E as it is; later groups get theirs from sha1nexte, which rotates
        // an earlier A by 30.
        __m128i eIn = _mm_add_epi32(e0, m[0]);
        // Keeps the state from before the group's rounds: its A, rotated, is the E four rounds
        // later.
        __m128i eOut = abcd;
        // Four rounds per group; the round function's selector must be a
        // constant, hence one expansion per group.
#define SHA1_GROUP(g)                                                                            \
    do {                                                                                         \
        if ((g) > 0) {                                                                           \
            eIn = _mm_sha1nexte_epu32(eOut, m[(g)&3]);                                           \
            eOut = abcd;                                                                         \
        }                                                                                        \
        if ((g) >= 3 && (g) <= 18)                                                               \
            m[((g) + 1) & 3] = _mm_sha1msg2_epu32(m[((g) + 1) & 3], m[(g)&3]);                   \
        abcd = _mm_sha1rnds4_epu32(abcd, eIn, (g) / 5);                                          \
        if ((g) >= 1 && (g) <= 16)                                                               \
            m[((g) + 3) & 3] = _mm_sha1msg1_epu32(m[((g) + 3) & 3], m[(g)&3]);                   \
        if ((g) >= 2 && (g) <= 17) m[((g) + 2) & 3] = _mm_xor_si128(m[((g) + 2) & 3], m[(g)&3]); \
    } while (0)
        SHA1_GROUP(0);
        SHA1_GROUP(1);
        SHA1_GROUP(2);
        // First group to finish new words: m[0], started in group 1 and xored in group 2, becomes
        // W[16 .. 19] in time for group 4.
        SHA1_GROUP(3);
        SHA1_GROUP(4);
        // The selector g / 5 goes from 0 to 1 here, and to 2 and 3 at groups 10 and 15, which
        // matches a change every 20 rounds.
        SHA1_GROUP(5);
        SHA1_GROUP(6);
        SHA1_GROUP(7);
        SHA1_GROUP(8);
        SHA1_GROUP(9);
        SHA1_GROUP(10);
        SHA1_GROUP(11);
        SHA1_GROUP(12);
        SHA1_GROUP(13);
        SHA1_GROUP(14);
        SHA1_GROUP(15);
        // The expansion runs out in stages: the last sha1msg1 is here, the last xor in group 17
        // and the last sha1msg2 in group 18, which yields W[76 .. 79] for group 19.
        SHA1_GROUP(16);
        SHA1_GROUP(17);
        SHA1_GROUP(18);
        SHA1_GROUP(19);
#undef SHA1_GROUP
        // E after 80 rounds is A of round 76 rotated: nexte of the saved
        // word adds it to the previous E.
        e0 = _mm_sha1nexte_epu32(eOut, eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

#else

void Sha256Extensions(std::uint32_t state[8], const std::uint8_t* data,
                      std::size_t blocks) noexcept {
    Sha256Portable(state, data, blocks);
}

// Passes true for the rotation because this function stands for SHA-1 and has no parameter for
// SHA-0.
void Sha1Extensions(std::uint32_t state[5], const std::uint8_t* data, std::size_t blocks) noexcept {
    Sha1Portable(state, data, blocks, true);
}

#endif

void Sha256Blocks(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) noexcept {
    // A local static is initialised once, on the first call and safely across threads, so later
    // calls skip the processor check.
    static const bool fast = HaveShaExtensions();
    if (fast)
        Sha256Extensions(state, data, blocks);
    else
        Sha256Portable(state, data, blocks);
}

void Sha1Blocks(std::uint32_t state[5], const std::uint8_t* data, std::size_t blocks,
                bool rotate) noexcept {
    static const bool fast = HaveShaExtensions();
    // SHA-0 takes the portable path on every processor, since sha1msg2 has the rotation by one
    // built in.
    if (fast && rotate)
        Sha1Extensions(state, data, blocks);
    else
        Sha1Portable(state, data, blocks, rotate);
}

}  // namespace corvane::shablocks
