// The S-boxes S1 to S4 of the CAST design (RFC 2144, section 2.2; RFC 2612
// uses the same four), shared by CAST-256 and CAST-128. CAST-128's key
// schedule boxes S5 to S8 belong beside them.
#pragma once

#include <cstdint>

namespace corvane {

extern const std::uint32_t CastS1[256];
extern const std::uint32_t CastS2[256];
extern const std::uint32_t CastS3[256];
extern const std::uint32_t CastS4[256];

}  // namespace corvane
