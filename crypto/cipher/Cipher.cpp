/*
 * Provides the frame that block ciphers plug into: key set-up, the chaining modes, coding of
 * strings, streams and files, and a self-test. A derived Init calls InitBegin, builds its schedule
 * and ends with InitEnd, after which the object may code; InitKey does this from a text by hashing
 * it. Buffers, strings and streams all arrive at Code, which picks the mode and hands whole blocks
 * to virtual steps that a cipher may replace with faster ones. The feedback block carries the
 * chain from one call to the next until ResetFeedback puts the starting vector back.
 */
#include "crypto/cipher/Cipher.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/hash/MD4Engine.h"

namespace corvane {

namespace {

// Shared by all ciphers of the process. Relaxed access is enough because no other data is
// published through this flag.
std::atomic<bool> strictCipherKeySize{false};

// Streams are coded through one work area of this size.
constexpr std::int32_t kStreamChunk = 4096;

// Formats a message with one class name (and optionally two numbers).
std::string FormatClassMessage(const char* format, const char* className, int a = 0, int b = 0) {
    // The first call only measures. The second writes the text and its closing zero, for which the
    // string already has room beyond size(). A format without %d ignores a and b, and a formatting
    // error gives an empty text.
    const int n = std::snprintf(nullptr, 0, format, className, a, b);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, format, className, a, b);
    return out;
}

// Wipes a work area on every exit path.
struct WipeOnExit {
    // Holds a reference, so the object has to be declared after the vector it wipes and is then
    // destroyed before it.
    std::vector<std::uint8_t>& area;
    ~WipeOnExit() { WipeBytes(area.data(), area.size()); }
};

// The bytes of a stream that have been read but not yet handed on, so that
// coding in place with a header never overwrites a byte before it is read.
// Reading stops at the end the stream had at the start: what the coder
// writes beyond it (a stream coded in place grows by the header) is never
// read back.
class ReadAhead {
  public:
    ReadAhead(TStream& stream, std::int64_t readPos, std::int64_t readEnd)
        : stream_(stream), readPos_(readPos), readEnd_(readEnd) {}

    // Takes up to Count bytes: first the pending ones, then fresh ones from
    // the stream. Returns the number taken.
    std::int32_t Take(std::uint8_t* out, std::int32_t count) {
        // Pending bytes come first because they lie before readPos_ in the stream. With 20 pending
        // and 4096 wanted, 20 are copied and 4076 read. A result below count means that the stream
        // gave no more for now.
        std::int32_t done = 0;
        const auto fromPending = static_cast<std::int32_t>(
            std::min<std::size_t>(pending_.size(), static_cast<std::size_t>(count)));
        if (fromPending > 0) {
            std::memcpy(out, pending_.data(), static_cast<std::size_t>(fromPending));
            pending_.erase(pending_.begin(), pending_.begin() + fromPending);
            done = fromPending;
        }
        if (done < count) done += ReadStream(out + done, count - done);
        return done;
    }

    // Tops the pending bytes up to Count from the stream.
    void Fill(std::int32_t count) {
        // Never drops or replaces pending bytes: with 5 held and 20 asked for, it reads 15 and
        // appends them. Near the end of the stream fewer may be held afterwards.
        const auto have = static_cast<std::int32_t>(pending_.size());
        if (have >= count) return;
        std::vector<std::uint8_t> more(static_cast<std::size_t>(count - have));
        const std::int32_t got = ReadStream(more.data(), count - have);
        pending_.insert(pending_.end(), more.begin(), more.begin() + got);
    }

    ~ReadAhead() { WipeBytes(pending_.data(), pending_.size()); }

  private:
    std::int32_t ReadStream(std::uint8_t* out, std::int32_t count) {
        // The limit is the end noted at the start, not the current size. A position already past
        // that end counts as nothing left.
        count = static_cast<std::int32_t>(
            std::min<std::int64_t>(count, std::max<std::int64_t>(readEnd_ - readPos_, 0)));
        if (count <= 0) return 0;
        // The position is set before each read because a writer on the same stream moves it in
        // between.
        stream_.SetPosition(readPos_);
        const std::int32_t got = std::max<std::int32_t>(stream_.Read(out, count), 0);
        readPos_ += got;
        return got;
    }

