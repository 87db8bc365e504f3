// Block ciphers of the frame that follow published algorithms: GOST
// 28147-89, CAST-128 (RFC 2144), RC5 and RC6 with 32-bit words, Rijndael
// with 16-byte blocks (FIPS 197), TEA and an extended TEA.
//
// Byte orders: GOST, RC5, RC6, TEA and TEAN read little-endian words,
// CAST-128 big-endian words, Rijndael fills its state column by column.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// GOST 28147-89, 32 rounds, with the widely published test S-boxes. Keys
// up to 32 bytes, zero-padded.
class TCipher_Gost : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Gost, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

// CAST-128: 12 rounds for keys up to 10 bytes, else 16; keys zero-padded
// to 16 bytes. Schedule: 16 masking keys, then 16 rotation keys.
class TCipher_Cast128 : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Cast128, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    // 12 or 16, set by Init.
    std::uint8_t Rounds() const noexcept { return rounds_; }

  private:
    std::uint8_t rounds_ = 0;
};

// RC5-32 with 8 to 16 rounds (12 unless set before Init). Keys of 1 to 256
// bytes (an empty key works as one zero word).
class TCipher_RC5 : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_RC5, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    std::int32_t Rounds() const noexcept { return rounds_; }
    // Takes effect at the next Init; moved into 8 to 16.
    void SetRounds(std::int32_t rounds) noexcept;

  private:
    std::int32_t rounds_ = 0;
};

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
