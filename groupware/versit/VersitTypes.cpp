#include "groupware/versit/VersitTypes.h"

#include <algorithm>
#include <climits>

#include "crypto/hash/StringDigests.h"
#include "platform/codec/Base64.h"
#include "platform/codec/Charset.h"
#include "platform/mime/EncodedWords.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Longest segment of a folded value, and of a base64 line.
constexpr size_t kFoldBytes = 160;
constexpr size_t kBase64LineChars = 54;
// Attributes kept on one property; a line of nothing but ';' would
// otherwise cost far more memory than its bytes.
constexpr size_t kMaxVersitAttributes = 1000;

// A control character other than the tab and the line breaks: text values
// cannot carry it as it stands.
bool IsControlByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\t' && c != '\r' && c != '\n') || b == 0x7F;
}

bool IsUTF8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Whether 7-bit text needs quoted-printable: bytes of 128 or more, or a line
// break (a bare CR as well, which would break the line in the output).
bool NeedsQuotedPrintable(std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 128 || c == '\n' || c == '\r' || IsControlByte(c)) return true;
    }
    return false;
}

bool HasHighBytes(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

// Joins the segments of text cut at `width` bytes with CR LF and one blank.
// With utf8 a cut never falls inside a UTF-8 sequence.
std::string Fold(std::string_view text, size_t width, bool utf8) {
    if (text.size() <= width) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / width * 3 + 3);
    size_t start = 0;
    while (start < text.size()) {
        size_t cut = std::min(width, text.size() - start);
        if (utf8 && start + cut < text.size()) {
            size_t back = cut;
            while (back > 0 && cut - back < 4 && IsUTF8Continuation(text[start + back])) --back;
            // Only a run of continuation bytes longer than any sequence (not
            // UTF-8 at all) is cut where it stands.
            if (back > 0 && !IsUTF8Continuation(text[start + back])) cut = back;
        }
        if (start > 0) out += "\r\n ";
        out.append(text.substr(start, cut));
        start += cut;
    }
    return out;
}

}  // namespace

bool IsVersionNumber(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && text[i - 1] != '.') continue;
        if (c < '0' || c > '9') return false;
    }
    return true;
}

namespace {

// Writes a parameter value so that it cannot end the line or the value:
// a line break (CR LF, LF or a lone CR) becomes ^n, a caret ^^ and a double
// quote ^' (the caret escapes of vCard 4.0 and iCalendar), and other
// control characters but the tab are left out. The result is quoted when
// it holds ':', ';' or ',' (not for a comma of a List of words, which
// separates them). Dropped characters are counted in Dropped.
std::string SafeParameterValue(std::string_view value, int32_t& dropped, bool list = false) {
    std::string out;
    out.reserve(value.size() + 2);
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const auto b = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
            out += "^n";
        } else if (c == '^') {
            out += "^^";
        } else if (c == '"') {
            out += "^'";
        } else if ((b < 0x20 && c != '\t') || b == 0x7F) {
            ++dropped;
        } else {
            out += c;
        }
    }
    // The commas of a list of words (TYPE=WORK,VOICE) separate them.
    if (out.find_first_of(list ? ":;" : ":;,") != std::string::npos) return '"' + out + '"';
    return out;
}

// The caret escapes read back: ^n gives CR LF, ^^ a caret, ^' a double
// quote; a caret before anything else stays as it stands.
void UncaretParameterValue(std::string& value) {
    if (value.find('^') == std::string::npos) return;
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '^' && i + 1 < value.size()) {
            const char next = value[i + 1];
            if (next == 'n' || next == 'N') {
                out += "\r\n";
                ++i;
                continue;
            }
            if (next == '^' || next == '\'') {
                out += next == '^' ? '^' : '"';
                ++i;
                continue;
            }
        }
        out += c;
    }
    value = std::move(out);
}

}  // namespace

bool IsVersitName(std::string_view name, bool grouped) {
    if (name.empty()) return false;
    bool afterDot = true;
    for (const char c : name) {
        if (c == '.' && grouped && !afterDot) {
            afterDot = true;
            continue;
        }
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!word) return false;
        afterDot = false;
    }
    return !afterDot;
}

// The look-ahead shared by a level, its nested levels and its caller.
struct TVersitParser::ReadState {
    std::string_view text;
    size_t pos = 0;        // next byte to read
    bool needLine = true;  // false: `line` is pending
    std::string line;      // the look-ahead line
    size_t lineStart = 0;  // where `line` began in text
    int32_t linesRead = 0;
    int32_t depth = 0;
    bool truncated = false;
    bool malformed = false;

