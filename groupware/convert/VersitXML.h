// Groupware items as XML: the ActiveSync form (the item's application data,
// element names with the code-page prefixes "Contacts:", "Contacts2:",
// "Gal:") and the SIF form (plain documents "note" and "contact"), for notes
// and contacts, both ways; the generic versit-as-XML form; and the value
// rules the item kinds share (sensitivity, categories, dates, bodies).
//
// Documents are written indented (three blanks per level, CR LF) without a
// declaration; values are XML-escaped, UTF-8 passes unchanged. SIF output
// carries apostrophes, double quotes, CR and LF literally
// (RelaxXMLEntities); the ActiveSync form keeps them as entities. On
// reading, the item is the first element of the document whatever its name,
// fields are found by name with or without a prefix, absent elements read
// as '', numbers that are none as 0. Documents above kMaxItemXMLSize bytes
// are not read; the XML parser bounds their depth.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "groupware/versit/VersitUnit.h"
#include "groupware/versit/VersitValues.h"
#include "net/xml/XMLUnit.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

enum VersitConvertType : uint8_t { vctVersit, vctSIF, vctEAS, vctLDIF, vctXML, vctTextPlain };

// Conversion flags, given after "=" in a format word (eas=4).
constexpr int32_t kConvertException = 1;       // an item inside another item
constexpr int32_t kConvertGAL = 2;             // a contact as a global address entry
constexpr int32_t kConvertMeetingRequest = 4;  // the meeting-request form

// The largest document the readers take.
inline constexpr size_t kMaxItemXMLSize = 32u * 1024 * 1024;

// Converts by Format (the part before ';', any case, "word=flags"): "xml"
// gives the generic XML of a versit text, "eas" and "sif" the item XML of a
// calendar's first component (VCalendarToXML) or else of a card, an empty word
// reads generic XML back into versit text; any other word gives ''.
std::string ConvertVersitText(std::string_view text, std::string_view format);

// Root: the name of the first element of Text (prefix kept) when Text is
// XML, else ''. The first "<![CDATA[" of Text is removed from the caller's
// text first (its closing "]]>" stays).
void GetXMLRootName(std::string& text, std::string& root);

// Versit text as generic XML under Parent: an element named by the object
// type with PRODID, VERSION and METHOD, one child per property (parameters
// as attributes, base64 values in 54-character lines) and nested blocks as
// nested elements.
void VersitToXMLNode(TXMLObject& parent, std::string_view text);
// The versit text of generic XML (Level 0 for a document): the inverse.
std::string XMLNodeToVersit(const TXMLObject& node, int32_t level);

// 2 private, 3 confidential, anything else public; and back (public 0).
TVersitClass SensitivityToClass(int32_t sensitivity);
int32_t ClassToSensitivity(TVersitClass classification);

// With AsList (ActiveSync) one "Category" child per item of the ","
// separated text (trimmed, empty ones dropped) under an element Name;
// without it one element Name with the whole text.
void AddXMLCategories(TXMLObject& node, std::string_view name, std::string_view categories,
                      bool asList);
// The inverse: the "Category" texts joined by ",", or the element's text.
std::string ReadXMLCategories(const TXMLObject& node, std::string_view name, bool asList);

// SIF: yyyymmdd; ActiveSync: the UTC moment as 2009-05-01T08:30:00.000Z.
// '' for 0.
std::string FormatEASDate(bool eas, TDateTime value);
// Either form (or a versit date) as a date, or with AsDateTime as the
// magnitude of a date-time; 0 when unreadable.
TDateTime ParseContactDate(std::string_view text, bool asDateTime);

// The first element of a parsed document (declarations skipped); null
// when it holds none.
const TXMLObject* FirstXMLElement(const TXMLObject& document);

// The "Body" text of Node, else the plain text of its "CompressedRTF".
std::string GetXMLBody(const TXMLObject& node);

// The document text of an item element Root (moved out): indented, and for
// SIF (not Eas) passed through RelaxXMLEntities.
std::string ItemXMLText(TXMLObject& root, bool eas);
// Parses an item document; false when it is too large or holds no element.
bool ParseItemXML(std::string_view xml, TXMLObject& document);

// Whether an ActiveSync item (its root is ApplicationData, whatever it
// holds) is a note: its MessageClass is IPM.StickyNote, or it has none and
// holds nothing but a note's fields (Subject, Body, Sensitivity,
// Categories, LastModifiedDate, CompressedRTF).
bool IsSyncNoteDocument(std::string_view xml);
// The number in the text of Node's child Name; 0 when absent or no number.
int32_t XMLNumber(const TXMLObject& node, std::string_view name);

// "&apos;", "&quot;", "&#13;" and "&#10;" back to their characters.
std::string RelaxXMLEntities(std::string_view text);

std::string VNoteToXML(const TvNote& note, bool eas);
// The vNote text of a note document; '' when it holds no element.
std::string XMLToVNote(std::string_view xml, bool eas);
std::string TextToVNote(std::string_view text);

std::string VCardToXML(const TvCard& card, bool eas, int32_t flags);
// The vCard text of a contact document; '' when it holds no element.
std::string XMLToVCard(std::string_view xml, bool eas);

}  // namespace corvane
