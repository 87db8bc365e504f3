// NewDES.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// NewDES. Keys up to 15 bytes, zero-padded.
class TCipher_NewDES : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_NewDES, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;

  private:
    // Changes the 8-byte block in place and reads exactly 60 key bytes, whose order alone decides
    // whether it encodes or decodes.
    static void Crypt(std::uint8_t* block, const std::uint8_t* keys) noexcept;
};

}  // namespace corvane
