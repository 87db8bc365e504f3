/*
 * Digests bytes in 32-byte blocks, with the chaining value and the current block side by side in
 * one 16-word array. AddData cuts the input into blocks for Compress, Finish adds zeros and the
 * bit length, and the digest is then read from the front of that array. A further message needs
 * Init first, since Finish leaves count_ and the chaining value standing.
 */
#include "crypto/hash/SnefruHash.h"

#include <cstring>

#include "crypto/cipher/internal/BlockBytes.h"
#include "crypto/hash/internal/BlockFeed.h"
#include "crypto/hash/internal/SnefruSBoxes.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

using blockbytes::LoadLE32;
using blockbytes::StoreLE64;

namespace {

// Digests of HashTestInput.
const std::uint8_t kSnefruTest[32] = {
    0xD6, 0x90, 0xEE, 0x67, 0x28, 0xD9, 0xBA, 0x02, 0xA3, 0xC7, 0x90, 0xEE, 0x50, 0x73, 0x19, 0x74,
    0x1F, 0xBF, 0x6B, 0x83, 0xEB, 0x9A, 0x6B, 0xDF, 0xF5, 0x7A, 0xD8, 0xC3, 0x07, 0x8D, 0xA4, 0x34};

}  // namespace

CORVANE_DEFINE_HASH_CLASS(THash_Snefru, 32, kSnefruTest)

THash_Snefru::~THash_Snefru() {
    WipeBytes(work_, sizeof(work_));
    WipeBytes(buffer_, sizeof(buffer_));
}

void THash_Snefru::SetLevel(std::int32_t level) noexcept {
    level_ = level >= 2 && level <= 8 ? level : 8;
}

void THash_Snefru::Init() {
    std::memset(buffer_, 0, sizeof(buffer_));
    std::memset(work_, 0, sizeof(work_));
    level_ = 8;
    count_ = 0;
}

void THash_Snefru::Compress(const std::uint8_t* block) {
    // The rotations of one pass bring byte positions 0, 2, 3 and 1 of a word to the low end in
    // turn, and their sum of 64 puts the word back in place.
    static constexpr int kShift[4] = {16, 8, 16, 24};
    for (int k = 0; k < 8; ++k) work_[8 + k] = LoadLE32(block + 4 * k);
    for (int q = 0; q < level_; ++q) {
        const std::uint32_t* boxes[2] = {SnefruSBoxes[2 * q], SnefruSBoxes[2 * q + 1]};
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 16; ++k) {
                // The order of k matters: word k changes word k + 1 before that one does its own
                // lookup. Indexes wrap, so k = 0 changes words 15 and 1.
                const std::uint32_t e = boxes[(k >> 1) & 1][work_[k] & 0xFF];
                work_[(k + 15) & 15] ^= e;
                work_[(k + 1) & 15] ^= e;
            }
            for (auto& w : work_) w = RotateRight32(w, kShift[r]);
        }
    }
    for (int k = 0; k < 8; ++k) work_[k] ^= work_[15 - k];
}

void THash_Snefru::AddData(const void* data, std::int32_t size) {
    blockfeed::FeedBlocks<32>(count_, buffer_, data, size,
                              [this](const std::uint8_t* b) { Compress(b); });
}

void THash_Snefru::Finish() {
    const std::size_t p = static_cast<std::size_t>(count_ % 32);
    std::memset(buffer_ + p, 0, 32 - p);
    if (p + 1 > 24) {
        Compress(buffer_);
        std::memset(buffer_, 0, sizeof(buffer_));
    }
    StoreLE64(buffer_ + 24, count_ * 8);
    Compress(buffer_);
    std::memset(buffer_, 0, sizeof(buffer_));
    // The digest is words 0 to 7 as they stand (little-endian host).
}

}  // namespace corvane
