/*
 * Matches, searches and replaces through one compiled std::regex held behind a pointer, which
 * keeps the regex type out of the header. The member functions work on the caller's text in place
 * and copy what they find into strings through GroupsOf, so results outlive the text. The free
 * functions at the end compile a pattern for a single call.
 */
#include "testsupport/TextPattern.h"

#include <regex>

namespace corvane::testing {

struct TextPattern::Compiled {
    std::regex expression;
};

namespace {

// Entry 0 is the whole match and entry n is group n: a(b)?c on "ac" gives "ac" and "", so
// positions hold even when a group took no part.
PatternGroups GroupsOf(const std::match_results<std::string_view::const_iterator>& m) {
    PatternGroups out;
    out.reserve(m.size());
    for (const auto& group : m) out.push_back(group.matched ? group.str() : std::string());
    return out;
}

}  // namespace

TextPattern::TextPattern(const std::string& expression, bool ignoreCase)
    : compiled_(std::make_unique<Compiled>(
          Compiled{std::regex(expression, ignoreCase ? std::regex::ECMAScript | std::regex::icase
                                                     : std::regex::ECMAScript)})) {}

// Defaulted here, where Compiled is complete, because unique_ptr needs the full type to delete it.
TextPattern::~TextPattern() = default;
TextPattern::TextPattern(TextPattern&&) noexcept = default;
TextPattern& TextPattern::operator=(TextPattern&&) noexcept = default;

bool TextPattern::Matches(std::string_view text, PatternGroups* groups) const {
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(text.begin(), text.end(), m, compiled_->expression)) return false;
    // Groups is written only on success; after a failed match it keeps its former content.
    if (groups) *groups = GroupsOf(m);
    return true;
}

bool TextPattern::Finds(std::string_view text, PatternGroups* groups) const {
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(text.begin(), text.end(), m, compiled_->expression)) return false;
    if (groups) *groups = GroupsOf(m);
    return true;
}

std::vector<PatternGroups> TextPattern::FindAll(std::string_view text) const {
    std::vector<PatternGroups> out;
    using Iterator = std::regex_iterator<std::string_view::const_iterator>;
    // A default-constructed iterator marks the end.
    for (Iterator it(text.begin(), text.end(), compiled_->expression), end; it != end; ++it)
        out.push_back(GroupsOf(*it));
    return out;
}

std::string TextPattern::ReplaceAll(std::string_view text, const std::string& format) const {
    std::string out;
    std::regex_replace(std::back_inserter(out), text.begin(), text.end(), compiled_->expression,
                       format);
    return out;
}

bool MatchesPattern(std::string_view text, const std::string& expression) {
    return TextPattern(expression).Matches(text);
}

bool FindsPattern(std::string_view text, const std::string& expression) {
    return TextPattern(expression).Finds(text);
}

std::string ReplacePattern(std::string_view text, const std::string& expression,
                           const std::string& format) {
    return TextPattern(expression).ReplaceAll(text, format);
}

}  // namespace corvane::testing