    // Reads the next physical line into `line`. False when the text is
    // exhausted, when only a remainder without line feed is left, or when
    // the line bound is reached.
    bool NextLine() {
        if (pos >= text.size()) return false;
        if (linesRead >= kMaxVersitLines) {
            truncated = true;
            pos = text.size();
            return false;
        }
        const size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) {
            pos = text.size();
            return false;
        }
        size_t end = lf;
        if (end > pos && text[end - 1] == '\r') --end;
        line.assign(text.substr(pos, end - pos));
        lineStart = pos;
        pos = lf + 1;
        ++linesRead;
        return true;
    }
};

TVersitParser::TVersitParser() {
    Format = vf8bit;
    MinVersion8bit.clear();
    PropertyFilter.clear();
    Clear(false);
}

void TVersitParser::Clear(bool /*full*/) {
    ObjectType.clear();
    ProdID.clear();
    ExtraText.clear();
    Items.clear();
    SourceText.clear();
}

bool TVersitParser::Parse(std::string_view text, bool keepNested, bool keepRaw) {
    std::string whole = Trim(text);
    whole += "\r\n";
    int32_t position = 0;
    bool needLine = true;
    std::string line;
    const bool begun = ParseLines(whole, position, needLine, line, keepNested, keepRaw);
    return begun && !Truncated && !Malformed;
}

bool TVersitParser::ParseLines(std::string_view text, int32_t& position, bool& needLine,
                               std::string& line, bool keepNested, bool keepRaw) {
    Clear(true);
    SourceText.assign(text);
    ReadState state;
    state.text = text;
    if (text.size() >= static_cast<size_t>(INT32_MAX)) {
        state.text = text.substr(0, INT32_MAX - 1);
        state.truncated = true;
    }
    state.pos = position > 0 ? static_cast<size_t>(position - 1) : 0;
    state.needLine = needLine;
    state.line = std::move(line);
    const bool begun = ReadLevel(state.text, state, keepNested, keepRaw);
    position = static_cast<int32_t>(std::min(state.pos, state.text.size()) + 1);
    needLine = state.needLine;
    line = std::move(state.line);
    Truncated = state.truncated;
    Malformed = state.malformed;
    return begun;
}

bool TVersitParser::ReadLevel(std::string_view text, ReadState& state, bool keepNested,
                              bool keepRaw) {
    bool begun = false;
    // The last well-formed VERSION of the level decides its form; a value
    // that is no version number is passed over.
    const TVersitFormat formatBefore = Format;
    while (state.pos < text.size() && !state.truncated && !state.malformed) {
        if (state.needLine && !state.NextLine()) break;
        state.needLine = true;
        if (state.line.empty()) continue;

        const size_t lineStart = state.lineStart;
        std::string current = std::move(state.line);
        state.line.clear();

        // Unfolding comes first: a fold may fall anywhere, inside the name
        // or before the ':' as well. Continuation lines join without
        // anything between the segments; the line that ends the run is the
        // next one handled.
        while (true) {
            if (!state.NextLine()) {
                state.needLine = true;
                break;
            }
            if (!state.line.empty() && (state.line[0] == ' ' || state.line[0] == '\t')) {
                current.append(state.line, 1);
                continue;
            }
            state.needLine = false;
            break;
        }

        const size_t colon = current.find(':');
        const size_t semi = current.find(';');
        char separator = ':';
        size_t at = colon;
        if (semi != std::string::npos && (colon == std::string::npos || semi < colon)) {
            separator = ';';
            at = semi;
        }
        const std::string name =
            UpperCase(Trim(at == std::string::npos ? std::string_view(current)
                                                   : std::string_view(current).substr(0, at)));
        std::string rawText = at == std::string::npos ? std::string() : current.substr(at + 1);

        if (name == "BEGIN" || name == "END") {
            // A component name is a name token as a whole: blanks around it
            // do not count, case does not matter, and anything else (a ';'
            // that would read back as a parameter) refuses the text.
            rawText = UpperCase(Trim(rawText));
            if (separator != ':' || !IsVersitName(rawText, false)) {
                state.malformed = true;
                break;
            }
        }

        if (name == "BEGIN") {
            if (!begun) {
                ObjectType = rawText;
                begun = true;
                continue;
            }
            if (state.depth + 1 >= kMaxVersitDepth) {
                state.truncated = true;
                break;
            }
            // The nested level reads again from its own BEGIN line, over the
            // same text and look-ahead; its items stay its own.
            state.pos = lineStart;
            state.needLine = true;
            state.line.clear();
            TVersitParser nested;
            nested.Format = Format;
            ++state.depth;
            nested.ReadLevel(text, state, keepNested, false);
            --state.depth;
            std::string nestedText(
                text.substr(lineStart, std::min(state.pos, text.size()) - lineStart));
            if (keepNested) {
                if (Items.size() >= static_cast<size_t>(kMaxVersitItems)) {
                    state.truncated = true;
                    break;
                }
                AddProperty(rawText, nestedText, veNone);
            } else if (!Items.empty() && Items.back().Value.empty()) {
                Items.back().Value = std::move(nestedText);
            }
            continue;
        }
        if (name == "END") break;
        if (name == "METHOD") {
            Method = rawText;
        } else if (name == "PRODID") {
            ProdID = rawText;
        } else if (name == "VERSION") {
            const std::string version = Trim(rawText);
            if (IsVersionNumber(version)) {
                Version = version;
                Format = formatBefore;
                if (!MinVersion8bit.empty() && !CompareVersions(version, MinVersion8bit, false))
                    Format = vf7bit;
            }
        } else {
            if (Items.size() >= static_cast<size_t>(kMaxVersitItems)) {
                state.truncated = true;
                break;
            }
            ReadProperty(name, separator, std::move(rawText), state, keepRaw);
        }
    }
    return begun;
}

