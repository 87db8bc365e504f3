/*
 * Runs the FROG block cipher from two expanded 2560-byte keys, one per direction, both held in
 * User(). Init keys a provisional cipher from a seed table and the user key, lets it generate 2560
 * bytes, and turns two copies of these into the final keys. EncodeBlock reads the first half and
 * DecodeBlock the second, so Init has to run before either.
 */
#include "crypto/cipher/FROG.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/cipher/internal/BlockCipherTables.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t kFROGTest[32] = {
    0x22, 0x2D, 0x06, 0x67, 0x16, 0x31, 0x9C, 0xC8, 0xA5, 0x56, 0x4B, 0x4C, 0xF7, 0x69, 0xB0, 0x7A,
    0xD5, 0x1F, 0x9F, 0xB8, 0xD0, 0x0E, 0xED, 0xD1, 0x70, 0x50, 0x9B, 0xC8, 0x0B, 0x35, 0x28, 0x4A};

}  // namespace

// 5120 is 2 * kFrogKey: Init puts the encryption key at byte 0 of User() and the decryption key at
// byte 2560.
CORVANE_DEFINE_CIPHER_CLASS(TCipher_FROG, 32, 125, 5120, kFROGTest)

namespace {

constexpr int kFrogBlock = 32;
constexpr int kFrogRound = kFrogBlock + 256 + kFrogBlock;  // xorBu, substPermu, bombPermu
constexpr int kFrogKey = 8 * kFrogRound;                   // 2560

// Turns arbitrary bytes into a permutation of 0..size-1: each p[i] advances an index into the
// values still unused, and the value found there is taken out. With size 4, {5, 2, 0, 1} picks
// index 5 % 4 = 1, then (2 + 1) % 3 = 0, then 0, and gives {1, 0, 2, 3}; the last input byte is
// not read.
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
        if (j > last) j = 0;
    }
    p[size - 1] = use[0];
}

// p must already be a permutation of 0..size-1, otherwise some entries of inv stay unset.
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
        // Only the substitution is inverted for decryption; the bomb table serves both directions,
        // since repeating an XOR undoes it.
        if (decrypt) FrogInvertPermutation(subst, 256);
        FrogMakePermutation(bomb, kFrogBlock);
        // Join the cycles of the bomb permutation into one.
        bool used[kFrogBlock] = {};
        int j = 0;
        // Follows the cycle from index 0. Where it would close early, j is linked to the next
        // unvisited index l, and l's predecessor is pointed at 0 instead. The 31 steps leave at
        // least one other index unvisited, so the search for l ends. One cycle of 32 has no fixed
        // point, which would make x[i] ^= x[i] erase a byte.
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
        // FrogEncrypt already XORs x[i] into x[i + 1]; a bomb aimed at the same byte would cancel
        // that, so it moves one further. Targets may repeat afterwards, which does no harm.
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
        // Undoes the steps of FrogEncrypt from the last byte to the first; x[i] must stay
        // substituted until both XORs that used it are reversed.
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
    // The key repeats over the seed; the size test also avoids i % 0 for an empty key.
    for (int i = 0; i < kFrogKey; ++i)
        simple[i] =
            static_cast<std::uint8_t>(FrogRandomSeed[i % 251] ^ (size > 0 ? kb[i % size] : 0));
    FrogMakeInternalKey(simple, false);
    std::uint8_t block[kFrogBlock] = {};
    for (int i = 0; i < std::min(size, kFrogBlock); ++i) block[i] ^= kb[i];
    // Separates keys that repeat alike: a 40-byte key and its doubling to 80 bytes give the same
    // simple key and the same first 32 bytes.
    block[0] ^= static_cast<std::uint8_t>(size);
    for (int pos = 0; pos < kFrogKey; pos += kFrogBlock) {
        FrogEncrypt(block, simple);
        std::memcpy(random + pos, block,
                    static_cast<std::size_t>(std::min(kFrogBlock, kFrogKey - pos)));
    }
    // Copy before the expansion below, which overwrites the first half in place; both keys must
    // start from the same raw bytes.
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

}  // namespace corvane
