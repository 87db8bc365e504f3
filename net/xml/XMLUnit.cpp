#include "net/xml/XMLUnit.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/os/WholeFile.h"
#include "platform/rtl/Exception.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kCRLF = "\r\n";

bool IsNameChar(char ch) noexcept {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           ch == '-' || ch == '.' || ch == ':' || ch == '_';
}

// An XML name as the attribute reader takes it: a letter, '_' or ':' (or a
// byte of a UTF-8 character) first, then name characters.
bool IsXMLName(std::string_view name) noexcept {
    if (name.empty()) return false;
    const auto high = [](char c) { return static_cast<unsigned char>(c) >= 128; };
    const char first = name.front();
    if (!high(first) && !((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') ||
                          first == '_' || first == ':'))
        return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return high(c) || IsNameChar(c); });
}

bool HasHighByte(std::string_view s) noexcept {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

// UTF-8 read with Utf8ToWide's lenient rules (continuation bits are not
// checked, a form cut off by the end is dropped), each character written as
// one byte, '?' above 255. A four-byte form is read as one character (and
// so gives '?'); read as a three-byte form its last byte would swallow the
// character after it.
std::string Utf8ToLatin1(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i++]);
        if (c < 128) {
            out += static_cast<char>(c);
            continue;
        }
        if (c >= 0xF0 && c <= 0xF7) {
            if (n - i < 3) break;
            i += 3;
            out += '?';
            continue;
        }
        --i;
        std::uint32_t unit = 0;
        if (!NextLenientUtf8Unit(s, i, unit)) break;
        out += unit < 256 ? static_cast<char>(unit) : '?';
    }
    return out;
}

