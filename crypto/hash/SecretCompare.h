// Comparison of secrets (passwords, digests, responses) whose running time
// does not depend on where, or whether, the two texts differ, only on their
// lengths.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane {

// Whether A and B hold the same bytes. Every byte of the shorter length is
// examined whatever the outcome; texts of different lengths are unequal.
inline bool SameSecret(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    // The volatile read keeps the compiler from ending the loop early.
    volatile unsigned char result = diff;
    return result == 0;
}

}  // namespace corvane
