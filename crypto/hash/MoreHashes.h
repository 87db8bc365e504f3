// Three digest engines of our own construction on published primitives:
//
// - THash_Snefru: a 32-byte block chaining around the Snefru-256 round
//   function (8 passes), without input feed-forward, with little-endian
//   words and the bit length sharing the last data block when it fits.
// - THash_Sapphire320 .. THash_Sapphire128: the state of the Sapphire II
//   stream cipher fed byte by byte, with a finishing step into which the
//   digest size enters (so the sizes give unrelated digests).
// - THash_Square: the Square block cipher (128-bit block and key, 8 rounds)
//   keyed by the chaining value as a 16-byte block compression.
//
// Words are stored little-endian. All three follow the life of THash.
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
