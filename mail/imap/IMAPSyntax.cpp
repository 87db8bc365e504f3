/*
 * Finds the end of a parenthesised list by counting depth, and writes text as a quoted string or a
 * literal after one pass that picks the form and counts the escapes.
 */
#include "mail/imap/IMAPSyntax.h"

#include <cstddef>

namespace corvane {

std::int32_t FindClosingParen(std::string_view text, std::int32_t depth) {
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')') {
            // In "(a (b c) d) e" at depth 1, the inner pair raises depth to 2 and back, so index
            // 10 matches and 11 is returned.
            if (depth <= 1) return static_cast<std::int32_t>(i + 1);
            --depth;
        }
    }
    return 0;
}

std::string QuoteIMAPString(std::string_view text) {
    bool quotable = true;
    std::size_t escapes = 0;
    for (const char c : text) {
        // Where plain char is signed, bytes from 0x80 up are negative and would miss the test
        // below.
        const auto b = static_cast<unsigned char>(c);
        if (b == 0 || b == '\r' || b == '\n' || b >= 0x80) {
            quotable = false;
            break;
        }
        if (c == '"' || c == '\\') ++escapes;
    }
    std::string out;
    if (!quotable) {
        out.push_back('{');
        out += std::to_string(text.size());
        out += "}\r\n";
        out += text;
        return out;
    }
    out.reserve(text.size() + escapes + 2);
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace corvane
