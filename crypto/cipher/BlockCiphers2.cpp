/*
 * Expands user keys into schedules for ten block ciphers and codes single blocks with them in
 * place. Every Init calls InitBegin, writes its schedule into the storage behind User or
 * UserWords, and finishes with InitEnd. EncodeBlock and DecodeBlock only read that storage, so
 * Init has to run first, and the offsets it fills must agree with the offsets they read. Some
 * ciphers keep a second schedule for decoding, others walk a single one backwards. The helpers in
 * the unnamed namespaces do the round work, and the Q128 and SHARK tables are built once and
 * shared by all objects.
 */
#include "crypto/cipher/BlockCiphers2.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "crypto/cipher/BlockBytes.h"
#include "crypto/cipher/BlockCipherTables.h"
#include "crypto/hash/SquareSBox.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t kMistyTest[32] = {
    0x64, 0x7B, 0xC5, 0xC6, 0x49, 0x45, 0xAA, 0x95, 0x5D, 0x64, 0xCD, 0x56, 0x7C, 0x6C, 0xB6, 0x47,
    0x81, 0x57, 0xFE, 0x8C, 0xF4, 0x84, 0x19, 0xBC, 0x27, 0x60, 0x0C, 0xA6, 0x79, 0x85, 0x0F, 0xC9};
const std::uint8_t kSkipjackTest[32] = {
    0xD5, 0x13, 0xA6, 0x92, 0xEC, 0x24, 0x35, 0xE8, 0x17, 0x4E, 0x2B, 0x55, 0x5E, 0x8D, 0x27, 0xDA,
    0xC9, 0x9A, 0xA9, 0xB9, 0x21, 0x3D, 0xA0, 0x01, 0x18, 0x02, 0xB3, 0x0E, 0xB7, 0xB5, 0x51, 0xEA};
// Q128's value follows from this system's own table (below), so it is not
// the one other Q128 implementations print.
const std::uint8_t kQ128Test[32] = {
    0x47, 0x65, 0x57, 0x28, 0x64, 0x7C, 0x3A, 0x58, 0xE8, 0x91, 0xCC, 0x86, 0xD9, 0x6B, 0x4C, 0xCF,
    0xF0, 0xEB, 0xB2, 0x4F, 0x13, 0xC1, 0x56, 0xE8, 0xB8, 0xA1, 0x8B, 0x3D, 0xCB, 0xBD, 0x81, 0x4C};
const std::uint8_t k3WayTest[32] = {
    0x77, 0xFC, 0x77, 0x94, 0x7C, 0x8F, 0xDE, 0x21, 0xE9, 0x81, 0xDF, 0x2A, 0xB1, 0xBC, 0x7E, 0xF8,
    0xA3, 0xB6, 0x44, 0x4B, 0xB6, 0xFC, 0x79, 0xC4, 0x9B, 0x68, 0x4F, 0x09, 0xC7, 0xBF, 0x0E, 0x05};
const std::uint8_t kNewDESTest[32] = {
    0xD5, 0x91, 0x4F, 0x9C, 0x74, 0x35, 0x46, 0xFB, 0xD5, 0xAD, 0x91, 0x31, 0x75, 0x14, 0x64, 0xFE,
    0xA7, 0x79, 0x21, 0x6A, 0x29, 0x99, 0x47, 0x89, 0xD2, 0x0D, 0x76, 0x0C, 0x73, 0x9C, 0xCD, 0x17};
const std::uint8_t kMarsTest[32] = {
    0xD8, 0x6A, 0xDF, 0x0C, 0xB5, 0x66, 0x24, 0x0D, 0xC5, 0x00, 0xE0, 0xA5, 0xD8, 0xC1, 0xC2, 0x13,
    0x45, 0xED, 0xF1, 0x4F, 0xAF, 0x5C, 0x75, 0x02, 0x1D, 0x0A, 0x8D, 0x10, 0x6D, 0x31, 0x5C, 0xD5};
const std::uint8_t kFROGTest[32] = {
    0x22, 0x2D, 0x06, 0x67, 0x16, 0x31, 0x9C, 0xC8, 0xA5, 0x56, 0x4B, 0x4C, 0xF7, 0x69, 0xB0, 0x7A,
    0xD5, 0x1F, 0x9F, 0xB8, 0xD0, 0x0E, 0xED, 0xD1, 0x70, 0x50, 0x9B, 0xC8, 0x0B, 0x35, 0x28, 0x4A};
const std::uint8_t kTwofishTest[32] = {
    0x4A, 0x07, 0x91, 0xE6, 0xBC, 0x2B, 0x4B, 0xAC, 0xB6, 0x55, 0xAE, 0xA1, 0x7F, 0x7D, 0x19, 0xAA,
    0xCD, 0x88, 0x9D, 0x92, 0x45, 0x8A, 0x40, 0x93, 0x9F, 0x34, 0x32, 0xC0, 0x72, 0xE1, 0x8A, 0xE9};
const std::uint8_t kSharkTest[32] = {
    0xD9, 0x65, 0x21, 0xAA, 0xC0, 0xC3, 0x84, 0x60, 0x9D, 0xCE, 0x1F, 0x8B, 0xFB, 0xAB, 0x18, 0x3F,
    0xA1, 0x21, 0xAC, 0xF8, 0x53, 0x49, 0xC0, 0x6F, 0x27, 0x3A, 0x89, 0x15, 0xD3, 0x7A, 0xE9, 0x0B};
const std::uint8_t kSquareTest[32] = {
    0x43, 0x9C, 0xA6, 0xC4, 0x67, 0xE8, 0x2E, 0x47, 0x22, 0x95, 0x66, 0x85, 0x06, 0x39, 0x6A, 0xC9,
    0x18, 0x21, 0x20, 0xF7, 0x44, 0x36, 0xF1, 0x61, 0x7D, 0x14, 0x90, 0xB1, 0xA9, 0x68, 0x56, 0xC7};

}  // namespace

// The third number is the size in bytes of the schedule that Init writes: MISTY1 fills 32 words,
// which is 128 bytes, and Twofish fills 40 subkeys and 4 tables of 256 words, which is 1064 words
// or 4256 bytes. Changing a schedule's layout means changing this number as well. The first number
// is the count of bytes that EncodeBlock loads and stores.
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Misty, 8, 16, 128, kMistyTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Skipjack, 8, 10, 2560, kSkipjackTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Q128, 16, 16, 256, kQ128Test)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_3Way, 12, 12, 120, k3WayTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_NewDES, 8, 15, 120, kNewDESTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Mars, 16, 156, 160, kMarsTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_FROG, 32, 125, 5120, kFROGTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Twofish, 16, 32, 4256, kTwofishTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Shark, 8, 16, 112, kSharkTest)
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Square, 16, 16, 288, kSquareTest)

// ---------------------------------------------------------------------------
// MISTY1

