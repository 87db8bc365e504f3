// Encoded words (RFC 2047) and quoted-printable text.
//
// Header values carry non-ASCII text as encoded words "=?charset?B?...?="
// or "=?charset?Q?...?="; bodies may be quoted-printable. This module has
// the quoted-printable coder in its body and header forms, the decoder of
// every encoded word of a header value into UTF-8, the encoder of a text as
// one encoded word, and small helpers for charset names. Nothing here
// raises or reports: malformed input is kept as it stands.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Transfer encodings of bodies and encoded words. Encoded words have a
// letter only for meBase64 ("B") and meQuoted ("Q").
enum TMIMEEncoding : std::uint8_t { meBase64, meUuencode, me7bit, meQuoted };

// The form of DecodeMimeWords' result: UTF-8; UTF-8 narrowed to one byte
// per character (code points above 255 become '?'); or the decoded bytes
// left in the words' own charsets.
enum TDecodeMode : std::uint8_t { dmUTF8, dmWideString, dmNone };

// The charset encoded words are written in when none is given.
inline constexpr std::string_view DefaultMimeCharset = "utf-8";

// A language and the charsets typical for it (compacted, upper case,
// separated by single blanks).
struct TLocaleItem {
    std::string_view Language;
    std::string_view Charsets;
};
using TLocaleItems = std::array<TLocaleItem, 11>;
// The charsets of the languages the anti-spam locale setting can name.
extern const TLocaleItems LocaleCharsetTable;

// S with '=', '?', control characters and bytes of 128 or above written as
// '=' and two upper-case hex digits. In HeaderMode '_' is escaped too and a
// blank becomes '_'; otherwise a blank that ends the text or a kept line is
// escaped, so it survives transports that strip trailing blanks. With
// KeepLineBreaks CR and LF stay as they are. No soft line breaks are added.
std::string EncodeQuotedChars(std::string_view s, bool headerMode, bool keepLineBreaks);

// The bytes of quoted-printable Text, followed by CR LF unless the text
// ended in a soft line break. In HeaderMode '_' reads as a blank. Escapes
// are resolved from the end of the text towards its start, so a decoded
// '=' is never read again; '=' before a line break is a soft break, '='
// before a blank becomes CR LF, and an '=' before anything else that is not
// a letter or digit stays.
std::string DecodeQuotedPrintable(std::string_view text, bool headerMode);

// Text as one encoded word in Charset ('' means utf-8). Text is expected in
// that charset already; it is neither converted nor split.
std::string EncodeMimeWord(std::string_view text, std::string_view charset, TMIMEEncoding encoding);
// Text unchanged when all its bytes are below 128, else EncodeMimeWord.
std::string EncodeMimeWordIfNeeded(std::string_view text, std::string_view charset,
                                   TMIMEEncoding encoding);

// UTF-8 Text as a header value: unchanged when all its bytes are below
// 128; otherwise base64 encoded words in utf-8 of at most 75 characters
// each, cut only between characters (a broken sequence is cut anywhere),
// joined by CR LF and a blank, so the value folds where the words meet and
// decodes to Text again.
std::string EncodeHeaderWordsFolded(std::string_view text);

// Every encoded word of the header value Text decoded (and converted as
// Mode says). A single blank between two encoded words disappears; other
// text between words stays as written. A word without its closing "?="
// ends decoding and the rest is kept as it is. With ConvertRaw, non-ASCII
// text after the last word is converted from DefaultCharset to UTF-8,
// dropping what cannot be converted.
std::string DecodeMimeWords(std::string_view text, TDecodeMode mode = dmUTF8,
                            bool convertRaw = false, std::string_view defaultCharset = {});

// The charset of a message file: its Content-Type charset parameter, else
// the charset of the first encoded word of its Subject, else ''.
std::string GetMessageFileCharset(std::string_view fileName);

// Name ASCII-lower-cased without '-', '_' and blanks ('ISO-8859-1' gives
// 'iso88591').
std::string CompactCharsetName(std::string_view name);

// Whether a compacted charset name is one the mail code accepts as it is:
// usascii, ibm852, xunknown, or a name beginning with iso8859, windows,
// utf, ucs, cp125 or iso10646.
bool IsKnownCharset(std::string_view compactName);

}  // namespace corvane
