// Conversions of byte strings between text forms by way of bit texts
// (strings of '0' and '1' characters, most significant bit first): bit
// texts, two radix-64 forms, hexadecimal, and the length-prefixed form of
// big numbers (two octets of bit length, then the magnitude, as in the
// multiprecision integers of OpenPGP).
//
// The radix-64 alphabet interleaves the letters, then the digits, "+" and
// "=": "aAbBcC...zZ0123456789+="; the base64 forms use the standard
// alphabet of RFC 4648. The conversions work one character per bit and are
// meant for keys and short messages, not bulk data.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/bignum/BigNum.h"

namespace corvane {

// 256 entries indexed by a byte or character code; each holds a bit text
// (8 characters in the byte table, 6 in the alphabet tables) or ''.
using TBitTextTable = std::array<std::string, 256>;

// One byte from 8 bit characters: character k (1..8) sets bit 8 - k when it
// is '1'.
std::uint8_t BitTextToByte(std::string_view s);
// 1 + the value of six bit characters (character k sets bit 6 - k when it is
// not '0'); 1..64.
std::uint32_t SixBitTextToIndex(std::string_view s);

// Byte value -> its 8-character bit text.
void BuildByteBitTable(TBitTextTable& table);
// Radix-64 symbol -> the 6-character bit text of its value; '' elsewhere.
void BuildRadix64BitTable(TBitTextTable& table);
// Base64 symbol -> the 6-character bit text of its value; '' elsewhere.
void BuildBase64BitTable(TBitTextTable& table);

// 8 bit characters per byte.
void BytesToBitText(std::string_view bytes, std::string& out);
// '0' put in front to a multiple of 8, then one byte per group of eight.
void BitTextToBytes(std::string_view bits, std::string& out);
// Radix-64 text of the bytes, the last group filled with zero bits; no
// padding symbol.
void BytesToRadix64(std::string_view bytes, std::string& out);
// The bytes of a radix-64 text; leftover bits at the end are dropped and
// characters outside the alphabet are skipped.
void Radix64ToBytes(std::string_view text, std::string& out);
// Six bit characters per radix-64 symbol.
void Radix64ToBitText(std::string_view text, std::string& out);
// Radix-64 text of a bit text, zero bits put in front to a multiple of 6.
void BitTextToRadix64(std::string_view bits, std::string& out);
// Standard base64 with "=" padding and no line breaks.
void BytesToBase64Text(std::string_view bytes, std::string& out);
// The bytes of a base64 text; characters outside the alphabet (line breaks)
// are skipped.
void Base64TextToBytes(std::string_view text, std::string& out);
// The bit text of a base64 text, the padding bits removed.
void Base64TextToBitText(std::string_view text, std::string& out);
// Two upper-case hexadecimal digits per byte.
void BytesToHexText(std::string_view bytes, std::string& out);
// The bytes of a hexadecimal text (either case; an odd length gets a '0' in
// front). Other characters are not rejected.
void HexTextToBytes(std::string_view text, std::string& out);
// Two octets of bit length, most significant first, then BigNumToBytes of
// A; zero gives 00 00 00. A bit length above 65535 keeps its low 16 bits.
void BigNumToMPI(const TFGInt& a, std::string& out);
// The number after the two length octets (which are not looked at).
void MPIToBigNum(std::string_view mpi, TFGInt& out);

}  // namespace corvane