namespace {

// Schedule words: EK[0..7], EK'[0..7], the low 9 bits of EK', the high 7.
struct MistyKeys {
    // Points into the cipher's own schedule and owns nothing, so it is made afresh for every
    // block.
    const std::uint32_t* w;
    // The mask lets callers pass sums such as n + 7 unreduced: with n = 7 that is 14, and 14 & 7
    // picks word 6.
    std::uint32_t EK(int i) const { return w[i & 7]; }
    std::uint32_t EK9(int i) const { return w[16 + (i & 7)]; }
    std::uint32_t EK7(int i) const { return w[24 + (i & 7)]; }
    // Ek[8..15] of RFC 2994 are EK'[0..7].
    std::uint32_t EKp(int i) const { return w[8 + (i & 7)]; }
};

// Mixes a 16-bit value through an uneven split into 9 and 7 bits. The input must not exceed
// 0xFFFF, because the upper part indexes MistyS9 directly and has to stay below 512. For 0x1234
// the parts are d9 = 0x24 and d7 = 0x34.
std::uint32_t MistyFI(std::uint32_t in, std::uint32_t key7, std::uint32_t key9) {
    std::uint32_t d9 = in >> 7;
    std::uint32_t d7 = in & 0x7F;
    d9 = MistyS9[d9] ^ d7;
    // Only the low 7 bits of d9 go in, so that d7 remains a 7-bit value and can sit above the
    // 9-bit part in the result.
    d7 = MistyS7[d7] ^ (d9 & 0x7F);
    d7 ^= key7;
    d9 ^= key9;
    d9 = MistyS9[d9] ^ d7;
    // The parts change places: the 7-bit part, which came from the bottom, ends on top.
    return (d7 << 9) | d9;
}

// The keyed function of the Feistel rounds: three passes of FI over two 16-bit halves, with each
// result folded into the other half. It needs no inverse, since decoding computes the same value
// again and removes it by xor. The offsets added to n decide which key words each pass uses, so
// encoding and decoding must pass the same n for a given round.
std::uint32_t MistyFO(const MistyKeys& k, std::uint32_t in, int n) {
    std::uint32_t t0 = in >> 16;
    std::uint32_t t1 = in & 0xFFFF;
    t0 ^= k.EK(n);
    t0 = MistyFI(t0, k.EK7(n + 5), k.EK9(n + 5));
    t0 ^= t1;
    t1 ^= k.EK(n + 2);
    t1 = MistyFI(t1, k.EK7(n + 1), k.EK9(n + 1));
    t1 ^= t0;
    t0 ^= k.EK(n + 7);
    t0 = MistyFI(t0, k.EK7(n + 3), k.EK9(n + 3));
    t0 ^= t1;
    t1 ^= k.EK(n + 4);
    // The halves are returned crosswise, with t1 on top.
    return (t1 << 16) | t0;
}

// A keyed linear layer on one 32-bit half, with n from 0 to 9 choosing the key words. Even n takes
// its AND word from EK and its OR word from EK', odd n the other way round. For n = 9 the index is
// (9 - 1) / 2 = 4, which gives EK'[6] and, after wrapping 8 to 0, EK[0].
std::uint32_t MistyFL(const MistyKeys& k, std::uint32_t in, int n) {
    std::uint32_t d0 = in >> 16;
    std::uint32_t d1 = in & 0xFFFF;
    if (n % 2 == 0) {
        d1 ^= d0 & k.EK(n / 2);
        // Uses the d1 that was just changed. MistyFLInv depends on this order.
        d0 ^= d1 | k.EKp(n / 2 + 6);
    } else {
        d1 ^= d0 & k.EKp((n - 1) / 2 + 2);
        d0 ^= d1 | k.EK((n - 1) / 2 + 4);
    }
    return (d0 << 16) | d1;
}

// Undoes MistyFL for the same n by running its two xors in the opposite order. Each xor reads only
// the half it does not change, so repeating it with the same key word cancels it.
std::uint32_t MistyFLInv(const MistyKeys& k, std::uint32_t in, int n) {
    std::uint32_t d0 = in >> 16;
    std::uint32_t d1 = in & 0xFFFF;
    if (n % 2 == 0) {
        d0 ^= d1 | k.EKp(n / 2 + 6);
        d1 ^= d0 & k.EK(n / 2);
    } else {
        d0 ^= d1 | k.EK((n - 1) / 2 + 4);
        d1 ^= d0 & k.EKp((n - 1) / 2 + 2);
    }
    return (d0 << 16) | d1;
}

}  // namespace

void TCipher_Misty::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t k[16];
    PadKey(k, key, size);
    std::uint32_t* w = UserWords();
    // Key bytes are paired with the high byte first, although the data words of a block are loaded
    // low byte first.
    for (int i = 0; i < 8; ++i) w[i] = static_cast<std::uint32_t>(k[2 * i]) << 8 | k[2 * i + 1];
    for (int i = 0; i < 8; ++i) {
        // Each EK' word is EK[i] passed through FI under the following key word, with word 0
        // following word 7. That word is cut into 7 high and 9 low bits: 0x1234 gives key7 = 0x09
        // and key9 = 0x034.
        const std::uint32_t next = w[(i + 1) & 7];
        w[8 + i] = MistyFI(w[i], next >> 9, next & 0x1FF);
        // FI takes its key in two parts, so the split of EK' is stored here once and not repeated
        // for every block.
        w[16 + i] = w[8 + i] & 0x1FF;
        w[24 + i] = w[8 + i] >> 9;
    }
    std::memset(k, 0, sizeof(k));
    InitEnd(iVector);
}

// Eight Feistel rounds, two per pass, with an FL layer on both halves before every pair. FL
// numbers 0 to 7 are used inside the loop, and 8 and 9 at the end.
void TCipher_Misty::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const MistyKeys k{UserWords()};
    std::uint32_t d0 = LoadLE32(d);
    std::uint32_t d1 = LoadLE32(d + 4);
    for (int n = 0; n < 8; n += 2) {
        d0 = MistyFL(k, d0, n);
        d1 = MistyFL(k, d1, n + 1);
        d1 ^= MistyFO(k, d0, n);
        d0 ^= MistyFO(k, d1, n + 1);
    }
    // The halves are stored swapped, d1 first. DecodeBlock therefore takes its first word as d1
    // and strips FL number 9 from it.
    StoreLE32(d, MistyFL(k, d1, 9));
    StoreLE32(d + 4, MistyFL(k, d0, 8));
}

void TCipher_Misty::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const MistyKeys k{UserWords()};
    std::uint32_t d1 = MistyFLInv(k, LoadLE32(d), 9);
    std::uint32_t d0 = MistyFLInv(k, LoadLE32(d + 4), 8);
    // Walks the pairs from n = 6 down to 0. The FO steps must come off before the FL layers,
    // because encoding applied FL first, and d0 is restored before it serves as the input for
    // restoring d1.
    for (int n = 6; n >= 0; n -= 2) {
        d0 ^= MistyFO(k, d1, n + 1);
        d1 ^= MistyFO(k, d0, n);
        d0 = MistyFLInv(k, d0, n);
        d1 = MistyFLInv(k, d1, n + 1);
    }
    StoreLE32(d, d0);
    StoreLE32(d + 4, d1);
}

// ---------------------------------------------------------------------------
// Skipjack

namespace {

// G of step Step (0-based) through the key tables: table k holds
// F[x xor key byte k].
inline std::uint16_t SkipjackG(const std::uint8_t* tables, int step, std::uint16_t w) {
    // Every step uses four key bytes and continues where the last one stopped, modulo 10. Step 2
    // starts at 8 and takes key bytes 8, 9, 0 and 1, and after five steps the pattern repeats.
    const int k = 4 * step;
    const std::uint8_t g1 = static_cast<std::uint8_t>(w >> 8);
    const std::uint8_t g2 = static_cast<std::uint8_t>(w);
    const std::uint8_t g3 = tables[256 * (k % 10) + g2] ^ g1;
    const std::uint8_t g4 = tables[256 * ((k + 1) % 10) + g3] ^ g2;
    const std::uint8_t g5 = tables[256 * ((k + 2) % 10) + g4] ^ g3;
    const std::uint8_t g6 = tables[256 * ((k + 3) % 10) + g5] ^ g4;
    return static_cast<std::uint16_t>(g5 << 8 | g6);
}

// Recovers the bytes in the order g4, g3, g2, g1. Each table lookup needs a byte that is already
// known, so the lines can't be reordered, and step must be the number given to SkipjackG.
inline std::uint16_t SkipjackGInv(const std::uint8_t* tables, int step, std::uint16_t w) {
    const int k = 4 * step;
    const std::uint8_t g5 = static_cast<std::uint8_t>(w >> 8);
    const std::uint8_t g6 = static_cast<std::uint8_t>(w);
    const std::uint8_t g4 = tables[256 * ((k + 3) % 10) + g5] ^ g6;
    const std::uint8_t g3 = tables[256 * ((k + 2) % 10) + g4] ^ g5;
    const std::uint8_t g2 = tables[256 * ((k + 1) % 10) + g3] ^ g4;
    const std::uint8_t g1 = tables[256 * (k % 10) + g2] ^ g3;
    return static_cast<std::uint16_t>(g1 << 8 | g2);
}

// Steps 1-8 and 17-24 follow rule A, the others rule B.
inline bool SkipjackRuleA(int step) {
    // Expects step counted from 1, while SkipjackG counts from 0. Step 8 gives 7 / 8 = 0 and rule
    // A, step 9 gives 8 / 8 = 1 and rule B.
    return (step - 1) / 8 % 2 == 0;
}

}  // namespace

