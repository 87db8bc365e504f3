// The frame of the symmetric ciphers: the abstract class TCipher holds all
// that does not depend on the algorithm (key set-up from a text through a
// digest, the initial vector, the chaining register, five block modes,
// coding of buffers, strings, streams and files, wiping of key material);
// every algorithm is a small descendant that supplies its sizes, its
// self-test value, its key schedule and the coding of one block.
//
// Calling order: create an instance of an algorithm class (its plain
// constructor), optionally set the mode (and the hash class before
// InitKey), call InitKey or Init, then any number of coding calls. An
// instance carries chaining state from call to call; a caller that codes
// independent items calls ResetFeedback after every item. An instance is
// used by one thread at a time; the destructor wipes all key material.
//
// Writing an algorithm class:
//
//   class TCipher_Foo : public TCipher {
//       CORVANE_CIPHER_CLASS(TCipher_Foo, TCipher)
//   public:
//       void Init(const void* key, std::int32_t size, const void* iVector) override {
//           InitBegin(size);            // wipes, checks and cuts the size
//           ... build the schedule in User() from size key bytes ...
//           InitEnd(iVector);           // initial vector, feedback, flag 9
//       }
//       void EncodeBlock(void* data) override;   // one BufSize block in place,
//       void DecodeBlock(void* data) override;   // any alignment
//   };
//
// and in its source CORVANE_DEFINE_CIPHER_CLASS(TCipher_Foo, block, key,
// schedule, testVector), with the sizes of the catalogue (CipherCatalogue.h)
// and the 32-byte self-test value. Algorithms with running state in User
// also override ResetFeedback to restore the state they had after Init.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/hash/Hash.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// Block modes of EncodeBuffer/DecodeBuffer (one byte, values 0 to 4).
enum TCipherMode : std::uint8_t { cmCTS, cmCBC, cmCFB, cmOFB, cmECB };

// Errors of the frame. ErrorCode 1: a stream's key-check header does not
// match; 2: a key longer than the class allows while StrictCipherKeySize is
// on; 3: coding before a key was set.
class ECipherException : public Exception {
  public:
    ECipherException(std::string message, std::int32_t errorCode)
        : Exception(std::move(message)), errorCode_(errorCode) {}
    std::int32_t ErrorCode() const noexcept { return errorCode_; }

  private:
    std::int32_t errorCode_;
};

// Raises ECipherException with an already formatted message.
[[noreturn]] void RaiseCipherError(std::int32_t code, const std::string& message);

// The strict key-size switch, off by default: off, an over-long key is cut
// to the class's key size; on, it raises error code 2.
bool StrictCipherKeySize() noexcept;
void SetStrictCipherKeySize(bool strict) noexcept;

class TCipher;

// The class record of a cipher class: its name, sizes, self-test value and
// a way to make an instance.
struct TCipherClassInfo {
    const char* ClassName;           // "TCipher_Blowfish"
    std::int32_t BufSize;            // block length in bytes
    std::int32_t KeySize;            // longest key in bytes
    std::int32_t UserSize;           // key-schedule area in bytes
    const std::uint8_t* TestVector;  // 32 bytes, the expected self-test output
    std::unique_ptr<TCipher> (*Create)();
};
// A class reference to a cipher class.
using TCipherClass = const TCipherClassInfo*;

// Bits of TCipher's flags.
constexpr int kCipherFlagKeyFromText = 0;  // key set through InitKey
constexpr int kCipherFlagKeyCheck = 8;     // streams carry a key-check header
constexpr int kCipherFlagInitialized = 9;  // a key schedule is in place

class TCipher : public TObject {
  public:
    ~TCipher() override;
    TCipher(const TCipher&) = delete;
    TCipher& operator=(const TCipher&) = delete;

    // The class reference of the instance's own class.
    TCipherClass ClassType() const noexcept { return class_; }
    const char* ClassName() const noexcept { return class_->ClassName; }

    // The block mode of EncodeBuffer/DecodeBuffer; cmCTS in a new instance.
    TCipherMode Mode() const noexcept { return mode_; }
    void SetMode(TCipherMode mode) noexcept { mode_ = mode; }

    // The digest class InitKey uses (THash_SHA1 unless set). Changing it
    // frees the current digest object.
    THashClass HashClass() const noexcept;
    void SetHashClass(THashClass value);
    // The digest object of InitKey, made on first use. After InitKey it holds
    // the enciphered key digest, the key-check header of stream coding.
    THash& GetHash();

