// The reader and writer of versit text: the line format that vCard,
// vCalendar, iCalendar and vNote share.
//
// A text is a component opened by a BEGIN line and closed by an END line,
// one property per logical line (long lines folded onto continuation lines
// that begin with a blank or a tab), each property a name, optional
// attributes (";NAME=VALUE" or a bare ";NAME") and a value after ':'. The
// parser turns such a text into a flat list of items and builds text from
// such a list; it knows nothing about what the properties mean. The vCard,
// vCalendar and vNote classes derive from it.
//
// Nested components (an alarm inside an event, the parts of a time zone)
// are read by a nested parser over the same text and kept as text: with
// KeepNested an item named after the component holds it; otherwise it goes
// to the property just before it when that property's value is empty, and
// is dropped else. The kept text reaches from the nested BEGIN line through
// its END line AND the one line read after that END line (the look-ahead of
// the unfolding). Whoever parses it again gets the component, since a parser
// stops at the first END line.
//
// Any byte sequence is safe to parse: nesting is at most kMaxVersitDepth
// levels deep, one Parse reads at most kMaxVersitLines physical lines and a
// level holds at most kMaxVersitItems items. A parse that meets one of these
// bounds keeps what it read, sets Truncated and Parse returns false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/TObject.h"

namespace corvane {

enum TVersitFormat : uint8_t { vf8bit, vf7bit };

// veNone: text with backslash escapes; veQuoted: quoted-printable; veBase64;
// vePlain: written exactly as stored (pre-built text).
enum TVersitEncoding : uint8_t { veNone, veQuoted, veBase64, vePlain };

// One attribute of a property. Name is upper case when parsed; Value has its
// double quotes removed and is empty for a bare attribute (;HOME). PropertyName and
// ValueDigest name the property and the MD5 of the value that a kept
// parameter belongs to (the object classes fill them); the parser leaves
// them empty.
struct TVersitAttribute {
    std::string Name;
    std::string Value;
    std::string PropertyName;
    std::string ValueDigest;
};
using TVersitAttributeList = std::vector<TVersitAttribute>;
using PVersitAttribute = TVersitAttribute*;

// One property. Name is upper case when parsed and may carry a group prefix
// (ITEM1.EMAIL). Value is the decoded value; RawValue the value text as it
// stood after the attributes (filled only when parsing with KeepRaw).
// ENCODING is not kept in Attributes when parsed: it goes to Encoding.
struct TVersitItem {
    TVersitAttributeList Attributes;
    std::string Name;
    std::string Value;
    std::string RawValue;
    TVersitEncoding Encoding = veNone;
};
// Points into a parser's Items; valid until the next item is appended.
using PVersitItem = TVersitItem*;

// The parsed or built content of one component.
struct TVersitContent {
    std::string Method;
    std::string Version;
    TVersitFormat Format = vf8bit;
    std::string ProdID;
    std::string ExtraText;
    std::string ObjectType;
    std::vector<TVersitItem> Items;
    std::string SourceText;
    std::string MinVersion8bit;
};

// Deepest nesting of components, physical lines read by one Parse, and items
// held by one level.
inline constexpr int32_t kMaxVersitDepth = 32;
inline constexpr int32_t kMaxVersitLines = 4'000'000;
inline constexpr int32_t kMaxVersitItems = 500'000;

class TVersitParser : public TObject, public TVersitContent {
  public:
    // Format vf8bit, MinVersion8bit and PropertyFilter empty, then Clear(false).
    TVersitParser();

    // Empties ObjectType, ProdID, ExtraText, Items and SourceText; Method,
    // Version, Format, MinVersion8bit and PropertyFilter keep their values.
    // Full is not used at this level.
    virtual void Clear(bool full);

    // Reads Text (trimmed, then ended by CR LF). Folded lines are joined
    // before a line is split, wherever the fold falls. True when a BEGIN
    // line was met, no safety bound was hit and no component name was
    // malformed; Truncated and Malformed tell the latter apart. A VERSION
    // that is no version number is passed over; the last one read decides
    // Format.
    virtual bool Parse(std::string_view text, bool keepNested, bool keepRaw);

    // The whole component: BEGIN, METHOD, VERSION and PRODID lines (the last
    // three when set), ExtraText, the properties, END. Full is not used here.
    virtual std::string BuildText(bool full);

    // Reads one component level of Text from the 1-based Position on (0
    // counts as 1). NeedLine and Line carry the look-ahead line between this
    // level, its nested levels and the caller. True when a BEGIN line was met.
    virtual bool ParseLines(std::string_view text, int32_t& position, bool& needLine,
                            std::string& line, bool keepNested, bool keepRaw);

    // One property as text, without line end; empty (and counted in
    // Refused) when the name is no name token. A veBase64 item gets the
    // attributes ENCODING=B and VALUE=BINARY appended each time
    // (ENCODING=BASE64 alone in the 7-bit form).
    virtual std::string FormatProperty(PVersitItem item);

    // Every property that PropertyFilter lets through, each followed by CR LF.
    virtual std::string FormatProperties();

    // Appends an item without attributes; an empty Value adds nothing and
    // returns nullptr.
    virtual PVersitItem AddProperty(std::string_view name, std::string_view value,
                                    TVersitEncoding encoding);

