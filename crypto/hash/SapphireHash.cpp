/*
 * Turns a byte stream into a digest of 16 to 40 bytes by stirring a 256-entry table and five
 * one-byte positions, one step per input byte. A digest takes Init, then AddData as often as
 * needed, then Finish, which appends a trailer and draws the result from the running state. The
 * code sits in THash_Sapphire320; the smaller classes differ in the size and test vector given to
 * them below. Finish leaves the state stirred, so the next digest has to begin with Init.
 */
#include "crypto/hash/SapphireHash.h"

#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/hash/internal/BlockFeed.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using blockbytes::LoadLE32;
using blockbytes::StoreLE64;

namespace {

// Digests of HashTestInput.
const std::uint8_t kSapphire320Test[40] = {
    0xD8, 0xED, 0xA5, 0x74, 0x99, 0x48, 0xAC, 0x0B, 0x00, 0x90, 0xCD, 0x87, 0x61, 0xF2,
    0x18, 0xDB, 0xA4, 0x1D, 0xCB, 0x73, 0xE4, 0x33, 0x99, 0xDD, 0x37, 0x12, 0x06, 0x93,
    0x97, 0x33, 0x95, 0x00, 0x4A, 0xCF, 0x86, 0xDB, 0x23, 0x6D, 0xE7, 0x6B};
// The digest size enters Finish, so a shorter digest is no cut of a longer one and needs its own
// vector: 40 F6 here against D8 ED above.
const std::uint8_t kSapphire288Test[36] = {0x40, 0xF6, 0x5A, 0x37, 0xD8, 0xCB, 0x11, 0x65, 0xDC,
                                           0xFB, 0xDE, 0x63, 0x2B, 0x2C, 0xBE, 0x9C, 0x2B, 0xB7,
                                           0xF3, 0xED, 0x22, 0xD1, 0xEB, 0xEF, 0x0F, 0xA1, 0x88,
                                           0xED, 0x23, 0xF0, 0x7F, 0x9C, 0x7E, 0x61, 0x37, 0x40};
const std::uint8_t kSapphire256Test[32] = {
    0xE7, 0xC8, 0x2B, 0x6D, 0x25, 0x8A, 0xFD, 0xE0, 0x34, 0x42, 0x93, 0xA3, 0xE2, 0xE5, 0x28, 0x96,
    0xA5, 0x46, 0x50, 0x6B, 0x13, 0x93, 0x86, 0x1B, 0x40, 0xC6, 0x93, 0x4B, 0x51, 0xFA, 0x66, 0xDD};
const std::uint8_t kSapphire224Test[28] = {
    0x8F, 0x3E, 0xC5, 0x57, 0x92, 0x31, 0x6C, 0xDF, 0xCA, 0x40, 0x18, 0x3A, 0x86, 0x08,
    0x08, 0x99, 0x34, 0xFD, 0xEB, 0x21, 0xAB, 0xA4, 0x52, 0x0F, 0x40, 0x17, 0xD3, 0xD0};
const std::uint8_t kSapphire192Test[24] = {0x95, 0x41, 0x3F, 0xE0, 0x2B, 0x52, 0x7E, 0x50,
                                           0xB5, 0xFF, 0x57, 0xEB, 0x76, 0x3D, 0x32, 0x51,
                                           0x29, 0xEB, 0x79, 0x6F, 0x4A, 0x64, 0xFB, 0x17};
const std::uint8_t kSapphire160Test[20] = {0x73, 0xD9, 0x1A, 0xCE, 0xB1, 0x75, 0xFD,
                                           0x04, 0x90, 0x7A, 0x97, 0x41, 0x3C, 0x20,
                                           0x0F, 0x53, 0x2C, 0x22, 0xB3, 0x8C};
const std::uint8_t kSapphire128Test[16] = {0x47, 0xAE, 0x16, 0x13, 0xC9, 0x3A, 0x94, 0x2D,
                                           0x26, 0x74, 0x8D, 0x62, 0x43, 0x26, 0x88, 0xD8};

}  // namespace

