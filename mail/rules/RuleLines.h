// The line form of the rule files (filter.dat and its kin): section lines,
// rule lines with their action digit and item list, and the prefix of a
// condition (kind letter, case options, negation, comparison). The message
// rules run these lines; the rule conversion turns them into content
// filters and back, and the list server edits black and white list lines
// through the same parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/DataModel.h"
#include "mail/contentfilter/ContentFilterConditions.h"

namespace corvane {

// The action digit of a rule; the digit written in a line is the ordinal.
enum BWActionType : std::uint8_t { aatReject, aatAllow, aatTrash, aatSpam, aatNone, aatQuarantine };
static_assert(aatQuarantine == 5);

// What a line is: a section line, a pattern rule or a condition rule.
enum TRecordType : std::uint8_t { rtDefault, rtStandard, rtExtended };

// The case options of a condition prefix are the content filters' cf... bits
// (mail/contentfilter/ContentFilterConditions.h).

// The separators of a compound condition: these five characters, the
// connector ('&' AND, any other character OR) and one skipped character.
inline constexpr std::string_view kCompoundPrefix = "{(0)=";
inline constexpr std::string_view kCompoundAnd = "{(0)=&}";
inline constexpr std::string_view kCompoundOr = "{(0)=|}";
inline constexpr std::size_t kCompoundSeparatorLength = 7;

// Parses one rule line (not trimmed, comments kept). A line that is one
// digit '0'..'5' is a section line: it sets SectionAction and Action and
// is rtDefault. A line of at least three characters starting with a digit
// and ':' or '(' carries its own action (and, after '(', its item list up
// to the first ')'); any other line is rule text as read with the section
// action. Returns rtExtended when the rule text starts with a condition
// operator (HasConditionOperator), else rtStandard.
TRecordType ParseRuleLine(std::string_view line, std::string& ruleText, BWActionType& action,
                          std::string& items, BWActionType& sectionAction);

// The 1-based position of the first condition operator character
// ("!#$%&=^{}~") among the first four characters of Text, 0 when none.
std::size_t HasConditionOperator(std::string_view text) noexcept;

// Reads the prefix of one condition from its first five characters (kind
// letter, '$' '#' '%' options, '!' negation, and the comparison operator
// that ends it) and leaves in Text the trimmed value after it. Defaults:
// htCustom, ctContainList, no options, not negated.
void ParseConditionPrefix(std::string& text, THeaderType& kind, TContainType& comparison,
                          std::uint8_t& caseFlags, bool& negated);

// The kind letter of a condition kind and back; '\0' / false when the kind
// has no letter or the character is not an upper-case kind letter.
char ConditionKindLetter(THeaderType kind) noexcept;
bool ConditionKindFromLetter(char letter, THeaderType& kind) noexcept;

// The name rule editors show for a condition kind with a letter ("Sender",
// "Message body", ...); empty for the kinds without one.
std::string_view ConditionKindDisplayName(THeaderType kind) noexcept;

// The operator character of a comparison in a rule line ('=' ctIs, '{'
// ctStart, '}' ctEnd, '~' ctContainList, '^' ctRegEx, '&' ctContainFile);
// '\0' for the comparisons that a line writes as a negated one of these.
char ConditionOperatorChar(TContainType comparison) noexcept;

}  // namespace corvane
