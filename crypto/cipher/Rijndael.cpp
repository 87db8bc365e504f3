/*
 * Codes 16-byte blocks with AES, either through lookup tables or through the processor's AES
 * instructions, with the same result. Init expands the key into two schedules in the user words,
 * one for each direction, and decides in fast_ which path the instance takes until it is keyed
 * again or wiped. For the instruction path it also lays both schedules out as bytes in fastKeys_.
 * Block, multi-block and chaining methods test fast_ and go to a kernel built for the round count,
 * or else to the table code or the base class. The tables are shared by all instances and built on
 * first use.
 */
#include "crypto/cipher/Rijndael.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "crypto/cipher/internal/BlockBytes.h"
#include "platform/os/CpuFeatures.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t kRijndaelTest[32] = {
    0x94, 0x6D, 0x2B, 0x5E, 0xE0, 0xAD, 0x1B, 0x5C, 0xA5, 0x23, 0xA5, 0x13, 0x95, 0x8B, 0x3D, 0x2D,
    0x93, 0x87, 0xF3, 0x37, 0x45, 0x51, 0xF6, 0x58, 0x9B, 0xE7, 0x90, 0x1B, 0x36, 0x87, 0xF9, 0xA9};

}  // namespace

// The 480 bytes of schedule are 120 words: 60 for encryption and 60 for decryption, each enough
// for the 15 round keys of a 14-round key.
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Rijndael, 16, 32, 480, kRijndaelTest)

namespace {

// Multiplies in the AES field by shift and xor. A carry out of bit 7 is folded back with 0x11B,
// the field's polynomial: 0x80 times 2 becomes 0x100, then 0x1B.
std::uint8_t AesMul(std::uint8_t a, std::uint8_t b) {
    std::uint32_t x = a;
    std::uint32_t r = 0;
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
            // Finds the inverse by trying every candidate. Zero has none, so the test on x skips
            // the search and leaves inv at 0, as the S-box requires.
            for (int y = 1; y < 256 && x; ++y)
                if (AesMul(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) == 1) {
                    inv = static_cast<std::uint8_t>(y);
                    break;
                }
            std::uint32_t s = inv;
            // The affine step xors the inverse with its four left rotations. Bits shifted above
            // the low byte do no harm, as the mask below drops them. For x = 1 the inverse is 1,
            // the xor gives 0x1F, and with 0x63 the entry is 0x7C.
            s ^= (inv << 1 | inv >> 7) ^ (inv << 2 | inv >> 6) ^ (inv << 3 | inv >> 5) ^
                 (inv << 4 | inv >> 4);
            S[x] = static_cast<std::uint8_t>((s ^ 0x63) & 0xFF);
        }
        // Needs the whole of S, and the Td entries below need the whole of Si, hence the separate
        // loops.
        for (int x = 0; x < 256; ++x) Si[S[x]] = static_cast<std::uint8_t>(x);
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t s = S[x];
            // One entry joins the S-box and a MixColumns column (2, 1, 1, 3), top byte first. S[0]
            // is 0x63, so Te[0][0] is 0xC66363A5.
            const std::uint32_t e = static_cast<std::uint32_t>(AesMul(s, 2)) << 24 |
                                    static_cast<std::uint32_t>(s) << 16 |
                                    static_cast<std::uint32_t>(s) << 8 | AesMul(s, 3);
            const std::uint8_t si = Si[x];
            // The same for decryption: the inverse S-box joined with the InvMixColumns column (14,
            // 9, 13, 11).
            const std::uint32_t d = static_cast<std::uint32_t>(AesMul(si, 14)) << 24 |
                                    static_cast<std::uint32_t>(AesMul(si, 9)) << 16 |
                                    static_cast<std::uint32_t>(AesMul(si, 13)) << 8 |
                                    AesMul(si, 11);
            // Table k serves the byte in row k, whose column is the first one turned by k bytes:
            // Te[1][0] is 0xA5C66363.
            for (int k = 0; k < 4; ++k) {
                Te[k][x] = RotateRight32(e, 8 * k);
                Td[k][x] = RotateRight32(d, 8 * k);
            }
        }
        std::uint8_t r = 1;
        // Successive powers of 2 in the field: 1, 2, 4 and so on to 0x80, then 0x1B and 0x36. Init
        // gets no further than the tenth, which a 16-byte key uses at word 40.
        for (auto& c : Rcon) {
            c = r;
            r = AesMul(r, 2);
        }
    }
};

