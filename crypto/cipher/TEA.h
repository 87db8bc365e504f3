// TEA and the extended TEA read little-endian words.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// TEA with 16 to 32 cycles (16 unless set before Init). Keys up to 16
// bytes, zero-padded, as four little-endian words.
class TCipher_TEA : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_TEA, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    std::int32_t Rounds() const noexcept { return rounds_; }
    // Takes effect at the next Init; moved into 16 to 32.
    void SetRounds(std::int32_t rounds) noexcept;

  protected:
    std::int32_t rounds_ = 0;
};

// Extended TEA in this system's form: the three terms of each half-cycle
// (the mixed shifts, the word xor sum, the key word chosen by sum) are
// added together. Key and cycles as TCipher_TEA.
class TCipher_TEAN : public TCipher_TEA {
    CORVANE_CIPHER_CLASS(TCipher_TEAN, TCipher_TEA)
  public:
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

}  // namespace corvane
