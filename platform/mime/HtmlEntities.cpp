#include "platform/mime/HtmlEntities.h"

#include <algorithm>
#include <cstdint>

#include "platform/mime/HtmlText.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

struct NamedEntity {
    std::string_view Name;
    std::uint16_t CodePoint;
};

// HTML's Latin-1 entities, U+00A1 to U+00FF in code point order.
constexpr NamedEntity kLatin1Entities[] = {
    {"iexcl", 161},  {"cent", 162},   {"pound", 163},  {"curren", 164}, {"yen", 165},
    {"brvbar", 166}, {"sect", 167},   {"uml", 168},    {"copy", 169},   {"ordf", 170},
    {"laquo", 171},  {"not", 172},    {"shy", 173},    {"reg", 174},    {"macr", 175},
    {"deg", 176},    {"plusmn", 177}, {"sup2", 178},   {"sup3", 179},   {"acute", 180},
    {"micro", 181},  {"para", 182},   {"middot", 183}, {"cedil", 184},  {"sup1", 185},
    {"ordm", 186},   {"raquo", 187},  {"frac14", 188}, {"frac12", 189}, {"frac34", 190},
    {"iquest", 191}, {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194},  {"Atilde", 195},
    {"Auml", 196},   {"Aring", 197},  {"AElig", 198},  {"Ccedil", 199}, {"Egrave", 200},
    {"Eacute", 201}, {"Ecirc", 202},  {"Euml", 203},   {"Igrave", 204}, {"Iacute", 205},
    {"Icirc", 206},  {"Iuml", 207},   {"ETH", 208},    {"Ntilde", 209}, {"Ograve", 210},
    {"Oacute", 211}, {"Ocirc", 212},  {"Otilde", 213}, {"Ouml", 214},   {"times", 215},
    {"Oslash", 216}, {"Ugrave", 217}, {"Uacute", 218}, {"Ucirc", 219},  {"Uuml", 220},
    {"Yacute", 221}, {"THORN", 222},  {"szlig", 223},  {"agrave", 224}, {"aacute", 225},
    {"acirc", 226},  {"atilde", 227}, {"auml", 228},   {"aring", 229},  {"aelig", 230},
    {"ccedil", 231}, {"egrave", 232}, {"eacute", 233}, {"ecirc", 234},  {"euml", 235},
    {"igrave", 236}, {"iacute", 237}, {"icirc", 238},  {"iuml", 239},   {"eth", 240},
    {"ntilde", 241}, {"ograve", 242}, {"oacute", 243}, {"ocirc", 244},  {"otilde", 245},
    {"ouml", 246},   {"divide", 247}, {"oslash", 248}, {"ugrave", 249}, {"uacute", 250},
    {"ucirc", 251},  {"uuml", 252},   {"yacute", 253}, {"thorn", 254},  {"yuml", 255},
};
static_assert(std::size(kLatin1Entities) == 95);

// The UTF-8 form of a numeric reference. Code points beyond the 16-bit
// range are written as four-byte forms, so emoji and other supplementary
// characters come out right; other values keep their low 16 bits as one
// UTF-16 unit. A lone surrogate has no UTF-8 form and becomes U+FFFD, so
// the result stays valid UTF-8.
std::string NumericEntityText(std::int64_t value) {
    if (value >= 0x10000 && value <= 0x10FFFF) {
        const auto cp = static_cast<std::uint32_t>(value);
        std::string out(4, '\0');
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
        return out;
    }
    char16_t unit = static_cast<char16_t>(static_cast<std::uint64_t>(value) & 0xFFFF);
    if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
    return WideToUtf8(std::u16string_view(&unit, 1));
}

// The text of the entity Name, or false when it is not one we decode.
bool EntityText(std::string_view name, std::string& text) {
    if (name[0] == '#') {
        text = NumericEntityText(StrToNum(name.substr(1)));
        return true;
    }
    if (name == "amp") {
        text = '&';
    } else if (name == "quot") {
        text = '"';
    } else if (name == "apos") {
        text = '\'';
    } else if (name == "lt") {
        text = '<';
    } else if (name == "gt") {
        text = '>';
    } else if (name == "nbsp") {
        text = ' ';
    } else {
        const auto* it = std::find_if(std::begin(kLatin1Entities), std::end(kLatin1Entities),
                                      [name](const NamedEntity& e) { return e.Name == name; });
        if (it == std::end(kLatin1Entities)) return false;
        const char16_t unit = it->CodePoint;
        text = WideToUtf8(std::u16string_view(&unit, 1));
    }
    return true;
}

}  // namespace

std::string DecodeHTMLEntities(std::string_view text, std::string_view /*unused*/) {
    if (text.size() < 2 || text.find('&') == std::string_view::npos) return std::string(text);
    // One pass from the end: Rev holds the text after the scan position in
    // reverse order (its back is the next character), so a replacement is
    // never scanned again and every step is O(1).
    std::string rev;
    rev.reserve(text.size());
    rev += text.back();
    std::string replacement;
    for (std::size_t i = text.size() - 1; i-- > 0;) {
        const char ch = text[i];
        if (ch != '&') {
            rev += ch;
            continue;
        }
        const std::size_t window = std::min<std::size_t>(8, rev.size());
        std::size_t semi = 0;
        while (semi < window && rev[rev.size() - 1 - semi] != ';') ++semi;
        if (semi == 0 || semi == window) {
            rev += ch;
            continue;
        }
        std::string name(semi, '\0');
        for (std::size_t t = 0; t < semi; ++t) name[t] = rev[rev.size() - 1 - t];
        if (!EntityText(name, replacement)) {
            rev += ch;
            continue;
        }
        rev.resize(rev.size() - semi - 1);
        rev.append(replacement.rbegin(), replacement.rend());
    }
    std::reverse(rev.begin(), rev.end());
    return rev;
}

std::string StripXMLTags(std::string_view text, bool appendLink, bool spaceForBreaks,
                         bool decodeEntities) {
    std::string s(text);
    if (appendLink && LowerCase(s).find("http://") != std::string::npos) {
        const std::string link = ExtractUrl(s, "http://", 0, false);
        s += ' ';
        s += link;
    }
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t lt = s.find('<', i);
        if (lt == std::string::npos) {
            out.append(s, i, std::string::npos);
            break;
        }
        out.append(s, i, lt - i);
        std::size_t start = lt;
        for (;;) {
            const std::size_t j = s.find_first_of("<>", start + 1);
            if (j == std::string::npos) {
                // A '<' without a later '>' stays, and so does all after it.
                out.append(s, start, std::string::npos);
                i = s.size();
                break;
            }
            if (s[j] == '<') {
                out.append(s, start, j - start);
                start = j;
                continue;
            }
            if (spaceForBreaks) {
                const std::string inner =
                    LowerCase(std::string_view(s).substr(start + 1, j - start - 1));
                if (inner == "br" || inner == "br/") out += ' ';
            }
            i = j + 1;
            break;
        }
    }
    if (decodeEntities && out.find('&') != std::string::npos) return DecodeHTMLEntities(out);
    return out;
}

}  // namespace corvane
