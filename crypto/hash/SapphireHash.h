// Digest engines of our own construction on a published primitive:
// THash_Sapphire320 .. THash_Sapphire128 feed the state of the Sapphire II
// stream cipher byte by byte, with a finishing step into which the digest
// size enters (so the sizes give unrelated digests). Words are stored
// little-endian. They follow the life of THash.
#pragma once

#include <cstdint>

#include "crypto/hash/Hash.h"

namespace corvane {

class THash_Sapphire320 : public THash {
    CORVANE_HASH_CLASS(THash_Sapphire320)
  public:
    THash_Sapphire320() = default;
    ~THash_Sapphire320() override;

    void Init() override;
    void AddData(const void* data, std::int32_t size) override;
    void Finish() override;
    std::uint8_t* DigestBytes() noexcept override { return digest_; }

  private:
    void AddByte(std::uint8_t b) noexcept;

    std::uint64_t count_ = 0;
    std::uint8_t rotor_ = 0;
    std::uint8_t ratchet_ = 0;
    std::uint8_t avalanche_ = 0;
    std::uint8_t lastPlain_ = 0;
    std::uint8_t lastCipher_ = 0;
    std::uint8_t cards_[256] = {};
    std::uint8_t digest_[40] = {};
};
class THash_Sapphire288 : public THash_Sapphire320 {
    CORVANE_HASH_CLASS(THash_Sapphire288)
};
class THash_Sapphire256 : public THash_Sapphire320 {
    CORVANE_HASH_CLASS(THash_Sapphire256)
};
class THash_Sapphire224 : public THash_Sapphire320 {
    CORVANE_HASH_CLASS(THash_Sapphire224)
};
class THash_Sapphire192 : public THash_Sapphire320 {
    CORVANE_HASH_CLASS(THash_Sapphire192)
};
class THash_Sapphire160 : public THash_Sapphire320 {
    CORVANE_HASH_CLASS(THash_Sapphire160)
};
class THash_Sapphire128 : public THash_Sapphire320 {
    CORVANE_HASH_CLASS(THash_Sapphire128)
};

}  // namespace corvane
