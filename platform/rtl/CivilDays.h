// Days of the proleptic Gregorian calendar counted from 1970-01-01.
#pragma once

#include <cstdint>

namespace corvane {

// The days from 1970-01-01 to the date Y-M-D (M 1..12, D 1..31; earlier
// dates give negative counts). Works for any year that fits.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace corvane
