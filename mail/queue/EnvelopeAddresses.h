// Addresses of the envelope: the i-th recipient of a recipient list, the
// source route of an address, and the address argument of the SMTP
// commands MAIL FROM and RCPT TO.
//
// A recipient list is the addresses each followed by ';', as
// TSMTPConnection::Recipients holds them. A source route is the old RFC 821
// form "<@hop1,@hop2:user@domain>"; a hop may name a port as host#port.
// Nothing here fails: text that does not fit gives '' or false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Field Index (from 0) of the ';'-separated List, trimmed; '' beyond the
// end. GetRecipientAt("a;b;", 1) is "b", index 2 gives ''.
std::string GetRecipientAt(std::string_view list, std::int32_t index);

// When Address (after an optional '<') begins with '@' and holds a ':':
// Host becomes its first hop (the text after the '@' up to the ',' that
// ends a hop, or the ':' before the mailbox; '#' read as ':'; square
// brackets around an address removed), Address becomes the rest in angle
// brackets (the remaining route, or the plain mailbox address) with any
// text after the closing '>' dropped, and the result is true. Otherwise
// false with Address and Host unchanged.
bool ExtractSourceRoute(std::string& address, std::string& host);
// The same when the hop is not needed.
bool ExtractSourceRoute(std::string& address);

// The address argument of a "MAIL FROM:" (IsRecipient false) or "RCPT TO:"
// command line: the text after the first " FROM:" or " TO:" (any case);
// its first blank-separated word when that word holds both '<' and '>';
// else, when the rest holds both, the address between them in angle
// brackets; else that first word as it is. '' for an empty command or one
// without the marker. At most 255 characters.
std::string ParseEnvelopeArgument(std::string_view commandLine, bool isRecipient);

}  // namespace corvane
