/*
 * Converts between bytes and text by expanding the input to a string of '0' and '1' characters,
 * regrouping it in sixes or eights, and mapping the groups back through an alphabet. Decoding uses
 * a 256-entry table built anew on each call, in which a character outside the alphabet has an
 * empty entry and so adds nothing. The forms differ mainly in where the zero filler goes: in front
 * for bit texts, which are read as numbers, and behind for byte strings. Hexadecimal and the
 * length-prefixed numbers work on bytes directly.
 */
#include "crypto/bignum/Radix.h"

namespace corvane {

namespace {

constexpr char kRadix64Alphabet[] =
    "aAbBcCdDeEfFgGhHiIjJkKlLmMnNoOpPqQrRsStTuUvVwWxXyYzZ0123456789+=";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The bit text of `value` in `width` characters, most significant first.
std::string BitsOf(std::uint32_t value, int width) {
    // Starts as zeros, so only the one bits are written: value 5 in width 6 gives "000101".
    std::string s(std::size_t(width), '0');
    for (int k = 0; k < width; ++k) {
        if ((value >> (width - 1 - k)) & 1u) s[std::size_t(k)] = '1';
    }
    return s;
}

void BuildAlphabetTable(const char* alphabet, TBitTextTable& table) {
    // A table used before may hold another alphabet's entries; left in place, they would make
    // foreign characters decode.
    for (auto& entry : table) entry.clear();
    for (std::uint32_t v = 0; v < 64; ++v) {
        std::string bits = BitsOf(v, 6);
        table[static_cast<unsigned char>(alphabet[SixBitTextToIndex(bits) - 1])] = bits;
    }
}

// Groups of six bit characters to alphabet symbols; bits.size() is a
// multiple of 6.
void SixBitGroups(std::string_view bits, const char* alphabet, std::string& out) {
    out.clear();
    out.reserve(bits.size() / 6);
    // SixBitTextToIndex counts from 1, hence the - 1: "000001" gives 2 and picks symbol 1 of the
    // alphabet.
    for (std::size_t i = 0; i + 6 <= bits.size(); i += 6)
        out += alphabet[SixBitTextToIndex(bits.substr(i, 6)) - 1];
}

// Whole groups of eight bit characters from the left to bytes; leftover
// bits are dropped.
void WholeBytes(std::string_view bits, std::string& out) {
    out.clear();
    out.reserve(bits.size() / 8);
    for (std::size_t i = 0; i + 8 <= bits.size(); i += 8) out += char(BitTextToByte(bits.substr(i, 8)));
}

void TableBits(std::string_view text, const TBitTextTable& table, std::string& out) {
    // `out` must not be the string that `text` views, as it is emptied before the text is read.
    out.clear();
    out.reserve(text.size() * 6);
    // The cast keeps characters above 127 from becoming negative indexes.
    for (char c : text) out += table[static_cast<unsigned char>(c)];
}

}  // namespace

std::uint8_t BitTextToByte(std::string_view s) {
    std::uint32_t v = 0;
    // A text shorter than eight characters fills from the top bit, so "1" alone gives 0x80.
    for (std::size_t k = 0; k < 8 && k < s.size(); ++k) {
        if (s[k] == '1') v |= 1u << (7 - k);
    }
    return std::uint8_t(v);
}

std::uint32_t SixBitTextToIndex(std::string_view s) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 6 && k < s.size(); ++k) {
        // Unlike BitTextToByte, this takes a character other than '0' as a one bit.
        if (s[k] != '0') v |= 1u << (5 - k);
    }
    return v + 1;
}

void BuildByteBitTable(TBitTextTable& table) {
    // This writes each of the 256 entries, so no clearing is needed first.
    for (std::uint32_t v = 0; v < 256; ++v) {
        std::string bits = BitsOf(v, 8);
        table[BitTextToByte(bits)] = bits;
    }
}

void BuildRadix64BitTable(TBitTextTable& table) { BuildAlphabetTable(kRadix64Alphabet, table); }

void BuildBase64BitTable(TBitTextTable& table) { BuildAlphabetTable(kBase64Alphabet, table); }

void BytesToBitText(std::string_view bytes, std::string& out) {
    TBitTextTable table;
    BuildByteBitTable(table);
    TableBits(bytes, table, out);
}

void BitTextToBytes(std::string_view bits, std::string& out) {
    // The filler goes in front to keep the numeric value: "101" becomes "00000101", the byte 5.
    std::string padded(bits.size() % 8 == 0 ? 0 : 8 - bits.size() % 8, '0');
    padded += bits;
    WholeBytes(padded, out);
}