const AesTables& Aes() {
    // A local static is built once, on the first call, even when several threads arrive together.
    static const AesTables tables;
    return tables;
}

inline std::uint32_t SubWord(const AesTables& t, std::uint32_t w) {
    return static_cast<std::uint32_t>(t.S[w >> 24]) << 24 |
           static_cast<std::uint32_t>(t.S[(w >> 16) & 0xFF]) << 16 |
           static_cast<std::uint32_t>(t.S[(w >> 8) & 0xFF]) << 8 | t.S[w & 0xFF];
}

// A process-wide switch that Init reads once per key, so a change leaves instances already keyed
// on their path. Relaxed order is enough, since no other data is handed over through the flag.
std::atomic<bool>& AesAllowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}

bool HaveAesInstructions() noexcept {
    const TCpuFeatures& f = CpuFeatures();
    return f.AESNI && f.SSSE3;
}

#if defined(__x86_64__)

// Lets single functions use these instructions without building the whole file for them. Such code
// may run only where the processor has them, which is why callers test fast_ first.
#define CORVANE_AES_TARGET __attribute__((target("aes,sse4.1,ssse3")))

// The kernels take the round count as a constant, so the rounds unroll and
// the blocks in flight stay in registers.
template <int R>
CORVANE_AES_TARGET inline void LoadKeys(const std::uint8_t* keys, __m128i k[R + 1]) {
    // R rounds use R + 1 keys. The aligned load faults on an address that is not a multiple of 16;
    // fastKeys_ is aligned to 16, and its rows of 240 bytes keep the second one aligned too.
    for (int r = 0; r <= R; ++r)
        k[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(keys + 16 * r));
}

template <int R>
CORVANE_AES_TARGET inline __m128i EncodeOne(const __m128i k[R + 1], __m128i b) {
    b = _mm_xor_si128(b, k[0]);
#pragma GCC unroll 14
    // For R = 10 this makes nine full rounds. The last round has no MixColumns and so needs its
    // own instruction.
    for (int r = 1; r < R; ++r) b = _mm_aesenc_si128(b, k[r]);
    return _mm_aesenclast_si128(b, k[R]);
}

// Takes the keys in the order of use, the last encryption round's key first, with the middle ones
// already passed through InvMixColumns, as aesdec expects.
template <int R>
CORVANE_AES_TARGET inline __m128i DecodeOne(const __m128i k[R + 1], __m128i b) {
    b = _mm_xor_si128(b, k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < R; ++r) b = _mm_aesdec_si128(b, k[r]);
    return _mm_aesdeclast_si128(b, k[R]);
}

// Eight blocks through the rounds side by side.
template <int R, bool kEncode>
CORVANE_AES_TARGET inline void CodeEight(const __m128i k[R + 1], __m128i b[8]) {
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(b[j], k[0]);
#pragma GCC unroll 14
    // The blocks do not depend on each other, so the processor can start a round on the next block
    // before the previous one has finished it.
    for (int r = 1; r < R; ++r) {
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            b[j] = kEncode ? _mm_aesenc_si128(b[j], k[r]) : _mm_aesdec_si128(b[j], k[r]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
        b[j] = kEncode ? _mm_aesenclast_si128(b[j], k[R]) : _mm_aesdeclast_si128(b[j], k[R]);
}

// Codes Count blocks in place (ECB), eight at a time while there are eight.
template <int R, bool kEncode>
CORVANE_AES_TARGET void CodeBlocks(const std::uint8_t* keys, const std::uint8_t* s, std::uint8_t* d,
                                   std::size_t count) {
    __m128i k[R + 1];
    LoadKeys<R>(keys, k);
    // All eight blocks are loaded before any is stored, so source and destination may be the same
    // buffer. A count of 19 makes two passes here and leaves three blocks for the loop below.
    for (; count >= 8; count -= 8, s += 128, d += 128) {
        __m128i b[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            b[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * j));
        CodeEight<R, kEncode>(k, b);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * j), b[j]);
    }
    for (; count > 0; --count, s += 16, d += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                         kEncode ? EncodeOne<R>(k, b) : DecodeOne<R>(k, b));
    }
}

