// Fields of the fixed records (domain and remote-account records) read and
// written by their byte position, as the variable tables of the interface
// give them: counted strings of a fixed capacity and little-endian numbers
// of 1, 2 or 4 bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace corvane::recordfields {

// The counted string at Offset of capacity Capacity (a stored length above
// the capacity reads as the capacity).
inline std::string ReadText(const std::uint8_t* base, std::size_t offset, std::size_t capacity) {
    const std::size_t n = std::min<std::size_t>(base[offset], capacity);
    return std::string(reinterpret_cast<const char*>(base + offset + 1), n);
}

// Text cut to the capacity; the rest of the field is zeroed.
inline void WriteText(std::uint8_t* base, std::size_t offset, std::size_t capacity,
                      std::string_view text) {
    const std::size_t n = std::min(text.size(), capacity);
    base[offset] = static_cast<std::uint8_t>(n);
    std::memset(base + offset + 1, 0, capacity);
    if (n) std::memcpy(base + offset + 1, text.data(), n);
}

// The unsigned number of Width bytes (1, 2 or 4) at Offset.
inline std::int32_t ReadNumber(const std::uint8_t* base, std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
    std::memcpy(&value, base + offset, std::min<std::size_t>(width, sizeof value));
    return static_cast<std::int32_t>(value);
}

// The low Width bytes of Value at Offset.
inline void WriteNumber(std::uint8_t* base, std::size_t offset, std::size_t width,
                        std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    std::memcpy(base + offset, &u, std::min<std::size_t>(width, sizeof u));
}

}  // namespace corvane::recordfields
