// Comparing texts without regard to the case of ASCII letters.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/text/AsciiChars.h"

namespace corvane {

// True when A and B have the same length and differ at most in the case of
// ASCII letters.
constexpr bool SameText(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// True when S begins with Prefix, ignoring the case of ASCII letters.
constexpr bool StartsText(std::string_view s, std::string_view prefix) noexcept {
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

}  // namespace corvane