void TCipher_Skipjack::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t k[10];
    PadKey(k, key, size);
    std::uint8_t* tables = User();
    // Folding each key byte into a whole table of its own saves an xor in every lookup. The ten
    // tables of 256 bytes take up the full 2560 bytes.
    for (int t = 0; t < 10; ++t)
        for (int x = 0; x < 256; ++x) tables[256 * t + x] = SkipjackF[x ^ k[t]];
    std::memset(k, 0, sizeof(k));
    InitEnd(iVector);
}

void TCipher_Skipjack::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint8_t* tables = User();
    std::uint16_t w1 = LoadBE16(d), w2 = LoadBE16(d + 2), w3 = LoadBE16(d + 4),
                  w4 = LoadBE16(d + 6);
    // Thirty-two steps move the four words round like a shift register. The step number enters as
    // a counter, so it has to run from 1 to 32 here and in the same pairing in DecodeBlock.
    for (int step = 1; step <= 32; ++step) {
        const std::uint16_t g = SkipjackG(tables, step - 1, w1);
        const auto counter = static_cast<std::uint16_t>(step);
        if (SkipjackRuleA(step)) {
            // The new w1 needs the old w4, which the shift below overwrites, so it is computed
            // first.
            const std::uint16_t n1 = static_cast<std::uint16_t>(g ^ w4 ^ counter);
            w4 = w3;
            w3 = w2;
            w2 = g;
            w1 = n1;
        } else {
            // Rule B mixes the counter into the third word and takes the plain w1, not g. It has
            // to be computed before w1 and w2 are replaced.
            const std::uint16_t n3 = static_cast<std::uint16_t>(w1 ^ w2 ^ counter);
            w1 = w4;
            w4 = w3;
            w3 = n3;
            w2 = g;
        }
    }
    StoreBE16(d, w1);
    StoreBE16(d + 2, w2);
    StoreBE16(d + 4, w3);
    StoreBE16(d + 6, w4);
}

void TCipher_Skipjack::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint8_t* tables = User();
    std::uint16_t w1 = LoadBE16(d), w2 = LoadBE16(d + 2), w3 = LoadBE16(d + 4),
                  w4 = LoadBE16(d + 6);
    for (int step = 32; step >= 1; --step) {
        const auto counter = static_cast<std::uint16_t>(step);
        // Both rules leave G's output in w2, so the old w1 comes from there whichever rule the
        // step follows.
        const std::uint16_t o1 = SkipjackGInv(tables, step - 1, w2);
        if (SkipjackRuleA(step)) {
            // Under rule A, w1 holds g ^ old w4 ^ counter and w2 holds g, so the xor of both with
            // the counter leaves the old w4.
            const std::uint16_t o4 = static_cast<std::uint16_t>(w1 ^ w2 ^ counter);
            w1 = o1;
            w2 = w3;
            w3 = w4;
            w4 = o4;
        } else {
            // Under rule B, w3 holds old w1 ^ old w2 ^ counter. The old w1 is already known as o1,
            // which leaves the old w2.
            const std::uint16_t o2 = static_cast<std::uint16_t>(w3 ^ o1 ^ counter);
            const std::uint16_t o4 = w1;
            w1 = o1;
            w2 = o2;
            w3 = w4;
            w4 = o4;
        }
    }
    StoreBE16(d, w1);
    StoreBE16(d + 2, w2);
    StoreBE16(d + 4, w3);
    StoreBE16(d + 6, w4);
}

// ---------------------------------------------------------------------------
// Q128

namespace {

// Q128's table of 1024 words. Its published values were not available, so
// this system uses a table of its own: the first four words are the
// published ones (D6D92632, 5E84404D, 4F341282, 71654B06); word i from 4 on
// is the high half of the i-th output (counting from 1) of the SplitMix64
// generator started at 0x5131323854414221. Data coded with another Q128
// table does not decode with this one.
struct Q128Table {
    std::uint32_t Q[1024];
    Q128Table() {
        Q[0] = 0xD6D92632;
        Q[1] = 0x5E84404D;
        Q[2] = 0x4F341282;
        Q[3] = 0x71654B06;
        std::uint64_t state = 0x5131323854414221ull;
        // The generator also runs for i = 1 to 3, where its output is dropped. This keeps word i
        // tied to output i; starting at 4 would shift the whole table and change every coded
        // block.
        for (int i = 1; i < 1024; ++i) {
            state += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            if (i >= 4) Q[i] = static_cast<std::uint32_t>(z >> 32);
        }
    }
};

const std::uint32_t* Q128() {
    // Built on the first call and then shared. C++ guarantees that a local static is initialized
    // once even when several threads arrive together.
    static const Q128Table table;
    return table.Q;
}

}  // namespace

void TCipher_Q128::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    const std::uint32_t* q = Q128();
    std::uint8_t kb[16];
    PadKey(kb, key, size);
    std::uint32_t k0 = LoadLE32(kb), k1 = LoadLE32(kb + 4), k2 = LoadLE32(kb + 8),
                  k3 = LoadLE32(kb + 12);
    std::uint32_t* rk = UserWords();
    // Nineteen steps, of which the first three only stir the key. The other sixteen store four
    // words each, which gives the 64 words that sixteen rounds consume.
    for (int step = 0; step < 19; ++step) {
        k1 ^= q[k0 & 1023];
        k2 ^= q[k1 & 1023];
        k3 ^= q[k2 & 1023];
        // The lookup uses k3 before its own rotation below. The rotations of k1 to k3 come last
        // for the same reason: the index is the low 10 bits, and rotating by 10 would bring in
        // different ones.
        k0 = RotateRight32(k0, 10) ^ q[k3 & 1023];
        k1 = RotateRight32(k1, 10);
        k2 = RotateRight32(k2, 10);
        k3 = RotateRight32(k3, 10);
        if (step >= 3) {
            rk[0] = k0;
            rk[1] = k1;
            rk[2] = k2;
            rk[3] = k3;
            rk += 4;
        }
    }
    std::memset(kb, 0, sizeof(kb));
    InitEnd(iVector);
}

void TCipher_Q128::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* q = Q128();
    const std::uint32_t* rk = UserWords();
    std::uint32_t w0 = LoadLE32(d), w1 = LoadLE32(d + 4), w2 = LoadLE32(d + 8),
                  w3 = LoadLE32(d + 12);
    // Each word is changed by a lookup on the word before it, which has itself just been changed,
    // and at last w3 acts on w0. Addition binds tighter than the compound xor, so the table word
    // and round key are summed modulo 2^32 first.
    for (int r = 0; r < 16; ++r, rk += 4) {
        w1 ^= q[w0 & 1023] + rk[0];
        w2 ^= q[w1 & 1023] + rk[1];
        w3 ^= q[w2 & 1023] + rk[2];
        w2 = RotateLeft32(w2, 10);
        w1 = RotateLeft32(w1, 10);
        // w3 must still be unrotated here, since its low 10 bits are the index.
        w0 = RotateLeft32(w0, 10) ^ (q[w3 & 1023] + rk[3]);
        w3 = RotateLeft32(w3, 10);
    }
    StoreLE32(d, w0);
    StoreLE32(d + 4, w1);
    StoreLE32(d + 8, w2);
    StoreLE32(d + 12, w3);
}

void TCipher_Q128::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* q = Q128();
    // Word 60 is the start of the last of the sixteen groups of four round keys. The loop goes
    // through the groups in descending order.
    const std::uint32_t* rk = UserWords() + 60;
    std::uint32_t w0 = LoadLE32(d), w1 = LoadLE32(d + 4), w2 = LoadLE32(d + 8),
                  w3 = LoadLE32(d + 12);
    for (int r = 0; r < 16; ++r, rk -= 4) {
        // w3 is turned back first because its unrotated low bits choose the table word that was
        // mixed into w0. With w0 recovered, w3, w2 and w1 follow in that order, each undone while
        // the word that indexed its lookup still has its value from encoding.
        w3 = RotateRight32(w3, 10);
        w0 = RotateRight32(w0 ^ (q[w3 & 1023] + rk[3]), 10);
        w1 = RotateRight32(w1, 10);
        w2 = RotateRight32(w2, 10);
        w3 ^= q[w2 & 1023] + rk[2];
        w2 ^= q[w1 & 1023] + rk[1];
        w1 ^= q[w0 & 1023] + rk[0];
    }
    StoreLE32(d, w0);
    StoreLE32(d + 4, w1);
    StoreLE32(d + 8, w2);
    StoreLE32(d + 12, w3);
}

