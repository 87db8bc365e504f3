// The digests of the MD4 engine: MD4, MD5, RIPEMD-128/160/256/320, SHA-0
// and SHA-1. They share one 64-byte block engine (feeding, padding with the
// bit length) and differ in their compression (Transform) and digest size.
//
// Class tree: THash_MD4 <- THash_MD5, THash_RipeMD128, THash_RipeMD160,
// THash_RipeMD256, THash_RipeMD320; THash_RipeMD160 <- THash_SHA (SHA-0)
// <- THash_SHA1. THash_SHA1 is the key digest of every cipher and THash_MD4
// the NT password hash of NTLM.
#pragma once

#include <cstdint>

#include "crypto/hash/Hash.h"

namespace corvane {

class THash_MD4 : public THash {
    CORVANE_HASH_CLASS(THash_MD4)
  public:
    THash_MD4() = default;
    ~THash_MD4() override;

    void Init() override;
    void AddData(const void* data, std::int32_t size) override;
    void Finish() override;
    std::uint8_t* DigestBytes() noexcept override {
        return reinterpret_cast<std::uint8_t*>(digest_);
    }

  protected:
    // Compresses one 64-byte block into the chaining value.
    virtual void Transform(const std::uint8_t* block);

    // The common finishing step: marker, zero fill, the bit length (64-bit,
    // little- or big-endian) and the last compression.
    void FinishBlocks(bool bigEndianLength);

    // Bytes fed since Init. Kept in 64 bits, so the appended length stays
    // exact for any input size.
    std::uint64_t count_ = 0;
    // The chaining value; the algorithms use its first 4, 5, 8 or 10 words.
    std::uint32_t digest_[10] = {};
    std::uint8_t buffer_[64] = {};
};

class THash_MD5 : public THash_MD4 {
    CORVANE_HASH_CLASS(THash_MD5)
  protected:
    void Transform(const std::uint8_t* block) override;
};

class THash_RipeMD128 : public THash_MD4 {
    CORVANE_HASH_CLASS(THash_RipeMD128)
  protected:
    void Transform(const std::uint8_t* block) override;
};

class THash_RipeMD160 : public THash_MD4 {
    CORVANE_HASH_CLASS(THash_RipeMD160)
  protected:
    void Transform(const std::uint8_t* block) override;
};

class THash_RipeMD256 : public THash_MD4 {
    CORVANE_HASH_CLASS(THash_RipeMD256)
  public:
    void Init() override;

  protected:
    void Transform(const std::uint8_t* block) override;
};

class THash_RipeMD320 : public THash_MD4 {
    CORVANE_HASH_CLASS(THash_RipeMD320)
  protected:
    void Transform(const std::uint8_t* block) override;
};

// SHA-0: the message expansion without rotation.
class THash_SHA : public THash_RipeMD160 {
    CORVANE_HASH_CLASS(THash_SHA)
  public:
    void AddData(const void* data, std::int32_t size) override;
    void Finish() override;

  protected:
    void Transform(const std::uint8_t* block) override;
    // Set in SHA-1 instances: the expanded words are rotated left by one.
    bool rotate_ = false;
};

// SHA-1 (FIPS 180-1).
class THash_SHA1 : public THash_SHA {
    CORVANE_HASH_CLASS(THash_SHA1)
  public:
    THash_SHA1() { rotate_ = true; }
};

namespace hashdetail {
// The MD5 compression of one 64-byte block (shared with the MD5 context
// functions of the string digests).
void MD5Compress(std::uint32_t state[4], const std::uint8_t* block) noexcept;
}  // namespace hashdetail

}  // namespace corvane
