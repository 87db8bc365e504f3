// A digest engine of our own construction on a published primitive: the
// Square block cipher (128-bit block and key, 8 rounds) keyed by the
// chaining value as a 16-byte block compression. Words are stored
// little-endian. It follows the life of THash.
#pragma once

#include <cstdint>

#include "crypto/hash/Hash.h"

namespace corvane {

class THash_Square : public THash {
    CORVANE_HASH_CLASS(THash_Square)
  public:
    THash_Square() = default;
    ~THash_Square() override;

    void Init() override;
    void AddData(const void* data, std::int32_t size) override;
    void Finish() override;
    std::uint8_t* DigestBytes() noexcept override {
        return reinterpret_cast<std::uint8_t*>(digest_);
    }

  private:
    void Compress(const std::uint8_t* block);

    std::uint64_t count_ = 0;
    std::uint8_t buffer_[16] = {};
    std::uint32_t digest_[4] = {};
};

}  // namespace corvane
