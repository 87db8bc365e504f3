// Q128. Its 1024-word table is this system's own (see the source).
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// Q128: 16-byte block, little-endian words, 16 rounds over a table of 1024
// words. Keys up to 16 bytes, zero-padded.
class TCipher_Q128 : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Q128, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

}  // namespace corvane
