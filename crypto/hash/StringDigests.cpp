/*
 * Computes MD5, SHA-1 and SHA-256 digests of strings, MD5 of buffers and files, and HMACs over the
 * three hashes. MD5 and SHA-256 keep their state in a caller's context that goes through Init, any
 * number of Update calls and one Final, which wipes it, so it needs Init again before reuse. The
 * one-call functions run that sequence, or the matching steps of THash_SHA1, on a local object.
 * The HMAC functions hash twice, each time feeding a key pad and then the text or the inner
 * digest.
 */
#include "crypto/hash/StringDigests.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/hash/MD4Engine.h"
#include "crypto/hash/internal/ShaBlocks.h"
#include "platform/rtl/Classes.h"
#include "platform/text/NumberUtils.h"

namespace corvane {

namespace {

// MD5, SHA-1 and SHA-256 all work on 64-byte blocks, so one pad length fits each HMAC here.
constexpr std::size_t kHMACBlock = 64;

// The first byte is 0x80 and the other 63 are zero. MD5Final takes at most 64 bytes of it, when 56
// bytes are waiting.
const std::uint8_t kMD5Padding[64] = {0x80};

constexpr std::uint32_t kSHA256Start[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                           0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

std::string MD5Result(MD5Context& context, bool asHex) {
    std::uint8_t digest[16];
    MD5Final(context, digest);
    std::string raw(reinterpret_cast<const char*>(digest), sizeof(digest));
    WipeBytes(digest, sizeof(digest));
    return asHex ? BytesToHex(raw, false) : raw;
}

// Hashes a followed by b as one message. An empty b adds nothing, because MD5Update returns at
// once for size 0.
std::string RawMD5(std::string_view a, std::string_view b = {}) {
    MD5Context context;
    MD5Init(context);
    MD5Update(context, a.data(), a.size());
    MD5Update(context, b.data(), b.size());
    return MD5Result(context, false);
}

std::string RawSHA256(std::string_view a, std::string_view b = {}) {
    TSHA256Ctx context;
    SHA256Init(context);
    SHA256Update(context, a.data(), a.size());
    SHA256Update(context, b.data(), b.size());
    return SHA256Final(context);
}

}  // namespace

// ---------------------------------------------------------------------------
// MD5

void MD5Init(MD5Context& context) noexcept {
    std::memset(&context, 0, sizeof(context));
    context.MD5State[0] = 0x67452301;
    context.MD5State[1] = 0xEFCDAB89;
    context.MD5State[2] = 0x98BADCFE;
    context.MD5State[3] = 0x10325476;
}

void MD5Transform(std::uint32_t state[4], const std::uint8_t block[64]) noexcept {
    hashdetail::MD5Compress(state, block);
}

void MD5Update(MD5Context& context, const void* data, std::size_t size) noexcept {
    if (size == 0 || !data) return;
    auto input = static_cast<const std::uint8_t*>(data);
    // Count holds bits, so the shift by 3 gives bytes, and the low six bits of that are the number
    // of bytes waiting in MD5Buffer.
    const std::size_t index = (context.Count[0] >> 3) & 0x3F;
    const std::uint64_t bits =
        ((static_cast<std::uint64_t>(context.Count[1]) << 32) | context.Count[0]) +
        static_cast<std::uint64_t>(size) * 8;
    context.Count[0] = static_cast<std::uint32_t>(bits);
    context.Count[1] = static_cast<std::uint32_t>(bits >> 32);
    const std::size_t part = 64 - index;
    std::size_t i = 0;
    // With 60 bytes waiting and 70 fed, part is 4: the buffer is filled and compressed, bytes 4 to
    // 67 are compressed straight from the input, and the last 2 are kept at the front of the
    // buffer.
    if (size >= part) {
        std::memcpy(context.MD5Buffer + index, input, part);
        MD5Transform(context.MD5State, context.MD5Buffer);
        for (i = part; i + 63 < size; i += 64) MD5Transform(context.MD5State, input + i);
        std::memcpy(context.MD5Buffer, input + i, size - i);
    } else {
        std::memcpy(context.MD5Buffer + index, input, size);
    }
}

void MD5Final(MD5Context& context, std::uint8_t digest[16]) noexcept {
    std::uint8_t bits[8];
    // The length has to be saved before padding, since the MD5Update calls below add the padding
    // to Count as well.
    std::memcpy(bits, context.Count, sizeof(bits));  // little-endian, low word first
    const std::size_t index = (context.Count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, leaving 8 for the length, and adds at least one byte: 55 waiting
    // bytes give 1, 56 give 64.
    const std::size_t padLen = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kMD5Padding, padLen);
    MD5Update(context, bits, sizeof(bits));
    std::memcpy(digest, context.MD5State, 16);
    WipeBytes(&context, sizeof(context));
}

// ---------------------------------------------------------------------------
// SHA-256

void SHA256Init(TSHA256Ctx& context) noexcept {
    std::memset(&context, 0, sizeof(context));
    std::memcpy(context.State, kSHA256Start, sizeof(context.State));
}

void SHA256Transform(TSHA256Ctx& context, const std::uint8_t block[64]) noexcept {
    shablocks::Sha256Blocks(context.State, block, 1);
}

void SHA256Update(TSHA256Ctx& context, const void* data, std::uint64_t size) noexcept {
    if (size == 0 || !data) return;
    auto p = static_cast<const std::uint8_t*>(data);
    // Block-wise feeding; the result is the same as taking one byte at a
    // time and compressing whenever the buffer holds 64 bytes.
    if (context.BufferCount > 0) {
        // A started block must be completed before whole blocks are taken from the input, or bytes
        // would be compressed out of order. A piece too short to fill it is used up here, hence
        // the early return.
        const std::uint64_t take = std::min<std::uint64_t>(64 - context.BufferCount, size);
        std::memcpy(context.Buffer + context.BufferCount, p, take);
        context.BufferCount += take;
        p += take;
        size -= take;
        if (context.BufferCount < 64) return;
        SHA256Transform(context, context.Buffer);
        context.TotalBits += 512;
        context.BufferCount = 0;
    }
    if (size >= 64) {
        // Every whole block of the piece in one call.
        const std::uint64_t blocks = size / 64;
        shablocks::Sha256Blocks(context.State, p, static_cast<std::size_t>(blocks));
        context.TotalBits += 512 * blocks;
        p += 64 * blocks;
        size -= 64 * blocks;
    }
    if (size > 0) {
        std::memcpy(context.Buffer, p, size);
        context.BufferCount = size;
    }
}

std::string SHA256Final(TSHA256Ctx& context) {
    // TotalBits has counted only compressed blocks until now, so the waiting bytes are added
    // before padding. The transforms below leave it alone, which keeps the padding out of the
    // length.
    context.TotalBits += context.BufferCount * 8;
    std::size_t n = static_cast<std::size_t>(context.BufferCount);
    context.Buffer[n++] = 0x80;
    // n already includes the 0x80 byte. With 55 waiting bytes it is 56 and the length still fits;
    // with 56 it is 57, so this block is filled with zeros and compressed, and the length goes
    // into another.
    if (n > 56) {
        std::memset(context.Buffer + n, 0, 64 - n);
        SHA256Transform(context, context.Buffer);
        n = 0;
    }
    std::memset(context.Buffer + n, 0, 56 - n);
    for (int i = 0; i < 8; ++i)
        context.Buffer[63 - i] = static_cast<std::uint8_t>(context.TotalBits >> (8 * i));
    SHA256Transform(context, context.Buffer);
    std::string out(32, '\0');
    for (int i = 0; i < 8; ++i) {
        // SHA-256 output has the high byte of each word first, so the words are swapped before the
        // copy on a little-endian host.
        const std::uint32_t v = BSwap32(context.State[i]);
        std::memcpy(out.data() + 4 * i, &v, 4);
    }
    WipeBytes(&context, sizeof(context));
    return out;
}

// ---------------------------------------------------------------------------
// String digests

std::string GetMD5Digest(std::string_view s, bool asHex) {
    MD5Context context;
    MD5Init(context);
    MD5Update(context, s.data(), s.size());
    return MD5Result(context, asHex);
}

std::string GetBufferMD5Digest(const void* data, std::int32_t size, bool asHex) {
    MD5Context context;
    MD5Init(context);
    // The sign is tested before the cast, which would turn a negative size into a huge one.
    if (data && size > 0) MD5Update(context, data, static_cast<std::size_t>(size));
    return MD5Result(context, asHex);
}

std::string GetFileMD5Digest(const std::string& fileName, bool asHex, bool /*shareRead*/,
                             std::int64_t start, std::int64_t stop) {
    MD5Context context;
    MD5Init(context);
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyNone);
    } catch (const EStreamError&) {
        // A file that cannot be opened is digested as no data.
    }
    if (file) {
        std::int64_t pos = 0;
        if (start != 0) {
            pos = file->Seek(start, soBeginning);
            if (pos < 0)
                pos = std::max<std::int64_t>(file->Position(), 0);  // a failing seek is ignored
        }
        // With start 0 a stop of 0 stays as it is, and the loop below runs until Read returns
        // nothing.
        if (stop == 0 && start > 0) stop = file->Size();
        std::vector<std::uint8_t> block(65536);
        for (;;) {
            std::int32_t want = static_cast<std::int32_t>(block.size());
            bool last = false;
            // Cuts the last read at stop: start 10 and stop 20 ask for 10 bytes and end after that
            // read. If stop lies at or before the start position, want becomes 0 and nothing is
            // digested.
            if (stop > 0 && pos + want >= stop) {
                want = static_cast<std::int32_t>(std::max<std::int64_t>(stop - pos, 0));
                last = true;
            }
            if (want <= 0) break;
            const std::int32_t got = file->Read(block.data(), want);
            if (got <= 0) break;
            MD5Update(context, block.data(), static_cast<std::size_t>(got));
            pos += got;
            if (last) break;
        }
        WipeBytes(block.data(), block.size());
    }
    return MD5Result(context, asHex);
}

