// Text helpers for content that is not plain text: HTML fragments and RTF
// documents turned into plain text, URLs found in a text, percent-encoding
// and decoding, one parameter of a query or parameter string read or
// changed, and URL paths normalised.
//
// Positions are 1-based. Nothing here fails: odd input gives '' or comes
// back as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Plain text of an HTML fragment: CR LF pairs dropped, "<br>" and "<br/>"
// turned into CR LF, "&nbsp;" into a blank, tags removed, the text
// converted from Charset to UTF-8 when Charset is given, entities decoded
// and runs of blanks reduced to one.
std::string HtmlToText(std::string_view html, std::string_view charset);

// Plain UTF-8 text of an RTF document: paragraph marks become CR LF, hex
// escapes Latin-1 characters, \uN escapes UTF-16 units; control words,
// font and colour tables are dropped. A text that does not begin with
// "{\rtf1" comes back unchanged.
std::string RtfToText(std::string_view text);

// S with every byte except A-Z, a-z, 0-9, '-', '.', '/' and '_' written as
// '%' and two upper-case hex digits (a blank gives "%20").
std::string URLEncode(std::string_view s);
// Appends URLEncode(S) to Out (no temporary text: for long result texts).
void AppendURLEncoded(std::string& out, std::string_view s);
// URLEncode that escapes '/' too.
std::string URLEncodeComponent(std::string_view s);
// Text with every '%' and two hex digits replaced by that byte ('%' before
// anything else stays) and '+' turned into a blank unless KeepPlus.
std::string URLDecode(std::string_view text, bool keepPlus = false);

// The URL at Prefix in Text, URL-decoded. Prefix '' stands for "http://";
// StartPos 0 finds the prefix in the lower-cased Text, else the prefix is
// taken to stand at StartPos. Without WholeUrl only the scheme and host
// are taken (the URL ends before a blank, '"' or '/'); with it the URL ends
// before a line feed, blank, '"' or '<'. '' when the prefix is not found or
// ends the text.
std::string ExtractUrl(std::string_view text, std::string_view prefix = {},
                       std::int32_t startPos = 0, bool wholeUrl = false);
// Every https, http, ftp and mailto URL of Text (in that order of kinds),
// each followed by CR LF; without any, the host of a "www" name. At most
// 1,000 URLs of at most 8,192 characters each are listed.
std::string ExtractUrls(std::string_view text);

// In Params (items Name=value separated by Delim): the URL-decoded value of
// Name ('' when absent), or with SetMode the changed string, the value
// replaced by URLEncode(NewValue), the item removed when NewValue is empty,
// or the item added when missing. With IgnoreCase Name and Params are
// compared without regard to ASCII case. Only the first item of Name is
// read or changed.
std::string GetOrSetUrlParam(std::string_view name, std::string_view params, char delim,
                             bool setMode, std::string_view newValue, bool ignoreCase);

// Query without repeated names: each name keeps its last item; the items
// come out in reverse order of the input.
std::string RemoveDuplicateQueryParams(std::string_view query);

// Path with '\' turned into '/' and a leading and trailing '/' added (not
// next to a '*'); "*" stays; '' gives "/" with EmptyIsRoot, else ''.
std::string NormalizePathPattern(std::string_view path, bool emptyIsRoot);

// Path (first 255 characters) without "../" (or "..\") steps: each step is
// removed with the segment before it, and a rooted path never climbs above
// its root ('/a/b/../c' gives '/a/c', '/../x' gives '/x').
std::string RemoveDotDotSegments(std::string_view path);

}  // namespace corvane
