// The HAVAL digests: one 128-byte block engine with 3, 4 or 5 passes and
// the published output tailoring to 128, 160, 192, 224 or 256 bits.
//
// THash_Haval256 (5 passes) is the engine; THash_Haval224 and
// THash_Haval192 (4 passes), THash_Haval160 and THash_Haval128 (3 passes)
// derive from it and differ only in their digest size.
#pragma once

#include <cstdint>

#include "crypto/hash/Hash.h"

namespace corvane {

class THash_Haval256 : public THash {
    CORVANE_HASH_CLASS(THash_Haval256)
  public:
    THash_Haval256() = default;
    ~THash_Haval256() override;

    void Init() override;
    void AddData(const void* data, std::int32_t size) override;
    void Finish() override;
    std::uint8_t* DigestBytes() noexcept override {
        return reinterpret_cast<std::uint8_t*>(digest_);
    }

    // Selects the pass count for the next digests: 3 to 5 as given, any
    // other value by digest size (3 up to 20 bytes, 4 up to 28, else 5).
    // Init keeps the count chosen last (by size on first use).
    void SetPasses(std::int32_t passes);
    std::int32_t Passes() const noexcept { return passes_; }

  private:
    void Compress(const std::uint8_t* block);

    // Bytes fed since Init, in 64 bits so the appended length stays exact.
    std::uint64_t count_ = 0;
    std::uint8_t buffer_[128] = {};
    std::uint32_t digest_[8] = {};
    std::int32_t passes_ = 0;
};

class THash_Haval224 : public THash_Haval256 {
    CORVANE_HASH_CLASS(THash_Haval224)
};

class THash_Haval192 : public THash_Haval256 {
    CORVANE_HASH_CLASS(THash_Haval192)
};

class THash_Haval160 : public THash_Haval256 {
    CORVANE_HASH_CLASS(THash_Haval160)
};

class THash_Haval128 : public THash_Haval256 {
    CORVANE_HASH_CLASS(THash_Haval128)
};

}  // namespace corvane