// ---------------------------------------------------------------------------
// 3-Way

namespace {

// Reverses the whole 96-bit state, bit 0 of a[0] trading places with bit 31 of a[2]. Doing it
// twice restores the input.
void ThreeWayMu(std::uint32_t a[3]) {
    const std::uint32_t b0 = ReverseBits32(a[2]);
    const std::uint32_t b1 = ReverseBits32(a[1]);
    const std::uint32_t b2 = ReverseBits32(a[0]);
    a[0] = b0;
    a[1] = b1;
    a[2] = b2;
}

// The nonlinear layer. All three results are computed from the old words before any is written
// back.
void ThreeWayGamma(std::uint32_t a[3]) {
    const std::uint32_t b0 = a[0] ^ (a[1] | ~a[2]);
    const std::uint32_t b1 = a[1] ^ (a[2] | ~a[0]);
    const std::uint32_t b2 = a[2] ^ (a[0] | ~a[1]);
    a[0] = b0;
    a[1] = b1;
    a[2] = b2;
}

// The linear mixing layer, using only xors and shifts. The old words are copied first because
// every output depends on all three of them. The three formulas are one formula with the word
// indices moved round.
void ThreeWayTheta(std::uint32_t a[3]) {
    const std::uint32_t a0 = a[0], a1 = a[1], a2 = a[2];
    a[0] = a0 ^ (a0 >> 16) ^ (a1 << 16) ^ (a1 >> 16) ^ (a2 << 16) ^ (a1 >> 24) ^ (a2 << 8) ^
           (a2 >> 8) ^ (a0 << 24) ^ (a2 >> 16) ^ (a0 << 16) ^ (a2 >> 24) ^ (a0 << 8);
    a[1] = a1 ^ (a1 >> 16) ^ (a2 << 16) ^ (a2 >> 16) ^ (a0 << 16) ^ (a2 >> 24) ^ (a0 << 8) ^
           (a0 >> 8) ^ (a1 << 24) ^ (a0 >> 16) ^ (a1 << 16) ^ (a0 >> 24) ^ (a1 << 8);
    a[2] = a2 ^ (a2 >> 16) ^ (a0 << 16) ^ (a0 >> 16) ^ (a1 << 16) ^ (a0 >> 24) ^ (a1 << 8) ^
           (a1 >> 8) ^ (a2 << 24) ^ (a1 >> 16) ^ (a2 << 16) ^ (a1 >> 24) ^ (a2 << 8);
}

// One round apart from the key: linear mixing, rotations, nonlinear layer, rotations.
void ThreeWayRho(std::uint32_t a[3]) {
    ThreeWayTheta(a);
    a[0] = RotateRight32(a[0], 10);  // pi_1
    a[2] = RotateLeft32(a[2], 1);
    ThreeWayGamma(a);
    a[0] = RotateLeft32(a[0], 1);  // pi_2
    a[2] = RotateRight32(a[2], 10);
}

// Produces twelve 16-bit round constants by repeated doubling with feedback.
void ThreeWayConstants(std::uint32_t start, std::uint32_t out[12]) {
    for (int i = 0; i < 12; ++i) {
        out[i] = start;
        start <<= 1;
        // When the doubled value reaches bit 16, the xor clears that bit and feeds back into the
        // lower ones. From 0x0B0B the sequence is 0x1616, 0x2C2C, 0x5858, 0xB0B0, and then 0x16160
        // ^ 0x11011 = 0x7171.
        if (start & 0x10000) start ^= 0x11011;
    }
}

// Schedule words: key (3), encryption constants (12), decryption key (3),
// decryption constants (12).
void ThreeWayRounds(std::uint32_t a[3], const std::uint32_t k[3], const std::uint32_t rc[12]) {
    for (int i = 0; i < 11; ++i) {
        // The constant enters twice, in the high half of the first word and the low half of the
        // last. That is symmetric under ThreeWayMu apart from bit order, which lets decryption
        // share this routine.
        a[0] ^= k[0] ^ (rc[i] << 16);
        a[1] ^= k[1];
        a[2] ^= k[2] ^ rc[i];
        ThreeWayRho(a);
    }
    // The last round adds the key and constant as before but ends with the linear layer alone.
    a[0] ^= k[0] ^ (rc[11] << 16);
    a[1] ^= k[1];
    a[2] ^= k[2] ^ rc[11];
    ThreeWayTheta(a);
}

}  // namespace

void TCipher_3Way::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t kb[12];
    PadKey(kb, key, size);
    std::uint32_t* w = UserWords();
    for (int i = 0; i < 3; ++i) w[i] = LoadLE32(kb + 4 * i);
    ThreeWayConstants(0x0B0B, w + 3);
    // The decryption key is the encryption key passed through theta and then mu. It allows
    // DecodeBlock to run the same rounds forwards, with its own constants, instead of needing
    // inverse layers. The parts begin at words 0, 3, 15 and 18 and end at word 29.
    std::uint32_t* dk = w + 15;
    std::memcpy(dk, w, 12);
    ThreeWayTheta(dk);
    ThreeWayMu(dk);
    ThreeWayConstants(0xB1B1, w + 18);
    std::memset(kb, 0, sizeof(kb));
    InitEnd(iVector);
}

void TCipher_3Way::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* w = UserWords();
    std::uint32_t a[3] = {LoadLE32(d), LoadLE32(d + 4), LoadLE32(d + 8)};
    ThreeWayRounds(a, w, w + 3);
    for (int i = 0; i < 3; ++i) StoreLE32(d + 4 * i, a[i]);
}

void TCipher_3Way::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* w = UserWords();
    std::uint32_t a[3] = {LoadLE32(d), LoadLE32(d + 4), LoadLE32(d + 8)};
    // The state is reversed on the way in and again on the way out, matching the reversal built
    // into the decryption key.
    ThreeWayMu(a);
    ThreeWayRounds(a, w + 15, w + 18);
    ThreeWayMu(a);
    for (int i = 0; i < 3; ++i) StoreLE32(d + 4 * i, a[i]);
}

// ---------------------------------------------------------------------------
// NewDES

void TCipher_NewDES::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t k[15];
    PadKey(k, key, size);
    // Both halves of the storage are 60 bytes long: eight rounds use 7 key bytes each and the
    // closing half round uses 4.
    std::uint8_t* enc = User();
    std::uint8_t* dec = User() + 60;
    for (int i = 0; i < 60; ++i) enc[i] = k[i % 15];
    // The decryption sequence walks the key so that the same routine undoes
    // the encryption.
    int out = 0;
    // Encryption's last four bytes are numbers 56 to 59, which are key bytes 11 to 14, so
    // decryption begins there. Groups of four and three then alternate, each group read forwards
    // while the groups run backwards: 11 to 14, 8 to 10, 4 to 7, 1 to 3, and on.
    int pos = 11;
    for (;;) {
        for (int n = 0; n < 4; ++n) dec[out++] = k[(pos + n) % 15];
        pos = (pos + 3 + 9) % 15;
        // The position is 12 only after the ninth group of four, when 9 * 4 + 8 * 3 = 60 bytes are
        // written. It also becomes 12 after the second group of three, so the test can't be moved
        // below that group.
        if (pos == 12) break;
        for (int n = 0; n < 3; ++n) dec[out++] = k[(pos + n) % 15];
        pos = (pos + 2 + 9) % 15;
    }
    std::memset(k, 0, sizeof(k));
    InitEnd(iVector);
}

