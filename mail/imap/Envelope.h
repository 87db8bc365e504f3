// The ENVELOPE item of IMAP FETCH: the date, subject, address lists and
// message ids of a message header as one parenthesised structure.
//
// Header values are used as they stand (encoded words stay encoded; folded
// lines come unfolded). A value with bytes of 128 or above is sent as one
// base64 encoded word in the charset of the message's Content-Type, and
// every string goes through QuoteIMAPString, so no header can break the
// response.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The ENVELOPE item of the message file Path: "ENVELOPE " (unless Nested)
// and the structure. A file that cannot be read gives the structure of an
// empty header.
std::string BuildEnvelope(std::string_view path, bool nested);

// The ENVELOPE item of a message header held in memory (the header text
// as the header readers give it).
std::string BuildEnvelopeFromHeader(std::string_view headerText, bool nested);

// S as an envelope string: "NIL" when empty; text with bytes of 128 or
// above as one base64 encoded word in Charset ("us-ascii" when empty);
// then quoted by QuoteIMAPString.
std::string QuoteEnvelopeString(std::string_view s, std::string_view charset);

// The address list Value (a raw From, To, Cc ... value) as a list of
// address structures ("name" NIL "mailbox" "host"); "NIL" when it holds no
// address. A group ("Friends: a@x, b@y;") opens with (NIL NIL "Friends"
// NIL) and closes with (NIL NIL NIL NIL). An address without '@' takes the
// primary domain as its host. Names and mailboxes with 8-bit bytes are
// encoded words in Charset.
std::string FormatAddressList(std::string_view value, std::string_view charset);

}  // namespace corvane
