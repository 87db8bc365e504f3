// The Levenshtein distance of two texts: the least number of single-byte
// insertions, deletions and substitutions that turn one into the other.
// Bytes are compared exactly (case counts). Time and memory grow with the
// product of the two lengths; callers keep the texts short.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/rtl/TObject.h"

namespace corvane {

// Computes edit distances over a matrix allocated for each computation.
class TLDObject : public TObject {
  public:
    // The distance of two zero-terminated texts (a null pointer reads as
    // ''); each counts up to its first zero byte. 0 when the matrix cannot
    // be allocated.
    std::int32_t Distance(const char* s1, const char* s2) const noexcept;
};

// The distance of S1 and S2 through a TLDObject; each text counts up to
// its first zero byte, as a zero-terminated text does.
std::int32_t LevenshteinDistance(std::string_view s1, std::string_view s2);

}  // namespace corvane
