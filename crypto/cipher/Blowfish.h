// Blowfish (16 rounds, big-endian byte order), the cipher of stored account
// passwords: keyed through InitKey with the account store's key text, mode
// cmCTS, one EncodeString/DecodeString per password followed by
// ResetFeedback. Its coded form is part of the account files, so the bytes
// must never change.
//
// Key schedule area (4168 bytes): the S-boxes S0 to S3 (256 words each),
// then the P-array P0 to P17, words in native order.
#pragma once

#include "crypto/cipher/Cipher.h"

namespace corvane {

class TCipher_Blowfish : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Blowfish, TCipher)
  public:
    // Keys of 1 to 56 bytes; a longer key is cut to 56. An empty key leaves
    // the initial tables unmixed (no key bytes to cycle through).
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;

  protected:
    void EncodeBlocks(const std::uint8_t* source, std::uint8_t* dest, std::size_t count) override;
    void DecodeBlocks(const std::uint8_t* source, std::uint8_t* dest, std::size_t count) override;
    void EncodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                     bool cts) override;
    void DecodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                     bool cts) override;

  private:
    // The block routines the steps inline.
    void Encode8(std::uint8_t* b) noexcept;
    void Decode8(std::uint8_t* b) noexcept;
    std::uint32_t* S() noexcept { return UserWords(); }
    std::uint32_t* P() noexcept { return UserWords() + 1024; }
    void Encipher(std::uint32_t& left, std::uint32_t& right) noexcept;
};

}  // namespace corvane