// Finish indexes f and digest_ up to the digest size, and both hold 40 bytes, so no class here may
// be larger.
CORVANE_DEFINE_HASH_CLASS(THash_Sapphire320, 40, kSapphire320Test)
CORVANE_DEFINE_HASH_CLASS(THash_Sapphire288, 36, kSapphire288Test)
CORVANE_DEFINE_HASH_CLASS(THash_Sapphire256, 32, kSapphire256Test)
CORVANE_DEFINE_HASH_CLASS(THash_Sapphire224, 28, kSapphire224Test)
CORVANE_DEFINE_HASH_CLASS(THash_Sapphire192, 24, kSapphire192Test)
CORVANE_DEFINE_HASH_CLASS(THash_Sapphire160, 20, kSapphire160Test)
CORVANE_DEFINE_HASH_CLASS(THash_Sapphire128, 16, kSapphire128Test)

THash_Sapphire320::~THash_Sapphire320() {
    // The derived classes add no data members, so this covers them too.
    WipeBytes(digest_, sizeof(digest_));
    WipeBytes(cards_, sizeof(cards_));
}

void THash_Sapphire320::Init() {
    // Finish XORs into digest_, so a leftover digest would mix into the next one.
    std::memset(digest_, 0, sizeof(digest_));
    count_ = 0;
    rotor_ = 1;
    ratchet_ = 3;
    avalanche_ = 5;
    lastPlain_ = 7;
    lastCipher_ = 11;
    // AddByte only moves entries about, so the table stays a permutation of 0 to 255.
    for (int i = 0; i < 256; ++i) cards_[i] = static_cast<std::uint8_t>(255 - i);
}

// The first step after Init: ratchet_ is 3 + 254, which wraps to 1, and rotor_ becomes 2. t is
// cards_[11] = 244; the moves leave 254, 248, 253 and 244 in entries 11, 1, 7 and 2, and
// avalanche_ is 5 + cards_[244] = 16.
void THash_Sapphire320::AddByte(std::uint8_t b) noexcept {
    // All sums wrap at 256 through the byte types.
    ratchet_ = static_cast<std::uint8_t>(ratchet_ + cards_[rotor_]);
    ++rotor_;
    // Saves the entry that the first move overwrites; the last move puts it back, so no value is
    // lost even when positions coincide.
    const std::uint8_t t = cards_[lastCipher_];
    cards_[lastCipher_] = cards_[ratchet_];
    cards_[ratchet_] = cards_[lastPlain_];
    cards_[lastPlain_] = cards_[rotor_];
    cards_[rotor_] = t;
    avalanche_ = static_cast<std::uint8_t>(avalanche_ + cards_[t]);
    const std::uint8_t i1 = static_cast<std::uint8_t>(cards_[ratchet_] + cards_[rotor_]);
    const std::uint8_t i2 =
        static_cast<std::uint8_t>(cards_[lastPlain_] + cards_[lastCipher_] + cards_[avalanche_]);
    lastCipher_ = static_cast<std::uint8_t>(b ^ cards_[i1] ^ cards_[cards_[i2]]);
    lastPlain_ = b;
}

void THash_Sapphire320::AddData(const void* data, std::int32_t size) {
    if (size < 1 || !data) return;
    count_ += static_cast<std::uint64_t>(size);
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::int32_t i = 0; i < size; ++i) AddByte(p[i]);
}

void THash_Sapphire320::Finish() {
    const std::int32_t d = DigestSize();
    std::uint8_t v = static_cast<std::uint8_t>(d);
    for (int i = 255; i >= 0; --i) {
        v = static_cast<std::uint8_t>(v ^ i);
        // AddData, unlike AddByte, counts these 256 bytes. For size 40 they begin D7, 29, D4.
        AddData(&v, 1);
    }
    std::uint8_t f[40] = {0x80, 0x02, 0x00, static_cast<std::uint8_t>(d), 0x01, 0x03,
                          0x05, 0x07, 0x0B};
    // The length covers data and trailer: for \"abc\" (3 + 256) * 8 = 2072, stored as 18 08 and
    // zeros.
    StoreLE64(f + 9, count_ * 8);
    for (std::int32_t i = 0; i < d; ++i) {
        AddByte(f[i]);
        digest_[i] ^= lastCipher_;
    }
    WipeBytes(f, sizeof(f));
}

}  // namespace corvane