    std::int32_t KeySize() const noexcept { return class_->KeySize; }
    std::int32_t BufSize() const noexcept { return class_->BufSize; }
    std::int32_t UserSize() const noexcept { return class_->UserSize; }

    // Flags bits: kCipherFlagKeyFromText, kCipherFlagKeyCheck,
    // kCipherFlagInitialized.
    virtual void SetFlag(int bit, bool value) noexcept;
    bool GetFlag(int bit) const noexcept;

    // Codes one block (BufSize bytes, any alignment) in place. Does nothing
    // in TCipher.
    virtual void EncodeBlock(void* data);
    virtual void DecodeBlock(void* data);

    // Sets the key from Size raw bytes (a negative size counts as 0, a longer
    // key is cut to KeySize) and the initial vector from the first BufSize
    // bytes at IVector; without one the initial vector is the encipherment
    // of a block of 0xFF bytes under the new key.
    virtual void Init(const void* key, std::int32_t size, const void* iVector) = 0;
    // Sets the key from a text: the text's digest (HashClass), cut to the
    // key size, keys the cipher; the digest object then holds the digest
    // enciphered in the current mode.
    void InitKey(std::string_view key, const void* iVector = nullptr);
    // Restarts the chaining from the initial vector.
    virtual void ResetFeedback();
    // Clears flags 0 and 9, fills the initial vector and the feedback with
    // 0xFF and the work block and the key schedule with zeros.
    virtual void WipeState();

    // Code DataSize bytes from Source into Dest (the same memory allowed) in
    // the current mode, continuing from the current feedback; the output has
    // the input's length. Raise error code 3 before a key was set.
    void EncodeBuffer(const void* source, void* dest, std::int32_t dataSize);
    void DecodeBuffer(const void* source, void* dest, std::int32_t dataSize);
    std::string EncodeString(std::string_view value);
    std::string DecodeString(std::string_view value);

    // Codes DataSize bytes of Source (negative: the whole stream from its
    // start) into Dest (null: in place). With flags 0 and 8 set, encoding
    // writes the key-check header first and decoding checks it (error code 1
    // when it differs). Stream errors pass to the caller.
    void CodeStream(TStream* source, TStream* dest, std::int64_t dataSize, bool encode);
    void EncodeStream(TStream* source, TStream* dest, std::int64_t dataSize) {
        CodeStream(source, dest, dataSize, true);
    }
    void DecodeStream(TStream* source, TStream* dest, std::int64_t dataSize) {
        CodeStream(source, dest, dataSize, false);
    }
    // Codes a whole file into DestName, or in place when DestName is empty
    // or names the source file. Raises the file stream's errors.
    void CodeFile(const std::string& sourceName, const std::string& destName, bool encode);
    void EncodeFile(const std::string& sourceName, const std::string& destName) {
        CodeFile(sourceName, destName, true);
    }
    void DecodeFile(const std::string& sourceName, const std::string& destName) {
        CodeFile(sourceName, destName, false);
    }

    // The initial vector and the chaining register (BufSize bytes each).
    const std::uint8_t* Vector() const noexcept { return vector_.get(); }
    const std::uint8_t* Feedback() const noexcept { return feedback_.get(); }

    // Class-level: the longest key, and the check of the class against its
    // self-test value (key = the class name, mode cmCTS, HashTestInput).
    static std::int32_t MaxKeySize(TCipherClass cls) noexcept { return cls->KeySize; }
    static bool SelfTest(TCipherClass cls);

  protected:
    explicit TCipher(TCipherClass cls);

    // The common opening of every Init: wipes the state and applies the key
    // size rule to Size.
    void InitBegin(std::int32_t& size);
    // The common closing of every Init: the initial vector, the feedback and
    // the initialised flag.
    void InitEnd(const void* iVector);

    // The key schedule area (UserSize bytes, aligned for 32-bit words).
    std::uint8_t* User() noexcept { return reinterpret_cast<std::uint8_t*>(user_.get()); }
    std::uint32_t* UserWords() noexcept { return user_.get(); }
    // The work block (BufSize bytes, zero between calls).
    std::uint8_t* Buffer() noexcept { return buffer_.get(); }
    std::uint8_t* MutableVector() noexcept { return vector_.get(); }
    std::uint8_t* MutableFeedback() noexcept { return feedback_.get(); }

