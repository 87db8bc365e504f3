// CAST-128 (RFC 2144) reads big-endian words.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// CAST-128: 12 rounds for keys up to 10 bytes, else 16; keys zero-padded
// to 16 bytes. Schedule: 16 masking keys, then 16 rotation keys.
class TCipher_Cast128 : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Cast128, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    // 12 or 16, set by Init.
    std::uint8_t Rounds() const noexcept { return rounds_; }

  protected:
    void EncodeBlocks(const std::uint8_t* source, std::uint8_t* dest, std::size_t count) override;
    void DecodeBlocks(const std::uint8_t* source, std::uint8_t* dest, std::size_t count) override;
    void EncodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                     bool cts) override;
    void DecodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                     bool cts) override;

  private:
    // The block routines the steps inline.
    void Encode8(std::uint8_t* b) noexcept;
    void Decode8(std::uint8_t* b) noexcept;

    std::uint8_t rounds_ = 0;
};

}  // namespace corvane