std::string GetSHA1Digest(std::string_view s, bool asHex) {
    THash_SHA1 hash;
    hash.Init();
    FeedString(hash, s);
    hash.Finish();
    const std::string raw = hash.DigestStr(-1);
    return asHex ? BytesToHex(raw, false) : raw;
}

std::string GetSHA256Digest(std::string_view s, bool asHex) {
    const std::string raw = RawSHA256(s);
    return asHex ? BytesToHex(raw, false) : raw;
}

std::string CalcHMACMD5(std::string_view key, std::string_view text) {
    // A key of 65 bytes becomes its 16-byte digest, one of 64 is used as it is; zeros then fill a
    // shorter key up to the block size.
    std::string k = key.size() > kHMACBlock ? RawMD5(key) : std::string(key);
    k.resize(kHMACBlock, '\0');
    std::string ipad(kHMACBlock, '\0'), opad(kHMACBlock, '\0');
    for (std::size_t i = 0; i < kHMACBlock; ++i) {
        ipad[i] = static_cast<char>(k[i] ^ 0x36);
        opad[i] = static_cast<char>(k[i] ^ 0x5C);
    }
    const std::string inner = RawMD5(ipad, text);
    const std::string outer = RawMD5(opad, inner);
    WipeBytes(k.data(), k.size());
    WipeBytes(ipad.data(), ipad.size());
    WipeBytes(opad.data(), opad.size());
    return BytesToHex(outer, false);
}

