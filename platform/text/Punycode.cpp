/*
 * Converts labels and whole domain names between Unicode and the ASCII form of Punycode. The
 * encoder and the decoder step through the same state (code point, delta, bias) and share Adapt
 * and Threshold, so a change to either helper or to the constants affects both directions. The
 * label functions provide the buffers and turn any error code into an empty string. The domain
 * functions split at the dots and convert only the labels that need it.
 */
#include "platform/text/Punycode.h"

#include <cstring>
#include <limits>
#include <vector>

#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// These are the parameters of the Punycode standard; with other values the texts could no longer
// be exchanged with other implementations.
constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr char kDelimiter = '-';
constexpr std::uint32_t kMaxInt = std::numeric_limits<std::uint32_t>::max();

bool IsBasic(std::uint32_t cp) {
    return cp < 0x80;
}

// The value of a digit character, kBase when it is none.
std::uint32_t DecodeDigit(unsigned char c) {
    // Both cases of a letter have the same value, which leaves the case of a digit free to carry a
    // case flag.
    if (c >= '0' && c <= '9') return c - '0' + 26;
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    return kBase;
}

// The character of digit D (0..35): a-z then 0-9, upper case when Flag.
char EncodeDigit(std::uint32_t d, bool flag) {
    if (d < 26) return static_cast<char>((flag ? 'A' : 'a') + d);
    return static_cast<char>('0' + (d - 26));
}

