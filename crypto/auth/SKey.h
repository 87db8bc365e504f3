// One-time passwords after RFC 2289 with MD5, for the account log-in's
// one-time-password method. The server's challenge carries a seed and a
// sequence count; the client answers with the 64-bit one-time password as
// 16 hexadecimal digits or as six words of the standard dictionary. The
// account's stored password is the secret pass phrase. Nothing here raises;
// all functions may run in any thread.
//
// A key is 8 bytes, bit 0 being the most significant bit of the first byte.
// Its six-word form: word i (0 to 4) carries key bits 11i to 11i + 10, word
// 5 key bits 55 to 63 followed by the 2-bit checksum (the sum of the key's
// 32 two-bit groups, modulo 4).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// True when Response is the one-time password of sequence number Count for
// the pass phrase Password and Seed, in either form (words in any letter
// case, extra blanks between them allowed) with a matching checksum.
// False for a negative Count.
bool CheckOTP(std::string_view response, std::string_view password, std::string_view seed,
              std::int32_t count);

// The 8-byte key of sequence number Count: the lower-cased seed followed by
// the pass phrase, hashed with MD5 and folded to 64 bits Count + 1 times
// (so count 0 hashes once). '' for a negative Count.
std::string CalcSKey(std::string_view password, std::string_view seed, std::int32_t count);

// The 8-byte key a response stands for: 16 hexadecimal digits, else six
// blank-separated words (a word outside the dictionary counts as its first
// word, "A"). Valid is false when the six words' checksum does not match
// the key they carry.
std::string ParseOTPResponse(std::string_view response, bool& valid);

// The six-word form of Key, words separated by one blank; '' when Key is
// shorter than 8 bytes (bytes after the eighth are ignored).
std::string SKeyToWords(std::string_view key);

// Every byte of Key as two lower-case hexadecimal digits.
std::string SKeyToHex(std::string_view key);

// True when Text has a sixth blank-separated word (runs of blanks count as
// one), or is exactly 16 hexadecimal digits.
bool IsOTPFormat(std::string_view text);

}  // namespace corvane
