// CRC-32 of byte buffers and strings.
//
// The reflected CRC-32 of polynomial 0xEDB88320, the checksum of zlib, gzip
// and ZIP. UpdateCRC32 is the raw step without the pre- and post-inversion,
// so callers can feed data piece by piece (down to one byte at a time, as
// the traditional ZIP encryption does) and invert the final value
// themselves; CalcStringCRC32 is the finished checksum of a whole string.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

// Continues CRC over Length bytes at Data: for each byte b,
// CRC := Table[(CRC xor b) and 0xFF] xor (CRC shr 8). No inversion at the
// start or the end. A Length of 0 or less returns CRC unchanged (Data is
// then not read). Never fails.
std::uint32_t UpdateCRC32(std::uint32_t crc, const void* data, std::int32_t length) noexcept;

// The standard CRC-32 of the bytes of S: UpdateCRC32 from 0xFFFFFFFF,
// inverted. '' gives 0, "abc" gives 0x352441C2.
std::uint32_t CalcStringCRC32(std::string_view s) noexcept;

}  // namespace corvane
