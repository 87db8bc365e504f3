// CAST-128's own copy of the eight CAST S-boxes (S1 to S8 of RFC 2144).
#pragma once

#include <cstdint>

namespace corvane {

extern const std::uint32_t Cast128SBoxes[8][256];

}  // namespace corvane
