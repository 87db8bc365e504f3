// GOST 28147-89 reads little-endian words.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// GOST 28147-89, 32 rounds, with the widely published test S-boxes. Keys
// up to 32 bytes, zero-padded.
class TCipher_Gost : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Gost, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

}  // namespace corvane
