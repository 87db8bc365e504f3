#include "crypto/cipher/Q128.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

// Q128's value follows from this system's own table (below), so it is not
// the one other Q128 implementations print.
const std::uint8_t kQ128Test[32] = {
    0x47, 0x65, 0x57, 0x28, 0x64, 0x7C, 0x3A, 0x58, 0xE8, 0x91, 0xCC, 0x86, 0xD9, 0x6B, 0x4C, 0xCF,
    0xF0, 0xEB, 0xB2, 0x4F, 0x13, 0xC1, 0x56, 0xE8, 0xB8, 0xA1, 0x8B, 0x3D, 0xCB, 0xBD, 0x81, 0x4C};

}  // namespace

CORVANE_DEFINE_CIPHER_CLASS(TCipher_Q128, 16, 16, 256, kQ128Test)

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
    for (int step = 0; step < 19; ++step) {
        k1 ^= q[k0 & 1023];
        k2 ^= q[k1 & 1023];
        k3 ^= q[k2 & 1023];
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
    for (int r = 0; r < 16; ++r, rk += 4) {
        w1 ^= q[w0 & 1023] + rk[0];
        w2 ^= q[w1 & 1023] + rk[1];
        w3 ^= q[w2 & 1023] + rk[2];
        w2 = RotateLeft32(w2, 10);
        w1 = RotateLeft32(w1, 10);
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
    const std::uint32_t* rk = UserWords() + 60;
    std::uint32_t w0 = LoadLE32(d), w1 = LoadLE32(d + 4), w2 = LoadLE32(d + 8),
                  w3 = LoadLE32(d + 12);
    for (int r = 0; r < 16; ++r, rk -= 4) {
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

}  // namespace corvane
