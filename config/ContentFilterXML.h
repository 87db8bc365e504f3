// The rules files that the account, domain and remote-account variables
// show as content-filter XML: an account's and a domain's filter.dat and a
// remote account's ".rules.dat". The files hold rule lines (one rule per line); the
// conversions to and from content-filter XML belong to the rules code,
// which installs them here. The flag of a conversion tells the file kind:
// true for the account and remote-account files, false for the domain
// file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Hook.h"

namespace corvane {

// Rule lines (CR LF separated) to content-filter XML, and back.
using TRuleLinesToContentXMLHook = THook<std::string(std::string_view ruleLines, bool accountFile)>;
TRuleLinesToContentXMLHook& RuleLinesToContentXMLHook();
using TContentXMLToRuleLinesHook = THook<std::string(std::string_view xml, bool accountFile)>;
TContentXMLToRuleLinesHook& ContentXMLToRuleLinesHook();

// The rules file FileName (a missing file reads as no rules) as
// content-filter XML into the value buffer: the value-buffer result, or
// E_FAILURE when no conversion is installed.
std::int32_t GetRulesFileAsXML(std::string_view fileName, bool accountFile, void* buf,
                               std::int32_t& size);

// Whether Text is complete content-filter XML: it holds a CONTENTFILTER
// element (perhaps without filters) and ends with that element's end. A
// rules file is replaced only from such XML, so malformed or cut XML (a
// command-line word keeps only its first 255 characters) never empties or
// shortens it.
bool IsContentFilterXML(std::string_view text);

// Replaces the rules file FileName with Lines atomically (the folder made
// when missing); empty Lines delete it. 0, or E_FAILURE when the file
// cannot be written or deleted.
std::int32_t ReplaceRulesFile(std::string_view fileName, std::string_view lines);

// Converts the XML in the value buffer to rule lines and replaces FileName
// with them (atomically, the folder created when missing); rules that
// convert to nothing delete the file. 0, or E_FAILURE when no conversion
// is installed, the buffer holds no content-filter XML, or the file cannot
// be written or deleted.
std::int32_t SetRulesFileFromXML(std::string_view fileName, bool accountFile, const void* buf,
                                 std::int32_t size);

}  // namespace corvane
