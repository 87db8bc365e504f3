#include "platform/mime/HtmlText.h"

#include <unordered_set>

#include "platform/codec/Charset.h"
#include "platform/mime/HtmlEntities.h"
#include "platform/text/AsciiChars.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kShortStringMax = 255;
const std::string kCrLf = "\r\n";

bool IsUrlSafe(char c, bool keepSlash) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || (keepSlash && c == '/');
}

// Appends S percent-encoded to Out: runs of safe bytes are copied whole.
void PercentEncodeInto(std::string& out, std::string_view s, bool keepSlash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char ch = s[i];
        if (IsUrlSafe(ch, keepSlash)) continue;
        out.append(s.data() + run, i - run);
        const auto c = static_cast<unsigned char>(ch);
        const char escape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
        out.append(escape, 3);
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
}

std::string PercentEncode(std::string_view s, bool keepSlash) {
    std::string out;
    out.reserve(s.size());
    PercentEncodeInto(out, s, keepSlash);
    return out;
}

bool IsRtfDelimiter(char c) {
    return c == '\\' || c == '{' || c == '}';
}

// Whether Token is a Unicode escape "u", an optional '-' and digits.
bool IsRtfUnicodeEscape(const std::string& token) {
    if (token.size() < 2 || token[0] != 'u') return false;
    const std::size_t digit = token[1] == '-' ? 2 : 1;
    return digit < token.size() && token[digit] >= '0' && token[digit] <= '9';
}

// A Unicode escape "u<number>" with its replacement character: the number
// (signed 16-bit, as RTF writes code points above 32767) gives one unit,
// the replacement is skipped and any text after it kept, so neither the
// character nor the text that follows is lost. Returns true when the
// replacement is still to come, as the hex escape of the next token.
bool AddRtfUnicodeEscape(const std::string& token, std::u16string& out) {
    std::size_t end = token[1] == '-' ? 2 : 1;
    while (end < token.size() && token[end] >= '0' && token[end] <= '9') ++end;
    const std::int32_t value = StrToNum(std::string_view(token).substr(1, end - 1));
    out += static_cast<char16_t>(static_cast<std::uint32_t>(value) & 0xFFFF);
    std::string_view rest = std::string_view(token).substr(end);
    if (rest.starts_with(' ')) rest.remove_prefix(1);  // the control word's delimiter
    if (rest.empty()) return true;
    out += NarrowToWide(rest.substr(1));
    return false;
}

void ProcessRtfToken(const std::string& token, std::u16string& out, bool& skipReplacement) {
    const bool skip = skipReplacement;
    skipReplacement = false;
    if (skip && token[0] == '\'' && token.size() >= 3) {
        // The hex-escaped replacement of the Unicode escape before it.
        out += NarrowToWide(std::string_view(token).substr(3));
        return;
    }
    if (IsRtfUnicodeEscape(token)) {
        skipReplacement = AddRtfUnicodeEscape(token, out);
        return;
    }
    if (token == "par") {
        out += u"\r\n";
    } else if (token[0] == '\'' && token.size() > 2) {
        out += static_cast<char16_t>(HexToInt(std::string_view(token).substr(1, 2)) & 0xFF);
        out += NarrowToWide(std::string_view(token).substr(3));
    } else if (token.starts_with("HYPERLINK")) {
        // The link target of a field; its visible text follows in a group.
    } else if ((token.find(' ') == std::string::npos && !token.starts_with("par")) ||
               token == "pard" || token.back() == ';') {
        // Control words, font and colour table entries.
    } else if (token.starts_with("par")) {
        out += u"\r\n";
        out += NarrowToWide(std::string_view(token).substr(std::min<std::size_t>(4, token.size())));
    } else {
        out += NarrowToWide(std::string_view(token).substr(token.find(' ') + 1));
    }
}

// The document without its CR LF pairs, which RTF ignores. A CR LF that
// ends a control word is its delimiter, so it becomes the blank that
// delimits it: \par, CR LF and "Next" must not read as the word "parNext".
std::string DropRtfLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t wordStart = std::string::npos;  // the backslash of the control word read
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            if (wordStart != std::string::npos && out.size() > wordStart + 1) out += ' ';
            wordStart = std::string::npos;
            ++i;
            continue;
        }
        const bool wordChar = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                              (ch >= '0' && ch <= '9') || ch == '-';
        if (ch == '\\')
            wordStart = out.size();
        else if (!wordChar)
            wordStart = std::string::npos;
        out += ch;
    }
    return out;
}

}  // namespace