void TVersitParser::ReadProperty(std::string_view name, char separator, std::string rawText,
                                 ReadState& state, bool keepRaw) {
    PVersitItem added = AddProperty(name, " ", veNone);
    if (added == nullptr) return;
    const size_t index = static_cast<size_t>(added - Items.data());
    std::string charset;
    TVersitEncoding encoding = veNone;
    TVersitAttributeList attributes;
    std::string valueText;
    bool valueFound = false;

    if (separator == ';') {
        bool quoted = false;
        size_t attrStart = 0;
        for (size_t i = 0; i < rawText.size(); ++i) {
            const char c = rawText[i];
            const bool escaped = i > 0 && rawText[i - 1] == '\\';
            if (c == '"' && !escaped) {
                quoted = !quoted;
                continue;
            }
            if ((c != ':' && c != ';') || quoted || escaped) continue;
            const std::string_view segment =
                std::string_view(rawText).substr(attrStart, i - attrStart);
            attrStart = i + 1;
            if (!segment.empty()) {
                const size_t eq1 = segment.find('=');
                const std::string attrName = UpperCase(Trim(segment.substr(0, eq1)));
                std::string attrValue;
                if (eq1 != std::string_view::npos) {
                    // The value is all after the first '=': base64 padding
                    // and URLs hold more.
                    attrValue = Trim(segment.substr(eq1 + 1));
                    std::erase(attrValue, '"');
                }
                if (attrName == "ENCODING") {
                    const std::string upper = UpperCase(attrValue);
                    if (upper == "B" || upper == "BASE64")
                        encoding = veBase64;
                    else if (upper == "QUOTED-PRINTABLE")
                        encoding = veQuoted;
                    else
                        encoding = veNone;
                } else if (attributes.size() < kMaxVersitAttributes) {
                    UnescapeVersitText(attrValue);
                    UncaretParameterValue(attrValue);
                    if (attrName == "CHARSET") charset = attrValue;
                    SetAttribute(attributes, attrName, attrValue, false);
                } else {
                    state.truncated = true;
                }
            }
            if (c == ':') {
                valueText = rawText.substr(i + 1);
                valueFound = true;
                break;
            }
        }
    }
    if (!valueFound) valueText = std::move(rawText);

    if (encoding == veQuoted) {
        // Soft line breaks: a value ending in '=' goes on on the next
        // physical line (the pending one first).
        while (!valueText.empty() && valueText.back() == '=') {
            valueText.pop_back();
            if (state.needLine && !state.NextLine()) break;
            state.needLine = true;
            if (state.line.empty()) break;
            valueText += state.line;
            if (state.line.back() != '=') break;
        }
    }
    if (encoding == veBase64) std::erase(valueText, ' ');
    std::string value = DecodeVersitValue(valueText, encoding == vePlain ? veNone : encoding);
    if (!charset.empty()) value = ConvertCharset(charset, "utf-8", value);

    TVersitItem& item = Items[index];
    item.Attributes = std::move(attributes);
    item.Encoding = encoding;
    if (keepRaw) item.RawValue = std::move(valueText);
    item.Value = std::move(value);
}

