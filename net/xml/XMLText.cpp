#include "net/xml/XMLText.h"

#include <algorithm>
#include <climits>

#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

bool IsElementDelimiter(char c) noexcept {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>';
}

std::int32_t ToPosition(std::size_t pos) noexcept {
    return static_cast<std::int32_t>(std::min<std::size_t>(pos, INT32_MAX));
}

// The search of XMLTypeNextElement over a view: Position is the 1-based
// cursor, updated as the record's is.
bool NextElement(std::string_view s, std::string_view t, std::int32_t& position, std::string& value,
                 bool wholeElement, TXMLEncodeType decodeType) {
    value.clear();
    std::string opening;
    opening.reserve(t.size() + 1);
    opening += '<';
    opening += t;
    const std::size_t afterName = opening.size();  // offset of the delimiter

    std::size_t tagStart = std::string_view::npos;
    if (position == 0) {
        const std::size_t p = s.find(opening);
        if (p != std::string_view::npos && p + afterName < s.size() &&
            IsElementDelimiter(s[p + afterName]))
            tagStart = p;
    }
    if (tagStart == std::string_view::npos) {
        // A tag counts only when its delimiter is not the text's last
        // character.
        std::size_t from = static_cast<std::size_t>(std::max<std::int32_t>(position, 0));
        for (;;) {
            const std::size_t p = s.find(opening, from);
            if (p == std::string_view::npos || p + afterName + 1 >= s.size()) return false;
            if (IsElementDelimiter(s[p + afterName])) {
                tagStart = p;
                break;
            }
            from = p + 1;
        }
    }

    const std::size_t gt = s.find('>', tagStart + afterName);
    if (gt == std::string_view::npos) {
        // No end tag can follow a tag that is never closed.
        position = ToPosition(s.size());
        return false;
    }
    position = ToPosition(gt + 1);
    if (s[gt - 1] == '/') {
        if (wholeElement) value.assign(s.substr(tagStart, gt - tagStart + 1));
        return true;
    }
    std::string closing;
    closing.reserve(t.size() + 3);
    closing += "</";
    closing += t;
    closing += '>';
    const std::size_t close = s.find(closing, gt + 1);
    if (close == std::string_view::npos) return false;
    const std::size_t end = close + closing.size();  // behind the closing '>'
    if (wholeElement)
        value.assign(s.substr(tagStart, end - tagStart));
    else
        value.assign(s.substr(gt + 1, close - gt - 1));
    position = ToPosition(end);
    if (decodeType != xetNone && !value.empty()) value = XMLDecode(value, decodeType);
    return true;
}

}  // namespace

bool XMLTypeInit(TXMLType& xml, std::string_view text, std::string_view tagName) {
    xml = TXMLType();
    xml.Text.assign(text);
    xml.TagName.assign(tagName);
    xml.Position = 0;
    return true;
}

bool XMLTypeLoadFromFile(TXMLType& xml, std::string_view fileName) {
    xml = TXMLType();
    if (fileName.empty()) return false;
    TBinaryFile f;
    AssignFileName(f, fileName);
    if (!f.Reset(1, fmOpenRead)) return false;
    std::string text;
    char buffer[65536];
    for (;;) {
        std::int32_t got = 0;
        if (!f.BlockRead(buffer, static_cast<std::int32_t>(sizeof buffer), got) || got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    f.Close();
    return XMLTypeInit(xml, text, {});
}

bool XMLTypeSetTagName(TXMLType& xml, std::string_view tagName) {
    xml.TagName.assign(tagName);
    xml.Position = 0;
    return true;
}

bool XMLTypeGetElement(TXMLType& xml, std::string_view tagName, std::string& value,
                       bool wholeElement, TXMLEncodeType decodeType) {
    value.clear();
    xml.Position = 0;
    xml.TagName.assign(tagName);
    return XMLTypeNextElement(xml, value, wholeElement, decodeType);
}

bool XMLTypeNextElement(TXMLType& xml, std::string& value, bool wholeElement,
                        TXMLEncodeType decodeType) {
    return NextElement(xml.Text, xml.TagName, xml.Position, value, wholeElement, decodeType);
}

bool XMLTypeReadTagName(TXMLType& xml, std::string& tagName) {
    const std::string_view s = xml.Text;
    const std::size_t from = static_cast<std::size_t>(std::max<std::int32_t>(xml.Position, 1) - 1);
    const std::size_t lt = s.find('<', from);
    if (lt == std::string_view::npos) return false;
    // A '<' without a delimiter after it is skipped, but then no later '<'
    // has one either.
    const std::size_t delim = s.find_first_of(" />", lt + 1);
    if (delim == std::string_view::npos) return false;
    tagName.assign(s.substr(lt + 1, delim - lt - 1));
    xml.Position = ToPosition(delim + 2);
    return true;
}

bool XMLTypeNextTagName(TXMLType& xml, std::string& tagName) {
    tagName.clear();
    xml.Position = 0;
    xml.TagName.clear();
    return XMLTypeReadTagName(xml, tagName);
}

bool XMLTypeFree(TXMLType& xml) {
    std::string().swap(xml.TagName);
    std::string().swap(xml.Text);
    return true;
}

std::string GetXMLValue(std::string_view xml, std::string_view tagName, bool wholeElement,
                        TXMLEncodeType decodeType) {
    std::int32_t position = 0;
    std::string value;
    if (!NextElement(xml, tagName.substr(0, 255), position, value, wholeElement, decodeType))
        return std::string();
    return value;
}

std::string GetXMLValues(std::string_view xml, std::string_view tagName, bool wholeElement,
                         bool stripLastSeparator, TXMLEncodeType decodeType) {
    std::string result;
    std::string value;
    std::int32_t position = 0;
    const std::string_view name = tagName.substr(0, 255);
    while (NextElement(xml, name, position, value, wholeElement, decodeType)) {
        result += value;
        result += ";;";
    }
    if (stripLastSeparator && result.size() >= 2) result.resize(result.size() - 2);
    return result;
}

std::string GetFirstTagName(std::string_view text) {
    const std::size_t lt = text.find('<');
    const std::size_t start = lt == std::string_view::npos ? 0 : lt + 1;
    const std::size_t delim = text.find_first_of(" />", start);
    if (delim == std::string_view::npos) return std::string();
    return std::string(text.substr(start, delim - start));
}

std::string GetTagAttribute(std::string_view tagText, std::string_view attributeName,
                            TXMLEncodeType decodeType) {
    TXMLAttributes attributes;
    ParseXMLAttributes(tagText, attributes, decodeType, attributeName);
    return attributes.empty() ? std::string() : attributes.front().Value;
}

std::string XMLBoolToStr(bool value) {
    return value ? "1" : "0";
}

bool XMLStrToBool(std::string_view value) {
    return SameText(value, "true") || value == "1";
}

std::string XMLIntToStr(std::int64_t value) {
    return value == 0 ? std::string() : IntToStr(value);
}

}  // namespace corvane