std::string HtmlToText(std::string_view html, std::string_view charset) {
    if (html.empty()) return {};
    std::string s = StrReplace(html, "\r\n", "", ReplaceAll);
    s = StrReplace(s, "<br>", "\r\n", ReplaceAll | IgnoreCase);
    s = StrReplace(s, "<br/>", "\r\n", ReplaceAll | IgnoreCase);
    s = StrReplace(s, "&nbsp;", " ", ReplaceAll | IgnoreCase);
    s = StripXMLTags(s, false, true, false);
    if (!charset.empty()) s = ConvertCharset(charset, "utf-8", s);
    if (s.find('&') != std::string::npos) s = DecodeHTMLEntities(s, charset);
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        if (ch == ' ' && !out.empty() && out.back() == ' ') continue;
        out += ch;
    }
    return out;
}

std::string RtfToText(std::string_view text) {
    if (text.empty()) return {};
    if (!text.starts_with("{\\rtf1")) return std::string(text);
    const std::string s =
        text.find('\n') == std::string_view::npos ? std::string(text) : DropRtfLineBreaks(text);

    std::u16string out;
    std::string token;
    bool open = false;
    bool skipReplacement = false;
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (IsRtfDelimiter(s[i])) {
            open = true;
            token.clear();
        }
        if (i + 1 >= n) break;  // the last token is never processed
        if (IsRtfDelimiter(s[i + 1])) {
            if (open && !token.empty()) ProcessRtfToken(token, out, skipReplacement);
            open = false;
        } else if (open) {
            token += s[i + 1];
        }
    }
    return WideToUtf8(out);
}

std::string URLEncode(std::string_view s) {
    return PercentEncode(s, true);
}

void AppendURLEncoded(std::string& out, std::string_view s) {
    PercentEncodeInto(out, s, true);
}

std::string URLEncodeComponent(std::string_view s) {
    return PercentEncode(s, false);
}

std::string URLDecode(std::string_view text, bool keepPlus) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '%' && i + 2 < text.size() && IsAsciiHexDigit(text[i + 1]) &&
            IsAsciiHexDigit(text[i + 2])) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else if (ch == '+' && !keepPlus) {
            out += ' ';
        } else {
            out += ch;
        }
    }
    return out;
}

std::string ExtractUrl(std::string_view text, std::string_view prefix, std::int32_t startPos,
                       bool wholeUrl) {
    if (prefix.empty()) prefix = "http://";
    const std::string_view shortPrefix = prefix.substr(0, std::min(prefix.size(), kShortStringMax));
    std::size_t p;  // 0-based start of the prefix
    if (startPos > 0) {
        p = static_cast<std::size_t>(startPos) - 1;
    } else if (startPos == 0) {
        p = LowerCase(text).find(shortPrefix);
        if (p == std::string::npos) return {};
    } else {
        return {};
    }
    const std::size_t scan = p + shortPrefix.size();
    if (scan >= text.size()) return {};
    const std::string_view terminators = wholeUrl ? "\n \"<" : " \"/";
    // A terminator in the last position stays part of the URL.
    std::size_t end = text.size();
    const std::size_t t = text.substr(0, text.size() - 1).find_first_of(terminators, scan);
    if (t != std::string_view::npos) end = t;
    return URLDecode(Trim(text.substr(p, end - p)), false);
}

std::string ExtractUrls(std::string_view text) {
    // Every occurrence of a prefix starts a URL, also one inside an earlier
    // URL, so a hostile text of prefixes alone would make the list grow
    // with the square of its length. URLs are therefore read up to
    // 8,192 characters, and at most 1,000 are listed.
    constexpr std::size_t kMaxUrlLength = 8192;
    constexpr int kMaxUrlCount = 1000;
    std::string out;
    int count = 0;
    for (const std::string_view prefix : {"https://", "http://", "ftp://", "mailto:"}) {
        std::size_t p = text.find(prefix);
        while (p != std::string_view::npos && count < kMaxUrlCount) {
            const std::string_view window = text.substr(0, p + kMaxUrlLength);
            out += ExtractUrl(window, prefix, static_cast<std::int32_t>(p + 1), true);
            out += kCrLf;
            ++count;
            p = text.find(prefix, p + prefix.size());
        }
    }
    if (!out.empty()) return out;
    const std::size_t w = text.find("www");
    if (w == std::string_view::npos) return out;
    const std::size_t lf = text.find('\n', w);
    std::string u = "http://";
    u += text.substr(w, lf == std::string_view::npos ? std::string_view::npos : lf - w);
    u = ExtractUrl(u, {}, 0, false);
    const std::size_t lastDot = u.rfind('.');
    const std::size_t firstDot = u.find('.');
    // At least two characters after the last dot, the first dot at
    // position 3 or later (1-based).
    if (lastDot != std::string::npos && u.size() - (lastDot + 1) >= 2 && firstDot + 1 >= 3) {
        out += u;
        out += kCrLf;
    }
    return out;
}