// Serves both directions, with the key sequence alone deciding which. Each half round changes four
// bytes by xor with lookups on the other four, so a second application under the same key bytes
// cancels it.
void TCipher_NewDES::Crypt(std::uint8_t* b, const std::uint8_t* k) noexcept {
    const std::uint8_t* r = NewDESRotor;
    for (int round = 0; round < 8; ++round) {
        b[4] ^= r[b[0] ^ *k++];
        b[5] ^= r[b[1] ^ *k++];
        b[6] ^= r[b[2] ^ *k++];
        b[7] ^= r[b[3] ^ *k++];
        b[1] ^= r[b[4] ^ *k++];
        // This lookup takes no key byte, which is why a round uses seven and not eight.
        b[2] ^= r[b[4] ^ b[5]];
        b[3] ^= r[b[6] ^ *k++];
        b[0] ^= r[b[7] ^ *k++];
    }
    b[4] ^= r[b[0] ^ *k++];
    b[5] ^= r[b[1] ^ *k++];
    b[6] ^= r[b[2] ^ *k++];
    b[7] ^= r[b[3] ^ *k];
}

void TCipher_NewDES::EncodeBlock(void* data) {
    Crypt(static_cast<std::uint8_t*>(data), User());
}

void TCipher_NewDES::DecodeBlock(void* data) {
    Crypt(static_cast<std::uint8_t*>(data), User() + 60);
}

// ---------------------------------------------------------------------------
// MARS

namespace {

const std::uint32_t* const MarsS0 = MarsSBox;
const std::uint32_t* const MarsS1 = MarsSBox + 256;

// The bits of W that lie inside a run of ten or more equal bits, less the
// runs' end bits and bits 0 and 1.
std::uint32_t MarsMask(std::uint32_t w) {
    const auto runs = [](std::uint32_t v) {
        // Each line widens the run that a set bit stands for: 2 equal bits, then 4, then 8, and
        // finally 10. A bit that remains marks the lowest position of ten ones in a row.
        std::uint32_t a = v & (v >> 1);
        a &= a >> 2;
        a &= a >> 4;
        a &= (a >> 1) & (a >> 2);
        return a;
    };
    const std::uint32_t a = runs(w) | runs(~w);
    std::uint32_t m = 0;
    // Spreads every start mark over the ten positions it covers. A run filling bits 4 to 13 leaves
    // one mark at bit 4, is spread back to 4 to 13, and loses both ends in the next line, which
    // leaves 5 to 12.
    for (int i = 0; i <= 9; ++i) m |= a << i;
    m &= ~(w ^ (w << 1)) & ~(w ^ (w >> 1));
    return m & ~3u;
}

struct MarsE {
    std::uint32_t L, M, R;
};

// Derives three words from one input, a sum key k1 and a multiplication key k2. It is never
// inverted: decoding restores the same x and calls it again with the same keys.
inline MarsE MarsEFunction(std::uint32_t x, std::uint32_t k1, std::uint32_t k2) {
    std::uint32_t m = x + k1;
    std::uint32_t r = RotateLeft32(x, 13) * k2;
    std::uint32_t l = MarsSBox[m & 511];
    r = RotateLeft32(r, 5);
    // The rotation distance depends on the data, and r & 31 keeps it within a word. It is taken
    // after the first turn of r by 5, while l further down uses the second.
    m = RotateLeft32(m, static_cast<std::int32_t>(r & 31));
    l ^= r;
    r = RotateLeft32(r, 5);
    l ^= r;
    l = RotateLeft32(l, static_cast<std::int32_t>(r & 31));
    return {l, m, r};
}

inline std::uint32_t Byte(std::uint32_t w, int n) {
    return (w >> (8 * n)) & 0xFF;
}

inline void MarsRotate(std::uint32_t d[4]) {
    const std::uint32_t t = d[0];
    d[0] = d[1];
    d[1] = d[2];
    d[2] = d[3];
    d[3] = t;
}

inline void MarsRotateBack(std::uint32_t d[4]) {
    const std::uint32_t t = d[3];
    d[3] = d[2];
    d[2] = d[1];
    d[1] = d[0];
    d[0] = t;
}

}  // namespace

void TCipher_Mars::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    const auto* kb = static_cast<const std::uint8_t*>(key);
    const int n = std::max(size, 0) / 4;
    std::uint32_t k[39] = {};
    for (int i = 0; i < n; ++i) k[i] = LoadLE32(kb + 4 * i);
    // Keeps the modulo below from dividing by zero when the key has no full word. The expansion
    // then uses k[0], which is zero.
    const int words = std::max(n, 1);
    // T[-7..-1] are the first seven S-box words; t[i + 7] holds T[i].
    std::uint32_t t[47];
    std::memcpy(t, MarsSBox, 7 * sizeof(std::uint32_t));
    for (int i = 0; i <= 38; ++i)
        t[i + 7] = RotateLeft32(t[i] ^ t[i + 5], 3) ^ k[i % words] ^ static_cast<std::uint32_t>(i);
    // The word count goes in as the last word, so a key and the same key written twice give
    // different schedules although their repeated words agree.
    t[39 + 7] = static_cast<std::uint32_t>(n);
    std::uint32_t* T = t + 7;
    for (int pass = 0; pass < 7; ++pass) {
        // Every word depends on the one just updated before it. Word 0 is handled after the loop
        // because it takes word 39, which closes the ring.
        for (int i = 1; i <= 39; ++i) T[i] = RotateLeft32(T[i] + MarsSBox[T[i - 1] & 511], 9);
        T[0] = RotateLeft32(T[0] + MarsSBox[T[39] & 511], 9);
    }
    std::uint32_t* K = UserWords();
    // 7 and 40 have no common factor, so each T word lands in a slot of its own: T[5] goes to 35
    // and T[6] to 42 % 40 = 2.
    for (int i = 0; i < 40; ++i) K[(7 * i) % 40] = T[i];
    // Only the odd words 5 to 35 are altered, since those are the multiplication keys of the
    // sixteen core rounds. K[i + 3] has an even index and is never changed by this loop.
    for (int i = 5; i <= 35; i += 2) {
        const std::uint32_t j = K[i] & 3;
        // Setting the two low bits makes the multiplier odd, and MarsMask always clears those bits
        // in the pattern, so the xor can't undo it.
        const std::uint32_t w = K[i] | 3;
        const std::int32_t r = static_cast<std::int32_t>(K[i + 3] & 31);
        K[i] = w ^ (RotateLeft32(MarsSBox[256 + j], r) & MarsMask(w));
    }
    std::memset(k, 0, sizeof(k));
    std::memset(t, 0, sizeof(t));
    InitEnd(iVector);
}

void TCipher_Mars::EncodeBlock(void* data) {
    auto* b = static_cast<std::uint8_t*>(data);
    const std::uint32_t* K = UserWords();
    std::uint32_t d[4];
    for (int i = 0; i < 4; ++i) d[i] = LoadLE32(b + 4 * i) + K[i];
    // Unkeyed forward mixing, where the four bytes of d[0] act on the other three words. The
    // rotation of the array gives each word the leading place in turn, and after eight passes all
    // words are back in their own slots.
    for (int i = 0; i < 8; ++i) {
        d[1] = (d[1] ^ MarsS0[Byte(d[0], 0)]) + MarsS1[Byte(d[0], 1)];
        d[2] += MarsS0[Byte(d[0], 2)];
        d[3] ^= MarsS1[Byte(d[0], 3)];
        d[0] = RotateRight32(d[0], 24);
        // d[3] has already been changed in this pass. DecodeBlock has to subtract the same changed
        // value before it restores d[3].
        if (i == 0 || i == 4) d[0] += d[3];
        if (i == 1 || i == 5) d[0] += d[1];
        MarsRotate(d);
    }
    for (int i = 0; i < 16; ++i) {
        // Runs before d[0] is turned, because MarsEFunction does its own rotation by 13 on the
        // original value.
        const MarsE e = MarsEFunction(d[0], K[2 * i + 4], K[2 * i + 5]);
        d[0] = RotateLeft32(d[0], 13);
        d[2] += e.M;
        // The first eight core rounds send L to d[1] and R to d[3], and the last eight exchange
        // these two targets. Decoding tests the same round number.
        if (i < 8) {
            d[1] += e.L;
            d[3] ^= e.R;
        } else {
            d[3] += e.L;
            d[1] ^= e.R;
        }
        MarsRotate(d);
    }
    // Backwards mixing, with subtractions where the forward phase adds and with the tables in
    // other places. Here d[0] is adjusted before its bytes are used, not after.
    for (int i = 0; i < 8; ++i) {
        if (i == 2 || i == 6) d[0] -= d[3];
        if (i == 3 || i == 7) d[0] -= d[1];
        d[1] ^= MarsS1[Byte(d[0], 0)];
        d[2] -= MarsS0[Byte(d[0], 3)];
        d[3] = (d[3] - MarsS1[Byte(d[0], 2)]) ^ MarsS0[Byte(d[0], 1)];
        d[0] = RotateLeft32(d[0], 24);
        MarsRotate(d);
    }
    for (int i = 0; i < 4; ++i) StoreLE32(b + 4 * i, d[i] - K[36 + i]);
}

