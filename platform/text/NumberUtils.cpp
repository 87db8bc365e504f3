/*
 * Converts between text and numbers, and adds some integer arithmetic and a 48-bit random
 * generator. The integer parsers work in two steps: ScanNumberText finds sign, base and first
 * significant digit, then AccumulateDigits checks the digits against a limit the caller picks from
 * base and sign. Failure there yields 0, and ParseDecimal inherits this for each side of its
 * separator. The plain hex and binary readers are lenient instead: they never fail, and they wrap
 * at 32 bits. The generator holds the only mutable shared state, one atomic for the whole process,
 * which SeedRandom48 restarts.
 */
#include "platform/text/NumberUtils.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// What a number text asks for before its range is checked.
struct NumberText {
    // Says only that something follows the blanks, sign and prefix. "abc" is still valid here and
    // fails later in AccumulateDigits.
    bool valid = false;
    bool negative = false;
    unsigned base = 10;
    std::string_view digits;  // from the first significant digit; may end at a NUL
};

// Steps common to every StrToNum form: length, blanks, sign, prefix and
// leading zeros. Digits are checked by AccumulateDigits.
[[gnu::always_inline]] inline NumberText ScanNumberText(std::string_view text) {
    NumberText r;
    // Longer text is refused as a whole. Trailing blanks are not skipped below, so "12 " fails at
    // its last character.
    if (text.size() > 255) return r;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    // The sign comes before the prefix: "-$10" reads as -16, while "$-10" fails because '-' is no
    // hex digit.
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        r.negative = text[i] == '-';
        ++i;
    }
    if (i < n) {
        const char c = text[i];
        if (c == '$' || c == 'x' || c == 'X') {
            r.base = 16;
            ++i;
        } else if (c == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            r.base = 16;
            i += 2;
        } else if (c == '%') {
            r.base = 2;
            ++i;
        } else if (c == '&') {
            r.base = 8;
            ++i;
        }
    }
    while (i + 1 < n && text[i] == '0') ++i;
    // The loop above spares the last character, so "000" still leaves "0". Only text with nothing
    // after its blanks, sign or prefix, such as "", "-" or "$", ends here.
    if (i >= n) return r;
    r.valid = true;
    r.digits = text.substr(i);
    return r;
}

// The value of every byte as a digit of up to base 16; 0xFF for no digit,
// 0xFE for NUL (which ends the digits).
constexpr std::array<std::uint8_t, 256> MakeDigitTable() {
    std::array<std::uint8_t, 256> t{};
    // Both markers, 0xFF and 0xFE, are above any base in use, so one test d >= kBase catches them
    // along with digits too large for the base.
    for (auto& v : t) v = 0xFF;
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    t[0] = 0xFE;
    return t;
}

constexpr std::array<std::uint8_t, 256> kDigitValue = MakeDigitTable();

// AccumulateDigits for one base: the limit test compares against Limit / B
// and Limit % B, worked out once, so no digit costs a division.
// (NUL ends the digits; every other byte outside the base fails.)
template <unsigned kBase>
[[gnu::always_inline]] inline bool AccumulateIn(std::string_view digits, std::uint64_t limit,
                                                std::uint64_t& value) {
    // Up to this many digits no value can pass a limit of at least 2^31 - 1
    // (2^63 - 1 for the wide limits), so short numbers skip the test.
    constexpr std::size_t kSafe32 = kBase == 10 ? 9 : kBase == 16 ? 7 : kBase == 8 ? 10 : 31;
    // Nine decimal digits reach 999999999, below 2147483647, but ten could pass it. In the same
    // way 18 digits stay below 2^63 - 1.
    constexpr std::size_t kSafe64 = kBase == 10 ? 18 : kBase == 16 ? 15 : kBase == 8 ? 21 : 63;
    const std::size_t safe = limit >= (std::uint64_t{1} << 63) - 1 ? kSafe64 : kSafe32;
    std::uint64_t v = 0;
    if (digits.size() <= safe) {
        for (const char c : digits) {
            const unsigned d = kDigitValue[static_cast<unsigned char>(c)];
            if (d >= kBase) {
                if (d != 0xFE) return false;
                break;
            }
            v = v * kBase + d;
        }
        value = v;
        return true;
    }
    const std::uint64_t cutoff = limit / kBase;
    const unsigned cutDigit = static_cast<unsigned>(limit % kBase);
    for (const char c : digits) {
        const unsigned d = kDigitValue[static_cast<unsigned char>(c)];
        if (d >= kBase) {
            if (d != 0xFE) return false;
            break;
        }
        // Tested before multiplying, so v cannot wrap. For limit 2147483647 the cutoff is
        // 214748364 and the last digit at most 7: "2147483648" fails on its 8.
        if (v > cutoff || (v == cutoff && d > cutDigit)) return false;
        v = v * kBase + d;
    }
    value = v;
    return true;
}