    // The whole-block steps of the modes, which a class may do faster
    // itself (several blocks in flight, no call per block). Each works on
    // Count whole blocks and gives what the frame's own loop gives; Source
    // and Dest may be one buffer. Feedback is the chaining register.
    // ECB: Count blocks from Source into Dest.
    virtual void EncodeBlocks(const std::uint8_t* source, std::uint8_t* dest, std::size_t count);
    virtual void DecodeBlocks(const std::uint8_t* source, std::uint8_t* dest, std::size_t count);
    // CBC (Cts false: F becomes the coded block) and CTS (Cts true: F
    // becomes F xor the coded block): encoding C = E(P xor F), decoding
    // P = D(C) xor F. The frame's decoding runs DecodeBlocks over runs of
    // blocks, so a class with a fast DecodeBlocks needs no DecodeChain.
    virtual void EncodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                             bool cts);
    virtual void DecodeChain(const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                             bool cts);

  private:
    void CheckInitialized() const;
    void Code(const void* source, void* dest, std::int32_t dataSize, bool encode);
    std::string CodeString(std::string_view value, bool encode);

    TCipherClass class_;
    TCipherMode mode_ = cmCTS;
    std::unique_ptr<THash> hash_;
    THashClass hashClass_ = nullptr;
    std::uint32_t flags_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::unique_ptr<std::uint8_t[]> vector_;
    std::unique_ptr<std::uint8_t[]> feedback_;
    std::unique_ptr<std::uint32_t[]> user_;
    std::size_t userWords_ = 0;
};

// Dest[i] = I1[i] xor I2[i] for i below Size; Dest may be I1 or I2.
void XORBuffers(const void* i1, const void* i2, std::int32_t size, void* dest) noexcept;
// Reverses the byte order of Count 32-bit words from Source into Dest (the
// same memory allowed).
void SwapIntegerBuffer(const void* source, void* dest, std::int32_t count) noexcept;
// The 32-bit value with the order of its bits reversed.
std::uint32_t ReverseBits32(std::uint32_t value) noexcept;
// Shifts Buffer (Size bytes) by Shift bits, filling from Source: positive
// shifts move bytes towards the start, negative towards the end.
void ShiftBuffer(void* buffer, const void* source, std::int32_t size, std::int32_t shift) noexcept;
// Adds one to the big-endian counter in Buffer, never carrying into the
// first byte unless Size is 1.
void IncBuffer(void* buffer, std::int32_t size) noexcept;

}  // namespace corvane

// Declares the constructors, class reference and class-level operations of a
// cipher class; put it first in the class body. Parent is the direct base.
#define CORVANE_CIPHER_CLASS(Name, Parent)                               \
  public:                                                                \
    Name() : Parent(Class()) {}                                          \
    static ::corvane::TCipherClass Class() noexcept;                     \
    static void GetContext(std::int32_t& bufSize, std::int32_t& keySize, \
                           std::int32_t& userSize) noexcept {            \
        bufSize = Class()->BufSize;                                      \
        keySize = Class()->KeySize;                                      \
        userSize = Class()->UserSize;                                    \
    }                                                                    \
    static const std::uint8_t* TestVector() noexcept {                   \
        return Class()->TestVector;                                      \
    }                                                                    \
    static std::int32_t MaxKeySize() noexcept {                          \
        return Class()->KeySize;                                         \
    }                                                                    \
    static bool SelfTest() {                                             \
        return ::corvane::TCipher::SelfTest(Class());                    \
    }                                                                    \
                                                                         \
  protected:                                                             \
    explicit Name(::corvane::TCipherClass cls) : Parent(cls) {}          \
                                                                         \
  private:

// Defines the class record of a cipher class in its source file (inside
// namespace corvane).
#define CORVANE_DEFINE_CIPHER_CLASS(Name, bufSize, keySize, userSize, testVector) \
    ::corvane::TCipherClass Name::Class() noexcept {                              \
        static const ::corvane::TCipherClassInfo info{                            \
            #Name,                                                                \
            (bufSize),                                                            \
            (keySize),                                                            \
            (userSize),                                                           \
            (testVector),                                                         \
            []() -> std::unique_ptr<::corvane::TCipher> { return std::make_unique<Name>(); }};                     \
        return &info;                                                             \
    }
