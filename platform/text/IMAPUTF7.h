// IMAP modified UTF-7, the form mailbox names take on the wire and in the
// mail store: printable ASCII stands for itself except '&', written "&-";
// every other run of characters is written as '&', the modified base64
// (',' in place of '/', no padding) of its UTF-16 big-endian units, and
// '-'. One codec for the whole server: the store's folder titles, the rule
// files' folder items and the IMAP service use it.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Name (UTF-16 units) in IMAP modified UTF-7. Never fails; lone surrogate
// halves are encoded as the units they are.
std::string EncodeIMAPUTF7(std::u16string_view name);

// Name (UTF-8) in IMAP modified UTF-7: the UTF-8 text is read into UTF-16
// first (four-byte forms become surrogate pairs; a malformed byte stands
// for U+FFFD).
std::string EncodeIMAPUTF7FromUTF8(std::string_view name);

// Text (IMAP modified UTF-7) as UTF-16 units. Malformed input never fails
// and loses no text: a '&' that starts no whole run (base64 letters that
// make whole UTF-16 units, then '-') stays as it is, and what follows it
// is read on ("a&b" stays "a&b", "&AO-" stays "&AO-").
std::u16string DecodeIMAPUTF7ToUTF16(std::string_view text);

// Text (IMAP modified UTF-7) as UTF-8 (surrogate pairs joined; a lone half
// becomes U+FFFD). Malformed input as for DecodeIMAPUTF7ToUTF16.
std::string DecodeIMAPUTF7(std::string_view text);

// Whether Text is modified UTF-7 in its one correct form: printable ASCII
// only (no control character, DEL or 8-bit byte); every '&' followed by
// '-' or by a run of the modified base64 alphabet that ends with '-',
// whose bits make whole UTF-16 units with fewer than six zero bits left
// over; no run that encodes a printable ASCII character or a surrogate
// half without its partner. The decoders above accept more.
bool IsValidIMAPUTF7(std::string_view text);

}  // namespace corvane
