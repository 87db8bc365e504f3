#include "testsupport/TextPattern.h"

#include <gtest/gtest.h>

#include <regex>

namespace corvane::testing {
namespace {

// The checks of the other tests lean on these answers: a whole match is
// not a part of the text, a part is found anywhere, and the groups and
// replacements are those of the standard library's ECMAScript grammar.
TEST(TextPatternTest, WholeMatchesPartsAndGroups) {
    struct Case {
        const char* expression;
        const char* text;
        bool matches;
        bool finds;
        std::vector<std::string> groups;  // of Finds
    };
    const Case cases[] = {
        {"[0-9]{3}", "123", true, true, {"123"}},
        {"[0-9]{3}", "x1234", false, true, {"123"}},
        {"[0-9]{3}", "12", false, false, {}},
        {"a(b)?c", "ac", true, true, {"ac", ""}},
        {R"(port (\d+))", "on port 25 and port 26", false, true, {"port 25", "25"}},
        {"^HTTP", "xHTTP", false, false, {}},
        {"a.c", "a\nc", false, false, {}},
    };
    for (const Case& c : cases) {
        const TextPattern pattern(c.expression);
        EXPECT_EQ(pattern.Matches(c.text), c.matches) << c.expression << " " << c.text;
        EXPECT_EQ(MatchesPattern(c.text, c.expression), c.matches) << c.expression;
        PatternGroups groups;
        EXPECT_EQ(pattern.Finds(c.text, &groups), c.finds) << c.expression << " " << c.text;
        EXPECT_EQ(FindsPattern(c.text, c.expression), c.finds) << c.expression;
        if (c.finds) {
            EXPECT_EQ(groups, c.groups) << c.expression;
        }
    }
    EXPECT_TRUE(TextPattern("SECRET", true).Finds("a secret"));
    EXPECT_FALSE(TextPattern("SECRET").Finds("a secret"));
}

TEST(TextPatternTest, EveryMatchAndReplacement) {
    const std::vector<PatternGroups> all =
        TextPattern(R"re("([^"]+)")re").FindAll(R"re(say "a" or "b c")re");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0][1], "a");
    EXPECT_EQ(all[1][1], "b c");
    EXPECT_TRUE(TextPattern("x").FindAll("abc").empty());

    EXPECT_EQ(ReplacePattern("port 25, port 26", R"(port (\d+))", "[$1]"), "[25], [26]");
    EXPECT_EQ(TextPattern("\\bjohn\\b").ReplaceAll("john johnny john", "ann"), "ann johnny ann");
    EXPECT_EQ(ReplacePattern("a\r\nb\r\n", "\r\n", "\n"), "a\nb\n");
    EXPECT_EQ(ReplacePattern("cost", "o", "$$"), "c$st");
    EXPECT_THROW(TextPattern("(unclosed"), std::regex_error);
}

}  // namespace
}  // namespace corvane::testing
