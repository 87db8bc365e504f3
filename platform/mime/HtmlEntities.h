// Plain text out of markup: tag stripping and the decoding of HTML
// character entities (the markup entities, HTML's Latin-1 set and numeric
// references) into UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Text with every entity of the form '&' name ';' (a name of one to seven
// characters) replaced, scanning from the end so that a replacement is
// never decoded again ("&amp;lt;" gives "&lt;"): amp, quot, apos, lt and gt
// become their characters, nbsp a plain blank, the Latin-1 names from
// iexcl to yuml the UTF-8 form of their code point, and "#" followed by a
// number (decimal, or hexadecimal after 'x') the UTF-8 form of that code
// point (U+FFFD for a surrogate). Unknown entities stay as written. The
// second argument (the caller's charset) is not used.
std::string DecodeHTMLEntities(std::string_view text, std::string_view unused = {});

// Text without its tags: every span from a '<' to the next '>' is removed
// (a '<' met before the '>' starts the span anew and the earlier one stays
// as text; a '<' without a later '>' stays). With SpaceForBreaks a removed
// "<br>" or "<br/>" (any case) leaves one blank. With AppendLink and
// "http://" in the text (any case), a blank and the scheme and host of the
// first such link are appended first. With DecodeEntities the result's
// entities are decoded with DecodeHTMLEntities.
std::string StripXMLTags(std::string_view text, bool appendLink, bool spaceForBreaks,
                         bool decodeEntities);

}  // namespace corvane