// A basic code point in the case Flag asks for (letters only).
char EncodeBasic(std::uint32_t cp, bool flag) {
    char c = static_cast<char>(cp);
    if (flag && c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (!flag && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

// Derives the next bias from the delta just coded. The first delta is damped by 700, later ones
// are halved, and delta / numPoints allows for the longer string. The loop ends with delta at 455
// or less, so the final product cannot overflow. Callers pass the count including the new code
// point, so it is at least 1.
std::uint32_t Adapt(std::uint32_t delta, std::uint32_t numPoints, bool firstTime) {
    delta = firstTime ? delta / kDamp : delta >> 1;
    delta += delta / numPoints;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Limits k - bias to 1..26. The lower case is tested first because the unsigned difference would
// wrap. With bias 72 the digits at k = 36 and 72 get 1, the one at 108 gets 26.
std::uint32_t Threshold(std::uint32_t k, std::uint32_t bias) {
    if (k <= bias) return kTMin;
    if (k >= bias + kTMax) return kTMax;
    return k - bias;
}

}  // namespace

// outputLength holds the capacity on entry and the written length on success; on an error it keeps
// the capacity, though output may be partly filled. No NUL is appended.
std::int32_t PunycodeEncode(const std::uint32_t* input, std::uint32_t inputLength, char* output,
                            std::uint32_t& outputLength, const std::uint8_t* caseFlags) {
    if (inputLength == 0 || !input) return punyEmptyInput;
    const std::uint32_t maxOut = outputLength;
    std::uint32_t out = 0;
    for (std::uint32_t j = 0; j < inputLength; ++j) {
        if (!IsBasic(input[j])) continue;
        // Room for the character and the delimiter behind the basic part.
        if (maxOut - out < 2) return punyBigOutput;
        output[out++] =
            caseFlags ? EncodeBasic(input[j], caseFlags[j] != 0) : static_cast<char>(input[j]);
    }
    std::uint32_t h = out;
    // h counts the code points handled so far, while b stays at the basic count and marks the
    // first delta for Adapt.
    const std::uint32_t b = out;
    if (b > 0) output[out++] = kDelimiter;

    std::uint32_t n = kInitialN;
    std::uint32_t delta = 0;
    std::uint32_t bias = kInitialBias;
    while (h < inputLength) {
        std::uint32_t m = kMaxInt;
        for (std::uint32_t j = 0; j < inputLength; ++j)
            if (input[j] >= n && input[j] < m) m = input[j];
        // Checked by division before the multiplication, so that delta + (m - n) * (h + 1) stays
        // within 32 bits.
        if (m - n > (kMaxInt - delta) / (h + 1)) return punyOverflow;
        // Skips the positions of all code points between n and m. For "bücher" h is 5 and m is
        // 252, so delta is 124 * 6 = 744; the b in front of the ü adds 1 below.
        delta += (m - n) * (h + 1);
        n = m;
        for (std::uint32_t j = 0; j < inputLength; ++j) {
            if (input[j] < n) {
                if (++delta == 0) return punyOverflow;
            }
            if (input[j] != n) continue;
            std::uint32_t q = delta;
            // Writes delta with the least significant digit first; a digit below its threshold
            // ends the number. 745 at bias 72 gives 10 (k), then 21 (v), then 0 (a), hence
            // "bcher-kva".
            for (std::uint32_t k = kBase;; k += kBase) {
                if (out >= maxOut) return punyBigOutput;
                const std::uint32_t t = Threshold(k, bias);
                if (q < t) break;
                output[out++] = EncodeDigit(t + (q - t) % (kBase - t), false);
                q = (q - t) / (kBase - t);
            }
            output[out++] = EncodeDigit(q, caseFlags && caseFlags[j]);
            bias = Adapt(delta, h + 1, h == b);
            delta = 0;
            ++h;
        }
        // Moves on to the first position of the next code point, in step with ++n.
        ++delta;
        ++n;
    }
    outputLength = out;
    return punySuccess;
}

std::int32_t PunycodeDecode(const char* input, std::uint32_t inputLength, std::uint32_t* output,
                            std::uint32_t& outputLength, std::uint8_t* caseFlags) {
    if (inputLength == 0 || !input) return punyEmptyInput;
    const std::uint32_t maxOut = outputLength;
    const auto ch = [&](std::uint32_t j) { return static_cast<unsigned char>(input[j]); };

    // The basic code points are everything before the last delimiter.
    std::uint32_t b = 0;
    // The search takes the last delimiter, since the basic part may contain more of them. A
    // delimiter found only at index 0 leaves b at 0; it is then read as a digit and rejected.
    for (std::uint32_t j = 0; j < inputLength; ++j)
        if (input[j] == kDelimiter) b = j;
    if (b > maxOut) return punyBigOutput;
    std::uint32_t out = 0;
    for (std::uint32_t j = 0; j < b; ++j) {
        if (!IsBasic(ch(j))) return punyBadInput;
        if (caseFlags) caseFlags[out] = ch(j) >= 'A' && ch(j) <= 'Z';
        output[out++] = ch(j);
    }

    std::uint32_t n = kInitialN;
    std::uint32_t i = 0;
    std::uint32_t bias = kInitialBias;
    for (std::uint32_t in = b > 0 ? b + 1 : 0; in < inputLength; ++out) {
        const std::uint32_t oldI = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (in >= inputLength) return punyBadInput;
            const std::uint32_t digit = DecodeDigit(ch(in++));
            if (digit >= kBase) return punyBadInput;
            if (digit > (kMaxInt - i) / w) return punyOverflow;
            i += digit * w;
            const std::uint32_t t = Threshold(k, bias);
            if (digit < t) break;
            if (w > kMaxInt / (kBase - t)) return punyOverflow;
            w *= kBase - t;
        }
        // The bias needs the distance since the previous insertion, so it is computed before i is
        // reduced to a position.
        bias = Adapt(i - oldI, out + 1, oldI == 0);
        if (i / (out + 1) > kMaxInt - n) return punyOverflow;
        // i counts positions across code points: the quotient raises n, the remainder is the place
        // to insert. For "kva" after "bcher", 745 / 6 = 124 gives 252 (ü) and 745 % 6 = 1 puts it
        // behind the b.
        n += i / (out + 1);
        i %= out + 1;
        // Must precede both memmove calls, which shift the tail up by one element.
        if (out >= maxOut) return punyBigOutput;
        if (caseFlags) {
            std::memmove(caseFlags + i + 1, caseFlags + i, out - i);
            const unsigned char last = ch(in - 1);
            caseFlags[i] = last >= 'A' && last <= 'Z';
        }
        std::memmove(output + i + 1, output + i, (out - i) * sizeof *output);
        // The increment makes the next delta count from behind the inserted code point.
        output[i++] = n;
    }
    outputLength = out;
    return punySuccess;
}

std::string PunycodeEncodeLabel(std::u16string_view label) {
    std::vector<std::uint32_t> input(label.begin(), label.end());
    std::uint32_t length = static_cast<std::uint32_t>(label.size()) * 4;
    std::string output(length, '\0');
    if (PunycodeEncode(input.data(), static_cast<std::uint32_t>(input.size()), output.data(),
                       length) != punySuccess)
        return {};
    output.resize(length);
    return output;
}

std::u16string PunycodeDecodeLabel(std::string_view text) {
    // One element per character is enough, because every decoded code point uses up at least one
    // character of the text.
    std::uint32_t length = static_cast<std::uint32_t>(text.size());
    std::vector<std::uint32_t> output(length);
    if (PunycodeDecode(text.data(), static_cast<std::uint32_t>(text.size()), output.data(),
                       length) != punySuccess)
        return {};
    std::u16string result;
    result.reserve(length);
    for (std::uint32_t k = 0; k < length; ++k) result.push_back(static_cast<char16_t>(output[k]));
    return result;
}

std::string IDNToASCII(std::u16string_view domain) {
    if (!HasNonAsciiWide(domain, maAbove)) return WideToNarrow(domain);
    std::u16string walk(domain);
    // The added dot closes the last label, so the loop needs no extra step after it.
    walk.push_back(u'.');
    std::string result;
    std::size_t start = 0;
    for (std::size_t k = 0; k < walk.size(); ++k) {
        if (walk[k] != u'.') continue;
        const std::u16string_view label(walk.data() + start, k - start);
        result.push_back('.');
        if (HasNonAsciiWide(label, maAbove))
            result += "xn--" + PunycodeEncodeLabel(label);
        else
            result += WideToNarrow(label);
        start = k + 1;
    }
    // Each label was written with a dot in front, so the first one is surplus.
    result.erase(0, 1);
    return result;
}

std::u16string IDNToUnicode(std::string_view domain) {
    if (domain.find("xn--") == std::string_view::npos) return NarrowToWide(domain);
    TStringArray items;
    SplitToArray(domain, '.', items, false);
    std::u16string result;
    for (const auto& item : items) {
        result.push_back(u'.');
        // The search above finds the prefix anywhere in the domain; here it must start the label,
        // so "axn--b" is not decoded.
        if (item.starts_with("xn--"))
            result += PunycodeDecodeLabel(std::string_view(item).substr(4));
        else
            result += NarrowToWide(item);
    }
    if (!result.empty()) result.erase(0, 1);
    return result;
}

}  // namespace corvane
