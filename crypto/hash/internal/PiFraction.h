// The fraction of pi in hexadecimal, as 32-bit words: the published source of
// the HAVAL starting value and round constants (words 0 to 135) and of the
// initial Blowfish P-array and S-boxes (words 0 to 1041).
#pragma once

#include <cstdint>

namespace corvane {

constexpr int kPiFractionWords = 1042;
extern const std::uint32_t PiFraction[kPiFractionWords];

}  // namespace corvane