    TStream& stream_;
    std::int64_t readPos_;
    std::int64_t readEnd_;
    std::vector<std::uint8_t> pending_;
};

}  // namespace

// The codes raised in this code are 1 for a failed key check, 2 for a key that is too long and 3
// for coding before key set-up.
[[noreturn]] void RaiseCipherError(std::int32_t code, const std::string& message) {
    throw ECipherException(message, code);
}

bool StrictCipherKeySize() noexcept {
    return strictCipherKeySize.load(std::memory_order_relaxed);
}

void SetStrictCipherKeySize(bool strict) noexcept {
    strictCipherKeySize.store(strict, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Creation and destruction

TCipher::TCipher(TCipherClass cls) : class_(cls) {
    // The working block, the vector and the feedback are one cipher block each, as the modes copy
    // and XOR them whole.
    const auto block = static_cast<std::size_t>(cls->BufSize);
    buffer_ = std::make_unique<std::uint8_t[]>(block);
    vector_ = std::make_unique<std::uint8_t[]>(block);
    feedback_ = std::make_unique<std::uint8_t[]>(block);
    // The size is given in bytes and rounded up to words: 128 gives 32 and 130 would give 33. A
    // cipher with no schedule still gets one word, so the pointer always refers to real storage.
    userWords_ = (static_cast<std::size_t>(cls->UserSize) + 3) / 4;
    user_ = std::make_unique<std::uint32_t[]>(userWords_ ? userWords_ : 1);
    TCipher::WipeState();
}

TCipher::~TCipher() {
    // The qualified call states what runs here anyway: the derived part is already gone, so an
    // override could not be reached.
    TCipher::WipeState();
    // The work areas are released by their owners; the digest object wipes
    // its own digest when it is destroyed.
}

void TCipher::WipeState() {
    // Only the two flags that describe the current key are cleared. Others, such as the request
    // for a key check in streams, outlive a change of key.
    flags_ &= ~((1u << kCipherFlagKeyFromText) | (1u << kCipherFlagInitialized));
    const auto block = static_cast<std::size_t>(BufSize());
    std::memset(vector_.get(), 0xFF, block);
    std::memset(feedback_.get(), 0xFF, block);
    WipeBytes(buffer_.get(), block);
    WipeBytes(user_.get(), userWords_ * 4);
}

// ---------------------------------------------------------------------------
// Flags, digest and key set-up

void TCipher::SetFlag(int bit, bool value) noexcept {
    // Shifting by a negative count or by 32 and more is undefined, so such bits are ignored here
    // and read as false in GetFlag.
    if (bit < 0 || bit > 31) return;
    if (value)
        flags_ |= 1u << bit;
    else
        flags_ &= ~(1u << bit);
}

bool TCipher::GetFlag(int bit) const noexcept {
    return bit >= 0 && bit <= 31 && (flags_ & (1u << bit)) != 0;
}

// Reports the default without storing it; GetHash is what fixes the choice.
THashClass TCipher::HashClass() const noexcept {
    return hashClass_ ? hashClass_ : THash_SHA1::Class();
}

void TCipher::SetHashClass(THashClass value) {
    if (value == hashClass_) return;
    // The old object is dropped together with its digest, and GetHash makes one of the new class
    // on demand. Setting the same class again keeps both.
    hash_.reset();
    hashClass_ = value;
}

// Created on first use and then kept, since InitKey leaves the digest in it that CodeStream later
// writes or compares as the header.
THash& TCipher::GetHash() {
    if (!hashClass_) hashClass_ = THash_SHA1::Class();
    if (!hash_) hash_ = hashClass_->Create();
    return *hash_;
}

// The default block steps leave the data as it is, so the modes still run for a class that
// overrides neither, with the identity in place of a cipher.
void TCipher::EncodeBlock(void* /*data*/) {}

void TCipher::DecodeBlock(void* /*data*/) {}

// Has to be the first step of an Init, because it wipes the schedule area. The size is passed by
// reference so the caller goes on with the corrected length: a negative one becomes 0, and 20
// bytes for a cipher that takes 16 become 16. In strict mode the long key raises instead, and the
// object stays uninitialized because its state is wiped before the test.
void TCipher::InitBegin(std::int32_t& size) {
    SetFlag(kCipherFlagInitialized, false);
    WipeState();
    if (size < 0) size = 0;
    if (size > KeySize()) {
        if (StrictCipherKeySize())
            RaiseCipherError(2, FormatClassMessage("Length from Encryptionkey is invalid.\r\n"
                                                   "Keysize for %s must be to %d-%d bytes",
                                                   ClassName(), 0, KeySize()));
        size = KeySize();
    }
}

// Has to be the last step of an Init: without a given vector, a block of 0xFF bytes is encoded
// with the new key, which needs the finished schedule. A given vector must supply a full block, as
// that many bytes are read. EncodeBlock is called directly because EncodeBuffer would raise while
// the flag is still off.
void TCipher::InitEnd(const void* iVector) {
    const auto block = static_cast<std::size_t>(BufSize());
    if (iVector) {
        std::memcpy(vector_.get(), iVector, block);
    } else {
        std::memset(vector_.get(), 0xFF, block);
        EncodeBlock(vector_.get());
    }
    std::memcpy(feedback_.get(), vector_.get(), block);
    SetFlag(kCipherFlagInitialized, true);
}

void TCipher::InitKey(std::string_view key, const void* iVector) {
    THash& hash = GetHash();
    hash.Init();
    FeedString(hash, key);
    hash.Finish();
    // A 20-byte SHA-1 digest gives 16 key bytes to a cipher that takes 16, and all 20 to one that
    // takes 32.
    const std::int32_t keyLength = std::min(KeySize(), hash.DigestSize());
    Init(hash.DigestBytes(), keyLength, iVector);
    // The digest is kept enciphered: it is the key-check header of streams.
    EncodeBuffer(hash.DigestBytes(), hash.DigestBytes(), hash.DigestSize());
    // Enciphering the digest may have moved the feedback; without the reset the first data would
    // not start from the vector.
    ResetFeedback();
    // Set last, since Init clears this flag through WipeState. A key given to Init directly
    // therefore never produces a stream header.
    SetFlag(kCipherFlagKeyFromText, true);
}

// Needed between messages that are to stand alone, and between encoding a text and decoding it
// with the same object.
void TCipher::ResetFeedback() {
    std::memcpy(feedback_.get(), vector_.get(), static_cast<std::size_t>(BufSize()));
}

// ---------------------------------------------------------------------------
// Block modes

void TCipher::CheckInitialized() const {
    if (!GetFlag(kCipherFlagInitialized))
        RaiseCipherError(
            3, FormatClassMessage("%s is not initialized call Init() or InitKey() before.",
                                  ClassName()));
}

void TCipher::EncodeBuffer(const void* source, void* dest, std::int32_t dataSize) {
    CheckInitialized();
    Code(source, dest, dataSize, true);
}

void TCipher::DecodeBuffer(const void* source, void* dest, std::int32_t dataSize) {
    CheckInitialized();
    Code(source, dest, dataSize, false);
}

// Keeps the length of the data in every mode. Source and dest may be the same buffer. The mode
// decides whether the feedback moves, so consecutive calls in general continue one chain.
void TCipher::Code(const void* source, void* dest, std::int32_t dataSize, bool encode) {
    const auto block = static_cast<std::size_t>(BufSize());
    std::uint8_t* buf = buffer_.get();
    std::uint8_t* f = feedback_.get();
    auto s = static_cast<const std::uint8_t*>(source);
    auto d = static_cast<std::uint8_t*>(dest);
    // A negative size counts as no data.
    std::size_t n = dataSize > 0 ? static_cast<std::size_t>(dataSize) : 0;

    // The key stream of a final partial block: K = E(F).
    auto keyBlock = [&]() {
        // Decoding uses EncodeBlock here too: both directions XOR the data with the same key
        // stream, which is its own inverse.
        std::memcpy(buf, f, block);
        EncodeBlock(buf);
    };

    switch (mode_) {
        case cmCTS:
        case cmCBC: {
            const bool cts = mode_ == cmCTS;
            // With 8-byte blocks, 20 bytes make two blocks for the chain step and a tail of 4 for
            // the key stream.
            const std::size_t whole = n / block;
            if (whole > 0) {
                if (encode)
                    EncodeChain(s, d, whole, cts);
                else
                    DecodeChain(s, d, whole, cts);
                n -= whole * block;
                s += whole * block;
                d += whole * block;
            }
            if (n > 0) {
                keyBlock();
                for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(s[i] ^ buf[i]);
                // In cmCTS the tail moves the feedback as well, by the key block and not by the
                // data, so both directions end with the same value. In cmCBC it stays at the last
                // coded block.
                if (cts) XORBuffers(buf, f, static_cast<std::int32_t>(block), f);
            }
            break;
        }
        case cmCFB:
        case cmOFB: {
            const bool cfb = mode_ == cmCFB;
            // One full block encoding is spent on each byte, as only buf[0] is used before the
            // feedback shifts by one.
            for (std::size_t i = 0; i < n; ++i) {
                keyBlock();
                // Kept aside because writing d[i] destroys s[i] when coding in place.
                const std::uint8_t x = s[i];
                const auto y = static_cast<std::uint8_t>(x ^ buf[0]);
                std::memmove(f, f + 1, block - 1);
                // The feedback takes the coded byte in cmCFB, which is y when encoding and x when
                // decoding, and the key stream byte in cmOFB. Both directions thus build the same
                // sequence of key blocks.
                f[block - 1] = cfb ? (encode ? y : x) : buf[0];
                d[i] = y;
            }
            break;
        }
        case cmECB: {
            if (n >= block) {
                const std::size_t whole = n / block;
                if (encode)
                    EncodeBlocks(s, d, whole);
                else
                    DecodeBlocks(s, d, whole);
                n -= whole * block;
                s += whole * block;
                d += whole * block;
            }
            if (n > 0 && s != d) std::memmove(d, s, n);
            // A partial tail is combined with E(F), which this mode never
            // moves, so decoding restores it.
            if (n > 0) {
                keyBlock();
                XORBuffers(d, buf, static_cast<std::int32_t>(n), d);
            }
            break;
        }
        default:
            break;  // an unknown mode codes nothing
    }
    // The working block may still hold key stream or chained data.
    WipeBytes(buf, block);
}

void TCipher::EncodeBlocks(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
    const auto block = static_cast<std::size_t>(BufSize());
    // The data is moved first and then coded in place, so the two areas may overlap.
    if (s != d) std::memmove(d, s, count * block);
    for (; count > 0; --count, d += block) EncodeBlock(d);
}

void TCipher::DecodeBlocks(const std::uint8_t* s, std::uint8_t* d, std::size_t count) {
    const auto block = static_cast<std::size_t>(BufSize());
    if (s != d) std::memmove(d, s, count * block);
    for (; count > 0; --count, d += block) DecodeBlock(d);
}

void TCipher::EncodeChain(const std::uint8_t* s, std::uint8_t* d, std::size_t count, bool cts) {
    const auto block = static_cast<std::size_t>(BufSize());
    std::uint8_t* buf = buffer_.get();
    std::uint8_t* f = feedback_.get();
    for (; count > 0; --count, s += block, d += block) {
        // With P the plain block, C = E(P ^ F). The new feedback is C in cmCBC and C ^ F in cmCTS.
        // The coded block is built in buf and copied out last, after the source block has been
        // read.
        XORBuffers(s, f, static_cast<std::int32_t>(block), buf);
        EncodeBlock(buf);
        if (cts)
            XORBuffers(buf, f, static_cast<std::int32_t>(block), f);
        else
            std::memcpy(f, buf, block);
        std::memcpy(d, buf, block);
    }
}

void TCipher::DecodeChain(const std::uint8_t* s, std::uint8_t* d, std::size_t count, bool cts) {
    const auto block = static_cast<std::size_t>(BufSize());
    std::uint8_t* f = feedback_.get();
    // Runs of blocks go through DecodeBlocks together; the coded blocks are
    // kept aside first, so Source and Dest may be one buffer.
    constexpr std::size_t kRun = 512;
    std::uint8_t coded[kRun];
    std::uint8_t plain[kRun];
    // Runs of 64 blocks of 8 bytes or 32 blocks of 16.
    const std::size_t perRun = std::max<std::size_t>(kRun / block, 1);
    if (block > kRun) {
        // Blocks larger than a run (no class has them) take the plain loop.
        std::uint8_t* buf = buffer_.get();
        for (; count > 0; --count, s += block, d += block) {
            std::memcpy(buf, s, block);
            DecodeBlock(buf);
            for (std::size_t i = 0; i < block; ++i) {
                // The coded byte is saved first, since d[i] may be the same byte.
                const std::uint8_t c = s[i];
                d[i] = static_cast<std::uint8_t>(buf[i] ^ f[i]);
                f[i] = cts ? static_cast<std::uint8_t>(f[i] ^ c) : c;
            }
        }
        return;
    }
    while (count > 0) {
        // 100 blocks of 8 bytes go as a run of 64 and one of 36.
        const std::size_t k = std::min(count, perRun);
        const std::size_t bytes = k * block;
        std::memcpy(coded, s, bytes);
        std::memcpy(plain, s, bytes);
        // Blocks can be deciphered together because the feedback enters only afterwards, as an
        // XOR.
        DecodeBlocks(plain, plain, k);
        for (std::size_t j = 0; j < k; ++j) {
            const std::uint8_t* c = coded + j * block;
            std::uint8_t* p = plain + j * block;
            for (std::size_t i = 0; i < block; ++i) {
                // This part must go block by block: each plain block needs the feedback as it
                // stood before its own coded block was added. Taking that coded block from the
                // saved copy is needed because plain has been overwritten.
                p[i] ^= f[i];
                f[i] = cts ? static_cast<std::uint8_t>(f[i] ^ c[i]) : c[i];
            }
        }
        std::memcpy(d, plain, bytes);
        s += bytes;
        d += bytes;
        count -= k;
    }
    WipeBytes(plain, sizeof(plain));
}

std::string TCipher::EncodeString(std::string_view value) {
    return CodeString(value, true);
}

std::string TCipher::DecodeString(std::string_view value) {
    return CodeString(value, false);
}

std::string TCipher::CodeString(std::string_view value, bool encode) {
    // Raises for an object without a key even if the text is empty and the loop never runs.
    CheckInitialized();
    std::string out(value.size(), '\0');
    // Strings are coded in pieces whose length is a whole number of blocks,
    // so a text of any length chains exactly as one call would.
    const std::size_t piece = 0x40000000 - 0x40000000 % static_cast<std::size_t>(BufSize());
    for (std::size_t off = 0; off < value.size(); off += piece) {
        const std::size_t n = std::min(piece, value.size() - off);
        Code(value.data() + off, out.data() + off, static_cast<std::int32_t>(n), encode);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Streams and files

void TCipher::CodeStream(TStream* source, TStream* dest, std::int64_t dataSize, bool encode) {
    if (!source) return;
    if (!dest) dest = source;
    const bool inPlace = dest == source;
    // A negative size means the whole source from its start; otherwise coding begins at the
    // current position. The positions are noted only after this, so coding in place writes from 0
    // as well.
    if (dataSize < 0) {
        dataSize = source->Size();
        source->SetPosition(0);
    }
    std::vector<std::uint8_t> work(kStreamChunk);
    WipeOnExit wipeWork{work};
    std::int64_t writePos = dest->Position();
    const std::int64_t readStart = source->Position();
    ReadAhead reader(*source, readStart, source->Size());

    // Sets its own position each time, because in place the reader shares the stream and moves it.
    auto write = [&](const std::uint8_t* data, std::int32_t count) {
        dest->SetPosition(writePos);
        dest->WriteBuffer(data, count);
        writePos += count;
    };

    // Takes both a key made by InitKey and the wish for a check, as the header is the enciphered
    // digest InitKey left behind.
    const bool header = GetFlag(kCipherFlagKeyFromText) && GetFlag(kCipherFlagKeyCheck);
    std::int32_t headerSize = 0;
    if (header) {
        THash& hash = GetHash();
        headerSize = hash.DigestSize();
        if (encode) {
            // In place, the bytes the header covers are read before it is written.
            if (inPlace) reader.Fill(headerSize);
            write(hash.DigestBytes(), headerSize);
        } else {
            std::vector<std::uint8_t> check(static_cast<std::size_t>(headerSize));
            // The header is compared before anything is written, so a wrong key leaves the data
            // untouched. A stream too short to hold it fails in the same way.
            const std::int32_t got = reader.Take(check.data(), headerSize);
            if (got != headerSize ||
                std::memcmp(check.data(), hash.DigestBytes(), check.size()) != 0)
                RaiseCipherError(1, "Encryptionkey is invalid");
        }
    }
    // Only encoding in place writes ahead of what it has read. Decoding writes behind its reads,
    // and a separate dest can't overwrite the source.
    const std::int32_t lead = header && encode && inPlace ? headerSize : 0;

    while (dataSize > 0) {
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(dataSize, kStreamChunk));
        const std::int32_t got = reader.Take(work.data(), want);
        // Ends the loop without an error when the source runs out early. Decoding a whole stream
        // with a header relies on this, as dataSize still counts the header bytes.
        if (got <= 0) break;
        // With a 20-byte header, the first 4096 bytes are written to offsets 20 to 4115, so
        // offsets 4096 to 4115 must be held before that write.
        if (lead) reader.Fill(lead);
        if (encode)
            EncodeBuffer(work.data(), work.data(), got);
        else
            DecodeBuffer(work.data(), work.data(), got);
        write(work.data(), got);
        dataSize -= got;
    }

    if (header && inPlace) {
        // The rest of the stream moves on (encoding) or back (decoding) by
        // the header's size, uncoded.
        for (;;) {
            // Applies when dataSize covered only part of the stream; after a full run there is
            // nothing left to take.
            const std::int32_t got = reader.Take(work.data(), kStreamChunk);
            if (got <= 0) break;
            if (lead) reader.Fill(lead);
            write(work.data(), got);
        }
        // After decoding, everything has moved back by the header's size, and this cuts off the
        // leftover bytes at the end.
        if (!encode) dest->SetSize(writePos);
    }
    // Leaves dest just after the last byte written, which CodeFile uses to cut the file there.
    dest->SetPosition(writePos);
}

void TCipher::CodeFile(const std::string& sourceName, const std::string& destName, bool encode) {
    // The trimmed name only decides whether a target was given at all. Files are opened under the
    // names as passed, blanks included.
    std::string_view trimmed = destName;
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 32)
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 32)
        trimmed.remove_suffix(1);

    // File names are compared as the file system does: exactly, and two
    // names of one file (links) count as the same.
    bool separate = !trimmed.empty() && destName != sourceName;
    if (separate) {
        struct stat a {
        }, b{};
        // If either name can't be examined, as with a target that does not exist yet, the files
        // stay separate.
        if (::stat(sourceName.c_str(), &a) == 0 && ::stat(destName.c_str(), &b) == 0 &&
            a.st_dev == b.st_dev && a.st_ino == b.st_ino)
            separate = false;
    }

    // A blank target, the same name or another link to the same file means coding in place.
    // Opening it twice would let the writes overwrite bytes not yet read.
    if (!separate) {
        TFileStream file(sourceName, fmOpenReadWrite | fmShareDenyNone);
        CodeStream(&file, &file, -1, encode);
        return;
    }
    TFileStream source(sourceName, fmOpenRead | fmShareDenyNone);
    struct stat st {};
    // An existing target is opened for writing and overwritten from its start, and fmCreate is
    // used only when there is none.
    const bool exists = ::stat(destName.c_str(), &st) == 0;
    TFileStream dest(destName, exists
                                   ? static_cast<std::uint16_t>(fmOpenReadWrite | fmShareDenyNone)
                                   : static_cast<std::uint16_t>(fmCreate));
    CodeStream(&source, &dest, -1, encode);
    // An existing longer file loses its old tail.
    dest.SetSize(dest.Position());
}

// ---------------------------------------------------------------------------
// Self-test

bool TCipher::SelfTest(TCipherClass cls) {
    if (!cls) return false;
    // The result starts false when self-tests are switched off and can't become true again, though
    // the coding below still runs.
    bool result = SelfTestEnabled();
    const bool savedStrict = StrictCipherKeySize();
    // A class name may be longer than the cipher's longest key and must then be cut, not refused.
    // The setting is global, so it is put back at the end, also after a caught exception.
    SetStrictCipherKeySize(false);
    std::uint8_t data[64] = {};
    try {
        std::unique_ptr<TCipher> cipher = cls->Create();
        cipher->SetMode(cmCTS);
        const std::size_t nameLength = std::strlen(cls->ClassName);
        cipher->Init(cls->ClassName, static_cast<std::int32_t>(nameLength), nullptr);
        cipher->EncodeBuffer(HashTestInput, data, sizeof(HashTestInput));
        if (result)
            result =
                cls->TestVector && std::memcmp(data, cls->TestVector, sizeof(HashTestInput)) == 0;
        // Encoding moved the feedback, and decoding has to start from the same vector.
        cipher->ResetFeedback();
        cipher->DecodeBuffer(data, data, sizeof(HashTestInput));
        if (result) result = std::memcmp(data, HashTestInput, sizeof(HashTestInput)) == 0;
    } catch (const std::exception&) {
        // A class that cannot even run the check has failed it.
        result = false;
    }
    WipeBytes(data, sizeof(data));
    SetStrictCipherKeySize(savedStrict);
    return result;
}

// ---------------------------------------------------------------------------
// Buffer helpers

void XORBuffers(const void* i1, const void* i2, std::int32_t size, void* dest) noexcept {
    auto a = static_cast<const std::uint8_t*>(i1);
    auto b = static_cast<const std::uint8_t*>(i2);
    auto d = static_cast<std::uint8_t*>(dest);
    // Works on four bytes at a time and then on the rest: 13 bytes are three words and one byte.
    // The words go through memcpy, so no alignment is needed. The target may be the same buffer as
    // either input, since each word is read before it is written, and the modes rely on that.
    std::int32_t i = 0;
    for (; i + 4 <= size; i += 4) {
        std::uint32_t x, y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        x ^= y;
        std::memcpy(d + i, &x, 4);
    }
    for (; i < size; ++i) d[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

void SwapIntegerBuffer(const void* source, void* dest, std::int32_t count) noexcept {
    auto s = static_cast<const std::uint8_t*>(source);
    auto d = static_cast<std::uint8_t*>(dest);
    // The count is in 32-bit words, not bytes. Each word is loaded before it is stored, so source
    // and dest may be the same buffer.
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint32_t v;
        std::memcpy(&v, s + 4 * i, 4);
        v = __builtin_bswap32(v);
        std::memcpy(d + 4 * i, &v, 4);
    }
}

std::uint32_t ReverseBits32(std::uint32_t value) noexcept {
    // Swaps neighbouring bits, then pairs, then half-bytes, and last the order of the bytes. The
    // value 1 becomes 2, 8, 0x80 and finally 0x80000000.
    value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
    value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
    value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(value);
}

void ShiftBuffer(void* buffer, const void* source, std::int32_t size, std::int32_t shift) noexcept {
    if (size <= 0) return;
    auto b = static_cast<std::uint8_t*>(buffer);
    auto src = static_cast<const std::uint8_t*>(source);
    const auto count = static_cast<std::size_t>(size);
    if (shift >= 8) {
        // Limited to the buffer's length, so that count - n can't wrap below zero.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(shift / 8), count);
        std::memmove(b, b + n, count - n);
        std::memcpy(b + count - n, src, n);
    } else if (shift <= -8) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(-shift / 8), count);
        std::memmove(b + n, b, count - n);
        std::memcpy(b, src, n);
    }
    const std::int32_t s = shift % 8;
    if (s > 0) {
        for (std::size_t i = count - 1; i >= 1; --i)
            b[i] = static_cast<std::uint8_t>((b[i] << s) | (b[i - 1] >> (8 - s)));
        b[0] = static_cast<std::uint8_t>((b[0] << s) | (src[count - 1] >> (8 - s)));
    } else if (s < 0) {
        const std::int32_t t = -s;
        for (std::size_t i = count - 1; i >= 1; --i)
            b[i] = static_cast<std::uint8_t>((b[i] >> t) |
                                             static_cast<std::uint8_t>(b[i - 1] << (8 - t)));
        b[0] = static_cast<std::uint8_t>((b[0] >> t) |
                                         static_cast<std::uint8_t>(src[count - 1] << (8 - t)));
    }
}

void IncBuffer(void* buffer, std::int32_t size) noexcept {
    if (size <= 0) return;
    auto b = static_cast<std::uint8_t*>(buffer);
    if (size == 1) {
        ++b[0];
        return;
    }
    for (std::int32_t i = size - 1; i >= 1; --i) {
        if (++b[i] != 0) break;
    }
}

}  // namespace corvane
