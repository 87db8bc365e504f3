// Test data made without the library: reproducible random bytes, and
// hexadecimal texts of bytes and back.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace corvane::testing {

// N bytes drawn from Rng (the low byte of each number).
inline std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// N bytes that are the same for the same Seed on every run.
inline std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    return RandomBytes(rng, n);
}

// Two lower-case hexadecimal digits per byte, without separators.
inline std::string Hex(std::string_view raw) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * raw.size());
    for (unsigned char c : raw) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Bytes from a hexadecimal text of either case; blanks between digits are
// skipped and an odd last digit is ignored.
inline std::string Unhex(std::string_view hex) {
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits += c;
    std::string out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace corvane::testing
