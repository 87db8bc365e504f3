// RC6 reads little-endian words.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// RC6 with 16 to 24 rounds (20 unless set before Init). Keys of 1 to 256
// bytes (an empty key works as one zero word).
class TCipher_RC6 : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_RC6, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    std::int32_t Rounds() const noexcept { return rounds_; }
    // Takes effect at the next Init; moved into 16 to 24.
    void SetRounds(std::int32_t rounds) noexcept;

  private:
    std::int32_t rounds_ = 0;
};

}  // namespace corvane
