// The digest framework: the abstract class THash that every message-digest
// class derives from, the class references through which digests are
// computed without handling an instance, the shared self-test input and the
// text forms of a digest (hexadecimal, base64 or raw bytes).
//
// Life of a digest: Init, any number of AddData calls, Finish; the digest is
// then readable through DigestBytes/DigestSize/DigestStr until the next
// Init or the destruction, which overwrites it. The class-level operations
// (CalcBuffer, CalcString, CalcStream, CalcFile, SelfTest) make a private
// instance per call, so any thread may call them at any time; an instance
// itself is used by one thread at a time.
//
// A concrete digest class is written as
//
//   class THash_Foo : public THash {
//       CORVANE_HASH_CLASS(THash_Foo)
//   public:
//       void Init() override; void AddData(...) override; ...
//   };
//
// and defines its class record once in its source file with
// CORVANE_DEFINE_HASH_CLASS(THash_Foo, digestSize, testVector). The macro
// gives the class its class reference (THash_Foo::Class()) and the
// class-level operations under the class's own name
// (THash_Foo::CalcString(nullptr, "abc"), THash_Foo::SelfTest()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/Classes.h"
#include "platform/rtl/TObject.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the digest engines assume a little-endian host");

namespace corvane {

class THash;

// The class record of a digest class: what the class-level operations need
// without an instance.
struct THashClassInfo {
    const char* ClassName;               // "THash_MD5"
    std::int32_t DigestSize;             // digest length in bytes
    const std::uint8_t* TestVector;      // the class's digest of HashTestInput
    std::unique_ptr<THash> (*Create)();  // a new idle instance
};
// A class reference to a digest class (nullptr: none).
using THashClass = const THashClassInfo*;

// The 32 bytes shared by the digest and cipher self-tests.
extern const std::uint8_t HashTestInput[32];

// Digest text format codes of THash::DigestStr.
constexpr std::int32_t DefaultDigestFormat = 64;

// The self-test switch shared by THash::SelfTest and TCipher::SelfTest; on
// from the start. While it is off, both self-tests report false.
bool SelfTestEnabled() noexcept;
void SetSelfTestEnabled(bool enabled) noexcept;

// Overwrites Size bytes at Data with zeros in a way the compiler cannot drop
// (used to wipe digests and key material before memory is released).
void WipeBytes(void* data, std::size_t size) noexcept;

class THash : public TObject {
  public:
    ~THash() override = default;

    // The class reference of the instance's own class.
    virtual THashClass ClassType() const noexcept = 0;

    // Starts a new digest: clears the block buffer and the byte count and
    // loads the starting values. Does nothing in THash.
    virtual void Init() {}
    // Feeds Size bytes; Size below 1 does nothing.
    virtual void AddData(const void* data, std::int32_t size) = 0;
    // Pads, runs the last block(s) and leaves the digest readable.
    virtual void Finish() {}
    // The digest bytes inside the instance (DigestSize of them), valid after
    // Finish; a caller may overwrite them in place.
    virtual std::uint8_t* DigestBytes() noexcept = 0;
    // The digest length in bytes.
    virtual std::int32_t DigestSize() const noexcept { return ClassType()->DigestSize; }

    // The current digest as text: 16 upper-case hexadecimal digits per byte
    // pair; 64 base64; 0 the default format (base64); any other code the
    // DigestSize raw bytes.
    std::string DigestStr(std::int32_t format);

    // Class-level operations on a class reference. Each makes one private
    // instance, runs Init, feeds, runs Finish and returns DigestStr(0); when
    // Digest is not null, DigestSize raw bytes are copied there too.
    static std::string CalcBuffer(THashClass cls, void* digest, const void* buffer,
                                  std::int32_t bufferSize);
    static std::string CalcString(THashClass cls, void* digest, std::string_view s);
    // Digests StreamSize bytes from the stream's position; a negative size
    // rewinds the stream and takes its whole size. A short stream ends the
    // digest at its end without error.
    static std::string CalcStream(THashClass cls, void* digest, TStream& stream,
                                  std::int64_t streamSize);
    // Digests the whole named file; raises the file stream's EFOpenError when
    // it cannot be opened.
    static std::string CalcFile(THashClass cls, void* digest, const std::string& fileName);
    // True when the class's digest of HashTestInput equals its test vector
    // (false whenever SelfTestEnabled is off).
    static bool SelfTest(THashClass cls);
};

// Feeds all of S to Hash, in pieces below 2 GiB so that no count is cut.
void FeedString(THash& hash, std::string_view s);

// Digest text conversions. A null Data or Text gives ''; a negative Size
// means: up to the first zero byte.
// 2 x Size upper-case hexadecimal digits.
std::string BinToHex(const void* data, std::int32_t size);
// (Size + 1) div 2 bytes from pairs of hexadecimal digits (characters are not
// checked; an odd last digit gives its high half only).
std::string HexToBin(const char* text, std::int32_t size);
// Standard base64 with '=' padding and no line breaks.
std::string BinToBase64(const void* data, std::int32_t size);
// The inverse of BinToBase64 for text of the standard alphabet; characters
// outside it decode as 63 and are not skipped.
std::string Base64ToBin(const char* text, std::int32_t size);

}  // namespace corvane

// Declares the class reference and the class-level operations of a digest
// class; put it first in the class body.
#define CORVANE_HASH_CLASS(Name)                                                               \
  public:                                                                                      \
    static ::corvane::THashClass Class() noexcept;                                             \
    ::corvane::THashClass ClassType() const noexcept override {                                \
        return Class();                                                                        \
    }                                                                                          \
    static const std::uint8_t* TestVector() noexcept {                                         \
        return Class()->TestVector;                                                            \
    }                                                                                          \
    static std::string CalcBuffer(void* digest, const void* buffer, std::int32_t bufferSize) { \
        return ::corvane::THash::CalcBuffer(Class(), digest, buffer, bufferSize);              \
    }                                                                                          \
    static std::string CalcString(void* digest, std::string_view s) {                          \
        return ::corvane::THash::CalcString(Class(), digest, s);                               \
    }                                                                                          \
    static std::string CalcStream(void* digest, ::corvane::TStream& stream,                    \
                                  std::int64_t streamSize) {                                   \
        return ::corvane::THash::CalcStream(Class(), digest, stream, streamSize);              \
    }                                                                                          \
    static std::string CalcFile(void* digest, const std::string& fileName) {                   \
        return ::corvane::THash::CalcFile(Class(), digest, fileName);                          \
    }                                                                                          \
    static bool SelfTest() {                                                                   \
        return ::corvane::THash::SelfTest(Class());                                            \
    }                                                                                          \
                                                                                               \
  private:

// Defines the class record of a digest class in its source file (inside
// namespace corvane).
#define CORVANE_DEFINE_HASH_CLASS(Name, digestSize, testVector)                              \
    ::corvane::THashClass Name::Class() noexcept {                                           \
        static const ::corvane::THashClassInfo info{                                         \
            #Name, (digestSize), (testVector),                                               \
            []() -> std::unique_ptr<::corvane::THash> { return std::make_unique<Name>(); }}; \
        return &info;                                                                        \
    }
