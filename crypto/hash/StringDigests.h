// One-call digests of strings and files and the two keyed digests, as the
// rest of the server uses them: MD5 and SHA-256 with their own context
// code, SHA-1 through THash_SHA1, HMAC-MD5, HMAC-SHA1 and HMAC-SHA256. Every function
// takes and returns byte strings; hexadecimal results are lower case. None
// raises errors of its own, and all state is local to a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// ---------------------------------------------------------------------------
// MD5 (RFC 1321) context

struct MD5Context {
    std::uint32_t MD5State[4];  // chaining value
    std::uint32_t Count[2];     // bit count, low word first
    std::uint8_t MD5Buffer[64];
};

// Zeroes the context and loads the starting value.
void MD5Init(MD5Context& context) noexcept;
// Feeds Size bytes at Data.
void MD5Update(MD5Context& context, const void* data, std::size_t size) noexcept;
// Pads, writes the 16 digest bytes to Digest and zeroes the context.
void MD5Final(MD5Context& context, std::uint8_t digest[16]) noexcept;
// Compresses one 64-byte block into State.
void MD5Transform(std::uint32_t state[4], const std::uint8_t block[64]) noexcept;

// ---------------------------------------------------------------------------
// SHA-256 (FIPS 180-2) context

struct TSHA256Ctx {
    std::uint32_t State[8];     // chaining value
    std::uint64_t TotalBits;    // bits compressed so far
    std::uint64_t BufferCount;  // bytes waiting in Buffer
    std::uint8_t Buffer[64];
};

void SHA256Init(TSHA256Ctx& context) noexcept;
// Feeds Size bytes; whole blocks are compressed straight from Data.
void SHA256Update(TSHA256Ctx& context, const void* data, std::uint64_t size) noexcept;
// Pads and returns the 32 raw digest bytes; the context is zeroed.
std::string SHA256Final(TSHA256Ctx& context);
// Compresses one 64-byte block into the context's chaining value.
void SHA256Transform(TSHA256Ctx& context, const std::uint8_t block[64]) noexcept;

// ---------------------------------------------------------------------------
// String digests

// MD5 of S: 32 lower-case hex digits with AsHex, else the 16 raw bytes.
std::string GetMD5Digest(std::string_view s, bool asHex);
// As GetMD5Digest, over Size bytes at Data (nothing for a null Data or a
// Size below 1).
std::string GetBufferMD5Digest(const void* data, std::int32_t size, bool asHex);
// As GetMD5Digest, over the file's bytes from offset Start up to offset Stop
// (exclusive); Stop 0 means the end of the file. A file that cannot be
// opened gives the digest of no data.
std::string GetFileMD5Digest(const std::string& fileName, bool asHex, bool shareRead,
                             std::int64_t start, std::int64_t stop);
// SHA-1 of S: 40 lower-case hex digits with AsHex, else the 20 raw bytes.
std::string GetSHA1Digest(std::string_view s, bool asHex);
// SHA-256 of S: 64 lower-case hex digits with AsHex, else the 32 raw bytes.
std::string GetSHA256Digest(std::string_view s, bool asHex);

// HMAC-MD5 (RFC 2104) of Text under Key, as 32 lower-case hex digits.
std::string CalcHMACMD5(std::string_view key, std::string_view text);
// HMAC-SHA256 (RFC 2104) of Text under Key, as the 32 raw bytes.
std::string CalcHMACSHA256(std::string_view key, std::string_view text);

// HMAC-SHA1 (RFC 2104) of Text under Key, as the 20 raw bytes.
std::string CalcHMACSHA1(std::string_view key, std::string_view text);

}  // namespace corvane
