// FROG, run on a 32-byte block; coded data depends on it.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// FROG with a 32-byte block, 8 rounds. Keys of up to 125 bytes (an empty
// key works as zero bytes).
class TCipher_FROG : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_FROG, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

}  // namespace corvane
