// Rijndael with 16-byte blocks (FIPS 197) fills its state column by column.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// Rijndael with 16-byte blocks: keys up to 16 bytes run 10 rounds, up to
// 24 bytes 12, longer 14, each zero-padded to 16, 24 or 32 bytes.
// Schedule: the encryption round keys, then the round keys of the
// equivalent inverse cipher.
class TCipher_Rijndael : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Rijndael, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    std::int32_t Rounds() const noexcept { return rounds_; }

  private:
    std::int32_t rounds_ = 0;
};

}  // namespace corvane