std::string DecodeVersitValue(std::string_view text, TVersitEncoding encoding) {
    std::string value(text);
    switch (encoding) {
        case veBase64:
            std::erase(value, ' ');
            return Base64Decode(value);
        case veQuoted: {
            UnescapeVersitText(value);
            const bool endsInBreak = !value.empty() && value.back() == '\n';
            value = DecodeQuotedPrintable(value, false);
            // The decoder ends its result with a line break of its own.
            if (!endsInBreak && value.size() >= 2 && value.ends_with("\r\n"))
                value.resize(value.size() - 2);
            return value;
        }
        case veNone:
            UnescapeVersitText(value);
            return value;
        default:
            return value;
    }
}

std::string TVersitParser::BuildText(bool /*full*/) {
    Refused = 0;
    std::string out;
    out.reserve(ExtraText.size() + Items.size() * 48 + 64);
    out += "BEGIN:" + ObjectType + "\r\n";
    if (!Method.empty()) out += "METHOD:" + Method + "\r\n";
    if (!Version.empty()) out += "VERSION:" + Version + "\r\n";
    if (!ProdID.empty()) out += "PRODID:" + ProdID + "\r\n";
    out += ExtraText;
    out += FormatProperties();
    out += "END:" + ObjectType + "\r\n";
    return out;
}

std::string TVersitParser::FormatProperty(PVersitItem item) {
    // A name that is no name token could end the line or start a parameter
    // of its own: such a property is not written at all.
    if (!IsVersitName(item->Name, true)) {
        ++Refused;
        return {};
    }
    std::string text = item->Name;
    std::string v;
    switch (item->Encoding) {
        case veBase64:
            // The older 7-bit versions name the encoding in full and know no
            // VALUE=BINARY.
            if (Format == vf7bit) {
                SetAttribute(item->Attributes, "ENCODING", "BASE64", false);
            } else {
                SetAttribute(item->Attributes, "ENCODING", "B", false);
                SetAttribute(item->Attributes, "VALUE", "BINARY", false);
            }
            v = Fold(Base64Encode(item->Value), kBase64LineChars, false);
            break;
        case vePlain:
            v = item->Value;
            break;
        default:
            v = Fold(EscapedVersitText(item->Value, Format), kFoldBytes, true);
            MarkEncoding(item, "");
            break;
    }
    for (const TVersitAttribute& a : item->Attributes) {
        if (!IsVersitName(a.Name, false)) {
            ++Refused;
            continue;
        }
        text += ';';
        text += a.Name;
        if (!a.Value.empty()) {
            text += '=';
            text += SafeParameterValue(a.Value, Refused, a.Name == "TYPE");
        } else if (Format == vf8bit && a.Name.starts_with("X-")) {
            // The current versions know no bare parameters: an empty value
            // is written as one.
            text += "=\"\"";
        }
    }
    text += ':';
    text += v;
    return text;
}

std::string TVersitParser::FormatProperties() {
    std::string out;
    const bool only = !PropertyFilter.empty() && PropertyFilter[0] == '+';
    for (TVersitItem& item : Items) {
        if (!PropertyFilter.empty()) {
            const bool listed = PropertyFilter.find(item.Name) != std::string::npos;
            if (listed != only) continue;
        }
        std::string line = FormatProperty(&item);
        if (line.empty()) continue;
        out += line;
        out += "\r\n";
    }
    return out;
}

PVersitItem TVersitParser::AddProperty(std::string_view name, std::string_view value,
                                       TVersitEncoding encoding) {
    if (value.empty()) return nullptr;
    TVersitItem& item = Items.emplace_back();
    item.Name.assign(name);
    item.Value.assign(value);
    item.Encoding = encoding;
    return &item;
}

void TVersitParser::SetAttribute(TVersitAttributeList& attributes, std::string_view name,
                                 std::string_view value, bool replace) {
    if (replace) {
        for (TVersitAttribute& a : attributes) {
            if (a.Name == name) {
                a.Value.assign(value);
                return;
            }
        }
    }
    attributes.push_back({std::string(name), std::string(value), {}, {}});
}