namespace {

// HMAC (RFC 2104) over a hash of 64-byte blocks; Raw hashes A then B.
template <typename TRaw>
std::string BlockHMAC(TRaw raw, std::string_view key, std::string_view text) {
    // Has to live as long as key is used, because key becomes a view of this string when the
    // caller's key is too long.
    std::string hashedKey;
    if (key.size() > kHMACBlock) {
        hashedKey = raw(key, {});
        key = hashedKey;
    }
    // Filling the pads with their constants stands for a key extended with zeros, as 0 ^ 0x36 is
    // 0x36, so only the real key bytes need the XOR below.
    std::string ipad(kHMACBlock, '\x36'), opad(kHMACBlock, '\x5C');
    for (std::size_t i = 0; i < key.size(); ++i) {
        ipad[i] = static_cast<char>(ipad[i] ^ key[i]);
        opad[i] = static_cast<char>(opad[i] ^ key[i]);
    }
    const std::string inner = raw(ipad, text);
    std::string result = raw(opad, inner);
    WipeBytes(hashedKey.data(), hashedKey.size());
    WipeBytes(ipad.data(), ipad.size());
    WipeBytes(opad.data(), opad.size());
    return result;
}

}  // namespace

std::string CalcHMACSHA256(std::string_view key, std::string_view text) {
    return BlockHMAC([](std::string_view a, std::string_view b) { return RawSHA256(a, b); }, key,
                     text);
}

std::string CalcHMACSHA1(std::string_view key, std::string_view text) {
    return BlockHMAC(
        [](std::string_view a, std::string_view b) {
            THash_SHA1 hash;
            hash.Init();
            FeedString(hash, a);
            FeedString(hash, b);
            hash.Finish();
            return hash.DigestStr(-1);
        },
        key, text);
}

}  // namespace corvane
