#include "platform/mime/EncodedWords.h"

#include <algorithm>

#include "platform/codec/Base64.h"
#include "platform/codec/Charset.h"
#include "platform/mime/HeaderFields.h"
#include "platform/text/AsciiChars.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kCyrillicCharsets =
    "KOI8R KOI8U KOI8T ISOIR111 CP1251 GEORGIANPS CP1251 PT154 CP866";

void AppendEscape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '=';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

}  // namespace

const TLocaleItems LocaleCharsetTable = {{
    {"en", ""},
    {"ja",
     "EUCJP JISX020119760 JISX020819830 JISX020819900 JISX020819970 JISX021219900 "
     "JISX021320001 JISX021320002 SHIFT_JIS SHIFTJIS ISO2022JP SJIS JIS7 JISX0201 JISX0208 "
     "JISX0212"},
    {"ko", "EUCKR KSC56011987"},
    {"th", "TIS620"},
    {"zh", "GB1988 GB2312 GB231219800 GB18030 GBK BIG5HKSCS BIG5 EUCTW ISO2022CN"},
    {"ru", kCyrillicCharsets},
    {"ka", kCyrillicCharsets},
    {"tg", kCyrillicCharsets},
    {"be", kCyrillicCharsets},
    {"uk", kCyrillicCharsets},
    {"bg", kCyrillicCharsets},
}};

std::string EncodeQuotedChars(std::string_view s, bool headerMode, bool keepLineBreaks) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char ch = s[i];
        const auto c = static_cast<unsigned char>(ch);
        if (keepLineBreaks && (ch == '\r' || ch == '\n')) {
            out += ch;
        } else if (ch == ' ' && !headerMode &&
                   (i + 1 == s.size() ||
                    (keepLineBreaks && (s[i + 1] == '\r' || s[i + 1] == '\n')))) {
            // A blank that ends a line is escaped: transports strip
            // trailing blanks, and decoders drop them.
            AppendEscape(out, c);
        } else if (ch == '=' || ch == '?' || c < 32 || c >= 128 || (headerMode && ch == '_')) {
            AppendEscape(out, c);
        } else if (headerMode && ch == ' ') {
            out += '_';
        } else {
            out += ch;
        }
    }
    return out;
}

std::string DecodeQuotedPrintable(std::string_view text, bool headerMode) {
    std::string s;
    s.reserve(text.size() + 2);
    s.append(text);
    s += "\r\n";
    if (headerMode) std::replace(s.begin(), s.end(), '_', ' ');
    if (s.find('=') == std::string::npos) return s;

    // The escapes are resolved from the last '=' to the first, each seeing
    // the text after it as already decoded. Rev holds that decoded rest in
    // reverse order, so the character just after the scan position is
    // Rev.back() and every step costs O(1).
    std::string rev;
    rev.reserve(s.size());
    for (std::size_t i = s.size(); i-- > 0;) {
        const char ch = s[i];
        if (ch != '=') {
            rev += ch;
            continue;
        }
        if (rev.empty()) continue;  // '=' at the very end: a soft break
        const char next = rev.back();
        if (next == '\r') {
            rev.pop_back();
            if (!rev.empty() && rev.back() == '\n') rev.pop_back();
        } else if (next == '\n') {
            rev.pop_back();
        } else if (next == ' ') {
            rev += '\n';
            rev += '\r';
        } else if (IsAsciiAlnum(next)) {
            std::int32_t value = HexDigitValue(next);
            rev.pop_back();
            if (!rev.empty()) {
                value = value * 16 + HexDigitValue(rev.back());
                rev.pop_back();
            }
            rev += static_cast<char>(value);
        } else {
            rev += '=';
        }
    }
    std::reverse(rev.begin(), rev.end());
    return rev;
}

std::string EncodeMimeWord(std::string_view text, std::string_view charset,
                           TMIMEEncoding encoding) {
    if (charset.empty()) charset = DefaultMimeCharset;
    std::string out = "=?";
    out += charset;
    switch (encoding) {
        case meBase64:
            out += "?B?";
            out += Base64Encode(text);
            break;
        case meQuoted:
            out += "?Q?";
            out += EncodeQuotedChars(text, true, false);
            break;
        default:
            out += "??";
            out += text;
            break;
    }
    out += "?=";
    return out;
}

