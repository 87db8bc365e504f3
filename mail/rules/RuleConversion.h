// Rule lines (filter.dat and its kin) as content filters and back, for the
// configuration variables that show rule files as content-filter XML and
// for the configuration upgrade of the rule-line files. One rule line
// becomes one content filter: its action digit and item list become the
// filter's actions, a pattern becomes one htIPSender condition and each
// condition of a condition rule one TContentFilterCondition. Filter
// details that a rule line cannot hold (brackets, the item-list options,
// most actions) are lost on the way back.
//
// Every converted line carries its action digit, the one of the section it
// stood in when it had none, so a rule keeps its meaning through a round
// trip; a section line comes back as the same section line.
//
// Also here: the letter and character tables of the condition kinds and
// comparisons, and the display form of a condition value for rule editors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DataModel.h"
#include "mail/contentfilter/ContentFilters.h"
#include "mail/rules/RuleLines.h"

namespace corvane {

// The parsed item list of a rule line.
struct TBWFlags {
    bool Inactive = false;           // "X"
    bool ContinueRules = false;      // "C"
    std::string ForwardTo;           // "F="
    std::string MessageText;         // "M="
    std::string MoveFolder;          // "O="
    std::string CopyFolder;          // "P="
    bool EncryptMessage = false;     // "E"
    std::int32_t PriorityValue = 0;  // "Y="
    std::int32_t FlagValue = 0;      // "G="
    std::string RuleTitle;           // "T="
    std::string HeaderText;          // "H="
};

// Rule lines (LF or CR LF separated) as content-filter XML, one filter per
// line (an empty or comment-only line gives an empty inactive filter).
// With FolderUTF7 the lines' folder names are IMAP modified UTF-7 and are
// stored in UTF-8.
std::string RuleLinesToContentXML(std::string_view text, bool folderUTF7);

// Content-filter XML as rule lines, each followed by CR LF; '' when the
// XML holds no filter.
std::string ContentXMLToRuleLines(std::string_view xml, bool folderUTF7);

// One rule line as a content filter (Item is reset first). SectionAction
// is the action of the section the line stands in; a section line changes
// it for the lines after it.
void RuleLineToContentFilter(std::string_view line, BWActionType& sectionAction,
                             TContentFilterItem& item, bool folderUTF7);

// One content filter as a rule line (without line end).
std::string ContentFilterToRuleLine(const TContentFilterItem& item, bool folderUTF7);

// Flags from a rule line's item list (the text between its parentheses);
// Flags is reset first. Unknown letters are ignored; numbers that do not
// parse give 0.
void ParseRuleItems(std::string_view items, TBWFlags& flags);

// The kind letter of a condition kind (AsLetter) or its display name; ''
// for kinds without a letter.
std::string HeaderTypeToRuleText(THeaderType kind, bool asLetter);

// The rule-line character of a comparison (AsChar) or its display name; ''
// for values beyond ctNoContainFile.
std::string ContainTypeToRuleText(TContainType comparison, bool asChar);

// The opposite comparison (ctIs <-> ctIsNot, ctContain <-> ctNoContain ...).
TContainType NegateContainType(TContainType comparison) noexcept;

// The value of a condition as a rule editor shows it. ShowComparison and
// Quoted start true and tell whether the comparison is shown and the
// value quoted; sizes and scores become "< " / "> " and a readable number.
void FormatRuleConditionValue(THeaderType kind, bool& showComparison, bool& quoted,
                              std::string& value);

}  // namespace corvane
