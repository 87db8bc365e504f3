#include "crypto/cipher/Rijndael.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using namespace blockbytes;

namespace {

const std::uint8_t kRijndaelTest[32] = {
    0x94, 0x6D, 0x2B, 0x5E, 0xE0, 0xAD, 0x1B, 0x5C, 0xA5, 0x23, 0xA5, 0x13, 0x95, 0x8B, 0x3D, 0x2D,
    0x93, 0x87, 0xF3, 0x37, 0x45, 0x51, 0xF6, 0x58, 0x9B, 0xE7, 0x90, 0x1B, 0x36, 0x87, 0xF9, 0xA9};

}  // namespace

CORVANE_DEFINE_CIPHER_CLASS(TCipher_Rijndael, 16, 32, 480, kRijndaelTest)

namespace {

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
            for (int y = 1; y < 256 && x; ++y)
                if (AesMul(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) == 1) {
                    inv = static_cast<std::uint8_t>(y);
                    break;
                }
            std::uint32_t s = inv;
            s ^= (inv << 1 | inv >> 7) ^ (inv << 2 | inv >> 6) ^ (inv << 3 | inv >> 5) ^
                 (inv << 4 | inv >> 4);
            S[x] = static_cast<std::uint8_t>((s ^ 0x63) & 0xFF);
        }
        for (int x = 0; x < 256; ++x) Si[S[x]] = static_cast<std::uint8_t>(x);
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t s = S[x];
            const std::uint32_t e = static_cast<std::uint32_t>(AesMul(s, 2)) << 24 |
                                    static_cast<std::uint32_t>(s) << 16 |
                                    static_cast<std::uint32_t>(s) << 8 | AesMul(s, 3);
            const std::uint8_t si = Si[x];
            const std::uint32_t d = static_cast<std::uint32_t>(AesMul(si, 14)) << 24 |
                                    static_cast<std::uint32_t>(AesMul(si, 9)) << 16 |
                                    static_cast<std::uint32_t>(AesMul(si, 13)) << 8 |
                                    AesMul(si, 11);
            for (int k = 0; k < 4; ++k) {
                Te[k][x] = RotateRight32(e, 8 * k);
                Td[k][x] = RotateRight32(d, 8 * k);
            }
        }
        std::uint8_t r = 1;
        for (auto& c : Rcon) {
            c = r;
            r = AesMul(r, 2);
        }
    }
};

const AesTables& Aes() {
    static const AesTables tables;
    return tables;
}

inline std::uint32_t SubWord(const AesTables& t, std::uint32_t w) {
    return static_cast<std::uint32_t>(t.S[w >> 24]) << 24 |
           static_cast<std::uint32_t>(t.S[(w >> 16) & 0xFF]) << 16 |
           static_cast<std::uint32_t>(t.S[(w >> 8) & 0xFF]) << 8 | t.S[w & 0xFF];
}

}  // namespace

void TCipher_Rijndael::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    const AesTables& t = Aes();
    const int keyBytes = size <= 16 ? 16 : size <= 24 ? 24 : 32;
    rounds_ = keyBytes / 4 + 6;
    std::uint8_t k[32];
    PadKey(k, key, size);
    const int nk = keyBytes / 4;
    const int total = 4 * (rounds_ + 1);
    std::uint32_t* ek = UserWords();
    std::uint32_t* dk = ek + 60;
    for (int i = 0; i < nk; ++i) ek[i] = LoadBE32(k + 4 * i);
    for (int i = nk; i < total; ++i) {
        std::uint32_t temp = ek[i - 1];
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
        dk[i] = round == 0 || round == rounds_
                    ? w
                    : t.Td[0][t.S[w >> 24]] ^ t.Td[1][t.S[(w >> 16) & 0xFF]] ^
                          t.Td[2][t.S[(w >> 8) & 0xFF]] ^ t.Td[3][t.S[w & 0xFF]];
    }
    std::memset(k, 0, sizeof(k));
    InitEnd(iVector);
}

void TCipher_Rijndael::EncodeBlock(void* data) {
    auto* d = static_cast<std::uint8_t*>(data);
    const AesTables& t = Aes();
    const std::uint32_t* rk = UserWords();
    std::uint32_t s[4];
    for (int j = 0; j < 4; ++j) s[j] = LoadBE32(d + 4 * j) ^ rk[j];
    for (int r = 1; r < rounds_; ++r) {
        rk += 4;
        std::uint32_t n[4];
        for (int j = 0; j < 4; ++j)
            n[j] = t.Te[0][s[j] >> 24] ^ t.Te[1][(s[(j + 1) & 3] >> 16) & 0xFF] ^
                   t.Te[2][(s[(j + 2) & 3] >> 8) & 0xFF] ^ t.Te[3][s[(j + 3) & 3] & 0xFF] ^ rk[j];
        std::memcpy(s, n, sizeof(s));
    }
    rk += 4;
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
    const AesTables& t = Aes();
    const std::uint32_t* dk = UserWords() + 60;
    const std::uint32_t* rk = dk + 4 * rounds_;
    std::uint32_t s[4];
    for (int j = 0; j < 4; ++j) s[j] = LoadBE32(d + 4 * j) ^ rk[j];
    for (int r = rounds_ - 1; r >= 1; --r) {
        rk -= 4;
        std::uint32_t n[4];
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

}  // namespace corvane
