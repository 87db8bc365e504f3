// Word loads and stores at any alignment, in either byte order, for the
// ciphers and the digests, and the zero-padded key copy of the block ciphers.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvane::blockbytes {

// The host is little-endian (the records and digests assume it), so the
// little-endian forms are plain copies and the big-endian ones add a swap.
static_assert(std::endian::native == std::endian::little, "a little-endian host is assumed");

inline std::uint32_t LoadLE32(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void StoreLE32(std::uint8_t* p, std::uint32_t v) noexcept {
    std::memcpy(p, &v, 4);
}
inline std::uint32_t LoadBE32(const std::uint8_t* p) noexcept {
    return __builtin_bswap32(LoadLE32(p));
}
inline void StoreBE32(std::uint8_t* p, std::uint32_t v) noexcept {
    StoreLE32(p, __builtin_bswap32(v));
}
inline std::uint16_t LoadBE16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline void StoreBE16(std::uint8_t* p, std::uint16_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline std::uint64_t LoadLE64(const std::uint8_t* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void StoreLE64(std::uint8_t* p, std::uint64_t v) noexcept {
    std::memcpy(p, &v, 8);
}

// Copies up to Max key bytes into a zero-filled area of Max bytes; a
// negative Size copies nothing.
template <std::size_t Max>
void PadKey(std::uint8_t (&out)[Max], const void* key, std::int32_t size) {
    std::memset(out, 0, Max);
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(size, 0)), Max);
    if (n > 0) std::memcpy(out, key, n);
}

}  // namespace corvane::blockbytes
