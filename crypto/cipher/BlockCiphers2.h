// The further block ciphers of the frame: MISTY1, Skipjack, Q128, 3-Way,
// NewDES, MARS, FROG, Twofish, SHARK and Square.
//
// Departures from the published algorithms, kept because coded data
// depends on them:
// - TCipher_Misty reads the two block halves as little-endian words (the
//   published cipher reads them big-endian);
// - TCipher_Mars keys with the original (first-round) MARS schedule, its
//   multiplication-key patterns taken from S-box words 256 to 259;
// - TCipher_FROG runs on a 32-byte block;
// - TCipher_Twofish derives its odd subkeys from A + (B shr 1) instead of
//   A + 2B and runs 15 double rounds whose subkeys overlap by two.
// TCipher_Q128's 1024-word table is this system's own (see the source).
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// MISTY1 (RFC 2994) with little-endian block halves. Keys up to 16 bytes,
// zero-padded.
class TCipher_Misty : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Misty, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

// Skipjack, big-endian 16-bit words. Keys up to 10 bytes, zero-padded.
class TCipher_Skipjack : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Skipjack, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

// Q128: 16-byte block, little-endian words, 16 rounds over a table of 1024
// words. Keys up to 16 bytes, zero-padded.
class TCipher_Q128 : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Q128, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

// 3-Way, 12-byte block of little-endian words, 11 rounds. Keys up to 12
// bytes, zero-padded.
class TCipher_3Way : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_3Way, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

// NewDES. Keys up to 15 bytes, zero-padded.
class TCipher_NewDES : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_NewDES, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;

  private:
    static void Crypt(std::uint8_t* block, const std::uint8_t* keys) noexcept;
};

// MARS, little-endian words. The key is read as Size div 4 words (bytes
// beyond a multiple of four are ignored); at least 4 bytes are needed, a
// shorter key works as one zero word.
class TCipher_Mars : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Mars, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

// FROG with a 32-byte block, 8 rounds. Keys of up to 125 bytes (an empty
// key works as zero bytes).
class TCipher_FROG : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_FROG, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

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

// SHARK, 64-bit block, 6 rounds. Keys up to 16 bytes, zero-padded.
class TCipher_Shark : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Shark, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

// Square, 16-byte block of little-endian words, 8 rounds. Keys up to 16
// bytes, zero-padded.
class TCipher_Square : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Square, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
};

}  // namespace corvane
