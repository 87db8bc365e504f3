// One stanza as a small tree, read with the same parser as the stream
// framing and written back as well-formed text of our own: what the
// server relays to other users or stores for them is always re-serialised,
// never spliced from the bytes a peer sent. Names stay as written (no
// namespace processing: "stream:error" is one name, "xmlns" an ordinary
// attribute); attribute values and text are kept decoded and written
// with XMLEncode.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// The deepest nesting a stanza may have below its top element.
inline constexpr std::size_t kXMPPMaxTreeDepth = 64;

struct TXMPPNode {
    std::string Name;  // '' for a text node
    std::vector<std::pair<std::string, std::string>> Attributes;
    std::string Text;  // a text node's characters
    std::vector<TXMPPNode> Children;

    bool IsText() const { return Name.empty(); }
    // The value of attribute Name ('' when absent).
    std::string Attribute(std::string_view name) const;
    // Replaces the first attribute Name, or appends it.
    void SetAttribute(std::string_view name, std::string_view value);
    void RemoveAttribute(std::string_view name);
    // The first child element named Name whose "xmlns" is Namespace (any
    // namespace when Namespace is empty); nullptr when none.
    const TXMPPNode* Child(std::string_view name, std::string_view ns = {}) const;
    // The characters directly inside the element.
    std::string InnerText() const;
    // The element as text: attributes in single quotes, text and values
    // escaped, an element without content as an empty-element tag.
    std::string XML() const;
    // The children as text.
    std::string InnerXML() const;
    // Appends a child element and returns it.
    TXMPPNode& AddChild(std::string_view name);
    // Appends Text as a text node (nothing for an empty one).
    void AddText(std::string_view text);
};

// Reads Text, which must be exactly one element (blanks around it
// allowed). False, with Root emptied, for anything else: input that is not
// well-formed, a document type declaration, a processing instruction, a
// comment, or nesting deeper than kXMPPMaxTreeDepth.
bool ParseXMPPTree(std::string_view text, TXMPPNode& root);

// The "xmlns" of the first child element of a stanza's text ('' when it
// has none or the text is not one element).
std::string FirstChildNamespace(std::string_view stanza);

}  // namespace corvane
