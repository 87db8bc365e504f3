// Meta rules: the expressions that combine the results of other rules
// ("__A && !__B", "(__A + __B + __C) >= 2"), computed by the expression
// language (mail/expr).
//
// A meta expression is written in the operators of the rule files: ! - +
// (prefix), * / %, + -, < > <= >=, == !=, &&, || (tightest first), brackets,
// decimal numbers and rule names. TranslateMetaExpression turns it into an
// expression-language text in which every rule name becomes a reference to
// that rule's result in the message being evaluated (1 when the rule
// matched, else 0) and every operator keeps its meaning in the rule files:
// && and || and ! are logical and give 1 or 0, comparisons give 1 or 0, the
// rest is arithmetic. The text is parsed once, when a rule set is
// published, and read for each message with that message's results.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/expr/ExprValues.h"

namespace corvane::metaexpr {

// Resolves a rule name to its index in the rule table, -1 when no rule has
// that name (the name then stands for 0).
using TRuleLookup = std::function<std::int32_t(std::string_view name)>;

// How deeply brackets and prefix operators may nest in one expression.
inline constexpr int kMaxMetaNesting = 64;

// Translates Expression into the expression language. A rule of index i
// becomes the name "R" + i, which ParseMetaText resolves. False, with
// Error set, when Expression is not a well-formed meta expression (an
// unknown character, a missing operand or bracket, nesting beyond
// kMaxMetaNesting, an empty expression).
bool TranslateMetaExpression(std::string_view expression, const TRuleLookup& lookup,
                             std::string& text, std::string& error);

// Translates and parses Expression; none, with Error set, when it does not
// translate or parse.
IValuePtr CompileMetaExpression(std::string_view expression, const TRuleLookup& lookup,
                                std::string& error);

// The value of a compiled expression for a message whose rule results are
// Results (one byte per rule of the table, non-zero for a match): true when
// it is greater than 0. Any failure while reading it (a division by zero, a
// reference beyond Results) counts as false.
bool MetaValueMatches(const IValuePtr& value, const std::vector<std::uint8_t>& results) noexcept;

}  // namespace corvane::metaexpr
