// Skipjack.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// Skipjack, big-endian 16-bit words. Keys up to 10 bytes, zero-padded.
class TCipher_Skipjack : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Skipjack, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

}  // namespace corvane
