// Punycode (RFC 3492) and the conversion of domain names between their
// Unicode form and the ASCII form in which every label holding characters
// above 127 is written as "xn--" and its Punycode.
//
// Only the Punycode step of IDNA is done: no case folding, normalisation or
// character checks. Unicode text is UTF-16; every code unit is coded as one
// code point (surrogate halves separately), and decoded code points are
// stored as one unit each (their low 16 bits).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Status codes of the Punycode coder.
enum TPunycodeStatus : std::int32_t {
    punySuccess = 0,
    punyBadInput = 1,    // a non-basic code point before the delimiter, or a bad digit
    punyBigOutput = 2,   // the result does not fit the output capacity
    punyOverflow = 3,    // a number went beyond 32 bits
    punyEmptyInput = 4,  // nothing to code
};

// Encodes InputLength code points into Output. OutputLength is the capacity
// of Output on entry and the number of characters written on success.
// CaseFlags, when given (one per input code point), asks for upper-case
// digits and basic letters where a flag is set; without it every digit is
// written in lower case. Returns a TPunycodeStatus.
std::int32_t PunycodeEncode(const std::uint32_t* input, std::uint32_t inputLength, char* output,
                            std::uint32_t& outputLength, const std::uint8_t* caseFlags = nullptr);

// Decodes InputLength characters into code points. OutputLength is the
// capacity of Output (in code points) on entry and the number written on
// success. CaseFlags, when given, receives one flag per output code point
// (set when its character was written in upper case). Returns a
// TPunycodeStatus.
std::int32_t PunycodeDecode(const char* input, std::uint32_t inputLength, std::uint32_t* output,
                            std::uint32_t& outputLength, std::uint8_t* caseFlags = nullptr);

// The Punycode of one label (without "xn--"); '' on any failure.
std::string PunycodeEncodeLabel(std::u16string_view label);
// The label coded by Text (without "xn--"); '' on any failure.
std::u16string PunycodeDecodeLabel(std::string_view text);

// The ASCII form of a domain: every label holding a unit above 127 becomes
// "xn--" and its Punycode, the others stay as they are. A domain without
// such units comes back narrowed unchanged. Never fails: a label that
// cannot be coded becomes "xn--" alone.
std::string IDNToASCII(std::u16string_view domain);
// The Unicode form of a domain: every label beginning with "xn--" (lower
// case) is decoded, the others are widened byte by byte. A label that
// cannot be decoded becomes empty. A final '.' is dropped when the domain
// holds "xn--".
std::u16string IDNToUnicode(std::string_view domain);

}  // namespace corvane
