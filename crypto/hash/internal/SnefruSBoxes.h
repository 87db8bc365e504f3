// The sixteen standard S-boxes of the Snefru round function (256 words
// each), shared by the Snefru digest.
#pragma once

#include <cstdint>

namespace corvane {

extern const std::uint32_t SnefruSBoxes[16][256];

}  // namespace corvane
