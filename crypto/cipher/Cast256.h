// CAST-256 (RFC 2612) with big-endian words, the cipher of enciphered
// entries of the internal archive format: keyed through InitKey with the
// archive password, mode cmCTS, one EncodeString/DecodeString per entry
// followed by ResetFeedback.
//
// Key schedule area (384 bytes): the four masking keys Km of each of the 12
// quad-rounds, then their four rotation keys Kr (5 bits in a 32-bit word).
// For quad-rounds 7 to 12 both groups are stored in reverse order, so the
// inverse quad-rounds read their keys in storage order.
#pragma once

#include "crypto/cipher/Cipher.h"

namespace corvane {

class TCipher_Cast256 : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Cast256, TCipher)
  public:
    // Keys of 0 to 32 bytes, zero-padded to 32.
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;

  private:
    std::uint32_t* Km() noexcept { return UserWords(); }
    std::uint32_t* Kr() noexcept { return UserWords() + 48; }
};

}  // namespace corvane
