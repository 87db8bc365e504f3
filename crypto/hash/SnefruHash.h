// A digest engine of our own construction on a published primitive: a
// 32-byte block chaining around the Snefru-256 round function (8 passes),
// without input feed-forward, with little-endian words and the bit length
// sharing the last data block when it fits. It follows the life of THash.
#pragma once

#include <cstdint>

#include "crypto/hash/Hash.h"

namespace corvane {

class THash_Snefru : public THash {
    CORVANE_HASH_CLASS(THash_Snefru)
  public:
    THash_Snefru() = default;
    ~THash_Snefru() override;

    void Init() override;
    void AddData(const void* data, std::int32_t size) override;
    void Finish() override;
    std::uint8_t* DigestBytes() noexcept override { return reinterpret_cast<std::uint8_t*>(work_); }

    // Stores a pass count from 2 to 8 (anything else gives 8). Init sets 8
    // again, so every digest runs 8 passes.
    void SetLevel(std::int32_t level) noexcept;
    std::int32_t Level() const noexcept { return level_; }

  private:
    void Compress(const std::uint8_t* block);

    std::int32_t level_ = 8;
    // Bytes fed since Init, in 64 bits so the appended length stays exact.
    std::uint64_t count_ = 0;
    // Words 0 to 7: the chaining value; 8 to 15: the current block.
    std::uint32_t work_[16] = {};
    std::uint8_t buffer_[32] = {};
};

}  // namespace corvane
