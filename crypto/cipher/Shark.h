// SHARK. It shares the S-box of Square.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// SHARK, 64-bit block, 6 rounds. Keys up to 16 bytes, zero-padded.
class TCipher_Shark : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Shark, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

}  // namespace corvane
