// Items of a files folder as the small XML document "File": name, dates,
// size, content type and the content in base64. The item travels in a
// TvNote: Summary is the file name, URL the content type, Body the bytes,
// Classification the sensitivity.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "groupware/versit/VersitUnit.h"

namespace corvane {

// The "File" document of Note, indented: sensitivity, name, created and
// modified (UTC, yyyymmddThhnnssZ; empty for 0), size (bytes of Body),
// description, categories, contenttype (only when set) and body (base64,
// enc="base64").
std::string FileItemToXML(const TvNote& note);

// A new note from a "File" document (all fields empty when the text holds
// no element or is larger than the item readers take). A body without
// enc="base64" is read as text, its entities decoded and UTF-8 taken down
// to single bytes.
std::unique_ptr<TvNote> XMLToFileItem(std::string_view xml);

}  // namespace corvane
