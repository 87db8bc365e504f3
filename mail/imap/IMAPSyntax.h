// Small pieces of IMAP syntax shared by the command reader, the responses
// and the download client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// The 1-based position of the ')' that closes a parenthesised list in
// Text, scanning from position 2 with Depth lists already open: '(' opens
// one more, ')' closes one, and the ')' met at depth 1 or less is the one.
// 0 when there is none. A text that starts with '(' is scanned with Depth
// 1. Parentheses inside quoted strings count like any other.
std::int32_t FindClosingParen(std::string_view text, std::int32_t depth);

// Text as one IMAP string for a response: a quoted string, with '"' and
// '\' escaped by '\', when every byte is 7-bit and none is NUL, CR or LF;
// otherwise a literal ("{" length "}" CR LF and the bytes). So no name
// written back to a client can break a response or add lines to it.
std::string QuoteIMAPString(std::string_view text);

}  // namespace corvane
