/*
 * Runs tables of inputs through the parenthesis scan and the string writer and compares exact
 * results, printing the input text when a case fails.
 */
#include "mail/imap/IMAPSyntax.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(IMAPSyntaxTest, FindsTheParenthesisThatClosesTheList) {
    struct Case {
        const char* Text;
        std::int32_t Depth;
        std::int32_t Position;
    };
    // In the case with depth 2, the first ')' at index 3 only lowers the depth to 1; the second,
    // at index 6, ends the list at position 7.
    const Case cases[] = {
        {"(a b)", 1, 5},
        {"(a (b c) d) e", 1, 11},
        {"(a))", 1, 3},
        {"(a (b", 1, 0},
        {"x)", 1, 2},
        {"a b) c)", 2, 7},  // one more list open before the text
        {")", 1, 0},        // the first character is not scanned
        {"(", 1, 0},
        {"", 1, 0},
        {"(FLAGS (\\Seen) UID 4)", 1, 21},
    };
    for (const Case& c : cases) EXPECT_EQ(FindClosingParen(c.Text, c.Depth), c.Position) << c.Text;
}

TEST(IMAPSyntaxTest, QuotesNamesSoTheyCannotBreakAResponse) {
    struct Case {
        std::string Text;
        std::string Written;
    };
    // The text with a NUL is built with explicit lengths, since a plain C string would end at that
    // byte. Its 8 written bytes are "{3}", CR LF and the 3 bytes of text.
    const Case cases[] = {
        {"INBOX", "\"INBOX\""},
        {"", "\"\""},
        {"Tom &- Jerry", "\"Tom &- Jerry\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"x\r\n* 1 EXISTS", "{13}\r\nx\r\n* 1 EXISTS"},
        {"caf\xC3\xA9", "{5}\r\ncaf\xC3\xA9"},
        {std::string("a\0b", 3), std::string("{3}\r\na\0b", 8)},
    };
    for (const Case& c : cases) EXPECT_EQ(QuoteIMAPString(c.Text), c.Written) << c.Text;
}

}  // namespace
}  // namespace corvane
