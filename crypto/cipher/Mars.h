// MARS, keyed with the original (first-round) MARS schedule, its
// multiplication-key patterns taken from S-box words 256 to 259; coded data
// depends on it.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// MARS, little-endian words. The key is read as Size div 4 words (bytes
// beyond a multiple of four are ignored); at least 4 bytes are needed, a
// shorter key works as one zero word.
class TCipher_Mars : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Mars, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

}  // namespace corvane