void TCipher_Mars::DecodeBlock(void* data) {
    auto* b = static_cast<std::uint8_t*>(data);
    const std::uint32_t* K = UserWords();
    std::uint32_t d[4];
    for (int i = 0; i < 4; ++i) d[i] = LoadLE32(b + 4 * i) + K[36 + i];
    // Reverses the stages from last to first. Each pass begins by moving the words back, since
    // encoding finished its pass by moving them on.
    for (int i = 7; i >= 0; --i) {
        MarsRotateBack(d);
        d[0] = RotateRight32(d[0], 24);
        d[3] = (d[3] ^ MarsS0[Byte(d[0], 1)]) + MarsS1[Byte(d[0], 2)];
        d[2] += MarsS0[Byte(d[0], 3)];
        d[1] ^= MarsS1[Byte(d[0], 0)];
        if (i == 2 || i == 6) d[0] += d[3];
        if (i == 3 || i == 7) d[0] += d[1];
    }
    for (int i = 15; i >= 0; --i) {
        MarsRotateBack(d);
        // d[0] was only rotated in this round, so turning it back yields exactly the input that
        // the E function had.
        d[0] = RotateRight32(d[0], 13);
        const MarsE e = MarsEFunction(d[0], K[2 * i + 4], K[2 * i + 5]);
        d[2] -= e.M;
        if (i < 8) {
            d[1] -= e.L;
            d[3] ^= e.R;
        } else {
            d[3] -= e.L;
            d[1] ^= e.R;
        }
    }
    for (int i = 7; i >= 0; --i) {
        MarsRotateBack(d);
        // Comes before d[0] is turned and before d[3] or d[1] is restored, because encoding added
        // their changed values to the turned word.
        if (i == 0 || i == 4) d[0] -= d[3];
        if (i == 1 || i == 5) d[0] -= d[1];
        d[0] = RotateLeft32(d[0], 24);
        d[3] ^= MarsS1[Byte(d[0], 3)];
        d[2] -= MarsS0[Byte(d[0], 2)];
        d[1] = (d[1] - MarsS1[Byte(d[0], 1)]) ^ MarsS0[Byte(d[0], 0)];
    }
    for (int i = 0; i < 4; ++i) StoreLE32(b + 4 * i, d[i] - K[i]);
}

// ---------------------------------------------------------------------------
// FROG

namespace {

constexpr int kFrogBlock = 32;
constexpr int kFrogRound = kFrogBlock + 256 + kFrogBlock;  // xorBu, substPermu, bombPermu
constexpr int kFrogKey = 8 * kFrogRound;                   // 2560

// Turns arbitrary bytes into a permutation of 0 to size - 1 in place, by drawing from a shrinking
// list of unused values. For size 4 and the bytes 5, 0, 7 the positions are 1, 1 and 0, which
// draws 1, 2 and 0 and leaves 3 for the end. The last input byte has no influence.
void FrogMakePermutation(std::uint8_t* p, int size) {
    std::uint8_t use[256];
    for (int i = 0; i < 256; ++i) use[i] = static_cast<std::uint8_t>(i);
    int last = size - 1;
    int j = 0;
    for (int i = 0; i < size - 1; ++i) {
        j = (p[i] + j) % (last + 1);
        p[i] = use[j];
        if (j < last) std::memmove(use + j, use + j + 1, static_cast<std::size_t>(last - j));
        --last;
        // The list has become shorter, so a position past its end goes back to the start.
        if (j > last) j = 0;
    }
    p[size - 1] = use[0];
}

// Needs a true permutation. With a repeated value some entries of inv would never be set and would
// be copied all the same.
void FrogInvertPermutation(std::uint8_t* p, int size) {
    std::uint8_t inv[256];
    for (int i = 0; i < size; ++i) inv[p[i]] = static_cast<std::uint8_t>(i);
    std::memcpy(p, inv, static_cast<std::size_t>(size));
}

// Turns the 2560 bytes of K into an internal key in place.
void FrogMakeInternalKey(std::uint8_t* k, bool decrypt) {
    for (int round = 0; round < 8; ++round) {
        std::uint8_t* subst = k + round * kFrogRound + kFrogBlock;
        std::uint8_t* bomb = subst + 256;
        FrogMakePermutation(subst, 256);
        // Only the substitution is inverted for decoding. The bomb table stays as it is, because
        // its xors are undone by applying them again with the same targets.
        if (decrypt) FrogInvertPermutation(subst, 256);
        FrogMakePermutation(bomb, kFrogBlock);
        // Join the cycles of the bomb permutation into one.
        bool used[kFrogBlock] = {};
        // Follows the permutation from 0. An entry that points to 0 closes the cycle early, so it
        // is redirected to the next unvisited position, and the end of that position's cycle is
        // made to point to 0. The search ends because at most 31 of the 32 positions are visited
        // or current.
        int j = 0;
        for (int i = 0; i < kFrogBlock - 1; ++i) {
            if (bomb[j] == 0) {
                int l = j;
                do {
                    l = (l + 1) % kFrogBlock;
                } while (used[l]);
                bomb[j] = static_cast<std::uint8_t>(l);
                int l2 = l;
                while (bomb[l2] != l) l2 = bomb[l2];
                bomb[l2] = 0;
            }
            used[j] = true;
            j = bomb[j];
        }
        // Encoding already xors x[i] into the next byte, so a bomb target of i + 1 would cancel
        // that; such entries move to i + 2. A single cycle of 32 has no entry pointing to itself,
        // and neither does i + 2, so x[i] never wipes itself out and every step can be reversed.
        for (int i = 0; i < kFrogBlock; ++i)
            if (bomb[i] == (i + 1) % kFrogBlock)
                bomb[i] = static_cast<std::uint8_t>((i + 2) % kFrogBlock);
    }
}

void FrogEncrypt(std::uint8_t* x, const std::uint8_t* key) {
    for (int round = 0; round < 8; ++round) {
        const std::uint8_t* xorBu = key + round * kFrogRound;
        const std::uint8_t* subst = xorBu + kFrogBlock;
        const std::uint8_t* bomb = subst + 256;
        for (int i = 0; i < kFrogBlock; ++i) {
            // Bytes are handled in order, and each one already carries the xors made by those
            // before it.
            x[i] = subst[x[i] ^ xorBu[i]];
            if (i < kFrogBlock - 1)
                x[i + 1] ^= x[i];
            else
                x[0] ^= x[kFrogBlock - 1];
            x[bomb[i]] ^= x[i];
        }
    }
}

void FrogDecrypt(std::uint8_t* x, const std::uint8_t* key) {
    for (int round = 7; round >= 0; --round) {
        const std::uint8_t* xorBu = key + round * kFrogRound;
        const std::uint8_t* subst = xorBu + kFrogBlock;
        const std::uint8_t* bomb = subst + 256;
        // Goes through the bytes from last to first. Both xors are removed while x[i] still has
        // its encoded value, and only then is the byte itself taken back through the inverted
        // substitution.
        for (int i = kFrogBlock - 1; i >= 0; --i) {
            x[bomb[i]] ^= x[i];
            if (i < kFrogBlock - 1)
                x[i + 1] ^= x[i];
            else
                x[0] ^= x[kFrogBlock - 1];
            x[i] = subst[x[i]] ^ xorBu[i];
        }
    }
}

}  // namespace