    // With Replace, the first attribute named exactly Name takes Value;
    // otherwise, or when there is none, {Name, Value} is appended.
    virtual void SetAttribute(TVersitAttributeList& attributes, std::string_view name,
                              std::string_view value, bool replace);

    // In vf7bit only: when the tested text (Text, or the item's Value when
    // Text is empty) holds bytes of 128 or more, CHARSET=UTF-8 is set; when
    // it holds such bytes or a line break, ENCODING=QUOTED-PRINTABLE is set.
    void MarkEncoding(PVersitItem item, std::string_view text);
    void MarkSevenBit(PVersitItem item, std::string_view text) { MarkEncoding(item, text); }

    // The first item named Name, or holding "." + Name (EMAIL finds
    // ITEM1.EMAIL), after the item After when given, whose Value has the MD5
    // digest ValueMD5 (32 lower-case hex digits) when that is not empty.
    PVersitItem FindItem(std::string_view name, PVersitItem after, std::string_view valueMD5);

    // The Value (RawValue with Raw) of FindItem(Name); '' when none. ItemOut,
    // when given, receives the item or nullptr.
    std::string GetValue(std::string_view name, bool raw, PVersitItem* itemOut);

    // Names as the object classes call them.
    void SetParameter(TVersitAttributeList& parameters, std::string_view name,
                      std::string_view value, bool replace) {
        SetAttribute(parameters, name, value, replace);
    }
    PVersitItem FindProperty(std::string_view name, PVersitItem after,
                             std::string_view valueDigest) {
        return FindItem(name, after, valueDigest);
    }
    std::string GetPropertyValue(std::string_view name, bool raw, PVersitItem* item) {
        return GetValue(name, raw, item);
    }

    // Whether an item or one of its attributes has a name that is no name
    // token (IsVersitName), so that it could not be written back.
    bool HasUnwritableNames() const;

    // When it begins with '+', only items whose name occurs in it are
    // written; otherwise items whose name occurs in it are left out.
    std::string PropertyFilter;

    // Set by the last Parse or ParseLines that stopped at a safety bound.
    bool Truncated = false;
    // Set by the last Parse or ParseLines that met a BEGIN or END line whose
    // component name is no name token (BEGIN:A;B=C); reading stopped there.
    bool Malformed = false;
    // What the last BuildText left out because it could not be written
    // safely: properties and parameters whose names are no name tokens, and
    // control characters in parameter values.
    int32_t Refused = 0;

  private:
    struct ReadState;
    bool ReadLevel(std::string_view text, ReadState& state, bool keepNested, bool keepRaw);
    void ReadProperty(std::string_view name, char separator, std::string rawText, ReadState& state,
                      bool keepRaw);
};

// The Value of the first attribute named exactly Name; '' when none.
std::string GetItemAttribute(const TVersitItem& item, std::string_view name);

// The attribute's Value, or its Name when the value is empty (;WORK;FAX).
std::string AttributeValueOrName(const TVersitAttribute& attribute);

// The item name without group prefix: the trimmed text between the first and
// the second '.', or the whole name when it holds no '.'.
void GetItemBaseName(const TVersitItem& item, std::string& name);

// The index of the first entry equal to Text ignoring ASCII case; 0 and
// Found false when none matches.
int32_t IndexOfText(const std::vector<std::string>& names, std::string_view text, bool& found);

// Appends one attribute and returns it.
PVersitAttribute AppendAttribute(TVersitAttributeList& list, std::string_view name,
                                 std::string_view value, std::string_view propertyName,
                                 std::string_view valueDigest);

// Escapes a value for output. vf8bit: line breaks become \n, a lone CR and
// other control characters but the tab are removed, ',', ';' and '\' get a
// backslash. vf7bit: text with bytes of 128
// or more, line breaks or control characters is quoted-printable first; then '\' is doubled and
// ';' escaped (commas are not).
void EscapeVersitText(std::string& text, TVersitFormat format);
std::string EscapedVersitText(std::string_view text, TVersitFormat format);

// Removes backslash escapes: "\\" gives '\', "\n" and "\N" give CR LF, any
// other backslash goes and the character after it stays. A trailing lone
// backslash stays.
void UnescapeVersitText(std::string& text);

// A value text as read by the encoding: veNone unescaped, veQuoted
// unescaped and then quoted-printable decoded, veBase64 without blanks and
// decoded, vePlain as it stands.
std::string DecodeVersitValue(std::string_view text, TVersitEncoding encoding);

// An attribute value for output: line breaks written as ^n, carets as ^^
// and double quotes as ^', other control characters but the tab left out,
// and the whole wrapped in double quotes when it holds ':', ';' or ','.
// The reader turns the caret escapes back.
std::string QuoteAttributeValue(std::string_view value);

// Whether Text is a version number: digits with single dots between them
// ("2.1", "4.0").
bool IsVersionNumber(std::string_view text);

// Whether Name is a name token: letters, digits, '-' and '_', and with
// Grouped also group prefixes joined by single dots (ITEM1.EMAIL).
bool IsVersitName(std::string_view name, bool grouped);

}  // namespace corvane
