// Number conversions and bit operations: the lenient text-to-integer
// conversion StrToNum, hexadecimal and binary texts, a locale-independent
// decimal parser, fixed-decimal and byte-size texts, 32-bit rotations and
// byte swaps, and a 48-bit linear congruential generator equal to drand48.
//
// Nothing here raises: an invalid text reads as 0. All routines but the
// generator are pure; the generator's state is process-wide and unlocked,
// so a caller that needs a reproducible sequence seeds and draws on one
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// ---------------------------------------------------------------------------
// Text to number

// The integer of Text, or 0 for any text that is not a valid number. Leading
// blanks and tabs are skipped; one sign ('-' or '+') and one base prefix
// ('$', 'x', 'X', "0x", "0X" hexadecimal; '%' binary; '&' octal) may
// follow. Every further character must be a digit of the base; a NUL ends
// the number; anything else (trailing blanks included) makes it invalid, as
// does a text over 255 characters. Decimal reaches 2147483647 (2147483648
// negative); the other bases reach $FFFFFFFF as a 32-bit pattern. With
// Unsigned a '-' is invalid and every base reaches 4294967295; the result
// is the 32-bit pattern.
std::int32_t StrToNum(std::string_view text, bool isUnsigned = false);
// StrToNum that tells a valid number from an invalid text: true with Value
// set when Text is a valid number by StrToNum's rules; false, with Value 0,
// when StrToNum would give 0 for an invalid text.
bool TryStrToNum(std::string_view text, std::int32_t& value, bool isUnsigned = false);
// StrToNum's signed rules with 64 bits: decimal to 2^63 - 1 (2^63
// negative), the other bases to 2^64 - 1 as a 64-bit pattern.
std::int64_t StrToNum64(std::string_view text);
// A decimal number with '.' or ',' as separator, whatever the locale;
// a part that StrToNum rejects counts as 0 ('1.5e3' gives 1.0).
double ParseDecimal(std::string_view text);

// Hexadecimal digits without prefix, modulo 2^32; a non-hex character
// counts as digit 0.
std::uint32_t HexToInt(std::string_view text) noexcept;
// 0..15 for 0-9, A-F, a-f; 0 for any other character.
std::int32_t HexDigitValue(char ch) noexcept;
// True when Text is non-empty and all hexadecimal digits.
bool IsHexString(std::string_view text) noexcept;
// True when Text is non-empty and all decimal digits (0-9).
bool IsDecimalString(std::string_view text) noexcept;
// True when Text is non-empty and every character is a decimal digit, '+'
// or '-' (anywhere, repeated), or with AllowHex a letter A-F in either case.
bool IsNumeric(std::string_view text, bool allowHex) noexcept;
// Binary digits most significant first, modulo 2^32 (a character other
// than '1' counts as 0).
std::uint32_t BinaryToInt(std::string_view text) noexcept;
// One byte per DigitsPerByte hexadecimal digits (the low 8 bits of each
// group); a trailing partial group is ignored; '' when DigitsPerByte < 1.
std::string HexToBytes(std::string_view text, std::int32_t digitsPerByte);

// ---------------------------------------------------------------------------
// Number to text

// Value as unsigned 32-bit in upper-case hexadecimal with the fewest digits,
// one '0' in front when the count is odd unless NoPad: 0 '00', 256 '0100',
// -1 'FFFFFFFF' (NoPad: '0', '100').
std::string IntToHexEven(std::int32_t value, bool noPad = false);
// Exactly eight upper-case hexadecimal digits.
std::string IntToHex8(std::int32_t value);
// Binary digits, most significant first, no leading zeros; '0' for 0.
std::string IntToBinary(std::uint32_t value);
// Two hexadecimal digits per byte, lower case unless UpperCase.
std::string BytesToHex(std::string_view data, bool upperCase = false);
// Value in fixed notation with Decimals digits after a '.'; with
// Decimals <= 0 the value rounded to the nearest integer, halves to even.
std::string FormatFloatDecimals(std::int32_t decimals, double value);
// Size as " GB" (above 512 MB, 2 decimals), " MB" (above 512 kB, 2
// decimals) or " kB" (no decimals).
std::string FormatByteSize64(std::int64_t size);
// Size as " MB" with 2 decimals above Threshold (0 means 1048576), else
// " kB" without decimals.
std::string FormatByteSize(std::int64_t size, std::int64_t threshold = 0);

// ---------------------------------------------------------------------------
// Arithmetic and bits

constexpr std::int32_t MinInt(std::int32_t a, std::int32_t b) noexcept {
    return a < b ? a : b;
}
constexpr std::int32_t MaxInt(std::int32_t a, std::int32_t b) noexcept {
    return a > b ? a : b;
}
constexpr std::int64_t MinInt64(std::int64_t a, std::int64_t b) noexcept {
    return a < b ? a : b;
}
constexpr std::int64_t MaxInt64(std::int64_t a, std::int64_t b) noexcept {
    return a > b ? a : b;
}

// Base to the power Exp, wrapping modulo 2^32; 1 when Exp < 1.
std::int32_t PowerInt(std::int32_t base, std::int32_t exp) noexcept;
// Number of decimal digits of N (1 for 0); a negative N counts the digits
// of its magnitude.
std::int32_t DecimalDigitCount(std::int32_t n) noexcept;
// Y0 + (X - X0) * ((Y1 - Y0) / (X1 - X0)).
double LinearInterpolate(double x0, double x1, double y0, double y1, double x) noexcept;

// 32-bit rotations by Count (0..31; taken modulo 32).
constexpr std::uint32_t RotateLeft32(std::uint32_t value, std::int32_t count) noexcept {
    const unsigned c = static_cast<unsigned>(count) & 31u;
    return c == 0 ? value : (value << c) | (value >> (32u - c));
}
constexpr std::uint32_t RotateRight32(std::uint32_t value, std::int32_t count) noexcept {
    const unsigned c = static_cast<unsigned>(count) & 31u;
    return c == 0 ? value : (value >> c) | (value << (32u - c));
}
// Byte order reversal.
constexpr std::uint16_t SwapBytes16(std::uint16_t value) noexcept {
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}
constexpr std::uint32_t SwapBytes32(std::uint32_t value) noexcept {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
           (value << 24);
}
constexpr std::uint32_t BSwap32(std::uint32_t value) noexcept {
    return __builtin_bswap32(value);
}

// ---------------------------------------------------------------------------
// The 48-bit generator (drand48's multiplier, addend and seeding; the state
// is 1 until seeded)

// State := (Seed shl 16) or $330E.
void SeedRandom48(std::uint32_t seed) noexcept;
// State := (State * $5DEECE66D + $B) mod 2^48; returns the new state.
std::int64_t NextRandom48() noexcept;
// NextRandom48 / 2^48 * Range: a value in [0, Range).
double RandomFloat(double range) noexcept;

}  // namespace corvane
