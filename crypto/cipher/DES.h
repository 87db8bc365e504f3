// The DES family on one FIPS 46-3 core: TCipher_1DES (plain DES, used by
// NTLM and the SYNCML-DES data coding in mode cmECB with raw keys),
// TCipher_2DES and TCipher_3DES (triple DES with two and three keys),
// TCipher_2DDES and TCipher_3DDES (triple DES over a double block),
// TCipher_3TDES (triple DES over a triple block) and TCipher_DESX (DES with
// input and output whitening).
//
// A key shorter than the class's key size is zero-padded; parity bits are
// ignored. Key schedules hold 16 subkey pairs of 32-bit words (128 bytes) in
// the cooked form DESFunc reads.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// Builds the 16 cooked subkey pairs of the 8-byte DES key in Schedule (32
// words); with Decrypt they are stored in reverse round order.
void MakeDESKey(const std::uint8_t key[8], bool decrypt, std::uint32_t schedule[32]) noexcept;
// One DES pass over the 8-byte block in place (big-endian halves) with the
// given schedule; encryption or decryption depends only on the schedule.
void DESFunc(std::uint8_t block[8], const std::uint32_t schedule[32]) noexcept;

// Schedule: E(K), D(K).
class TCipher_1DES : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_1DES, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;

  protected:
    // Schedule number i (32 words each) of the key-schedule area.
    std::uint32_t* Schedule(int i) noexcept { return UserWords() + 32 * i; }
    // Copies the key into a zeroed work area of Width bytes and builds the
    // listed schedules: entry j is (key part, decrypt) for schedule j.
    void BuildSchedules(const void* key, std::int32_t size, int width, const int (*plan)[2],
                        int count);
};

// Two-key triple DES. Schedules: E(K1), D(K2), D(K1), E(K2).
class TCipher_2DES : public TCipher_1DES {
    CORVANE_CIPHER_CLASS(TCipher_2DES, TCipher_1DES)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

// Three-key triple DES. Schedules: E(K1), D(K2), E(K3), D(K3), E(K2), D(K1).
class TCipher_3DES : public TCipher_1DES {
    CORVANE_CIPHER_CLASS(TCipher_3DES, TCipher_1DES)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

// Two-key triple DES over a 16-byte block: words 1 and 2 change places
// between the stages.
class TCipher_2DDES : public TCipher_2DES {
    CORVANE_CIPHER_CLASS(TCipher_2DDES, TCipher_2DES)
  public:
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

// Three-key triple DES over a 16-byte block.
class TCipher_3DDES : public TCipher_3DES {
    CORVANE_CIPHER_CLASS(TCipher_3DDES, TCipher_3DES)
  public:
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

// Three-key triple DES over a 24-byte block: only words 1 and 2 change
// places between stages, so the third 8-byte piece is coded on its own.
class TCipher_3TDES : public TCipher_3DES {
    CORVANE_CIPHER_CLASS(TCipher_3TDES, TCipher_3DES)
  public:
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

// DES with whitening: K1 (bytes 0 to 7) is the DES key, K2 (bytes 8 to 15)
// the input whitening; the output whitening is derived from both through
// the DESX substitution table. Schedule: E(K1), D(K1), input whitening (8
// bytes), output whitening (8 bytes).
class TCipher_DESX : public TCipher_1DES {
    CORVANE_CIPHER_CLASS(TCipher_DESX, TCipher_1DES)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;

  private:
    std::uint8_t* InputWhitening() noexcept { return User() + 256; }
    std::uint8_t* OutputWhitening() noexcept { return User() + 264; }
};

}  // namespace corvane
