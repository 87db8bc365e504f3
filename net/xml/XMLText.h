// XML read straight from text, without building a tree: a value out of a
// short reply, the attributes of one tag, the name of a stanza's first
// element, every item of a list file.
//
// A TXMLType cursor walks the elements of one name through a text; the
// plain functions do one search each. They share the coding of XMLUnit
// (XMLDecode with a TXMLEncodeType) and its attribute scanner. Nothing is
// validated: each search finds the first text that looks like what is asked
// for. Positions are 1-based; every search is bounded by the text and runs
// in time linear in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/xml/XMLUnit.h"

namespace corvane {

// A cursor over an XML text.
struct TXMLType {
    // The text being scanned.
    std::string Text;
    // The element name XMLTypeNextElement looks for.
    std::string TagName;
    // The 1-based position after which the next search starts; 0 means from
    // the start.
    std::int32_t Position = 0;
};

// Clears the record and sets Text and TagName, Position 0. Always true.
bool XMLTypeInit(TXMLType& xml, std::string_view text, std::string_view tagName);
// Clears the record and reads the whole file FileName into Text (the tag
// name empty). False when the name is empty or the file cannot be opened.
bool XMLTypeLoadFromFile(TXMLType& xml, std::string_view fileName);
// Sets TagName and rewinds (Position 0). Always true.
bool XMLTypeSetTagName(TXMLType& xml, std::string_view tagName);
// Rewinds, sets TagName and finds its first element with XMLTypeNextElement.
bool XMLTypeGetElement(TXMLType& xml, std::string_view tagName, std::string& value,
                       bool wholeElement, TXMLEncodeType decodeType);
// The next element named TagName that starts after Position: '<' + TagName
// followed by a tab, line feed, carriage return, blank, '/' or '>'. A tag
// ending in "/>" is the whole element (Value '' or, with WholeElement, the
// tag); otherwise the element runs to the first "</" + TagName + ">" (nested
// elements of the name are not counted) and Value is its content, or with
// WholeElement the text from its '<' through that end tag's '>', decoded
// with DecodeType. Position moves to the element's last '>'. False (Value
// '') when there is no such element or its end tag is missing.
bool XMLTypeNextElement(TXMLType& xml, std::string& value, bool wholeElement,
                        TXMLEncodeType decodeType);
// The name of the next tag at or after Position: the text between a '<' and
// the first blank, '/' or '>' after it ('' for an end tag, "?xml" for a
// declaration); Position moves behind that delimiter. The record's TagName
// is not changed. False when no tag name is left.
bool XMLTypeReadTagName(TXMLType& xml, std::string& tagName);
// Rewinds, clears the record's TagName and reads the first tag name of the
// text.
bool XMLTypeNextTagName(TXMLType& xml, std::string& tagName);
// Releases TagName and Text. Always true.
bool XMLTypeFree(TXMLType& xml);

// The first element named TagName (at most 255 characters) in XML, read as
// XMLTypeGetElement reads it; '' when there is none.
std::string GetXMLValue(std::string_view xml, std::string_view tagName, bool wholeElement,
                        TXMLEncodeType decodeType);
// Every element named TagName, in order, each followed by ";;" (an empty
// element too); with StripLastSeparator the last ";;" is left off.
std::string GetXMLValues(std::string_view xml, std::string_view tagName, bool wholeElement,
                         bool stripLastSeparator, TXMLEncodeType decodeType);
// The characters after the first '<' (from the first character when there
// is none) up to the first blank, '/' or '>'; '' when no such delimiter
// follows.
std::string GetFirstTagName(std::string_view text);
// The value of the first attribute named AttributeName in TagText (see
// ParseXMLAttributes), decoded with DecodeType; '' when there is none.
std::string GetTagAttribute(std::string_view tagText, std::string_view attributeName,
                            TXMLEncodeType decodeType);

// "1" for true, "0" for false.
std::string XMLBoolToStr(bool value);
// True for "true" in any letter case and for "1"; false for anything else.
bool XMLStrToBool(std::string_view value);
// The decimal text of Value, but '' for 0 (so that AddChildIfValue leaves
// zero values out).
std::string XMLIntToStr(std::int64_t value);

}  // namespace corvane