void TCipher_FROG::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    const auto* kb = static_cast<const std::uint8_t*>(key);
    std::unique_ptr<std::uint8_t[]> simpleKey(new std::uint8_t[kFrogKey]);
    std::uint8_t* simple = simpleKey.get();
    std::uint8_t* random = User();  // built here, then turned into the encryption key
    for (int i = 0; i < kFrogKey; ++i)
        simple[i] =
            static_cast<std::uint8_t>(FrogRandomSeed[i % 251] ^ (size > 0 ? kb[i % size] : 0));
    // The key repeated over the seed becomes a temporary internal key, which serves only to
    // generate the real one.
    FrogMakeInternalKey(simple, false);
    std::uint8_t block[kFrogBlock] = {};
    for (int i = 0; i < std::min(size, kFrogBlock); ++i) block[i] ^= kb[i];
    // Mixes in the low byte of the key length, so that the starting block depends on it as well as
    // on the key bytes.
    block[0] ^= static_cast<std::uint8_t>(size);
    // Each output block is the input of the next encryption, and 2560 / 32 = 80 of them fill the
    // key space exactly.
    for (int pos = 0; pos < kFrogKey; pos += kFrogBlock) {
        FrogEncrypt(block, simple);
        std::memcpy(random + pos, block,
                    static_cast<std::size_t>(std::min(kFrogBlock, kFrogKey - pos)));
    }
    // The copy has to be made before the calls below, since FrogMakeInternalKey overwrites its
    // input and both directions must start from the same bytes.
    std::memcpy(User() + kFrogKey, random, kFrogKey);
    FrogMakeInternalKey(User(), false);
    FrogMakeInternalKey(User() + kFrogKey, true);
    std::memset(simple, 0, kFrogKey);
    std::memset(block, 0, sizeof(block));
    InitEnd(iVector);
}

void TCipher_FROG::EncodeBlock(void* data) {
    FrogEncrypt(static_cast<std::uint8_t*>(data), User());
}

void TCipher_FROG::DecodeBlock(void* data) {
    FrogDecrypt(static_cast<std::uint8_t*>(data), User() + kFrogKey);
}

// ---------------------------------------------------------------------------
// Twofish

namespace {

// Multiplies in GF(2^8) by shift and xor. poly must include bit 8, so that the reduction brings x
// back to 8 bits. For a = 0x80, b = 2 and poly 0x169, doubling gives 0x100, which reduces to 0x69,
// and that is the result.
std::uint8_t GFMul(std::uint8_t a, std::uint8_t b, std::uint32_t poly) {
    std::uint32_t x = a;
    std::uint32_t r = 0;
    for (; b; b >>= 1) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= poly;
    }
    return static_cast<std::uint8_t>(r);
}

constexpr std::uint8_t kTwofishMDS[4][4] = {{0x01, 0xEF, 0x5B, 0x5B},
                                            {0x5B, 0xEF, 0xEF, 0x01},
                                            {0xEF, 0x5B, 0x01, 0xEF},
                                            {0xEF, 0x01, 0xEF, 0x5B}};
constexpr std::uint8_t kTwofishRS[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                                           {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                           {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                                           {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Column Col of the MDS matrix times Y, as a little-endian word.
std::uint32_t TwofishMDSColumn(int col, std::uint8_t y) {
    std::uint32_t r = 0;
    for (int i = 0; i < 4; ++i)
        r |= static_cast<std::uint32_t>(GFMul(kTwofishMDS[i][col], y, 0x169)) << (8 * i);
    return r;
}

// The q-permutation chain of byte position Pos through the key words L
// (K of them), before the MDS matrix.
std::uint8_t TwofishChain(int pos, std::uint8_t y, const std::uint32_t* l, int k) {
    const std::uint8_t* q0 = TwofishQ[0];
    const std::uint8_t* q1 = TwofishQ[1];
    // Byte pos of a key word; a position only ever meets its own byte of each word.
    const auto lb = [&](int word) { return static_cast<std::uint8_t>(l[word] >> (8 * pos)); };
    // Which permutation each position passes through at each stage.
    static constexpr int kStage4[4] = {1, 0, 0, 1};
    static constexpr int kStage3[4] = {1, 1, 0, 0};
    static constexpr int kStage2[4] = {0, 1, 0, 1};
    static constexpr int kStage1[4] = {0, 0, 1, 1};
    static constexpr int kStage0[4] = {1, 0, 1, 0};
    const auto q = [&](int which, std::uint8_t v) { return which ? q1[v] : q0[v]; };
    // Longer keys only add stages at the front: k = 4 runs all of them, k = 3 leaves out the
    // first, and k = 2 leaves out two. k must be 2, 3 or 4, as the last two key words are always
    // read.
    if (k == 4) y = q(kStage4[pos], y) ^ lb(3);
    if (k >= 3) y = q(kStage3[pos], y) ^ lb(2);
    y = q(kStage2[pos], y) ^ lb(1);
    y = q(kStage1[pos], y) ^ lb(0);
    return q(kStage0[pos], y);
}

// Sends the four bytes of x through their own chains and xors the matrix columns, which amounts to
// one matrix product. Init calls it for the subkeys.
std::uint32_t TwofishH(std::uint32_t x, const std::uint32_t* l, int k) {
    std::uint32_t r = 0;
    for (int pos = 0; pos < 4; ++pos)
        r ^= TwofishMDSColumn(pos,
                              TwofishChain(pos, static_cast<std::uint8_t>(x >> (8 * pos)), l, k));
    return r;
}

}  // namespace

void TCipher_Twofish::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    std::uint8_t kb[32];
    PadKey(kb, key, size);
    // The size is rounded up to the next supported key length: 20 bytes become 24, so k is 3 and
    // three pairs of words are read.
    const int keyBytes = size <= 16 ? 16 : size <= 24 ? 24 : 32;
    const int k = keyBytes / 8;
    std::uint32_t me[4];
    std::uint32_t mo[4];
    std::uint32_t s[4];
    for (int i = 0; i < k; ++i) {
        me[i] = LoadLE32(kb + 8 * i);
        mo[i] = LoadLE32(kb + 8 * i + 4);
        std::uint32_t w = 0;
        for (int row = 0; row < 4; ++row) {
            std::uint8_t v = 0;
            for (int col = 0; col < 8; ++col)
                v ^= GFMul(kTwofishRS[row][col], kb[8 * i + col], 0x14D);
            w |= static_cast<std::uint32_t>(v) << (8 * row);
        }
        // The chain applies its highest word first, and with this order that is the word made from
        // the first eight key bytes.
        s[k - 1 - i] = w;  // used in reverse order
    }
    std::uint32_t* sub = UserWords();
    for (int i = 0; i < 20; ++i) {
        const std::uint32_t a = TwofishH(0x01010101u * static_cast<std::uint32_t>(2 * i), me, k);
        const std::uint32_t b =
            RotateLeft32(TwofishH(0x01010101u * static_cast<std::uint32_t>(2 * i + 1), mo, k), 8);
        sub[2 * i] = a + b;
        sub[2 * i + 1] = RotateLeft32(a + (b >> 1), 9);
    }
    // The key-dependent part of the round function is worked out for every byte value and position
    // here, so G needs only four lookups.
    std::uint32_t* tables = sub + 40;
    for (int pos = 0; pos < 4; ++pos)
        for (int x = 0; x < 256; ++x)
            tables[256 * pos + x] =
                TwofishMDSColumn(pos, TwofishChain(pos, static_cast<std::uint8_t>(x), s, k));
    std::memset(kb, 0, sizeof(kb));
    std::memset(me, 0, sizeof(me));
    std::memset(mo, 0, sizeof(mo));
    std::memset(s, 0, sizeof(s));
    InitEnd(iVector);
}

// Gives the xor of one entry from each of the four tables at word 40. They exist only after Init.
std::uint32_t TCipher_Twofish::G(std::uint32_t x) noexcept {
    const std::uint32_t* t = UserWords() + 40;
    return t[x & 0xFF] ^ t[256 + ((x >> 8) & 0xFF)] ^ t[512 + ((x >> 16) & 0xFF)] ^
           t[768 + (x >> 24)];
}

void TCipher_Twofish::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* k = UserWords();
    std::uint32_t r0 = LoadLE32(d) ^ k[0], r1 = LoadLE32(d + 4) ^ k[1], r2 = LoadLE32(d + 8) ^ k[2],
                  r3 = LoadLE32(d + 12) ^ k[3];
    for (int i = 0; i < 15; ++i) {
        std::uint32_t t0 = G(r0);
        // Turning r1 by 8 lets both halves use the same function G while their bytes meet
        // different tables.
        std::uint32_t t1 = G(RotateLeft32(r1, 8));
        r2 = RotateRight32(r2 ^ (t0 + t1 + k[8 + 2 * i]), 1);
        r3 = RotateLeft32(r3, 1) ^ (t0 + 2 * t1 + k[9 + 2 * i]);
        t0 = G(r2);
        t1 = G(RotateLeft32(r3, 8));
        r0 = RotateRight32(r0 ^ (t0 + t1 + k[10 + 2 * i]), 1);
        r1 = RotateLeft32(r1, 1) ^ (t0 + 2 * t1 + k[11 + 2 * i]);
    }
    // The halves are written crosswise, r2 and r3 first. DecodeBlock loads its words in the same
    // crosswise order.
    StoreLE32(d, r2 ^ k[4]);
    StoreLE32(d + 4, r3 ^ k[5]);
    StoreLE32(d + 8, r0 ^ k[6]);
    StoreLE32(d + 12, r1 ^ k[7]);
}

void TCipher_Twofish::DecodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const std::uint32_t* k = UserWords();
    std::uint32_t r2 = LoadLE32(d) ^ k[4], r3 = LoadLE32(d + 4) ^ k[5], r0 = LoadLE32(d + 8) ^ k[6],
                  r1 = LoadLE32(d + 12) ^ k[7];
    for (int i = 14; i >= 0; --i) {
        std::uint32_t t0 = G(r2);
        std::uint32_t t1 = G(RotateLeft32(r3, 8));
        // Encoding xored and then rotated right, so decoding rotates left and then xors. The r1
        // line has the opposite order for the opposite reason. r0 must be restored first, because
        // the next two G calls need it along with r1.
        r0 = RotateLeft32(r0, 1) ^ (t0 + t1 + k[10 + 2 * i]);
        r1 = RotateRight32(r1 ^ (t0 + 2 * t1 + k[11 + 2 * i]), 1);
        t0 = G(r0);
        t1 = G(RotateLeft32(r1, 8));
        r2 = RotateLeft32(r2, 1) ^ (t0 + t1 + k[8 + 2 * i]);
        r3 = RotateRight32(r3 ^ (t0 + 2 * t1 + k[9 + 2 * i]), 1);
    }
    StoreLE32(d, r0 ^ k[0]);
    StoreLE32(d + 4, r1 ^ k[1]);
    StoreLE32(d + 8, r2 ^ k[2]);
    StoreLE32(d + 12, r3 ^ k[3]);
}

