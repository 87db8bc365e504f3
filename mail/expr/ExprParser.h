// The text form of the expression language and its parser.
//
// ParseExpression turns a text such as "TRUE AND (FALSE OR TRUE)" or
// "IF(LENGTH(S) > 3, 1, 0)" into a tree of value nodes (ExprValues.h) and
// returns its root; the value is computed afresh whenever the root is
// read. Names that are not built in are resolved through the caller's
// identifier callback.
//
// Six left-associative levels, loosest first: relational (= <> < > <= >=),
// additive (+ - OR XOR), multiplicative (* / DIV MOD AND SHL SHR), power
// (^), property access (object.Name) and factors (prefix NOT + -,
// literals, brackets, names and calls). Literals: 'text' ('' for a quote),
// $hex, decimal integers, floats (1.5, 1., 2E-3), TRUE and FALSE.
//
// Every failure raises: EExpression with the parse or type message, or
// EConvertError for an integer literal beyond 32 bits. No partial tree is
// left behind. Nesting is bounded, so no input can exhaust the stack.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mail/expr/ExprValues.h"

namespace corvane {

// The caller's name resolution: gets the upper-cased name and its
// parameter list (none when the name had no brackets) and returns the
// value the name stands for, or none. A value that keeps the list moves it
// out of `parameterList`; a list left there is freed by the parser.
using TIdentifierFunction = std::function<IValuePtr(
    const std::string& identifier, std::unique_ptr<TParameterList>& parameterList)>;

// How deeply factors may sit inside one another (brackets, prefix
// operators, parameter lists).
inline constexpr int kMaxExpressionNesting = 128;
// The largest height of the node tree a text may build.
inline constexpr int kMaxExpressionHeight = 1024;

// Parses the whole of `text` (up to its first zero byte) and returns the
// root node. `identifierFunction` may be empty. Raises EExpression with
// the message of the first fault, EConvertError for an integer literal
// outside 32 bits, and passes on whatever the callback raises.
IValuePtr ParseExpression(std::string_view text,
                          const TIdentifierFunction& identifierFunction = {});

// Resolves an upper-cased built-in name: "IF" gives TConditional, the
// casts "OBJECT", "STRING", "FLOAT", "INTEGER", "ENUMERATED", "BOOLEAN"
// give TTypeCast, the mathematical and text function names give
// TMathExpression and TStringExpression. A node made takes over the list
// (moved out of `parameterList`); any other name gives none and leaves the
// list alone. Raises what the node's construction raises.
IValuePtr MakeStandardFunction(std::string_view name,
                               std::unique_ptr<TParameterList>& parameterList);

}  // namespace corvane