// CBC (F = C) or CTS (F = F xor C) encoding: one block after the other.
template <int R>
CORVANE_AES_TARGET void EncodeChainR(const std::uint8_t* keys, const std::uint8_t* s,
                                     std::uint8_t* d, std::size_t count, std::uint8_t* feedback,
                                     bool cts) {
    __m128i k[R + 1];
    LoadKeys<R>(keys, k);
    __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
    // Each block's input depends on the previous block's output, so encoding cannot run blocks
    // side by side as decoding does.
    for (; count > 0; --count, s += 16, d += 16) {
        const __m128i b =
            EncodeOne<R>(k, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), f));
        f = cts ? _mm_xor_si128(f, b) : b;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), b);
    }
    // Hands the chaining value back, so that a following call continues the chain as if the data
    // had come in one piece.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), f);
}

// CBC or CTS decoding, eight blocks in flight.
template <int R>
CORVANE_AES_TARGET void DecodeChainR(const std::uint8_t* keys, const std::uint8_t* s,
                                     std::uint8_t* d, std::size_t count, std::uint8_t* feedback,
                                     bool cts) {
    __m128i k[R + 1];
    LoadKeys<R>(keys, k);
    __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
    for (; count >= 8; count -= 8, s += 128, d += 128) {
        __m128i c[8];
        __m128i b[8];
#pragma GCC unroll 8
        // The coded blocks are kept in c, because b is decoded in place and the stores below may
        // overwrite the source, while the chaining still needs them.
        for (int j = 0; j < 8; ++j)
            b[j] = c[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * j));
        CodeEight<R, false>(k, b);
#pragma GCC unroll 8
        // The cipher itself needs no feedback when decoding; only this xor runs in order. Each
        // block uses f before its own coded form goes into it.
        for (int j = 0; j < 8; ++j) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * j), _mm_xor_si128(b[j], f));
            f = cts ? _mm_xor_si128(f, c[j]) : c[j];
        }
    }
    for (; count > 0; --count, s += 16, d += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_xor_si128(DecodeOne<R>(k, c), f));
        f = cts ? _mm_xor_si128(f, c) : c;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), f);
}

// Turns the run-time round count into the template constant. Init yields only 10, 12 or 14, so the
// last branch stands for 14.
void FastEncode(const std::uint8_t* keys, int rounds, const std::uint8_t* s, std::uint8_t* d,
                std::size_t count) {
    if (rounds == 10)
        CodeBlocks<10, true>(keys, s, d, count);
    else if (rounds == 12)
        CodeBlocks<12, true>(keys, s, d, count);
    else
        CodeBlocks<14, true>(keys, s, d, count);
}

void FastDecode(const std::uint8_t* keys, int rounds, const std::uint8_t* s, std::uint8_t* d,
                std::size_t count) {
    if (rounds == 10)
        CodeBlocks<10, false>(keys, s, d, count);
    else if (rounds == 12)
        CodeBlocks<12, false>(keys, s, d, count);
    else
        CodeBlocks<14, false>(keys, s, d, count);
}

