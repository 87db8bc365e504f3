// The lines of the small key=value configuration files of the
// configuration folder (iplogin.dat, domainshield.dat, policy.dat,
// servicebind.dat and the like).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The lines of FileName split at LF, each without its CR and comment
// (StripComment: the rest from "// " or '#', a "/*...*/" span) and trimmed;
// empty lines are left out and no line is cut. Exists, when given, tells
// whether the file could be opened. A missing file gives no lines.
std::vector<std::string> ReadConfigLines(std::string_view fileName, bool* exists = nullptr);

// The lines of a text file as they stand, split at LF, each without its
// CR; a last line without LF counts. None when the file cannot be read.
std::vector<std::string> ReadTextLines(std::string_view fileName);

// Key := the text before the first '=', trimmed; Value := the rest after
// it, trimmed. False (both empty) when Line holds no '='.
bool SplitConfigLine(std::string_view line, std::string& key, std::string& value);

// The ';'-items of a list, trimmed; empty items are dropped, so "a;;b"
// still reaches b.
std::vector<std::string> SplitListItems(std::string_view list);

}  // namespace corvane