void TVersitParser::MarkEncoding(PVersitItem item, std::string_view text) {
    if (Format != vf7bit || item == nullptr) return;
    const std::string_view tested = text.empty() ? std::string_view(item->Value) : text;
    if (HasHighBytes(tested)) SetAttribute(item->Attributes, "CHARSET", "UTF-8", true);
    if (NeedsQuotedPrintable(tested))
        SetAttribute(item->Attributes, "ENCODING", "QUOTED-PRINTABLE", true);
}

bool TVersitParser::HasUnwritableNames() const {
    for (const TVersitItem& item : Items) {
        if (!IsVersitName(item.Name, true)) return true;
        for (const TVersitAttribute& a : item.Attributes)
            if (!IsVersitName(a.Name, false)) return true;
    }
    return false;
}

PVersitItem TVersitParser::FindItem(std::string_view name, PVersitItem after,
                                    std::string_view valueMD5) {
    std::string dotted = ".";
    dotted += name;
    bool passing = after != nullptr;
    for (TVersitItem& item : Items) {
        if (item.Name != name && item.Name.find(dotted) == std::string::npos) continue;
        if (passing) {
            if (&item == after) passing = false;
            continue;
        }
        if (!valueMD5.empty() && GetMD5Digest(item.Value, true) != valueMD5) continue;
        return &item;
    }
    return nullptr;
}

std::string TVersitParser::GetValue(std::string_view name, bool raw, PVersitItem* itemOut) {
    PVersitItem item = FindItem(name, nullptr, "");
    if (itemOut != nullptr) *itemOut = item;
    if (item == nullptr) return {};
    return raw ? item->RawValue : item->Value;
}

std::string GetItemAttribute(const TVersitItem& item, std::string_view name) {
    for (const TVersitAttribute& a : item.Attributes)
        if (a.Name == name) return a.Value;
    return {};
}

std::string AttributeValueOrName(const TVersitAttribute& attribute) {
    return attribute.Value.empty() ? attribute.Name : attribute.Value;
}

void GetItemBaseName(const TVersitItem& item, std::string& name) {
    const size_t dot = item.Name.find('.');
    if (dot == std::string::npos) {
        name = item.Name;
        return;
    }
    const size_t next = item.Name.find('.', dot + 1);
    name = Trim(std::string_view(item.Name).substr(
        dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1));
}

int32_t IndexOfText(const std::vector<std::string>& names, std::string_view text, bool& found) {
    const std::string wanted = UpperCase(text);
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].size() == text.size() && UpperCase(names[i]) == wanted) {
            found = true;
            return static_cast<int32_t>(i);
        }
    }
    found = false;
    return 0;
}

PVersitAttribute AppendAttribute(TVersitAttributeList& list, std::string_view name,
                                 std::string_view value, std::string_view propertyName,
                                 std::string_view valueDigest) {
    list.push_back({std::string(name), std::string(value), std::string(propertyName),
                    std::string(valueDigest)});
    return &list.back();
}

void EscapeVersitText(std::string& text, TVersitFormat format) {
    text = EscapedVersitText(text, format);
}

std::string EscapedVersitText(std::string_view text, TVersitFormat format) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 4);
    if (format == vf8bit) {
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\r') {
                if (i + 1 < text.size() && text[i + 1] == '\n') {
                    out += "\\n";
                    ++i;
                }
                continue;
            }
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            if (IsControlByte(c)) continue;
            if (c == ',' || c == ';' || c == '\\') out += '\\';
            out += c;
        }
        return out;
    }
    const std::string quoted =
        NeedsQuotedPrintable(text) ? EncodeQuotedChars(text, false, false) : std::string(text);
    for (char c : quoted) {
        if (c == '\\' || c == ';') out += '\\';
        out += c;
    }
    return out;
}

// Read left to right, so that an escaped backslash before 'n' ("\\n" as
// written for a backslash followed by the letter) stays a backslash and a
// letter, and a backslash before a line break escape ("\\\n") stays a
// backslash before a line break: the escaping above reads back unchanged.
void UnescapeVersitText(std::string& text) {
    if (text.find('\\') == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char next = text[++i];
        if (next == 'n' || next == 'N')
            out += "\r\n";
        else
            out += next;
    }
    text = std::move(out);
}

std::string QuoteAttributeValue(std::string_view value) {
    int32_t dropped = 0;
    return SafeParameterValue(value, dropped);
}

}  // namespace corvane