void FastEncodeChain(const std::uint8_t* keys, int rounds, const std::uint8_t* s, std::uint8_t* d,
                     std::size_t count, std::uint8_t* feedback, bool cts) {
    if (rounds == 10)
        EncodeChainR<10>(keys, s, d, count, feedback, cts);
    else if (rounds == 12)
        EncodeChainR<12>(keys, s, d, count, feedback, cts);
    else
        EncodeChainR<14>(keys, s, d, count, feedback, cts);
}

void FastDecodeChain(const std::uint8_t* keys, int rounds, const std::uint8_t* s, std::uint8_t* d,
                     std::size_t count, std::uint8_t* feedback, bool cts) {
    if (rounds == 10)
        DecodeChainR<10>(keys, s, d, count, feedback, cts);
    else if (rounds == 12)
        DecodeChainR<12>(keys, s, d, count, feedback, cts);
    else
        DecodeChainR<14>(keys, s, d, count, feedback, cts);
}

#else

// Never called: HaveAesInstructions is false off x86-64.
void FastEncode(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t) {}
void FastDecode(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t) {}
void FastEncodeChain(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t,
                     std::uint8_t*, bool) {}
void FastDecodeChain(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t,
                     std::uint8_t*, bool) {}

#endif

}  // namespace

void TCipher_Rijndael::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    const AesTables& t = Aes();
    // A size of 17 rounds up to 24 bytes, which gives nk = 6, 12 rounds and 52 schedule words; an
    // empty key counts as 16 bytes.
    const int keyBytes = size <= 16 ? 16 : size <= 24 ? 24 : 32;
    rounds_ = keyBytes / 4 + 6;
    std::uint8_t k[32];
    PadKey(k, key, size);
    const int nk = keyBytes / 4;
    const int total = 4 * (rounds_ + 1);
    std::uint32_t* ek = UserWords();
    // The decryption keys start at word 60 whatever the round count. DecodeBlock relies on the
    // same offset.
    std::uint32_t* dk = ek + 60;
    for (int i = 0; i < nk; ++i) ek[i] = LoadBE32(k + 4 * i);
    for (int i = nk; i < total; ++i) {
        std::uint32_t temp = ek[i - 1];
        // Every nk-th word is rotated by a byte, substituted and xored with a round constant. Keys
        // of 32 bytes (nk = 8) get an extra substitution halfway, at words 12, 20 and so on.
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
        // Td has the inverse S-box built in, so looking up S[x] cancels it and leaves
        // InvMixColumns alone.
        dk[i] = round == 0 || round == rounds_
                    ? w
                    : t.Td[0][t.S[w >> 24]] ^ t.Td[1][t.S[(w >> 16) & 0xFF]] ^
                          t.Td[2][t.S[(w >> 8) & 0xFF]] ^ t.Td[3][t.S[w & 0xFF]];
    }
    std::memset(k, 0, sizeof(k));
    fast_ = AesAllowed().load(std::memory_order_relaxed) && HaveAesInstructions();
    if (fast_) {
        // Big-endian words as bytes; decryption applies the equivalent
        // inverse keys from the last round down.
        for (int i = 0; i < total; ++i) {
            StoreBE32(fastKeys_[0] + 4 * i, ek[i]);
            // Reverses the rounds but keeps the word order within each. With 10 rounds, words 0 to
            // 3 go to byte 160 onward and words 40 to 43 to byte 0 onward.
            StoreBE32(fastKeys_[1] + 16 * (rounds_ - i / 4) + 4 * (i % 4), dk[i]);
        }
    }
    // Comes last because the feedback may need the cipher: in the tests' model of the default mode
    // without a vector, it starts as the encryption of sixteen 0xFF bytes.
    InitEnd(iVector);
}

