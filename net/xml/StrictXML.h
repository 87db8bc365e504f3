// Documents that come from outside (clients' ActiveSync and SIF items) read
// as XML 1.0 says, with expat: CDATA sections, character and entity
// references and attribute values as the standard reads them, and a
// document that is not well-formed refused whole. The tree it builds is
// the one the system's own lenient reader builds for the same document, so
// the code that walks it needs no change: element text and attribute values
// in their encoded form, text of an element that has children dropped,
// empty attribute values left out.
#pragma once

#include <string>
#include <string_view>

#include "net/xml/XMLUnit.h"

namespace corvane {

// Parses Text into Document (cleared first; the elements become its
// children). False, with Error set to expat's message and line, when the
// text is not well-formed XML, holds a document type declaration, nests
// deeper than XMLMaxDepth or is empty; Document is empty then.
bool ParseStrictXML(std::string_view text, TXMLObject& document, std::string& error);

}  // namespace corvane