// The magnitude of the digits, or false when a character is no digit of
// the base or the value passes Limit. A NUL ends the digits.
[[gnu::always_inline]] inline bool AccumulateDigits(const NumberText& t, std::uint64_t limit,
                                                    std::uint64_t& value) {
    // AccumulateIn writes value only on success, so this is what leaves 0 behind after a failure.
    value = 0;
    switch (t.base) {
        case 10:
            return AccumulateIn<10>(t.digits, limit, value);
        case 16:
            return AccumulateIn<16>(t.digits, limit, value);
        case 8:
            return AccumulateIn<8>(t.digits, limit, value);
        // Base 2 lands here, as ScanNumberText sets no base but 2, 8, 10 and 16.
        default:
            return AccumulateIn<2>(t.digits, limit, value);
    }
}

// Starts at 1, so without SeedRandom48 each run of the program begins the same sequence.
std::atomic<std::uint64_t> g_random48State{1};
constexpr std::uint64_t kRandom48Mask = (std::uint64_t{1} << 48) - 1;
constexpr double kRandom48Divisor = 281474976710656.0;  // 2^48

}  // namespace

// ---------------------------------------------------------------------------
// Text to number

bool TryStrToNum(std::string_view text, std::int32_t& value, bool isUnsigned) {
    // StrToNum ignores the result and returns value, so every failing path has to leave it at 0.
    value = 0;
    const NumberText t = ScanNumberText(text);
    if (!t.valid) return false;
    if (isUnsigned && t.negative) return false;
    // Prefixed numbers may use all 32 bits even in signed mode: "$FFFFFFFF" gives -1, while
    // decimal "4294967295" passes only with isUnsigned.
    std::uint64_t limit = 0xFFFFFFFFu;
    if (!isUnsigned && t.base == 10) limit = t.negative ? 0x80000000u : 0x7FFFFFFFu;
    std::uint64_t magnitude;
    if (!AccumulateDigits(t, limit, magnitude)) return false;
    std::uint32_t pattern = static_cast<std::uint32_t>(magnitude);
    // Negating the unsigned pattern avoids signed overflow: for "-2147483648" the pattern
    // 0x80000000 maps to itself.
    if (t.negative) pattern = 0u - pattern;
    value = static_cast<std::int32_t>(pattern);
    return true;
}

// Returns 0 both for "0" and for text that is no number. Use TryStrToNum where the difference
// matters.
std::int32_t StrToNum(std::string_view text, bool isUnsigned) {
    std::int32_t value;
    TryStrToNum(text, value, isUnsigned);
    return value;
}

std::int64_t StrToNum64(std::string_view text) {
    const NumberText t = ScanNumberText(text);
    if (!t.valid) return 0;
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    // Only decimal text is held to the signed range. Sixteen hex F digits fill the whole pattern
    // and give -1.
    if (t.base == 10) limit = t.negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t value;
    if (!AccumulateDigits(t, limit, value)) return 0;
    if (t.negative) value = 0u - value;
    return static_cast<std::int64_t>(value);
}

double ParseDecimal(std::string_view text) {
    if (text.empty()) return 0;
    // The sign is taken off first and applied at the end, because the whole part of "-0.5" is 0
    // and could not carry it.
    const bool negative = text[0] == '-';
    if (negative) text.remove_prefix(1);
    std::size_t sep = text.find('.');
    // A comma separates only when the text has no dot.
    if (sep == std::string_view::npos) sep = text.find(',');
    double result = static_cast<std::uint32_t>(StrToNum(text.substr(0, sep), true));
    if (sep != std::string_view::npos && sep + 1 < text.size()) {
        const std::string_view fraction = text.substr(sep + 1);
        // The divisor is taken in floating point: an integer power of ten
        // would wrap for more than nine fraction digits.
        const double divisor = std::pow(10.0, static_cast<double>(fraction.size()));
        // The divisor counts leading zeros too: in "1.05" the fraction "05" is 5 over 100.
        result += static_cast<std::uint32_t>(StrToNum(fraction, true)) / divisor;
    }
    return negative ? -result : result;
}

