// Character tests and case changes of plain ASCII, independent of the
// locale: bytes of 128 and above are never letters or digits and keep their
// case.
#pragma once

namespace corvane {

// '0'..'9'.
constexpr bool IsAsciiDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// 'A'..'Z' and 'a'..'z'.
constexpr bool IsAsciiLetter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A letter or a digit.
constexpr bool IsAsciiAlnum(char c) noexcept {
    return IsAsciiLetter(c) || IsAsciiDigit(c);
}

// A digit or 'A'..'F' / 'a'..'f'.
constexpr bool IsAsciiHexDigit(char c) noexcept {
    return IsAsciiDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// C in upper case when it is 'a'..'z', else C.
constexpr char AsciiUpper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// C in lower case when it is 'A'..'Z', else C.
constexpr char AsciiLower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace corvane
