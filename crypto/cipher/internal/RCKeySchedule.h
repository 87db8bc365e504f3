// The key expansion shared by RC5 and RC6, and their data-dependent
// rotation count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/text/NumberUtils.h"

namespace corvane::rckeys {

// Expands the key into T words of S.
inline void RCExpandKey(const void* key, std::int32_t size, std::uint32_t* s, std::size_t t) {
    std::uint32_t l[64] = {};
    const std::size_t n = static_cast<std::size_t>(std::max(size, 0));
    if (n > 0) {
        const auto* k = static_cast<const std::uint8_t*>(key);
        for (std::size_t i = 0; i < n; ++i)
            l[i / 4] |= static_cast<std::uint32_t>(k[i]) << (8 * (i % 4));
    }
    // An empty key works as one zero word rather than dividing by zero.
    const std::size_t c = std::max<std::size_t>((n + 3) / 4, 1);
    s[0] = 0xB7E15163;
    for (std::size_t i = 1; i < t; ++i) s[i] = s[i - 1] + 0x9E3779B9;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::size_t i = 0;
    std::size_t j = 0;
    for (std::size_t step = 0; step < 3 * std::max(t, c); ++step) {
        a = s[i] = RotateLeft32(s[i] + a + b, 3);
        b = l[j] = RotateLeft32(l[j] + a + b, static_cast<std::int32_t>((a + b) & 31));
        i = (i + 1) % t;
        j = (j + 1) % c;
    }
    std::memset(l, 0, sizeof(l));
}

inline std::int32_t Rot(std::uint32_t v) {
    return static_cast<std::int32_t>(v & 31);
}

}  // namespace corvane::rckeys
