// Raw RSA on byte strings: the private operation (directly or by the
// Chinese-remainder theorem), the public operation and a raw signature
// check. Nothing here pads or checks padding; inputs and outputs are plain
// numbers, most significant byte first, and outputs carry no leading zero
// bytes (a zero result is the single byte 0x00).
//
// Keys come from outside (DKIM keys arrive through DNS), so every operation
// checks its key first: a modulus that is even, below 3 or above
// kMaxRSAModulusBits bits, an exponent that is zero or longer than the
// modulus or, on the Chinese-remainder path, unusable primes make the
// operation fail with an empty result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/bignum/BigNum.h"

namespace corvane {

// The largest modulus the RSA code accepts.
constexpr std::uint32_t kMaxRSAModulusBits = 16384;

// True when N is odd, at least 3 and at most kMaxRSAModulusBits bits long.
bool IsUsableRSAModulus(const TFGInt& n);

// S = M^D mod N; when D is empty the same value is computed from DP, DQ, P
// and Q by the Chinese-remainder theorem. S is '' when the key is unusable.
void RSAPrivateKeyOperation(std::string_view m, const TFGInt& d, const TFGInt& n, const TFGInt& dp,
                            const TFGInt& dq, const TFGInt& p, const TFGInt& q, std::string& s);
// S = M^E mod N (an M at or above N is reduced first); '' when the key is
// unusable.
void RSAPublicKeyOperation(std::string_view m, const TFGInt& e, const TFGInt& n, std::string& s);
// Valid = (S^E mod N equals M mod N); false when the key is unusable.
void RSAVerifyRaw(std::string_view m, std::string_view s, const TFGInt& e, const TFGInt& n,
                  bool& valid);

}  // namespace corvane