void BytesToRadix64(std::string_view bytes, std::string& out) {
    std::string bits;
    BytesToBitText(bytes, bits);
    // Whole bytes leave 2 or 4 bits over, so the filler is 4 or 2 zeros. That is less than a byte,
    // and Radix64ToBytes drops it again.
    if (bits.size() % 6 != 0) bits.append(6 - bits.size() % 6, '0');
    SixBitGroups(bits, kRadix64Alphabet, out);
}

void Radix64ToBitText(std::string_view text, std::string& out) {
    TBitTextTable table;
    BuildRadix64BitTable(table);
    TableBits(text, table, out);
}

void Radix64ToBytes(std::string_view text, std::string& out) {
    std::string bits;
    Radix64ToBitText(text, bits);
    WholeBytes(bits, out);
}

void BitTextToRadix64(std::string_view bits, std::string& out) {
    // Filling in front keeps the value: "1" becomes "000001" and the symbol 'A', where filling
    // behind would give "100000" and 'q'.
    std::string padded(bits.size() % 6 == 0 ? 0 : 6 - bits.size() % 6, '0');
    padded += bits;
    SixBitGroups(padded, kRadix64Alphabet, out);
}

void BytesToBase64Text(std::string_view bytes, std::string& out) {
    std::string bits;
    BytesToBitText(bytes, bits);
    std::string padding;
    // Four bits over means two bytes in the last group, two bits over means one. A single zero
    // byte becomes twelve zero bits, "AA" and then "==".
    if (bits.size() % 6 == 4) {
        bits += "00";
        padding = "=";
    } else if (bits.size() % 6 == 2) {
        bits += "0000";
        padding = "==";
    }
    SixBitGroups(bits, kBase64Alphabet, out);
    out += padding;
}

void Base64TextToBitText(std::string_view text, std::string& out) {
    // The last but one character is tested first, because a text ending in "==" also ends in "=".
    std::size_t padding = 0;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        padding = 2;
    else if (!text.empty() && text.back() == '=')
        padding = 1;
    TBitTextTable table;
    BuildBase64BitTable(table);
    TableBits(text.substr(0, text.size() - padding), table, out);
    // Each "=" stands for two filler bits: "AA==" gives 12 bits and keeps 8. The size test stops
    // the subtraction from wrapping on a text such as "=".
    if (padding > 0) out.resize(out.size() >= 2 * padding ? out.size() - 2 * padding : 0);
}

void Base64TextToBytes(std::string_view text, std::string& out) {
    std::string bits;
    Base64TextToBitText(text, bits);
    WholeBytes(bits, out);
}

void BytesToHexText(std::string_view bytes, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.clear();
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        unsigned char b = static_cast<unsigned char>(c);
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
}

void HexTextToBytes(std::string_view text, std::string& out) {
    auto nibble = [](char ch) -> int {
        int code = static_cast<unsigned char>(ch);
        // Digits lie below ':' in the character set. For letters, 'A' gives 65 - 55 = 10 and 'a'
        // gives 42 mod 16 = 10, so both cases agree.
        if (code < ':') return code - 48;
        return ((code - 55) % 16 + 16) % 16;
    };
    std::string padded = text.size() % 2 == 1 ? "0" : "";
    padded += text;
    out.clear();
    out.reserve(padded.size() / 2);
    for (std::size_t i = 0; i + 1 < padded.size(); i += 2)
        out += char((nibble(padded[i]) * 16 + nibble(padded[i + 1])) & 0xFF);
}

void BigNumToMPI(const TFGInt& a, std::string& out) {
    std::string bytes;
    BigNumToBytes(a, bytes);
    unsigned char first = static_cast<unsigned char>(bytes[0]);
    // Stays 8 when the first byte is zero, so the number zero gets bit length 0. For 511 the bytes
    // are 01 FF, with 7 leading zeros, and the length is 16 - 7 = 9.
    int leadingZeros = 8;
    for (int k = 7; k >= 0; --k) {
        if ((first >> k) & 1u) {
            leadingZeros = 7 - k;
            break;
        }
    }
    std::uint32_t bitLength = std::uint32_t(8 * bytes.size() - std::size_t(leadingZeros));
    out.clear();
    out += char((bitLength >> 8) & 0xFF);
    out += char(bitLength & 0xFF);
    out += bytes;
}

void MPIToBigNum(std::string_view mpi, TFGInt& out) {
    // The size test matters because substr(2) throws on a text shorter than two characters; such
    // input is read as an empty magnitude.
    BytesToBigNum(mpi.size() > 2 ? mpi.substr(2) : std::string_view(), out);
}

}  // namespace corvane
