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
    ~TCipher_Rijndael() override;
    void EncodeBlock(void* data) override;
    void DecodeBlock(void* data) override;
    void WipeState() override;
    std::int32_t Rounds() const noexcept { return rounds_; }

    // Whether instances keyed from now on may use the AES instructions
    // (allowed by default; used only where the CPU has them). For the tests
    // that hold the two paths against each other.
    static void AllowAesInstructions(bool allow) noexcept;
    // Whether this instance codes with the AES instructions (set by Init).
    bool UsesAesInstructions() const noexcept { return fast_; }

  protected:
    void EncodeBlocks(const std::uint8_t* source, std::uint8_t* dest, std::size_t count) override;
    void DecodeBlocks(const std::uint8_t* source, std::uint8_t* dest, std::size_t count) override;
    void EncodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                     bool cts) override;
    void DecodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                     bool cts) override;

  private:
    std::int32_t rounds_ = 0;
    bool fast_ = false;
    // The round keys as the AES instructions take them: the encryption keys
    // in order, then the decryption keys in the order they are applied.
    alignas(16) std::uint8_t fastKeys_[2][15 * 16] = {};
};

}  // namespace corvane