// A character that is no hex digit gives 0, just as '0' does. IsHexString tells them apart.
std::int32_t HexDigitValue(char ch) noexcept {
    ch = UpperCaseChar(ch);
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return 0;
}

std::uint32_t HexToInt(std::string_view text) noexcept {
    std::uint32_t value = 0;
    // Earlier digits are shifted out past eight, so "123456789" gives 0x23456789.
    for (char c : text) value = value * 16u + static_cast<std::uint32_t>(HexDigitValue(c));
    return value;
}

bool IsHexString(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool IsDecimalString(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Checks characters, not their order: "1-2" passes, so a true result does not mean StrToNum can
// read the text.
bool IsNumeric(std::string_view text, bool allowHex) noexcept {
    if (text.empty()) return false;
    for (char c : text) {
        if ((c >= '0' && c <= '9') || c == '+' || c == '-') continue;
        if (allowHex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) continue;
        return false;
    }
    return true;
}

std::uint32_t BinaryToInt(std::string_view text) noexcept {
    std::uint32_t value = 0;
    // Any character but '1' counts as a zero bit, and only the last 32 have an effect.
    for (char c : text) value = value * 2u + (c == '1' ? 1u : 0u);
    return value;
}

std::string HexToBytes(std::string_view text, std::int32_t digitsPerByte) {
    // Also keeps the division below from dividing by zero.
    if (digitsPerByte < 1) return {};
    const std::size_t d = static_cast<std::size_t>(digitsPerByte);
    // Digits short of a full group at the end are dropped. With two per byte "41424" gives "AB";
    // with four, "0041" gives "A", as only the low eight bits are kept.
    const std::size_t count = text.size() / d;
    std::string result(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        result[i] = static_cast<char>(HexToInt(text.substr(i * d, d)) & 0xFFu);
    return result;
}

// ---------------------------------------------------------------------------
// Number to text

std::string IntToHexEven(std::int32_t value, bool noPad) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::uint32_t v = static_cast<std::uint32_t>(value);
    // Filled from the end, since the lowest digit comes first. A 32-bit value needs at most eight
    // places.
    char buf[9];
    int pos = 9;
    // The body runs at least once, so 0 gives a digit and then, with padding, "00".
    do {
        buf[--pos] = kDigits[v & 15u];
        v >>= 4;
    } while (v != 0);
    std::string result;
    if (!noPad && (9 - pos) % 2 != 0) result += '0';
    result.append(buf + pos, buf + 9);
    return result;
}

std::string IntToHex8(std::int32_t value) {
    return PadLeft(IntToHexEven(value), 8, '0', false);
}

std::string IntToBinary(std::uint32_t value) {
    // __builtin_clz is undefined for 0. For 5 it gives 29, so the loop starts at bit 2 and writes
    // "101".
    if (value == 0) return "0";
    std::string result;
    for (int bit = 31 - __builtin_clz(value); bit >= 0; --bit)
        result += ((value >> bit) & 1u) ? '1' : '0';
    return result;
}

std::string BytesToHex(std::string_view data, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string result;
    result.reserve(data.size() * 2);
    for (char c : data) {
        // Without the unsigned cast a byte from 0x80 up could shift to a negative index into
        // digits.
        const auto b = static_cast<unsigned char>(c);
        result += digits[b >> 4];
        result += digits[b & 15u];
    }
    return result;
}

std::string FormatFloatDecimals(std::int32_t decimals, double value) {
    if (decimals <= 0) {
        // nearbyint rounds in the current mode: halves to even by default.
        const double rounded = std::nearbyint(value);
        // The bound lies just under 2^63, so the cast is defined. NaN, infinities and larger
        // values fail the test and go on to to_chars. Going through an integer also turns -0.4
        // into "0", not "-0".
        if (std::fabs(rounded) < 9.2e18) return IntToStr(static_cast<std::int64_t>(rounded));
        decimals = 0;
        value = rounded;
    }
    // Beyond this many decimals every double's expansion has ended.
    const int precision = decimals > 1100 ? 1100 : decimals;
    // The extra 340 leave room for a sign, the 309 integer digits of the largest double and the
    // point.
    std::string buf(static_cast<std::size_t>(precision) + 340, '\0');
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                   std::chars_format::fixed, precision);
    buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
    // Makes up the decimals cut off above. "inf" and "nan" have no point and get no zeros.
    if (precision < decimals && buf.find('.') != std::string::npos)
        buf.append(static_cast<std::size_t>(decimals - precision), '0');
    return buf;
}

std::string FormatByteSize64(std::int64_t size) {
    const double s = static_cast<double>(size);
    // Each larger unit begins just above half of itself: 600000000 bytes read "0.56 GB", while
    // exactly 536870912 is still shown in MB.
    if (size > 536870912) return FormatFloatDecimals(2, s / 1073741824.0) + " GB";
    if (size > 524288) return FormatFloatDecimals(2, s / 1048576.0) + " MB";
    return FormatFloatDecimals(0, s / 1024.0) + " kB";
}

std::string FormatByteSize(std::int64_t size, std::int64_t threshold) {
    // Zero selects the default of 1048576. A size equal to the threshold stays in kB, so 1048576
    // gives "1024 kB".
    if (threshold == 0) threshold = 1048576;
    const double s = static_cast<double>(size);
    if (size > threshold) return FormatFloatDecimals(2, s / 1048576.0) + " MB";
    return FormatFloatDecimals(0, s / 1024.0) + " kB";
}

// ---------------------------------------------------------------------------
// Arithmetic and bits

std::int32_t PowerInt(std::int32_t base, std::int32_t exp) noexcept {
    // Negative exponents also give 1, not a fraction.
    if (exp < 1) return 1;
    // Square-and-multiply gives the same product modulo 2^32 as repeated
    // multiplication.
    std::uint32_t result = 1;
    // Unsigned, so that overflow wraps instead of being undefined.
    std::uint32_t b = static_cast<std::uint32_t>(base);
    auto e = static_cast<std::uint32_t>(exp);
    // For 3 to the 5th, the bits 101 multiply in 3 and then 81, the squares reached at those
    // steps, giving 243.
    while (e != 0) {
        if (e & 1u) result *= b;
        b *= b;
        e >>= 1;
    }
    return static_cast<std::int32_t>(result);
}

std::int32_t DecimalDigitCount(std::int32_t n) noexcept {
    // Widened before negating, because the negation of -2147483648 does not fit in 32 bits. The
    // sign is not counted.
    std::int64_t v = n < 0 ? -static_cast<std::int64_t>(n) : n;
    std::int32_t digits = 1;
    while (v >= 10) {
        v /= 10;
        ++digits;
    }
    return digits;
}

double LinearInterpolate(double x0, double x1, double y0, double y1, double x) noexcept {
    // x0 and x1 must differ, as their distance is the divisor. An x outside them extends the line:
    // nothing is clamped.
    return y0 + (x - x0) * ((y1 - y0) / (x1 - x0));
}

// ---------------------------------------------------------------------------
// Generator

void SeedRandom48(std::uint32_t seed) noexcept {
    // The seed fills the upper 32 of the 48 state bits and a fixed value the lower 16, as srand48
    // does.
    g_random48State.store((static_cast<std::uint64_t>(seed) << 16) | 0x330Eu,
                          std::memory_order_relaxed);
}

std::int64_t NextRandom48() noexcept {
    // The product may wrap at 64 bits without harm, because the mask keeps only the low 48. The
    // new state is itself the result, from 0 to 2^48 - 1.
    const std::uint64_t state =
        (g_random48State.load(std::memory_order_relaxed) * 0x5DEECE66Dull + 0xBu) & kRandom48Mask;
    g_random48State.store(state, std::memory_order_relaxed);
    return static_cast<std::int64_t>(state);
}

double RandomFloat(double range) noexcept {
    // A double holds 48 bits exactly, so the quotient is at least 0 and stays below 1 before it is
    // scaled.
    return static_cast<double>(NextRandom48()) / kRandom48Divisor * range;
}

}  // namespace corvane
