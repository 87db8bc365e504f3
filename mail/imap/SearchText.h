// The text that BODY and TEXT searches look in: every text part of a
// message and of the messages attached to it, decoded from its transfer
// encoding (base64, quoted-printable) and converted from its charset to
// UTF-8; an HTML part gives its text without the tags; an attached
// message gives its header and its text parts. Parts of other types are
// passed over. The walk is bounded: messages nest at most 16 deep, and no
// line of the message is read twice.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The searchable text of the plain message Message (as an IMAP message
// file holds it): the texts of its parts one after another, each ending
// with CR LF. The message's own header is not part of it.
std::string MessageSearchText(std::string_view message);

}  // namespace corvane
