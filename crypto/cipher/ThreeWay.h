// 3-Way.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// 3-Way, 12-byte block of little-endian words, 11 rounds. Keys up to 12
// bytes, zero-padded.
class TCipher_3Way : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_3Way, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

}  // namespace corvane
