// Key-stream generators in the block frame: RC4 (16-byte blocks), SCOP
// (128-byte blocks) and Sapphire (32-byte blocks).
//
// Each EncodeBlock combines one block with the next piece of key stream
// and moves the generator on, so these classes carry running state in the
// key schedule area. The state right after Init (which, without an initial
// vector, has already spent the first block of key stream on making the
// vector) is saved in the second half of that area, and ResetFeedback
// returns the generator to it along with the chaining register. The frame's
// block modes apply on top of the key stream as for any other class; only
// cmECB gives the bare key stream.
#pragma once

#include <cstdint>

#include "crypto/cipher/Cipher.h"

namespace corvane {

// RC4. Schedule area: the permutation S (256 bytes), then a saved copy.
// Keys of 1 to 256 bytes (an empty key works as one zero byte).
class TCipher_RC4 : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_RC4, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override { EncodeBlock(data); }
    void ResetFeedback() override;

  protected:
    void EncodeBlocks(const std::uint8_t* source, std::uint8_t* dest, std::size_t count) override;
    void DecodeBlocks(const std::uint8_t* source, std::uint8_t* dest, std::size_t count) override {
        EncodeBlocks(source, dest, count);
    }
    void EncodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                     bool cts) override;
    void DecodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                     bool cts) override;

  private:
    // Xors the next N key stream bytes into Data.
    void XorStream(std::uint8_t* data, std::size_t n) noexcept;
    // The chaining modes: C = P xor F xor K (K the key stream of the
    // block), F becomes C (CBC) or F xor C (CTS).
    void Chain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count, bool cts,
               bool encode) noexcept;

    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
    std::uint8_t savedI_ = 0;
    std::uint8_t savedJ_ = 0;
};

// SCOP. Schedule area: the generator state (1552 bytes: the start values
// of its two indices, one word written by Init, and the table W of 385
// words), then a saved copy. Every block starts its indices from the
// stored values; only the table moves on.
class TCipher_SCOP : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_SCOP, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    void ResetFeedback() override;
};

// Sapphire. Schedule area: the generator state (rotor, ratchet,
// avalanche, last plain and last cipher byte, then a permutation of the
// 256 byte values; 261 bytes), then a saved copy. Keys of up to 1024 bytes.
class TCipher_Sapphire : public TCipher {
    CORVANE_CIPHER_CLASS(TCipher_Sapphire, TCipher)
  public:
    void Init(const void* key, std::int32_t size, const void* iVector) override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    void ResetFeedback() override;
};

}  // namespace corvane
