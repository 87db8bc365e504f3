// Signed integers of any size, and the modular arithmetic built on them.
//
// A TFGInt keeps its magnitude in base 2^31: Digits[0] holds the digit count
// n, Digits[1..n] the digits, least significant first. Every digit stays
// below 2^31, so a sum of two digits and a carry fits one 32-bit word and a
// digit product with its carries fits one 64-bit word. After every operation
// that produces a number, n >= 1, Digits has exactly n + 1 elements and the
// top digit is non-zero unless the value is zero (n = 1, digit 0). Zero may
// carry either sign; comparisons look at magnitudes only.
//
// A record without digits is "empty": the state of a new record and of one
// passed to FreeBigNum. Arithmetic raises EBigNumError for an empty or
// malformed operand and for a zero divisor or modulus; the RSA operations
// use an empty private exponent as the signal for the Chinese-remainder
// path.
//
// Every operation writes its result into a record the caller passes,
// replacing whatever digits it held; a result may be the same record as an
// operand. The operations whose names end in InPlace, and the shifts,
// change their first operand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exception.h"

namespace corvane {

// An operation on big numbers met an operand it cannot work on: an empty
// or malformed record, a zero divisor or modulus.
CORVANE_DECLARE_EXCEPTION(EBigNumError, Exception);

struct TFGInt {
    enum TSign : std::uint8_t { negative = 0, positive = 1 };

    TSign Sign = negative;
    // Element 0 the digit count n, elements 1..n the digits in base 2^31;
    // empty for an empty record.
    std::vector<std::uint32_t> Digits;
};

// The result of comparing two magnitudes.
enum TCompare : std::uint8_t {
    Lt = 0,  // the first magnitude is the larger
    St = 1,  // the first magnitude is the smaller
    Eq = 2,  // equal magnitudes
    Er = 3,  // never returned; the starting value of a comparison
};

// ---- Records and signs ------------------------------------------------------

// Releases A's digits; A becomes empty and keeps its sign.
void FreeBigNum(TFGInt& a);
// R gets A's sign and a copy of its n + 1 digit elements.
void CopyBigNum(const TFGInt& a, TFGInt& r);
// Compares magnitudes: more digits is larger, then digits from the top down.
TCompare CompareBigNum(const TFGInt& a, const TFGInt& b);
// Flips the sign.
void NegateBigNum(TFGInt& a);
// Makes the sign positive.
void AbsBigNum(TFGInt& a);

// ---- Addition and subtraction -------------------------------------------------

// R = A + B, signed.
void AddBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r);
// R = A - B, signed.
void SubBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r);
// |A| becomes |A| + |B|; A keeps its sign.
void AddMagnitudeInPlace(TFGInt& a, const TFGInt& b);
// |A| becomes |A| - |B|; A keeps its sign. Raises EBigNumError when |B| > |A|.
void SubMagnitudeInPlace(TFGInt& a, const TFGInt& b);

// ---- Multiplication ---------------------------------------------------------

// R = A * B; positive when the signs are equal, else negative.
void MulBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r);
// R = A * A, positive.
void SquareBigNum(const TFGInt& a, TFGInt& r);
// R = A * By with A's sign.
void MulBigNumByInt(const TFGInt& a, TFGInt& r, std::uint32_t by);
// A = A * By.
void MulBigNumByIntInPlace(TFGInt& a, std::uint32_t by);

// ---- Division by a small integer (By must be non-zero) -----------------------

// Q = |A| div By with A's sign; Rem = |A| mod By.
void DivBigNumByInt(const TFGInt& a, TFGInt& q, std::uint32_t by, std::uint32_t& rem);
// A becomes A div By; Rem is the remainder.
void DivBigNumByIntInPlace(TFGInt& a, std::uint32_t by, std::uint32_t& rem);
// Rem = |A| mod By; A unchanged.
void ModBigNumByInt(const TFGInt& a, std::uint32_t by, std::uint32_t& rem);

// ---- Shifts (in place, on the magnitude, sign kept) --------------------------

// A = A * 2.
void ShiftLeftBigNum(TFGInt& a);
// A = A div 2.
void ShiftRightBigNum(TFGInt& a);
// A = A * 2^31 (a zero digit inserted at the bottom); zero stays zero.
void ShiftLeftDigitBigNum(TFGInt& a);
// A = A div 2^31; a one-digit value becomes zero.
void ShiftRightDigitBigNum(TFGInt& a);

// ---- Division of big numbers (B non-zero) -----------------------------------

// Q and R with 0 <= R < |B| and A = Q * B + R: 7 / -2 gives -3 remainder 1,
// -7 / 2 gives -4 remainder 1, -7 / -2 gives 4 remainder 1.
void DivModBigNum(const TFGInt& a, const TFGInt& b, TFGInt& q, TFGInt& r);
// The quotient of DivModBigNum.
void DivBigNum(const TFGInt& a, const TFGInt& b, TFGInt& q);
// The remainder of DivModBigNum (never negative).
void ModBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r);

// ---- Powers -----------------------------------------------------------------

// R = A^|B|; A^0 = 1.
void PowerBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r);
// R = A!; 0! = 1. Raises EBigNumError for a negative A.
void FactorialBigNum(const TFGInt& a, TFGInt& r);

