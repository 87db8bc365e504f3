// Regular expressions for the tests' checks of printed text, compiled in
// one place: the standard regular-expression templates are a few hundred
// kilobytes of code in every source that instantiates them, so the test
// files call these instead of including <regex>.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

// The whole match and then each group of one match (an unmatched group is
// empty).
using PatternGroups = std::vector<std::string>;

// A regular expression in the ECMAScript grammar (as std::regex reads it),
// compiled once. A malformed expression throws std::regex_error, which
// fails the test that wrote it.
class TextPattern {
  public:
    explicit TextPattern(const std::string& expression, bool ignoreCase = false);
    ~TextPattern();
    TextPattern(TextPattern&&) noexcept;
    TextPattern& operator=(TextPattern&&) noexcept;

    // Whether the whole of Text matches; Groups, when given, receives the
    // match's groups.
    bool Matches(std::string_view text, PatternGroups* groups = nullptr) const;
    // Whether some part of Text matches; Groups, when given, receives the
    // groups of the first such part.
    bool Finds(std::string_view text, PatternGroups* groups = nullptr) const;
    // Every match in Text that does not overlap an earlier one, from left
    // to right.
    std::vector<PatternGroups> FindAll(std::string_view text) const;
    // Text with every match replaced by Format, in which $&, $1 ... $99 and
    // $$ stand for what std::regex_replace reads them as.
    std::string ReplaceAll(std::string_view text, const std::string& format) const;

  private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

// One-off forms of the above, for an expression used once.
bool MatchesPattern(std::string_view text, const std::string& expression);
bool FindsPattern(std::string_view text, const std::string& expression);
std::string ReplacePattern(std::string_view text, const std::string& expression,
                           const std::string& format);

}  // namespace corvane::testing