void AppendDecimal(std::string& out, unsigned value) {
    if (value >= 10) out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

// Frees a list of children without recursion: every node is emptied of its
// own children before it is destroyed.
void FreeChildren(TXMLChildren& children) {
    TXMLChildren pending = std::move(children);
    children.clear();
    while (!pending.empty()) {
        std::unique_ptr<TXMLObject> node = std::move(pending.back());
        pending.pop_back();
        if (!node) continue;
        for (auto& child : node->Children) pending.push_back(std::move(child));
        node->Children.clear();
    }
}

// Makes Dst a deep copy of Src without recursion. Dst has no children.
void CopyTree(TXMLObject& dst, const TXMLObject& src) {
    std::vector<std::pair<TXMLObject*, const TXMLObject*>> work{{&dst, &src}};
    while (!work.empty()) {
        auto [d, s] = work.back();
        work.pop_back();
        d->Attributes = s->Attributes;
        d->Value = s->Value;
        d->Name = s->Name;
        d->HasPrefix = s->HasPrefix;
        d->ObjectType = s->ObjectType;
        d->Children.reserve(s->Children.size());
        for (const auto& child : s->Children) {
            if (!child) continue;
            d->Children.push_back(std::make_unique<TXMLObject>());
            work.emplace_back(d->Children.back().get(), child.get());
        }
    }
}

bool NameMatches(const TXMLObject& child, std::string_view name) {
    if (child.Name == name) return true;
    if (!child.HasPrefix) return false;
    const std::string_view full = child.Name;
    const std::size_t first = full.find(':');
    if (first == std::string_view::npos) return false;
    const std::size_t second = full.find(':', first + 1);
    const std::string_view local = second == std::string_view::npos
                                       ? full.substr(first + 1)
                                       : full.substr(first + 1, second - first - 1);
    return local == name;
}

// A child condition "[child][@attr]=value", read once.
struct ChildCondition {
    std::string childName;
    std::string attrName;
    bool hasAttr = false;
    std::string expected;

    explicit ChildCondition(std::string_view condition) {
        const std::size_t eq = condition.find('=');
        const std::string_view left = TrimView(condition.substr(0, eq));
        std::string_view right;
        if (eq != std::string_view::npos) {
            right = condition.substr(eq + 1);
            right = right.substr(0, right.find('='));
        }
        expected.reserve(right.size());
        for (char c : right)
            if (c != '"') expected += c;
        const std::size_t at = left.find('@');
        if (at == std::string_view::npos) {
            childName = left;
        } else {
            childName = left.substr(0, at);
            attrName = left.substr(at + 1);
            hasAttr = true;
        }
    }

    bool Matches(const TXMLObject& candidate) const {
        const TXMLObject* target =
            childName.empty() ? &candidate : candidate.FindChild(childName, {});
        if (!target) return false;
        if (hasAttr) return target->GetAttribute(attrName, xetBoth) == expected;
        return target->Value == expected;
    }
};

// One step of a path: name, attribute and condition.
struct PathStep {
    std::string_view name;
    std::string_view attr;
    std::string_view condition;
};

PathStep ReadPathStep(std::string_view step) {
    PathStep result;
    std::string_view head = step;
    const std::size_t lb = step.find('[');
    if (lb != std::string_view::npos) {
        head = step.substr(0, lb);
        const std::string_view rest = step.substr(lb + 1);
        const std::size_t rb = rest.rfind(']');
        if (rb != std::string_view::npos && rb + 1 < rest.size() && rest[rb + 1] == '@') {
            // name[cond]@attr
            result.condition = rest.substr(0, rb);
            result.attr = rest.substr(rb + 2);
        } else {
            // The condition runs to the step's last character, which is
            // dropped (normally the ']').
            result.condition = rest.substr(0, rest.empty() ? 0 : rest.size() - 1);
        }
    }
    const std::size_t at = head.find('@');
    if (at == std::string_view::npos) {
        result.name = head;
    } else {
        result.name = head.substr(0, at);
        if (result.attr.empty()) result.attr = head.substr(at + 1);
    }
    return result;
}

// The path split at every '/' that is not inside a closed [...], each step
// trimmed, empty steps dropped.
std::vector<std::string_view> SplitPath(std::string_view path) {
    std::vector<std::string_view> steps;
    const std::size_t lastClose = path.rfind(']');
    std::size_t start = 0;
    std::size_t i = 0;
    while (i <= path.size()) {
        if (i < path.size() && path[i] == '[' && lastClose != std::string_view::npos &&
            i < lastClose) {
            i = path.find(']', i + 1) + 1;
            continue;
        }
        if (i == path.size() || path[i] == '/') {
            const std::string_view step = TrimView(path.substr(start, i - start));
            if (!step.empty()) steps.push_back(step);
            start = i + 1;
        }
        ++i;
    }
    return steps;
}

// What FindSameChild compares: the name and the decoded "ID" and "id"
// attributes, each after its length so that no two triples share a key.
std::string SameChildKey(const TXMLObject& node) {
    std::string key;
    for (const std::string& part :
         {node.Name, node.GetAttribute("ID", xetBoth), node.GetAttribute("id", xetBoth)}) {
        key += std::to_string(part.size());
        key += ':';
        key += part;
    }
    return key;
}

// Writes the attributes of a tag. A stored value holding a double quote
// (an apostrophe-quoted value read from text) is written with &quot; in its
// place, so the written tag reads back with the same value.
void AppendAttributes(std::string& out, const TXMLAttributes& attributes) {
    for (const TXMLAttribute& a : attributes) {
        out += ' ';
        out += a.Name;
        out += "=\"";
        if (a.Value.find('"') == std::string::npos) {
            out += a.Value;
        } else {
            for (char c : a.Value) {
                if (c == '"')
                    out += "&quot;";
                else
                    out += c;
            }
        }
        out += '"';
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Coding

std::string XMLEncode(std::string_view text, TXMLEncodeType encodeType, bool keepApostrophe) {
    if (encodeType == xetNone) return std::string(text);
    std::string out;
    if (encodeType == xetBoth || encodeType == xetXML) {
        out.reserve(text.size() + text.size() / 8);
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 32) {
                out += "&#";
                AppendDecimal(out, c);
                out += ';';
                continue;
            }
            switch (ch) {
                case '"':
                    out += "&quot;";
                    break;
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '\'':
                    if (keepApostrophe)
                        out += ch;
                    else
                        out += "&apos;";
                    break;
                default:
                    out += ch;
            }
        }
    } else {
        out.assign(text);
    }
    if ((encodeType == xetBoth || encodeType == xetCharset) && HasHighByte(out))
        return Latin1ToUtf8(out);
    return out;
}

std::string XMLDecode(std::string_view text, TXMLEncodeType decodeType) {
    if (decodeType == xetNone) return std::string(text);
    std::string out;
    if ((decodeType == xetBoth || decodeType == xetXML) && text.find('&') != std::string_view::npos)
        out = DecodeHTMLEntities(text);
    else
        out.assign(text);
    if ((decodeType == xetBoth || decodeType == xetCharset) && HasHighByte(out))
        return Utf8ToLatin1(out);
    return out;
}

bool ParseXMLAttributes(std::string_view tagText, TXMLAttributes& attributes,
                        TXMLEncodeType decodeType, std::string_view onlyName) {
    if (tagText.size() <= 2) return true;
    attributes.clear();
    // States: 0 before the tag, 1 in the tag name, 2 between attributes,
    // 3 in an attribute name, 4 after '=', 5 in a quoted value.
    int state = 0;
    char quote = 0;
    std::size_t nameStart = 0;
    std::size_t valueStart = 0;
    std::string_view name;
    for (std::size_t i = 0; i < tagText.size(); ++i) {
        const char c = tagText[i];
        switch (c) {
            case '<':
                if (state == 0) state = 1;
                break;
            // Line ends separate the tag name from its attributes as blanks
            // do; a peer may break a long tag after its name.
            case '\t':
            case ' ':
            case '\r':
            case '\n':
                if (state == 1) state = 2;
                break;
            case '=':
                if (state == 3) {
                    name = tagText.substr(nameStart, i - nameStart);
                    state = 4;
                }
                break;
            case '"':
            case '\'':
                if (state == 4) {
                    quote = c;
                    valueStart = i + 1;
                    state = 5;
                } else if (state == 5 && c == quote) {
                    // A pair whose name is no XML name is left out: kept, it
                    // would be written as it stands and make the text
                    // unreadable (or read back as another tree).
                    const std::string_view trimmed = TrimView(name);
                    if (IsXMLName(trimmed) && (onlyName.empty() || trimmed == onlyName)) {
                        const std::string_view raw = tagText.substr(valueStart, i - valueStart);
                        attributes.push_back({std::string(trimmed),
                                              decodeType == xetNone ? std::string(raw)
                                                                    : XMLDecode(raw, decodeType)});
                    }
                    state = 2;
                }
                break;
            case '/':
            case '>':
                if (state == 1 || state == 2) return true;
                break;
            default:
                if (state == 2) {
                    nameStart = i;
                    state = 3;
                }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Construction and structure

TXMLObject::TXMLObject(std::string_view name) {
    SetName(name);
}

TXMLObject::TXMLObject(const TXMLObject& source) : TObject(source) {
    CopyTree(*this, source);
}

TXMLObject& TXMLObject::operator=(const TXMLObject& source) {
    if (this != &source) {
        TXMLObject copy(source);
        *this = std::move(copy);
    }
    return *this;
}

TXMLObject::TXMLObject(TXMLObject&& source) noexcept
    : TObject(source),
      Children(std::move(source.Children)),
      Attributes(std::move(source.Attributes)),
      Value(std::move(source.Value)),
      Name(std::move(source.Name)),
      HasPrefix(source.HasPrefix),
      ObjectType(source.ObjectType) {
    source.Children.clear();
}

TXMLObject& TXMLObject::operator=(TXMLObject&& source) noexcept {
    if (this != &source) {
        TXMLChildren old = std::move(Children);
        Children = std::move(source.Children);
        source.Children.clear();
        Attributes = std::move(source.Attributes);
        Value = std::move(source.Value);
        Name = std::move(source.Name);
        HasPrefix = source.HasPrefix;
        ObjectType = source.ObjectType;
        // Freed last: Source may have been a node of the old subtree.
        FreeChildren(old);
    }
    return *this;
}

TXMLObject::~TXMLObject() {
    FreeChildren(Children);
}

std::unique_ptr<TXMLObject> TXMLObject::CreateCopy(const TXMLObject& source) {
    return std::make_unique<TXMLObject>(source);
}

void TXMLObject::Clear() {
    Attributes.clear();
    FreeChildren(Children);
    Value.clear();
    Name.clear();
}

void TXMLObject::SetName(std::string_view name) {
    Name.assign(name.substr(0, XMLMaxNameLength));
    HasPrefix = Name.find(':') != std::string::npos;
}

TXMLObject* TXMLObject::AddChild(std::string_view name, std::string_view value,
                                 TXMLEncodeType encodeType) {
    auto child = std::make_unique<TXMLObject>(name);
    if (!value.empty()) child->SetValue(value, encodeType);
    Children.push_back(std::move(child));
    return Children.back().get();
}

std::int32_t TXMLObject::AddChildObject(std::unique_ptr<TXMLObject> child) {
    if (!child) return -1;
    Children.push_back(std::move(child));
    return static_cast<std::int32_t>(Children.size() - 1);
}

void TXMLObject::AddChildren(std::string_view name, std::string_view values,
                             TXMLEncodeType encodeType) {
    std::size_t start = 0;
    while (start <= values.size()) {
        std::size_t sep = values.find(";;", start);
        if (sep == std::string_view::npos) sep = values.size();
        const std::string_view item = TrimView(values.substr(start, sep - start));
        if (!item.empty()) AddChild(name, item, encodeType);
        start = sep + 2;
    }
}

TXMLObject* TXMLObject::AddChildIfValue(std::string_view name, std::string_view value,
                                        TXMLEncodeType encodeType) {
    if (value.empty()) return nullptr;
    return AddChild(name, value, encodeType);
}

TXMLObject* TXMLObject::SetChildValue(std::string_view name, std::string_view value,
                                      TXMLEncodeType encodeType) {
    TXMLObject* child = FindChild(name, {});
    if (!child) child = AddChild(name, {}, xetBoth);
    child->SetValue(value, encodeType);
    return child;
}

void TXMLObject::AddAttribute(std::string_view name, std::string_view value,
                              TXMLEncodeType encodeType, bool replace) {
    if (value.empty()) return;
    std::string stored =
        encodeType == xetNone ? std::string(value) : XMLEncode(value, encodeType, false);
    if (replace) {
        for (TXMLAttribute& a : Attributes) {
            if (a.Name == name) {
                a.Value = std::move(stored);
                return;
            }
        }
    }
    Attributes.push_back({std::string(name), std::move(stored)});
}

void TXMLObject::SetValue(std::string_view value, TXMLEncodeType encodeType) {
    Value = encodeType == xetNone ? std::string(value) : XMLEncode(value, encodeType, false);
}

// ---------------------------------------------------------------------------
// Reading

std::string TXMLObject::GetValue(TXMLEncodeType decodeType) const {
    return decodeType == xetNone ? Value : XMLDecode(Value, decodeType);
}

std::string TXMLObject::GetAttribute(std::string_view name, TXMLEncodeType decodeType) const {
    for (const TXMLAttribute& a : Attributes) {
        if (a.Name == name) return decodeType == xetNone ? a.Value : XMLDecode(a.Value, decodeType);
    }
    return std::string();
}

TXMLObject* TXMLObject::FindChild(std::string_view name, std::string_view condition) const {
    if (condition.empty()) {
        for (const auto& child : Children)
            if (child && NameMatches(*child, name)) return child.get();
        return nullptr;
    }
    const ChildCondition cond(condition);
    for (const auto& child : Children)
        if (child && NameMatches(*child, name) && cond.Matches(*child)) return child.get();
    return nullptr;
}

std::string TXMLObject::GetChildValue(std::string_view name, TXMLEncodeType decodeType,
                                      std::string_view defaultValue) const {
    const TXMLObject* child = FindChild(name, {});
    return child ? child->GetValue(decodeType) : std::string(defaultValue);
}

std::string GetChildValue(const TXMLObject* node, std::string_view name, TXMLEncodeType decodeType,
                          std::string_view defaultValue) {
    return node ? node->GetChildValue(name, decodeType, defaultValue) : std::string(defaultValue);
}

std::unique_ptr<TStringList> TXMLObject::GetChildValues(std::string_view name,
                                                        TXMLEncodeType decodeType) const {
    auto list = std::make_unique<TStringList>();
    for (const auto& child : Children)
        if (child && NameMatches(*child, name)) list->Add(child->GetValue(decodeType));
    return list;
}

std::string TXMLObject::GetPathValue(std::string_view path, TXMLEncodeType decodeType,
                                     TXMLObject*& node) const {
    node = nullptr;
    const TXMLObject* current = this;
    std::string_view attr;
    for (std::string_view step : SplitPath(path)) {
        const PathStep s = ReadPathStep(step);
        current = current->FindChild(s.name, s.condition);
        if (!current) return std::string();
        attr = s.attr;
    }
    node = const_cast<TXMLObject*>(current);
    return attr.empty() ? current->GetValue(decodeType) : current->GetAttribute(attr, decodeType);
}

std::string TXMLObject::GetPathValue(std::string_view path, TXMLEncodeType decodeType) const {
    TXMLObject* node = nullptr;
    return GetPathValue(path, decodeType, node);
}

std::int32_t TXMLObject::GetNodeCount() const {
    std::int64_t count = 0;
    std::vector<const TXMLObject*> work{this};
    while (!work.empty()) {
        const TXMLObject* n = work.back();
        work.pop_back();
        ++count;
        for (const auto& child : n->Children)
            if (child) work.push_back(child.get());
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX));
}

TXMLObject* TXMLObject::FindSameChild(const TXMLObject& node) const {
    const std::string upperId = node.GetAttribute("ID", xetBoth);
    const std::string lowerId = node.GetAttribute("id", xetBoth);
    for (const auto& child : Children) {
        if (child && child->Name == node.Name && child->GetAttribute("ID", xetBoth) == upperId &&
            child->GetAttribute("id", xetBoth) == lowerId)
            return child.get();
    }
    return nullptr;
}

void TXMLObject::CompareWith(const TXMLObject& other, std::int32_t& missing, TTextFile* log) {
    // Each pair's counterparts are looked up before the pair's own nodes
    // take over their counterpart's attributes, as a depth-first walk
    // would, so the work list gives the same result without recursion.
    // The counterpart's children are indexed once per pair, so that long
    // lists compare in linear time; the index keeps the first child of each
    // key, as FindSameChild finds it.
    std::vector<std::pair<TXMLObject*, const TXMLObject*>> work{{this, &other}};
    std::unordered_map<std::string, const TXMLObject*> index;
    bool topLevel = true;
    while (!work.empty()) {
        auto [own, counterpart] = work.back();
        work.pop_back();
        index.clear();
        if (!own->Children.empty()) {
            for (const auto& c : counterpart->Children)
                if (c) index.emplace(SameChildKey(*c), c.get());
        }
        for (const auto& child : own->Children) {
            if (!child) continue;
            const auto found = index.find(SameChildKey(*child));
            if (found != index.end()) {
                const TXMLObject* same = found->second;
                work.emplace_back(child.get(), same);
            } else {
                missing += child->GetNodeCount();
                if (topLevel && log) log->WriteLine(child->GetXML(true, false, 0));
            }
        }
        if (own != counterpart) {
            own->Attributes = counterpart->Attributes;
            own->Value = counterpart->Value;
        }
        topLevel = false;
    }
}

// ---------------------------------------------------------------------------
// Text and files

void TXMLObject::ParseXML(std::string_view text, bool allowDeclaration) {
    // One entry per open level; the back is the node whose content is being
    // read. A level ends at any end tag (its name is not compared).
    std::vector<TXMLObject*> open{this};
    std::size_t pos = 0;
    std::size_t pending = 0;  // start of the text not yet stored
    TXMLAttributes scanned;
    const std::size_t n = text.size();
    while (pos < n) {
        const std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) break;  // text after the last tag is not stored
        TXMLObject* node = open.back();
        node->Value.append(text.substr(pending, lt - pending));
        const std::size_t gt = text.find('>', lt);
        if (gt == std::string_view::npos) break;
        pos = gt + 1;
        pending = gt + 1;
        const std::string_view tag = text.substr(lt, gt - lt + 1);
        if (tag[1] == '/') {
            if (node->Children.size() > 0) node->Value.clear();
            open.pop_back();
            if (open.empty()) return;
            continue;
        }
        std::string_view inner = tag.substr(1, tag.size() - 2);
        bool declaration = false;
        if (allowDeclaration && open.size() == 1 && inner.size() > 2 && inner.front() == '?' &&
            inner.back() == '?') {
            inner = inner.substr(1, inner.size() - 2);
            declaration = true;
        }
        std::size_t nameLen = 0;
        while (nameLen < inner.size() && IsNameChar(inner[nameLen])) ++nameLen;
        if (nameLen == 0) continue;  // comments, DOCTYPE, CDATA, instructions
        if (open.size() > XMLMaxDepth) break;

        auto child = std::make_unique<TXMLObject>(inner.substr(0, nameLen));
        const bool selfClosing = declaration || tag[tag.size() - 2] == '/';
        if (declaration) child->ObjectType = xtXMLDeclaration;
        ParseXMLAttributes(tag, scanned, xetNone, {});
        for (TXMLAttribute& a : scanned)
            if (!a.Value.empty()) child->Attributes.push_back(std::move(a));
        scanned.clear();
        TXMLObject* added = child.get();
        node->Children.push_back(std::move(child));
        if (!selfClosing) open.push_back(added);
    }
    for (TXMLObject* level : open)
        if (level->Children.size() > 0) level->Value.clear();
}

void TXMLObject::AppendXML(std::string& out, bool indent, std::int32_t level) const {
    struct Frame {
        const TXMLObject* node;
        std::int32_t level;
        std::size_t next;
    };
    auto margin = [indent](std::int32_t lvl) -> std::size_t {
        return indent && lvl > 1 ? 3u * static_cast<std::size_t>(lvl - 1) : 0u;
    };
    // Writes the node's opening part; false when the node is complete.
    auto openNode = [&](const TXMLObject& n, std::int32_t lvl) -> bool {
        if (n.Name.empty()) {
            if (!n.Value.empty())
                out += n.Value;
            else
                out.append(margin(lvl), ' ');
            return true;
        }
        out.append(margin(lvl), ' ');
        out += '<';
        if (n.ObjectType == xtEndTag)
            out += '/';
        else if (n.ObjectType == xtXMLDeclaration)
            out += '?';
        out += n.Name;
        AppendAttributes(out, n.Attributes);
        if (n.Children.empty() && n.Value.empty()) {
            if (n.ObjectType == xtNone)
                out += "/>";
            else if (n.ObjectType == xtXMLDeclaration)
                out += "?>";
            else
                out += '>';
            if (indent) out += kCRLF;
            return false;
        }
        out += '>';
        out += n.Value;
        if (indent && !n.Children.empty()) out += kCRLF;
        return true;
    };
    auto closeNode = [&](const TXMLObject& n, std::int32_t lvl) {
        if (n.Name.empty()) return;
        if (indent && !n.Children.empty()) out.append(margin(lvl), ' ');
        out += "</";
        out += n.Name;
        out += '>';
        if (indent) out += kCRLF;
    };

    std::vector<Frame> stack;
    if (openNode(*this, level)) stack.push_back({this, level, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.node->Children.size()) {
            const TXMLObject* child = top.node->Children[top.next++].get();
            if (!child) continue;
            const std::int32_t childLevel = top.level + 1;
            if (openNode(*child, childLevel)) stack.push_back({child, childLevel, 0});
            continue;
        }
        closeNode(*top.node, top.level);
        stack.pop_back();
    }
}

std::string TXMLObject::GetXML(bool indent, bool addDeclaration, std::int32_t level) const {
    // One allocation for the whole text: the size is counted first (an
    // upper bound but for quotes that attribute values write as &quot;).
    std::size_t size = XMLDeclarationLine.size() + 2;
    std::vector<std::pair<const TXMLObject*, std::size_t>> work{
        {this, static_cast<std::size_t>(std::max(level, 0))}};
    while (!work.empty()) {
        auto [n, lvl] = work.back();
        work.pop_back();
        size += 2 * n->Name.size() + n->Value.size() + 5;
        if (indent) size += 2 * (3 * lvl + 2);
        for (const TXMLAttribute& a : n->Attributes) size += a.Name.size() + a.Value.size() + 4;
        for (const auto& c : n->Children)
            if (c) work.emplace_back(c.get(), lvl + 1);
    }
    std::string out;
    out.reserve(size);
    if (addDeclaration) {
        out += XMLDeclarationLine;
        out += kCRLF;
    }
    AppendXML(out, indent, level);
    return out;
}

bool TXMLObject::SaveToFile(std::string_view fileName, bool indent, bool addDeclaration) const {
    const std::string xml = GetXML(indent, addDeclaration, 0);
    if (xml.empty()) return false;
    try {
        return SaveStringToFile(xml, fileName);
    } catch (const Exception&) {
        return false;
    }
}

bool TXMLObject::LoadFromFile(std::string_view fileName, bool allowDeclaration) {
    const std::string text = LoadFileToString(fileName);
    if (text.empty()) return false;
    ParseXML(text, allowDeclaration);
    return true;
}

}  // namespace corvane
