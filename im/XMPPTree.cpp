/*
 * Turns one stanza into a tree of TXMPPNode values and back into text. ParseXMPPTree hands the
 * whole text to expat once; the callbacks in TTreeState build the nodes directly in the caller's
 * root, with a stack of the open elements showing where the next node goes. Whatever is refused or
 * malformed empties the root again. Writing walks the tree recursively through AppendXML, which
 * XML and InnerXML share.
 */
#include "im/XMPPTree.h"

#include <expat.h>

#include <algorithm>

#include "net/xml/XMLText.h"

namespace corvane {

std::string TXMPPNode::Attribute(std::string_view name) const {
    for (const auto& [key, value] : Attributes)
        if (key == name) return value;
    return {};
}

void TXMPPNode::SetAttribute(std::string_view name, std::string_view value) {
    // A replaced value keeps its place, so the attribute order in the written text does not
    // change.
    for (auto& [key, old] : Attributes) {
        if (key == name) {
            old = value;
            return;
        }
    }
    Attributes.emplace_back(name, value);
}

void TXMPPNode::RemoveAttribute(std::string_view name) {
    std::erase_if(Attributes, [name](const auto& a) { return a.first == name; });
}

const TXMPPNode* TXMPPNode::Child(std::string_view name, std::string_view ns) const {
    // Only an "xmlns" written on the child itself counts, not an inherited one: for <a
    // xmlns='u'><b/></a>, Child("b", "u") on a gives nullptr.
    for (const TXMPPNode& c : Children)
        if (!c.IsText() && c.Name == name && (ns.empty() || c.Attribute("xmlns") == ns)) return &c;
    return nullptr;
}

std::string TXMPPNode::InnerText() const {
    std::string text;
    for (const TXMPPNode& c : Children)
        if (c.IsText()) text += c.Text;
    return text;
}

// The reference holds only until Children grows again, which may move the nodes. The name must not
// be empty, or the node counts as text.
TXMPPNode& TXMPPNode::AddChild(std::string_view name) {
    Children.emplace_back();
    Children.back().Name = name;
    return Children.back();
}

void TXMPPNode::AddText(std::string_view text) {
    if (text.empty()) return;
    Children.emplace_back();
    Children.back().Text = text;
}

namespace {

// Depth is bounded by kXMPPMaxTreeDepth, so the recursion is too.
void AppendXML(const TXMPPNode& node, std::string& out) {
    if (node.IsText()) {
        out += XMLEncode(node.Text, xetXML);
        return;
    }
    out += '<';
    // Names are written as they are, without escaping; only values and text pass through
    // XMLEncode.
    out += node.Name;
    for (const auto& [key, value] : node.Attributes) {
        out += ' ';
        out += key;
        out += "='";
        out += XMLEncode(value, xetXML);
        out += '\'';
    }
    if (node.Children.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    for (const TXMPPNode& c : node.Children) AppendXML(c, out);
    out += "</";
    out += node.Name;
    out += '>';
}

struct TTreeState {
    XML_Parser Parser = nullptr;
    // The open elements, outermost first. The pointers stay valid because only the innermost
    // element gains children, and the nodes that such growth may move are already closed.
    std::vector<TXMPPNode*> Stack;
    TXMPPNode* Root = nullptr;
    bool HaveRoot = false;
    bool Refused = false;

    void Refuse() {
        Refused = true;
        XML_StopParser(Parser, XML_FALSE);
    }

    static void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** atts) {
        auto* s = static_cast<TTreeState*>(data);
        // Expat may still make some callbacks after it has been stopped.
        if (s->Refused) return;
        TXMPPNode* node = nullptr;
        if (s->Stack.empty()) {
            if (s->HaveRoot) return s->Refuse();
            s->HaveRoot = true;
            node = s->Root;
            node->Name = name;
        } else {
            // The stack size is the new element's depth below the top one: with 64 open it is
            // still accepted, with 65 it is refused.
            if (s->Stack.size() > kXMPPMaxTreeDepth) return s->Refuse();
            node = &s->Stack.back()->AddChild(name);
        }
        for (; atts != nullptr && atts[0] != nullptr && atts[1] != nullptr; atts += 2)
            node->Attributes.emplace_back(atts[0], atts[1]);
        s->Stack.push_back(node);
    }

    static void XMLCALL End(void* data, const XML_Char*) {
        auto* s = static_cast<TTreeState*>(data);
        if (!s->Stack.empty()) s->Stack.pop_back();
    }

    static void XMLCALL Characters(void* data, const XML_Char* text, int length) {
        auto* s = static_cast<TTreeState*>(data);
        if (s->Stack.empty()) {
            // Only blanks may stand around the element.
            for (int i = 0; i < length; ++i)
                if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
                    return s->Refuse();
            return;
        }
        std::vector<TXMPPNode>& children = s->Stack.back()->Children;
        // Expat may deliver one run of text in several calls, for instance around an entity.
        // Joining them makes "1 &amp; 2" a single node "1 & 2".
        if (children.empty() || !children.back().IsText()) children.emplace_back();
        children.back().Text.append(text, static_cast<std::size_t>(length));
    }

    static void XMLCALL Doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
        // Refusing at the start of the declaration stops the parser before it reads any entity
        // declared inside.
        static_cast<TTreeState*>(data)->Refuse();
    }
    static void XMLCALL Comment(void* data, const XML_Char*) {
        static_cast<TTreeState*>(data)->Refuse();
    }
    static void XMLCALL Instruction(void* data, const XML_Char*, const XML_Char*) {
        static_cast<TTreeState*>(data)->Refuse();
    }
};

}  // namespace

std::string TXMPPNode::XML() const {
    std::string out;
    AppendXML(*this, out);
    return out;
}

std::string TXMPPNode::InnerXML() const {
    std::string out;
    for (const TXMPPNode& c : Children) AppendXML(c, out);
    return out;
}

bool ParseXMPPTree(std::string_view text, TXMPPNode& root) {
    // Done before parsing, so text must not point into root's own strings.
    root = TXMPPNode{};
    TTreeState s;
    s.Root = &root;
    s.Parser = XML_ParserCreate("UTF-8");
    if (s.Parser == nullptr) return false;
    XML_SetUserData(s.Parser, &s);
    XML_SetElementHandler(s.Parser, &TTreeState::Start, &TTreeState::End);
    XML_SetCharacterDataHandler(s.Parser, &TTreeState::Characters);
    XML_SetStartDoctypeDeclHandler(s.Parser, &TTreeState::Doctype);
    XML_SetCommentHandler(s.Parser, &TTreeState::Comment);
    XML_SetProcessingInstructionHandler(s.Parser, &TTreeState::Instruction);
    XML_SetParamEntityParsing(s.Parser, XML_PARAM_ENTITY_PARSING_NEVER);
    // XML_TRUE marks the text as complete, which makes empty input or an element left open an
    // error.
    const XML_Status status =
        XML_Parse(s.Parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    XML_ParserFree(s.Parser);
    if (status != XML_STATUS_OK || s.Refused || !s.HaveRoot) {
        // The callbacks write straight into root, so a failure may leave half a tree there.
        root = TXMPPNode{};
        return false;
    }
    return true;
}

std::string FirstChildNamespace(std::string_view stanza) {
    TXMPPNode root;
    if (!ParseXMPPTree(stanza, root)) return {};
    // Leading text is skipped, and the first element decides alone: without an "xmlns" of its own
    // the result is '', even if a later sibling has one.
    for (const TXMPPNode& c : root.Children)
        if (!c.IsText()) return c.Attribute("xmlns");
    return {};
}

}  // namespace corvane
