// IMAP modified UTF-7: see IMAPUTF7.h.
#include "platform/text/IMAPUTF7.h"

#include <cstdint>

#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The index of each letter is its six-bit value. AlphabetValue is the inverse and has to change
// along with it.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// Gives -1 for '-' too, which is how the decoder's letter loop stops at the end of a run.
int AlphabetValue(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

// '&' lies inside this range, so the encoder and the decoder test for it separately. It also ends
// a shifted run in the encoder, which then writes it as "&-".
bool IsDirect(char16_t unit) noexcept {
    return unit >= 0x20 && unit <= 0x7E;
}

// Reads one UTF-8 form at Pos (moving past it); a malformed or cut form
// reads as U+FFFD and consumes one byte.
std::uint32_t NextCodePoint(std::string_view s, std::size_t& pos) noexcept {
    // The caller guarantees pos < s.size(). The unsigned cast keeps bytes from 0x80 up from
    // turning negative where char is signed.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // Smallest code point that needs this length. It exposes overlong forms: C0 80 yields 0, which
    // is below 0x80, and so reads as U+FFFD.
    std::uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + len > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is given up, so the byte that broke the form is read afresh: C3
            // followed by 'A' gives U+FFFD and then 'A'.
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

// Packs the units high bits first into six-bit letters. U+00FC is 000000 001111 1100, which gives
// 'A', 'P' and, with two zero bits added, 'w': "&APw-".
void FlushShifted(std::string& out, std::u16string_view run) {
    out += '&';
    std::uint32_t bits = 0;
    int count = 0;
    for (const char16_t unit : run) {
        bits = (bits << 16) | unit;
        count += 16;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3F];
        }
        // At most four bits stay over after a unit, so the next shift by 16 never needs more than
        // 20 bits.
        bits &= (1u << count) - 1;
    }
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
    out += '-';
}

}  // namespace

std::string EncodeIMAPUTF7(std::u16string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const char16_t unit = name[i];
        if (unit == u'&') {
            out += "&-";
            ++i;
        } else if (IsDirect(unit)) {
            out += static_cast<char>(unit);
            ++i;
        } else {
            // Neighbouring units that cannot stand for themselves share one run. Splitting them
            // would give several shifts in a row and another spelling of the same name.
            std::size_t end = i;
            while (end < name.size() && !IsDirect(name[end])) ++end;
            FlushShifted(out, name.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

std::string EncodeIMAPUTF7FromUTF8(std::string_view name) {
    std::u16string units;
    units.reserve(name.size());
    std::size_t pos = 0;
    while (pos < name.size()) {
        const std::uint32_t cp = NextCodePoint(name, pos);
        if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600. Its upper ten bits give D83D and its lower ten give
            // DE00.
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
    }
    return EncodeIMAPUTF7(units);
}

std::u16string DecodeIMAPUTF7ToUTF16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '&') {
            // Going through unsigned char makes byte 0xE9 the unit 0x00E9 and not a sign-extended
            // 0xFFE9.
            out += static_cast<char16_t>(static_cast<unsigned char>(c));
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '-') {
            out += u'&';
            i += 2;
            continue;
        }
        // A run decodes only when it is whole: base64 letters up to a '-',
        // making whole UTF-16 units. Anything else keeps its '&' as it
        // stands, and the text after it is read as plain text again.
        std::size_t end = i + 1;
        std::uint32_t bits = 0;
        int count = 0;
        std::u16string units;
        while (end < text.size()) {
            const int v = AlphabetValue(text[end]);
            if (v < 0) break;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            count += 6;
            if (count >= 16) {
                count -= 16;
                units += static_cast<char16_t>((bits >> count) & 0xFFFF);
            }
            bits &= (1u << count) - 1;
            ++end;
        }
        // "&AOk-" has 18 bits, one unit and two spare, and decodes. "&AOkA-" has 24, and its eight
        // spare bits fail the count test. The value of the spare bits is not looked at here, only
        // in IsValidIMAPUTF7.
        if (end < text.size() && text[end] == '-' && !units.empty() && count < 6) {
            out += units;
            i = end + 1;
        } else {
            out += u'&';
            // Units gathered so far are dropped and only the '&' is passed, so the letters after
            // it come out as plain text.
            ++i;
        }
    }
    return out;
}

bool IsValidIMAPUTF7(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i++];
        if (!IsDirect(static_cast<unsigned char>(c))) return false;
        if (c != '&') continue;
        if (i < text.size() && text[i] == '-') {
            ++i;
            continue;
        }
        std::uint32_t bits = 0;
        int count = 0;
        std::size_t units = 0;
        // Set while a high surrogate waits for its partner. The next unit in the same run must be
        // a low one.
        bool highPending = false;
        while (i < text.size() && text[i] != '-') {
            const int v = AlphabetValue(text[i++]);
            if (v < 0) return false;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            count += 6;
            if (count < 16) continue;
            count -= 16;
            const auto unit = static_cast<char16_t>((bits >> count) & 0xFFFF);
            bits &= (1u << count) - 1;
            ++units;
            const bool high = unit >= 0xD800 && unit <= 0xDBFF;
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            // IsDirect covers '&' as well, so "&ACY-" is refused: that character has to be written
            // "&-".
            if (IsDirect(unit) || (low && !highPending) || (highPending && !low)) return false;
            highPending = high;
        }
        // The closing '-', a run of whole units, zero padding bits.
        if (i >= text.size() || units == 0 || highPending || count >= 6 || bits != 0) return false;
        ++i;
    }
    return true;
}

std::string DecodeIMAPUTF7(std::string_view text) {
    const std::u16string units = DecodeIMAPUTF7ToUTF16(text);
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // Pairs are joined after all runs are decoded, so halves from two adjoining runs still
        // meet: "&2D0-&3gA-" gives U+1F600, although IsValidIMAPUTF7 refuses that spelling.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            AppendUtf8CodePoint(out, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) +
                                         (static_cast<std::uint32_t>(units[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8CodePoint(out, 0xFFFD);
        } else {
            AppendUtf8CodePoint(out, u);
        }
    }
    return out;
}

}  // namespace corvane