void TCipher_Rijndael::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    if (fast_) {
        FastEncode(fastKeys_[0], rounds_, d, d, 1);
        return;
    }
    const AesTables& t = Aes();
    const std::uint32_t* rk = UserWords();
    std::uint32_t s[4];
    for (int j = 0; j < 4; ++j) s[j] = LoadBE32(d + 4 * j) ^ rk[j];
    for (int r = 1; r < rounds_; ++r) {
        rk += 4;
        std::uint32_t n[4];
        // ShiftRows is done by the choice of column: row k of the new column j comes from column j
        // + k, wrapping at 4, so column 3 reads columns 3, 0, 1 and 2. The result goes to n, since
        // all four columns must read the old state.
        for (int j = 0; j < 4; ++j)
            n[j] = t.Te[0][s[j] >> 24] ^ t.Te[1][(s[(j + 1) & 3] >> 16) & 0xFF] ^
                   t.Te[2][(s[(j + 2) & 3] >> 8) & 0xFF] ^ t.Te[3][s[(j + 3) & 3] & 0xFF] ^ rk[j];
        std::memcpy(s, n, sizeof(s));
    }
    rk += 4;
    // The last round leaves out MixColumns, so it uses the plain S-box rather than the Te tables.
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
    if (fast_) {
        FastDecode(fastKeys_[1], rounds_, d, d, 1);
        return;
    }
    const AesTables& t = Aes();
    const std::uint32_t* dk = UserWords() + 60;
    // Starts at the last round key and walks back to the first: with 10 rounds from dk[40] down to
    // dk[0].
    const std::uint32_t* rk = dk + 4 * rounds_;
    std::uint32_t s[4];
    for (int j = 0; j < 4; ++j) s[j] = LoadBE32(d + 4 * j) ^ rk[j];
    for (int r = rounds_ - 1; r >= 1; --r) {
        rk -= 4;
        std::uint32_t n[4];
        // The rows shift the other way here: column 0 reads columns 0, 3, 2 and 1.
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

TCipher_Rijndael::~TCipher_Rijndael() {
    // This second copy of the keys belongs to this class, and a base destructor can no longer
    // reach the WipeState override, so it is cleared here.
    WipeBytes(fastKeys_, sizeof(fastKeys_));
}

void TCipher_Rijndael::WipeState() {
    TCipher::WipeState();
    WipeBytes(fastKeys_, sizeof(fastKeys_));
    // Keeps later calls away from the zeroed fastKeys_ until Init fills them again.
    fast_ = false;
}

void TCipher_Rijndael::AllowAesInstructions(bool allow) noexcept {
    AesAllowed().store(allow, std::memory_order_relaxed);
}

// Passes the whole run to the kernel in one call, which lets it work on eight blocks at once;
// going through EncodeBlock would give it one at a time.
void TCipher_Rijndael::EncodeBlocks(const std::uint8_t* source, std::uint8_t* dest,
                                    std::size_t count) {
    if (fast_)
        FastEncode(fastKeys_[0], rounds_, source, dest, count);
    else
        TCipher::EncodeBlocks(source, dest, count);
}

void TCipher_Rijndael::DecodeBlocks(const std::uint8_t* source, std::uint8_t* dest,
                                    std::size_t count) {
    if (fast_)
        FastDecode(fastKeys_[1], rounds_, source, dest, count);
    else
        TCipher::DecodeBlocks(source, dest, count);
}

void TCipher_Rijndael::EncodeChain(const std::uint8_t* source, std::uint8_t* dest,
                                   std::size_t count, bool cts) {
    // The kernel reads and updates the instance's own feedback, so calls on either path leave the
    // chain ready for the next piece.
    if (fast_)
        FastEncodeChain(fastKeys_[0], rounds_, source, dest, count, MutableFeedback(), cts);
    else
        TCipher::EncodeChain(source, dest, count, cts);
}

void TCipher_Rijndael::DecodeChain(const std::uint8_t* source, std::uint8_t* dest,
                                   std::size_t count, bool cts) {
    // Decoding takes the second key row, but the feedback is handled as in EncodeChain.
    if (fast_)
        FastDecodeChain(fastKeys_[1], rounds_, source, dest, count, MutableFeedback(), cts);
    else
        TCipher::DecodeChain(source, dest, count, cts);
}

}  // namespace corvane
