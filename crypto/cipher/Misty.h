// MISTY1 reads the two block halves as little-endian words (the
// published cipher reads them big-endian); coded data depends on it.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// MISTY1 (RFC 2994) with little-endian block halves. Keys up to 16 bytes,
// zero-padded.
class TCipher_Misty : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Misty, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

}  // namespace corvane