// ---- Number texts -----------------------------------------------------------

// The magnitude as '0'/'1' characters, most significant first; "0" for zero.
void BigNumToBinStr(const TFGInt& a, std::string& s);
// The value of a bit text ('1' sets a bit, anything else leaves it clear);
// positive; '' gives zero.
void BinStrToBigNum(std::string_view s, TFGInt& r);
// The magnitude as bytes, most significant first, no leading zero bytes;
// zero gives the single byte 0x00.
void BigNumToBytes(const TFGInt& a, std::string& s);
// The value of bytes read most significant first; positive; '' gives zero.
void BytesToBigNum(std::string_view s, TFGInt& r);
// The value of an optionally signed decimal text; leading characters that
// are neither '-' nor a digit are skipped. Raises EConvertError when a
// non-digit follows; '' gives zero.
void DecStrToBigNum(std::string_view s, TFGInt& r);
// Decimal text, with "-" in front when the sign is negative.
void BigNumToDecStr(const TFGInt& a, std::string& s);

// The number of bits of the magnitude (0 for zero).
std::uint32_t BigNumBitLength(const TFGInt& a);
// True when the record holds digits (is not empty).
inline bool BigNumHasDigits(const TFGInt& a) { return !a.Digits.empty(); }
// True for a non-empty zero of either sign.
bool BigNumIsZero(const TFGInt& a);
// True for a non-empty value whose lowest bit is set.
bool BigNumIsOdd(const TFGInt& a);
// A positive number of the given small value.
TFGInt BigNumFromInt(std::uint32_t value);

// ---- Modular arithmetic -----------------------------------------------------
//
// Results lie in 0 .. |M| - 1; a zero modulus raises EBigNumError.

// R = A^2 mod M.
void SquareModBigNum(const TFGInt& a, const TFGInt& m, TFGInt& r);
// R = (A + B) mod M.
void AddModBigNum(const TFGInt& a, const TFGInt& b, const TFGInt& m, TFGInt& r);
// R = (A * B) mod M.
void MulModBigNum(const TFGInt& a, const TFGInt& b, const TFGInt& m, TFGInt& r);
// R = A^|E| mod M; an odd M goes to MontgomeryModPow.
void ModPowBigNum(const TFGInt& a, const TFGInt& e, const TFGInt& m, TFGInt& r);
// R = A^|E| mod M in Montgomery form; an even M is worked out by plain
// square and multiply instead.
void MontgomeryModPow(const TFGInt& a, const TFGInt& e, const TFGInt& m, TFGInt& r);
// R = A mod 2^k: the low DigitCount digits of A, the top one and-ed with Mask.
void TruncateBigNum(const TFGInt& a, TFGInt& r, std::uint32_t digitCount, std::uint32_t mask);
// R = (A * B) mod 2^k, computing only the low DigitCount digits.
void MulTruncBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r, std::uint32_t digitCount,
                    std::uint32_t mask);
// R = T * 2^-k mod M for 0 <= T < M * 2^k, where 2^k is the Montgomery radix
// that DigitCount and Mask describe and MInv = -M^-1 mod 2^k.
void MontgomeryReduce(const TFGInt& t, const TFGInt& m, const TFGInt& mInv, TFGInt& r,
                      std::uint32_t digitCount, std::uint32_t mask);
// Greatest common divisor (Euclid).
void GCDBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r);
// Least common multiple A * B div gcd(A, B).
void LCMBigNum(const TFGInt& a, const TFGInt& b, TFGInt& r);
// U and V with U * A + V * B = gcd(A, B).
void BezoutBigNum(const TFGInt& a, const TFGInt& b, TFGInt& u, TFGInt& v);
// R = A^-1 mod M with 0 <= R < M; R is not written when gcd(A, M) is not 1.
void ModInverseBigNum(const TFGInt& a, const TFGInt& m, TFGInt& r);

// ---- Primes -----------------------------------------------------------------

// The 1228 odd primes from 3 to 9973, ascending.
const std::vector<std::uint32_t>& SmallPrimeTable();
// Ok = A is odd and no table prime divides it (so the table primes fail).
void TrialDivisionTest(const TFGInt& a, bool& ok);
// Ok = P passed Rounds Miller-Rabin rounds with random table-prime
// witnesses; Rounds = 0 gives true.
void RabinMillerTest(const TFGInt& p, std::uint32_t rounds, bool& ok);
// Trial division, then the Miller-Rabin rounds when it passed.
void PrimeTestBigNum(const TFGInt& p, std::uint32_t rounds, bool& ok);
// A becomes the next probable prime above A (A itself is never tested).
void NextPrimeBigNum(TFGInt& a);
// L = (A / P): 0 when P divides A, else 1 or -1; P an odd prime.
void LegendreSymbolBigNum(const TFGInt& a, const TFGInt& p, std::int32_t& l);
// R with R^2 = S mod P for an odd prime P and a quadratic residue S; R is
// zero when no quadratic non-residue below P exists.
void SquareRootModPrime(const TFGInt& s, const TFGInt& p, TFGInt& r);
// R = X * 44485709377909 mod 2^48.
void LCGStepBigNum(const TFGInt& x, TFGInt& r);

}  // namespace corvane
