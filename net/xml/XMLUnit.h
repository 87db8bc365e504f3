// The system's own small XML library: TXMLObject, one node of an XML tree
// that is built in memory, parsed from text, serialised back to text and
// saved to or loaded from files, and the entity and character-set coding
// that every XML text of the system passes through.
//
// The parser is lenient: no validation, no namespaces beyond a prefix test,
// no DTD, no CDATA sections. Element text and attribute values are kept in
// their encoded form (as they stand in XML text) and decoded on reading with
// a TXMLEncodeType. Nothing here raises on malformed XML: the parser keeps
// what it built, lookups return '', a default or null.
//
// Every walk over a tree (serialising, copying, counting, comparing,
// freeing) runs without recursion, so a tree of any depth is safe; a parse
// builds at most XMLMaxDepth levels, so that callers may recurse. A tree is not synchronised:
// one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mime/HtmlEntities.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// What GetXML writes for a node.
enum TXMLObjectType : std::uint8_t {
    xtNone,            // an ordinary element
    xtEndTag,          // an end tag written on its own
    xtPartTag,         // a start tag written without its end
    xtXMLDeclaration,  // a declaration written between '<?' and '?>'
};

// The coding applied on encode and on decode.
enum TXMLEncodeType : std::uint8_t {
    xetBoth,     // markup escaping and character-set conversion
    xetXML,      // markup escaping (entity decoding) only
    xetCharset,  // character-set conversion only
    xetNone,     // text unchanged
};

// The longest element name; longer names are cut.
constexpr std::size_t XMLMaxNameLength = 255;
// The deepest nesting of elements ParseXML builds below the node it runs
// on. An element deeper than that is not added and ends the parse, as a tag
// without '>' does; what was built so far is kept.
constexpr std::size_t XMLMaxDepth = 512;
// The declaration line that GetXML writes with AddDeclaration.
inline constexpr std::string_view XMLDeclarationLine = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct TXMLAttribute {
    std::string Name;
    std::string Value;  // in its encoded form
};
using TXMLAttributes = std::vector<TXMLAttribute>;

class TXMLObject;
// A node owns its children.
using TXMLChildren = std::vector<std::unique_ptr<TXMLObject>>;

class TXMLObject : public TObject {
  public:
    TXMLChildren Children;
    TXMLAttributes Attributes;
    // The node's text in its encoded form.
    std::string Value;
    // The element name (at most XMLMaxNameLength bytes); '' for a nameless
    // container such as a document root.
    std::string Name;
    // True when Name holds a ':'.
    bool HasPrefix = false;
    TXMLObjectType ObjectType = xtNone;

    // An empty nameless node of type xtNone.
    TXMLObject() = default;
    // An empty node named Name (see SetName).
    explicit TXMLObject(std::string_view name);
    // A deep, independent copy of Source: name, text, prefix flag, type,
    // attributes and a copy of every child.
    TXMLObject(const TXMLObject& source);
    TXMLObject& operator=(const TXMLObject& source);
    TXMLObject(TXMLObject&& source) noexcept;
    TXMLObject& operator=(TXMLObject&& source) noexcept;
    // Frees the whole subtree.
    ~TXMLObject() override;

    // A deep copy of Source on the heap.
    static std::unique_ptr<TXMLObject> CreateCopy(const TXMLObject& source);

    // Empties the attributes, frees every child, clears Value and Name.
    void Clear();
    // Sets Name (cut to XMLMaxNameLength bytes) and HasPrefix.
    void SetName(std::string_view name);

    // Appends a new child named Name; a non-empty Value is stored with
    // SetValue(Value, EncodeType). Returns the child.
    TXMLObject* AddChild(std::string_view name, std::string_view value = {},
                         TXMLEncodeType encodeType = xetBoth);
    // Appends Child (the node now owns it) and returns its index; -1 and
    // nothing added for a null Child.
    std::int32_t AddChildObject(std::unique_ptr<TXMLObject> child);
    // Values is a list separated by ";;": each item, trimmed, is added with
    // AddChild when it is not empty.
    void AddChildren(std::string_view name, std::string_view values,
                     TXMLEncodeType encodeType = xetBoth);
    // AddChild only when Value is not empty; returns the child or null.
    TXMLObject* AddChildIfValue(std::string_view name, std::string_view value,
                                TXMLEncodeType encodeType = xetBoth);
    // The first child FindChild(Name) finds, else a new empty child; its
    // value is then set with SetValue(Value, EncodeType). Returns it.
    TXMLObject* SetChildValue(std::string_view name, std::string_view value,
                              TXMLEncodeType encodeType = xetBoth);
    // Nothing for an empty Value. With Replace the first attribute named
    // exactly Name is overwritten, otherwise (or when there is none) a new
    // attribute is appended. The value is stored XMLEncode'd unless
    // EncodeType is xetNone.
    void AddAttribute(std::string_view name, std::string_view value,
                      TXMLEncodeType encodeType = xetBoth, bool replace = false);
    // Stores XMLEncode(Value, EncodeType), or Value itself with xetNone.
    void SetValue(std::string_view value, TXMLEncodeType encodeType = xetBoth);