std::string GetOrSetUrlParam(std::string_view name, std::string_view params, char delim,
                             bool setMode, std::string_view newValue, bool ignoreCase) {
    std::string key(1, delim);
    key += name;
    key += '=';
    // Case-insensitive matching lower-cases both the text and the name.
    const std::size_t hit =
        ignoreCase ? LowerCase(params).find(LowerCase(key)) : std::string(params).find(key);
    bool found = hit != std::string::npos;
    std::size_t itemStart = 0;   // 0-based start of the removable span
    std::size_t valueStart = 0;  // 0-based start of the value
    if (found) {
        itemStart = hit;
        valueStart = hit + key.size();
    } else if (params.size() > name.size() && SameText(params.substr(0, name.size()), name) &&
               params[name.size()] == '=') {
        found = true;
        itemStart = 0;
        valueStart = name.size() + 1;
    }
    std::size_t valueEnd = params.size();
    if (found) {
        const std::size_t d = params.find(delim, valueStart);
        if (d != std::string_view::npos) valueEnd = d;
    }

    if (!setMode) {
        if (!found) return {};
        return URLDecode(params.substr(valueStart, valueEnd - valueStart), false);
    }
    std::string out;
    if (found) {
        if (!newValue.empty()) {
            out = params.substr(0, valueStart);
            out += URLEncode(newValue);
        } else {
            out = params.substr(0, itemStart);
        }
        out += params.substr(valueEnd);
        return out;
    }
    const std::string item = std::string(name) + "=" + URLEncode(newValue);
    if (params.empty()) return item;
    out = params;
    if (params.back() == delim) {
        out += item;
        out += delim;
    } else {
        out += delim;
        out += item;
    }
    return out;
}

std::string RemoveDuplicateQueryParams(std::string_view query) {
    TStringArray items;
    SplitToArray(query, '&', items, false);
    std::unordered_set<std::string> seen;
    std::string out;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        // Names compare without regard to ASCII case.
        std::string name = LowerCase(Trim(std::string_view(*it).substr(0, it->find('='))));
        if (!seen.insert(std::move(name)).second) continue;
        out += *it;
        out += '&';
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::string NormalizePathPattern(std::string_view path, bool emptyIsRoot) {
    if (path == "*") return std::string(path);
    if (path.empty()) return emptyIsRoot ? "/" : "";
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    if (s.back() != '*' && s.back() != '/') s += '/';
    if (s.front() != '*' && s.front() != '/') s.insert(s.begin(), '/');
    return s;
}

std::string RemoveDotDotSegments(std::string_view path) {
    std::string s(path.substr(0, std::min(path.size(), kShortStringMax)));
    for (;;) {
        std::size_t p = s.find("../");
        if (p == std::string::npos) p = s.find("..\\");
        if (p == std::string::npos) break;
        s.erase(p, 3);
        // N: the slashes among the first P (1-based) characters.
        const std::size_t head = std::min(p + 1, s.size());
        const auto n = static_cast<std::int32_t>(std::count(s.begin(), s.begin() + head, '/'));
        if (n > 2) {
            // Cut before the (N-1)-th slash, keep one slash and the rest
            // from field N on.
            std::size_t cut = 0;
            for (std::int32_t seen = 0; cut < s.size(); ++cut)
                if (s[cut] == '/' && ++seen == n - 1) break;
            s = s.substr(0, cut) + "/" + GetField(s, n, '/', true, true, true);
        } else if (n == 2) {
            s = '/' + GetField(s, 2, '/', true, true, true);
        }
    }
    return s;
}

}  // namespace corvane