// ---------------------------------------------------------------------------
// SHARK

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
                // Byte i of the entry is the product of the substituted byte with row i of column
                // k, placed from the top. Xoring eight entries therefore does substitution and
                // matrix in one go.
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
    // Filled on the first use and then read by every SHARK object; the local static makes that
    // first build happen once.
    static const SharkTables tables;
    return tables;
}

// Applies the inverse matrix to a word without any substitution. Init uses it to move round keys
// across the matrix step.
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

// Five rounds of key, substitution and matrix, then a last one without the matrix. keys must hold
// 7 words. Passing the inverse tables, the inverse S-box and the decoding keys turns the same
// routine into decryption.
std::uint64_t SharkCrypt(std::uint64_t x, const std::uint64_t* keys, const std::uint64_t (*t)[256],
                         const std::uint8_t* sbox) {
    for (int r = 0; r < 5; ++r) {
        x ^= keys[r];
        std::uint64_t y = 0;
        for (int k = 0; k < 8; ++k) y ^= t[k][(x >> (8 * (7 - k))) & 0xFF];
        x = y;
    }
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
    // The schedule is produced by the cipher itself under a fixed key taken from its own table.
    // The last word is transformed just as enc[6] is below, because SharkCrypt leaves out the
    // matrix in its last round.
    for (int i = 0; i < 7; ++i) ik[i] = t.Enc[0][i];
    ik[6] = SharkTransform(ik[6]);
    std::uint64_t* enc = reinterpret_cast<std::uint64_t*>(UserWords());
    std::uint64_t* dec = enc + 7;
    std::uint64_t x = 0;
    for (int r = 0; r < 7; ++r) {
        std::uint64_t m = 0;
        for (int b = 0; b < 8; ++b) m = m << 8 | k[(1 + 8 * r + b) % 16];
        // Each round key feeds into the encryption that makes the next one, so later keys depend
        // on all earlier ones.
        x = m ^ SharkCrypt(x, ik, t.Enc, SquareSBox);
        enc[r] = x;
    }
    enc[6] = SharkTransform(enc[6]);
    // Decoding uses the keys in reverse. The five inner ones pass through the inverse matrix,
    // because decoding applies that matrix before adding them: the inverse of (x ^ K) equals the
    // inverse of x xor the inverse of K. The two outer keys meet no matrix and stay as they are.
    dec[0] = enc[6];
    dec[6] = enc[0];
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

// ---------------------------------------------------------------------------
// Square

namespace {

// theta (coefficients 2, 1, 1, 3) or its inverse (14, 9, 13, 11) on one
// word through the column tables.
std::uint32_t SquareMix(std::uint32_t w, const std::uint32_t* columns) {
    return columns[w & 0xFF] ^ RotateLeft32(columns[(w >> 8) & 0xFF], 8) ^
           RotateLeft32(columns[(w >> 16) & 0xFF], 16) ^ RotateLeft32(columns[w >> 24], 24);
}

// Word j of the result takes byte j of every input word i as its byte i,
// through Box.
void SquareTransposeSub(std::uint32_t s[4], const std::uint8_t* box) {
    // Results are gathered in a separate array because each output word needs a byte from all four
    // inputs. For example, byte 2 of n[1] is the substituted byte 1 of s[2].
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
        // Each round key starts from the previous one, and the remaining three words are chained
        // in turn. The constant is a single bit, from 1 for t = 0 to 0x80 for t = 7.
        k[t + 1][0] = k[t][0] ^ RotateRight32(k[t][3], 8) ^ (1u << t);
        k[t + 1][1] = k[t][1] ^ k[t + 1][0];
        k[t + 1][2] = k[t][2] ^ k[t + 1][1];
        k[t + 1][3] = k[t][3] ^ k[t + 1][2];
    }
    std::uint32_t* enc = UserWords();
    std::uint32_t* dec = enc + 36;
    for (int r = 0; r <= 8; ++r)
        for (int j = 0; j < 4; ++j) {
            // Keys 0 to 7 are stored already mixed by theta, as a round adds its key after the
            // mixing: theta(x) ^ theta(K) equals theta(x ^ K). The last round has no mixing, so K8
            // stays plain.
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
    // Seven full rounds; the eighth, below, leaves out theta.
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
    // The transposition is its own inverse and the S-box works byte by byte, so the same helper
    // with the inverse box undoes the last round.
    SquareTransposeSub(s, SquareSBoxInverse);
    for (int r = 1; r <= 7; ++r) {
        // Inverse theta comes before the key here, which turns the stored theta(x ^ K) back into x
        // ^ K, so the plain round key cancels it.
        for (int j = 0; j < 4; ++j) s[j] = SquareMix(s[j], thetaInverse) ^ rk[4 * r + j];
        SquareTransposeSub(s, SquareSBoxInverse);
    }
    // The word removed last is theta(K0), which encoding added first.
    for (int j = 0; j < 4; ++j) StoreLE32(d + 4 * j, s[j] ^ rk[32 + j]);
}

}  // namespace corvane
