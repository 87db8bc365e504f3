// Twofish with two departures from the published algorithm, kept because
// coded data depends on them: the odd subkeys come from A + (B shr 1)
// instead of A + 2B, and it runs 15 double rounds whose subkeys overlap by
// two.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// Twofish with the two departures above, little-endian words. Keys are
// zero-padded to 16, 24 or 32 bytes.
class TCipher_Twofish : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Twofish, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;

  private:
    std::uint32_t G(std::uint32_t x) noexcept;
};

}  // namespace corvane
