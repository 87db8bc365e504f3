// The Square block cipher.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// Square, 16-byte block of little-endian words, 8 rounds. Keys up to 16
// bytes, zero-padded.
class TCipher_Square : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Square, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

}  // namespace corvane
