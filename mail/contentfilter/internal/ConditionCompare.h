// The comparison of one condition value, prepared once (value lower-cased,
// list split, pattern compiled) and then run over many texts: the body
// scan tests every line against every key with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"

namespace corvane::contentfilter {

// A text to compare, with its lower-cased and tag-free forms made on first
// use.
class TCompareText {
  public:
    explicit TCompareText(std::string_view text) : text_(text) {}
    // The text (tag-free when StripHtml and it holds '<'), lower-cased when
    // Lower.
    const std::string& Get(bool stripHtml, bool lower);

  private:
    std::string_view text_;
    std::optional<std::string> raw_, lower_, stripped_, strippedLower_;
};

// One prepared comparison.
class TPreparedCompare {
  public:
    // Value is taken as CompareConditionText takes it (after any
    // expansion); MatchText for the pattern-group comparisons.
    TPreparedCompare(TContainType containType, std::string_view value, std::uint8_t caseFlags,
                     bool matchText);
    ~TPreparedCompare();
    TPreparedCompare(const TPreparedCompare&) = delete;
    TPreparedCompare& operator=(const TPreparedCompare&) = delete;

    // Whether Text passes; AllowHtml false drops cfStripHtml (a line of a
    // part that is not HTML).
    bool Match(TCompareText& text, bool allowHtml = true) const;
    // The value as compared (lower-cased unless the case matters).
    const std::string& Value() const { return value_; }

  private:
    bool Positive(const std::string& text) const;

    TContainType type_;
    std::uint8_t flags_;
    bool matchText_;
    bool lower_;
    std::string value_;
    std::vector<std::string> items_;
    void* regex_ = nullptr;  // pcre*
};

}  // namespace corvane::contentfilter
