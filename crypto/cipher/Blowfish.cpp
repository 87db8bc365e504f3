/*
 * Codes 8-byte blocks with 16-round Blowfish, using key tables held in the object's schedule area.
 * Init fills those tables and then keys them by running Encipher over them while they are still
 * changing, so it must come before any coding. The single-block, multi-block and chained entry
 * points rest on Encode8 and Decode8, which move the big-endian halves in and out. Chained calls
 * also share the object's feedback, so their order matters.
 */
#include "crypto/cipher/Blowfish.h"

#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/cipher/internal/Chain64.h"
#include "crypto/hash/internal/PiFraction.h"

namespace corvane {

using blockbytes::LoadBE32;
using blockbytes::StoreBE32;

namespace {

const std::uint8_t kBlowfishTest[32] = {
    0x19, 0x71, 0xCA, 0xCD, 0x2B, 0x9C, 0x85, 0x29, 0xDA, 0x81, 0x47, 0xB7, 0xEB, 0xCE, 0x16, 0xC6,
    0x91, 0x0E, 0x1D, 0xC8, 0x40, 0x12, 0x3E, 0x35, 0x70, 0xED, 0xBC, 0x96, 0x4C, 0x13, 0xD0, 0xB8};

}  // namespace

// The schedule area holds 1024 S-box words and 18 P words: 1042 * 4 = 4168 bytes.
CORVANE_DEFINE_CIPHER_CLASS(TCipher_Blowfish, 8, 56, 4168, kBlowfishTest)

#define BF_F(x)                                                                        \
    (((s[(x) >> 24] + s[256 + (((x) >> 16) & 0xFF)]) ^ s[512 + (((x) >> 8) & 0xFF)]) + \
     s[768 + ((x)&0xFF)])

inline void TCipher_Blowfish::Encipher(std::uint32_t& left, std::uint32_t& right) noexcept {
    // BF_F reads the S-boxes through a local named s, so the name must stay.
    const std::uint32_t* s = S();
    const std::uint32_t* p = P();
    std::uint32_t l = left ^ p[0], r = right;
#pragma GCC unroll 8
    // Each pass does two rounds with the halves trading roles, which saves a swap: i = 1 uses p[1]
    // and p[2], i = 15 uses p[15] and p[16].
    for (int i = 1; i <= 16; i += 2) {
        r ^= p[i] ^ BF_F(l);
        l ^= p[i + 1] ^ BF_F(r);
    }
    left = r ^ p[17];
    right = l;
}

void TCipher_Blowfish::Init(const void* key, std::int32_t size, const void* iVector) {
    InitBegin(size);
    // The initial P-array and S-boxes are the hexadecimal digits of pi.
    std::memcpy(P(), PiFraction, 18 * 4);
    std::memcpy(S(), PiFraction + 18, 1024 * 4);
    auto k = static_cast<const std::uint8_t*>(key);
    const auto n = static_cast<std::size_t>(size);
    // With an empty key the % n below would divide by zero.
    if (n > 0) {
        std::size_t j = 0;
        for (int i = 0; i < 18; ++i) {
            // Key bytes are taken big-endian and cycled: a 5-byte key gives bytes 0,1,2,3, then
            // 4,0,1,2, then 3,4,0,1.
            const std::uint32_t word = (static_cast<std::uint32_t>(k[j]) << 24) |
                                       (static_cast<std::uint32_t>(k[(j + 1) % n]) << 16) |
                                       (static_cast<std::uint32_t>(k[(j + 2) % n]) << 8) |
                                       k[(j + 3) % n];
            P()[i] ^= word;
            j = (j + 4) % n;
        }
    }
    // One block, starting at zero, runs through all 521 Encipher calls. Each result replaces two
    // table words before the next call reads them, so P must be finished before S and l, r must
    // not be reset in between.
    std::uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        Encipher(l, r);
        P()[i] = l;
        P()[i + 1] = r;
    }
    for (int i = 0; i < 1024; i += 2) {
        Encipher(l, r);
        S()[i] = l;
        S()[i + 1] = r;
    }
    l = r = 0;
    InitEnd(iVector);
}

void TCipher_Blowfish::EncodeBlock(void* data) {
    Encode8(static_cast<std::uint8_t*>(data));
}

void TCipher_Blowfish::DecodeBlock(void* data) {
    Decode8(static_cast<std::uint8_t*>(data));
}

inline void TCipher_Blowfish::Encode8(std::uint8_t* b) noexcept {
    std::uint32_t l = LoadBE32(b), r = LoadBE32(b + 4);
    Encipher(l, r);
    StoreBE32(b, l);
    StoreBE32(b + 4, r);
}

inline void TCipher_Blowfish::Decode8(std::uint8_t* b) noexcept {
    const std::uint32_t* s = S();
    const std::uint32_t* p = P();
    // Undoes Encipher by taking the P words from 17 down to 0. Encipher stores its halves crossed,
    // so l starts here as its last r.
    std::uint32_t l = LoadBE32(b) ^ p[17], r = LoadBE32(b + 4);
#pragma GCC unroll 8
    for (int i = 16; i >= 1; i -= 2) {
        r ^= p[i] ^ BF_F(l);
        l ^= p[i - 1] ^ BF_F(r);
    }
    StoreBE32(b, r ^ p[0]);
    StoreBE32(b + 4, l);
}

#undef BF_F

void TCipher_Blowfish::EncodeBlocks(const std::uint8_t* source, std::uint8_t* dest,
                                    std::size_t count) {
    chain64::Blocks(source, dest, count, [this](std::uint8_t* b) { Encode8(b); });
}

void TCipher_Blowfish::DecodeBlocks(const std::uint8_t* source, std::uint8_t* dest,
                                    std::size_t count) {
    chain64::Blocks(source, dest, count, [this](std::uint8_t* b) { Decode8(b); });
}

void TCipher_Blowfish::EncodeChain(const std::uint8_t* source, std::uint8_t* dest,
                                   std::size_t count, bool cts) {
    // The chaining value lives in the object and carries over to the next call.
    chain64::EncodeChain(source, dest, count, MutableFeedback(), cts,
                         [this](std::uint8_t* b) { Encode8(b); });
}

void TCipher_Blowfish::DecodeChain(const std::uint8_t* source, std::uint8_t* dest,
                                   std::size_t count, bool cts) {
    chain64::DecodeChain(source, dest, count, MutableFeedback(), cts,
                         [this](std::uint8_t* b) { Decode8(b); });
}

}  // namespace corvane