std::string EncodeMimeWordIfNeeded(std::string_view text, std::string_view charset,
                                   TMIMEEncoding encoding) {
    if (!HasNonAscii(text, maAbove)) return std::string(text);
    return EncodeMimeWord(text, charset, encoding);
}

std::string EncodeHeaderWordsFolded(std::string_view text) {
    if (!HasNonAscii(text, maAbove)) return std::string(text);
    // "=?utf-8?B?" and "?=" leave 63 of 75 characters: 15 groups of four
    // base64 characters, 45 bytes.
    constexpr std::size_t kWordBytes = 45;
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t len = std::min(kWordBytes, text.size() - pos);
        if (pos + len < text.size()) {
            std::size_t cut = len;
            while (cut > 0 && continuation(text[pos + cut])) --cut;
            if (cut > 0) len = cut;
        }
        if (!out.empty()) out += "\r\n ";
        out += EncodeMimeWord(text.substr(pos, len), DefaultMimeCharset, meBase64);
        pos += len;
    }
    return out;
}

std::string DecodeMimeWords(std::string_view text, TDecodeMode mode, bool convertRaw,
                            std::string_view defaultCharset) {
    const std::string s = TrimTrailingWhitespace(text);
    std::string result;
    std::size_t start = 0;  // s[start..] is the text not yet decoded
    while (start < s.size()) {
        const std::size_t p = s.find("=?", start);
        if (p == std::string::npos) break;

        std::size_t q1 = std::string::npos, q2 = std::string::npos, close = std::string::npos;
        int marks = 0;
        for (std::size_t j = p + 2; j + 1 < s.size(); ++j) {
            if (s[j] != '?') continue;
            ++marks;
            if (marks == 1) {
                q1 = j;
            } else if (marks == 2) {
                q2 = j;
            } else {
                if (s[j + 1] == '=') close = j;
                break;
            }
        }
        if (close == std::string::npos) {
            // An unfinished word: the rest stays as it is, unconverted.
            result.append(s, start, std::string::npos);
            return result;
        }

        std::string_view prefix = std::string_view(s).substr(start, p - start);
        const std::string_view charset = std::string_view(s).substr(p + 2, q1 - p - 2);
        const std::string letter = UpperCase(std::string_view(s).substr(q1 + 1, q2 - q1 - 1));
        std::string data = s.substr(q2 + 1, close - q2 - 1);
        start = close + 2;

        if (letter == "Q") {
            data = DecodeQuotedPrintable(data, true);
            while (!data.empty() && static_cast<unsigned char>(data.back()) <= 32) data.pop_back();
        } else if (letter == "B") {
            data = Base64Decode(data);
        }
        if (!charset.empty() && mode != dmNone) {
            data = ConvertCharset(charset, "utf-8", data);
            if (mode == dmWideString) data = WideToNarrow(Utf8ToWide(data));
        }
        if (!result.empty() && prefix == " ") prefix = {};
        result += prefix;
        result += data;
    }
    std::string rest = s.substr(std::min(start, s.size()));
    if (convertRaw && HasNonAscii(rest, maAbove))
        rest = ConvertCharset(defaultCharset, "utf-8//ignore", rest);
    result += rest;
    return result;
}

std::string GetMessageFileCharset(std::string_view fileName) {
    const std::string contentType = GetFileHeaderField(fileName, "Content-Type: ");
    std::string charset;
    if (LowerCase(contentType).find("charset=") != std::string::npos)
        charset = Trim(GetHeaderParam("charset", contentType, ';', false));
    if (!charset.empty()) return charset;
    const std::string subject = GetFileHeaderField(fileName, "Subject: ");
    if (subject.find("=?") == std::string::npos) return {};
    return Trim(GetField(subject, 1, '?', false, true, true));
}

std::string CompactCharsetName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char ch : name) {
        if (ch == '-' || ch == '_' || ch == ' ') continue;
        out += LowerCaseChar(ch);
    }
    return out;
}

bool IsKnownCharset(std::string_view compactName) {
    if (compactName == "usascii" || compactName == "ibm852" || compactName == "xunknown")
        return true;
    for (const std::string_view prefix : {"iso8859", "windows", "utf", "ucs", "cp125", "iso10646"})
        if (compactName.starts_with(prefix)) return true;
    return false;
}

}  // namespace corvane
