// Helpers shared by the big-number and RSA tests: big numbers from and to
// decimal, and (from testsupport) running an outside tool with a time limit.
#pragma once

#include <string>
#include <vector>

#include "crypto/bignum/BigNum.h"
#include "testsupport/ToolOutput.h"

namespace corvane::testing {

inline TFGInt Dec(const std::string& text) {
    TFGInt r;
    DecStrToBigNum(text, r);
    return r;
}

inline std::string Dec(const TFGInt& a) {
    std::string s;
    BigNumToDecStr(a, s);
    return s;
}

// The digit elements after the count, for checks of the stored form.
inline std::vector<std::uint32_t> DigitsOf(const TFGInt& a) {
    return std::vector<std::uint32_t>(a.Digits.begin() + 1, a.Digits.end());
}

}  // namespace corvane::testing