    // XMLDecode(Value, DecodeType).
    std::string GetValue(TXMLEncodeType decodeType = xetBoth) const;
    // The decoded value of the first attribute named exactly Name; ''
    // when there is none.
    std::string GetAttribute(std::string_view name, TXMLEncodeType decodeType = xetBoth) const;
    // The first child whose name matches Name and that satisfies Condition
    // (when not empty); null when there is none. A child named Name
    // matches, and so does a prefixed child whose name between the first
    // and any second ':' is Name ("b" finds "a:b"). A condition is
    // "[child][@attr]=value": the candidate itself (no child name) or its
    // first child of that name must have the attribute (decoded with
    // xetBoth), or without '@' the stored text, equal to Value (double
    // quotes removed).
    TXMLObject* FindChild(std::string_view name, std::string_view condition = {}) const;
    // GetValue of FindChild(Name); Default when there is no such child.
    std::string GetChildValue(std::string_view name, TXMLEncodeType decodeType = xetBoth,
                              std::string_view defaultValue = {}) const;
    // A new list with GetValue of every child that matches Name as in
    // FindChild, in order.
    std::unique_ptr<TStringList> GetChildValues(std::string_view name,
                                                TXMLEncodeType decodeType = xetBoth) const;
    // Path lookup: steps separated by '/' (trimmed, empty steps dropped),
    // each "name", "name@attr", "name[cond]", "name@attr[cond]" or
    // "name[cond]@attr"; each step moves to FindChild(name, cond). The
    // result is the last step's attribute when it names one, else the found
    // node's value; '' when a step finds nothing. Node receives the node
    // found, or null. A '/' inside a closed [...] belongs to the condition.
    std::string GetPathValue(std::string_view path, TXMLEncodeType decodeType,
                             TXMLObject*& node) const;
    std::string GetPathValue(std::string_view path, TXMLEncodeType decodeType = xetBoth) const;
    // The node itself plus all nodes below it.
    std::int32_t GetNodeCount() const;
    // The first child with Node's name whose "ID" and "id" attributes
    // (decoded, absent counting as '') equal Node's.
    TXMLObject* FindSameChild(const TXMLObject& node) const;
    // Compares this tree with Other: every own child without a counterpart
    // (Other.FindSameChild) adds its GetNodeCount to Missing and, on the
    // first level, is written to Log (when given) as GetXML(true, false, 0);
    // children with a counterpart are compared in the same way. Every node
    // compared takes over its counterpart's attributes and text.
    void CompareWith(const TXMLObject& other, std::int32_t& missing, TTextFile* log = nullptr);

    // Parses Text into children and text of this node (which is not cleared
    // first). With AllowDeclaration, "<?name ...?>" tags on this level
    // become xtXMLDeclaration children.
    void ParseXML(std::string_view text, bool allowDeclaration = false);
    // The node and its subtree as XML text, indented by three blanks per
    // level with CR LF line ends when Indent, after the declaration line
    // when AddDeclaration. Callers pass Level 0.
    std::string GetXML(bool indent = false, bool addDeclaration = false,
                       std::int32_t level = 0) const;
    // Writes GetXML(Indent, AddDeclaration) as the whole file; false when
    // that text is empty or the write fails.
    bool SaveToFile(std::string_view fileName, bool indent = false,
                    bool addDeclaration = false) const;
    // Reads the whole file (a byte-order mark is kept) and parses it when
    // it is not empty; true exactly when the file had content.
    bool LoadFromFile(std::string_view fileName, bool allowDeclaration = false);

  private:
    void AppendXML(std::string& out, bool indent, std::int32_t level) const;
};

// Node->GetChildValue(...), and Default for a null Node.
std::string GetChildValue(const TXMLObject* node, std::string_view name,
                          TXMLEncodeType decodeType = xetBoth, std::string_view defaultValue = {});

// Reads the attributes of one tag text ("<name a='1' b=\"2\" ...>") into
// Attributes, in order, duplicates included; the list is emptied first
// unless TagText has two characters or fewer, when nothing happens. Names
// are trimmed, and a pair whose name is not an XML name (a letter, '_' or
// ':', then letters, digits, '-', '.', '_' and ':'; bytes of 128 and more
// count as letters) is left out; a value is the raw text between its quotes, passed through
// XMLDecode(value, DecodeType). Only a quoted value makes an attribute (a
// name with an unquoted value takes the next quoted value of the tag).
// With OnlyName not empty only attributes of that name are kept. Always
// true.
bool ParseXMLAttributes(std::string_view tagText, TXMLAttributes& attributes,
                        TXMLEncodeType decodeType, std::string_view onlyName = {});

// Text coded for XML. Escaping (xetBoth, xetXML) writes every byte below 32
// as "&#" decimal ";", the double quote, '&', '<' and '>' as &quot; &amp;
// &lt; &gt;, and the apostrophe as &apos; unless KeepApostrophe. Character
// conversion (xetBoth, xetCharset), after escaping, takes a text holding any
// byte of 128 or more as ISO-8859-1 and writes it as UTF-8. xetNone gives
// Text unchanged.
std::string XMLEncode(std::string_view text, TXMLEncodeType encodeType = xetBoth,
                      bool keepApostrophe = false);
// Text decoded: entity decoding (xetBoth, xetXML) with DecodeHTMLEntities
// when it holds a '&', then character conversion (xetBoth, xetCharset): a
// text holding any byte of 128 or more is read as UTF-8 and written one
// byte per character, a character above 255 as '?'. xetNone gives Text
// unchanged.
std::string XMLDecode(std::string_view text, TXMLEncodeType decodeType = xetBoth);

}  // namespace corvane
