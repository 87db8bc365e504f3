// The S-box of the Square block cipher (also SHARK's) with its inverse, and
// products in Square's field GF(2^8) modulo x^8+x^7+x^6+x^5+x^4+x^2+1
// (0x1F5). Shared by the Square digest and the Square and SHARK ciphers.
#pragma once

#include <cstdint>

namespace corvane {

extern const std::uint8_t SquareSBox[256];
extern const std::uint8_t SquareSBoxInverse[256];

// The product of A and B in GF(2^8) modulo 0x1F5.
constexpr std::uint8_t SquareGFMul(std::uint8_t a, std::uint8_t b) noexcept {
    std::uint32_t x = a;
    std::uint32_t r = 0;
    for (; b; b >>= 1) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= 0x1F5;
    }
    return static_cast<std::uint8_t>(r);
}

// Square's linear map theta multiplies each column by the bytes 2, 1, 1, 3
// (lowest first); its inverse by 14, 9, 13, 11. These tables hold, for every
// byte x, the word of those products with x (lowest byte first), so that
// theta of a word w is the xor over k of Table[byte k of w] rotated left by
// 8k.
const std::uint32_t* SquareThetaColumns() noexcept;
const std::uint32_t* SquareThetaInverseColumns() noexcept;

}  // namespace corvane
